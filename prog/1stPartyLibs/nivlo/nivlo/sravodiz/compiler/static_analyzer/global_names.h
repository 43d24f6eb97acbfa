// The process-wide tables of global names that the passes fill while modules are analysed one after another,
// for the cross-file report: the names the host declares, the analysed files' names, and every place where a
// global name is declared or read. They only grow; nothing but tests and fuzzing empties them. Not guarded:
// one thread at a time.
#pragma once
#include "../compilationcontext.h"
#include <stdint.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SQCompilation
{
class Node;

// One recorded place of a global name.
struct IdLocation
{
  const char *filename; // points into fileNames, so it outlives the analysed source
  int32_t line;
  int32_t column;
  bool silenced; // the diagnostic the map feeds was suppressed at this place when it was recorded
};

// A map from a global name to its places; names come back in the order of their first recording.
class GlobalNamesMap
{
public:
  struct Entry
  {
    std::string name;
    std::vector<IdLocation> locations;
  };

  // The entry of `name`, created empty on first use.
  Entry &operator[](const char *name);
  bool contains(const std::string &name) const { return _index.find(name) != _index.end(); }
  const std::vector<Entry> &entries() const { return _entries; }
  void clear();

private:
  std::vector<Entry> _entries;
  std::unordered_map<std::string, size_t> _index;
};

extern std::unordered_set<std::string> knownBindings;
// The single owner of every recorded place's file-name text; element texts never move.
extern std::unordered_set<std::string> fileNames;
extern GlobalNamesMap declaredGlobals; // fed by "global-id-redef"
extern GlobalNamesMap usedGlobals;     // fed by "undefined-global"

// Records one place of `name` in `map`: the context's source name (interned in fileNames), the position,
// and whether diagnostic `id` is switched off there for that context (row, line comment or file comment).
void putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, SQCompilationContext &ctx, const char *name,
  int32_t line, int32_t column);
void putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, SQCompilationContext &ctx, const char *name,
  const Node *node);

// Empties all four tables: for tests and fuzzing, which analyse unrelated sources in one process.
void resetGlobalNameTables();
} // namespace SQCompilation
