// Single-purpose walkers that the rules share: a rule makes one on its stack, points it at one subtree (or
// only at a node's children) and reads its flags. None reports, changes the tree or allocates, except that the
// exit-value collector grows its list.
#pragma once
#include "../ast.h"
#include "node_equal_checker.h"
#include <vector>

namespace SQCompilation
{
// How a loop body ends: an unconditional return, throw, break or continue (the first one is the terminator),
// and the conditional ones met before it. Nested loops, functions and declarations are not entered.
class LoopTerminatorCollector : public Visitor
{
public:
  void visitFunctionExpr(FunctionExpr *) override {}
  void visitIfStatement(IfStatement *stmt) override;
  void visitLoopStatement(LoopStatement *) override {}
  void visitSwitchStatement(SwitchStatement *stmt) override;
  void visitTryStatement(TryStatement *stmt) override;
  void visitReturnStatement(ReturnStatement *stmt) override;
  void visitThrowStatement(ThrowStatement *stmt) override;
  void visitBreakStatement(BreakStatement *stmt) override;
  void visitContinueStatement(ContinueStatement *stmt) override;
  void visitDecl(Decl *) override {}

  bool unconditional = true;
  bool inSwitch = false;
  bool inTry = false;
  bool hasBreak = false;
  bool hasContinue = false;
  bool hasReturn = false;
  bool hasThrow = false;
  bool terminated = false;
  bool unconditionalContinue = false;
  const Statement *terminator = nullptr;

private:
  void terminate(const Statement *stmt);
};

// In the statements after an assignment: the assigned target read again (`found`) or any call (`callFound`),
// which ends the search; function bodies are not entered.
class AssignSeqTerminatorFinder : public Visitor
{
public:
  void visitNode(Node *node) override;
  void visitExpr(Expr *expr) override;
  void visitCallExpr(CallExpr *) override { callFound = true; }
  void visitFunctionExpr(FunctionExpr *) override {}

  const Expr *target = nullptr;
  bool found = false;
  bool callFound = false;
  NodeEqualChecker equal;
};

// Code that may fill a container or test it: a delete, increment, method call or assignment on one of its
// elements, the container passed to a call, tested with `in`, reached null-safe, or unpacked with defaults.
class ContainerFillOrTestFinder : public Visitor
{
public:
  void visitNode(Node *node) override;
  void visitUnExpr(UnExpr *expr) override;
  void visitBinExpr(BinExpr *expr) override;
  void visitCallExpr(CallExpr *expr) override;
  void visitAccessExpr(AccessExpr *expr) override;
  void visitIncExpr(IncExpr *expr) override;
  void visitDestructuringDecl(DestructuringDecl *decl) override;

  NodeEqualChecker equal;
  const Expr *container = nullptr;
  bool found = false;

private:
  bool isContainer(const Expr *e) const;
  bool isAccessOnContainer(const Expr *e) const;
};

// Any call, function bodies included.
class CallExistsChecker : public Visitor
{
public:
  void visitNode(Node *node) override;

  bool found = false;
};

// Any `=`, `+=`, `-=`, `*=`, `/=`, `%=` or increment.
class ModificationChecker : public Visitor
{
public:
  void visitNode(Node *node) override;

  bool found = false;
};

// The values of the returns and yields that have one, in source order; nested functions are not entered.
class FunctionExitValueCollector : public Visitor
{
public:
  void visitFunctionExpr(FunctionExpr *) override {}
  void visitReturnStatement(ReturnStatement *stmt) override { collect(stmt); }
  void visitYieldStatement(YieldStatement *stmt) override { collect(stmt); }

  std::vector<const Expr *> values;

private:
  void collect(TerminateStatement *stmt);
};
} // namespace SQCompilation
