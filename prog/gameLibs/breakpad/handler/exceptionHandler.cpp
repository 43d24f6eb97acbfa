#include <breakpad/exceptionHandler.h>
#include "minidumpWriter.h"
#include <osApiWrappers/tmv_threads.h>
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace crashdump
{
namespace
{
std::atomic<ExceptionHandler *> installed_handler{nullptr};
// The thread that is writing a dump now, 0 when none.
std::atomic<pid_t> handling_tid{0};

pid_t current_tid() { return pid_t(syscall(SYS_gettid)); }

// Takes the one-dump-at-a-time turn for `tid`; false when `tid` already holds it.
bool take_turn(pid_t tid)
{
  for (;;)
  {
    pid_t expected = 0;
    if (handling_tid.compare_exchange_strong(expected, tid))
      return true;
    if (expected == tid)
      return false;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

void thread_started() { alt_stack_install_this_thread(); }
void thread_ended() { alt_stack_remove_this_thread(); }

// A signal the kernel raised for a faulting instruction comes again when that instruction runs again; any other
// (sent, abort's, a breakpoint's, which resumes after the trap) is sent again to the thread.
void raise_again(int sig, const siginfo_t *info, pid_t tid)
{
  if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP)
    syscall(SYS_tgkill, getpid(), tid, sig);
}
} // namespace

struct ExceptionHandler::DumpRequest
{
  DumpThread thread;
  const MDRawAssertionInfo *assertion = nullptr;
};

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor &descriptor, FilterCallback filter,
  MinidumpCallback callback, void *callback_context, bool install_handler) :
  desc(descriptor), filter(filter), callback(callback), callbackContext(callback_context), writer(new MinidumpWriter)
{
  isReady = desc.valid() && writer->reserve();
  if (!isReady || !install_handler)
    return;
  ExceptionHandler *none = nullptr;
  if (!installed_handler.compare_exchange_strong(none, this))
  {
    isReady = false;
    return;
  }
  hooked = true;
  alt_stack_install_this_thread();
  __atomic_store_n(&tsg_thread_start_hook, &thread_started, __ATOMIC_RELEASE);
  __atomic_store_n(&tsg_thread_exit_hook, &thread_ended, __ATOMIC_RELEASE);
  struct sigaction sa{};
  sa.sa_sigaction = &signalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // The crash signals stay blocked while one is handled: a fault inside the handling then ends the process.
  sigemptyset(&sa.sa_mask);
  for (int sig : CRASH_SIGNALS)
    sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < CRASH_SIGNAL_COUNT; i++)
    sigaction(CRASH_SIGNALS[i], &sa, &previous[i]);
  isInstalled = true;
}

ExceptionHandler::~ExceptionHandler()
{
  if (isInstalled)
    restoreHandlers();
  if (hooked)
  {
    // Threads still running keep their stacks until they end (the exit hook stays for them).
    __atomic_store_n(&tsg_thread_start_hook, (void (*)()) nullptr, __ATOMIC_RELEASE);
    alt_stack_remove_this_thread();
  }
  delete writer;
}

void ExceptionHandler::restoreHandlers()
{
  for (int i = 0; i < CRASH_SIGNAL_COUNT; i++)
    sigaction(CRASH_SIGNALS[i], &previous[i], nullptr);
  isInstalled = false;
  ExceptionHandler *self = this;
  installed_handler.compare_exchange_strong(self, nullptr);
}

bool ExceptionHandler::dumpAndReport(const DumpRequest &request)
{
  if (filter && !filter(callbackContext))
    return false;
  bool written = false;
  if (writer->ready() && desc.valid())
  {
    pathUsed = true;
    const int fd = open(desc.path(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
      written = writer->write(fd, request.thread, request.assertion);
      close(fd);
    }
  }
  if (callback)
    callback(desc, callbackContext, written);
  return written;
}

void ExceptionHandler::signalHandler(int sig, siginfo_t *info, void *uc)
{
  const int savedErrno = errno;
  const pid_t tid = current_tid();
  if (!take_turn(tid))
  {
    // A crash while this thread is handling one: the process ends by the signal's default action.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise_again(sig, info, tid);
    errno = savedErrno;
    return;
  }
  if (ExceptionHandler *h = installed_handler.load())
  {
    DumpRequest request;
    request.thread.tid = uint32_t(tid);
    request.thread.signal = uint32_t(sig);
    request.thread.code = uint32_t(info->si_code);
    request.thread.address = info->si_code > 0 ? uint64_t(uintptr_t(info->si_addr)) : 0;
    fill_context(*(const ucontext_t *)uc, request.thread.context);
    h->dumpAndReport(request);
    h->restoreHandlers();
  }
  else
  {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
  }
  handling_tid.store(0);
  raise_again(sig, info, tid);
  errno = savedErrno;
}

bool ExceptionHandler::writeMinidump(const MDRawAssertionInfo *assertion)
{
  if (!isReady)
    return false;
  const pid_t tid = current_tid();
  if (!take_turn(tid))
    return false;
  if (pathUsed)
    desc.updatePath();
  pathUsed = false;
  ucontext_t uc;
  getcontext(&uc);
  DumpRequest request;
  request.thread.tid = uint32_t(tid);
  fill_context(uc, request.thread.context);
  request.thread.address = request.thread.context.rip;
  request.assertion = assertion;
  const bool written = dumpAndReport(request);
  handling_tid.store(0);
  desc.updatePath();
  pathUsed = false;
  return written;
}
} // namespace crashdump
