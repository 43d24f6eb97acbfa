// Function similarity, assigned-expression similarity and return rules.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkFunctionSimilarity(Block *) {}
void CheckerVisitor::checkFunctionSimilarity(TableExpr *) {}
void CheckerVisitor::checkAssignExpressionSimilarity(Block *) {}
void CheckerVisitor::checkFunctionReturns(FunctionExpr *) {}
} // namespace SQCompilation
