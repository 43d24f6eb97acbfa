// The crash handler's two callbacks: they run in the thread that crashed (inside its signal handling) or that
// asked for a dump, and take no locks.
#include "binder_internal.h"
#include <debug/tmv_fatal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BREAKPAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BREAKPAD_SANITIZED 1
#endif
#endif

namespace breakpad
{
namespace
{
// The system call itself: the C library's fork runs its handlers and takes its locks, which a crash may have left
// held. Under the sanitizers, whose run-time must see every new process, the library's fork is used.
long fork_sender()
{
#ifdef BREAKPAD_SANITIZED
  return fork();
#else
  return syscall(SYS_fork);
#endif
}

void complete_crash_info(Context *c)
{
  if (!c->crashInfo.message)
    c->crashInfo.message = "Exception";
  if (c->crashTypeCallback)
    c->crashTypeCallback(c->crashInfo);
}

void run_host_callbacks(Context *c)
{
  if (c->notifyCallback && !c->silent)
    c->notifyCallback(c->crashInfo);
  if (c->cleanupCallback)
    c->cleanupCallback(c->crashInfo);
  memset(&c->crashInfo, 0, sizeof(c->crashInfo));
}
} // namespace

bool filter(void *ctx)
{
  __atomic_exchange_n(&g_debug_is_in_fatal, 1, __ATOMIC_SEQ_CST);
  complete_crash_info((Context *)ctx);
  return true;
}

bool upload(const crashdump::MinidumpDescriptor &descriptor, void *ctx, bool succeeded)
{
  Context *c = (Context *)ctx;
  if (!c->senderPath.empty())
  {
    // A failed fork counts as the parent.
    if (fork_sender() == 0)
      internal::run_uploader(*c, descriptor);
  }
  c->crashInfo.dumpSucceeded = succeeded;
  run_host_callbacks(c);
  return succeeded;
}

void preprocess(Context *ctx) { complete_crash_info(ctx); }
void postprocess(Context *ctx) { run_host_callbacks(ctx); }

crashdump::ExceptionHandler::FilterCallback get_filter_cb() { return &filter; }
crashdump::ExceptionHandler::MinidumpCallback get_upload_cb() { return &upload; }
} // namespace breakpad
