// The rule engine's scopes: one per open block, function body, loop or catch clause, each mapping the names
// declared in it to their value records. Where control flow splits, a visit copies the whole chain and
// later joins the copies back (merge), meets them (intersect) or takes one over (copyFrom).
//
// Scope objects live in the analysis arena and stay readable until it is released (records keep pointers
// to the scope of their declaration and of their last assignment); only the name tables use the heap, and
// release() gives them back.
#pragma once
#include "../arena.h"
#include "string_hash.h"
#include <stdint.h>

namespace SQCompilation
{
class CheckerVisitor;
class FunctionExpr;
struct ValueRef;

// Names to records: open addressing over a power-of-two table on the heap, names compared by content.
class SymbolMap
{
public:
  struct Entry
  {
    const char *name; // null: a free slot
    uint32_t hash;
    ValueRef *value;
  };

  SymbolMap() = default;
  SymbolMap(const SymbolMap &) = delete;
  SymbolMap &operator=(const SymbolMap &) = delete;

  static uint32_t hashOf(const char *name) { return uint32_t(StringHasher()(name)); }

  Entry *find(const char *name, uint32_t hash) const;
  ValueRef *get(const char *name) const
  {
    const Entry *e = find(name, hashOf(name));
    return e ? e->value : nullptr;
  }
  // Stores the record under the name, in place of an earlier one.
  void set(const char *name, uint32_t hash, ValueRef *value);
  void set(const char *name, ValueRef *value) { set(name, hashOf(name), value); }
  // The same names with the records that `map` gives for each of the other table's.
  template <typename F>
  void copyMapped(const SymbolMap &other, F &&map);
  uint32_t size() const { return _count; }
  // Every used slot, in table order.
  const Entry *begin() const { return _entries; }
  const Entry *end() const { return _entries + _capacity; }
  void release();

private:
  void grow();

  Entry *_entries = nullptr;
  uint32_t _capacity = 0;
  uint32_t _count = 0;
};

struct VarScope
{
  // A new scope in the arena below `parent` (counters one above the parent's, 0 without one).
  static VarScope *make(Arena *arena, const FunctionExpr *owner, VarScope *parent);

  // A copy of the whole chain, renumbered from the root. forClosure: variables become unknown (a function
  // body may run after any change of them); bindings and constants keep their values.
  VarScope *copy(Arena *arena, bool forClosure) const;
  // Joins a parallel chain (both descend from one chain) into this one, level by level.
  void merge(const VarScope *other, bool mergeFlags);
  // The same after aligning two chains of different depth.
  void mergeUnbalanced(const VarScope *other, bool mergeFlags);
  // Meets a parallel chain: only facts of both stay.
  void intersectScopes(const VarScope *other);
  // Takes over the records (the pointers) of a parallel chain.
  void copyFrom(const VarScope *other);
  // This scope or the first parent owned by f; null when none is.
  VarScope *findScope(const FunctionExpr *f);
  // Reports the names of this scope alone that were never read, in source order.
  void checkUnusedSymbols(CheckerVisitor *visitor) const;
  // Gives back the name tables of this scope and of every parent.
  void releaseChain();

  int32_t evalId;
  int32_t depth;
  const FunctionExpr *owner; // the function whose body holds the scope; null at file level
  VarScope *parent;
  SymbolMap symbols;
};

template <typename F>
void SymbolMap::copyMapped(const SymbolMap &other, F &&map)
{
  release();
  if (!other._count)
    return;
  _capacity = other._capacity;
  _count = other._count;
  _entries = new Entry[_capacity];
  for (uint32_t i = 0; i < _capacity; ++i)
  {
    _entries[i] = other._entries[i];
    if (_entries[i].name)
      _entries[i].value = map(other._entries[i].value);
  }
}
} // namespace SQCompilation
