// Operator and operand rules: precedence traps and operands that make an operation pointless.
#include "checker_visitor.h"
#include "naming.h"
#include "predicates.h"

namespace SQCompilation
{
namespace
{
bool has_op(const Expr *e, TreeOp op) { return e && e->op() == op; }

bool is_shift(TreeOp op) { return op == TO_USHR || op == TO_SHR || op == TO_SHL; }

// Relies on the order of TreeOp, as do the other range tests here: an operator inserted between
// the two bounds joins the rule without any change in this code.
bool is_comparison_op(TreeOp op) { return op >= TO_NE && op <= TO_LT; }

bool is_container_declaration(const Expr *e)
{
  return e && (e->op() == TO_TABLE || e->op() == TO_CLASS || e->op() == TO_FUNCTION);
}

// The operators whose result `??` would take as its right or left operand unexpectedly.
bool binds_tighter_than_nullc(const Expr *e)
{
  if (!e)
    return false;
  const TreeOp op = e->op();
  return (op >= TO_OROR && op <= TO_SHL) || op == TO_MUL || op == TO_DIV || op == TO_MOD || op == TO_ADD ||
         op == TO_BNOT;
}

// The operator text, with the keyword for `in` and `instanceof`, which the operator table leaves out.
const char *operator_text(TreeOp op)
{
  if (op == TO_IN)
    return "in";
  if (op == TO_INSTANCEOF)
    return "instanceof";
  return treeopStr(op);
}

bool is_numeric_literal(const Expr *e)
{
  if (!e || e->op() != TO_LITERAL)
    return false;
  const LiteralKind k = static_cast<const LiteralExpr *>(e)->kind();
  return k == LK_INT || k == LK_FLOAT;
}

bool is_same_operands_op(TreeOp op)
{
  return (op >= TO_OROR && op <= TO_LT) || is_shift(op) || op == TO_DIV || op == TO_MOD || op == TO_SUB;
}

// "Constant" is meant loosely: besides literals it covers array, table, class and function
// expressions, and identifiers in upper case, which are taken for constants by spelling alone.
bool is_bool_constant(const Expr *e)
{
  if (!e)
    return false;
  const TreeOp op = e->op();
  return op == TO_LITERAL || op == TO_ARRAY || is_container_declaration(e) || isUpperCaseIdentifier(e);
}

bool is_additive_or_multiplicative(const Expr *e)
{
  if (!e)
    return false;
  const TreeOp op = e->op();
  return op == TO_MUL || op == TO_DIV || op == TO_MOD || op == TO_ADD || op == TO_SUB;
}
} // namespace

void CheckerVisitor::checkAndOrPriority(BinExpr *bin)
{
  if (reportsMuted || bin->op() != TO_OROR)
    return;
  // Operands are tested without removing parentheses, so `a || b && c` is reported and `a || (b &&
  // c)` is not. The parentheses are how the writer shows the grouping is meant.
  if (has_op(bin->_lhs, TO_ANDAND) || has_op(bin->_rhs, TO_ANDAND))
    report(bin, DI_AND_OR_PAREN);
}

void CheckerVisitor::checkBitwiseParenBool(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_ANDAND && bin->op() != TO_OROR))
    return;
  const auto bitwise = [](const Expr *e) { return has_op(e, TO_OR) || has_op(e, TO_AND); };
  if (bitwise(bin->_lhs) || bitwise(bin->_rhs))
    report(bin, DI_BITWISE_BOOL_PAREN);
}

void CheckerVisitor::checkNullCoalescingPriority(BinExpr *bin)
{
  if (reportsMuted || bin->op() != TO_NULLC)
    return;
  for (const Expr *operand : {bin->_lhs, bin->_rhs})
    if (binds_tighter_than_nullc(operand))
      report(operand, DI_NULL_COALESCING_PRIORITY, operator_text(operand->op()));
}

void CheckerVisitor::checkAssignmentToItself(BinExpr *bin)
{
  if (reportsMuted || bin->op() != TO_ASSIGN)
    return;
  // Parentheses are removed on both sides first, so `x = (x)` is caught as well.
  if (equalChecker.check(deparen(bin->_lhs), deparen(bin->_rhs)))
    report(bin, DI_ASSIGNED_TO_ITSELF);
}

void CheckerVisitor::checkSameOperands(BinExpr *bin)
{
  if (reportsMuted || !is_same_operands_op(bin->op()))
    return;
  const Expr *l = deparen(bin->_lhs), *r = deparen(bin->_rhs);
  // Numeric literals are exempt, so a constant expression such as `1 << 1` passes. Testing the
  // left side is enough, because the right one has to equal it.
  if (!is_numeric_literal(l) && equalChecker.check(l, r))
    report(bin, DI_SAME_OPERANDS, treeopStr(bin->op()));
}

void CheckerVisitor::checkCopyOfExpression(BinExpr *bin)
{
  const TreeOp op = bin->op();
  if (reportsMuted || (op != TO_OROR && op != TO_ANDAND && op != TO_OR))
    return;
  const Expr *first = bin->_lhs;
  // Follows the right-hand side while the operator stays the same, comparing the first operand
  // with both sides of each link. In `a || (b || a)` without the parentheses node, the link `b ||
  // a` matches on its right.
  for (const Expr *node = bin->_rhs; node && node->op() == op; node = static_cast<const BinExpr *>(node)->_rhs)
  {
    const BinExpr *link = static_cast<const BinExpr *>(node);
    // An inner link can be reached again when the rule runs on another part of the same chain; the
    // insert lets each link be reported once. It comes last so that only links with a match are
    // recorded.
    if ((equalChecker.check(first, link->_lhs) || equalChecker.check(first, link->_rhs)) &&
        copiedLinks.insert(link).second)
      report(link, DI_COPY_OF_EXPRESSION);
  }
}

void CheckerVisitor::checkConstInBoolExpr(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_ANDAND && bin->op() != TO_OROR))
    return;
  if (is_bool_constant(bin->_lhs) || is_bool_constant(bin->_rhs))
    report(bin, DI_CONST_IN_BOOL_EXPR);
}

void CheckerVisitor::checkShiftPriority(BinExpr *bin)
{
  if (reportsMuted || !is_shift(bin->op()))
    return;
  // Additive and multiplicative operators bind tighter than shifts, so `a << b + 1` shifts by `b +
  // 1`. Written parentheses hide the operand's operator from this test and silence it.
  if (is_additive_or_multiplicative(bin->_lhs) || is_additive_or_multiplicative(bin->_rhs))
    report(bin, DI_SHIFT_PRIORITY);
}

void CheckerVisitor::checkCompareWithContainer(BinExpr *bin)
{
  if (reportsMuted || !is_comparison_op(bin->op()))
    return;
  // The two tests are independent: comparing an array literal with a table literal gives both
  // messages.
  if (has_op(bin->_lhs, TO_ARRAY) || has_op(bin->_rhs, TO_ARRAY))
    report(bin, DI_CMP_WITH_CONTAINER, "array");
  if (is_container_declaration(bin->_lhs) || is_container_declaration(bin->_rhs))
    report(bin, DI_CMP_WITH_CONTAINER, "declaration");
}
} // namespace SQCompilation
