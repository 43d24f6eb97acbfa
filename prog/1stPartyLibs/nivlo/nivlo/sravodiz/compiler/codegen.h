// The code generator: turns the syntax tree of one source into the function prototype the VM runs. One
// visitor serves one compilation; each visit emits the instructions of one node into the current function
// state and leaves the slot of an expression's value on the state's target stack.
#pragma once
#include "ast.h"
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
  // The "default:" directives reach the VM's default flags only when it succeeds.
  bool generate(RootBlock *root, SQObjectPtr &out);
  SQObjectPtr compileFunc(FunctionExpr *fn, bool is_const, sqvector<SQObjectPtr> *out_defparam_values);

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

  // Emitters.
  void EmitLoadConstInt(SQInteger value, SQInteger target);
  void EmitLoadConstFloat(SQFloat value, SQInteger target);
  void EmitDerefOp(SQOpcode op);
  void EmitCheckType(int slot, unsigned typeMask);

  // Type methods of the built-in types.
  bool CanBeTypeMethod(const char *name);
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
  // The static-memo decision belongs to the constant machinery; here every place is a plain visit that is
  // never constant-like.
  bool visitMaybeStaticMemo(Expr *e);
  // Whether the value's inferred type is known to fit typeMask: the type inference answers "cannot decide".
  bool checkInferredType(Expr *e, unsigned typeMask);
  bool isPureFunctionCall(Expr *e);
  void openScope(Scope &saved);
  void closeScope(const Scope &saved, bool emitClose);
  void addLineNumber(Node *node);
  void maybeAddInExprLine(Expr *expr);
  SQObjectPtr nameOf(const char *text) { return _fs->CreateString(text); }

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
  void MoveIfCurrentTargetIsLocal();
  void CheckMemberUniqueness(ArenaVector<TableMember> &seen, const TableMember &member);
  void SaveDocstringToVM(void *key, const DocObject &doc);
  void addPatchDocObjectInstruction(const DocObject &doc);
  bool typeMethodIn(const SQObjectPtr &delegate, const SQObjectPtr &name, SQObjectPtr *out);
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
  int64_t _last_declared_var_pos = -1;
  SQCompilationContext &_ctx;
  // The "default:" directives met so far, committed to the VM's word when the compilation succeeds.
  DefaultFlagsChange _defaultFlags;
  // The stack size at the start of each enclosing loop, innermost last: where a continue closes to.
  ArenaVector<SQInteger> _loopStackSizes{_arena};
};
} // namespace SQCompilation
