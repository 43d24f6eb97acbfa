// Comparison and logic rules: fixed conditions, subsumed `else if` conditions, comparisons with booleans,
// booleans in strange places, range checks and comparisons that can be written as one.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"
#include "function_ret_type_eval.h"
#include "naming.h"
#include "predicates.h"

namespace SQCompilation
{
void CheckerVisitor::checkAlwaysTrueOrFalse(BinExpr *) {}
void CheckerVisitor::checkSubsumedIfConditions(IfStatement *) {}
namespace
{
bool is_relational(const Expr *e)
{
  return e && (e->op() == TO_GE || e->op() == TO_GT || e->op() == TO_LE || e->op() == TO_LT);
}

bool is_comparison(const Expr *e) { return e && (e->op() == TO_EQ || e->op() == TO_NE || is_relational(e)); }

bool is_equality(const Expr *e) { return e && (e->op() == TO_EQ || e->op() == TO_NE); }

bool is_inclusive(TreeOp op) { return op == TO_GE || op == TO_LE; }

// A literal, or a name or string written in upper case.
bool is_constant_like(const Expr *e) { return e && (e->op() == TO_LITERAL || isUpperCaseIdentifier(e)); }
} // namespace

void CheckerVisitor::checkCompareWithBool(BinExpr *bin)
{
  if (reportsMuted || !is_comparison(bin))
    return;
  const bool equality = is_equality(bin);
  if (equality && (is_equality(bin->_lhs) || is_equality(bin->_rhs)))
  {
    report(bin, DI_EQ_PAREN_MISS);
    return;
  }
  if (bin->_lhs->op() == TO_PAREN || bin->_rhs->op() == TO_PAREN)
    return;
  Expr *l = maybeEval(bin->_lhs), *r = maybeEval(bin->_rhs);
  if (!is_comparison(l) && !is_comparison(r))
    return;
  if (equality)
  {
    // «x.isVisible == a > b» compares two booleans on purpose.
    for (const Expr *e : {static_cast<const Expr *>(bin->_lhs), static_cast<const Expr *>(bin->_rhs),
           static_cast<const Expr *>(r), static_cast<const Expr *>(l)})
      if (e && nameLooksBoolean(findFieldName(e)))
        return;
    if (bin->_lhs->op() == TO_ID && bin->_rhs->op() == TO_ID)
      return;
  }
  report(bin, DI_COMPARED_WITH_BOOL);
}

void CheckerVisitor::checkRelativeCompareWithBool(BinExpr *bin)
{
  if (reportsMuted || !is_relational(bin))
    return;
  const auto booleanSide = [this](Expr *e) {
    return looksLikeBooleanExpr(e) || looksLikeBooleanExpr(deparenStatic(e)) || looksLikeBooleanExpr(maybeEval(e));
  };
  if (booleanSide(bin->_lhs) != booleanSide(bin->_rhs))
    report(bin, DI_RELATIVE_BOOL_CMP);
}

void CheckerVisitor::checkBoolToStrangePosition(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_IN && bin->op() != TO_INSTANCEOF))
    return;
  const char *op = bin->op() == TO_IN ? "in" : "instanceof";
  if (bin->op() == TO_IN && looksLikeBooleanExpr(maybeEval(bin->_lhs)))
    report(bin, DI_BOOL_PASSED_TO_STRANGE, op);
  if (looksLikeBooleanExpr(maybeEval(bin->_rhs)))
    report(bin, DI_BOOL_PASSED_TO_STRANGE, op);
}

void CheckerVisitor::checkBitwiseToBool(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_OR && bin->op() != TO_XOR && bin->op() != TO_AND))
    return;
  if (looksLikeBooleanExpr(maybeEval(bin->_lhs)) || looksLikeBooleanExpr(maybeEval(bin->_rhs)))
    report(bin, DI_BITWISE_APPLY_TO_BOOL);
}

void CheckerVisitor::checkRangeCheck(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_ANDAND && bin->op() != TO_OROR))
    return;
  const auto bound = [](const Expr *e) { return e && (e->op() == TO_3CMP || is_relational(e)); };
  const Expr *a = maybeEval(bin->_lhs), *b = maybeEval(bin->_rhs);
  if (!bound(a) || !bound(b))
    return;
  const BinExpr *A = static_cast<const BinExpr *>(a), *B = static_cast<const BinExpr *>(b);
  const Expr *z, *u;
  int s, t;
  if (equalChecker.check(A->_lhs, B->_lhs))
    z = A->_rhs, u = B->_rhs, s = -1, t = 1;
  else if (equalChecker.check(A->_rhs, B->_lhs))
    z = A->_lhs, u = B->_rhs, s = 1, t = -1;
  else if (equalChecker.check(A->_lhs, B->_rhs))
    z = A->_rhs, u = B->_lhs, s = -1, t = 1;
  else
    return;
  z = unwrap(z);
  if (!z || z->op() != TO_LITERAL || static_cast<const LiteralExpr *>(z)->kind() != LK_INT ||
      static_cast<const LiteralExpr *>(z)->_value.i != 0 || !looksLikeElementCount(maybeEval(const_cast<Expr *>(u))))
    return;
  const int h = (A->op() == TO_GE || A->op() == TO_GT) ? t : s;
  if (h == ((B->op() == TO_GE || B->op() == TO_GT) ? 1 : -1))
    return;
  if (is_inclusive(A->op()) == is_inclusive(B->op()))
    report(bin, DI_RANGE_CHECK);
}

void CheckerVisitor::checkCanBeSimplified(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_ANDAND && bin->op() != TO_OROR))
    return;
  const Expr *a = maybeEval(bin->_lhs), *b = maybeEval(bin->_rhs);
  if (!is_relational(a) || !is_relational(b))
    return;
  const BinExpr *A = static_cast<const BinExpr *>(a), *B = static_cast<const BinExpr *>(b);
  const auto upward = [](TreeOp op) { return op == TO_GE || op == TO_GT; };
  if (!equalChecker.check(A->_lhs, B->_lhs) || upward(A->op()) != upward(B->op()))
    return;
  if (is_constant_like(maybeEval(A->_rhs)) && is_constant_like(maybeEval(B->_rhs)))
    report(bin, DI_CAN_BE_SIMPLIFIED);
}

void CheckerVisitor::checkCanBeSimplified(TerExpr *ter)
{
  if (reportsMuted)
    return;
  const Expr *cond = ter->_cond;
  const auto isNull = [](const Expr *e) {
    return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->isNull();
  };
  if (!cond || cond->op() != TO_NE || !isNull(ter->_falseBranch))
    return;
  const BinExpr *ne = static_cast<const BinExpr *>(cond);
  Expr *x = isNull(ne->_lhs) ? ne->_rhs : isNull(ne->_rhs) ? ne->_lhs : nullptr;
  if (x && equalChecker.check(maybeEval(x), maybeEval(ter->_trueBranch)))
    report(ter, DI_CAN_BE_SIMPLIFIED);
}

void CheckerVisitor::checkBoolIndex(GetSlotExpr *access)
{
  if (reportsMuted)
    return;
  const Expr *key = maybeEval(access->_key);
  if (key && (is_comparison(key) || key->op() == TO_IN || key->op() == TO_NOT))
    report(access->_key, DI_BOOL_AS_INDEX);
}
} // namespace SQCompilation
