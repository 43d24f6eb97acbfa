// The watcher of the downloader's named steps.
#include "zvd_steps.h"
#include <atomic>

static std::atomic<ZvdStepHook> step_hook{nullptr};

void zvd_set_step_hook(ZvdStepHook hook) { step_hook.store(hook); }

void zvd_step(const char *step)
{
  if (ZvdStepHook hook = step_hook.load())
    hook(step);
}
