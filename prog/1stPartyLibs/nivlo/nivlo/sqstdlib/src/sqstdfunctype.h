// The signature of a function value as the debug library reports it: the parsed declaration of a native
// made from one, or a signature built from a script function's prototype or from a native's parameter checks.
#pragma once
#include <compiler/sqtypeparser.h>

namespace sqstd_functype
{
// How many arguments a native without a declaration gets: for the information table one per type-checked
// argument or per required argument, whichever is more; for the declaration text the required count, or the
// type-checked count of a minimum-count native when that is larger.
enum class NativeArgs
{
  InfoTable,
  DeclString,
};

// The declaration string a native was made from, or null.
SQObjectPtr native_declaration(HSRAVODIZVM v, const SQObjectPtr &fn);
// The documentation of a script or native function, or null.
SQObjectPtr function_doc(HSRAVODIZVM v, const SQObjectPtr &fn);
// Fills ft for a script closure or native closure; false for any other value and for a stored declaration that
// does not parse.
bool build(HSRAVODIZVM v, const SQObjectPtr &fn, NativeArgs mode, SQFunctionType &ft);
} // namespace sqstd_functype
