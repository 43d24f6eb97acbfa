// The test host: `zvd_host [options] <command> <project> <folder> [arguments]`. Callback lines go to out,
// log lines and usage errors to err. Returns the exit code: 0 success, 1 failure callback, 2 usage error,
// 3 time-out. `--kill-at STEP` kills the process at the downloader's named step (zvd_steps.h).
#pragma once
#include <stdio.h>

int zvd_host_main(int argc, const char *const *argv, FILE *out, FILE *err);
