/*
 * Walks syntax subtrees to answer narrow questions for the analysis rules: how a loop body ends,
 * whether an assigned target is read again, whether a container is filled or tested, whether a
 * call or modification occurs, and which values a function exits with. Each walker steers the
 * traversal through its visit overrides and leaves the answer in public fields. Nothing here
 * resets those fields, so a walker used on a second subtree still carries the first answer. The
 * searches stop descending once their answer is known.
 */
#include "helper_visitors.h"
#include "predicates.h"

namespace SQCompilation
{
// ---- LoopTerminatorCollector

void LoopTerminatorCollector::terminate(const Statement *stmt)
{
  // Later terminators leave the first one in place. The conditional has-flags stop changing from
  // here on, because their setters test `terminated`.
  terminated = true;
  if (!terminator)
    terminator = stmt;
}

void LoopTerminatorCollector::visitIfStatement(IfStatement *stmt)
{
  // The old value is restored, not set to true, because this `if` may itself sit inside a
  // conditional branch.
  const bool saved = unconditional;
  unconditional = false;
  stmt->visitChildren(this);
  unconditional = saved;
}

void LoopTerminatorCollector::visitSwitchStatement(SwitchStatement *stmt)
{
  // A return, throw or continue in a case is recorded as conditional, since the case may not be
  // chosen.
  const bool savedUnconditional = unconditional, savedInSwitch = inSwitch;
  unconditional = false;
  inSwitch = true; // a break there belongs to the switch
  stmt->visitChildren(this);
  unconditional = savedUnconditional;
  inSwitch = savedInSwitch;
}

void LoopTerminatorCollector::visitTryStatement(TryStatement *stmt)
{
  // Only the throw visitor reads this flag: a return in the protected block can still be the
  // terminator, while a throw there sets hasThrow.
  const bool saved = inTry;
  inTry = true;
  stmt->_tryStmt->visit(this);
  inTry = saved;
  // A catch body runs only when the protected block throws: its jumps are conditional.
  const bool savedUnconditional = unconditional;
  unconditional = false;
  for (CatchClause &c : stmt->_catches)
    c.body->visit(this);
  unconditional = savedUnconditional;
}

void LoopTerminatorCollector::visitReturnStatement(ReturnStatement *stmt)
{
  if (unconditional)
    terminate(stmt);
  else if (!terminated)
    hasReturn = true;
}

void LoopTerminatorCollector::visitThrowStatement(ThrowStatement *stmt)
{
  // A throw inside `try` may be caught: it does not end the body for sure.
  if (unconditional && !inTry)
    terminate(stmt);
  else if (!terminated)
    hasThrow = true;
}

void LoopTerminatorCollector::visitBreakStatement(BreakStatement *stmt)
{
  if (unconditional)
    terminate(stmt);
  else if (!inSwitch && !terminated)
    hasBreak = true;
}

void LoopTerminatorCollector::visitContinueStatement(ContinueStatement *stmt)
{
  if (unconditional)
  {
    terminate(stmt);
    unconditionalContinue = true;
  }
  else if (!terminated)
    hasContinue = true;
}

// ---- AssignSeqTerminatorFinder

void AssignSeqTerminatorFinder::visitNode(Node *node)
{
  if (!found && !callFound)
    node->visitChildren(this);
}

void AssignSeqTerminatorFinder::visitExpr(Expr *expr)
{
  // Operands are walked before the expression itself is compared, so a match or call deep inside
  // is noted first.
  visitNode(expr);
  if (equal.check(expr, target))
    found = true;
}

// ---- ContainerFillOrTestFinder

bool ContainerFillOrTestFinder::isContainer(const Expr *e) const { return equal.check(deparenStatic(e), container); }

// Matches one level only: for container `a`, both `a.x` and `a[i]` match, but `a.x.y` does not,
// because its receiver is `a.x`.
bool ContainerFillOrTestFinder::isAccessOnContainer(const Expr *e) const
{
  e = deparenStatic(e);
  return e && e->isAccessExpr() && isContainer(static_cast<const AccessExpr *>(e)->_receiver);
}

void ContainerFillOrTestFinder::visitNode(Node *node)
{
  if (!found)
    node->visitChildren(this);
}

void ContainerFillOrTestFinder::visitUnExpr(UnExpr *expr)
{
  if (expr->op() == TO_DELETE && isAccessOnContainer(expr->_arg))
    found = true;
  else
    visitNode(expr);
}

void ContainerFillOrTestFinder::visitIncExpr(IncExpr *expr)
{
  if (isAccessOnContainer(expr->_arg))
    found = true;
  else
    visitNode(expr);
}

void ContainerFillOrTestFinder::visitCallExpr(CallExpr *call)
{
  // Either `c.method()` or `f(c)` is a hit; the argument loop ends at the first match.
  bool hit = isAccessOnContainer(call->_callee);
  for (uint32_t i = 0; !hit && i < call->_args.size(); ++i)
    hit = isContainer(call->_args[i]);
  if (hit)
    found = true;
  else
    visitNode(call);
}

void ContainerFillOrTestFinder::visitBinExpr(BinExpr *expr)
{
  const TreeOp op = expr->op();
  // The range test relies on the compound assignments being adjacent in TreeOp. Assigning the
  // container variable itself is no hit, only assigning one of its elements, but the right side is
  // still searched.
  const bool writes = op == TO_ASSIGN || op == TO_NEWSLOT || (TO_PLUSEQ <= op && op <= TO_MODEQ);
  if ((writes && isAccessOnContainer(expr->_lhs)) || (op == TO_IN && isContainer(expr->_rhs)))
    found = true;
  else
    visitNode(expr);
}

void ContainerFillOrTestFinder::visitAccessExpr(AccessExpr *expr)
{
  if (expr->_isNullable && isContainer(expr->_receiver))
    found = true;
  else
    visitNode(expr);
}

void ContainerFillOrTestFinder::visitDestructuringDecl(DestructuringDecl *decl)
{
  bool withDefault = false;
  for (const VarDecl *v : decl->_decls)
    withDefault = withDefault || v->_expr != nullptr;
  if (withDefault && isContainer(decl->_initExpr))
    found = true;
  else
    visitNode(decl);
}

// ---- CallExistsChecker, ModificationChecker

void CallExistsChecker::visitNode(Node *node)
{
  if (found)
    return;
  if (node->op() == TO_CALL)
    found = true;
  else
    node->visitChildren(this);
}

void ModificationChecker::visitNode(Node *node)
{
  if (found)
    return;
  const TreeOp op = node->op();
  // TO_NEWSLOT and TO_DELETE do not count as modifications here.
  if (op == TO_ASSIGN || (TO_PLUSEQ <= op && op <= TO_MODEQ) || op == TO_INC)
    found = true;
  else
    node->visitChildren(this);
}

// ---- FunctionExitValueCollector

void FunctionExitValueCollector::collect(TerminateStatement *stmt)
{
  // The value is stored before its children are walked, so an outer value precedes those nested in
  // it.
  if (stmt->_arg)
    values.push_back(stmt->_arg);
  stmt->visitChildren(this); // a code block in the value may return from the function too
}
} // namespace SQCompilation
