// Member access and mutation rules: `this` in static members, enum constants read through their enum,
// fields missing from host values, shared mutable defaults, lambda parameters and containers changed in
// their own loop.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"

namespace SQCompilation
{
void CheckerVisitor::checkAccessFromStatic(GetFieldExpr *) {}
void CheckerVisitor::checkEnumConstUsage(GetFieldExpr *) {}
void CheckerVisitor::checkExternalField(GetFieldExpr *) {}
void CheckerVisitor::checkMutatingSharedDefault(IncExpr *) {}
void CheckerVisitor::checkMutatingSharedDefault(BinExpr *) {}
void CheckerVisitor::checkMutatingSharedDefault(UnExpr *) {}
void CheckerVisitor::checkParamAssignInLambda(BinExpr *) {}
void CheckerVisitor::checkContainerModification(UnExpr *) {}
void CheckerVisitor::reportModifyIfContainer(const Expr *, const Node *) {}
void CheckerVisitor::reportMutatingSharedDefault(const Expr *, const Node *) {}
} // namespace SQCompilation
