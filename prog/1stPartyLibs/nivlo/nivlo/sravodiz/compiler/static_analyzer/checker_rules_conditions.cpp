// Condition rules: constant conditions, conditions repeating an enclosing one, equal branches and empty
// bodies of `if`, `?:` and `while`.
#include "checker_visitor.h"
#include "naming.h"
#include "predicates.h"

namespace SQCompilation
{
namespace
{
bool is_int_literal(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_INT;
}

// The operators whose result a ternary's condition takes although a `?:` around them was likely meant.
bool is_suspicious_ternary_condition_op(TreeOp op)
{
  // In `a + b ? c : d` the sum becomes the condition, though `a + (b ? c : d)` may have been
  // wanted. A parenthesised condition is a TO_PAREN node and falls to the default, so parentheses
  // silence the rule.
  switch (op)
  {
    case TO_NULLC:
    case TO_OR:
    case TO_AND:
    case TO_3CMP:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_MUL:
    case TO_DIV:
    case TO_MOD:
    case TO_ADD:
    case TO_SUB: return true;
    default: return false;
  }
}

bool is_zero_literal(const LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_INT: return l->_value.i == 0;
    case LK_FLOAT: return l->_value.f == 0.0f;
    case LK_BOOL: return !l->_value.b;
    case LK_NULL: return true;
    // A string counts as non-zero here, whatever its length.
    default: return false;
  }
}

// The last statement through blocks that hold any, when it is an empty statement; null otherwise.
const Statement *trailing_empty_statement(const Statement *s)
{
  // A block without statements ends the loop and gives null, so `{}` is accepted as a body while
  // `;` is returned, as is the last `;` in `{ f(); ; }`.
  while (s && s->op() == TO_BLOCK && !static_cast<const Block *>(s)->_statements.empty())
  {
    const ArenaVector<Statement *> &statements = static_cast<const Block *>(s)->_statements;
    s = statements[statements.size() - 1];
  }
  return s && s->op() == TO_EMPTY ? s : nullptr;
}
} // namespace

void CheckerVisitor::checkTernaryPriority(TerExpr *ter)
{
  const Expr *cond = ter->_cond;
  if (reportsMuted || !is_suspicious_ternary_condition_op(cond->op()))
    return;
  if (cond->op() == TO_AND)
  {
    const BinExpr *test = static_cast<const BinExpr *>(cond);
    // Flag tests such as `flags & MASK ? a : b` and `flags & 4 ? a : b` are accepted. An integer
    // is looked for just on the right, so `4 & flags` is still reported.
    if (isUpperCaseIdentifier(test->_lhs) || isUpperCaseIdentifier(test->_rhs) || is_int_literal(test->_rhs))
      return;
  }
  report(cond, DI_TERNARY_PRIORITY, treeopStr(cond->op()));
}

void CheckerVisitor::checkSameValues(TerExpr *ter)
{
  if (!reportsMuted && equalChecker.check(ter->_trueBranch, ter->_falseBranch))
    report(ter, DI_OPERATOR_RETURNS_SAME_VAL);
}

// Judges the condition as written, without maybeEval. A call with a BinExpr pointer picks the
// other overload, which checks different things.
void CheckerVisitor::checkAlwaysTrueOrFalse(Expr *condition)
{
  if (reportsMuted || !condition)
    return;
  // The last test below depends on the order of TreeOp: an operator moved past TO_EXPR_MARK would
  // be reported as true.
  const TreeOp op = condition->op();
  if (op == TO_LITERAL)
    report(condition, DI_ALWAYS_TRUE_OR_FALSE,
      is_zero_literal(static_cast<const LiteralExpr *>(condition)) ? "false" : "true");
  else if (op == TO_ARRAY || op == TO_TABLE || op == TO_CLASS || op == TO_FUNCTION || op > TO_EXPR_MARK)
    report(condition, DI_ALWAYS_TRUE_OR_FALSE, "true");
}

// Compares the condition with those of the enclosing `?:` and `if` nodes, innermost first. ter
// itself must not be on nodeStack at the call, or its condition would be compared with itself.
void CheckerVisitor::checkDuplicateTernaryCondition(TerExpr *ter)
{
  if (reportsMuted)
    return;
  const Expr *cond = deparen(ter->_cond);
  for (auto slot = nodeStack.rbegin(); slot != nodeStack.rend(); ++slot)
  {
    // The node pointer is read just from slots that are not table members.
    if (slot->sst == SST_TABLE_MEMBER)
      continue;
    const Node *n = slot->n;
    // The search ends at the enclosing function: its body may run later, when an outer condition
    // no longer says anything about the values.
    if (n->op() == TO_FUNCTION)
      return;
    const Expr *outer = nullptr;
    if (n->op() == TO_TERNARY)
      outer = static_cast<const TerExpr *>(n)->_cond;
    else if (n->op() == TO_IF)
      outer = static_cast<const IfStatement *>(n)->_cond;
    if (outer && equalChecker.check(deparen(outer), cond))
    {
      report(ter->_cond, DI_DUPLICATE_TERNARY_CONDITION);
      return;
    }
  }
}

void CheckerVisitor::checkDuplicateIfBranches(IfStatement *stmt)
{
  // An `if` without `else` has nothing to compare and passes. The report points at the `else`
  // branch, the second of the two copies.
  if (!reportsMuted && stmt->_elseBranch && equalChecker.check(stmt->_thenBranch, stmt->_elseBranch))
    report(stmt->_elseBranch, DI_THEN_AND_ELSE_EQUALS);
}

// Compares stmt's own condition with each one down its `else if` chain and stops at the first
// repeat. Two equal conditions further down are found just when this runs for the earlier of them.
void CheckerVisitor::checkDuplicateIfConditions(IfStatement *stmt)
{
  if (reportsMuted)
    return;
  const Expr *first = stmt->_cond;
  for (const Statement *branch = unwrapSingleBlock(stmt->_elseBranch); branch && branch->op() == TO_IF;)
  {
    const IfStatement *next = static_cast<const IfStatement *>(branch);
    if (equalChecker.check(first, next->_cond))
    {
      report(next->_cond, DI_DUPLICATE_IF_EXPRESSION);
      return;
    }
    branch = unwrapSingleBlock(next->_elseBranch);
  }
}

void CheckerVisitor::checkRepeatedNestedIfConditions(IfStatement *stmt)
{
  if (reportsMuted)
    return;
  // The branches are searched separately, so one statement can give two reports, each placed on
  // the repeated part and not on the whole nested `if`.
  for (const Statement *branch : {stmt->_thenBranch, stmt->_elseBranch})
    if (const IfStatement *nested = findFirstEligibleNestedIf(branch))
      if (const Expr *part = findRepeatedConditionAtom(stmt->_cond, nested->_cond, equalChecker))
        report(part, DI_REPEATED_CONDITION);
}

void CheckerVisitor::checkEmptyThenBody(IfStatement *stmt)
{
  if (reportsMuted)
    return;
  // The report points at the stray `;` and not at the `if`, which helps when it ends a longer
  // block.
  if (const Statement *empty = trailing_empty_statement(stmt->_thenBranch))
    report(empty, DI_EMPTY_BODY, "'then' branch of 'if'");
}

void CheckerVisitor::checkEmptyWhileBody(WhileStatement *loop)
{
  if (reportsMuted)
    return;
  // `while (f());` is reported, while `while (f()) {}` passes, as its block holds no statement.
  if (const Statement *empty = trailing_empty_statement(loop->_body))
    report(empty, DI_EMPTY_BODY, "'while' loop");
}
} // namespace SQCompilation
