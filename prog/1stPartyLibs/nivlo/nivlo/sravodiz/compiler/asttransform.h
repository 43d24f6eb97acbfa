// The rewriting walker over the syntax tree: each operation returns the node that its parent stores in the
// child slot in place of the one it was given. The defaults forward along the node class hierarchy to
// transformNode, which transforms the children and returns the node itself, so a transformer that
// overrides nothing changes nothing.
#pragma once
#include "ast.h"
#include <debug/tmv_fatal.h>

namespace SQCompilation
{
// Overriding an operation high in the chain catches everything that forwards to it. A while loop,
// for example, goes through transformWhileStatement, transformLoopStatement, transformStmt and
// transformNode, so an override of the second sees all four loop kinds. An override that neither
// calls the default nor transformChildren leaves the subtree below the node unvisited. The
// returned node must suit the slot of the parent, which checks its kind.
class Transformer
{
public:
  virtual ~Transformer() = default;

  // The end of every default chain. Children are finished before the node is returned, so an
  // override that calls this first and then inspects the node sees its rewritten children.
  virtual Node *transformNode(Node *node)
  {
    // The transformer is passed on as a plain Transformer pointer, so children reached this way go
    // through the virtual operations even when the parent was dispatched on a final class.
    node->transformChildren(this);
    return node;
  }

  // Receives each expression whose more specific operation is not overridden, identifiers and
  // literals included.
  virtual Node *transformExpr(Expr *expr) { return transformNode(expr); }
  virtual Node *transformUnExpr(UnExpr *expr) { return transformExpr(expr); }
  virtual Node *transformCodeBlockExpr(CodeBlockExpr *expr) { return transformExpr(expr); }
  virtual Node *transformBinExpr(BinExpr *expr) { return transformExpr(expr); }
  virtual Node *transformTerExpr(TerExpr *expr) { return transformExpr(expr); }
  virtual Node *transformCallExpr(CallExpr *expr) { return transformExpr(expr); }
  virtual Node *transformId(Id *id) { return transformExpr(id); }
  virtual Node *transformGetFieldExpr(GetFieldExpr *expr) { return transformExpr(expr); }
  virtual Node *transformSetFieldExpr(SetFieldExpr *expr) { return transformExpr(expr); }
  virtual Node *transformGetSlotExpr(GetSlotExpr *expr) { return transformExpr(expr); }
  virtual Node *transformSetSlotExpr(SetSlotExpr *expr) { return transformExpr(expr); }
  virtual Node *transformBaseExpr(BaseExpr *expr) { return transformExpr(expr); }
  virtual Node *transformRootTableAccessExpr(RootTableAccessExpr *expr) { return transformExpr(expr); }
  virtual Node *transformLiteralExpr(LiteralExpr *expr) { return transformExpr(expr); }
  virtual Node *transformIncExpr(IncExpr *expr) { return transformExpr(expr); }
  virtual Node *transformArrayExpr(ArrayExpr *expr) { return transformExpr(expr); }
  virtual Node *transformTableExpr(TableExpr *expr) { return transformExpr(expr); }
  // Classes forward to the table operation, so an override of transformTableExpr receives classes
  // too and must look at the op if it means plain tables only.
  virtual Node *transformClassExpr(ClassExpr *expr) { return transformTableExpr(expr); }
  virtual Node *transformFunctionExpr(FunctionExpr *expr) { return transformExpr(expr); }
  virtual Node *transformCommaExpr(CommaExpr *expr) { return transformExpr(expr); }

  // Receives statements and, through transformDecl, declarations as well.
  virtual Node *transformStmt(Statement *stmt) { return transformNode(stmt); }
  virtual Node *transformBlock(Block *block) { return transformStmt(block); }
  virtual Node *transformIfStatement(IfStatement *stmt) { return transformStmt(stmt); }
  // Common point of the while, do-while, for and foreach loops.
  virtual Node *transformLoopStatement(LoopStatement *loop) { return transformStmt(loop); }
  virtual Node *transformWhileStatement(WhileStatement *loop) { return transformLoopStatement(loop); }
  virtual Node *transformDoWhileStatement(DoWhileStatement *loop) { return transformLoopStatement(loop); }
  virtual Node *transformForStatement(ForStatement *loop) { return transformLoopStatement(loop); }
  virtual Node *transformForeachStatement(ForeachStatement *loop) { return transformLoopStatement(loop); }
  virtual Node *transformSwitchStatement(SwitchStatement *stmt) { return transformStmt(stmt); }
  virtual Node *transformTryStatement(TryStatement *stmt) { return transformStmt(stmt); }
  // Common point of return, yield and throw, which share the optional argument slot.
  virtual Node *transformTerminateStatement(TerminateStatement *stmt) { return transformStmt(stmt); }
  virtual Node *transformReturnStatement(ReturnStatement *stmt) { return transformTerminateStatement(stmt); }
  virtual Node *transformYieldStatement(YieldStatement *stmt) { return transformTerminateStatement(stmt); }
  virtual Node *transformThrowStatement(ThrowStatement *stmt) { return transformTerminateStatement(stmt); }
  // Common point of break and continue.
  virtual Node *transformJumpStatement(JumpStatement *stmt) { return transformStmt(stmt); }
  virtual Node *transformBreakStatement(BreakStatement *stmt) { return transformJumpStatement(stmt); }
  virtual Node *transformContinueStatement(ContinueStatement *stmt) { return transformJumpStatement(stmt); }
  virtual Node *transformExprStatement(ExprStatement *stmt) { return transformStmt(stmt); }
  virtual Node *transformEmptyStatement(EmptyStatement *stmt) { return transformStmt(stmt); }

  // Declarations count as statements here, so an override of transformStmt sees them unless this
  // operation is overridden too.
  virtual Node *transformDecl(Decl *decl) { return transformStmt(decl); }
  // Variables and parameters meet here; constants and enumerations go directly to transformDecl.
  virtual Node *transformValueDecl(ValueDecl *decl) { return transformDecl(decl); }
  virtual Node *transformVarDecl(VarDecl *decl) { return transformValueDecl(decl); }
  virtual Node *transformParamDecl(ParamDecl *decl) { return transformValueDecl(decl); }
  virtual Node *transformConstDecl(ConstDecl *decl) { return transformDecl(decl); }
  virtual Node *transformEnumDecl(EnumDecl *decl) { return transformDecl(decl); }
  virtual Node *transformDeclGroup(DeclGroup *group) { return transformDecl(group); }
  // Goes to transformDecl and not to transformDeclGroup, so an override for groups does not
  // receive destructuring declarations.
  virtual Node *transformDestructuringDecl(DestructuringDecl *decl) { return transformDecl(decl); }
};

// Instantiated for Transformer (through the virtual operations) and for a final transformer class, whose
// operations are then called directly.
template <typename T>
Node *Node::transform(T *t)
{
  // The op code alone decides the cast, so it must agree with the object's real class. The caller
  // has to store the result in place of this node, since it may be a different one.
  switch (_op)
  {
    case TO_BLOCK: return t->transformBlock(static_cast<Block *>(this));
    case TO_IF: return t->transformIfStatement(static_cast<IfStatement *>(this));
    case TO_WHILE: return t->transformWhileStatement(static_cast<WhileStatement *>(this));
    case TO_DOWHILE: return t->transformDoWhileStatement(static_cast<DoWhileStatement *>(this));
    case TO_FOR: return t->transformForStatement(static_cast<ForStatement *>(this));
    case TO_FOREACH: return t->transformForeachStatement(static_cast<ForeachStatement *>(this));
    case TO_SWITCH: return t->transformSwitchStatement(static_cast<SwitchStatement *>(this));
    case TO_RETURN: return t->transformReturnStatement(static_cast<ReturnStatement *>(this));
    case TO_YIELD: return t->transformYieldStatement(static_cast<YieldStatement *>(this));
    case TO_THROW: return t->transformThrowStatement(static_cast<ThrowStatement *>(this));
    case TO_TRY: return t->transformTryStatement(static_cast<TryStatement *>(this));
    case TO_BREAK: return t->transformBreakStatement(static_cast<BreakStatement *>(this));
    case TO_CONTINUE: return t->transformContinueStatement(static_cast<ContinueStatement *>(this));
    case TO_EXPR_STMT: return t->transformExprStatement(static_cast<ExprStatement *>(this));
    case TO_EMPTY: return t->transformEmptyStatement(static_cast<EmptyStatement *>(this));
    // Directives and imports have no operation: the transformer is not consulted, and the node
    // stays where it is.
    case TO_DIRECTIVE:
    case TO_IMPORT: return this;
    case TO_ID: return t->transformId(static_cast<Id *>(this));
    case TO_COMMA: return t->transformCommaExpr(static_cast<CommaExpr *>(this));
    case TO_CODE_BLOCK_EXPR: return t->transformCodeBlockExpr(static_cast<CodeBlockExpr *>(this));
    case TO_LITERAL: return t->transformLiteralExpr(static_cast<LiteralExpr *>(this));
    case TO_BASE: return t->transformBaseExpr(static_cast<BaseExpr *>(this));
    case TO_ROOT_TABLE_ACCESS: return t->transformRootTableAccessExpr(static_cast<RootTableAccessExpr *>(this));
    case TO_INC: return t->transformIncExpr(static_cast<IncExpr *>(this));
    case TO_ARRAY: return t->transformArrayExpr(static_cast<ArrayExpr *>(this));
    case TO_TABLE: return t->transformTableExpr(static_cast<TableExpr *>(this));
    // Chosen by its own code, so a class reaches the table operation only through the default of
    // transformClassExpr.
    case TO_CLASS: return t->transformClassExpr(static_cast<ClassExpr *>(this));
    case TO_FUNCTION: return t->transformFunctionExpr(static_cast<FunctionExpr *>(this));
    case TO_GETFIELD: return t->transformGetFieldExpr(static_cast<GetFieldExpr *>(this));
    case TO_SETFIELD: return t->transformSetFieldExpr(static_cast<SetFieldExpr *>(this));
    case TO_GETSLOT: return t->transformGetSlotExpr(static_cast<GetSlotExpr *>(this));
    case TO_SETSLOT: return t->transformSetSlotExpr(static_cast<SetSlotExpr *>(this));
    case TO_CALL: return t->transformCallExpr(static_cast<CallExpr *>(this));
    case TO_TERNARY: return t->transformTerExpr(static_cast<TerExpr *>(this));
    // Unlike transformChildren, which treats variables and parameters alike, the two get separate
    // operations here and meet again in transformValueDecl.
    case TO_VAR: return t->transformVarDecl(static_cast<VarDecl *>(this));
    case TO_PARAM: return t->transformParamDecl(static_cast<ParamDecl *>(this));
    case TO_CONST: return t->transformConstDecl(static_cast<ConstDecl *>(this));
    case TO_DECL_GROUP: return t->transformDeclGroup(static_cast<DeclGroup *>(this));
    case TO_DESTRUCTURE: return t->transformDestructuringDecl(static_cast<DestructuringDecl *>(this));
    case TO_ENUM: return t->transformEnumDecl(static_cast<EnumDecl *>(this));
    default:
      // Binary operators share one operation and are told apart by op. The range includes both
      // ends, so TO_NULLC and TO_MODEQ themselves come here; it relies on the order of the
      // enumeration.
      if (TO_NULLC <= _op && _op <= TO_MODEQ)
        return t->transformBinExpr(static_cast<BinExpr *>(this));
      // Unary operators are a second range plus TO_DELETE. An override of transformUnExpr
      // therefore also receives parentheses, which are nodes of their own with the code TO_PAREN.
      if ((TO_NOT <= _op && _op <= TO_PAREN) || _op == TO_DELETE)
        return t->transformUnExpr(static_cast<UnExpr *>(this));
      // A mark code or a value outside the enumeration: a fault of whoever built the tree.
      G_ASSERT_TEXT(0, "0 && \"Unknown tree type\"");
      // If execution goes on past the assertion, the parent gets the same node back and its slot
      // stays filled.
      return this;
  }
}
} // namespace SQCompilation
