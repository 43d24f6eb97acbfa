// Condition speculation: what a condition proves about the nullness of names, written into the scope of the
// code that runs when it is true and into the scope of the code that runs when it is false.
#include "checker_visitor.h"
#include "predicates.h"
#include "visited_set.h"
#include <math.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// The condition was reached as the operand of a comparison with the null literal.
constexpr uint32_t SF_NULL_COMPARISON = 1;

constexpr size_t NAME_BUFFER = 128;

const BinExpr *as_bin(const Expr *e) { return static_cast<const BinExpr *>(e); }

bool is_literal(const Expr *e) { return e && e->op() == TO_LITERAL; }

// The truth of a literal: strings are true, numbers when not zero (a NaN counts as zero), null is false.
bool literal_truth(const LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_STRING: return true;
    case LK_INT: return l->i() != 0;
    case LK_FLOAT: return !isnan(l->f()) && l->f() != 0.0f;
    case LK_BOOL: return l->b();
    default: return false;
  }
}
} // namespace

// A fact for one side removes the same bit from the other: marking a name not null clears VF_NULL
// in flagsPositive and sets it in flagsNegative, so the newest fact wins.
void CheckerVisitor::setValueFlags(const Expr *e, uint32_t positive, uint32_t negative)
{
  char buffer[NAME_BUFFER];
  ValueRef *v = findValueInScopes(computeNameRef(e, buffer, sizeof(buffer)));
  if (!v)
    return;
  v->flagsPositive = (v->flagsPositive | positive) & ~negative;
  v->flagsNegative = (v->flagsNegative | negative) & ~positive;
}

// The lookup starts at currentScope, so the target scope is made current for one call and then put
// back. A null scope or a null expression leaves the records unchanged.
void CheckerVisitor::setValueFlagsIn(VarScope *scope, const Expr *e, uint32_t positive, uint32_t negative)
{
  if (!scope || !e)
    return;
  VarScope *const saved = currentScope;
  currentScope = scope;
  setValueFlags(e, positive, negative);
  currentScope = saved;
}

void CheckerVisitor::speculateIfConditionHeuristics(Expr *cond, VarScope *thenScope, VarScope *elseScope, bool invert)
{
  VisitedSet visited;
  speculate(cond, thenScope, elseScope, visited, -1, 0, invert, 0);
}

void CheckerVisitor::speculateIfConditionHeuristics(Expr *cond, VarScope *thenScope, VarScope *elseScope,
  VisitedSet &visited, int32_t evalIndex, uint32_t flags, bool invert)
{
  speculate(cond, thenScope, elseScope, visited, evalIndex, flags, invert, 0);
}

// T and F are the scopes where e is true and where it is false; either may be null. Negations only
// toggle invert, and the scopes are swapped in one place, after the operator is reduced to == or
// &&.
void CheckerVisitor::speculate(Expr *e, VarScope *T, VarScope *F, VisitedSet &visited, int32_t evalIndex,
  uint32_t flags, bool invert, int depth)
{
  // Past this depth nothing more is learnt: deep chains of bindings end without a fact.
  if (depth > MAX_RECURSION)
    return;
  e = unwrap(e);
  // Bindings can lead back to a node already seen; it is skipped, so cycles end.
  if (!e || !visited.insert(e))
    return;
  auto notNull = [&](VarScope *scope, const Expr *x) { setValueFlagsIn(scope, x, 0, VF_NULL); };
  auto isNull = [&](VarScope *scope, const Expr *x) { setValueFlagsIn(scope, x, VF_NULL, 0); };

  if (e->op() == TO_NOT)
  {
    speculate(static_cast<UnExpr *>(e)->_arg, T, F, visited, evalIndex, flags, !invert, depth + 1);
    return;
  }
  TreeOp op = e->op();
  bool operandsNegated = false;
  if (op == TO_NE)
  {
    op = TO_EQ;
    invert = !invert;
  }
  else if (op == TO_OROR)
  {
    // De Morgan: «a || b» is «!(!a && !b)».
    op = TO_ANDAND;
    invert = !invert;
    // For a plain «a || b» the swap makes T the else scope, and the operands, passed on as
    // negated, mark there what both being false proves.
    operandsNegated = true;
  }
  // From here on the scopes carry the negation, so the recursive calls below pass false or
  // operandsNegated; passing invert would swap twice.
  if (invert)
    std::swap(T, F);

  const Id *receiver = nullptr;
  if (detectNullCPattern(op, e, receiver))
  {
    if (op == TO_EQ || op == TO_GE || op == TO_LE)
      notNull(F, receiver);
    else if (op == TO_GT || op == TO_LT)
      notNull(T, receiver);
    return;
  }

  if (op == TO_NULLC)
  {
    const Expr *def = unwrap(as_bin(e)->_rhs);
    if (!is_literal(def))
      return;
    const Id *r = extractReceiver(unwrap(as_bin(e)->_lhs));
    if (!r)
      return;
    // «a?.b ?? true» can only be false when a was not null, «a?.b ?? false» only true.
    notNull(literal_truth(static_cast<const LiteralExpr *>(def)) ? F : T, r);
    return;
  }

  if (e->op() == TO_CALL)
  {
    // A call reached through a binding ran earlier, and its arguments may have changed since; only
    // a call in the condition itself marks them, and only in the true scope.
    if (evalIndex == -1 && T)
    {
      const CallExpr *call = static_cast<const CallExpr *>(e);
      for (const Expr *arg : call->_args)
        if (const Expr *a = unwrap(arg); a && a->op() == TO_ID)
          notNull(T, a);
      notNull(T, extractReceiver(call->_callee));
    }
    return;
  }

  if (e->op() == TO_ID)
  {
    int32_t i = -1;
    Expr *m = maybeEval(e, i);
    // Through a binding only while the name's record is older than the binding.
    if (evalIndex == -1 || i < evalIndex)
    {
      notNull(T, e);
      // A false name may also hold 0 or false, so null is recorded only when the name was compared
      // with null.
      if (flags & SF_NULL_COMPARISON)
        isNull(F, e);
    }
    // With «local c = a != null», a test of c goes on to the comparison and marks a as well,
    // provided a's record is older than c's.
    if (m != e)
      speculate(m, T, F, visited, i, flags, false, depth + 1);
    return;
  }

  if (e->op() == TO_GETFIELD || e->op() == TO_GETSLOT)
  {
    // A true member value needs a receiver, and for a slot also a key. A false one proves nothing,
    // as the member itself may be false.
    const AccessExpr *access = static_cast<const AccessExpr *>(e);
    notNull(T, extractReceiver(unwrap(access->_receiver)));
    if (e->op() == TO_GETSLOT)
      notNull(T, unwrap(static_cast<const GetSlotExpr *>(e)->_key));
    return;
  }

  switch (op)
  {
    case TO_EQ:
    {
      Expr *lhs = unwrap(as_bin(e)->_lhs), *rhs = unwrap(as_bin(e)->_rhs);
      const Expr *literal = is_literal(lhs) ? lhs : is_literal(rhs) ? rhs : nullptr;
      if (!literal)
        return;
      Expr *other = literal == lhs ? rhs : lhs;
      if (static_cast<const LiteralExpr *>(literal)->isNull())
      {
        // For «a == null» the name can be true only where the comparison is false, so the scopes
        // go in swapped: a becomes not null in F and, through the flag, null in T.
        speculate(other, F, T, visited, evalIndex, flags | SF_NULL_COMPARISON, false, depth + 1);
        return;
      }
      notNull(T, extractReceiver(other));
      const Expr *tested = nullptr;
      const LiteralExpr *typeName = nullptr;
      if (!detectTypeOfPattern(e, tested, typeName))
        return;
      const Id *r = extractReceiver(tested);
      if (!r)
        return;
      if (strcmp(typeName->s(), "null") == 0)
      {
        // In «typeof a?.b == "null"» the member can be null while a is not, so null is recorded
        // only when the tested expression is the name itself.
        if (tested == r)
          isNull(T, r);
        notNull(F, r);
      }
      else
        notNull(T, r);
      return;
    }
    case TO_3CMP:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
      for (const Expr *operand : {as_bin(e)->_lhs, as_bin(e)->_rhs})
        if (const Expr *o = unwrap(operand); o && o->op() == TO_ID)
          notNull(T, o);
      return;
    case TO_ANDAND:
    {
      Expr *lhs = as_bin(e)->_lhs, *rhs = as_bin(e)->_rhs;
      if (!F)
      {
        speculate(lhs, T, nullptr, visited, evalIndex, flags, operandsNegated, depth + 1);
        speculate(rhs, T, nullptr, visited, evalIndex, flags, operandsNegated, depth + 1);
        return;
      }
      // True when both were true; false when either was: only what both false cases prove stays.
      VarScope *const leftFalse = F->copy(arena, false);
      VarScope *const rightFalse = F->copy(arena, false);
      speculate(lhs, T, leftFalse, visited, evalIndex, flags, operandsNegated, depth + 1);
      speculate(rhs, T, rightFalse, visited, evalIndex, flags, operandsNegated, depth + 1);
      // When «a && b» is false, either operand may be the cause, so both wrote into their own copy
      // of F and the common part replaces F. For «a == null && b == null» one copy has a not null,
      // the other b not null, and neither fact survives.
      leftFalse->intersectScopes(rightFalse);
      F->copyFrom(leftFalse);
      leftFalse->releaseChain();
      rightFalse->releaseChain();
      return;
    }
    case TO_IN:
      notNull(T, extractReceiver(as_bin(e)->_lhs));
      notNull(T, extractReceiver(as_bin(e)->_rhs));
      return;
    case TO_INSTANCEOF: notNull(T, extractReceiver(as_bin(e)->_lhs)); return;
    default: return;
  }
}

bool CheckerVisitor::detectNullCPattern(TreeOp op, const Expr *e, const Id *&receiver) const
{
  if (op != TO_NE && op != TO_EQ && op != TO_GE && op != TO_GT && op != TO_LE && op != TO_LT)
    return false;
  if (e->op() < TO_NULLC || e->op() > TO_MODEQ)
    return false;
  const Expr *lhs = unwrap(as_bin(e)->_lhs), *rhs = unwrap(as_bin(e)->_rhs);
  const BinExpr *coalescing;
  const Expr *compared;
  if (lhs->op() == TO_NULLC)
  {
    coalescing = as_bin(lhs);
    compared = rhs;
  }
  else if (rhs->op() == TO_NULLC)
  {
    coalescing = as_bin(rhs);
    compared = lhs;
  }
  else
    return false;
  const Expr *def = unwrap(coalescing->_rhs);
  const Id *r = extractReceiver(unwrap(coalescing->_lhs));
  if (!r)
    return false;
  if (compared->op() == TO_ID || equalChecker.check(compared, def))
  {
    receiver = r;
    return true;
  }
  return false;
}

// Matches typeof x or type(x) compared with a string literal on either side. The outputs count
// only when the result is true: typeName may be set before the other operand fails the test.
bool CheckerVisitor::detectTypeOfPattern(Expr *e, const Expr *&tested, const LiteralExpr *&typeName)
{
  e = unwrap(e);
  if (!e || (e->op() != TO_EQ && e->op() != TO_NE))
    return false;
  Expr *lhs = unwrap(as_bin(e)->_lhs), *rhs = unwrap(as_bin(e)->_rhs);
  auto isString = [](const Expr *x) { return is_literal(x) && static_cast<const LiteralExpr *>(x)->kind() == LK_STRING; };
  Expr *other;
  if (is_literal(lhs))
  {
    if (is_literal(rhs) || !isString(lhs))
      return false;
    typeName = static_cast<const LiteralExpr *>(lhs);
    other = rhs;
  }
  else
  {
    if (!isString(rhs))
      return false;
    typeName = static_cast<const LiteralExpr *>(rhs);
    other = lhs;
  }
  if (other->op() == TO_TYPEOF)
  {
    tested = unwrap(static_cast<const UnExpr *>(other)->_arg);
    return true;
  }
  if (other->op() == TO_CALL)
  {
    CallExpr *call = static_cast<CallExpr *>(other);
    // The callee is evaluated, so with «local t = type» the call t(x) matches too, while a name
    // that holds a local function evaluates to that function and does not.
    const Expr *callee = call->_args.size() == 1 ? maybeEval(call->_callee) : nullptr;
    if (callee && callee->op() == TO_ID && strcmp(static_cast<const Id *>(callee)->name(), "type") == 0)
    {
      tested = unwrap(call->_args[0]);
      return true;
    }
  }
  return false;
}
} // namespace SQCompilation
