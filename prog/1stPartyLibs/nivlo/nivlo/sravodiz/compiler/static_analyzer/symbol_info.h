// What the rule engine knows of one declared name: what declared it, its kind, whether it was read, and the
// scope it was declared in. Records live in the analysis arena.
#pragma once
#include "../ast.h"
#include "symbol_kind.h"
#include <stdint.h>

namespace SQCompilation
{
struct VarScope;

// Where an imported name stands: the declarator of an imported symbol, which places "imported-never-used".
struct ImportSite
{
  int32_t line;
  int32_t column;
  const char *name;
};

struct SymbolInfo
{
  // The declaring node; an enumerator's EnumConst entry; an imported name's ImportSite; null for host
  // bindings, synthetic records and variables made by an assignment to an undeclared name.
  const void *declarator;
  SymbolKind kind;
  bool used;
  bool usedAfterAssign; // the value of the last assignment was read
  VarScope *declScope;

  // The node reports about the symbol are placed at; null for imports, synthetic records and symbols
  // without declarator.
  const Node *extractPointedNode() const;
};
} // namespace SQCompilation
