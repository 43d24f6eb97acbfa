// The script checker: runs the static analyzer over script files without running any of their code, and
// prints every report as "FILE:LINE:COLUMN: MESSAGE".
#pragma once
#include <stdio.h>

enum NivloCheckStatus
{
  NIVLOCHECK_CLEAN = 0,    // nothing reported
  NIVLOCHECK_REPORTS = 1,  // a warning or a hint
  NIVLOCHECK_FAILURE = 2,  // a file unreadable or not compiling, a configuration that does not load, a bad command line
};

// `nivlocheck [--config FILE] [--bindings FILE] FILE...` without the program name. Reports go to out, compile
// errors and every other complaint to err; the files after a failing one are still checked. --bindings names a
// host bindings file (hostBindings.h): the files compile with its constants, its root names are known globals
// and each `require` of one of its modules gives the analyzer a stand-in with the module's slots.
int nivlocheck_run(int argc, char **argv, FILE *out, FILE *err);
