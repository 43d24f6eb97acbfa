// The rule engine: one walk over a parsed source that keeps, for every visible name, what the name holds at
// the current point (its value record in a chain of scopes), moves those records through assignments, calls
// and branches, and runs the rules at each node in a fixed order. One instance per analysed source.
//
// The visits and the value flow live in checker_*.cpp by subject; each rule family has a file of its own
// (checker_rules_*.cpp). A rule returns at once while reportsMuted is set (the first, silent pass over a loop
// body), reports through report() and never changes the tree.
#pragma once
#include "../ast.h"
#include "../compilationcontext.h"
#include "breakable_scope.h"
#include "external_value.h"
#include "function_info.h"
#include "function_ret_type_eval.h"
#include "global_names.h"
#include "node_equal_checker.h"
#include "string_hash.h"
#include "symbol_info.h"
#include "value_ref.h"
#include "var_scope.h"
#include <sravodiz.h>
#include <stdint.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SQCompilation
{
class VisitedSet;

class CheckerVisitor : public Visitor, public IReturnTypeQueries
{
public:
  enum StackSlotType : int32_t
  {
    SST_NODE = 0,
    SST_TABLE_MEMBER = 1,
  };
  // One entry of the chain of nodes being visited: a node, or a member of a table or class literal.
  struct StackSlot
  {
    int32_t sst;
    union
    {
      Node *n;
      TableMember *member;
    };
  };

  explicit CheckerVisitor(SQCompilationContext &ctx);
  ~CheckerVisitor() override;
  CheckerVisitor(const CheckerVisitor &) = delete;
  CheckerVisitor &operator=(const CheckerVisitor &) = delete;

  // The only entry, once per instance: the host's bindings (a table, or anything else for none) become
  // imports of a root scope around the file's own block.
  void analyze(RootBlock *root, const HSQOBJECT *bindings);

  // Both do nothing while reportsMuted is set. The node form reports at the node's start, as wide as the
  // node when it stands on one line. The id is taken as an int: va_start needs a last named parameter that
  // undergoes no promotion.
  void report(const Node *node, int id, ...);
  void report(int line, int column, int width, int id, ...);

  // ---- records and scopes
  ValueRef *makeValueRef(SymbolInfo *info);
  SymbolInfo *makeSymbol(const void *declarator, SymbolKind kind, bool used = false);
  // currentScope.symbols[name] = v.
  void declareSymbol(const char *name, ValueRef *v);
  // From currentScope outwards; null for a null name or without a current scope.
  ValueRef *findValueInScopes(const char *name);
  // Makes f's FunctionInfo when there is none, then makes scope the current one.
  void pushFunctionScope(VarScope *scope, FunctionExpr *f);

  // ---- host values, requires, imports and global names
  void attachExternalValue(ValueRef *v, const tagSQObject &value, const Node *location);
  void attachExternalValue(ValueRef *v, const tagSQObject &value, int line, int column, int width);
  // A synthetic record, declared in no scope, holding the value.
  ValueRef *makeExternalValueRef(const tagSQObject &value, const Node *location);
  ExternalValue *findExternalValue(const Expr *e);
  void resolveRequire(CallExpr *call, const char *module, size_t length);
  void noteRequiredModule(CallExpr *call, const char *module);
  // Records nothing while reports are muted: every place has exactly one walk with reports on.
  void putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, const char *name, const Node *node);
  void storeGlobalDeclaration(const char *name, const Node *node);
  void storeGlobalUsage(const char *name, const Node *node);

  // ---- names of expressions
  static int32_t computeNameLength(const Expr *e);
  static int32_t computeNameLength(const GetFieldExpr *e);
  // The dotted name («a.b.c», «::.x», «base.f»), in `buffer` when it fits, else in the arena; null when e
  // has none.
  const char *computeNameRef(const Expr *e, char *buffer, size_t size);
  static void computeNameRef(const Expr *e, char *buffer, int32_t &position, int32_t size);
  static void computeNameRef(const GetFieldExpr *e, char *buffer, int32_t &position, int32_t size);
  static int32_t normalizeParamNameLength(const char *name);
  // Lower case without "_", in `buffer`, or in the arena when buffer is null.
  const char *normalizeParamName(const char *name, char *buffer);
  // The string key of the table slot (or `<-` target) that n is being stored into, or null.
  const char *findSlotNameInStack(const Node *n) const;
  // The last field name of a callee-like expression, or "".
  const char *findFieldName(const Expr *e);

  // ---- value flow
  Expr *maybeEval(Expr *e);
  Expr *maybeEval(Expr *e, int32_t &evalIndex);
  Expr *maybeEval(Expr *e, int32_t &evalIndex, VisitedSet &visited);
  ValueRef *findValueForExpr(const Expr *e);
  void applyAssignmentToScope(BinExpr *bin);
  void applyAssignEqToScope(BinExpr *bin);
  void applyBinaryToScope(BinExpr *bin);
  void applyCallToScope(CallExpr *call);
  void applyKnownInvocationToScope(ValueRef *callee);
  void applyUnknownInvocationToScope();
  void visitBinaryBranches(Expr *lhs, Expr *rhs, bool inverse);

  // ---- condition speculation
  void speculateIfConditionHeuristics(Expr *cond, VarScope *thenScope, VarScope *elseScope, bool invert);
  void speculateIfConditionHeuristics(Expr *cond, VarScope *thenScope, VarScope *elseScope, VisitedSet &visited,
    int32_t evalIndex, uint32_t flags, bool invert);
  void setValueFlags(const Expr *e, uint32_t positive, uint32_t negative);
  bool detectNullCPattern(TreeOp op, const Expr *e, const Id *&receiver) const;
  bool detectTypeOfPattern(Expr *e, const Expr *&tested, const LiteralExpr *&typeName);

  // ---- nullability and emptiness
  bool isPotentiallyNullable(Expr *e);
  bool isPotentiallyNullable(Expr *e, VisitedSet &visited);
  Expr *findEmptyContainerValue(Expr *e, VisitedSet &visited, bool literalCounts);
  // An iteration variable, or a variable declared by the initializer of an enclosing `for`.
  bool isEnclosingLoopVariable(const char *name);

  // ---- calls
  const char *extractFunctionName(const CallExpr *call) override;
  FunctionInfo *findFunctionInfo(Expr *callee, bool &isConstructor);
  void checkAlreadyRequired(CallExpr *call);

  // ---- the visits
  void visitNode(Node *node) override;
  void visitUnExpr(UnExpr *expr) override;
  void visitBinExpr(BinExpr *expr) override;
  void visitTerExpr(TerExpr *expr) override;
  void visitCallExpr(CallExpr *expr) override;
  void visitId(Id *id) override;
  void visitGetFieldExpr(GetFieldExpr *expr) override;
  void visitGetSlotExpr(GetSlotExpr *expr) override;
  void visitLiteralExpr(LiteralExpr *expr) override;
  void visitIncExpr(IncExpr *expr) override;
  void visitTableExpr(TableExpr *expr) override;
  void visitClassExpr(ClassExpr *expr) override;
  void visitFunctionExpr(FunctionExpr *expr) override;
  void visitBlock(Block *block) override;
  void visitIfStatement(IfStatement *stmt) override;
  void visitWhileStatement(WhileStatement *loop) override;
  void visitDoWhileStatement(DoWhileStatement *loop) override;
  void visitForStatement(ForStatement *loop) override;
  void visitForeachStatement(ForeachStatement *loop) override;
  void visitSwitchStatement(SwitchStatement *stmt) override;
  void visitTryStatement(TryStatement *stmt) override;
  void visitBreakStatement(BreakStatement *stmt) override;
  void visitContinueStatement(ContinueStatement *stmt) override;
  void visitExprStatement(ExprStatement *stmt) override;
  void visitVarDecl(VarDecl *decl) override;
  void visitParamDecl(ParamDecl *decl) override;
  void visitConstDecl(ConstDecl *decl) override;
  void visitEnumDecl(EnumDecl *decl) override;
  void visitDestructuringDecl(DestructuringDecl *decl) override;
  void visitImportStatement(ImportStmt *imp) override;

  // ---- rules of declarations
  void checkBindingNameMismatch(VarDecl *decl);
  void checkLetFunctionStyle(VarDecl *decl);

  // ---- the rule families' operations, each at its place in the visits (checker_rules_*.cpp)
  // Nullability and emptiness.
  void checkAccessNullable(AccessExpr *access);
  void checkAccessNullable(DestructuringDecl *decl);
  void checkCallNullable(CallExpr *call);
  void checkNullableIndex(GetSlotExpr *access);
  void checkNullableContainer(ForeachStatement *loop);
  void checkPotentiallyNullableOperands(BinExpr *bin);
  void checkCannotBeNull(BinExpr *bin);
  void checkCannotBeNull(CallExpr *call);
  void checkUselessNullC(BinExpr *bin);
  void checkAccessPotentiallyEmpty(AccessExpr *access);
  // Calls.
  void checkArguments(CallExpr *call);
  void checkFormatArguments(CallExpr *call);
  void checkSameArgsInCall(CallExpr *call);
  void checkCallbackReturnValue(CallExpr *call);
  void checkCallbackShouldNotReturn(CallExpr *call);
  void checkBooleanLambda(CallExpr *call);
  void checkForbiddenCall(CallExpr *call);
  void checkForbiddenParentDir(CallExpr *call);
  void checkCallFromRoot(CallExpr *call);
  void checkPersistCall(CallExpr *call);
  void checkUnwantedModification(CallExpr *call);
  void checkContainerModification(CallExpr *call);
  void checkMutatingSharedDefault(CallExpr *call);
  void checkUnutilizedResult(ExprStatement *stmt);
  // A callee that is a ternary of function literals: each literal the call does not fit is reported; true
  // when there was any literal (the other arity checks then stand aside).
  bool checkConditionalCalleeArity(CallExpr *call);
  bool shouldCallResultBeUtilized(const char *name, const CallExpr *call);
  // Comparisons and logic.
  void checkAlwaysTrueOrFalse(BinExpr *bin);
  // Two equality tests of one value against constants, one from each `op` chain (`&&` or `||`), that cannot
  // both hold (`&&`) or both fail (`||`): reported at `whole`, true. The search ends at the first such pair.
  bool compareEqualityChains(const Expr *x, const Expr *y, TreeOp op, const BinExpr *whole, int depth = 0);
  bool compareEqualityAtom(const Expr *chain, const BinExpr *test, TreeOp op, const BinExpr *whole, int depth = 0);
  void checkSubsumedIfConditions(IfStatement *stmt);
  void checkCompareWithBool(BinExpr *bin);
  void checkRelativeCompareWithBool(BinExpr *bin);
  void checkBoolToStrangePosition(BinExpr *bin);
  void checkBitwiseToBool(BinExpr *bin);
  void checkRangeCheck(BinExpr *bin);
  void checkCanBeSimplified(BinExpr *bin);
  void checkCanBeSimplified(TerExpr *ter);
  void checkBoolIndex(GetSlotExpr *access);
  // Arithmetic, type names, loop direction and global names.
  bool couldBeString(const Expr *e) override;
  void checkIntDivByZero(BinExpr *bin);
  void checkDeclarationInArith(BinExpr *bin);
  void checkPlusString(BinExpr *bin);
  bool isTypeofResult(Expr *e);
  // A call of the host's `type` with one argument (a local `type` is someone else's function).
  bool isTypeFunctionResult(Expr *e);
  const LiteralExpr *findStringLiteral(Expr *e);
  void checkInvalidTypeString(BinExpr *bin);
  void checkInvalidTypeofString(BinExpr *bin);
  // `==`, `!=` and `in` with an `isResult` operand: the string beside it, or each one listed, to `check`.
  void checkTypeNameOperands(BinExpr *bin, bool (CheckerVisitor::*isResult)(Expr *), bool evaluate,
    void (CheckerVisitor::*check)(const LiteralExpr *));
  void checkRuntimeTypeLiteralContainer(Expr *e);
  void checkForLoopDirection(ForStatement *loop);
  // The sign of a numeric expression (1, -1) or 0 when it is not known.
  int32_t getNumericExpressionDirection(Expr *e);
  int32_t getForLoopAssignmentDirection(Expr *e, const char *v);
  int32_t getForLoopModifierDirection(Expr *u, const char *v);
  void checkDestructuredVarDefault(DestructuringDecl *decl, VarDecl *var);
  void checkGlobalAccess(GetFieldExpr *access);
  void checkNewGlobalSlot(BinExpr *bin);
  // Operators and operands.
  void checkAndOrPriority(BinExpr *bin);
  void checkBitwiseParenBool(BinExpr *bin);
  void checkNullCoalescingPriority(BinExpr *bin);
  void checkAssignmentToItself(BinExpr *bin);
  void checkSameOperands(BinExpr *bin);
  void checkCopyOfExpression(BinExpr *bin);
  void checkConstInBoolExpr(BinExpr *bin);
  void checkShiftPriority(BinExpr *bin);
  void checkCompareWithContainer(BinExpr *bin);
  // Conditions.
  void checkTernaryPriority(TerExpr *ter);
  void checkSameValues(TerExpr *ter);
  void checkAlwaysTrueOrFalse(Expr *condition);
  void checkDuplicateTernaryCondition(TerExpr *ter);
  void checkDuplicateIfBranches(IfStatement *stmt);
  void checkDuplicateIfConditions(IfStatement *stmt);
  void checkRepeatedNestedIfConditions(IfStatement *stmt);
  void checkEmptyThenBody(IfStatement *stmt);
  void checkEmptyWhileBody(WhileStatement *loop);
  // Statement sequences and loops.
  void checkUnreachableCode(Block *block);
  void checkForgottenDo(Block *block);
  void checkAssignedTwice(Block *block);
  void checkAssignedBack(Block *block);
  void checkSuspiciousFormatting(Statement *body, Statement *owner);
  void checkSuspiciousFormattingOfStetementSequence(Statement *previous, Statement *next);
  void checkDuplicateSwitchCases(SwitchStatement *stmt);
  void checkMissedBreak(SwitchStatement *stmt);
  void checkVariableMismatchForLoop(ForStatement *loop);
  void checkUnterminatedLoop(LoopStatement *loop);
  // Literals, well-known calls and names.
  void checkForgotSubst(LiteralExpr *literal);
  void checkSubstArguments(CallExpr *call);
  void checkExtendToAppend(CallExpr *call);
  void checkMergeEmptyTable(CallExpr *call);
  void checkEmptyArrayResize(CallExpr *call);
  // Strings compared with what `type()` and `typeof` give; each does nothing for null.
  void checkRuntimeTypeLiteral(const LiteralExpr *literal);
  void checkRuntimeTypeofLiteral(const LiteralExpr *literal);
  void checkRuntimeTypeofLiteralContainer(Expr *e);
  // Each string element of an array literal, each string key of a table literal (also behind «.totable()»),
  // to `check`; with `evaluate` the container and its items are followed through their values.
  void forEachListedString(Expr *e, bool evaluate, void (CheckerVisitor::*check)(const LiteralExpr *));
  void checkKeyNameMismatch(Expr *key, Expr *value);
  void checkNewSlotNameMatch(BinExpr *bin);
  // Similar functions and assignments, and returns.
  void checkFunctionSimilarity(Block *block);
  void checkFunctionSimilarity(TableExpr *table);
  void checkAssignExpressionSimilarity(Block *block);
  void checkFunctionReturns(FunctionExpr *f);
  // Member access and mutation.
  void checkAccessFromStatic(GetFieldExpr *access);
  void checkEnumConstUsage(GetFieldExpr *access);
  void checkExternalField(GetFieldExpr *access);
  void checkMutatingSharedDefault(IncExpr *inc);
  void checkMutatingSharedDefault(BinExpr *bin);
  void checkMutatingSharedDefault(UnExpr *del);
  void checkParamAssignInLambda(BinExpr *bin);
  void checkContainerModification(UnExpr *del);
  // Shared by the call, increment, assignment and delete forms.
  void reportModifyIfContainer(const Expr *container, const Node *at);
  void reportMutatingSharedDefault(const Expr *object, const Node *at);
  // The declaration of a parameter with a mutable default that still holds its incoming value, or null.
  const ParamDecl *findMutatedSharedDefaultParam(const Expr *e);

  // ---- state (in this order)
  const int32_t functionComplexityThreshold = 45;
  const int32_t assignComplexityThreshold = 23;
  const int32_t assignComplexityDivisor = 33;
  SQCompilationContext &_ctx;
  NodeEqualChecker equalChecker;
  std::vector<StackSlot> nodeStack;
  VarScope *currentScope = nullptr;
  BreakableScope *currentLoop = nullptr;
  std::unordered_map<const FunctionExpr *, FunctionInfo *> functionInfos;
  std::unordered_set<const char *, StringHasher, StringEqualer> requiredModules;
  std::unordered_set<const char *, StringHasher, StringEqualer> persistIds;
  std::unordered_set<const Expr *> checkedConditions;
  // The links of `||`, `&&` and `|` chains already reported as copies: each enclosing link of a chain walks
  // the same links, and one place gets one report.
  std::unordered_set<const Expr *> copiedLinks;
  std::unordered_set<std::string> importedFields;
  std::unordered_set<std::string> wildcardImportedModules;
  std::unordered_set<std::string> namedImportedModules;
  std::unordered_map<const Node *, ValueRef *> astValues;
  Arena *arena;
  ExternalValueTable externalValues;
  FunctionInfo *currentInfo = nullptr;
  RootBlock *root = nullptr;
  LiteralExpr trueLiteral;
  LiteralExpr falseLiteral;
  LiteralExpr nullLiteral;
  bool reportsMuted = false;

private:
  friend struct BreakableScope;
  class NodeSlot;

  // The record of a name with its scope and the name's text as the scope keeps it.
  struct Found
  {
    VarScope *scope;
    const char *key;
    ValueRef *value;
  };
  Found lookup(const char *name, VarScope *from);
  // Variables modified by a call or an assignment are noted in the record of the function being visited.
  void noteModified(const char *key, const SymbolInfo *info);
  // Makes scope current for one call of setValueFlags.
  void setValueFlagsIn(VarScope *scope, const Expr *e, uint32_t positive, uint32_t negative);
  void speculate(Expr *cond, VarScope *thenScope, VarScope *elseScope, VisitedSet &visited, int32_t evalIndex,
    uint32_t flags, bool invert, int depth);
  bool nullableImpl(Expr *e, VisitedSet &visited, int depth);
  bool ternaryNullable(TerExpr *t, VisitedSet &visited, int depth);
  Expr *emptyContainerImpl(Expr *e, VisitedSet &visited, bool literalCounts, int depth);
  void destructureHostValue(DestructuringDecl *decl, const tagSQObject &value);
  void declareImport(const char *bindName, int line, int column);
  void probeCall(CallExpr *call);
  // The two walks of a `for` or `foreach` body in its loop scope `head` (whose parent is `exit`), and the end
  // of such a loop: the exit scope merged into `outer`, the loop variables checked, the scopes released.
  void walkScopedLoopBody(LoopStatement *loop, Statement *body, Expr *modifier, Expr *cond, VarScope *head,
    VarScope *exit, bool nested);
  void closeScopedLoop(VarScope *outer, VarScope *head, VarScope *exit);

  static constexpr int MAX_RECURSION = 256;
};
} // namespace SQCompilation
