/*
 * Implements the open-addressing name table and the scope chains that the analysis copies and
 * joins around branches. A copy gets records of its own, so each path can change them, and merge
 * or intersectScopes then walks two chains in step and combines the records both hold. This relies
 * on parallel chains having the same owners level by level. Scopes and records come from the
 * arena, while the name tables are heap memory that has to be released by hand.
 */
#include "var_scope.h"
#include "checker_visitor.h"
#include "value_ref.h"
#include <string.h>
#include <algorithm>
#include <vector>

namespace SQCompilation
{
namespace
{
// f(mine, theirs) for every symbol that both levels hold with distinct records of the same declaration.
template <typename F>
void for_each_shared_record(VarScope *a, const VarScope *b, F &&f)
{
  // Names that only one side holds are left alone. Chains can share a record after copyFrom, and
  // such a record needs no combining with itself.
  for (const SymbolMap::Entry &e : b->symbols)
  {
    if (!e.name)
      continue;
    SymbolMap::Entry *mine = a->symbols.find(e.name, e.hash);
    if (mine && mine->value->info == e.value->info && mine->value != e.value)
      f(mine->value, e.value);
  }
}
} // namespace

// ---- the name table

SymbolMap::Entry *SymbolMap::find(const char *name, uint32_t hash) const
{
  // Also covers a table without storage, for which the mask below would be meaningless.
  if (!_count)
    return nullptr;
  const uint32_t mask = _capacity - 1;
  // Linear probing ends because set keeps the table at most half full, so a free slot is always
  // met.
  for (uint32_t i = hash & mask;; i = (i + 1) & mask)
  {
    Entry &e = _entries[i];
    if (!e.name)
      return nullptr;
    if (e.hash == hash && (e.name == name || strcmp(e.name, name) == 0))
      return &e;
  }
}

void SymbolMap::set(const char *name, uint32_t hash, ValueRef *value)
{
  if (Entry *e = find(name, hash))
  {
    e->value = value;
    return;
  }
  // Keeps the load at one half: with capacity 8 the fifth name gives 5 * 2 > 8 and the table
  // doubles to 16. Growing moves the entries, so an Entry pointer from find does not survive it.
  // The name is stored as a pointer and must outlive the table.
  if ((_count + 1) * 2 > _capacity)
    grow();
  const uint32_t mask = _capacity - 1;
  uint32_t i = hash & mask;
  while (_entries[i].name)
    i = (i + 1) & mask;
  _entries[i] = {name, hash, value};
  ++_count;
}

void SymbolMap::grow()
{
  Entry *old = _entries;
  const uint32_t oldCapacity = _capacity;
  _capacity = _capacity ? _capacity * 2 : 8;
  // The parentheses zero the entries; a null name is what marks a slot as free.
  _entries = new Entry[_capacity]();
  const uint32_t mask = _capacity - 1;
  for (uint32_t k = 0; k < oldCapacity; ++k)
    if (old[k].name)
    {
      // The old names are distinct, so their stored hashes are enough to place them without
      // comparing strings.
      uint32_t i = old[k].hash & mask;
      while (_entries[i].name)
        i = (i + 1) & mask;
      _entries[i] = old[k];
    }
  delete[] old;
}

void SymbolMap::release()
{
  // Leaves an empty map that can be filled again; a second release does nothing.
  delete[] _entries;
  _entries = nullptr;
  _capacity = _count = 0;
}

// ---- scopes

VarScope *VarScope::make(Arena *arena, const FunctionExpr *owner, VarScope *parent)
{
  // Only the symbol table has initialisers of its own, so the other fields must all be set here.
  VarScope *s = new (arena->allocate(sizeof(VarScope))) VarScope;
  s->evalId = parent ? parent->evalId + 1 : 0;
  s->depth = parent ? parent->depth + 1 : 0;
  s->owner = owner;
  s->parent = parent;
  return s;
}

VarScope *VarScope::copy(Arena *arena, bool forClosure) const
{
  // The copy's counters start from the root: a level's evalId and depth are its distance from the root.
  int32_t levels = 0;
  for (const VarScope *s = this; s; s = s->parent)
    ++levels;
  VarScope *head = nullptr, *below = nullptr;
  for (const VarScope *s = this; s; s = s->parent)
  {
    VarScope *c = new (arena->allocate(sizeof(VarScope))) VarScope;
    // For a chain of three the innermost copy gets 2, its parent 1 and the root 0.
    c->evalId = c->depth = --levels;
    c->owner = s->owner;
    c->parent = nullptr;
    c->symbols.copyMapped(s->symbols, [&](const ValueRef *v) {
      ValueRef *r = reinterpret_cast<ValueRef *>(arena->allocate(sizeof(ValueRef)));
      // The value and the null facts are dropped, but a pending assignment and its scope are
      // carried over, still pointing into the original chain.
      if (forClosure && v->info->kind == SK_VARIABLE)
        *r = {v->info, VS_UNKNOWN, nullptr, nullptr, v->evalIndex, nullptr, -1, v->assigned, v->lastAssigneeScope, 0, 0};
      else
      {
        *r = *v;
        // A branch starts with no pending assignment of its own. As merge needs one on both sides,
        // an assignment made before the split stays pending only if the copy assigns again.
        r->assigned = false;
        r->lastAssigneeScope = nullptr;
      }
      return r;
    });
    if (below)
      below->parent = c;
    else
      head = c;
    below = c;
  }
  return head;
}

void VarScope::merge(const VarScope *other, bool mergeFlags)
{
  // The joined scope is numbered above both paths: 4 and 6 give 7. The parents keep their numbers.
  const int32_t headEvalId = std::max(evalId, other->evalId) + 1;
  const VarScope *b = other;
  for (VarScope *a = this; a; a = a->parent, b = b->parent)
  {
    SQ_COMPILER_CHECK(b && a->depth == b->depth, "lhs->depth == rhs->depth: Scope corruption");
    SQ_COMPILER_CHECK(a->owner == b->owner, "lhs->owner == rhs->owner: Scope corruption");
    for_each_shared_record(a, b, [&](ValueRef *mine, const ValueRef *theirs) { mine->merge(theirs, mergeFlags); });
  }
  evalId = headEvalId;
}

void VarScope::mergeUnbalanced(const VarScope *other, bool mergeFlags)
{
  // Climbs the deeper chain to the depth of the other: depths 5 and 3 meet after two steps.
  // Records in the skipped levels stay as they are, and the new evalId goes to the level reached,
  // not necessarily to this scope.
  VarScope *a = this;
  while (a->depth > other->depth)
    a = a->parent;
  while (other->depth > a->depth)
    other = other->parent;
  a->merge(other, mergeFlags);
}

void VarScope::intersectScopes(const VarScope *other)
{
  const int32_t headEvalId = std::max(evalId, other->evalId) + 1;
  const VarScope *b = other;
  // Stops at the end of the shorter chain, where merge insists on equal depth at every level.
  for (VarScope *a = this; a && b; a = a->parent, b = b->parent)
  {
    SQ_COMPILER_CHECK(a->owner == b->owner, "lhs->owner == rhs->owner: Scope corruption");
    for_each_shared_record(a, b, [](ValueRef *mine, const ValueRef *theirs) { mine->intersectValue(theirs); });
  }
  evalId = headEvalId;
}

void VarScope::copyFrom(const VarScope *other)
{
  const VarScope *b = other;
  for (VarScope *a = this; a && b; a = a->parent, b = b->parent)
  {
    SQ_COMPILER_CHECK(a->owner == b->owner, "lhs->owner == rhs->owner: Scope corruption");
    for (const SymbolMap::Entry &e : b->symbols)
      if (e.name)
        a->symbols.set(e.name, e.hash, e.value);
  }
}

// A null f finds the nearest file-level scope.
VarScope *VarScope::findScope(const FunctionExpr *f)
{
  for (VarScope *s = this; s; s = s->parent)
    if (s->owner == f)
      return s;
  return nullptr;
}

void VarScope::releaseChain()
{
  for (VarScope *s = this; s; s = s->parent)
    s->symbols.release();
}

void VarScope::checkUnusedSymbols(CheckerVisitor *visitor) const
{
  struct Named
  {
    const char *name;
    const ValueRef *v;
    SourceLoc loc;
  };
  // Table order depends on hashes and capacity, so the entries are sorted to give reports a stable
  // order; the name decides between symbols at the same position.
  std::vector<Named> entries;
  entries.reserve(symbols.size());
  for (const SymbolMap::Entry &e : symbols)
    if (e.name)
      entries.push_back({e.name, e.value, getSymbolLocation(e.value)});
  std::sort(entries.begin(), entries.end(), [](const Named &a, const Named &b) {
    if (a.loc.line != b.loc.line)
      return a.loc.line < b.loc.line;
    if (a.loc.column != b.loc.column)
      return a.loc.column < b.loc.column;
    return strcmp(a.name, b.name) < 0;
  });

  for (const Named &e : entries)
  {
    const SymbolInfo *info = e.v->info;
    if (strcmp(e.name, "this") == 0 || e.name[0] == '@' || info->kind == SK_ENUM_CONST || info->kind == SK_SYNTHETIC)
      continue;
    // Without a declarator there is no node to report at. Imports pass, because their position is
    // looked up separately below.
    if (info->kind != SK_IMPORT && !info->declarator)
      continue;
    const bool underscored = e.name[0] == '_';
    if (info->used)
    {
      // A read parameter or iteration variable named _x is reported for its prefix, a read local
      // _x is not; an unread _x is skipped and an unread x is reported.
      if (underscored && (info->kind == SK_PARAMETER || info->kind == SK_ITERATION_VARIABLE))
        visitor->report(info->extractPointedNode(), DI_INVALID_UNDERSCORE, symbolContextName(info->kind), e.name);
    }
    else if (underscored)
      continue; // the prefix marks the name as unused on purpose
    else if (info->kind == SK_IMPORT)
    {
      // An import without a site in the source gets no report.
      if (const ImportSite *site = static_cast<const ImportSite *>(info->declarator))
        visitor->report(site->line, site->column, int(strlen(e.name)), DI_IMPORTED_NEVER_USED, e.name);
    }
    else
      visitor->report(info->extractPointedNode(), DI_DECLARED_NEVER_USED, symbolContextName(info->kind), e.name);
  }
}
} // namespace SQCompilation
