// Comparison and logic rules: fixed conditions, subsumed `else if` conditions, comparisons with booleans,
// booleans in strange places, range checks and comparisons that can be written as one.
//
#include "checker_visitor.h"
#include "function_ret_type_eval.h"
#include "naming.h"
#include "predicates.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
// Looks at the node as given, so a parenthesised comparison is not recognised; callers strip
// parentheses or evaluate first when they want to see through them. Null gives false.
bool is_relational(const Expr *e)
{
  return e && (e->op() == TO_GE || e->op() == TO_GT || e->op() == TO_LE || e->op() == TO_LT);
}

// TO_3CMP is not counted here, because its result is not a boolean.
bool is_comparison(const Expr *e) { return e && (e->op() == TO_EQ || e->op() == TO_NE || is_relational(e)); }

bool is_equality(const Expr *e) { return e && (e->op() == TO_EQ || e->op() == TO_NE); }

bool is_inclusive(TreeOp op) { return op == TO_GE || op == TO_LE; }

// A literal, or a name or string written in upper case.
bool is_constant_like(const Expr *e) { return e && (e->op() == TO_LITERAL || isUpperCaseIdentifier(e)); }

// Passes null through and gives null for other nodes, so it can wrap a maybeEval result directly.
const LiteralExpr *as_literal(const Expr *e)
{
  return e && e->op() == TO_LITERAL ? static_cast<const LiteralExpr *>(e) : nullptr;
}

// The cast is unchecked: test the operator first and call this just for binary nodes.
const BinExpr *as_bin(const Expr *e) { return static_cast<const BinExpr *>(e); }

// The kind of value an operand of `==` is known to have; -1 when not known.
enum KnownKind : int32_t
{
  // The known kinds reuse the literal kinds' values, so kindOf in checkAlwaysTrueOrFalse can
  // return a literal's kind() unconverted.
  KK_UNKNOWN = -1,
  KK_STRING = LK_STRING,
  KK_INT = LK_INT,
  KK_FLOAT = LK_FLOAT,
  KK_BOOL = LK_BOOL,
  KK_NULL = LK_NULL,
};

bool is_number_kind(int32_t k) { return k == KK_INT || k == KK_FLOAT; }

// Two literals hold the same value: same kind and value (strings by content), or an integer and a float
// equal after the integer's conversion.
bool literals_equal(const LiteralExpr *a, const LiteralExpr *b)
{
  if (a->kind() != b->kind())
  {
    // Literals of different kinds can be equal just as an integer and float pair, such as 2 and
    // 2.0.
    if (!is_number_kind(a->kind()) || !is_number_kind(b->kind()))
      return false;
    // The kinds differ and both are numeric, so exactly one of the two is the integer.
    const LiteralExpr *i = a->kind() == LK_INT ? a : b, *f = a->kind() == LK_INT ? b : a;
    return double(f->_value.f) == double(i->_value.i);
  }
  switch (a->kind())
  {
    // Lengths are compared first, which keeps memcmp within both strings.
    case LK_STRING: return a->_length == b->_length && memcmp(a->s(), b->s(), a->_length) == 0;
    case LK_INT: return a->_value.i == b->_value.i;
    case LK_FLOAT: return a->_value.f == b->_value.f;
    case LK_BOOL: return a->_value.b == b->_value.b;
    // The kind left over is null, and two nulls are equal.
    default: return true;
  }
}

// A relational condition with one numeric constant: what it says of its other operand.
struct Bound
{
  // Kept as written: it is the place a report points at and the key stored in checkedConditions.
  const Expr *condition;
  // The side that is not constant; two bounds can be related just when their subjects are equal.
  const Expr *subject;
  double value;
  // True when the subject lies above the value, whichever side the constant was written on.
  bool lower;
  // True when the value itself meets the condition.
  bool inclusive;
};
} // namespace

// Searches c, a chain joined by op, for an equality that together with k fixes the result of
// whole. The left part of each link is searched by recursion and the right part by the loop, with
// depth limiting both. Returns true once something is reported, which makes the callers stop, so
// whole gets one report.
bool CheckerVisitor::compareEqualityAtom(const Expr *c, const BinExpr *k, TreeOp op, const BinExpr *whole, int depth)
{
  for (; depth < MAX_RECURSION; ++depth)
  {
    c = deparen(c);
    if (!c)
      return false;
    if (c->op() == op)
    {
      if (compareEqualityAtom(as_bin(c)->_lhs, k, op, whole, depth + 1))
        return true;
      c = as_bin(c)->_rhs;
      continue;
    }
    if (!is_equality(c))
      return false;
    const Expr *p = deparen(as_bin(c)->_lhs), *q = deparen(as_bin(c)->_rhs);
    const Expr *a = deparen(k->_lhs), *b = deparen(k->_rhs);
    // Both constants must stand on the right, and the left operands must be equal: `x == 1` pairs
    // with `x == 2`, but not with `2 == x`.
    if (!is_constant_like(q) || !is_constant_like(b) || !equalChecker.check(p, a))
      return false;
    const bool same = equalChecker.check(q, b);
    const TreeOp op1 = k->op(), op2 = c->op();
    const TreeOp both = op == TO_ANDAND ? TO_EQ : TO_NE;
    // Under `&&`, `x == 1` with `x == 2` is false; under `||`, `x != 1` with `x != 2` is true.
    // Opposite operators on the same constant fix the result under either: `x == 1 && x != 1` is
    // false, `x == 1 || x != 1` is true. `x == 1 || x == 2` depends on x and passes.
    if ((op1 == both && op2 == both && !same) || (op1 != op2 && same))
    {
      report(whole, DI_ALWAYS_TRUE_OR_FALSE, op == TO_ANDAND ? "false" : "true");
      return true;
    }
    return false;
  }
  return false;
}

// Pairs the equalities of chain x with those of chain y. Two equalities that both lie in x, or
// both in y, are not compared with each other by this call.
bool CheckerVisitor::compareEqualityChains(const Expr *x, const Expr *y, TreeOp op, const BinExpr *whole, int depth)
{
  for (; depth < MAX_RECURSION; ++depth)
  {
    x = deparen(x);
    y = deparen(y);
    if (!x || !y)
      return false;
    // A single equality on the x side is held fixed while compareEqualityAtom walks the whole of
    // y.
    if (is_equality(x))
      return compareEqualityAtom(y, as_bin(x), op, whole, depth + 1);
    if (x->op() == op)
    {
      // The left part of x meets all of y first, then the loop goes on with the right part. In `(a
      // == 1 && b == 2) && a == 3` the left part `a == 1` meets `a == 3` and is reported as false.
      if (compareEqualityChains(as_bin(x)->_lhs, y, op, whole, depth + 1))
        return true;
      x = as_bin(x)->_rhs;
      continue;
    }
    if (is_equality(y))
      return compareEqualityAtom(x, as_bin(y), op, whole, depth + 1);
    if (y->op() != op)
      return false;
    if (compareEqualityChains(x, as_bin(y)->_lhs, op, whole, depth + 1))
      return true;
    y = as_bin(y)->_rhs;
  }
  return false;
}

namespace
{
// What an expression is known to be as a condition: 1 true, 0 false, -1 unknown.
int truth_of(CheckerVisitor &v, Expr *e)
{
  // Flipped by each `!` passed on the way down, and applied to the answer at the end, so `!!x`
  // gives the same as x.
  bool negated = false;
  for (int depth = 0; depth < 256; ++depth)
  {
    const Expr *m = unwrapConst(v.maybeEval(e));
    if (!m)
      return -1;
    int t = -1;
    switch (m->op())
    {
      case TO_LITERAL:
      {
        const LiteralExpr *l = as_literal(m);
        switch (l->kind())
        {
          case LK_INT: t = l->_value.i != 0; break;
          // NaN compares unordered with zero, and counts as false.
          case LK_FLOAT: t = l->_value.f < 0.0f || l->_value.f > 0.0f; break;
          case LK_BOOL: t = l->_value.b; break;
          case LK_NULL: t = 0; break;
          case LK_STRING: t = 1; break;
        }
        break;
      }
      case TO_ARRAY:
      case TO_TABLE:
      case TO_CLASS:
      case TO_FUNCTION:
      // These values count as true whatever they contain, so an empty array is true as well;
      // `typeof` yields a string, which is true like a string literal.
      case TO_TYPEOF: t = 1; break;
      case TO_NOT:
        negated = !negated;
        e = static_cast<const UnExpr *>(m)->_arg;
        continue;
      default:
        if (v.isTypeFunctionResult(const_cast<Expr *>(m)))
          t = 1;
        break;
    }
    // Unknown stays unknown under negation; without the first test, `!t` would turn -1 into 0.
    return t < 0 ? -1 : negated ? !t : t;
  }
  return -1;
}
} // namespace

// Handles two separate cases: `==` and `!=` between operands whose kinds or truth are known, then
// `&&` and `||` whose sides contradict or complete each other.
void CheckerVisitor::checkAlwaysTrueOrFalse(BinExpr *bin)
{
  if (reportsMuted)
    return;
  const TreeOp op = bin->op();
  if (op == TO_EQ || op == TO_NE)
  {
    Expr *l = unwrapConst(maybeEval(bin->_lhs)), *r = unwrapConst(maybeEval(bin->_rhs));
    // A `!` yields a boolean whatever its operand is, and `typeof` or the type function yields a
    // string, so the kind is known even where the value is not.
    const auto kindOf = [this](Expr *e) -> int32_t {
      if (!e)
        return KK_UNKNOWN;
      if (const LiteralExpr *lit = as_literal(e))
        return lit->kind();
      if (e->op() == TO_NOT)
        return KK_BOOL;
      return isTypeofResult(e) || isTypeFunctionResult(e) ? KK_STRING : KK_UNKNOWN;
    };
    const int32_t lk = kindOf(l), rk = kindOf(r);
    // Goes on just when both kinds are known and exactly one side is a literal.
    if (lk == KK_UNKNOWN || rk == KK_UNKNOWN || (as_literal(l) != nullptr) == (as_literal(r) != nullptr))
      return;
    bool equal;
    if (lk != KK_BOOL || rk != KK_BOOL)
    {
      // With equal kinds, or an integer against a float, the values could match, so nothing is
      // decided. Other pairs differ for certain: `typeof x == 5` compares a string with an integer
      // and is reported as false.
      if (lk == rk || (is_number_kind(lk) && is_number_kind(rk)))
        return;
      equal = false;
    }
    else
    {
      // Two booleans are settled by their truth: in `![] == true` the left side is 0 and the right
      // 1, so equal is false and the text is "false".
      const int lt = truth_of(*this, l), rt = truth_of(*this, r);
      if (lt < 0 || rt < 0)
        return;
      equal = lt == rt;
    }
    // `!=` turns the answer round: unequal operands make `==` false and `!=` true.
    report(bin, DI_ALWAYS_TRUE_OR_FALSE, equal == (op == TO_EQ) ? "true" : "false");
    return;
  }
  if (op != TO_ANDAND && op != TO_OROR)
    return;
  // The result when one side is the negation of the other: `x && !x` is false, `x || !x` is true.
  const char *fixed = op == TO_ANDAND ? "false" : "true";
  // Runs before the tests below and ends the method on a hit, so bin is not reported twice.
  if (compareEqualityChains(bin->_lhs, bin->_rhs, op, bin))
    return;
  const Expr *l = deparen(bin->_lhs), *r = deparen(bin->_rhs);
  if (is_equality(l) && is_equality(r))
  {
    // Both sides compare constants: their values decide.
    const auto value = [this](const Expr *cmp) -> int {
      const LiteralExpr *a = as_literal(maybeEval(as_bin(cmp)->_lhs)), *b = as_literal(maybeEval(as_bin(cmp)->_rhs));
      if (!a || !b)
        return -1;
      // 1 when the comparison holds, 0 when it does not: `2 == 3` gives 0 and `2 != 3` gives 1, so
      // `1 == 1 && 2 == 3` is reported as false.
      return literals_equal(a, b) == (cmp->op() == TO_EQ);
    };
    const int lv = value(l), rv = value(r);
    if (lv < 0 || rv < 0)
      return;
    const bool result = op == TO_ANDAND ? (lv && rv) : (lv || rv);
    report(bin, DI_ALWAYS_TRUE_OR_FALSE, result ? "true" : "false");
    return;
  }
  if (l->op() == TO_NOT)
  {
    // Two negated sides are left alone, since the rule looks for an expression beside its own
    // negation.
    if (r->op() != TO_NOT && equalChecker.check(deparen(static_cast<const UnExpr *>(l)->_arg), r))
      report(bin, DI_ALWAYS_TRUE_OR_FALSE, fixed);
  }
  else if (r->op() == TO_NOT && equalChecker.check(deparen(static_cast<const UnExpr *>(r)->_arg), l))
    report(bin, DI_ALWAYS_TRUE_OR_FALSE, fixed);
}

namespace
{
// A numeric constant, through unary minus signs: its value.
bool numeric_constant(CheckerVisitor &v, Expr *e, double &value)
{
  // Changes with each minus sign passed, so `-(-5)` comes out as 5.
  double sign = 1;
  for (int depth = 0; depth < 256; ++depth)
  {
    const Expr *m = v.maybeEval(e);
    if (!m)
      return false;
    if (m->op() == TO_NEG)
    {
      sign = -sign;
      e = static_cast<const UnExpr *>(m)->_arg;
      continue;
    }
    const LiteralExpr *l = as_literal(m);
    if (!l || (l->kind() != LK_INT && l->kind() != LK_FLOAT))
      return false;
    value = sign * (l->kind() == LK_INT ? double(l->_value.i) : double(l->_value.f));
    return true;
  }
  return false;
}

// Reads a condition such as `x > 5` into a Bound. out is written just on success, so its fields
// must not be read after false.
bool relational_bound(CheckerVisitor &v, Expr *cond, Bound &out)
{
  const Expr *c = deparen(cond);
  if (!is_relational(c))
    return false;
  double lv = 0, rv = 0;
  const bool lc = numeric_constant(v, as_bin(c)->_lhs, lv), rc = numeric_constant(v, as_bin(c)->_rhs, rv);
  // Exactly one side must be constant: with two there is no subject, with none there is no value.
  if (lc == rc)
    return false;
  const TreeOp op = c->op();
  const bool greater = op == TO_GT || op == TO_GE;
  out.condition = cond;
  out.subject = rc ? as_bin(c)->_lhs : as_bin(c)->_rhs;
  out.value = rc ? rv : lv;
  // A constant on the left turns the direction round: `5 < x` has a "less" operator but is a lower
  // bound, the same as `x > 5`.
  out.lower = rc ? greater : !greater;
  out.inclusive = op == TO_GE || op == TO_LE;
  return true;
}
} // namespace

// Walks the `else if` chain and keeps the bounds met so far. A later condition is reached when the
// earlier ones failed, so if an earlier bound on the same subject takes in all its values, it
// cannot hold.
void CheckerVisitor::checkSubsumedIfConditions(IfStatement *stmt)
{
  if (reportsMuted)
    return;
  Bound first;
  // A chain whose first condition is not a bound is not examined by this call.
  if (!relational_bound(*this, stmt->_cond, first))
    return;
  std::vector<Bound> known{first};
  for (const Statement *e = stmt->_elseBranch; e;)
  {
    const Statement *next = unwrapSingleBlock(e);
    if (!next || next->op() != TO_IF)
      return;
    const IfStatement *elseIf = static_cast<const IfStatement *>(next);
    // Advanced before the bound is read, so that `continue` below moves on instead of looping on
    // the same statement.
    e = elseIf->_elseBranch;
    Bound b;
    if (!relational_bound(*this, elseIf->_cond, b))
      continue;
    for (const Bound &k : known)
    {
      // Equal conditions are the duplicate-condition rule's.
      if (equalChecker.check(k.condition, b.condition) || !equalChecker.check(k.subject, b.subject) ||
          k.lower != b.lower)
        continue;
      // After `x > 5`, `x > 7` is covered because 5 < 7; after `x < 5`, `x < 3` is covered because
      // 3 < 5. With equal values, `x >= 5` covers `x > 5`, but `x > 5` does not cover `x >= 5`,
      // which still holds for 5.
      const bool covered = k.value == b.value ? (k.inclusive || !b.inclusive)
                           : b.lower           ? k.value < b.value
                                               : b.value < k.value;
      if (!covered)
        continue;
      // The set keeps a condition from being reported again here if the chain is also walked from
      // one of its later `if` statements.
      if (checkedConditions.insert(b.condition).second)
        report(b.condition, DI_SUBSUMED_IF_EXPRESSION);
      return;
    }
    known.push_back(b);
  }
}

void CheckerVisitor::checkCompareWithBool(BinExpr *bin)
{
  if (reportsMuted || !is_comparison(bin))
    return;
  const bool equality = is_equality(bin);
  // Looks at the operands as written: in `a == b == c` the left operand is itself an equality,
  // while in `(a == b) == c` it is a TO_PAREN node and ends at the next test.
  if (equality && (is_equality(bin->_lhs) || is_equality(bin->_rhs)))
  {
    report(bin, DI_EQ_PAREN_MISS);
    return;
  }
  if (bin->_lhs->op() == TO_PAREN || bin->_rhs->op() == TO_PAREN)
    return;
  Expr *l = maybeEval(bin->_lhs), *r = maybeEval(bin->_rhs);
  // Evaluated operands are used, so a comparison that maybeEval finds behind an operand counts
  // too.
  if (!is_comparison(l) && !is_comparison(r))
    return;
  // The exceptions hold for `==` and `!=`; an ordering against a comparison's result is reported
  // whatever the names are.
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
  // Tries three forms, since the boolean look may show just in the text as written, without its
  // parentheses, or after evaluation.
  const auto booleanSide = [this](Expr *e) {
    return looksLikeBooleanExpr(e) || looksLikeBooleanExpr(deparenStatic(e)) || looksLikeBooleanExpr(maybeEval(e));
  };
  // Two boolean sides are not reported; the rule is about one boolean ordered against something
  // else.
  if (booleanSide(bin->_lhs) != booleanSide(bin->_rhs))
    report(bin, DI_RELATIVE_BOOL_CMP);
}

void CheckerVisitor::checkBoolToStrangePosition(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_IN && bin->op() != TO_INSTANCEOF))
    return;
  const char *op = bin->op() == TO_IN ? "in" : "instanceof";
  // For `instanceof` the left side is not tested. With `in` both sides are, so one expression can
  // give two reports.
  if (bin->op() == TO_IN && looksLikeBooleanExpr(maybeEval(bin->_lhs)))
    report(bin, DI_BOOL_PASSED_TO_STRANGE, op);
  if (looksLikeBooleanExpr(maybeEval(bin->_rhs)))
    report(bin, DI_BOOL_PASSED_TO_STRANGE, op);
}

void CheckerVisitor::checkBitwiseToBool(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_OR && bin->op() != TO_XOR && bin->op() != TO_AND))
    return;
  // One boolean operand is enough, and two still give a single report.
  if (looksLikeBooleanExpr(maybeEval(bin->_lhs)) || looksLikeBooleanExpr(maybeEval(bin->_rhs)))
    report(bin, DI_BITWISE_APPLY_TO_BOOL);
}

// Finds a value checked against zero in the left condition and against an element count in the
// right one, where both ends are inclusive or both exclusive.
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
  // Just a literal integer 0 counts as the start, and the other limit must look like an element
  // count.
  z = unwrap(z);
  if (!z || z->op() != TO_LITERAL || static_cast<const LiteralExpr *>(z)->kind() != LK_INT ||
      static_cast<const LiteralExpr *>(z)->_value.i != 0 || !looksLikeElementCount(maybeEval(const_cast<Expr *>(u))))
    return;
  // The direction of the left condition. `x >= 0` picks t, which is 1 when the shared operand is
  // on the left; `0 <= x` has it on the right and picks s, which is then 1 too.
  const int h = (A->op() == TO_GE || A->op() == TO_GT) ? t : s;
  // Equal directions, as in `x >= 0 && x >= n`, do not form a range.
  if (h == ((B->op() == TO_GE || B->op() == TO_GT) ? 1 : -1))
    return;
  // `x >= 0 && x <= n` is reported, since both ends are inclusive and n itself is one past the
  // last index. `x >= 0 && x < n` mixes the two and passes, as does `x < 0 || x >= n`.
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
  // `x > 5 && x > 7` shares its left operand and direction, so one comparison can say the same. `x
  // > 5 && x < 7` needs both.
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
  // Matches `x != null ? x : null`, which gives x either way. The condition is taken as written,
  // so a parenthesised one is passed over.
  if (!cond || cond->op() != TO_NE || !isNull(ter->_falseBranch))
    return;
  const BinExpr *ne = static_cast<const BinExpr *>(cond);
  // Null may stand on either side of `!=`; x is the other operand.
  Expr *x = isNull(ne->_lhs) ? ne->_rhs : isNull(ne->_rhs) ? ne->_lhs : nullptr;
  if (x && equalChecker.check(maybeEval(x), maybeEval(ter->_trueBranch)))
    report(ter, DI_CAN_BE_SIMPLIFIED);
}

void CheckerVisitor::checkBoolIndex(GetSlotExpr *access)
{
  if (reportsMuted)
    return;
  const Expr *key = maybeEval(access->_key);
  // The key is judged by its evaluated form, but the report points at the key as written.
  if (key && (is_comparison(key) || key->op() == TO_IN || key->op() == TO_NOT))
    report(access->_key, DI_BOOL_AS_INDEX);
}
} // namespace SQCompilation
