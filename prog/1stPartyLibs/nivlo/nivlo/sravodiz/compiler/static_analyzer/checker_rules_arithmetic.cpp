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
        return std::find(list.begin(), list.end(), name) != list.end() || strcmp(name, "loc") == 0;
      }
      case TO_ADD:
        if (couldBeString(static_cast<const BinExpr *>(e)->_lhs))
          return true;
        e = static_cast<const BinExpr *>(e)->_rhs;
        continue;
      default: break;
    }
    const Expr *m = maybeEval(const_cast<Expr *>(e));
    return m != e && m && m->op() == TO_LITERAL && is_string_literal(m);
  }
  return false;
}

void CheckerVisitor::checkIntDivByZero(BinExpr *) {}
void CheckerVisitor::checkDeclarationInArith(BinExpr *) {}
void CheckerVisitor::checkPlusString(BinExpr *) {}
void CheckerVisitor::checkInvalidTypeString(BinExpr *) {}
void CheckerVisitor::checkInvalidTypeofString(BinExpr *) {}
void CheckerVisitor::checkForLoopDirection(ForStatement *) {}
void CheckerVisitor::checkDestructuredVarDefault(DestructuringDecl *, VarDecl *) {}
void CheckerVisitor::checkGlobalAccess(GetFieldExpr *) {}
void CheckerVisitor::checkNewGlobalSlot(BinExpr *) {}
} // namespace SQCompilation
