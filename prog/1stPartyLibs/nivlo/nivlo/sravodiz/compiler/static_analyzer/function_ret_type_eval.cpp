/*
 * Works out from the syntax tree which kinds of values a statement can return, as a bit mask, and
 * whether control can run past its end. evalStmt walks the statements and merges the kinds of
 * their branches; at a return it hands the expression to evalExpr, which recurses through
 * operators and judges names by their prefixes. Questions about strings and called names go to the
 * checker, which must outlive the evaluator.
 */
#include "function_ret_type_eval.h"
#include "config.h"
#include "naming.h"

namespace SQCompilation
{
bool nameLooksBoolean(const char *name) { return hasAnyPrefix(name, function_should_return_bool_prefix); }

uint32_t FunctionReturnTypeEvaluator::evalExpr(const Expr *e)
{
  const TreeOp op = e->op();
  switch (op)
  {
    case TO_ID: return nameLooksBoolean(static_cast<const Id *>(e)->name()) ? RK_BOOL : RK_UNDETERMINED;
    case TO_NULLC:
    case TO_OROR:
    case TO_ANDAND: return evalCompoundBin(static_cast<const BinExpr *>(e));
    case TO_ASSIGN: return RK_NOTHING;
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_3CMP:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_MUL:
    case TO_DIV:
    case TO_SUB:
    case TO_BNOT:
    case TO_NEG:
    case TO_INC: return RK_NUMBER;
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return RK_BOOL;
    case TO_MOD: return canBeString(static_cast<const BinExpr *>(e)->_rhs) ? RK_UNDETERMINED : RK_NUMBER;
    case TO_ADD: return evalAddExpr(static_cast<const BinExpr *>(e));
    case TO_PAREN: return evalExpr(static_cast<const UnExpr *>(e)->_arg);
    case TO_LITERAL:
      switch (static_cast<const LiteralExpr *>(e)->kind())
      {
        case LK_STRING: return RK_STRING;
        case LK_BOOL: return RK_BOOL;
        case LK_NULL: return RK_NULL;
        default: return RK_NUMBER;
      }
    case TO_ARRAY: return RK_ARRAY;
    case TO_TABLE: return RK_TABLE;
    case TO_CLASS: return RK_CLASS;
    case TO_FUNCTION: return RK_FUNCTION;
    case TO_GETFIELD:
    {
      const GetFieldExpr *f = static_cast<const GetFieldExpr *>(e);
      // With the built-in prefixes, a nullable field `isReady` gives RK_BOOL | RK_NULL = 0x4 | 0x2
      // = 0x6.
      return (nameLooksBoolean(f->_fieldName) ? RK_BOOL : RK_UNDETERMINED) | (f->_isNullable ? RK_NULL : 0);
    }
    // Zero means that the slot adds no kind at all, not even RK_UNDETERMINED.
    case TO_GETSLOT: return static_cast<const GetSlotExpr *>(e)->_isNullable ? RK_NULL : 0;
    case TO_CALL: return evalCall(static_cast<const CallExpr *>(e));
    case TO_TERNARY:
    {
      const TerExpr *t = static_cast<const TerExpr *>(e);
      return evalExpr(t->_trueBranch) | evalExpr(t->_falseBranch);
    }
    default: return evalOther(e);
  }
}

uint32_t FunctionReturnTypeEvaluator::evalAddExpr(const BinExpr *e)
{
  SQ_COMPILER_CHECK(e->op() == TO_ADD, "e->op() == TO_ADD");
  // A string on either side decides the result, so `"a" + 1` collects 0x10 | 0x8 and comes back as
  // RK_STRING alone. A number comes next: `x + 1` loses the RK_UNDETERMINED of x.
  const uint32_t u = evalExpr(e->_lhs) | evalExpr(e->_rhs);
  if (u & RK_STRING)
    return RK_STRING;
  if (u & RK_NUMBER)
    return RK_NUMBER;
  return u;
}

uint32_t FunctionReturnTypeEvaluator::evalCall(const CallExpr *c)
{
  uint32_t kinds = canBeString(c) ? RK_STRING : 0;
  if (nameLooksBoolean(_checker->extractFunctionName(c)))
    kinds |= RK_BOOL;
  if (c->_isNullable)
    kinds |= RK_NULL;
  return kinds | RK_CALL;
}

uint32_t FunctionReturnTypeEvaluator::evalCompoundBin(const BinExpr *e)
{
  const TreeOp op = e->op();
  SQ_COMPILER_CHECK(op == TO_OROR || op == TO_ANDAND || op == TO_NULLC, "op is ||, && or ??");
  const uint32_t l = evalExpr(e->_lhs), r = evalExpr(e->_rhs), u = l | r;
  uint32_t result;
  if (op != TO_NULLC && (((l & RK_BOOL) && (r & RK_NUMBER)) || ((r & RK_BOOL) && (l & RK_NUMBER))))
    result = RK_BOOL;
  else if (r & RK_NULL)
    result = RK_NULL;
  else if (u & RK_STRING)
    result = RK_STRING;
  else
    result = r & ~(RK_CALL | RK_UNDETERMINED);
  return result | (u & RK_CALL);
}

ReturnTypeResult FunctionReturnTypeEvaluator::evalStmt(const Statement *s)
{
  switch (s->op())
  {
    case TO_BLOCK:
    {
      ReturnTypeResult r{0, false};
      // Statements after a return still add their kinds. Skipping empty ones keeps an empty
      // statement after a return from clearing terminates.
      for (const Statement *stmt : static_cast<const Block *>(s)->_statements)
        if (stmt->op() != TO_EMPTY)
        {
          const ReturnTypeResult one = evalStmt(stmt);
          r.kinds |= one.kinds;
          r.terminates = one.terminates; // the last statement decides
        }
      return r;
    }
    case TO_IF:
    {
      const IfStatement *i = static_cast<const IfStatement *>(s);
      const ReturnTypeResult t = evalStmt(i->_thenBranch);
      if (!i->_elseBranch)
        return {t.kinds, false};
      const ReturnTypeResult e = evalStmt(i->_elseBranch);
      return {t.kinds | e.kinds, t.terminates && e.terminates};
    }
    case TO_WHILE:
    case TO_DOWHILE:
    case TO_FOR:
    // A return in the body adds its kinds but never makes the loop terminating, since a `while`
    // body may not run at all.
    case TO_FOREACH: return {evalStmt(static_cast<const LoopStatement *>(s)->_body).kinds, false};
    case TO_SWITCH: return evalSwitch(static_cast<const SwitchStatement *>(s));
    case TO_RETURN:
    {
      const Expr *value = static_cast<const ReturnStatement *>(s)->_arg;
      return {value ? evalExpr(value) : RK_NOTHING, true};
    }
    case TO_THROW: return {RK_THROW, true};
    case TO_TRY:
    {
      const TryStatement *t = static_cast<const TryStatement *>(s);
      ReturnTypeResult r = evalStmt(t->_tryStmt);
      // An exception may leave the try body early, so each catch must terminate as well for the
      // whole to do so.
      for (const CatchClause &c : t->_catches)
      {
        const ReturnTypeResult one = evalStmt(c.body);
        r.kinds |= one.kinds;
        r.terminates = r.terminates && one.terminates;
      }
      return r;
    }
    default: return {0, false};
  }
}

ReturnTypeResult FunctionReturnTypeEvaluator::evalSwitch(const SwitchStatement *s)
{
  ReturnTypeResult r{0, false};
  // A sole case with `return 1` and a default that throws give 0x8 | 0x400 = 0x408 and terminates
  // true. Without a default, terminates stays false, because an unmatched value skips the cases.
  bool allTerminate = true;
  for (const SwitchCase &c : s->_cases)
  {
    const ReturnTypeResult one = evalStmt(c.stmt);
    r.kinds |= one.kinds;
    if (one.terminates)
      continue;
    // Only a case that ends in `break` leaves the switch; one that falls through leads into the next case.
    const Statement *last = c.stmt;
    // Descends through nested blocks, so `{ { break } }` is recognised. The emptiness test guards
    // the index size() - 1; an empty block ends the walk and counts as falling through.
    while (last->op() == TO_BLOCK && !static_cast<const Block *>(last)->_statements.empty())
    {
      const Block *b = static_cast<const Block *>(last);
      last = b->_statements[b->_statements.size() - 1];
    }
    if (last->op() == TO_BREAK)
      allTerminate = false;
  }
  if (s->_defaultCase.stmt)
  {
    const ReturnTypeResult d = evalStmt(s->_defaultCase.stmt);
    r.kinds |= d.kinds;
    r.terminates = allTerminate && d.terminates;
  }
  return r;
}
} // namespace SQCompilation
