// Closure hoisting: function expressions nested in other functions move to the outermost body (of an
// enclosing function, or the module's root) where every outside name they use still means the same, are
// declared there once as a `let` binding in front of the top-level statement that held them, and their former
// places read that binding. The pass is optional (compilation option 2), reports nothing and never fails;
// a kept tree is put back as parsed after its translation (undo).
#pragma once
#include "../asttransform.h"
#include <sravodiz.h>
#include <stdint.h>
#include <unordered_map>

struct SQSharedState;

namespace SQCompilation
{
// The compilation-options bit that switches the pass on.
constexpr SQUnsignedInteger CO_CLOSURE_HOISTING = 2;

// h = h * 31 + c over the name's bytes, in 64-bit unsigned arithmetic.
uint64_t str_hash(const char *s);
bool str_eq(const char *a, const char *b);

struct NameHash
{
  size_t operator()(const char *s) const { return size_t(str_hash(s)); }
};
struct NameEq
{
  bool operator()(const char *a, const char *b) const { return str_eq(a, b); }
};
using NameSet = ArenaUnorderedSet<const char *, NameHash, NameEq>;
using NameList = ArenaVector<const char *>;

struct HoistCandidate
{
  FunctionExpr *function;
  int32_t levels;   // the function's depth minus the target's
  const char *name; // null until its declaration is made
  int32_t position; // the target body's top-level statement that contains the function
};

// One per function body, per class and for the root, alive while the walk is inside it.
struct ScopeContext
{
  ScopeContext(Arena *arena, ScopeContext *parent, bool isClassScope, Block *body);

  // The depth of the first record, from this one outward, that has the name visible; -1 when none has.
  int32_t findNameDepth(const char *name) const;

  ScopeContext *parent;
  bool isClassScope;
  int32_t depth;
  Block *body;
  int32_t position = 0;
  NameSet *declaredNames;
  NameSet *bodyNames;
  ArenaVector<HoistCandidate> candidates;
  // The names declared since the walk entered the top-level statement of `body` at `position`: a declaration
  // inserted in front of that statement would not see them.
  NameList statementNames;
};

class ClosureHoistingOpt
{
public:
  ClosureHoistingOpt(SQSharedState *sharedState, Arena *astArena);
  ~ClosureHoistingOpt();
  ClosureHoistingOpt(const ClosureHoistingOpt &) = delete;
  ClosureHoistingOpt &operator=(const ClosureHoistingOpt &) = delete;

  void run(RootBlock *root);
  // Takes back, in reverse order, every replacement, inserted declaration and raised level of run: the tree
  // is as parsed again. The nodes the pass made stay unused in the tree's arena.
  void undo();

  const char *generateName();
  void insertHoistedDecls(Block *body, ArenaVector<HoistCandidate> &candidates);
  static void collectDirectLocals(Block *body, ScopeContext &scope);

  class HoistingVisitor;
  class OriginalClosureReplacer;
  class Restorer;

  template <typename K, typename V>
  using ArenaMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, StdArenaAllocator<std::pair<const K, V>>>;

private:
  struct Insertion
  {
    Block *body;
    uint32_t pos;
  };
  struct LevelRaise
  {
    FunctionExpr *function;
    int32_t levels;
  };

  Id *newId(const char *name, const SourceSpan &loc);

  SQSharedState *sharedState;
  Arena *astArena;
  Arena arena;
  int32_t nameCounter = 0;
  ArenaMap<FunctionExpr *, const char *> hoistedNames;
  ArenaMap<FunctionExpr *, const NameSet *> functionScopes;
  // What undo takes back.
  RootBlock *root = nullptr;
  ArenaVector<Insertion> insertions;
  ArenaVector<LevelRaise> raises;
  ArenaMap<Id *, FunctionExpr *> replacements;
};
} // namespace SQCompilation
