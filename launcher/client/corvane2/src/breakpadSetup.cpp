#include "breakpadSetup.h"
#include "instanceLock.h"
#include "launcherGlobals.h"
#include "startApp.h"
#include <zvloadStatsd.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <folders/folders.h>
#include <startup/tmv_argv.h>
#include <statsd/statsd.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_system.h>
#include <zovix2/zv_watchdog.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LAUNCHER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LAUNCHER_SANITIZED 1
#endif
#endif

extern char **environ;

void (*launcher_test_crash)(const char *where) = provoke_test_crash;

namespace
{
bool shouldRestart = true;
volatile sig_atomic_t cleanup_entered = 0;
statsd::PreparedLine crash_counter;

// The new instance's program, arguments and environment, made at set-up; empty when no restart may follow.
struct RestartVector
{
  std::string exe;
  std::vector<std::string> args, env;
  std::vector<char *> argv, envp;
  bool ready = false;
};
RestartVector restart;

std::vector<char *> pointers(std::vector<std::string> &texts)
{
  std::vector<char *> out;
  for (std::string &t : texts)
    out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The restarts in a row so far: the count this process was started with, which is then taken out of its
// environment, so that a program it starts in the ordinary way begins a new row.
int take_restart_count()
{
  const char *value = getenv(CRASH_RESTARTS_ENV);
  int count = 0;
  if (value)
  {
    char *end = nullptr;
    const long n = strtol(value, &end, 10);
    count = end != value && *end == 0 && n > 0 && n <= MAX_CRASH_RESTARTS ? int(n) : MAX_CRASH_RESTARTS;
    unsetenv(CRASH_RESTARTS_ENV);
  }
  return count;
}

void prepare_restart()
{
  const int count = take_restart_count();
  if (count > 0)
    logmessage(LOGLEVEL_DEBUG, "Launcher restarted after a crash (%d in a row)", count);
  if (count >= MAX_CRASH_RESTARTS)
  {
    logmessage(LOGLEVEL_DEBUG, "Launcher crashed %d times in a row: it will not restart after another crash", count + 1);
    return;
  }
  restart.exe = ZvFs::getCurrentExePath().str();
  if (restart.exe.empty())
    return;
  restart.args.push_back(restart.exe);
  for (int i = 1; i < tsg_argc; i++)
    restart.args.push_back(tsg_argv[i] ? tsg_argv[i] : "");
  for (char **e = environ; e && *e; e++)
    restart.env.push_back(*e);
  restart.env.push_back(std::string(CRASH_RESTARTS_ENV) + "=" + std::to_string(count + 1));
  restart.argv = pointers(restart.args);
  restart.envp = pointers(restart.env);
  restart.ready = true;
}

// The system call itself, as the binder does: the C library's fork runs handlers and takes locks that the
// crashed thread may hold. The sanitizers' run-time must see every new process, so there the library's is used.
long fork_now()
{
#ifdef LAUNCHER_SANITIZED
  return fork();
#else
  return syscall(SYS_fork);
#endif
}

void start_new_instance()
{
  // The new instance must find the folder free; unlocking and closing are plain system calls, safe here.
  launcher_release_instance_lock();
  if (fork_now() != 0)
    return; // the parent, or no child at all
  // The crash signals are blocked while a crash is handled, and the new program would inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(restart.exe.c_str(), restart.argv.data(), restart.envp.data());
  _exit(127);
}

breakpad::CrashInfo dump_info(const char *message, const char *file, int line)
{
  breakpad::CrashInfo info{};
  setCrashType(info);
  info.message = message;
  info.file = file;
  info.line = line;
  return info;
}
} // namespace

void enable_breakpad()
{
  breakpad::Product product(true);
  product.name = "Launcher";
  product.version = get_exe_version();

  breakpad::Configuration config;
  config.userAgent = "Qm";
  // From the executable's folder, never from the folder the user stands in.
  config.senderPath = folders::get_exe_dir();
  config.senderPath.append("bpreport");
  config.cleanupCallback = cleanupOnCrash;
  config.notifyCallback = notifyOnCrash;
  config.crashTypeCallback = setCrashType;
  if (config.systemId.empty())
    config.systemId = ZvSystem::getSystemId().c_str();

  prepare_restart();
  if (config.dumpPath.empty())
  {
    // Without a log folder there is no log either: the one line goes to standard error.
    fprintf(stderr, "Launcher: no log folder, crash reporting is not installed\n");
    return;
  }
  breakpad::init(std::move(product), std::move(config));
  tsg_fatal_handler = fatalHandler;
}

void reconfigure_breakpad(const char *name, const char *version)
{
  breakpad::Product product(false);
  if (version && *version)
    product.version = version;
  if (name && *name)
    product.name = name;
  breakpad::configure(product);
}

void shutdown_breakpad() { breakpad::shutdown(); }

bool fatalHandler(const char *message, const char *, const char *file, int line)
{
  breakpad::dump(dump_info(message, file, line));
  return true;
}

void force_dump(const char *file, int line, const char *message) { breakpad::dump(dump_info(message, file, line)); }

void setCrashType(breakpad::CrashInfo &info) { info.type = watchdog && watchdog->firedEvent.check() ? 1 : 0; }

void notifyOnCrash(const breakpad::CrashInfo &) { shouldRestart = false; }

void cleanupOnCrash(const breakpad::CrashInfo &)
{
  // A crash inside this function comes back here through the handler: end at once.
  if (cleanup_entered)
    _exit(1);
  cleanup_entered = 1;
  if (stat_sender.isInited())
    statsd::send_prepared(crash_counter);
  try_flush_debug_file();
  if (shouldRestart && restart.ready)
    start_new_instance();
  try_flush_debug_file();
  _exit(1);
}

void prepare_crash_counter()
{
  if (stat_sender.isInited())
    statsd::prepare_line(crash_counter, statsd::MetricType::counter, "crash", 1);
}

void flush_logs_after_hang() { try_flush_debug_file(); }

__attribute__((no_sanitize("undefined"))) void provoke_test_crash(const char *where)
{
  logmessage(LOGLEVEL_DEBUG, "Test crash %s", where);
  flush_debug_file();
  *(volatile int *)nullptr = 1;
}
