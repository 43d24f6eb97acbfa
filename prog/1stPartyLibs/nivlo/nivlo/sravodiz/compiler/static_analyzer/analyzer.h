// The static analyzer's driver: the passes over one parsed source, the text check for whitespace at line
// ends, the host's known names, and the cross-file report over the process-wide tables of global names.
// Everything runs on the caller's thread (the VM's); the analyzer never stops a compile and raises nothing.
#pragma once
#include "../compilationcontext.h"
#include "config.h"
#include <sravodiz.h>

namespace SQCompilation
{
class RootBlock;

// The compilation-options bit that keeps the analyzer from resolving requires and imports.
constexpr SQUnsignedInteger CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION = 4;

class StaticAnalyzer
{
public:
  explicit StaticAnalyzer(SQCompilationContext &ctx) : _ctx(ctx) {}
  // Merges the bindings' names into the known ones, then runs the passes; findings go to the context.
  void runAnalysis(RootBlock *root, const HSQOBJECT *bindings);

  // Reports "space-at-eol" at the last space or tab before each line end (a line feed, a carriage return or
  // a zero byte); suppression comments do not apply, the row's switch does.
  static void checkTrailingWhitespaces(HSRAVODIZVM vm, const char *sourceName, const char *text, size_t length);
  // Globals declared more than once and globals used but never declared, over everything analysed so far,
  // through the VM's compiler error handler (nothing without one).
  static void reportGlobalNamesWarnings(HSRAVODIZVM vm);
  // Adds the string keys of a table to the known names; a null pointer or another value does nothing.
  static void mergeKnownBindings(const HSQOBJECT *bindings);

private:
  SQCompilationContext &_ctx;
};
} // namespace SQCompilation
