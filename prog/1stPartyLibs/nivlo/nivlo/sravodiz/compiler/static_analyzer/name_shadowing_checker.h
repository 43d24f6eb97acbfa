// The name-shadowing pass: a walk over one source with its own stack of lexical scopes that reports a
// declaration whose name is already visible ("ident-hides-ident"): a local hiding a parameter, a parameter
// hiding an outer variable, an exception variable hiding a local, a local hiding a host binding, and so on.
#pragma once
#include "../ast.h"
#include "../compilationcontext.h"
#include "string_hash.h"
#include "symbol_kind.h"
#include <sravodiz.h>
#include <unordered_map>

namespace SQCompilation
{
class NameShadowingChecker : public Visitor
{
public:
  struct Scope;

  // One declared name, in the context's arena.
  struct SymbolInfo
  {
    // The declaring node; for an enum constant its EnumConst entry; null for host bindings.
    const void *declarator;
    SymbolKind kind;
    Scope *declScope; // for a function's own name the scope enclosing the function; null for host bindings
    const char *name; // an enum constant's is "Enum.Const"; null for host bindings
  };

  // One open lexical scope; it makes itself the current scope and gives the place back to its parent when it
  // goes, also when the walk is left by an exception.
  struct Scope
  {
    using SymbolMap = std::unordered_map<const char *, SymbolInfo *, StringHasher, StringEqualer,
      StdArenaAllocator<std::pair<const char *const, SymbolInfo *>>>;

    Scope(NameShadowingChecker *checker, const Node *owner);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    // This scope, then each parent in turn; null when none holds the name.
    SymbolInfo *findSymbol(const char *name) const;

    NameShadowingChecker *checker;
    Scope *parent;
    SymbolMap symbols;
    const Node *owner; // the function, table or class whose body the scope belongs to; null at the root
  };

  explicit NameShadowingChecker(const SQCompilationContext &ctx);
  ~NameShadowingChecker() override = default;

  // Declares the string keys of a bindings table in the root scope as imports.
  void loadBindings(const HSQOBJECT *bindings);

  void visitNode(Node *node) override;
  void visitTableExpr(TableExpr *table) override;
  void visitClassExpr(ClassExpr *klass) override;
  void visitFunctionExpr(FunctionExpr *f) override;
  void visitBlock(Block *block) override;
  void visitForStatement(ForStatement *loop) override;
  void visitForeachStatement(ForeachStatement *loop) override;
  void visitTryStatement(TryStatement *stmt) override;
  void visitVarDecl(VarDecl *decl) override;
  void visitParamDecl(ParamDecl *decl) override;
  void visitConstDecl(ConstDecl *decl) override;
  void visitEnumDecl(EnumDecl *decl) override;

  // Reports when the name is visible already (unless it was checked already), then enters it into the
  // current scope.
  void declareSymbol(const char *name, SymbolInfo *info, bool checked = false);
  // The node a report about `info` is placed at.
  const Node *extractPointedNode(const SymbolInfo *info) const;

private:
  SymbolInfo *newSymbol(const void *declarator, SymbolKind kind, Scope *declScope, const char *name);
  void declareVar(SymbolKind kind, VarDecl *decl);

  SQCompilationContext _ctx;
  Scope *_currentScope = nullptr; // before the root scope, which takes it as its parent
  Scope _rootScope;
  Id _placeholder; // where host bindings stand: named "<root>", every position -1
};
} // namespace SQCompilation
