/*
 * Runs two visitors in turn over one parsed tree, and separately turns the global names collected
 * from many sources into warnings. The known, declared and used names outlive a single analysis,
 * so the report belongs after the last source: a global declared there also settles uses met
 * earlier.
 */
#include "analyzer.h"
#include "binding_names.h"
#include "checker_visitor.h"
#include "global_names.h"
#include "name_shadowing_checker.h"
#include "../ast.h"
#include <sqstate.h>
#include <sqvm.h>

namespace SQCompilation
{
void StaticAnalyzer::runAnalysis(RootBlock *root, const HSQOBJECT *bindings)
{
  // The names stay known after this run, so a later report takes them into account without having
  // the bindings table.
  mergeKnownBindings(bindings);
  {
    CheckerVisitor checker(_ctx);
    checker.analyze(root, bindings);
  }
  {
    NameShadowingChecker shadowing(_ctx);
    shadowing.loadBindings(bindings);
    root->visit(&shadowing);
  }
}

void StaticAnalyzer::mergeKnownBindings(const HSQOBJECT *bindings)
{
  forEachBindingName(bindings, [](const char *name, size_t length) { knownBindings.emplace(name, length); });
}

void StaticAnalyzer::reportGlobalNamesWarnings(HSRAVODIZVM vm)
{
  if (!vm)
    return;
  const SQCOMPILERERROR handler = vm->_sharedstate->_compilererrorhandler;
  if (!handler)
    return;
  // The report bypasses the diagnostic callback and per-report suppression: only the silenced flags recorded
  // with each place decide.
  SQCompilationContext ctx(vm, nullptr, "", "", 0, nullptr, true);
  auto reportPlaces = [&](DiagnosticsId id, const GlobalNamesMap::Entry &entry) {
    for (const IdLocation &loc : entry.locations)
    {
      if (loc.silenced)
        continue;
      std::string message;
      ctx.renderDiagnosticHeader(id, &message, entry.name.c_str());
      handler(vm, SEV_WARNING, message.c_str(), loc.filename, loc.line, loc.column, "\n");
    }
  };
  // Silenced places count towards the total: with two declarations, one of them silenced, the
  // other is still reported.
  for (const GlobalNamesMap::Entry &entry : declaredGlobals.entries())
    if (entry.locations.size() > 1)
      reportPlaces(DI_GLOBAL_ID_REDEF, entry);
  // A name is left out if the host knows it or some source declares it; otherwise every place of
  // use that is not silenced gets its own warning.
  for (const GlobalNamesMap::Entry &entry : usedGlobals.entries())
    if (!knownBindings.count(entry.name) && !declaredGlobals.contains(entry.name))
      reportPlaces(DI_UNDEFINED_GLOBAL, entry);
}
} // namespace SQCompilation
