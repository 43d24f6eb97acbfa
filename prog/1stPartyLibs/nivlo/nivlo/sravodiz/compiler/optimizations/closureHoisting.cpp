/*
 * Moves nested functions outward with one walk of the syntax tree and one rewrite. HoistingVisitor
 * keeps a chain of ScopeContext records as it descends; on leaving a function it first inserts the
 * declarations collected for that body, then has CaptureAnalyzer find how far out the function
 * itself may go and files it as a candidate of that target. Until the walk ends a moved function
 * hangs in the tree twice, in its declaration and in its old place, which OriginalClosureReplacer
 * then turns into an identifier. Insertions, level raises and replacements are logged for undo, in
 * the pass's own arena.
 */
#include "closureHoisting.h"
#include <sqstate.h>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
// Bytes go through uint8_t, so the value does not depend on the signedness of char. "ab" gives 97
// * 31 + 98 = 3105, the empty name 0, and long names wrap around.
uint64_t str_hash(const char *s)
{
  uint64_t h = 0;
  for (; *s; ++s)
    h = h * 31 + uint64_t(uint8_t(*s));
  return h;
}

// The pointer test spares strcmp for shared copies and makes two nulls equal. One null against a
// real name would reach strcmp, so a name that may be null has to be checked first, as visitId
// does.
bool str_eq(const char *a, const char *b) { return a == b || strcmp(a, b) == 0; }

namespace
{
// Constructs in place in arena memory, so the result must not be passed to delete.
template <typename T, typename... Args>
T *arena_new(Arena *arena, Args &&...args)
{
  return new (arena->allocate(sizeof(T))) T(std::forward<Args>(args)...);
}

// The set object lives in the arena along with its nodes, so functionScopes can keep pointing to
// it after the ScopeContext that created it, a stack object, is gone.
NameSet *new_name_set(Arena *arena)
{
  return arena_new<NameSet>(arena, 0, NameHash(), NameEq(), StdArenaAllocator<const char *>(arena));
}

bool has_name(const NameSet *set, const char *name) { return set->find(name) != set->end(); }

// The names one statement declares: a local, let or const, every member of a declaration group or a
// destructuring, an enum. Anything else declares nothing.
template <typename F>
void for_each_declared_name(const Node *s, F &&f)
{
  // Null is valid input: a `for` without an initializer arrives here as one.
  if (!s)
    return;
  switch (s->op())
  {
    case TO_VAR: f(static_cast<const VarDecl *>(s)->_name); return;
    case TO_CONST: f(static_cast<const ConstDecl *>(s)->_name); return;
    case TO_ENUM: f(static_cast<const EnumDecl *>(s)->_name); return;
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE:
      for (const VarDecl *d : static_cast<const DeclGroup *>(s)->_decls)
        f(d->_name);
      return;
    default: return;
  }
}

// A parameter's default value, then the default of every declaration of its destructuring.
void visit_param_defaults(ParamDecl *p, Visitor *v)
{
  if (p->_expr)
    p->_expr->visit(v);
  if (p->_destructuring)
    for (VarDecl *d : p->_destructuring->_decls)
      if (d->_expr)
        d->_expr->visit(v);
}

// Whether a function has another function anywhere inside it (methods of its classes included).
bool has_nested_function(FunctionExpr *f)
{
  struct Finder : Visitor
  {
    bool found = false;
    void visitNode(Node *n) override
    {
      // The first function found ends the descent. The walk starts at the children of f, so f does
      // not count itself.
      if (!found)
        n->visitChildren(this);
    }
    void visitFunctionExpr(FunctionExpr *) override { found = true; }
  } finder;
  f->visitChildren(&finder);
  return finder.found;
}

// Caps a body at 200 names, its own plus the hoisted ones. With 170 declared names and 35
// candidates the room is 30, so the last 5 are dropped and those functions stay where they are.
// The check in tryHoistFunction is not enough, because the body may declare more names after a
// candidate was accepted.
void keep_first(ArenaVector<HoistCandidate> &candidates, size_t declaredNames)
{
  const size_t room = declaredNames < 200 ? 200 - declaredNames : 0;
  while (candidates.size() > room)
    candidates.pop_back();
}

struct CaptureResult
{
  // Depth of the innermost enclosing body whose name is used; -1 means no such name, which lets
  // the function go to the root.
  int32_t maxDepth = -1;
  // Set when the function uses a name of its immediate parent. The other fields then no longer
  // matter and the analysis stops early.
  bool blocked = false;
  // Like maxDepth, but counting just the names that belong to a nested block, loop or catch of
  // their body.
  int32_t maxNestedDepth = -1;
};

// A name of an enclosing scope that the analysed function uses, with the record that declares it.
struct CapturedName
{
  const ScopeContext *scope;
  const char *name;
};

// The nearest record wins, as in shadowing. declaredNames fills up while the walk proceeds, so the
// answer reflects what is visible at the current point of the walk, not a later declaration.
const ScopeContext *find_name_scope(const ScopeContext *s, const char *name)
{
  for (; s; s = s->parent)
    if (has_name(s->declaredNames, name))
      return s;
  return nullptr;
}

using FunctionScopeMap = ClosureHoistingOpt::ArenaMap<FunctionExpr *, const NameSet *>;

// Which names of the enclosing scopes one function (and everything nested in it) uses, and how deep they
// are declared.
class CaptureAnalyzer : public Visitor
{
public:
  CaptureAnalyzer(CaptureResult *result, const ScopeContext *scope, const char *analysedName,
    const FunctionScopeMap &functionScopes, Arena *arena) :
    result(result), scope(scope), analysedName(analysedName), functionScopes(functionScopes), localSets(arena),
    captured(arena)
  {}

  void analyse(FunctionExpr *f)
  {
    // Defaults are walked before the function's own names are pushed, so a name in a default
    // resolves against the enclosing scopes even when a parameter shares it.
    walkDefaults(f);
    walkBody(f);
  }

  // True when a used name belongs to `target` and was declared by the top-level statement that the walk of
  // `target` is in: a declaration in front of that statement would not see it.
  bool usesNameOfTheCurrentStatement(const ScopeContext *target) const
  {
    for (const CapturedName &c : captured)
      if (c.scope == target)
        for (const char *n : target->statementNames)
          if (str_eq(n, c.name))
            return true;
    return false;
  }

  void visitNode(Node *node) override
  {
    if (!result->blocked)
      node->visitChildren(this);
  }

  void visitId(Id *id) override
  {
    if (result->blocked)
      return;
    const char *n = id->_name;
    const ScopeContext *parent = scope->parent;
    if (analysedName && str_eq(analysedName, n))
    {
      // Its own name is no capture, unless the parent binds that name too.
      if (has_name(parent->declaredNames, n))
        result->blocked = true;
      return;
    }
    // The sets were saved when each function's walk ended, after the names of its blocks, loops
    // and catches had been taken out. Such a name misses here and counts as a capture if an
    // enclosing scope has the same one, which can only hold the function further in.
    for (uint32_t i = localSets.size(); i-- > 0;)
      if (has_name(localSets[i], n))
        return;
    if (has_name(parent->declaredNames, n))
      result->blocked = true;
    resolveOutside(n);
  }

  void visitFunctionExpr(FunctionExpr *g) override
  {
    if (result->blocked)
      return;
    walkDefaults(g);
    walkBody(g);
  }

  void visitConstDecl(ConstDecl *c) override
  {
    if (result->blocked)
      return;
    // The declared name itself is looked up outward like a used one, so a const that shares its
    // name with an enclosing binding keeps the function from moving past the body that has it.
    resolveOutside(c->_name);
    Visitor::visitConstDecl(c);
  }

  void visitEnumDecl(EnumDecl *e) override
  {
    if (!result->blocked)
      resolveOutside(e->_name);
  }

private:
  void walkDefaults(FunctionExpr *f)
  {
    for (ParamDecl *p : f->_parameters)
    {
      if (result->blocked)
        return;
      visit_param_defaults(p, this);
    }
  }

  void walkBody(FunctionExpr *f)
  {
    // A function without a saved set is walked all the same; its own names are then looked up in
    // the enclosing scopes. Push and pop must stay paired, or a sibling function would see these
    // names as its own.
    auto it = functionScopes.find(f);
    const bool pushed = it != functionScopes.end();
    if (pushed)
      localSets.push_back(it->second);
    if (!result->blocked)
      f->_body->visit(this);
    if (pushed)
      localSets.pop_back();
  }

  void resolveOutside(const char *n)
  {
    const ScopeContext *owner = find_name_scope(scope->parent, n);
    if (!owner)
      return; // a global or root-table name: hoisting does not change what it means
    const int32_t d = owner->depth;
    result->maxDepth = d > result->maxDepth ? d : result->maxDepth;
    // Finds the record at the owner's depth to tell a body-level name from a nested one. A name in
    // declaredNames but not in bodyNames is currently supplied by an inner scope of that body.
    const ScopeContext *s = scope->parent;
    while (s && s->depth > d)
      s = s->parent;
    // A name of a nested block, loop or catch there: the function cannot leave that scope.
    if (s && s->depth == d && has_name(s->declaredNames, n) && !has_name(s->bodyNames, n))
      result->maxNestedDepth = d > result->maxNestedDepth ? d : result->maxNestedDepth;
    // The owner is kept with the name because the target is not known yet;
    // usesNameOfTheCurrentStatement compares the two once it is.
    captured.push_back({owner, n});
  }

  CaptureResult *result;
  const ScopeContext *scope;
  const char *analysedName;
  const FunctionScopeMap &functionScopes;
  ArenaVector<const NameSet *> localSets;
  ArenaVector<CapturedName> captured;
};
} // namespace

// ---- scope records

ScopeContext::ScopeContext(Arena *arena, ScopeContext *parent, bool isClassScope, Block *body) :
  parent(parent),
  isClassScope(isClassScope),
  depth(parent ? (parent->isClassScope ? parent->depth : parent->depth + 1) : 0),
  body(body),
  declaredNames(new_name_set(arena)),
  bodyNames(new_name_set(arena)),
  candidates(arena),
  statementNames(arena)
{}

int32_t ScopeContext::findNameDepth(const char *name) const
{
  const ScopeContext *s = find_name_scope(this, name);
  return s ? s->depth : -1;
}

// ---- the scope walk

class ClosureHoistingOpt::HoistingVisitor : public Visitor
{
public:
  // `current` is the record of the innermost function or class being walked; each visit method
  // that replaces it restores it before returning.
  HoistingVisitor(ClosureHoistingOpt &owner, ScopeContext *root) : owner(owner), current(root) {}

  void visitClassExpr(ClassExpr *c) override
  {
    if (c->_classBase)
      c->_classBase->visit(this);
    // A class gets a record without a body, so no block is taken for its top level. Its methods
    // share its depth: a class in the root has depth 1, its methods 1, and a function inside a
    // method 2. The base expression is visited before this, as it belongs to the outer scope.
    ScopeContext record(&owner.arena, current, true, nullptr);
    ScopeContext *saved = current;
    current = &record;
    if (c->_classKey && c->_classKey->op() != TO_ID)
      c->_classKey->visit(this);
    for (uint32_t i = 0; i < c->_members.size(); i++)
    {
      if (c->_members[i].key)
        c->_members[i].key->visit(this);
      if (c->_members[i].value)
        c->_members[i].value->visit(this);
    }
    current = saved;
  }

  void visitFunctionExpr(FunctionExpr *f) override
  {
    // A function of the root body never moves, and without functions inside it nothing in it can: its
    // names matter to nobody.
    if (!current->parent && !has_nested_function(f))
      return;
    ScopeContext record(&owner.arena, current, false, f->_body);
    registerFunctionParams(f, record);
    // Fills bodyNames for the whole body up front, whereas declaredNames grows declaration by
    // declaration during the walk.
    collectDirectLocals(f->_body, record);
    ScopeContext *saved = current;
    current = &record;
    for (ParamDecl *p : f->_parameters)
      p->visit(this);
    f->_body->visit(this);
    current = saved;
    // Must come before tryHoistFunction: the analyzer reads the saved sets of f and of the
    // functions inside it.
    owner.functionScopes[f] = record.declaredNames;
    // Inner functions are settled first: their declarations go into this body before f itself is judged.
    keep_first(record.candidates, record.declaredNames->size());
    owner.insertHoistedDecls(f->_body, record.candidates);
    tryHoistFunction(f, record);
  }

  void visitBlock(Block *b) override
  {
    // The body's own block. Its names are not entered in advance, each becomes visible when its
    // declaration is visited, and `position` tells a candidate from any depth below which
    // top-level statement holds it.
    if (b == current->body)
    {
      const int32_t saved = current->position;
      for (uint32_t i = 0; i < b->_statements.size(); i++)
      {
        current->position = int32_t(i);
        current->statementNames.clear();
        b->_statements[i]->visit(this);
      }
      current->position = saved;
      return;
    }
    // A nested block enters all its names at once, so functions anywhere in it see them as block
    // names, and takes them out again at its end.
    NameList names(&owner.arena);
    for (Statement *s : b->_statements)
      collectDeclNames(s, names);
    NameList added(&owner.arena), removed(&owner.arena);
    enterScopeNames(names, added, removed);
    for (uint32_t i = 0; i < b->_statements.size(); i++)
      b->_statements[i]->visit(this);
    leaveScopeNames(added, removed);
  }

  void visitForStatement(ForStatement *s) override
  {
    NameList names(&owner.arena), added(&owner.arena), removed(&owner.arena);
    collectDeclNames(s->_init, names);
    enterScopeNames(names, added, removed);
    if (s->_init)
      s->_init->visit(this);
    if (s->_cond)
      s->_cond->visit(this);
    if (s->_modifier)
      s->_modifier->visit(this);
    s->_body->visit(this);
    leaveScopeNames(added, removed);
  }

  void visitForeachStatement(ForeachStatement *s) override
  {
    // The loop variables are not visited as declarations and so do not reach statementNames. They
    // need not: lacking from bodyNames, they already keep a function that uses them out of this
    // body.
    NameList names(&owner.arena), added(&owner.arena), removed(&owner.arena);
    if (s->_idx)
      names.push_back(s->_idx->_name);
    if (s->_val)
      names.push_back(s->_val->_name);
    enterScopeNames(names, added, removed);
    if (s->_container)
      s->_container->visit(this);
    s->_body->visit(this);
    leaveScopeNames(added, removed);
  }

  void visitTryStatement(TryStatement *s) override
  {
    visitScopedBody(s->_tryStmt);
    for (uint32_t i = 0; i < s->_catches.size(); i++)
    {
      const CatchClause &c = s->_catches[i];
      // The exception type is visited before the exception name enters, and each clause leaves its
      // scope before the next starts, so two clauses may use the same name.
      if (c.exceptionType)
        c.exceptionType->visit(this);
      NameList names(&owner.arena), added(&owner.arena), removed(&owner.arena);
      names.push_back(c.exceptionId->_name);
      enterScopeNames(names, added, removed);
      visitScopedBody(c.body);
      leaveScopeNames(added, removed);
    }
  }

  // What `static` and an inline `const` compute once must stay a constant expression, and a read of a
  // hoisted binding is none: functions there stay, as in the value of a const declaration.
  void visitUnExpr(UnExpr *u) override
  {
    if (u->op() != TO_STATIC_MEMO && u->op() != TO_INLINE_CONST)
    {
      Visitor::visitUnExpr(u);
      return;
    }
    // The old value is restored rather than set to false, as const values can nest. Entering a
    // function does not reset the flag, so functions at any depth inside the value stay too.
    const bool saved = inConstValue;
    inConstValue = true;
    u->_arg->visit(this);
    inConstValue = saved;
  }

  void visitVarDecl(VarDecl *v) override
  {
    // The name is declared before its initializer is walked, so a function in the initializer that
    // reads the variable is seen to use it.
    declare(v->_name);
    if (v->_expr)
      v->_expr->visit(this);
  }

  void visitParamDecl(ParamDecl *p) override { visit_param_defaults(p, this); }

  void visitConstDecl(ConstDecl *c) override
  {
    declare(c->_name);
    if (!c->_value)
      return;
    const bool saved = inConstValue;
    inConstValue = true;
    c->_value->visit(this);
    inConstValue = saved;
  }

  void visitEnumDecl(EnumDecl *e) override { declare(e->_name); }

  static void collectDeclNames(Node *statement, NameList &names)
  {
    for_each_declared_name(statement, [&](const char *n) { names.push_back(n); });
  }

  static void registerFunctionParams(FunctionExpr *f, ScopeContext &scope)
  {
    // Parameters go into both sets: they are visible throughout the body and belong to no nested
    // scope, so capturing one still allows hoisting into that body.
    auto add = [&](const char *n) {
      scope.declaredNames->insert(n);
      scope.bodyNames->insert(n);
    };
    for (ParamDecl *p : f->_parameters)
    {
      add(p->_name);
      if (p->_destructuring)
        for (VarDecl *d : p->_destructuring->_decls)
          add(d->_name);
    }
  }

  // Makes the names of an inner scope visible and marks them as not body-level. If the body has
  // `x` and a block declares `x` again, the insert fails and nothing is added, but `x` leaves
  // bodyNames until the block ends. `added` and `removed` record just the real changes, so leaving
  // the inner scope does not delete the outer `x`.
  void enterScopeNames(const NameList &names, NameList &added, NameList &removed)
  {
    for (const char *n : names)
    {
      if (current->declaredNames->insert(n).second)
        added.push_back(n);
      if (current->bodyNames->erase(n))
        removed.push_back(n);
    }
  }

  void leaveScopeNames(const NameList &added, const NameList &removed)
  {
    for (const char *n : added)
      current->declaredNames->erase(n);
    for (const char *n : removed)
      current->bodyNames->insert(n);
  }

  // A block enters its own names in visitBlock; a single statement as the body has no block to do
  // so, and its declarations would otherwise outlive it.
  void visitScopedBody(Statement *s)
  {
    if (!s)
      return;
    if (s->op() == TO_BLOCK)
    {
      s->visit(this);
      return;
    }
    NameList names(&owner.arena), added(&owner.arena), removed(&owner.arena);
    collectDeclNames(s, names);
    enterScopeNames(names, added, removed);
    s->visit(this);
    leaveScopeNames(added, removed);
  }

  void tryHoistFunction(FunctionExpr *f, ScopeContext &own)
  {
    ScopeContext *parent = own.parent;
    // Functions directly in the root are already outermost, and class members must stay in their
    // class.
    if (!parent || !parent->parent || parent->isClassScope || inConstValue)
      return;
    // The one default value that allows a move is a literal on a parameter whose _typeMask has all
    // bits set.
    for (const ParamDecl *p : f->_parameters)
      if (p->_expr && (p->_typeMask != ~0u || p->_expr->op() != TO_LITERAL))
        return;

    CaptureResult result;
    CaptureAnalyzer analyzer(&result, &own, f->_name, owner.functionScopes, &owner.arena);
    analyzer.analyse(f);
    if (result.blocked)
      return;

    // t is the depth of the target body: the deepest capture, or one below the deepest nested
    // capture if that is more. With captures at depth 1 that are body-level, t is 1; if one of
    // them is a loop variable, t is 2; without captures it is 0, the root.
    int32_t t = 0;
    if (result.maxDepth >= 0)
      t = result.maxNestedDepth < 0 ? result.maxDepth
                                    : (result.maxDepth > result.maxNestedDepth + 1 ? result.maxDepth
                                                                                   : result.maxNestedDepth + 1);
    if (own.depth <= t)
      return;
    // Walking outward meets a method before the class that shares its depth, so the target is a
    // record with a body.
    ScopeContext *target = parent;
    while (target && target->depth > t)
      target = target->parent;
    if (!target)
      return;
    // A name declared by the very statement in front of which the declaration would stand (another member
    // of its group, a variable of its destructuring) is not yet visible there.
    if (analyzer.usesNameOfTheCurrentStatement(target))
      return;
    // Up to 199 names and candidates together leave room for one more, which gives the 200 that
    // keep_first enforces at the end.
    if (target->declaredNames->size() + target->candidates.size() > 199)
      return;
    // A function at depth 3 going to depth 1 is raised by 2 levels. The target's position is read
    // now, while its walk is still in the statement that holds the function.
    target->candidates.push_back({f, own.depth - t, nullptr, target->position});
  }

private:
  // statementNames serves usesNameOfTheCurrentStatement. In `let f = @() @() f()` inside a
  // function, the inner lambda could go to the body that declares `f`, but in front of this very
  // statement `f` does not exist yet, so it stays.
  void declare(const char *name)
  {
    current->declaredNames->insert(name);
    current->statementNames.push_back(name);
  }

  ClosureHoistingOpt &owner;
  ScopeContext *current;
  bool inConstValue = false;
};

// ---- the replacement of the former places

class ClosureHoistingOpt::OriginalClosureReplacer final : public Transformer
{
public:
  explicit OriginalClosureReplacer(ClosureHoistingOpt &owner) :
    owner(owner), declared(0, std::hash<FunctionExpr *>(), std::equal_to<FunctionExpr *>(),
                    StdArenaAllocator<FunctionExpr *>(&owner.arena))
  {}
  ~OriginalClosureReplacer() override { declared.clear(); }

  Node *transformFunctionExpr(FunctionExpr *f) override
  {
    auto it = owner.hoistedNames.find(f);
    // The first meeting of a hoisted function is always its declaration's initializer, which stands in
    // front of the statement that held it.
    if (it == owner.hoistedNames.end() || declared.insert(f).second)
    {
      f->transformChildren(this);
      return f;
    }
    Id *id = owner.newId(it->second, f->_loc);
    // The identifier is the key undo uses to find the function again, so every former place needs
    // a new node of its own.
    owner.replacements[id] = f;
    return id;
  }

private:
  ClosureHoistingOpt &owner;
  std::unordered_set<FunctionExpr *, std::hash<FunctionExpr *>, std::equal_to<FunctionExpr *>,
    StdArenaAllocator<FunctionExpr *>>
    declared;
};

// Puts every hoisted function back in the place its identifier took. A function put back is not walked
// again: its declaration, still in the tree, was met first.
class ClosureHoistingOpt::Restorer final : public Transformer
{
public:
  explicit Restorer(ClosureHoistingOpt &owner) : owner(owner) {}

  Node *transformId(Id *id) override
  {
    // Identifiers that the replacer did not make are missing from the map and stay as they are.
    auto it = owner.replacements.find(id);
    return it == owner.replacements.end() ? static_cast<Node *>(id) : it->second;
  }

private:
  ClosureHoistingOpt &owner;
};

// ---- the pass

ClosureHoistingOpt::ClosureHoistingOpt(SQSharedState *sharedState, Arena *astArena) :
  sharedState(sharedState),
  astArena(astArena),
  arena(sharedState->_alloc_ctx, "ClosureHoistingOpt"),
  hoistedNames(0, std::hash<FunctionExpr *>(), std::equal_to<FunctionExpr *>(),
    StdArenaAllocator<std::pair<FunctionExpr *const, const char *>>(&arena)),
  functionScopes(0, std::hash<FunctionExpr *>(), std::equal_to<FunctionExpr *>(),
    StdArenaAllocator<std::pair<FunctionExpr *const, const NameSet *>>(&arena)),
  insertions(&arena),
  raises(&arena),
  replacements(0, std::hash<Id *>(), std::equal_to<Id *>(), StdArenaAllocator<std::pair<Id *const, FunctionExpr *>>(&arena))
{}

ClosureHoistingOpt::~ClosureHoistingOpt()
{
  hoistedNames.clear();
  functionScopes.clear();
  replacements.clear();
}

void ClosureHoistingOpt::run(RootBlock *rootBlock)
{
  if (!(sharedState->_compilation_options & CO_CLOSURE_HOISTING) || !rootBlock)
    return;
  // Remembered for undo, which does nothing while this is null.
  root = rootBlock;
  ScopeContext rootScope(&arena, nullptr, false, rootBlock);
  collectDirectLocals(rootBlock, rootScope);
  {
    HoistingVisitor walker(*this, &rootScope);
    rootBlock->visit(&walker);
  }
  keep_first(rootScope.candidates, rootScope.declaredNames->size());
  insertHoistedDecls(rootBlock, rootScope.candidates);
  // Covers declarations inserted at every level, not just the root's, so an empty map means the
  // tree was not changed.
  if (hoistedNames.empty())
    return;
  OriginalClosureReplacer replacer(*this);
  rootBlock->transformChildren(&replacer); // the root block itself stays
}

void ClosureHoistingOpt::undo()
{
  if (!root)
    return;
  // Must precede the removal of the declarations. The restorer does not walk into a function it
  // puts back, so identifiers inside a hoisted function are reached only through its declaration.
  if (!replacements.empty())
  {
    Restorer restorer(*this);
    root->transformChildren(&restorer);
  }
  // Reverse order keeps the logged positions valid: each was taken after the earlier insertions
  // into the same body, so the latest has to go first.
  for (uint32_t i = insertions.size(); i-- > 0;)
  {
    ArenaVector<Statement *> &list = insertions[i].body->_statements;
    const uint32_t pos = insertions[i].pos;
    G_ASSERT_TEXT(pos < list.size() && list[pos]->op() == TO_VAR, "pos < list.size() && list[pos]->op() == TO_VAR");
    if (pos < list.size())
      list.erase(pos);
  }
  for (uint32_t i = raises.size(); i-- > 0;)
    raises[i].function->_hoistingLevel -= raises[i].levels;
  while (!insertions.empty())
    insertions.pop_back();
  while (!raises.empty())
    raises.pop_back();
  replacements.clear();
  root = nullptr;
}

// Yields $ch0, $ch1 and so on, unique within one pass object. The text goes into the tree's arena
// because the nodes that point to it outlive the pass's own arena; len + 1 bytes include the
// terminator.
const char *ClosureHoistingOpt::generateName()
{
  char buf[32];
  const int len = snprintf(buf, sizeof buf, "$ch%d", nameCounter++);
  char *name = reinterpret_cast<char *>(astArena->allocate(size_t(len) + 1));
  memcpy(name, buf, size_t(len) + 1);
  return name;
}

Id *ClosureHoistingOpt::newId(const char *name, const SourceSpan &loc)
{
  Id *id = arena_new<Id>(astArena, name);
  id->_loc = loc;
  return id;
}

void ClosureHoistingOpt::insertHoistedDecls(Block *body, ArenaVector<HoistCandidate> &candidates)
{
  if (!body || candidates.empty())
    return;
  // A stable insertion sort by position: candidates of one statement keep their recording order.
  for (uint32_t i = 1; i < candidates.size(); i++)
  {
    const HoistCandidate c = candidates[i];
    uint32_t j = i;
    // The strict comparison keeps equal positions in recording order. An inner function is
    // recorded before the one around it, so its binding also stands in front of the function that
    // reads it.
    for (; j > 0 && candidates[j - 1].position > c.position; j--)
      candidates[j] = candidates[j - 1];
    candidates[j] = c;
  }
  uint32_t inserted = 0;
  for (HoistCandidate &c : candidates)
  {
    c.name = generateName();
    hoistedNames[c.function] = c.name;
    c.function->_hoistingLevel += c.levels;
    raises.push_back({c.function, c.levels});

    // Candidate positions refer to the body before any insertion, so each is shifted by the
    // declarations already added. Positions 2, 2 and 5 insert at 2, 3 and 7.
    const uint32_t pos = inserted + uint32_t(c.position);
    // The declaration takes the start of the statement it is put in front of, or of the first
    // statement inside if that is a non-empty block. The function's own start serves when there is
    // no statement at that position.
    SourceLoc anchor = c.function->_loc.start();
    if (pos < body->_statements.size())
    {
      const Statement *s = body->_statements[pos];
      if (s->op() == TO_BLOCK && !static_cast<const Block *>(s)->_statements.empty())
        s = static_cast<const Block *>(s)->_statements[0];
      anchor = s->_loc.start();
    }
    Id *nameId = newId(c.name, {anchor.line, anchor.column, anchor.line, anchor.column});
    VarDecl *decl = arena_new<VarDecl>(astArena, c.name, c.function, false, nameId, false);
    decl->_loc = {anchor.line, anchor.column, c.function->lineEnd(), c.function->columnEnd()};
    body->_statements.insert(pos, decl);
    insertions.push_back({body, pos});
    inserted++;
  }
}

// Looks at the top-level statements alone; names in nested blocks, loops and catches are left out,
// which is what lets resolveOutside tell the two kinds apart.
void ClosureHoistingOpt::collectDirectLocals(Block *body, ScopeContext &scope)
{
  for (Statement *s : body->_statements)
    for_each_declared_name(s, [&](const char *n) { scope.bodyNames->insert(n); });
}
} // namespace SQCompilation
