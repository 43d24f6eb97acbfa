// Arithmetic, type-name, loop-direction and global-name rules, and the string classifier the return-type
// evaluator asks (it answers "no" until its family fills it).
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
bool CheckerVisitor::couldBeString(const Expr *) { return false; }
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
