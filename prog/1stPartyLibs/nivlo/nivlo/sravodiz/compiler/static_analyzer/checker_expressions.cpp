// The visits of branches and expressions: `if`, `?:`, `&&`, `||` and `??` copy the scope chain, narrow it
// with what their condition proves and join the copies again; operators, calls, accesses and increments run
// their rules in order and move the records.
#include "checker_slots.h"
#include "checker_visitor.h"
#include "predicates.h"
#include "value_probe.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
// Checks expressions and `if` statements while keeping the records in currentScope in step with
// the control flow. In most visits the rules run first, on the records as they stand before the
// node takes effect, and the operands are walked afterwards. Where only one side may run, that
// side is walked in a copy of the scope chain, which is then merged or copied back and released.
// Each branching visit must therefore put currentScope back to the scope it started with before it
// joins the copies.
bool is_jump(const Statement *s)
{
  const TreeOp op = s->op();
  return op == TO_RETURN || op == TO_THROW || op == TO_BREAK || op == TO_CONTINUE;
}

// A return, throw, break or continue, or a block with one of them among its own statements.
bool terminates(const Statement *s)
{
  if (!s)
    return false;
  if (is_jump(s))
    return true;
  // Only one level is searched: `{ { return } }` counts as going on, as does an inner `if` that
  // returns on both sides, so the state of such a branch is still joined.
  if (s->op() == TO_BLOCK)
    for (const Statement *inner : static_cast<const Block *>(s)->_statements)
      if (is_jump(inner))
        return true;
  return false;
}

// Relies on the compound assignments standing together in TreeOp, from TO_PLUSEQ to TO_MODEQ; one
// placed outside that range would miss the right-side-first walk in visitBinExpr.
bool is_compound_assignment(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }
} // namespace

void CheckerVisitor::visitIfStatement(IfStatement *stmt)
{
  checkEmptyThenBody(stmt);
  checkDuplicateIfConditions(stmt);
  checkRepeatedNestedIfConditions(stmt);
  checkSubsumedIfConditions(stmt);
  checkDuplicateIfBranches(stmt);
  checkAlwaysTrueOrFalse(stmt->_cond);
  checkSuspiciousFormatting(stmt->_thenBranch, stmt);

  VarScope *const scope = currentScope;
  // The copies are taken before the condition is walked, so each starts from the state before the
  // statement.
  VarScope *const thenScope = scope->copy(arena, false);
  VarScope *const condScope = scope->copy(arena, false);
  VarScope *const elseScope = stmt->_elseBranch ? scope->copy(arena, false) : nullptr;
  bool thenEnds, elseEnds;
  {
    NodeSlot slot(this, stmt);
    // What the condition itself does to the records is dropped.
    currentScope = condScope;
    stmt->_cond->visit(this);
    currentScope = scope;
    // Without an `else` the facts of a false condition go straight into the scope after the statement.
    speculateIfConditionHeuristics(stmt->_cond, thenScope, elseScope ? elseScope : scope, false);
    currentScope = thenScope;
    stmt->_thenBranch->visit(this);
    if (elseScope)
    {
      currentScope = elseScope;
      stmt->_elseBranch->visit(this);
    }
    thenEnds = terminates(stmt->_thenBranch);
    elseEnds = terminates(stmt->_elseBranch);
  }
  currentScope = scope;
  if (!elseScope)
  {
    // After `if (!x) return` the state of the branch is dropped, and the scope keeps just the
    // facts of the false condition.
    if (!thenEnds)
      scope->merge(thenScope, true);
  }
  else if (!thenEnds && !elseEnds)
  {
    // One of the two branches surely ran, so they are joined with each other and replace the old
    // state; merging into the scope directly would mix in the state from before the statement. If
    // both branches end, no case applies and the scope stays as it was.
    thenScope->merge(elseScope, true);
    scope->copyFrom(thenScope);
  }
  else if (!thenEnds)
    scope->copyFrom(thenScope);
  else if (!elseEnds)
    scope->copyFrom(elseScope);
  thenScope->releaseChain();
  condScope->releaseChain();
  if (elseScope)
    elseScope->releaseChain();
}

void CheckerVisitor::visitTerExpr(TerExpr *expr)
{
  checkTernaryPriority(expr);
  checkSameValues(expr);
  checkAlwaysTrueOrFalse(expr->_cond);
  checkCanBeSimplified(expr);
  checkDuplicateTernaryCondition(expr);

  VarScope *const scope = currentScope;
  NodeSlot slot(this, expr);
  // Walked in the scope itself before the copies are made, so unlike in visitIfStatement the
  // effects of the condition reach both branches.
  expr->_cond->visit(this);
  VarScope *const trueScope = scope->copy(arena, false);
  VarScope *const falseScope = scope->copy(arena, false);
  speculateIfConditionHeuristics(expr->_cond, trueScope, falseScope, false);
  currentScope = trueScope;
  expr->_trueBranch->visit(this);
  currentScope = falseScope;
  expr->_falseBranch->visit(this);
  currentScope = scope;
  trueScope->merge(falseScope, true);
  scope->copyFrom(trueScope);
  trueScope->releaseChain();
  falseScope->releaseChain();
}

void CheckerVisitor::visitBinaryBranches(Expr *lhs, Expr *rhs, bool inverse)
{
  VarScope *const scope = currentScope;
  // The left operand runs in every case, so it is walked in the current scope and its effects
  // stay.
  lhs->visit(this);
  // The right operand of `&&` runs when the left one was true, that of `||` and `??` when it was false.
  VarScope *const branch = scope->copy(arena, false);
  speculateIfConditionHeuristics(lhs, inverse ? nullptr : branch, inverse ? branch : nullptr, false);
  currentScope = branch;
  rhs->visit(this);
  currentScope = scope;
  // Merged, not copied over, because the right operand may not have run: after `a && (b = 1)` both
  // the old and the new state of b are possible.
  scope->merge(branch, true);
  branch->releaseChain();
}

void CheckerVisitor::visitExprStatement(ExprStatement *stmt)
{
  checkUnutilizedResult(stmt);
  Visitor::visitExprStatement(stmt);
}

void CheckerVisitor::visitBinExpr(BinExpr *expr)
{
  checkAndOrPriority(expr);
  checkBitwiseParenBool(expr);
  checkNullCoalescingPriority(expr);
  checkAssignmentToItself(expr);
  checkParamAssignInLambda(expr);
  checkSameOperands(expr);
  checkAlwaysTrueOrFalse(expr);
  checkDeclarationInArith(expr);
  checkIntDivByZero(expr);
  checkPotentiallyNullableOperands(expr);
  checkBitwiseToBool(expr);
  checkCompareWithBool(expr);
  checkRelativeCompareWithBool(expr);
  checkCopyOfExpression(expr);
  checkConstInBoolExpr(expr);
  checkShiftPriority(expr);
  checkCompareWithContainer(expr);
  checkBoolToStrangePosition(expr);
  checkInvalidTypeString(expr);
  checkInvalidTypeofString(expr);
  switch (expr->op())
  {
    case TO_NEWSLOT:
      checkNewSlotNameMatch(expr);
      checkNewGlobalSlot(expr);
      break;
    case TO_ADD:
    case TO_PLUSEQ: checkPlusString(expr); break;
    case TO_NULLC:
      checkUselessNullC(expr);
      checkCannotBeNull(expr);
      break;
    case TO_EQ:
    case TO_NE: checkCannotBeNull(expr); break;
    case TO_ANDAND:
    case TO_OROR:
      checkCanBeSimplified(expr);
      checkRangeCheck(expr);
      break;
    default: break;
  }
  checkMutatingSharedDefault(expr);

  const TreeOp op = expr->op();
  if (op == TO_NULLC || op == TO_OROR || op == TO_ANDAND)
  {
    NodeSlot slot(this, expr);
    visitBinaryBranches(expr->_lhs, expr->_rhs, op != TO_ANDAND);
  }
  else if (op == TO_ASSIGN || op == TO_NEWSLOT || is_compound_assignment(op))
  {
    // The value is computed before the target is written.
    NodeSlot slot(this, expr);
    expr->_rhs->visit(this);
    expr->_lhs->visit(this);
  }
  else
    Visitor::visitBinExpr(expr);
  // Comes after the operands are walked, so in `x = x + 1` the x on the right is still judged by
  // its old record.
  applyBinaryToScope(expr);
}

void CheckerVisitor::visitCallExpr(CallExpr *call)
{
  if (valueProbe())
    probeCall(call);
  checkExtendToAppend(call);
  checkMergeEmptyTable(call);
  checkEmptyArrayResize(call);
  checkAlreadyRequired(call);
  checkCallNullable(call);
  checkPersistCall(call);
  checkForbiddenCall(call);
  checkCallFromRoot(call);
  checkForbiddenParentDir(call);
  checkFormatArguments(call);
  checkSubstArguments(call);
  checkContainerModification(call);
  checkUnwantedModification(call);
  checkMutatingSharedDefault(call);
  checkCannotBeNull(call);
  checkBooleanLambda(call);
  checkCallbackReturnValue(call);
  checkCallbackShouldNotReturn(call);
  checkSameArgsInCall(call);
  applyCallToScope(call);

  // After `assert(c)` the facts of a true c hold for the rest of the walk.
  const Expr *callee = maybeEval(call->_callee);
  if (callee && callee->op() == TO_ID && strcmp(static_cast<const Id *>(callee)->name(), "assert") == 0 &&
      (call->_args.size() == 1 || call->_args.size() == 2))
    speculateIfConditionHeuristics(call->_args[0], currentScope, nullptr, false);

  Visitor::visitCallExpr(call);
  // Needs the walk above to be done, as it works with the records left after the arguments were
  // visited.
  checkArguments(call);
}

void CheckerVisitor::visitGetFieldExpr(GetFieldExpr *access)
{
  checkAccessNullable(access);
  checkAccessPotentiallyEmpty(access);
  checkEnumConstUsage(access);
  checkGlobalAccess(access);
  checkAccessFromStatic(access);
  Visitor::visitGetFieldExpr(access);
  // Placed after the base visit, unlike the rules above, so it can use what that visit recorded.
  checkExternalField(access);
}

void CheckerVisitor::visitGetSlotExpr(GetSlotExpr *access)
{
  checkBoolIndex(access);
  checkNullableIndex(access);
  checkAccessNullable(access);
  checkAccessPotentiallyEmpty(access);
  Visitor::visitGetSlotExpr(access);
}

void CheckerVisitor::visitUnExpr(UnExpr *expr)
{
  // `delete` changes its container, so it goes through the same two modification rules as a call.
  if (expr->op() == TO_DELETE)
  {
    checkContainerModification(expr);
    checkMutatingSharedDefault(expr);
  }
  Visitor::visitUnExpr(expr);
}

void CheckerVisitor::visitIncExpr(IncExpr *inc)
{
  checkMutatingSharedDefault(inc);
  // Holds a dotted name of up to 127 characters and its terminating zero; for a longer one
  // computeNameRef allocates from the arena.
  char buffer[128];
  const Found found = lookup(computeNameRef(unwrap(inc->_arg), buffer, sizeof(buffer)), currentScope);
  if (ValueRef *v = found.value)
  {
    noteModified(found.key, v->info);
    // The old value no longer describes the variable: after `x = 0; x++` a kept expression would
    // still say 0, and kept flags would still state facts about the earlier value.
    v->expression = nullptr;
    v->state = VS_MIXED;
    v->flagsPositive = v->flagsNegative = 0;
  }
  Visitor::visitIncExpr(inc);
}
} // namespace SQCompilation
