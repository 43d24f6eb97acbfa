// Arithmetic, type-name, loop-direction and global-name rules, and the string classifier that the
// return-type evaluator and the nullability rules ask.
#include "checker_visitor.h"
#include "config.h"
#include "predicates.h"
#include <algorithm>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_string_literal(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING;
}
} // namespace

// Judges by form and by one evaluation step, so false means no sign of a string was found, not
// that the value cannot be one. Running into the depth limit also gives false.
bool CheckerVisitor::couldBeString(const Expr *e)
{
  // `+` chains recurse on their right operand only; the left one is followed in the loop.
  for (int depth = 0; (e = unwrap(e)) != nullptr && depth < MAX_RECURSION; ++depth)
  {
    switch (e->op())
    {
      case TO_LITERAL: return is_string_literal(e);
      case TO_NULLC:
        if (!is_string_literal(unwrap(static_cast<const BinExpr *>(e)->_rhs)))
          break;
        e = static_cast<const BinExpr *>(e)->_lhs;
        continue;
      case TO_CALL:
      {
        const Expr *callee = static_cast<const CallExpr *>(e)->_callee;
        const char *name = callee->op() == TO_ID         ? static_cast<const Id *>(callee)->name()
                           : callee->op() == TO_GETFIELD ? static_cast<const GetFieldExpr *>(callee)->_fieldName
                                                         : nullptr;
        if (!name)
          break;
        const auto &list = function_can_return_string;
        // `loc` counts as returning a string whatever the configured list holds.
        return std::find(list.begin(), list.end(), name) != list.end() || strcmp(name, "loc") == 0;
      }
      case TO_ADD:
        // One string operand makes the whole sum a string, so `1 + "a"` answers true through its
        // right side and `"a" + 1` through its left.
        if (couldBeString(static_cast<const BinExpr *>(e)->_lhs))
          return true;
        e = static_cast<const BinExpr *>(e)->_rhs;
        continue;
      default: break;
    }
    // The evaluated value is not fed back into the loop: it must itself be a string literal, and a
    // result equal to e adds nothing new. The const_cast is there because maybeEval takes a
    // non-const node.
    const Expr *m = maybeEval(const_cast<Expr *>(e));
    return m != e && m && m->op() == TO_LITERAL && is_string_literal(m);
  }
  return false;
}

namespace
{
// Returns null unless the kind matches, so a caller that gets a node may read the _value member
// belonging to that kind.
const LiteralExpr *as_literal(const Expr *e, LiteralKind kind)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == kind
           ? static_cast<const LiteralExpr *>(e)
           : nullptr;
}

bool is_declaration_literal(const Expr *e)
{
  return e && (e->op() == TO_ARRAY || e->op() == TO_TABLE || e->op() == TO_CLASS || e->op() == TO_FUNCTION);
}

bool is_id_named(const Expr *e, const char *name)
{
  e = deparen(e);
  return e && e->op() == TO_ID && strcmp(static_cast<const Id *>(e)->name(), name) == 0;
}
} // namespace

// Looks at the evaluated operands, so a name whose value maybeEval can follow is judged like the
// number itself. The order matters: zero divisors leave first, then -1, and the remainder is taken
// last.
void CheckerVisitor::checkIntDivByZero(BinExpr *bin)
{
  if (reportsMuted)
    return;
  const TreeOp op = bin->op();
  if (op != TO_DIV && op != TO_MOD && op != TO_DIVEQ && op != TO_MODEQ)
    return;
  const Expr *l = maybeEval(bin->_lhs), *r = maybeEval(bin->_rhs);
  // Only numbers: null and false literals are stored as zero too, but are not divisors to speak of.
  const LiteralExpr *divisor = as_literal(r, LK_INT);
  if (!divisor)
    divisor = as_literal(r, LK_FLOAT);
  // Integer 0 and float 0.0 are both stored as all-zero bits, so one test on raw serves both
  // kinds. Leaving here also keeps the integer remainder below from dividing by zero.
  if (divisor && divisor->_value.raw == 0)
  {
    report(bin, DI_DIV_BY_ZERO);
    return;
  }
  // Rounding and overflow concern two integers; a float or an unknown operand on either side ends
  // the check.
  const LiteralExpr *a = as_literal(l, LK_INT), *b = as_literal(r, LK_INT);
  if (!a || !b)
    return;
  const int64_t x = a->_value.i, y = b->_value.i;
  // This has to come before the remainder, because INT64_MIN % -1 is undefined in C++ and can
  // trap.
  if (y == -1)
  {
    // The one quotient that does not fit; any other division by -1 is exact.
    if (x == INT64_MIN)
      report(bin, DI_INTEGER_OVERFLOW);
    return;
  }
  // 7 / 2 leaves 1, so the integer quotient drops a fraction and is reported; 8 / 2 leaves 0 and
  // passes.
  if (x % y != 0)
    report(bin, DI_ROUND_TO_INT);
}

// Reports an operand that evaluates to an array, table, class or function literal. Each side is
// reported on its own node, so one expression can give two reports.
void CheckerVisitor::checkDeclarationInArith(BinExpr *bin)
{
  if (reportsMuted)
    return;
  switch (bin->op())
  {
    case TO_ANDAND: case TO_OROR: case TO_3CMP: case TO_GE: case TO_GT: case TO_LE: case TO_LT: case TO_USHR:
    case TO_SHR: case TO_SHL: case TO_MUL: case TO_DIV: case TO_MOD: case TO_ADD: case TO_SUB: case TO_PLUSEQ:
    case TO_MINUSEQ: case TO_MULEQ: case TO_DIVEQ: case TO_MODEQ:
      break;
    default: return;
  }
  if (is_declaration_literal(maybeEval(bin->_lhs)))
    report(bin->_lhs, DI_DECL_IN_EXPRESSION);
  // The right side of && and || is let through because it can be the value of the whole
  // expression, as in `x || {}`, and is not computed with.
  if (bin->op() != TO_ANDAND && bin->op() != TO_OROR && is_declaration_literal(maybeEval(bin->_rhs)))
    report(bin->_rhs, DI_DECL_IN_EXPRESSION);
}

void CheckerVisitor::checkPlusString(BinExpr *bin)
{
  if (reportsMuted || (bin->op() != TO_ADD && bin->op() != TO_PLUSEQ))
    return;
  if (couldBeString(maybeEval(bin->_lhs)) || couldBeString(maybeEval(bin->_rhs)))
    report(bin, DI_PLUS_STRING);
}

// The operand is evaluated before it is unwrapped, so a name holding the result of `typeof x` can
// count as well as `typeof` written in place.
bool CheckerVisitor::isTypeofResult(Expr *e)
{
  const Expr *m = unwrapConst(maybeEval(e));
  return m && m->op() == TO_TYPEOF;
}

// Accepts a one-argument call whose callee evaluates to the identifier `type`, provided that name
// still means the built-in function.
bool CheckerVisitor::isTypeFunctionResult(Expr *e)
{
  const Expr *m = unwrapConst(maybeEval(e));
  if (!m || m->op() != TO_CALL)
    return false;
  const CallExpr *call = static_cast<const CallExpr *>(m);
  if (call->_args.size() != 1 || !is_id_named(unwrapConst(maybeEval(call->_callee)), "type"))
    return false;
  // A `type` declared in the script hides the built-in one and its result may be any string. No
  // visible record, or an import without a declarator, is taken for the built-in.
  const ValueRef *v = findValueInScopes("type");
  return !v || (v->info->kind == SK_IMPORT && !v->info->declarator);
}

const LiteralExpr *CheckerVisitor::findStringLiteral(Expr *e) { return asStringLiteral(maybeEval(e)); }

// The shared frame of the `type(x)` and `typeof x` rules. isResult recognizes the side that yields
// a type name and check gets the string found on the other side. That string is passed on without
// a null test, so check has to cope with an operand that has no string literal.
void CheckerVisitor::checkTypeNameOperands(BinExpr *bin, bool (CheckerVisitor::*isResult)(Expr *), bool evaluate,
  void (CheckerVisitor::*check)(const LiteralExpr *))
{
  if (reportsMuted)
    return;
  const auto literal = [&](Expr *e) { return evaluate ? findStringLiteral(e) : asStringLiteral(e); };
  if (bin->op() == TO_EQ || bin->op() == TO_NE)
  {
    // The two sides are tested separately, so the literal may stand left or right of the
    // comparison.
    if ((this->*isResult)(bin->_lhs))
      (this->*check)(literal(bin->_rhs));
    if ((this->*isResult)(bin->_rhs))
      (this->*check)(literal(bin->_lhs));
  }
  else if (bin->op() == TO_IN && (this->*isResult)(bin->_lhs))
    forEachListedString(bin->_rhs, evaluate, check);
}

// Evaluation is on here, unlike for `typeof`: a type name reached through a variable is checked
// too.
void CheckerVisitor::checkInvalidTypeString(BinExpr *bin)
{
  checkTypeNameOperands(bin, &CheckerVisitor::isTypeFunctionResult, true, &CheckerVisitor::checkRuntimeTypeLiteral);
}

// The string is the one written beside `typeof`; a name bound to a string is not followed.
void CheckerVisitor::checkInvalidTypeofString(BinExpr *bin)
{
  checkTypeNameOperands(bin, &CheckerVisitor::isTypeofResult, false, &CheckerVisitor::checkRuntimeTypeofLiteral);
}

// Gives 1 for a value known to be positive, -1 for negative, and 0 for zero or unknown. Negations
// flip sign on the way down: for `-(2 + 3)` sign becomes -1, both terms give 1, and the result is
// -1.
int32_t CheckerVisitor::getNumericExpressionDirection(Expr *e)
{
  int32_t sign = 1;
  for (int depth = 0; e && depth < MAX_RECURSION; ++depth)
  {
    e = const_cast<Expr *>(deparenStatic(maybeEval(e)));
    if (!e)
      return 0;
    switch (e->op())
    {
      case TO_NEG:
        sign = -sign;
        e = static_cast<UnExpr *>(e)->_arg;
        continue;
      case TO_LITERAL:
      {
        const LiteralExpr *l = static_cast<const LiteralExpr *>(e);
        const double v = l->kind() == LK_INT ? double(l->_value.i) : l->kind() == LK_FLOAT ? double(l->_value.f) : 0.0;
        if (l->kind() != LK_INT && l->kind() != LK_FLOAT)
          return 0;
        return v > 0 ? sign : v < 0 ? -sign : 0;
      }
      case TO_ADD:
      case TO_SUB:
      {
        BinExpr *b = static_cast<BinExpr *>(e);
        const int32_t x = getNumericExpressionDirection(b->_lhs);
        const int32_t y = getNumericExpressionDirection(b->_rhs);
        // The sign of a sum is certain just when both terms pull the same way; for a subtraction
        // the right sign is flipped first. `5 - -3` has 1 and 1 and gives 1, while `5 - 3` has 1
        // and -1 and gives 0, because sizes are not compared.
        return x != 0 && x == (e->op() == TO_ADD ? y : -y) ? sign * x : 0;
      }
      default: return 0;
    }
  }
  return 0;
}

// Understands `v + step`, `v - step` and `step + v`. `step - v` gives 0, since it does not move v
// steadily in one direction.
int32_t CheckerVisitor::getForLoopAssignmentDirection(Expr *e, const char *v)
{
  e = const_cast<Expr *>(deparen(e));
  if (!e || (e->op() != TO_ADD && e->op() != TO_SUB))
    return 0;
  BinExpr *b = static_cast<BinExpr *>(e);
  if (is_id_named(b->_lhs, v))
    return e->op() == TO_ADD ? getNumericExpressionDirection(b->_rhs) : -getNumericExpressionDirection(b->_rhs);
  if (e->op() == TO_ADD && is_id_named(b->_rhs, v))
    return getNumericExpressionDirection(b->_lhs);
  return 0;
}

// Gives the direction in which the loop's step moves v, or 0 when the step is of another form,
// changes another variable or has an unknown sign. `i -= 2` gives -1, the negated direction of 2.
int32_t CheckerVisitor::getForLoopModifierDirection(Expr *u, const char *v)
{
  u = const_cast<Expr *>(deparen(u));
  if (!u)
    return 0;
  if (u->op() == TO_INC)
  {
    const IncExpr *inc = static_cast<const IncExpr *>(u);
    return is_id_named(inc->_arg, v) ? (inc->_diff > 0 ? 1 : -1) : 0;
  }
  if (u->op() != TO_PLUSEQ && u->op() != TO_MINUSEQ && u->op() != TO_ASSIGN)
    return 0;
  BinExpr *b = static_cast<BinExpr *>(u);
  if (!is_id_named(b->_lhs, v))
    return 0;
  if (u->op() == TO_PLUSEQ)
    return getNumericExpressionDirection(b->_rhs);
  if (u->op() == TO_MINUSEQ)
    return -getNumericExpressionDirection(b->_rhs);
  return getForLoopAssignmentDirection(b->_rhs, v);
}

// Compares the direction the condition calls for with the one the step takes. The loop variable
// comes from the initializer, either a declaration or an assignment to a plain name; other loops
// are not judged.
void CheckerVisitor::checkForLoopDirection(ForStatement *loop)
{
  if (reportsMuted || !loop->_init || !loop->_cond || !loop->_modifier)
    return;
  const char *v = nullptr;
  const Node *init = loop->_init;
  if (init->op() == TO_VAR)
    v = static_cast<const VarDecl *>(init)->_name;
  else if (init->op() == TO_ASSIGN)
  {
    const Expr *target = deparen(static_cast<const BinExpr *>(init)->_lhs);
    if (target && target->op() == TO_ID)
      v = static_cast<const Id *>(target)->name();
  }
  if (!v)
    return;
  const Expr *cond = deparen(loop->_cond);
  if (!cond || (cond->op() != TO_GE && cond->op() != TO_GT && cond->op() != TO_LE && cond->op() != TO_LT))
    return;
  const BinExpr *c = static_cast<const BinExpr *>(cond);
  const bool left = is_id_named(c->_lhs, v), right = is_id_named(c->_rhs, v);
  // Equal flags mean that v stands on neither side or on both, and then the condition sets no
  // direction.
  if (left == right)
    return;
  const bool upper = cond->op() == TO_LE || cond->op() == TO_LT;
  // `i < n` has upper and left both true and expects 1; `n > i` has both false and expects 1 as
  // well; `i > 0` has them different and expects -1.
  const int32_t expected = (upper == left) ? 1 : -1;
  const int32_t d = getForLoopModifierDirection(loop->_modifier, v);
  // An unknown direction stays silent, so a step such as `i += n` is reported just when the sign
  // of n can be worked out.
  if (d != 0 && d != expected)
    report(loop->_modifier, DI_FOR_DIRECTION);
}

void CheckerVisitor::checkDestructuredVarDefault(DestructuringDecl *decl, VarDecl *var)
{
  // The record changes in both passes over a loop body; only the report waits for the one with reports on.
  auto it = astValues.find(var);
  // The record for var has to be in astValues before this runs; a missing one is an internal
  // error, not a fault in the script.
  SQ_COMPILER_CHECK(it != astValues.end() && it->second, "vv");
  ValueRef *vv = it->second;
  if (Expr *def = maybeEval(var->_expr))
  {
    // From here on the variable stands for its default, so later lookups can follow its record to
    // that expression.
    vv->state = VS_INITIAL;
    vv->expression = def;
    return;
  }
  report(decl, DI_MISSING_DESTRUCTURED_VALUE, var->_name);
}

// Records a root table field as a use, unless it is the target of the slot creation around it,
// which checkNewGlobalSlot records as a declaration.
void CheckerVisitor::checkGlobalAccess(GetFieldExpr *access)
{
  // Runs in both passes over a loop body; the muted one records nothing, so each use is recorded once.
  if (access->_receiver->op() != TO_ROOT_TABLE_ACCESS)
    return;
  for (auto it = nodeStack.rbegin(); it != nodeStack.rend(); ++it)
  {
    if (it->sst != SST_NODE || it->n->op() != TO_NEWSLOT)
      continue;
    // The innermost `<-` alone is compared. In `::a <- ::b` the access to a is the target and is
    // skipped, while b is not the target and counts as a use.
    if (deparen(static_cast<const BinExpr *>(it->n)->_lhs) == access)
      return;
    break;
  }
  storeGlobalUsage(access->_fieldName, access);
}

// Unwraps the target with the same deparen as checkGlobalAccess, so both agree on what is a
// declaration. The muted pass is skipped so that a slot in a loop body is not stored twice.
void CheckerVisitor::checkNewGlobalSlot(BinExpr *bin)
{
  if (reportsMuted)
    return;
  const Expr *target = deparen(bin->_lhs);
  if (target && target->op() == TO_GETFIELD &&
      static_cast<const GetFieldExpr *>(target)->_receiver->op() == TO_ROOT_TABLE_ACCESS)
    storeGlobalDeclaration(static_cast<const GetFieldExpr *>(target)->_fieldName, target);
}
} // namespace SQCompilation
