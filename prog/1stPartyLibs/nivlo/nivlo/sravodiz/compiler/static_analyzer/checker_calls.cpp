// What is known of a called function, and the rule that starts the road of `require`: its module resolved
// through the host and its second requirement at file level reported.
#include "checker_visitor.h"
#include "predicates.h"
#include <string.h>

namespace SQCompilation
{
// Gives the last part of the callee's name only: `a.b.c()` yields "c". A callee of another kind,
// such as a slot access, has no name here.
const char *CheckerVisitor::extractFunctionName(const CallExpr *call)
{
  const Expr *callee = maybeEval(call->_callee);
  if (!callee)
    return nullptr;
  switch (callee->op())
  {
    case TO_ID: return static_cast<const Id *>(callee)->name();
    case TO_FUNCTION: return static_cast<const FunctionExpr *>(callee)->_name;
    case TO_GETFIELD: return static_cast<const GetFieldExpr *>(callee)->_fieldName;
    default: return nullptr;
  }
}

// Looks at the callee itself first, then at the value its name holds in the current scopes. For a
// class the constructor's record is returned; `isConstructor` is set even if the class has none
// and the result is null, so callers must test the flag separately.
FunctionInfo *CheckerVisitor::findFunctionInfo(Expr *callee, bool &isConstructor)
{
  isConstructor = false;
  auto infoOf = [&](const FunctionExpr *f) -> FunctionInfo * {
    auto it = f ? functionInfos.find(f) : functionInfos.end();
    return it == functionInfos.end() ? nullptr : it->second;
  };
  Expr *f = maybeEval(callee);
  if (!f)
    return nullptr;
  if (f->op() == TO_FUNCTION)
    return infoOf(static_cast<FunctionExpr *>(f));
  char buffer[128];
  const ValueRef *v = findValueInScopes(computeNameRef(f, buffer, sizeof(buffer)));
  // Relies on the order of the states: from VS_MIXED on, the stored expression is not taken as the
  // callee.
  if (!v || v->state >= VS_MIXED || !v->expression)
    return nullptr;
  f = maybeEval(v->expression);
  if (!f)
    return nullptr;
  if (f->op() == TO_FUNCTION)
    return infoOf(static_cast<FunctionExpr *>(f));
  if (f->op() == TO_CLASS)
  {
    isConstructor = true;
    return infoOf(static_cast<ClassExpr *>(f)->findConstructor());
  }
  return nullptr;
}

void CheckerVisitor::checkAlreadyRequired(CallExpr *call)
{
  // Loop bodies are also walked with reports muted; leaving here keeps that walk from handing on
  // the same call as well.
  if (reportsMuted || call->_args.size() != 1)
    return;
  const Expr *arg = maybeEval(call->_args[0]);
  if (!arg || arg->op() != TO_LITERAL || static_cast<const LiteralExpr *>(arg)->kind() != LK_STRING)
    return;
  const LiteralExpr *module = static_cast<const LiteralExpr *>(arg);
  bool isConstructor = false;
  const FunctionInfo *info = findFunctionInfo(call->_callee, isConstructor);
  if (isConstructor)
    return;
  const Expr *callee = call->_callee;
  const char *name = nullptr;
  // A function found by value goes by its declared name, whatever the call spells: a local
  // `require` holding a function named `load` is not a match. Without a record the spelling
  // decides, so `require` and `::require` qualify, while `obj.require` leaves the name null.
  if (info)
    name = info->declaration->_name;
  else if (callee->op() == TO_ID)
    name = static_cast<const Id *>(callee)->name();
  else if (callee->op() == TO_GETFIELD && static_cast<const GetFieldExpr *>(callee)->_receiver->op() == TO_ROOT_TABLE_ACCESS)
    name = static_cast<const GetFieldExpr *>(callee)->_fieldName;
  if (!name || (strcmp(name, "require") != 0 && strcmp(name, "require_optional") != 0))
    return;
  resolveRequire(call, module->s(), module->_length);
  noteRequiredModule(call, module->s());
}
} // namespace SQCompilation
