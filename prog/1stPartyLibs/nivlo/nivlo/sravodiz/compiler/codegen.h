// The code generator: turns the syntax tree of one source into the function prototype the VM runs. One
// visitor serves one compilation; each visit emits the instructions of one node into the current function
// state and leaves the slot of an expression's value on the state's target stack.
#pragma once
#include "ast.h"
#include "codegen_names.h"
#include "compilationcontext.h"
#include "parser.h"
#include "sqfuncstate.h"
#include <sqobject.h>

struct SQVM;
struct SQTable;

namespace SQCompilation
{
class CodeGenVisitor : public Visitor
{
public:
  // bindings: a null pointer, a null value or a table whose slots act as constants of the outermost scope.
  CodeGenVisitor(Arena *arena, const HSQOBJECT *bindings, SQVM *vm, const char *sourceName, SQCompilationContext &ctx);
  ~CodeGenVisitor() override;
  CodeGenVisitor(const CodeGenVisitor &) = delete;
  CodeGenVisitor &operator=(const CodeGenVisitor &) = delete;

  // Compiles the whole source into `out` (a function prototype); false on a compile error, `out` untouched.
  // The "default:" directives reach the VM's default flags only when it succeeds. A tree that no code
  // generation has seen yet (`mayHoldInferences` false) holds no inferred types to forget, and is not walked
  // for them.
  bool generate(RootBlock *root, SQObjectPtr &out, bool mayHoldInferences = true);
  SQObjectPtr compileFunc(FunctionExpr *fn, bool is_const, sqvector<SQObjectPtr> *out_defparam_values);
  // A function whose value is needed at compile time: a ready closure without outer values.
  SQObjectPtr compileConstFunc(FunctionExpr *fn);

  // Expressions.
  void visitId(Id *id) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitBaseExpr(BaseExpr *e) override;
  void visitRootTableAccessExpr(RootTableAccessExpr *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitUnExpr(UnExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCommaExpr(CommaExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitCodeBlockExpr(CodeBlockExpr *e) override;

  // Declarations.
  void visitVarDecl(VarDecl *decl) override;
  void visitParamDecl(ParamDecl *param) override;
  void visitDeclGroup(DeclGroup *group) override;
  void visitDestructuringDecl(DestructuringDecl *decl) override;
  void visitConstDecl(ConstDecl *decl) override;
  void visitEnumDecl(EnumDecl *decl) override;

  // Statements.
  void visitBlock(Block *b) override;
  void visitExprStatement(ExprStatement *s) override;
  void visitDirectiveStatement(DirectiveStmt *d) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitTerminateStatement(TerminateStatement *s) override;
  void visitYieldStatement(YieldStatement *s) override;
  void visitThrowStatement(ThrowStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;
  void visitEmptyStatement(EmptyStatement *) override {}
  void visitImportStatement(ImportStmt *) override {}

  // Constants.
  bool IsLocalConstant(const HSQOBJECT &name, SQObjectPtr &out);
  bool IsGlobalConstant(const HSQOBJECT &name, SQObjectPtr &out);
  bool IsConstant(const HSQOBJECT &name, SQObjectPtr &out);
  bool ResolveUnshadowedConst(const SQObjectPtr &name, SQObjectPtr &out);
  SQTable *GetScopedConstsTable();
  SQObjectPtr convertLiteral(LiteralExpr *e);
  void selectConstant(SQInteger target, const SQObjectPtr &value);
  bool IsSimpleConstant(const HSQOBJECT &name);
  bool DoesObjectContainOnlySimpleObjects(const HSQOBJECT &value, int depth);
  bool findConstScoredVar(const SQObjectPtr &name, SQCompiletimeVarInfo &info, unsigned mask);
  void emitInlineConst(Expr *e);
  bool isConstEvaluable(Expr *e);

  // Constant scores and static memos.
  unsigned getSubtreeConstScore(Node *n, bool containers);
  unsigned getSubtreeConstScoreImpl(Node *n);
  bool isConstScoredDirectCall(CallExpr *c);
  bool isConstScoredMethodCall(GetFieldExpr *f);
  SQInteger inferReceiverType(Expr *e);
  void emitStaticMemo(Expr *e, bool automatic);

  // Purity.
  bool isPureFunctionCall(Expr *e);
  bool IsGuaranteedPureFunction(Node *n);
  static bool isFreezeCall(Expr *e);
  static Expr *skipConstFreezePure(Expr *e);
  // A local (1) or an outer variable (2) of fs or of a function enclosing it, 0 when none; nothing is captured.
  static SQInteger findVariable(SQFuncState *fs, const HSQOBJECT &name, SQCompiletimeVarInfo &info,
    SQFuncState **owner);

  // Type inference.
  struct CalleeInfo
  {
    bool resolved = false;
    bool isAsync = false;
    bool isNative = false;
    bool isClass = false;
    unsigned resultTypeMask = 0xFFFFFFFFu;
  };
  CalleeInfo resolveCallee(Expr *callee);
  unsigned inferExprTypeMask(Expr *e);
  unsigned inferExprTypeMaskImpl(Expr *e);
  // True when the value's inferred type fits the declared one (no run-time check); false when the caller checks
  // at run time; raises when it cannot fit.
  bool checkInferredType(Node *at, Expr *value, unsigned declaredMask);

  // Emitters.
  void EmitLoadConstInt(SQInteger value, SQInteger target);
  void EmitLoadConstFloat(SQFloat value, SQInteger target);
  void EmitDerefOp(SQOpcode op);
  void EmitCheckType(int slot, unsigned typeMask);

  // Type methods of the built-in types.
  bool CanBeTypeMethod(const char *name);
  // After code that may have changed the delegates ran (a constant expression's call).
  void forgetTypeMethodNames();
  bool CanBeTableTypeMethod(const char *name);
  SQObjectPtr GetTypeMethod(SQInteger type, const char *name);
  bool canBeLiteral(AccessExpr *e);

  static Expr *deparen(Expr *e);

private:
  struct Scope
  {
    SQInteger outers;
    SQInteger stackSize;
  };

  // Frame.
  void visitForValue(Node *n);
  void visitForTarget(Node *n);
  // Emits a value position: an inline constant, a static memo or a plain visit; true when constant-like.
  // Only a caller that uses the answer passes `constLikeWanted`: a function literal is then scanned for
  // purity, which can make it constant-like but never a memo.
  bool visitMaybeStaticMemo(Expr *e, bool constLikeWanted = false);
  // Whether the first operand down the chain of operators, accesses and conditions is a local variable of
  // the current function whose initialiser gives it no constant score.
  bool startsWithPlainLocal(Expr *e);
  void emitExplicitStaticMemo(UnExpr *e);
  unsigned recordNonConst(Node *n);
  unsigned inferIdTypeMask(Id *id);
  static void resetInferredTypes(Node *root);
  void reportRedundantAwait(UnExpr *e);
  void reportAsyncReturnFuture(ReturnStatement *s);
  SQObjectPtr evaluateConstant(Expr *e);
  // Global constants of this compilation, written to the shared state when it succeeds.
  SQTable *GetStagedConstsTable();
  void commitGlobalConsts();
  bool skipGlobalConstCheck(bool isGlobal) const;
  void openScope(Scope &saved);
  void closeScope(const Scope &saved, bool emitClose);
  void addLineNumber(Node *node);
  void maybeAddInExprLine(Expr *expr);
  // The interned string of a name whose text stays put during the generation (the tree's, or a constant).
  SQObjectPtr nameOf(const char *text) { return SQObjectPtr(_names.get(text)); }
  // The same string as a plain handle, for lookups only: the name cache holds its reference meanwhile.
  HSQOBJECT nameKey(const char *text)
  {
    HSQOBJECT key;
    key._type = OT_STRING;
    key._flags = 0;
    key._unVal.pString = _names.get(text);
    return key;
  }

  // Loops: the break and continue jumps recorded before the loop began.
  struct LoopMarks
  {
    SQInteger breaks;
    SQInteger continues;
  };
  void beginLoop(LoopMarks &marks);
  void endLoop(const LoopMarks &marks, SQInteger continueTarget);

  // Names.
  void CheckDuplicateLocalIdentifier(Node *node, const HSQOBJECT &name, const char *kind, bool skipGlobalConsts);
  void CheckOuterLocalIdentifier(Node *node, const HSQOBJECT &name, const char *kind);
  void CheckForwardDeclarationsDefined();
  void ThrowIfUsedBeforeDefinition(const Id *id, const SQCompiletimeVarInfo &info);
  [[noreturn]] void ThrowForwardDeclarationWriteError(Expr *target, const SQCompiletimeVarInfo &info);
  // The binding rules of a write to the identifier target with `value`; answers the local's slot or -1.
  void checkBindingWrite(Id *target, Expr *value);
  static const char *declKind(VarDecl *decl);

  // Expressions.
  void emitFieldAssign(int literalIndex);
  void emitAssign(Expr *target, Expr *value);
  void emitNewSlot(Expr *target, Expr *value);
  void emitCompoundArith(SQOpcode op, SQInteger opChar, Expr *target, Expr *value);
  void emitSimpleBinaryOp(SQOpcode op, Expr *lhs, Expr *rhs, SQInteger arg3 = 0);
  void emitShortCircuitLogicalOp(SQOpcode op, Expr *lhs, Expr *rhs);
  void emitUnaryOp(SQOpcode op, UnExpr *e);
  void emitAwait(UnExpr *e);
  void emitDelete(UnExpr *e);
  void emitAddImmediate(Expr *operand, SQInteger imm, SQInteger arg3);
  void generateTableExpr(TableExpr *e);
  // The constant of a table member's literal key.
  SQObjectPtr memberKeyOf(const TableMember &member);
  void MoveIfCurrentTargetIsLocal();
  void CheckMemberUniqueness(ArenaVector<TableMember> &seen, const TableMember &member);
  void SaveDocstringToVM(void *key, const DocObject &doc);
  void addPatchDocObjectInstruction(const DocObject &doc);
  bool typeMethodIn(const SQObjectPtr &delegate, const SQObjectPtr &name, SQObjectPtr *out);
  // Every member name of the built-in types' delegate classes, as keys of one table.
  void gatherTypeMethodNames();
  bool isEnumConstant(Expr *receiver, SQObjectPtr &table);

  SQFuncState *_fs = nullptr;
  SQFuncState *_childFs = nullptr;
  SQVM *_vm;
  Scope _scope = {0, 0};
  sqvector<SQObjectPtr> _scopedconsts;
  int32_t _lvalueMode = 0;
  bool _inStaticMemo = false;
  int32_t _nestingDepth = 0;
  const char *_sourceName;
  Arena *_arena;
  NameCache _names;
  int64_t _last_declared_var_pos = -1;
  SQCompilationContext &_ctx;
  bool _scoreContainers = false;
  Node *_firstNonConstNode = nullptr;
  // The "default:" directives met so far, committed to the VM's word when the compilation succeeds.
  DefaultFlagsChange _defaultFlags;
  // The stack size at the start of each enclosing loop, innermost last: where a continue closes to.
  ArenaVector<SQInteger> _loopStackSizes{_arena};
  SQObjectPtr _stagedConsts;
  // Where inference resolves names: the function that declared the variable whose initializer is inferred.
  SQFuncState *_inferFs = nullptr;
  int32_t _inferDepth = 0;
  // The names gathered by gatherTypeMethodNames (null until then), and the type-method lookups so far.
  SQObjectPtr _typeMethodNames;
  int32_t _typeMethodLookups = 0;
};
} // namespace SQCompilation
