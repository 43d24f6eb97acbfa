// The system library's entry points.
#pragma once
#include <sravodiz.h>

// Sets the root table's slot "__argv" to a new array of the argc strings in order; answers 0 and leaves
// the stack as it found it.
SQInteger sqstd_register_command_line_args(HSRAVODIZVM v, int argc, const char *const *argv);
