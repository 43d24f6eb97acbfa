// Named steps of the downloader's file work (a manifest saved, a file published, an install complete): a
// host may watch them, so that a test can stop the process at one exact step and see what a kill there leaves.
#pragma once

using ZvdStepHook = void (*)(const char *step);

// Null (the default) watches nothing; the hook runs on whichever thread reaches the step.
void zvd_set_step_hook(ZvdStepHook hook);
void zvd_step(const char *step);
