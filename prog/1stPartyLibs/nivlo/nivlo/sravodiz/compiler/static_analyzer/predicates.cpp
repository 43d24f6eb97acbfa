/*
 * Answers structural questions about syntax tree nodes for the analyzer's rules by looking at node
 * kinds and following child pointers. The expression helpers first peel wrapper nodes, each peeler
 * removing a different set, and the statement helpers look through blocks while skipping empty
 * statements. Results point into the tree that was passed in, and null means that nothing matched
 * or that the input was null. The functions keep no state between calls, so they can be called in
 * any order.
 */
#include "predicates.h"
#include "helper_visitors.h"
#include "node_equal_checker.h"

namespace SQCompilation
{
namespace
{
bool is_paren(const Expr *e) { return e && e->op() == TO_PAREN; }
// The cast is unchecked, so callers must have tested for a unary kind first.
const Expr *operand(const Expr *e) { return static_cast<const UnExpr *>(e)->_arg; }

bool initializer_calls(const Expr *init)
{
  if (!init)
    return false;
  CallExistsChecker calls;
  const_cast<Expr *>(init)->visit(&calls);
  return calls.found;
}

// The statements of a block that are not empty statements.
uint32_t non_empty_count(const Block *b, const Statement **only)
{
  // `only` ends up at the last non-empty statement and stays untouched when there is none, so it
  // identifies the single statement just when the count is 1.
  uint32_t n = 0;
  for (const Statement *s : b->_statements)
    if (s->op() != TO_EMPTY)
    {
      *only = s;
      ++n;
    }
  return n;
}
} // namespace

const Expr *deparen(const Expr *e)
{
  while (is_paren(e))
    e = operand(e);
  return e;
}

const Expr *unwrap(const Expr *e)
{
  while (e && (e->op() == TO_PAREN || e->op() == TO_STATIC_MEMO))
    e = operand(e);
  return e;
}

const Expr *unwrapConst(const Expr *e)
{
  while (e && (e->op() == TO_PAREN || e->op() == TO_STATIC_MEMO || e->op() == TO_INLINE_CONST))
    e = operand(e);
  return e;
}

const LiteralExpr *asStringLiteral(const Expr *e)
{
  e = unwrapConst(e);
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING
           ? static_cast<const LiteralExpr *>(e)
           : nullptr;
}

const Expr *deparenStatic(const Expr *e)
{
  // A static memo is removed only when it is outermost: `static ((x))` gives `x`, but `(static x)`
  // gives the memo node, where unwrap would give `x`.
  if (e && (e->op() == TO_PAREN || e->op() == TO_STATIC_MEMO))
    e = operand(e);
  return deparen(e);
}

bool looksLikeBooleanExpr(const Expr *e)
{
  if (!e)
    return false;
  switch (e->op())
  {
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_NOT: return true;
    case TO_LITERAL: return static_cast<const LiteralExpr *>(e)->kind() == LK_BOOL;
    case TO_ANDAND:
    case TO_OROR:
    case TO_NULLC: return looksLikeBooleanExpr(static_cast<const BinExpr *>(e)->_rhs);
    default: return false;
  }
}

bool isMutableDefaultValue(const Expr *e)
{
  e = deparenStatic(e);
  if (!e)
    return false;
  switch (e->op())
  {
    case TO_ARRAY:
    case TO_TABLE:
    case TO_CLASS:
    case TO_CALL:
    case TO_CLONE: return true;
    case TO_NULLC: return isMutableDefaultValue(static_cast<const BinExpr *>(e)->_rhs);
    case TO_TERNARY:
    {
      const TerExpr *t = static_cast<const TerExpr *>(e);
      return isMutableDefaultValue(t->_trueBranch) || isMutableDefaultValue(t->_falseBranch);
    }
    default: return false;
  }
}

const Statement *unwrapBodyNonEmpty(const Statement *s)
{
  while (s && s->op() == TO_BLOCK)
  {
    const Block *b = static_cast<const Block *>(s);
    // Clearing s lets the inner loop stop at the first hit from the end, and leaves null for a
    // block without one. A nested `{}` counts as non-empty, so `{ f(); {} }` descends into it and
    // yields null.
    s = nullptr;
    for (uint32_t i = b->_statements.size(); i > 0 && !s; --i)
      if (b->_statements[i - 1]->op() != TO_EMPTY)
        s = b->_statements[i - 1];
  }
  return s;
}

const Statement *unwrapSingleBlock(const Statement *s)
{
  while (s && s->op() == TO_BLOCK)
  {
    const Block *b = static_cast<const Block *>(s);
    const Statement *only = nullptr;
    const uint32_t n = non_empty_count(b, &only);
    if (n > 1)
      return b;
    s = n == 1 ? only : nullptr;
  }
  return s;
}

const IfStatement *findFirstEligibleNestedIf(const Statement *s)
{
  if (!s || s->op() != TO_BLOCK)
    return nullptr;
  const Block *b = static_cast<const Block *>(s);
  // The block the parser wraps round a branch written without braces has exactly its statement's span.
  if (b->_statements.size() == 1)
  {
    const SourceSpan &x = b->sourceSpan(), &y = b->_statements[0]->sourceSpan();
    if (x.beginLine == y.beginLine && x.beginColumn == y.beginColumn && x.endLine == y.endLine &&
        x.endColumn == y.endColumn)
      return nullptr;
  }
  for (const Statement *stmt : b->_statements)
  {
    // `{ let x = a; if (x) {} }` yields the `if`, while `let x = f()` before it yields null. Any
    // other kind of statement, even an empty one, ends the search.
    switch (stmt->op())
    {
      case TO_IF: return static_cast<const IfStatement *>(stmt);
      case TO_VAR:
        if (initializer_calls(static_cast<const VarDecl *>(stmt)->_expr))
          return nullptr;
        break;
      case TO_DECL_GROUP:
        for (const VarDecl *v : static_cast<const DeclGroup *>(stmt)->_decls)
          if (initializer_calls(v->_expr))
            return nullptr;
        break;
      default: return nullptr;
    }
  }
  return nullptr;
}

// The whole condition is compared before it is split, so `a && b` can match as a unit. Left
// operands are searched by recursion and right ones by the loop, which makes the leftmost match
// win. Operands of `||` are not entered.
const Expr *findRepeatedConditionAtom(const Expr *expr, const Expr *condition, const NodeEqualChecker &equal)
{
  expr = deparen(expr);
  for (condition = deparen(condition); condition; condition = deparen(condition))
  {
    if (equal.check(expr, condition))
      return condition;
    if (condition->op() != TO_ANDAND)
      return nullptr;
    const BinExpr *andand = static_cast<const BinExpr *>(condition);
    if (const Expr *found = findRepeatedConditionAtom(expr, andand->_lhs, equal))
      return found;
    condition = andand->_rhs;
  }
  return nullptr;
}

const Id *extractReceiver(const Expr *e)
{
  // Holds what stands left of the innermost null-safe link found so far, or e itself before there
  // is one. For `a?.b.c` the walk passes `.c`, then sets this to `a`. For `a.b?.c` it stays at
  // `a.b`, which is no identifier, so the answer is null.
  const Expr *remembered = e;
  for (const Expr *cur = e; cur;)
  {
    const Expr *inner = deparenStatic(cur);
    bool nullSafe;
    if (inner->op() == TO_CALL)
    {
      nullSafe = static_cast<const CallExpr *>(inner)->_isNullable;
      cur = static_cast<const CallExpr *>(inner)->_callee;
    }
    else if (inner->isAccessExpr())
    {
      nullSafe = static_cast<const AccessExpr *>(inner)->_isNullable;
      cur = static_cast<const AccessExpr *>(inner)->_receiver;
    }
    else
      break;
    if (nullSafe)
      remembered = cur;
  }
  return remembered && remembered->op() == TO_ID ? static_cast<const Id *>(remembered) : nullptr;
}
} // namespace SQCompilation
