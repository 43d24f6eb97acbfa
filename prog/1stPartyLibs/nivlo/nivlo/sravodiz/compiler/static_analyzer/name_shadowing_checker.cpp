/*
 * Reports declarations whose name is already visible, by walking the tree with a chain of scopes
 * that follows the nesting of the code. Constructs that introduce names open a Scope on the C++
 * stack, and each declaration goes through declareSymbol, which searches the chain first and then
 * enters the name. The order of declaring and visiting inside each visitor therefore decides what
 * hides what. Symbols and composed names live in the context's arena, while the scopes vanish as
 * the walk leaves them. Host bindings must be loaded before the walk so that source names are
 * checked against them.
 */
#include "name_shadowing_checker.h"
#include "binding_names.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
// "this" and names beginning with "_" or "@" (generated and deliberately unused names) are never reported.
bool is_reportable(const char *name) { return strcmp(name, "this") != 0 && name[0] != '_' && name[0] != '@'; }

// The root scope has a null owner, which counts as neither table nor class.
bool is_table_or_class(const Node *n) { return n && (n->op() == TO_TABLE || n->op() == TO_CLASS); }
} // namespace

NameShadowingChecker::Scope::Scope(NameShadowingChecker *checker, const Node *owner) :
  checker(checker),
  parent(checker->_currentScope),
  symbols(0, StringHasher(), StringEqualer(), SymbolMap::allocator_type(checker->_ctx.arena())),
  owner(owner)
{
  // The parent was read from _currentScope in the initializer list, so this replacement must come
  // after it.
  checker->_currentScope = this;
}

// Correct only when scopes end in the reverse order of their creation, which stack objects
// guarantee.
NameShadowingChecker::Scope::~Scope() { checker->_currentScope = parent; }

NameShadowingChecker::SymbolInfo *NameShadowingChecker::Scope::findSymbol(const char *name) const
{
  // The innermost declaration wins, so a report names the nearest hidden symbol and not one
  // further out.
  for (const Scope *s = this; s; s = s->parent)
  {
    auto it = s->symbols.find(name);
    if (it != s->symbols.end())
      return it->second;
  }
  return nullptr;
}

// _ctx has to be initialized before _rootScope, whose symbol map takes its allocator from the
// context's arena.
NameShadowingChecker::NameShadowingChecker(const SQCompilationContext &ctx) :
  _ctx(ctx), _rootScope(this, nullptr), _placeholder("<root>")
{}

NameShadowingChecker::SymbolInfo *NameShadowingChecker::newSymbol(const void *declarator, SymbolKind kind,
  Scope *declScope, const char *name)
{
  // The symbol is never deleted individually. It keeps the name pointer as given, so the text must
  // live as long as the symbol does.
  SymbolInfo *info = new (_ctx.arena()->allocate(sizeof(SymbolInfo))) SymbolInfo;
  *info = {declarator, kind, declScope, name};
  return info;
}

// The names go into whichever scope is current, which is the root only while no walk is in
// progress. They are copied because the map keeps just the pointer.
void NameShadowingChecker::loadBindings(const HSQOBJECT *bindings)
{
  forEachBindingName(bindings, [this](const char *name, size_t length) {
    declareSymbol(arena_copy_name(_ctx.arena(), name, length), newSymbol(nullptr, SK_IMPORT, nullptr, nullptr));
  });
}

// The kind alone tells what the untyped declarator points to, so each new kind must be given a
// matching case here. An enum constant is reported at its value, and a host binding at the
// placeholder.
const Node *NameShadowingChecker::extractPointedNode(const SymbolInfo *info) const
{
  SQ_COMPILER_CHECK(info->kind <= SK_IMPORT, "info->kind <= SK_IMPORT");
  if (info->kind == SK_ENUM_CONST)
    return static_cast<const EnumConst *>(info->declarator)->val;
  if (info->kind == SK_IMPORT)
    return &_placeholder;
  return static_cast<const Node *>(info->declarator);
}

void NameShadowingChecker::declareSymbol(const char *name, SymbolInfo *info, bool checked)
{
  // The lookup precedes the insertion below; otherwise each symbol would find itself. It starts in
  // the current scope, so a redeclaration in the same scope is found too.
  const SymbolInfo *hidden = checked ? nullptr : _currentScope->findSymbol(name);
  if (hidden)
  {
    const bool reportable = is_reportable(name);
    bool report = reportable;
    if (hidden->declScope == info->declScope && (info->kind == SK_VARIABLE || info->kind == SK_BINDING))
    {
      // `let f = function f() {...}` style: the function's own name is not hidden by its binding.
      const VarDecl *decl = static_cast<const VarDecl *>(info->declarator);
      if (hidden->kind == SK_FUNCTION && hidden->declarator == decl->_expr)
        report = false;
    }
    else if (hidden->kind == SK_FUNCTION && info->kind == SK_FUNCTION)
    {
      // Nested anonymous functions of one line carry the same generated name.
      const char *a = static_cast<const FunctionExpr *>(hidden->declarator)->_name;
      const char *b = static_cast<const FunctionExpr *>(info->declarator)->_name;
      if (a && b && a[0] == '(' && b[0] == '(')
        report = false;
    }
    else if (hidden->kind == SK_PARAMETER && info->kind == SK_PARAMETER)
    {
      // A variadic parameter may hide the variadic parameter of an enclosing function without a
      // report.
      if (static_cast<const ParamDecl *>(hidden->declarator)->_isVararg &&
          static_cast<const ParamDecl *>(info->declarator)->_isVararg)
        report = false;
    }
    // Host bindings carry no name of their own, so the message falls back to the lookup key.
    if (report)
      _ctx.reportDiagnostic(DI_IDENT_HIDES_IDENT, extractPointedNode(info), symbolContextName(info->kind),
        info->name ? info->name : name, symbolContextName(hidden->kind));
  }
  // The entry is made even after a report or for an exempt name. A duplicate in the same scope
  // replaces the earlier symbol, so later reports refer to the newest one.
  _currentScope->symbols[name] = info;
}

void NameShadowingChecker::declareVar(SymbolKind kind, VarDecl *decl)
{
  // `local function f() {}` and `function f() {}`: the function has just checked its own name, the same
  // name against the same visible scopes, so the declaration is not checked (and reported) a second time.
  const FunctionExpr *f = decl->_expr && decl->_expr->op() == TO_FUNCTION ? static_cast<FunctionExpr *>(decl->_expr) : nullptr;
  // The owner test mirrors visitFunctionExpr, which skips its own check directly inside a table or
  // class; there the declaration still has to be checked.
  const bool checked = f && f->_name && strcmp(f->_name, decl->_name) == 0 && !is_table_or_class(_currentScope->owner);
  // A binding initialized with a function is recorded as the function itself, so messages call it
  // a function and the function exemptions apply to it.
  if (kind == SK_BINDING && f)
    declareSymbol(decl->_name, newSymbol(f, SK_FUNCTION, _currentScope, decl->_name), checked);
  else
    declareSymbol(decl->_name, newSymbol(decl, kind, _currentScope, decl->_name), checked);
}

void NameShadowingChecker::visitNode(Node *node) { node->visitChildren(this); }

void NameShadowingChecker::visitTableExpr(TableExpr *table)
{
  // Members are not entered as symbols. The scope makes the table the owner, by which
  // visitFunctionExpr recognizes a method.
  Scope scope(this, table);
  table->visitChildren(this);
}

void NameShadowingChecker::visitClassExpr(ClassExpr *klass)
{
  Scope scope(this, klass);
  klass->visitChildren(this);
}

void NameShadowingChecker::visitFunctionExpr(FunctionExpr *f)
{
  // Saved before the new scope replaces it: the function's name is entered in the inner scope,
  // where its body sees it, but records the enclosing scope as its place of declaration.
  Scope *const enclosing = _currentScope;
  Scope scope(this, f);
  // Members of a table or class are not variables: a method's own name hides nothing.
  if (f->_name && !is_table_or_class(enclosing->owner))
    declareSymbol(f->_name, newSymbol(f, SK_FUNCTION, enclosing, f->_name));
  f->visitChildren(this);
}

void NameShadowingChecker::visitBlock(Block *block)
{
  // The owner is inherited, so a block within a function still counts as belonging to that
  // function.
  Scope scope(this, _currentScope->owner);
  block->visitChildren(this);
}

void NameShadowingChecker::visitForStatement(ForStatement *loop)
{
  Scope scope(this, _currentScope->owner);
  loop->visitChildren(this);
}

void NameShadowingChecker::visitForeachStatement(ForeachStatement *loop)
{
  Scope scope(this, _currentScope->owner);
  for (VarDecl *var : {loop->_idx, loop->_val})
    if (var)
    {
      // With no initializer there is no function value to consider, so declareVar is bypassed.
      SQ_COMPILER_CHECK(!var->_expr, "!var->_expr");
      declareSymbol(var->_name, newSymbol(var, SK_ITERATION_VARIABLE, _currentScope, var->_name));
    }
  loop->_container->visit(this);
  loop->_body->visit(this);
}

void NameShadowingChecker::visitTryStatement(TryStatement *stmt)
{
  stmt->_tryStmt->visit(this);
  for (CatchClause &c : stmt->_catches)
  {
    // One scope per catch lets sibling clauses use the same exception name without a report.
    Scope scope(this, _currentScope->owner);
    if (c.exceptionType)
      c.exceptionType->visit(this);
    declareSymbol(c.exceptionId->name(), newSymbol(c.exceptionId, SK_EXCEPTION, _currentScope, c.exceptionId->name()));
    c.body->visit(this);
  }
}

void NameShadowingChecker::visitVarDecl(VarDecl *decl)
{
  // The initializer comes first, so in `let x = f(@(x) x)` the inner parameter does not hide the
  // new `x`. declareVar also relies on a function initializer having checked its name already.
  if (decl->_expr)
    decl->_expr->visit(this);
  declareVar(decl->_isAssignable ? SK_VARIABLE : SK_BINDING, decl);
}

void NameShadowingChecker::visitParamDecl(ParamDecl *decl)
{
  if (decl->_expr)
    decl->_expr->visit(this);
  declareSymbol(decl->_name, newSymbol(decl, SK_PARAMETER, _currentScope, decl->_name));
}

void NameShadowingChecker::visitConstDecl(ConstDecl *decl)
{
  declareSymbol(decl->_name, newSymbol(decl, SK_CONST, _currentScope, decl->_name));
  decl->_value->visit(this);
}

void NameShadowingChecker::visitEnumDecl(EnumDecl *decl)
{
  declareSymbol(decl->_name, newSymbol(decl, SK_ENUM, _currentScope, decl->_name));
  const size_t enumLength = strlen(decl->_name);
  for (EnumConst &c : decl->_consts)
  {
    const size_t constLength = strlen(c.id);
    // The two extra bytes hold the dot and the final zero: `Color` and `Red` take 5 + 3 + 2 = 10
    // bytes. The qualified name keeps the constant apart from a variable called `Red`.
    char *name = reinterpret_cast<char *>(_ctx.arena()->allocate(enumLength + constLength + 2));
    memcpy(name, decl->_name, enumLength);
    name[enumLength] = '.';
    memcpy(name + enumLength + 1, c.id, constLength + 1);
    declareSymbol(name, newSymbol(&c, SK_ENUM_CONST, _currentScope, name));
  }
}
} // namespace SQCompilation
