// Whether an expression can be null at the current point of the walk, and whether it can be an empty array
// or table literal: the two questions the nullability and emptiness rules ask.
#include "checker_visitor.h"
#include "config.h"
#include "predicates.h"
#include "visited_set.h"
#include <algorithm>

namespace SQCompilation
{
namespace
{
bool is_null_literal(const Expr *e) { return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->isNull(); }

// A record with no state of these two kinds, or no record, ends the search in nullableImpl, since
// its expression cannot be taken as the current value.
bool holds_value(const ValueRef *w) { return w && (w->state == VS_ASSIGNED || w->state == VS_INITIAL); }

// A null name is in no list, so a callee without a usable name needs no test of its own.
bool in_list(const AnalyzerNameList &list, const char *name)
{
  return name && std::find(list.begin(), list.end(), name) != list.end();
}
} // namespace

bool CheckerVisitor::isPotentiallyNullable(Expr *e)
{
  VisitedSet visited;
  return nullableImpl(e, visited, 0);
}

// The caller's set carries over, so an expression already in it answers false at once; the depth
// count starts again at zero.
bool CheckerVisitor::isPotentiallyNullable(Expr *e, VisitedSet &visited) { return nullableImpl(e, visited, 0); }

bool CheckerVisitor::nullableImpl(Expr *e, VisitedSet &visited, int depth)
{
  // Records holding records are followed in a loop; only ternaries recurse, to a fixed depth.
  if (depth > MAX_RECURSION)
    return false;
  while ((e = unwrap(e)) != nullptr)
  {
    // Records can lead back to an expression already seen, as when two names are bound to each
    // other. The set ends such a circle with the answer false.
    if (!visited.insert(e))
      return false;
    if (const ValueRef *v = findValueForExpr(e))
    {
      // What is recorded about e itself comes before the look of its stored value: a name known to
      // be non-null at this point stays so even if the expression behind it could be null. The
      // positive flag is tested first and wins when both are set.
      if (v->flagsPositive & VF_NULL)
        return true;
      if (v->flagsNegative & VF_NULL)
        return false;
      // The source's non-null flag counts just while its evalIndex equals the one noted in this
      // record. Once the two differ, the flag may describe another value, and the walk goes on to
      // the expression.
      if (v->sourceValue && v->sourceValue->evalIndex == v->sourceEvalIndex && (v->sourceValue->flagsNegative & VF_NULL))
        return false;
    }
    Expr *m = maybeEval(e);
    if (!m)
      return false;
    switch (m->op())
    {
      case TO_LITERAL: return static_cast<const LiteralExpr *>(m)->isNull();
      case TO_GETFIELD:
      case TO_GETSLOT:
        if (static_cast<const AccessExpr *>(m)->_isNullable)
          return true;
        break;
      case TO_CALL:
      {
        const CallExpr *call = static_cast<const CallExpr *>(m);
        if (call->_isNullable)
          return true;
        const Expr *callee = call->_callee;
        // A callee that is neither an identifier nor a field access gives a null name, which
        // in_list turns down; the record of the call then decides.
        const char *name = callee->op() == TO_ID         ? static_cast<const Id *>(callee)->name()
                           : callee->op() == TO_GETFIELD ? static_cast<const GetFieldExpr *>(callee)->_fieldName
                                                         : nullptr;
        if (in_list(function_can_return_null, name))
          return true;
        break;
      }
      case TO_NULLC: e = static_cast<BinExpr *>(m)->_rhs; continue;
      case TO_TERNARY: return ternaryNullable(static_cast<TerExpr *>(m), visited, depth + 1);
      default: break;
    }
    // What the record of m holds; an unknown or mixed value counts as not nullable.
    const ValueRef *w = findValueForExpr(m);
    if (!holds_value(w))
      return false;
    e = w->expression;
  }
  return false;
}

// Judges both branches first, then uses the condition to discount the true or false branch when
// the test itself proves it non-null. A branch is discounted when equalChecker finds it equal to
// the tested expression.
bool CheckerVisitor::ternaryNullable(TerExpr *t, VisitedSet &visited, int depth)
{
  const bool nt = nullableImpl(t->_trueBranch, visited, depth);
  const bool nf = nullableImpl(t->_falseBranch, visited, depth);
  const Expr *c = unwrap(t->_cond);
  if (!c)
    return nt || nf;
  const Expr *trueValue = unwrap(t->_trueBranch);
  auto equals = [&](const Expr *a, const Expr *b) { return equalChecker.check(unwrap(a), unwrap(b)); };
  if (c->op() == TO_INSTANCEOF)
  {
    // In `x instanceof C ? x : b` the true branch is reached with a real instance, so b decides. A
    // nullable true branch other than x makes the whole ternary nullable.
    if (!nt)
      return nf;
    return equals(trueValue, static_cast<const BinExpr *>(c)->_lhs) ? nf : true;
  }
  if (c->op() == TO_EQ || c->op() == TO_NE)
  {
    const Expr *lhs = unwrap(static_cast<const BinExpr *>(c)->_lhs), *rhs = unwrap(static_cast<const BinExpr *>(c)->_rhs);
    // x is the operand compared with null, whichever side the null stands on. Without a null
    // literal the comparison proves nothing and either nullable branch is enough.
    const Expr *x = is_null_literal(lhs) ? rhs : is_null_literal(rhs) ? lhs : nullptr;
    if (!x)
      return nt || nf;
    // `x != null ? x : b` comes down to b, because the true branch runs with x already proved
    // non-null.
    if (c->op() == TO_NE && nt)
      return equals(trueValue, x) ? nf : true;
    // The mirror case: `x == null ? a : x` comes down to a, because the false branch is the x that
    // passed the test.
    if (c->op() == TO_EQ && nf)
      return nt || !equals(t->_falseBranch, x);
    return nt || nf;
  }
  // «a ? a : b» is nullable only when b is.
  if (!nt)
    return nf;
  return equals(trueValue, c) ? nf : true;
}

Expr *CheckerVisitor::findEmptyContainerValue(Expr *e, VisitedSet &visited, bool literalCounts)
{
  return emptyContainerImpl(e, visited, literalCounts, 0);
}

Expr *CheckerVisitor::emptyContainerImpl(Expr *e, VisitedSet &visited, bool literalCounts, int depth)
{
  if (depth > MAX_RECURSION)
    return nullptr;
  while ((e = unwrap(e)) != nullptr)
  {
    if (!visited.insert(e))
      return nullptr;
    if (e->op() == TO_ARRAY || e->op() == TO_TABLE)
    {
      const bool empty = e->op() == TO_ARRAY ? static_cast<const ArrayExpr *>(e)->_initializers.empty()
                                             : static_cast<const TableExpr *>(e)->_members.empty();
      if (empty)
        return literalCounts ? e : nullptr;
    }
    else if (e->op() == TO_NULLC)
    {
      e = static_cast<BinExpr *>(e)->_rhs;
      literalCounts = true;
      continue;
    }
    else if (e->op() == TO_TERNARY)
    {
      TerExpr *t = static_cast<TerExpr *>(e);
      // The true branch recurses with the shared set and its hit wins; the false branch continues
      // in this loop without adding depth.
      if (Expr *found = emptyContainerImpl(t->_trueBranch, visited, true, depth + 1))
        return found;
      e = t->_falseBranch;
      literalCounts = true;
      continue;
    }
    Expr *m = unwrap(maybeEval(e));
    // Going on just when evaluation gave a different node keeps an expression that evaluates to
    // itself from being taken for a repeat visit, which would skip the parameter test below.
    if (m && m != e)
    {
      e = m;
      literalCounts = false;
      continue;
    }
    // A parameter that still holds its default value.
    if (e->op() != TO_ID)
      return nullptr;
    const ValueRef *v = findValueInScopes(static_cast<const Id *>(e)->name());
    if (!v || v->info->kind != SK_PARAMETER || v->state != VS_UNKNOWN || v->assigned || !v->info->declarator)
      return nullptr;
    // The cast relies on the SK_PARAMETER test above. A parameter without a default has a null
    // _expr and ends the search.
    Expr *def = static_cast<const ParamDecl *>(v->info->declarator)->_expr;
    if (!def)
      return nullptr;
    e = def;
    literalCounts = true;
  }
  return nullptr;
}
} // namespace SQCompilation
