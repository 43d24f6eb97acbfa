// The regexp class of the string library.
#pragma once
#include <sqstdlib/sqstdstream.h>

// The class's methods (ended by a row without a function); their address is the class's type tag.
const SQRegFunctionFromStr *sqstd_regexp_methods();
inline SQUserPointer sqstd_regexp_typetag() { return const_cast<SQRegFunctionFromStr *>(sqstd_regexp_methods()); }
