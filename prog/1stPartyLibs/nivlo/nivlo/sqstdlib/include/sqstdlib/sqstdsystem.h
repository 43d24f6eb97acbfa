// The system and date-time libraries and the program's command line for scripts.
#pragma once
#include <sravodiz.h>

// Sets the root table's slot "__argv" to a new array of the argc strings in order; answers 0 and leaves
// the stack as it found it.
SQInteger sqstd_register_command_line_args(HSRAVODIZVM v, int argc, const char *const *argv);
// getenv, setenv, system, remove and rename into the table on top of the stack; 0.
SQRESULT sqstd_register_systemlib(HSRAVODIZVM v);
// clock, time and date into the table on top of the stack; 0.
SQRESULT sqstd_register_datetimelib(HSRAVODIZVM v);
