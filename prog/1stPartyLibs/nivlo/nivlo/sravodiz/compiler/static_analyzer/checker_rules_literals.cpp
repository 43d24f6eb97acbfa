// Literal, call and naming rules: forgotten substitutions, placeholder indexes, well-known method calls and
// key names that differ from the function stored under them.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkForgotSubst(LiteralExpr *) {}
void CheckerVisitor::checkSubstArguments(CallExpr *) {}
void CheckerVisitor::checkExtendToAppend(CallExpr *) {}
void CheckerVisitor::checkMergeEmptyTable(CallExpr *) {}
void CheckerVisitor::checkEmptyArrayResize(CallExpr *) {}
void CheckerVisitor::checkKeyNameMismatch(Expr *, Expr *) {}
void CheckerVisitor::checkNewSlotNameMatch(BinExpr *) {}
} // namespace SQCompilation
