// Nullability and emptiness rules: accesses, calls, indexes, loops and operands on values that may be null,
// null checks of values that cannot be null, and element accesses on containers that may be empty.
#include "checker_visitor.h"
#include "helper_visitors.h"
#include "predicates.h"
#include "visited_set.h"
#include <assert.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_access(const Expr *e) { return e && (e->op() == TO_GETFIELD || e->op() == TO_GETSLOT); }

// The access itself or one below it in its chain of field and slot accesses is null-safe.
bool is_safe_access(const AccessExpr *access)
{
  const Expr *e = access;
  while (is_access(e))
  {
    const AccessExpr *a = static_cast<const AccessExpr *>(e);
    if (a->_isNullable)
      return true;
    e = deparen(a->_receiver);
  }
  return false;
}

const char *id_name_or(const Expr *e, const char *otherwise)
{
  e = deparen(e);
  return e && e->op() == TO_ID ? static_cast<const Id *>(e)->name() : otherwise;
}

// What can never evaluate to null: arithmetic and comparison results, literals other than null, containers,
// functions and the like. `%` is left out on purpose: its result is not checked here.
bool cannot_be_null(const Expr *e)
{
  if (!e)
    return false;
  switch (e->op())
  {
    case TO_OR: case TO_XOR: case TO_AND: case TO_NE: case TO_EQ: case TO_3CMP: case TO_GE: case TO_GT:
    case TO_LE: case TO_LT: case TO_IN: case TO_INSTANCEOF: case TO_USHR: case TO_SHR: case TO_SHL:
    case TO_MUL: case TO_DIV: case TO_ADD: case TO_SUB: case TO_NOT: case TO_BNOT: case TO_NEG:
    case TO_TYPEOF: case TO_RESUME: case TO_BASE: case TO_ROOT_TABLE_ACCESS: case TO_INC: case TO_ARRAY:
    case TO_TABLE: case TO_CLASS: case TO_FUNCTION:
      return true;
    case TO_LITERAL: return !static_cast<const LiteralExpr *>(e)->isNull();
    default: return false;
  }
}
} // namespace

void CheckerVisitor::checkAccessNullable(AccessExpr *access)
{
  if (reportsMuted || is_safe_access(access))
    return;
  if (isPotentiallyNullable(access->_receiver))
    report(access->_receiver, DI_ACCESS_POTENTIALLY_NULLED, "expression", "container");
}

void CheckerVisitor::checkAccessNullable(DestructuringDecl *decl)
{
  if (reportsMuted || !decl->_initExpr)
    return;
  bool withoutDefault = false;
  for (const VarDecl *d : decl->_decls)
    withoutDefault = withoutDefault || d->_expr == nullptr;
  if (withoutDefault && isPotentiallyNullable(decl->_initExpr))
    report(decl, DI_ACCESS_POTENTIALLY_NULLED, id_name_or(decl->_initExpr, "expression"), "container");
}

void CheckerVisitor::checkCallNullable(CallExpr *call)
{
  if (reportsMuted || call->_isNullable)
    return;
  if (isPotentiallyNullable(call->_callee))
    report(call->_callee, DI_ACCESS_POTENTIALLY_NULLED, id_name_or(call->_callee, "expression"), "function");
}

void CheckerVisitor::checkNullableIndex(GetSlotExpr *access)
{
  if (reportsMuted || is_safe_access(access))
    return;
  if (isPotentiallyNullable(access->_key))
    report(access->_key, DI_POTENTIALLY_NULLED_INDEX);
}

void CheckerVisitor::checkNullableContainer(ForeachStatement *loop)
{
  if (reportsMuted || !loop->_container)
    return;
  if (isPotentiallyNullable(loop->_container))
    report(loop->_container, DI_POTENTIALLY_NULLED_CONTAINER);
}

void CheckerVisitor::checkPotentiallyNullableOperands(BinExpr *bin)
{
  if (reportsMuted)
    return;
  const char *text = nullptr;
  bool assignment = false;
  switch (bin->op())
  {
    case TO_GE: case TO_GT: case TO_LE: case TO_LT: text = "Comparison operation"; break;
    case TO_USHR: case TO_SHR: case TO_SHL: case TO_MUL: case TO_DIV: case TO_MOD: case TO_ADD: case TO_SUB:
    case TO_PLUSEQ: case TO_MINUSEQ: case TO_MULEQ: case TO_DIVEQ: case TO_MODEQ:
      text = "Arithmetic operation";
      break;
    case TO_ASSIGN: case TO_NEWSLOT: assignment = true; break;
    default: return;
  }
  const bool nl = isPotentiallyNullable(bin->_lhs);
  const bool nr = isPotentiallyNullable(bin->_rhs);
  if (!nl && !nr)
    return;
  // Strings take null in concatenation: "a" + null is a string.
  if (couldBeString(bin->_lhs) || couldBeString(bin->_rhs))
    return;
  if (assignment)
  {
    const Expr *target = deparen(bin->_lhs);
    if (nl && !(target && target->op() == TO_ID))
      report(bin->_lhs, DI_POTENTIALLY_NULLED_ASSIGN);
    return;
  }
  if (nl)
    report(bin->_lhs, DI_POTENTIALLY_NULLED_OPS, text);
  if (nr)
    report(bin->_rhs, DI_POTENTIALLY_NULLED_OPS, text);
}

// e cannot be null (both branches of a ternary, the default of `??`): "expr-cannot-be-null" at `at`.
static bool cannot_be_null_value(CheckerVisitor &checker, Expr *e)
{
  if (e && e->op() == TO_NULLC)
    e = checker.maybeEval(static_cast<BinExpr *>(e)->_rhs);
  if (e && e->op() == TO_TERNARY)
  {
    TerExpr *t = static_cast<TerExpr *>(e);
    return cannot_be_null(checker.maybeEval(t->_trueBranch)) && cannot_be_null(checker.maybeEval(t->_falseBranch));
  }
  return cannot_be_null(e);
}

void CheckerVisitor::checkCannotBeNull(BinExpr *bin)
{
  if (reportsMuted)
    return;
  if (bin->op() == TO_NULLC)
  {
    assert(bin->_lhs);
    if (cannot_be_null_value(*this, maybeEval(bin->_lhs)))
      report(bin->_lhs, DI_EXPR_CANNOT_BE_NULL, "null coalescing");
    return;
  }
  if (bin->op() != TO_EQ && bin->op() != TO_NE)
    return;
  const Expr *l = maybeEval(bin->_lhs), *r = maybeEval(bin->_rhs);
  const auto isNull = [](const Expr *e) { return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->isNull(); };
  Expr *other = isNull(l) ? bin->_rhs : isNull(r) ? bin->_lhs : nullptr;
  if (other && cannot_be_null_value(*this, maybeEval(other)))
    report(other, DI_EXPR_CANNOT_BE_NULL, "equal check");
}

void CheckerVisitor::checkCannotBeNull(CallExpr *call)
{
  if (reportsMuted || !call->_isNullable)
    return;
  if (cannot_be_null_value(*this, maybeEval(call->_callee)))
    report(call->_callee, DI_EXPR_CANNOT_BE_NULL, "call");
}

void CheckerVisitor::checkUselessNullC(BinExpr *bin)
{
  if (reportsMuted || bin->op() != TO_NULLC)
    return;
  const Expr *def = maybeEval(bin->_rhs);
  if (def && def->op() == TO_LITERAL && static_cast<const LiteralExpr *>(def)->isNull())
    report(bin, DI_USELESS_NULL_COALESCING);
}

bool CheckerVisitor::isEnclosingLoopVariable(const char *name)
{
  if (!name)
    return false;
  if (const ValueRef *v = findValueInScopes(name); v && v->info && v->info->kind == SK_ITERATION_VARIABLE)
    return true;
  for (const StackSlot &slot : nodeStack)
  {
    if (slot.sst != SST_NODE || slot.n->op() != TO_FOR)
      continue;
    const Node *init = static_cast<const ForStatement *>(slot.n)->_init;
    if (!init)
      continue;
    if (init->op() == TO_VAR && strcmp(static_cast<const VarDecl *>(init)->_name, name) == 0)
      return true;
    if (init->op() == TO_DECL_GROUP)
      for (const VarDecl *d : static_cast<const DeclGroup *>(init)->_decls)
        if (strcmp(d->_name, name) == 0)
          return true;
  }
  return false;
}

void CheckerVisitor::checkAccessPotentiallyEmpty(AccessExpr *access)
{
  if (reportsMuted || is_safe_access(access))
    return;
  // A method called on the element, or a slot being created, is not a read of a missing element.
  for (auto it = nodeStack.rbegin(); it != nodeStack.rend(); ++it)
  {
    if (it->sst != SST_NODE)
      continue;
    const Node *top = it->n;
    if (top->op() == TO_CALL && deparen(static_cast<const CallExpr *>(top)->_callee) == access)
      return;
    if (top->op() == TO_NEWSLOT && deparen(static_cast<const BinExpr *>(top)->_lhs) == access)
      return;
    break;
  }
  if (access->op() == TO_GETSLOT)
  {
    const Expr *key = deparen(static_cast<const GetSlotExpr *>(access)->_key);
    if (key && key->op() == TO_ID && isEnclosingLoopVariable(static_cast<const Id *>(key)->name()))
      return;
  }
  Expr *object = unwrap(access->_receiver);
  if (!object)
    return;
  VisitedSet visited;
  const Expr *c = findEmptyContainerValue(object, visited, false);
  if (!c)
    return;
  if (object->op() == TO_ID || is_access(object))
  {
    Node *body = root;
    if (const ValueRef *v = findValueForExpr(object); v && v->info && v->info->declScope && v->info->declScope->owner)
      body = v->info->declScope->owner->_body;
    ContainerFillOrTestFinder finder;
    finder.container = object;
    body->visit(&finder);
    if (finder.found)
      return;
  }
  report(access, DI_ACCESS_POTENTIALLY_EMPTY, id_name_or(object, "expression"), c->op() == TO_ARRAY ? "array" : "table");
}
} // namespace SQCompilation
