// One-line builders of syntax-tree nodes in an arena, for the compiler's tests.
#pragma once
#include <ast.h>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

namespace sqtest
{
using namespace SQCompilation;

// Holds just a pointer to the arena and the role map. Nodes and texts live in the arena, so it
// must outlive every use of them, and the factory frees none of them itself.
class NodeFactory
{
public:
  explicit NodeFactory(Arena &arena) : a(&arena) {}
  Arena *arena() const { return a; }

  // An arena copy of a text.
  const char *str(const char *s);

  // Takes sizeof(T) bytes from the arena and constructs T there with placement new. No destructor
  // call is paired with it here. The arguments are forwarded unchanged, so their static types pick
  // T's constructor.
  template <typename T, typename... Args>
  T *make(Args &&...args)
  {
    return new (a->allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }

  // Expressions.
  Id *id(const char *name) { return make<Id>(str(name)); }
  // The literal builders have separate names because the parameter type picks the LiteralExpr
  // constructor: lit(7) turns the int into int64_t first, so an integer literal results.
  LiteralExpr *lit(int64_t v) { return make<LiteralExpr>(v); }
  LiteralExpr *litStr(const char *s) { return make<LiteralExpr>(str(s)); }
  LiteralExpr *litFloat(float v) { return make<LiteralExpr>(v); }
  LiteralExpr *litBool(bool v) { return make<LiteralExpr>(v); }
  // With no argument the constructor gives the null literal.
  LiteralExpr *litNull() { return make<LiteralExpr>(); }
  BinExpr *bin(TreeOp op, Expr *lhs, Expr *rhs) { return make<BinExpr>(op, lhs, rhs); }
  UnExpr *un(TreeOp op, Expr *arg) { return make<UnExpr>(op, arg); }
  CommaExpr *comma(std::initializer_list<Expr *> exprs);
  CodeBlockExpr *codeBlock(Block *block);
  BaseExpr *base() { return make<BaseExpr>(); }
  RootTableAccessExpr *rootAccess() { return make<RootTableAccessExpr>(); }
  // The defaults make a prefix increment. A decrement takes a negative diff, and tree_line looks
  // only at the sign: above 0 prints "+1", otherwise "-1".
  IncExpr *inc(Expr *arg, int diff = 1, IncForm form = IF_PREFIX) { return make<IncExpr>(arg, diff, form); }
  ArrayExpr *array(std::initializer_list<Expr *> values);
  TableExpr *table(std::initializer_list<std::pair<Expr *, Expr *>> members);
  ClassExpr *classExpr(Expr *key, Expr *base, std::initializer_list<std::pair<Expr *, Expr *>> members);
  FunctionExpr *function(const char *name, std::initializer_list<ParamDecl *> params, Block *body);
  GetFieldExpr *getField(Expr *receiver, const char *field, bool nullable = false)
  {
    return make<GetFieldExpr>(receiver, str(field), nullable);
  }
  SetFieldExpr *setField(Expr *receiver, const char *field, Expr *value)
  {
    // The last argument is fixed at false for field and slot writes; a test that needs true must
    // call make itself.
    return make<SetFieldExpr>(receiver, str(field), value, false);
  }
  GetSlotExpr *getSlot(Expr *receiver, Expr *key) { return make<GetSlotExpr>(receiver, key, false); }
  SetSlotExpr *setSlot(Expr *receiver, Expr *key, Expr *value) { return make<SetSlotExpr>(receiver, key, value, false); }
  CallExpr *call(Expr *callee, std::initializer_list<Expr *> args, bool nullable = false);
  TerExpr *ternary(Expr *cond, Expr *t, Expr *f) { return make<TerExpr>(cond, t, f); }

  // Statements.
  Block *block(std::initializer_list<Statement *> stmts);
  RootBlock *rootBlock(std::initializer_list<Statement *> stmts);
  // A null elseB stands for an if without else, and tree_line then prints two children instead of
  // three.
  IfStatement *ifStmt(Expr *cond, Statement *thenB, Statement *elseB = nullptr)
  {
    return make<IfStatement>(cond, thenB, elseB);
  }
  WhileStatement *whileStmt(Expr *cond, Statement *body) { return make<WhileStatement>(cond, body); }
  DoWhileStatement *doWhileStmt(Statement *body, Expr *cond) { return make<DoWhileStatement>(body, cond); }
  // init is a Node, so a declaration fits there as well as an expression, while cond and mod must
  // be expressions.
  ForStatement *forStmt(Node *init, Expr *cond, Expr *mod, Statement *body)
  {
    return make<ForStatement>(init, cond, mod, body);
  }
  ForeachStatement *foreachStmt(VarDecl *idx, VarDecl *val, Expr *container, Statement *body)
  {
    return make<ForeachStatement>(idx, val, container, body);
  }
  SwitchStatement *switchStmt(Expr *expr, std::initializer_list<SwitchCase> cases, Statement *defaultStmt = nullptr);
  TryStatement *tryStmt(Statement *tryBody, std::initializer_list<CatchClause> catches);
  // A null arg is a bare return, which tree_line prints without parentheses.
  ReturnStatement *ret(Expr *arg = nullptr) { return make<ReturnStatement>(arg); }
  YieldStatement *yield(Expr *arg = nullptr) { return make<YieldStatement>(arg); }
  ThrowStatement *throwStmt(Expr *arg) { return make<ThrowStatement>(arg); }
  BreakStatement *breakStmt() { return make<BreakStatement>(); }
  ContinueStatement *continueStmt() { return make<ContinueStatement>(); }
  ExprStatement *exprStmt(Expr *e) { return make<ExprStatement>(e); }
  EmptyStatement *empty() { return make<EmptyStatement>(); }
  DirectiveStmt *directive(uint32_t setFlags, uint32_t clearFlags, bool applyToDefault = false);
  ImportStmt *import(const char *module, const char *alias, std::initializer_list<SQModuleImportSlot> slots = {});

  // Declarations.
  VarDecl *var(const char *name, Expr *init = nullptr, bool assignable = true)
  {
    // Both str and id copy the name, so the declaration and its Id are given separate arena texts.
    return make<VarDecl>(str(name), init, assignable, id(name));
  }
  // Unlike var, no Id is made for the name.
  ParamDecl *param(const char *name, Expr *defaultValue = nullptr) { return make<ParamDecl>(str(name), defaultValue); }
  ConstDecl *constDecl(const char *name, Expr *value, bool isGlobal = false)
  {
    return make<ConstDecl>(str(name), value, isGlobal);
  }
  DeclGroup *declGroup(std::initializer_list<VarDecl *> decls);
  DestructuringDecl *destructuring(DestructuringType type, std::initializer_list<VarDecl *> decls, Expr *init);
  EnumDecl *enumDecl(const char *name, std::initializer_list<std::pair<const char *, LiteralExpr *>> consts,
    bool isGlobal = false);

  // A node of any code (mark and unknown codes give an empty statement carrying that code) whose every child,
  // the optional ones included, is a fresh node known by its role ("cond", "then", "case0.val" ...).
  Node *sample(TreeOp op);
  // The role of a child made by `sample` or by the role builders below, "" for any other node.
  std::string roleOf(const Node *n) const;

  // Fresh children known by a role.
  Id *roleExpr(const char *role);
  EmptyStatement *roleStmt(const char *role);
  Block *roleBlock(const char *role);
  VarDecl *roleVar(const char *role);
  ParamDecl *roleParam(const char *role);
  DestructuringDecl *roleDestructuring(const char *role);

private:
  // Returns the same pointer with its type kept, so a builder call can be wrapped in place.
  // Labelling a node again replaces its earlier role.
  template <typename T>
  T *named(T *n, const char *role)
  {
    roles[n] = role;
    return n;
  }

  Arena *a;
  // The keys are compared as addresses and never dereferenced, so the map can be destroyed after
  // the arena is released, as happens in TreeTest.
  std::unordered_map<const Node *, std::string> roles;
};
} // namespace sqtest
