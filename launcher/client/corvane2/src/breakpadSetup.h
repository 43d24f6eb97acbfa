// The launcher's crash reporting: the crash-report binder set up with the launcher's product, the engine's fatal
// errors turned into dumps, and what the launcher does once a crash is dumped: count it, restart itself when it
// runs quiet, and end with code 1.
//
// Everything after a crash runs in the thread that failed, inside the crash handler: it takes no lock, allocates
// nothing and formats nothing. The crash counter's datagram and the restart's argument vector and environment
// are made beforehand; the restarts in a row are counted in the environment variable CRASH_RESTARTS_ENV, and
// after MAX_CRASH_RESTARTS of them a further crash does not restart the launcher.
#pragma once
#include <breakpad/binder.h>

constexpr const char *CRASH_RESTARTS_ENV = "LAUNCHER_CRASH_RESTARTS";
constexpr int MAX_CRASH_RESTARTS = 2;

void enable_breakpad();
// Replaces the product's name and version where each is given and not empty.
void reconfigure_breakpad(const char *name, const char *version);
void shutdown_breakpad();

// The engine's fatal-error hook: an explicit dump with the message, file and line; the stack text is not used.
bool fatalHandler(const char *message, const char *stack, const char *file, int line);
void force_dump(const char *file, int line, const char *message);
// 1 (a hang) when the watchdog exists and has fired, else 0.
void setCrashType(breakpad::CrashInfo &info);
void notifyOnCrash(const breakpad::CrashInfo &info);
[[noreturn]] void cleanupOnCrash(const breakpad::CrashInfo &info);

// Makes the datagram that counts a crash, once the statsd adapter has started.
void prepare_crash_counter();
// The watchdog's hook before it ends a hung launcher: flushes the log unless a thread holds its lock.
void flush_logs_after_hang();

// The test crashes of the options crash_before_sciter and crash_after_sciter; a test build may set its own kind.
void provoke_test_crash(const char *where);
extern void (*launcher_test_crash)(const char *where);
