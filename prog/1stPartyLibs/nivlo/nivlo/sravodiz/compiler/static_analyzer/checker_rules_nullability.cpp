// Nullability and emptiness rules: accesses, calls, indexes, loops and operands on values that may be null,
// null checks of values that cannot be null, and element accesses on containers that may be empty.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkAccessNullable(AccessExpr *) {}
void CheckerVisitor::checkAccessNullable(DestructuringDecl *) {}
void CheckerVisitor::checkCallNullable(CallExpr *) {}
void CheckerVisitor::checkNullableIndex(GetSlotExpr *) {}
void CheckerVisitor::checkNullableContainer(ForeachStatement *) {}
void CheckerVisitor::checkPotentiallyNullableOperands(BinExpr *) {}
void CheckerVisitor::checkCannotBeNull(BinExpr *) {}
void CheckerVisitor::checkCannotBeNull(CallExpr *) {}
void CheckerVisitor::checkUselessNullC(BinExpr *) {}
void CheckerVisitor::checkAccessPotentiallyEmpty(AccessExpr *) {}
} // namespace SQCompilation
