/*
 * Gathers the places of global names across analysed files, with entries in a vector for a stable
 * order and an index from name to position for lookup.
 */
#include "global_names.h"
#include "../ast.h"

namespace SQCompilation
{
std::unordered_set<std::string> knownBindings;
std::unordered_set<std::string> fileNames;
GlobalNamesMap declaredGlobals;
GlobalNamesMap usedGlobals;

GlobalNamesMap::Entry &GlobalNamesMap::operator[](const char *name)
{
  // The size before the push is the new entry's position: the third name gets 2. The returned
  // reference holds only until another new name is added, which may move the entries.
  auto [it, inserted] = _index.try_emplace(name, _entries.size());
  if (inserted)
    _entries.push_back({name, {}});
  return _entries[it->second];
}

void GlobalNamesMap::clear()
{
  _entries.clear();
  _index.clear();
}

void putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, SQCompilationContext &ctx, const char *name,
  int32_t line, int32_t column)
{
  const char *source = ctx.sourceName() ? ctx.sourceName() : "";
  const char *interned = fileNames.insert(source).first->c_str();
  const bool silenced = ctx.isDisabled(id, line, column);
  map[name].locations.push_back({interned, line, column, silenced});
}

void putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, SQCompilationContext &ctx, const char *name,
  const Node *node)
{
  putIntoGlobalNamesMap(map, id, ctx, name, node->lineStart(), node->columnStart());
}

// Recorded places point into fileNames, so both maps must be emptied together with it.
void resetGlobalNameTables()
{
  knownBindings.clear();
  fileNames.clear();
  declaredGlobals.clear();
  usedGlobals.clear();
}
} // namespace SQCompilation
