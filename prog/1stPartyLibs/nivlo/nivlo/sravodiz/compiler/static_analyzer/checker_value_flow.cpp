// Value flow: seeing through names to the expressions they hold, and what assignments, compound assignments,
// increments and calls do to the records.
#include "checker_visitor.h"
#include "predicates.h"
#include "visited_set.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
constexpr size_t NAME_BUFFER = 128;

// Only a record with a definite expression may be looked through: a host value, an unknown or
// mixed state, or a missing expression stops the walk.
bool holds_expression(const ValueRef *v)
{
  return (v->state == VS_ASSIGNED || v->state == VS_INITIAL) && !v->externalValue && v->expression;
}
} // namespace

Expr *CheckerVisitor::maybeEval(Expr *e)
{
  int32_t evalIndex = -1;
  return maybeEval(e, evalIndex);
}

// evalIndex ends as that of the last record read. It stays as the caller set it when e has no
// record, so a start value of -1 means that none was found.
Expr *CheckerVisitor::maybeEval(Expr *e, int32_t &evalIndex)
{
  VisitedSet visited;
  return maybeEval(e, evalIndex, visited);
}

Expr *CheckerVisitor::maybeEval(Expr *e, int32_t &evalIndex, VisitedSet &visited)
{
  // A chain of names is followed in a loop; the visited set ends cycles («a = b; b = a»).
  while (e)
  {
    if (!visited.insert(e))
      return e;
    e = unwrap(e);
    const ValueRef *v = findValueForExpr(e);
    if (!v)
      return e;
    evalIndex = v->evalIndex;
    if (!holds_expression(v))
      return e;
    // A copy of another name («local a = b») is followed only while b has not changed since.
    if (v->sourceValue && v->expression->op() == TO_ID && v->sourceEvalIndex != v->sourceValue->evalIndex)
      return e;
    e = v->expression;
  }
  // Reached only when the first e is null, since holds_expression refuses records without an
  // expression.
  return nullptr;
}

ValueRef *CheckerVisitor::findValueForExpr(const Expr *e)
{
  e = unwrap(e);
  if (!e)
    return nullptr;
  if (!astValues.empty())
  {
    // Records tied to a node come before those found by name; the key is the unwrapped node.
    auto it = astValues.find(e);
    if (it != astValues.end())
      return it->second;
  }
  char buffer[NAME_BUFFER];
  return findValueInScopes(computeNameRef(e, buffer, sizeof(buffer)));
}

void CheckerVisitor::applyAssignmentToScope(BinExpr *bin)
{
  SQ_COMPILER_CHECK(bin->op() == TO_ASSIGN, "bin->op() == TO_ASSIGN");
  // Only plain names are tracked here; a left side such as a.b changes no record.
  if (bin->_lhs->op() != TO_ID)
    return;
  const char *name = static_cast<const Id *>(bin->_lhs)->name();
  // What the right side is, before the record changes (it may name the variable itself).
  const ValueRef *rhsValue = findValueForExpr(bin->_rhs);
  ExternalValue *external = rhsValue ? rhsValue->externalValue : nullptr;
  const bool nullable = isPotentiallyNullable(bin->_rhs);

  Found found = lookup(name, currentScope);
  ValueRef *v = found.value;
  if (!v)
  {
    // A name without a record gets one in the current scope, and the function being visited notes
    // the change under that scope's owner.
    v = makeValueRef(makeSymbol(nullptr, SK_VARIABLE));
    declareSymbol(name, v);
    if (currentInfo)
      currentInfo->addModifiable(name, currentScope->owner);
  }
  else
    noteModified(found.key, v->info);
  v->expression = bin->_rhs;
  v->state = VS_ASSIGNED;
  v->externalValue = external;
  // Old facts about the name fall away. A value that may be null sets VF_NULL as possible; any
  // other value leaves no proof, as flagsNegative is emptied.
  v->flagsPositive = nullable ? VF_NULL : 0;
  v->flagsNegative = 0;
  v->lastAssigneeScope = currentScope;
  v->assigned = true;
  // The new index makes older copies stale: if «local a = b» noted 3 for b and b is then assigned
  // at 5, maybeEval stops at a and no longer looks into b.
  v->evalIndex = currentScope->evalId;
}

void CheckerVisitor::applyAssignEqToScope(BinExpr *bin)
{
  SQ_COMPILER_CHECK(bin->op() >= TO_PLUSEQ && bin->op() <= TO_MODEQ, "compound assignment");
  char buffer[NAME_BUFFER];
  const Found found = lookup(computeNameRef(bin->_lhs, buffer, sizeof(buffer)), currentScope);
  ValueRef *v = found.value;
  if (!v)
    return;
  noteModified(found.key, v->info);
  // Only variables lose their value; records of other kinds keep state and expression, but the
  // null facts go for them too.
  if (v->info->kind == SK_VARIABLE)
  {
    v->state = VS_UNKNOWN;
    v->expression = nullptr;
  }
  v->flagsPositive = v->flagsNegative = 0;
  v->evalIndex = currentScope->evalId;
}

void CheckerVisitor::applyBinaryToScope(BinExpr *bin)
{
  if (bin->op() == TO_ASSIGN)
    applyAssignmentToScope(bin);
  else if (bin->op() >= TO_PLUSEQ && bin->op() <= TO_MODEQ)
    applyAssignEqToScope(bin);
}

void CheckerVisitor::applyCallToScope(CallExpr *call)
{
  const Expr *callee = unwrap(call->_callee);
  if (callee->op() == TO_ID)
  {
    // A name without record (a global function) changes nothing.
    ValueRef *v = findValueInScopes(static_cast<const Id *>(callee)->name());
    if (!v)
      return;
    if (v->externalValue)
      applyUnknownInvocationToScope();
    else
      applyKnownInvocationToScope(v);
  }
  else if (callee->op() == TO_GETFIELD)
  {
    // A member call is known when its dotted name, such as a.f, has a record of its own.
    char buffer[NAME_BUFFER];
    const char *name = computeNameRef(callee, buffer, sizeof(buffer));
    if (ValueRef *v = findValueInScopes(name))
      applyKnownInvocationToScope(v);
    else if (!name || strcmp(name, "::") != 0)
      applyUnknownInvocationToScope();
  }
  else
    applyUnknownInvocationToScope();
}

void CheckerVisitor::applyKnownInvocationToScope(ValueRef *callee)
{
  if (callee->externalValue)
  {
    applyUnknownInvocationToScope();
    return;
  }
  if (callee->state == VS_MIXED || callee->state == VS_UNKNOWN || callee->state == VS_DECLARED)
    return;
  const Expr *f = unwrap(maybeEval(callee->expression));
  if (!f)
    return;
  const FunctionExpr *function = nullptr;
  if (f->op() == TO_FUNCTION)
    function = static_cast<const FunctionExpr *>(f);
  else if (f->op() == TO_CLASS)
    function = static_cast<const ClassExpr *>(f)->findConstructor();
  if (!function)
    return;
  // Functions get their record in pushFunctionScope; without one the call changes nothing.
  auto it = functionInfos.find(function);
  if (it == functionInfos.end())
    return;
  for (const FunctionInfo::Modifiable &m : it->second->modifiable)
  {
    // The variable of that function, in its scopes nearest to the call.
    VarScope *scope = currentScope->findScope(m.owner);
    Found found{nullptr, nullptr, nullptr};
    for (VarScope *s = scope; s && s->owner == m.owner && !found.value; s = s->parent)
      if (const SymbolMap::Entry *e = s->symbols.find(m.name, SymbolMap::hashOf(m.name)))
        found = {s, e->name, e->value};
    ValueRef *v = found.value;
    if (!v || v->info->kind != SK_VARIABLE)
      continue;
    // The calling function takes the change over into its own list, so a later call of that
    // function can forget the variable as well.
    noteModified(found.key, v->info);
    v->state = VS_UNKNOWN;
    v->expression = nullptr;
    v->flagsPositive = v->flagsNegative = 0;
  }
}

// A callee whose body cannot be followed may change any visible variable, so the records of
// variables out to the root scope lose their value and facts. Imports and other kinds keep theirs.
void CheckerVisitor::applyUnknownInvocationToScope()
{
  for (VarScope *s = currentScope; s; s = s->parent)
    for (const SymbolMap::Entry &e : s->symbols)
    {
      if (!e.name || e.value->info->kind != SK_VARIABLE)
        continue;
      ValueRef *v = e.value;
      noteModified(e.name, v->info);
      v->state = VS_UNKNOWN;
      v->expression = nullptr;
      v->externalValue = nullptr;
      v->flagsPositive = v->flagsNegative = 0;
    }
}
} // namespace SQCompilation
