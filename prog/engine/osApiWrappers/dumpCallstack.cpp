/*
 * Logs the calling thread's own call stack, up to 32 frames in a 4096-byte text; -1, 0 or its own
 * id select it, and another id only logs a refusal.
 */
#include <osApiWrappers/tmv_stackHlp.h>
#include <debug/tmv_callStackText.h>
#include <debug/tmv_log.h>
#include <pthread.h>

void dump_thread_callstack(intptr_t thread_id)
{
  intptr_t self = intptr_t(pthread_self());
  if (thread_id != -1 && thread_id != 0 && thread_id != self)
  {
    logdbg("Can dump only current thread's stack!");
    return;
  }
  void *frames[32];
  unsigned n = stackhlp_fill_stack(frames, 32, 0);
  char text[4096];
  stackhelp::ext::get_call_stack(text, sizeof(text), {frames, n}, {});
  logdbg("======> thread 0x%x(%d) callstack: %s", self, thread_id, text);
}
