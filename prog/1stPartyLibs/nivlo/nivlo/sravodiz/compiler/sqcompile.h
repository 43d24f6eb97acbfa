// The one-shot compiler: a source text parsed and turned into the main function's prototype in one call,
// and the VM's door to it.
#pragma once
#include "parseapi.h"
#include <sqobject.h>

namespace SQCompilation
{
// Compiles a whole source; on success `out` holds the main function's prototype. bindings: null, or a null
// value or a table of names known at compile time. The three arenas of the call are gone when it returns.
bool Compile(SQVM *vm, const char *source, SQInteger size, const HSQOBJECT *bindings, const char *sourceName,
  SQObjectPtr &out, bool raiseError);
} // namespace SQCompilation

// Compiles the source and pushes a closure of its main function (SQ_OK); on failure pushes nothing
// (SQ_ERROR), the message being the VM's last error.
extern "C" SQRESULT sq_compile(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename,
  SQBool raiseerror, const HSQOBJECT *bindings);
