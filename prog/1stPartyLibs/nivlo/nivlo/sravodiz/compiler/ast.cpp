/*
 * Gives syntax tree nodes their operator names, checked downcasts, a few editing helpers and the
 * walk over their children. A node's kind is its op code, and everything here relies on that code
 * matching the node's real class. Node::visitChildren switches on the code and casts to the
 * concrete class, whose own visitChildren hands each direct child to the visitor through visit().
 * The order of children is fixed per class and is not always the order in which the code runs. The
 * nodes must stay plain data, since they live in an arena that never destroys them.
 */
#include "ast.h"
#include <debug/tmv_fatal.h>
#include <string.h>
#include <type_traits>

namespace SQCompilation
{
// Turns each entry of the operator list into its quoted name, so the names keep the order of that
// list. The fixed array size rejects extra entries at compile time, but a missing one would leave
// a null at the end.
#define SQ_TREE_OP_NAME(name) #name,
const char *const sq_tree_op_names[TREE_OP_COUNT] = {SQ_TREE_OPS(SQ_TREE_OP_NAME)};
#undef SQ_TREE_OP_NAME

// Returns null for codes outside TO_NULLC to TO_NEG and also for the two codes inside it that have
// no spelling here, so callers must handle null even for binary operators.
const char *treeopStr(TreeOp op)
{
  // Indexed by op - TO_NULLC, so the entries must follow the order of the enum. "-" appears twice,
  // as the binary operator and, at the end, for TO_NEG.
  static const char *const spellings[] = {"??", "=", "||", "&&", "|", "^", "&", "!=", "==", "<=>", ">=", ">", "<=", "<",
    nullptr, nullptr, ">>>", ">>", "<<", "*", "/", "%", "+", "-", "<-", "+=", "-=", "*=", "/=", "%=", "!", "~", "-"};
  // Catches an operator added to or removed from the range, but not two that changed places.
  static_assert(sizeof(spellings) / sizeof(spellings[0]) == TO_NEG - TO_NULLC + 1);
  return (TO_NULLC <= op && op <= TO_NEG) ? spellings[op - TO_NULLC] : nullptr;
}

// The arena never runs a destructor and vectors move their elements bytewise.
template <typename... T>
constexpr bool all_plain = ((std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>) && ...);
// A new node class belongs in this list. A member that owns memory, such as a std::string, then
// stops the build instead of leaking. The check also rules out virtual functions, which is why the
// walk below dispatches on the op code.
static_assert(all_plain<Node, Expr, Statement, Decl, Id, CommaExpr, BinExpr, UnExpr, CodeBlockExpr, LiteralExpr, BaseExpr,
  RootTableAccessExpr, IncExpr, ArrayExpr, TableExpr, ClassExpr, FunctionExpr, AccessExpr, GetFieldExpr, SetFieldExpr,
  GetSlotExpr, SetSlotExpr, CallExpr, TerExpr, Block, RootBlock, IfStatement, LoopStatement, WhileStatement,
  DoWhileStatement, ForStatement, ForeachStatement, SwitchStatement, TryStatement, TerminateStatement, ReturnStatement,
  YieldStatement, ThrowStatement, JumpStatement, BreakStatement, ContinueStatement, ExprStatement, EmptyStatement,
  DirectiveStmt, ImportStmt, ValueDecl, VarDecl, ParamDecl, ConstDecl, DeclGroup, DestructuringDecl, EnumDecl,
  TableMember, SwitchCase, CatchClause, EnumConst, SQModuleImportSlot, DocObject>);

// ---- checked casts

Expr *Node::asExpression()
{
  // The static_cast verifies nothing by itself, so the kind is checked first. A failed check does
  // not return, so no caller gets a node under the wrong class. The other casts work the same way.
  SQ_COMPILER_CHECK(isExpression(), "isExpression()");
  return static_cast<Expr *>(this);
}
Statement *Node::asStatement()
{
  // Declarations pass as well, so they can stand wherever a statement is expected.
  SQ_COMPILER_CHECK(isStatement() || isDeclaration(), "isStatement() || isDeclaration()");
  return static_cast<Statement *>(this);
}
Decl *Node::asDeclaration()
{
  SQ_COMPILER_CHECK(isDeclaration(), "isDeclaration()");
  return static_cast<Decl *>(this);
}
Id *Node::asId()
{
  SQ_COMPILER_CHECK(_op == TO_ID, "_op == TO_ID");
  return static_cast<Id *>(this);
}
DestructuringDecl *Node::asDestructuringDecl()
{
  SQ_COMPILER_CHECK(_op == TO_DESTRUCTURE, "_op == TO_DESTRUCTURE");
  return static_cast<DestructuringDecl *>(this);
}
AccessExpr *Expr::asAccessExpr()
{
  SQ_COMPILER_CHECK(isAccessExpr(), "isAccessExpr()");
  return static_cast<AccessExpr *>(this);
}
BinExpr *Expr::asBinExpr()
{
  // The same range that Node::visitChildren treats as binary; a binary operator placed outside it
  // would be refused here and not walked there.
  SQ_COMPILER_CHECK(TO_NULLC <= op() && op() <= TO_MODEQ, "TO_NULLC <= op() && op() <= TO_MODEQ");
  return static_cast<BinExpr *>(this);
}
LiteralExpr *Expr::asLiteral()
{
  SQ_COMPILER_CHECK(op() == TO_LITERAL, "op() == TO_LITERAL");
  return static_cast<LiteralExpr *>(this);
}
CallExpr *Expr::asCallExpr()
{
  SQ_COMPILER_CHECK(op() == TO_CALL, "op() == TO_CALL");
  return static_cast<CallExpr *>(this);
}
Block *Statement::asBlock()
{
  SQ_COMPILER_CHECK(op() == TO_BLOCK, "op() == TO_BLOCK");
  return static_cast<Block *>(this);
}
ParamDecl *Decl::asParam()
{
  SQ_COMPILER_CHECK(op() == TO_PARAM, "op() == TO_PARAM");
  return static_cast<ParamDecl *>(this);
}
VarDecl *Decl::asVarDecl()
{
  SQ_COMPILER_CHECK(op() == TO_VAR, "op() == TO_VAR");
  return static_cast<VarDecl *>(this);
}

// ---- tree operations

void FunctionExpr::setBody(Block *body)
{
  // The function takes its end position from the body, so that must be set before this call; later
  // changes to it are not carried over. The body must not be null.
  _body = body;
  body->_isBody = true;
  _loc.endLine = body->_loc.endLine;
  _loc.endColumn = body->_loc.endColumn;
}

// Compares the name of the function itself, not the key of the member, and skips functions without
// a name. The first match wins, and null means that this class has none; the base class is not
// searched.
FunctionExpr *ClassExpr::findConstructor() const
{
  for (const TableMember &m : _members)
    if (m.value && m.value->op() == TO_FUNCTION)
    {
      FunctionExpr *f = static_cast<FunctionExpr *>(m.value);
      if (f->_name && strcmp(f->_name, "constructor") == 0)
        return f;
    }
  return nullptr;
}

void SwitchStatement::addDefault(Statement *stmt)
{
  // A second default trips the assertion. Should execution go on after it, the test below keeps
  // the first statement.
  G_ASSERT_TEXT(_defaultCase.stmt == nullptr, "_defaultCase.stmt == __null");
  if (_defaultCase.stmt == nullptr)
    _defaultCase.stmt = stmt;
}

// ---- children, in the walk's fixed order

namespace
{
// For children that may be absent. Those visited directly in the methods below must never be null.
inline void visit_if_set(Node *n, Visitor *v)
{
  if (n)
    n->visit(v);
}
} // namespace

void CommaExpr::visitChildren(Visitor *v)
{
  for (Expr *e : _expressions)
    e->visit(v);
}
void BinExpr::visitChildren(Visitor *v)
{
  _lhs->visit(v);
  _rhs->visit(v);
}
void UnExpr::visitChildren(Visitor *v) { _arg->visit(v); }
void CodeBlockExpr::visitChildren(Visitor *v) { _block->visit(v); }
void IncExpr::visitChildren(Visitor *v) { _arg->visit(v); }
void ArrayExpr::visitChildren(Visitor *v)
{
  for (Expr *e : _initializers)
    e->visit(v);
}
void TableExpr::visitChildren(Visitor *v)
{
  for (TableMember &m : _members)
  {
    m.key->visit(v);
    m.value->visit(v);
  }
}
// The key and the base are both optional and come before the members, which are walked as in a
// table.
void ClassExpr::visitChildren(Visitor *v)
{
  visit_if_set(_classKey, v);
  visit_if_set(_classBase, v);
  TableExpr::visitChildren(v);
}
// All parameters come first, then the destructuring patterns, then the body. For a pattern
// parameter followed by a plain b, the visitor gets both parameters before the variables of the
// pattern, so it must not expect each pattern right after its parameter.
void FunctionExpr::visitChildren(Visitor *v)
{
  for (ParamDecl *p : _parameters)
    p->visit(v);
  for (ParamDecl *p : _parameters)
    visit_if_set(p->_destructuring, v);
  _body->visit(v);
}
void GetFieldExpr::visitChildren(Visitor *v) { _receiver->visit(v); }
void SetFieldExpr::visitChildren(Visitor *v)
{
  _receiver->visit(v);
  _value->visit(v);
}
void GetSlotExpr::visitChildren(Visitor *v)
{
  _receiver->visit(v);
  _key->visit(v);
}
void SetSlotExpr::visitChildren(Visitor *v)
{
  _receiver->visit(v);
  _key->visit(v);
  _value->visit(v);
}
void CallExpr::visitChildren(Visitor *v)
{
  _callee->visit(v);
  for (Expr *a : _args)
    a->visit(v);
}
void TerExpr::visitChildren(Visitor *v)
{
  _cond->visit(v);
  _trueBranch->visit(v);
  _falseBranch->visit(v);
}

void Block::visitChildren(Visitor *v)
{
  for (Statement *s : _statements)
    s->visit(v);
}
// The else branch is the only optional part; the condition and the then branch must be set.
void IfStatement::visitChildren(Visitor *v)
{
  _cond->visit(v);
  _thenBranch->visit(v);
  visit_if_set(_elseBranch, v);
}
void WhileStatement::visitChildren(Visitor *v)
{
  _cond->visit(v);
  _body->visit(v);
}
// The body comes before the condition, as it does when the loop runs, unlike in a while loop.
void DoWhileStatement::visitChildren(Visitor *v)
{
  _body->visit(v);
  _cond->visit(v);
}
// The modifier is visited before the body although it runs after it, so a visitor that follows the
// flow of execution must reorder them itself. Each part of the header may be missing.
void ForStatement::visitChildren(Visitor *v)
{
  visit_if_set(_init, v);
  visit_if_set(_cond, v);
  visit_if_set(_modifier, v);
  _body->visit(v);
}
// The loop variables come before the container, although the container has to be evaluated before
// they get a value.
void ForeachStatement::visitChildren(Visitor *v)
{
  visit_if_set(_idx, v);
  visit_if_set(_val, v);
  visit_if_set(_container, v);
  _body->visit(v);
}
// The default branch is visited last, and only its statement, because it has no value to compare.
void SwitchStatement::visitChildren(Visitor *v)
{
  _expr->visit(v);
  for (SwitchCase &c : _cases)
  {
    c.val->visit(v);
    c.stmt->visit(v);
  }
  visit_if_set(_defaultCase.stmt, v);
}
void TryStatement::visitChildren(Visitor *v)
{
  _tryStmt->visit(v);
  // The exception type is optional, but each clause needs its variable and its body.
  for (CatchClause &c : _catches)
  {
    visit_if_set(c.exceptionType, v);
    c.exceptionId->visit(v);
    c.body->visit(v);
  }
}
// Serves return, yield and throw; the argument is null when no value is given.
void TerminateStatement::visitChildren(Visitor *v) { visit_if_set(_arg, v); }
void ExprStatement::visitChildren(Visitor *v) { _expr->visit(v); }

// Serves variables and parameters, whose initial or default value may be missing.
void ValueDecl::visitChildren(Visitor *v) { visit_if_set(_expr, v); }
void ConstDecl::visitChildren(Visitor *v) { _value->visit(v); }
void DeclGroup::visitChildren(Visitor *v)
{
  for (VarDecl *d : _decls)
    d->visit(v);
}
// The declared variables come before the expression they are taken from, so a visitor that tracks
// names meets them before the initializer.
void DestructuringDecl::visitChildren(Visitor *v)
{
  // Called by its qualified name, since the plain name would call this method again.
  DeclGroup::visitChildren(v);
  _initExpr->visit(v);
}

// Passes on direct children only; going deeper is up to the visitor. Each class named below needs
// its own visitChildren: without one, the call would find an inherited version, and where that is
// this one it would recurse without end. A new kind with children also needs a case here, or the
// walk treats it as a leaf without any warning.
void Node::visitChildren(Visitor *v)
{
  switch (_op)
  {
    case TO_BLOCK: static_cast<Block *>(this)->visitChildren(v); return;
    case TO_IF: static_cast<IfStatement *>(this)->visitChildren(v); return;
    case TO_WHILE: static_cast<WhileStatement *>(this)->visitChildren(v); return;
    case TO_DOWHILE: static_cast<DoWhileStatement *>(this)->visitChildren(v); return;
    case TO_FOR: static_cast<ForStatement *>(this)->visitChildren(v); return;
    case TO_FOREACH: static_cast<ForeachStatement *>(this)->visitChildren(v); return;
    case TO_SWITCH: static_cast<SwitchStatement *>(this)->visitChildren(v); return;
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: static_cast<TerminateStatement *>(this)->visitChildren(v); return;
    case TO_TRY: static_cast<TryStatement *>(this)->visitChildren(v); return;
    case TO_EXPR_STMT: static_cast<ExprStatement *>(this)->visitChildren(v); return;
    case TO_COMMA: static_cast<CommaExpr *>(this)->visitChildren(v); return;
    case TO_CODE_BLOCK_EXPR: static_cast<CodeBlockExpr *>(this)->visitChildren(v); return;
    case TO_INC: static_cast<IncExpr *>(this)->visitChildren(v); return;
    case TO_ARRAY: static_cast<ArrayExpr *>(this)->visitChildren(v); return;
    case TO_TABLE: static_cast<TableExpr *>(this)->visitChildren(v); return;
    case TO_CLASS: static_cast<ClassExpr *>(this)->visitChildren(v); return;
    case TO_FUNCTION: static_cast<FunctionExpr *>(this)->visitChildren(v); return;
    case TO_GETFIELD: static_cast<GetFieldExpr *>(this)->visitChildren(v); return;
    case TO_SETFIELD: static_cast<SetFieldExpr *>(this)->visitChildren(v); return;
    case TO_GETSLOT: static_cast<GetSlotExpr *>(this)->visitChildren(v); return;
    case TO_SETSLOT: static_cast<SetSlotExpr *>(this)->visitChildren(v); return;
    case TO_CALL: static_cast<CallExpr *>(this)->visitChildren(v); return;
    case TO_TERNARY: static_cast<TerExpr *>(this)->visitChildren(v); return;
    // Both kinds share the optional expression of ValueDecl. The pattern of a parameter is not
    // reached from here, but through its function.
    case TO_VAR:
    case TO_PARAM: static_cast<ValueDecl *>(this)->visitChildren(v); return;
    case TO_CONST: static_cast<ConstDecl *>(this)->visitChildren(v); return;
    case TO_DECL_GROUP: static_cast<DeclGroup *>(this)->visitChildren(v); return;
    case TO_DESTRUCTURE: static_cast<DestructuringDecl *>(this)->visitChildren(v); return;
    default:
      // Binary operators fill one unbroken range of codes, while the unary ones have a range of
      // their own plus TO_DELETE, which lies apart and is tested separately. Moving a code across
      // these bounds in the enum changes the class it is cast to.
      if (TO_NULLC <= _op && _op <= TO_MODEQ)
        static_cast<BinExpr *>(this)->visitChildren(v);
      else if ((TO_NOT <= _op && _op <= TO_PAREN) || _op == TO_DELETE)
        static_cast<UnExpr *>(this)->visitChildren(v);
      return; // kinds without children, mark codes and unknown codes
  }
}
} // namespace SQCompilation
