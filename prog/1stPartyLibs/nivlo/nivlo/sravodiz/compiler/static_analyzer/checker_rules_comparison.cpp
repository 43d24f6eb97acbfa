// Comparison and logic rules: fixed conditions, subsumed `else if` conditions, comparisons with booleans,
// booleans in strange places, range checks and comparisons that can be written as one.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkAlwaysTrueOrFalse(BinExpr *) {}
void CheckerVisitor::checkSubsumedIfConditions(IfStatement *) {}
void CheckerVisitor::checkCompareWithBool(BinExpr *) {}
void CheckerVisitor::checkRelativeCompareWithBool(BinExpr *) {}
void CheckerVisitor::checkBoolToStrangePosition(BinExpr *) {}
void CheckerVisitor::checkBitwiseToBool(BinExpr *) {}
void CheckerVisitor::checkRangeCheck(BinExpr *) {}
void CheckerVisitor::checkCanBeSimplified(BinExpr *) {}
void CheckerVisitor::checkCanBeSimplified(TerExpr *) {}
void CheckerVisitor::checkBoolIndex(GetSlotExpr *) {}
} // namespace SQCompilation
