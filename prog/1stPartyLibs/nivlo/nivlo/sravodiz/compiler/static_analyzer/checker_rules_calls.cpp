// Call rules: argument counts and positions, format strings, callbacks, name-listed functions, persist ids
// and unused results.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkArguments(CallExpr *) {}
void CheckerVisitor::checkFormatArguments(CallExpr *) {}
void CheckerVisitor::checkSameArgsInCall(CallExpr *) {}
void CheckerVisitor::checkCallbackReturnValue(CallExpr *) {}
void CheckerVisitor::checkCallbackShouldNotReturn(CallExpr *) {}
void CheckerVisitor::checkBooleanLambda(CallExpr *) {}
void CheckerVisitor::checkForbiddenCall(CallExpr *) {}
void CheckerVisitor::checkForbiddenParentDir(CallExpr *) {}
void CheckerVisitor::checkCallFromRoot(CallExpr *) {}
void CheckerVisitor::checkPersistCall(CallExpr *) {}
void CheckerVisitor::checkUnwantedModification(CallExpr *) {}
void CheckerVisitor::checkContainerModification(CallExpr *) {}
void CheckerVisitor::checkMutatingSharedDefault(CallExpr *) {}
void CheckerVisitor::checkUnutilizedResult(ExprStatement *) {}
} // namespace SQCompilation
