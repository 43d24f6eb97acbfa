// Our crash handler: catches the process's crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP) on an
// alternate signal stack, writes a minidump of the crashing thread into the descriptor's folder and runs the
// host's two callbacks; explicit dumps of the calling thread go the same way.
//
// In the crash path: the filter, then the dump (when the filter agrees), then the minidump callback with whether
// the dump was written; then the signal handlers that were there before come back and the signal is raised again,
// so the process ends as it would have. All memory (dump buffers, the next dump's name, the signal stacks) is taken
// beforehand; the handler itself only makes async-signal-safe calls. One crash is handled at a time: a second
// thread that crashes meanwhile waits, and a crash inside the handling ends the process by the default action.
#pragma once
#include <breakpad/minidumpDescriptor.h>
#include <breakpad/minidumpFormat.h>
#include <signal.h>

namespace crashdump
{
class MinidumpWriter;

class ExceptionHandler
{
public:
  using FilterCallback = bool (*)(void *context);
  using MinidumpCallback = bool (*)(const MinidumpDescriptor &descriptor, void *context, bool succeeded);
  static constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
  static constexpr int CRASH_SIGNAL_COUNT = int(sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]));

  // With `install_handler` the signal handlers are installed (one handler in the process at a time), the calling
  // thread gets an alternate signal stack, and so does every engine thread that starts from then on.
  ExceptionHandler(const MinidumpDescriptor &descriptor, FilterCallback filter, MinidumpCallback callback,
    void *callback_context, bool install_handler);
  ~ExceptionHandler();
  ExceptionHandler(const ExceptionHandler &) = delete;
  ExceptionHandler &operator=(const ExceptionHandler &) = delete;

  // False when the dump buffers could not be had, the folder is unusable as a path, or the handlers were asked
  // for and another handler holds the signals.
  bool ready() const { return isReady; }
  bool installed() const { return isInstalled; }
  const MinidumpDescriptor &descriptor() const { return desc; }

  // A dump of the calling thread now, with the assertion record when given: filter, dump, callback. Not for
  // signal handlers.
  bool writeMinidump(const MDRawAssertionInfo *assertion = nullptr);

private:
  struct DumpRequest;
  static void signalHandler(int sig, siginfo_t *info, void *uc);
  bool dumpAndReport(const DumpRequest &request);
  void restoreHandlers();

  MinidumpDescriptor desc;
  FilterCallback filter;
  MinidumpCallback callback;
  void *callbackContext;
  MinidumpWriter *writer;
  bool isReady = false;
  bool isInstalled = false;
  bool pathUsed = false;
  bool hooked = false;
  struct sigaction previous[CRASH_SIGNAL_COUNT];
};

// Alternate signal stacks: every thread that crashes by running out of stack needs one to run the handler on.
// No effect on a thread that already has one.
bool alt_stack_install_this_thread();
// Removes the calling thread's stack if it is one of ours.
void alt_stack_remove_this_thread();
} // namespace crashdump
