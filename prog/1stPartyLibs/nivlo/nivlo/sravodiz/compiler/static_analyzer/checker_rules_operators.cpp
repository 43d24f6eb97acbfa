// Operator and operand rules: precedence traps and operands that make an operation pointless.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkAndOrPriority(BinExpr *) {}
void CheckerVisitor::checkBitwiseParenBool(BinExpr *) {}
void CheckerVisitor::checkNullCoalescingPriority(BinExpr *) {}
void CheckerVisitor::checkAssignmentToItself(BinExpr *) {}
void CheckerVisitor::checkSameOperands(BinExpr *) {}
void CheckerVisitor::checkCopyOfExpression(BinExpr *) {}
void CheckerVisitor::checkConstInBoolExpr(BinExpr *) {}
void CheckerVisitor::checkShiftPriority(BinExpr *) {}
void CheckerVisitor::checkCompareWithContainer(BinExpr *) {}
} // namespace SQCompilation
