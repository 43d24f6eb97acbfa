// Member access and mutation rules: `this` in static members, enum constants read through their enum,
// fields missing from host values, shared mutable defaults, lambda parameters and containers changed in
// their own loop.
#include "checker_visitor.h"
#include "predicates.h"
#include <sqobject.h>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_field_or_slot_access(const Expr *e) { return e && (e->op() == TO_GETFIELD || e->op() == TO_GETSLOT); }

// A range test over TreeOp, so it holds only while the compound assignments stay contiguous
// between TO_PLUSEQ and TO_MODEQ in that enum.
bool is_compound_assignment(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

// The receiver of a field or slot access through parentheses and static memos, or null.
const Expr *unwrapped_access_receiver(const Expr *e)
{
  e = deparenStatic(e);
  return is_field_or_slot_access(e) ? static_cast<const AccessExpr *>(e)->_receiver : nullptr;
}

// Looks only at the block's own last statement, not into nested blocks. A `continue` does not
// count, since the loop goes on walking its container after it.
bool ends_in_exit(const Block *block)
{
  const ArenaVector<Statement *> &statements = block->_statements;
  if (statements.empty())
    return false;
  const TreeOp op = statements[statements.size() - 1]->op();
  return op == TO_RETURN || op == TO_THROW || op == TO_BREAK;
}
} // namespace

void CheckerVisitor::checkAccessFromStatic(GetFieldExpr *access)
{
  const Expr *receiver = access->_receiver;
  if (reportsMuted || receiver->op() != TO_ID || strcmp(static_cast<const Id *>(receiver)->name(), "this") != 0)
    return;
  // Climbs from the innermost node to the nearest table member, and that member alone decides.
  // Functions nested inside a static method are climbed through, so `this` in them is judged as in
  // the method itself.
  for (size_t i = nodeStack.size(); i-- > 0;)
  {
    if (nodeStack[i].sst != SST_TABLE_MEMBER)
      continue;
    const TableMember *member = nodeStack[i].member;
    // The member must sit directly under a class on the stack, so a member of a table literal
    // inside a static method ends the search with no report. Testing `i == 0` first keeps `i - 1`
    // from wrapping.
    if (i == 0 || nodeStack[i - 1].sst != SST_NODE || nodeStack[i - 1].n->op() != TO_CLASS ||
        !(member->flags & TMF_STATIC))
      return;
    const ClassExpr *cls = static_cast<const ClassExpr *>(nodeStack[i - 1].n);
    for (const TableMember &m : cls->_members)
      if (const LiteralExpr *key = m.key && m.key->op() == TO_LITERAL ? static_cast<const LiteralExpr *>(m.key) : nullptr;
          key && key->kind() == LK_STRING && strcmp(key->s(), access->_fieldName) == 0)
      {
        // Reading a static member through `this` is fine. A non-static match leaves the loop and
        // is reported, and so is a name the class does not declare at all. Only members with a
        // string literal key can match.
        if (m.flags & TMF_STATIC)
          return;
        break;
      }
    report(access, DI_USED_FROM_STATIC, access->_fieldName, "static member");
    return;
  }
}

void CheckerVisitor::checkEnumConstUsage(GetFieldExpr *access)
{
  if (reportsMuted)
    return;
  char buffer[64];
  const char *enumName = computeNameRef(access->_receiver, buffer, sizeof(buffer));
  const ValueRef *e = findValueInScopes(enumName);
  if (!e || e->info->kind != SK_ENUM)
    return;
  const size_t enumLength = strlen(enumName), fieldLength = strlen(access->_fieldName);
  // Enum constants are looked up under their joined name, so `Color.Red` needs 5 + 3 + 2 = 10
  // bytes: both names, the dot and the terminator, which the last memcpy brings along with the
  // field name.
  char *name = reinterpret_cast<char *>(arena->allocate(enumLength + fieldLength + 2));
  memcpy(name, enumName, enumLength);
  name[enumLength] = '.';
  memcpy(name + enumLength + 1, access->_fieldName, fieldLength + 1);
  if (ValueRef *constant = findValueInScopes(name))
    constant->info->used = true;
}

void CheckerVisitor::checkExternalField(GetFieldExpr *access)
{
  if (reportsMuted)
    return;
  const ValueRef *receiver = findValueForExpr(deparenStatic(access->_receiver));
  const ExternalValue *host = receiver ? receiver->externalValue : nullptr;
  // Instances are left out: a field missing from one is not reported here, and a field found in
  // one gets no value record.
  if (!host || sq_type(host->value) == OT_INSTANCE)
    return;
  HSRAVODIZVM vm = _ctx.getVm();
  // Whatever a read leaves on the stack goes with it, found or not.
  const SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, access->_fieldName, -1);
  HSQOBJECT key, found;
  sq_getstackobj(vm, -1, &key);
  const bool present = SQ_SUCCEEDED(sq_obj_get(vm, &host->value, &key, &found, SQFalse));
  // Must run before the stack is restored: until the record takes its reference, the stack may be
  // what keeps `found` alive. Storing it under the access lets a chained read such as `a.b.c` look
  // up `c` in the value found for `b`.
  if (present)
    astValues[access] = makeExternalValueRef(found, access); // the record holds its own reference
  sq_settop(vm, top);
  // A nullable access accepts a missing field, and a host with dynamic content may gain the field
  // later, so neither is reported.
  if (present || access->_isNullable || hasDynamicContent(host->value))
    return;
  const char *typeName = GetTypeName(host->value);
  report(access, DI_MISSING_FIELD, access->_fieldName, typeName);
  char where[128];
  snprintf(where, sizeof(where), "source of %s", typeName);
  // A second message that points at where the host value came from, using the position kept in its
  // record rather than a node of this tree.
  report(host->line, host->column, host->width, DI_SEE_OTHER, where);
}

void CheckerVisitor::reportMutatingSharedDefault(const Expr *object, const Node *at)
{
  if (reportsMuted)
    return;
  // Takes the object being changed, not the whole access: for `p.x = 1` the callers pass `p`, and
  // the message names the parameter whose default it may be.
  if (const ParamDecl *param = findMutatedSharedDefaultParam(object))
    report(at, DI_MUTATING_SHARED_DEFAULT, param->_name);
}

void CheckerVisitor::checkMutatingSharedDefault(IncExpr *inc)
{
  if (const Expr *receiver = unwrapped_access_receiver(inc->_arg))
    reportMutatingSharedDefault(receiver, inc);
}

void CheckerVisitor::checkMutatingSharedDefault(BinExpr *bin)
{
  const TreeOp op = bin->op();
  if (op != TO_ASSIGN && op != TO_NEWSLOT && !is_compound_assignment(op))
    return;
  // With no field or slot on the left there is no receiver and no report: `p = {}` only rebinds
  // the name, while `p.x = 1` or `p.x += 1` changes the object that the default shares.
  if (const Expr *receiver = unwrapped_access_receiver(bin->_lhs))
    reportMutatingSharedDefault(receiver, bin);
}

void CheckerVisitor::checkMutatingSharedDefault(UnExpr *del)
{
  if (del->op() != TO_DELETE)
    return;
  if (const Expr *receiver = unwrapped_access_receiver(del->_arg))
    reportMutatingSharedDefault(receiver, del);
}

void CheckerVisitor::checkParamAssignInLambda(BinExpr *bin)
{
  if (reportsMuted || bin->op() != TO_ASSIGN || bin->_lhs->op() != TO_ID || !currentInfo)
    return;
  const FunctionExpr *f = currentInfo->declaration;
  if (!f || !f->_isLambda)
    return;
  const char *name = static_cast<const Id *>(bin->_lhs)->name();
  const ValueRef *v = findValueInScopes(name);
  // The owner test limits the rule to the lambda's own parameters. Assigning a parameter of an
  // enclosing function from inside the lambda is not reported here.
  if (v && v->info->kind == SK_PARAMETER && v->info->declScope && v->info->declScope->owner == f)
    report(bin, DI_PARAM_ASSIGN_IN_LAMBDA, name);
}

void CheckerVisitor::checkContainerModification(UnExpr *del)
{
  if (reportsMuted || del->op() != TO_DELETE || !is_field_or_slot_access(del->_arg))
    return;
  reportModifyIfContainer(static_cast<const AccessExpr *>(del->_arg)->_receiver, del);
}

void CheckerVisitor::reportModifyIfContainer(const Expr *container, const Node *at)
{
  if (reportsMuted)
    return;
  // The stack size stands for "no loop found". The search runs from the inside out, so with nested
  // loops over equal containers the innermost one is taken.
  size_t loop = nodeStack.size();
  for (size_t i = nodeStack.size(); i-- > 0;)
    if (nodeStack[i].sst == SST_NODE && nodeStack[i].n->op() == TO_FOREACH &&
        equalChecker.check(static_cast<const ForeachStatement *>(nodeStack[i].n)->_container, container))
    {
      loop = i;
      break;
    }
  // From here each block between the change and the loop is tested, the loop's own body included.
  // In `foreach (k, v in t) { if (v) { delete t[k]; break } }` the inner block ends in `break`, so
  // nothing is reported; without the `break` it is.
  if (loop == nodeStack.size())
    return;
  // A change right before leaving the loop does not disturb the walk.
  for (size_t i = nodeStack.size(); i-- > loop + 1;)
    if (nodeStack[i].sst == SST_NODE && nodeStack[i].n->op() == TO_BLOCK &&
        ends_in_exit(static_cast<const Block *>(nodeStack[i].n)))
      return;
  report(at, DI_MODIFIED_CONTAINER);
}
} // namespace SQCompilation
