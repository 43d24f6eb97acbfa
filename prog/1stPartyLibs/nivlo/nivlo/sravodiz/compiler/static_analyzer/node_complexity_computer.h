// A weighted size of a syntax tree that stops counting soon after passing a limit: the caller sets complexity
// to 0 and complexityLimit, visits one node and reads complexity (at least the limit only means "that big").
#pragma once
#include "../ast.h"
#include <stdint.h>

namespace SQCompilation
{
// Each override picks a weight and hands the node to count, which also continues the walk; an
// override that skipped count would drop its whole subtree. For `a + b.c` the total is 3 for the
// operator, 1 for `a`, 1 for the field and 1 for `b`, so 6.
class NodeComplexityComputer : public Visitor
{
public:
  // Node kinds without an override of their own add nothing, but their children are still counted.
  void visitNode(Node *node) override { count(node, 0); }
  // Parentheses are free, so `(a)` weighs the same as `a`.
  void visitUnExpr(UnExpr *e) override { count(e, e->op() == TO_PAREN ? 0 : 1); }
  void visitBinExpr(BinExpr *e) override { count(e, 3); }
  void visitTerExpr(TerExpr *e) override { count(e, 2); }
  // The first argument is free: `f()` and `f(x)` add 0, `f(x, y)` adds 1. The empty test keeps the
  // weight from becoming -1.
  void visitCallExpr(CallExpr *e) override { count(e, e->_args.empty() ? 0 : int32_t(e->_args.size()) - 1); }
  void visitId(Id *e) override { count(e, 1); }
  void visitGetFieldExpr(GetFieldExpr *e) override { count(e, 1); }
  void visitGetSlotExpr(GetSlotExpr *e) override { count(e, 2); }
  void visitLiteralExpr(LiteralExpr *e) override { count(e, 0); }
  void visitIncExpr(IncExpr *e) override { count(e, 1); }
  void visitArrayExpr(ArrayExpr *e) override { count(e, int32_t(e->_initializers.size())); }
  void visitTableExpr(TableExpr *e) override { count(e, 2 * int32_t(e->_members.size())); }
  void visitClassExpr(ClassExpr *e) override
  {
    count(e, 2 * int32_t(e->_members.size()) + (e->_classKey ? 1 : 0) + (e->_classBase ? 1 : 0));
  }
  // Only the parameters weigh here; the body adds its own weight as a child.
  void visitFunctionExpr(FunctionExpr *e) override { count(e, int32_t(e->_parameters.size())); }
  void visitCommaExpr(CommaExpr *e) override { count(e, int32_t(e->_expressions.size())); }
  void visitBlock(Block *s) override { count(s, int32_t(s->_statements.size())); }
  void visitIfStatement(IfStatement *s) override { count(s, s->_elseBranch ? 3 : 2); }
  void visitLoopStatement(LoopStatement *s) override { count(s, 2); }
  void visitWhileStatement(WhileStatement *s) override { count(s, 2); }
  void visitDoWhileStatement(DoWhileStatement *s) override { count(s, 2); }
  void visitForStatement(ForStatement *s) override
  {
    // An empty `for (;;)` header weighs 1, a full one 4.
    count(s, 1 + (s->_init ? 1 : 0) + (s->_cond ? 1 : 0) + (s->_modifier ? 1 : 0));
  }
  void visitForeachStatement(ForeachStatement *s) override { count(s, 2 + (s->_idx ? 1 : 0) + (s->_val ? 1 : 0)); }
  void visitSwitchStatement(SwitchStatement *s) override
  {
    // Three cases and a default give 2 * 3 + 1 + 1 = 8, before their contents.
    count(s, 2 * int32_t(s->_cases.size()) + 1 + (s->_defaultCase.stmt ? 1 : 0));
  }
  void visitTryStatement(TryStatement *s) override { count(s, 2 * int32_t(s->_catches.size()) + 1); }
  void visitTerminateStatement(TerminateStatement *s) override { count(s, s->_arg ? 1 : 0); }
  void visitValueDecl(ValueDecl *d) override { count(d, d->_expr ? 2 : 1); }
  void visitConstDecl(ConstDecl *d) override { count(d, 2); }
  void visitEnumDecl(EnumDecl *d) override { count(d, 2 * int32_t(d->_consts.size()) + 1); }
  void visitDeclGroup(DeclGroup *d) override { count(d, int32_t(d->_decls.size())); }
  void visitDestructuringDecl(DestructuringDecl *d) override { count(d, 1); }

  // Accumulates over successive visits until the caller resets it.
  int32_t complexity = 0;
  // Left at 0, it stops the descent at the first node with a positive weight.
  int32_t complexityLimit = 0;

private:
  // Adds the node's weight; its children are counted only while the total is within the limit.
  void count(Node *node, int32_t weight)
  {
    // No weight is negative, so a total past the limit stays past it. Siblings still waiting in an
    // ancestor's visitChildren then add their own weight without being entered, so the final total
    // can exceed the limit by more than one node's weight.
    complexity += weight;
    if (complexity <= complexityLimit)
      node->visitChildren(this);
  }
};
} // namespace SQCompilation
