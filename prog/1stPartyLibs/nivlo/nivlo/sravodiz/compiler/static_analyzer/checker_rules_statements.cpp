// Statement sequence and loop rules: unreachable code, lost `do`, double assignments, formatting traps,
// duplicate and falling-through cases, mixed loop variables and loops that always leave.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkUnreachableCode(Block *) {}
void CheckerVisitor::checkForgottenDo(Block *) {}
void CheckerVisitor::checkAssignedTwice(Block *) {}
void CheckerVisitor::checkAssignedBack(Block *) {}
void CheckerVisitor::checkSuspiciousFormatting(Statement *, Statement *) {}
void CheckerVisitor::checkSuspiciousFormattingOfStetementSequence(Statement *, Statement *) {}
void CheckerVisitor::checkDuplicateSwitchCases(SwitchStatement *) {}
void CheckerVisitor::checkMissedBreak(SwitchStatement *) {}
void CheckerVisitor::checkVariableMismatchForLoop(ForStatement *) {}
void CheckerVisitor::checkUnterminatedLoop(LoopStatement *) {}
} // namespace SQCompilation
