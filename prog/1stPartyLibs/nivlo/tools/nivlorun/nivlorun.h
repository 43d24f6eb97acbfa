// The script runner: runs one script as the entry module "__main__" of a module manager (its imports and
// requires resolved from the script's folder) and prints the value it returns; with --no-modules it compiles
// the file alone and calls it with the arguments in vargv. With --frames N the module run then drives N frame
// updates of the work cycle (deferred calls and timers) under a clock that moves 16 ms a frame, never sleeping.
#pragma once
#include <stdio.h>

struct NivloRunOptions
{
  bool modules = true;   // run through the module manager (--no-modules: compile and call directly)
  bool split = false;    // direct run: parse to a kept tree, then translate it, instead of the one-shot compile
  bool hoisting = false; // compilation option 2 (closure hoisting)
  bool dump = false;     // print the bytecode listing of each module (or of the script) before running it
  int frames = 0;        // module run: frame updates after the entry returns (--frames N), 16 ms of clock each
  bool analyze = false;  // module run: every loaded module is analysed, then the cross-file report (--analyze)
  const char *path = nullptr;
  int argc = 0; // the script's own arguments
  char **argv = nullptr;
};

enum NivloRunStatus
{
  NIVLORUN_OK = 0,
  NIVLORUN_COMPILE_ERROR = 1,
  NIVLORUN_RUNTIME_ERROR = 2,
};

// Reads the command line after the program name; false (with the reason on err) when it is not usable.
bool nivlorun_parse_args(int argc, char **argv, NivloRunOptions &opts, FILE *err);
// Compiles and runs; the value on out, diagnostics and run-time errors on err. A file that cannot be read
// counts as a compile error.
int nivlorun_run(const NivloRunOptions &opts, FILE *out, FILE *err);
