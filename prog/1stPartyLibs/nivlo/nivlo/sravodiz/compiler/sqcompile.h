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
// Code generation from a kept tree, parsed from this source text; the tree stays intact. False, after an
// assertion report, for a null record or one without root.
bool TranslateASTToBytecode(SQVM *vm, SqASTData *ast, const HSQOBJECT *bindings, const char *source,
  SQInteger size, SQObjectPtr &out, bool raiseError);
// Runs the static analyzer over a kept tree and its comments; the findings are reported.
void AnalyzeCode(SQVM *vm, SqASTData *ast, const HSQOBJECT *bindings, const char *source, SQInteger size);
} // namespace SQCompilation
