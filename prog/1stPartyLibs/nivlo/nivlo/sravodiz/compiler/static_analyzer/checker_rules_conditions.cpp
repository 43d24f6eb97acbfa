// Condition rules: constant conditions, conditions repeating an enclosing one, equal branches and empty
// bodies of `if`, `?:` and `while`.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkTernaryPriority(TerExpr *) {}
void CheckerVisitor::checkSameValues(TerExpr *) {}
void CheckerVisitor::checkAlwaysTrueOrFalse(Expr *) {}
void CheckerVisitor::checkDuplicateTernaryCondition(TerExpr *) {}
void CheckerVisitor::checkDuplicateIfBranches(IfStatement *) {}
void CheckerVisitor::checkDuplicateIfConditions(IfStatement *) {}
void CheckerVisitor::checkRepeatedNestedIfConditions(IfStatement *) {}
void CheckerVisitor::checkEmptyThenBody(IfStatement *) {}
void CheckerVisitor::checkEmptyWhileBody(WhileStatement *) {}
} // namespace SQCompilation
