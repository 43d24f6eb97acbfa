// The syntax tree of a script: node classes told apart by their TreeOp (nodes have no virtual functions),
// all allocated in the tree's arena, and the visitor that walks them.
#pragma once
#include "arena.h"
#include <stdint.h>

namespace SQCompilation
{
// The order of this list is a contract. The codes are numbered from 0 in list order, and the kind
// tests, isAccessExpr and the default branch of visit all compare against ranges of them. The
// three MARK entries separate the statement, expression and declaration groups. A new code has to
// go inside its own group, and inside the binary or unary run if it uses BinExpr or UnExpr.
#define SQ_TREE_OPS(X)                                                                                           \
  X(BLOCK) X(IF) X(WHILE) X(DOWHILE) X(FOR) X(FOREACH) X(SWITCH) X(RETURN) X(YIELD) X(THROW) X(TRY) X(BREAK)      \
  X(CONTINUE) X(EXPR_STMT) X(EMPTY) X(DIRECTIVE) X(IMPORT) X(STATEMENT_MARK) X(ID) X(COMMA) X(NULLC) X(ASSIGN)  \
  X(OROR) X(ANDAND) X(OR) X(XOR) X(AND) X(NE) X(EQ) X(3CMP) X(GE) X(GT) X(LE) X(LT) X(IN) X(INSTANCEOF) X(USHR) \
  X(SHR) X(SHL) X(MUL) X(DIV) X(MOD) X(ADD) X(SUB) X(NEWSLOT) X(PLUSEQ) X(MINUSEQ) X(MULEQ) X(DIVEQ) X(MODEQ)    \
  X(NOT) X(BNOT) X(NEG) X(TYPEOF) X(STATIC_MEMO) X(INLINE_CONST) X(RESUME) X(AWAIT) X(CLONE) X(PAREN)            \
  X(CODE_BLOCK_EXPR) X(DELETE) X(LITERAL) X(BASE) X(ROOT_TABLE_ACCESS) X(INC) X(ARRAY) X(TABLE) X(CLASS)         \
  X(FUNCTION) X(GETFIELD) X(SETFIELD) X(GETSLOT) X(SETSLOT) X(CALL) X(TERNARY) X(EXPR_MARK) X(VAR) X(PARAM)      \
  X(CONST) X(DECL_GROUP) X(DESTRUCTURE) X(ENUM) X(DECLARATION_MARK)

// Pasting the prefix on is what makes the entry 3CMP usable: TO_3CMP is a valid identifier, while
// 3CMP alone is not. The helper is undefined after use, but SQ_TREE_OPS stays defined and can be
// expanded again with another macro.
#define SQ_TREE_OP_ENUMERATOR(name) TO_##name,
// The unsigned underlying type and the start at 0 let isStatement test an upper bound alone. Some
// values by position: TO_IMPORT is 16, TO_ID 18, TO_TERNARY 75, TO_VAR 77 and TO_ENUM 82.
enum TreeOp : uint32_t
{
  SQ_TREE_OPS(SQ_TREE_OP_ENUMERATOR)
};
#undef SQ_TREE_OP_ENUMERATOR

// Correct only while DECLARATION_MARK stays last in the list: it has value 83, so the count is 84.
// A code appended after it would fall outside the name table.
constexpr int TREE_OP_COUNT = TO_DECLARATION_MARK + 1;
// The codes' names without "TO_", "BLOCK" to "DECLARATION_MARK".
extern const char *const sq_tree_op_names[TREE_OP_COUNT];
// The operator spelling of codes TO_NULLC to TO_NEG; null for TO_IN, TO_INSTANCEOF and every other code.
const char *treeopStr(TreeOp op);

struct SourceLoc
{
  int32_t line;
  int32_t column;
};

// Lines from 1, byte columns from 0; the end is the position after the last token; -1 when unset.
struct SourceSpan
{
  // The field order matters, because Node's constructor fills the four fields by position.
  int32_t beginLine;
  int32_t beginColumn;
  int32_t endLine;
  int32_t endColumn;

  // Both ends are built by value, so changing a returned SourceLoc leaves the span as it was.
  SourceLoc start() const { return {beginLine, beginColumn}; }
  SourceLoc end() const { return {endLine, endColumn}; }
};

class Visitor;
class Transformer;
class Node;
class Expr;
class Statement;
class Decl;
class Id;
class Block;
class ParamDecl;
class VarDecl;
class DestructuringDecl;
class AccessExpr;
class BinExpr;
class LiteralExpr;
class CallExpr;

// With no virtual functions, the static type of the pointer decides which visitChildren or
// transformChildren runs. A call through Node * or Expr * reaches Node's version, while a call
// through a concrete type such as BinExpr * reaches the one declared there. There is no virtual
// destructor either, so a node must not be deleted through a base pointer.
class Node
{
public:
  explicit Node(TreeOp op) : _op(op), _loc{-1, -1, -1, -1} {}

  TreeOp op() const { return _op; }
  // False for declarations, although Decl derives from Statement: TO_VAR is 77, far above
  // TO_IMPORT at 16. Code that wants whatever may stand in a block has to test isDeclaration as
  // well.
  bool isStatement() const { return _op <= TO_IMPORT; }
  // The lower bound shuts out TO_STATEMENT_MARK (17) and the upper one TO_EXPR_MARK (76), so the
  // marks belong to no kind.
  bool isExpression() const { return TO_ID <= _op && _op <= TO_TERNARY; }
  bool isDeclaration() const { return TO_VAR <= _op && _op <= TO_ENUM; }

  Expr *asExpression();
  Statement *asStatement();
  Decl *asDeclaration();
  Id *asId();
  DestructuringDecl *asDestructuringDecl();

  const SourceSpan &sourceSpan() const { return _loc; }
  int32_t lineStart() const { return _loc.beginLine; }
  int32_t columnStart() const { return _loc.beginColumn; }
  int32_t lineEnd() const { return _loc.endLine; }
  int32_t columnEnd() const { return _loc.endColumn; }
  // Each setter changes one coordinate, so a span is complete only after all four have been
  // called; until then the remaining fields keep their -1.
  void setLineStartPos(int32_t line) { _loc.beginLine = line; }
  void setColumnStartPos(int32_t column) { _loc.beginColumn = column; }
  void setLineEndPos(int32_t line) { _loc.endLine = line; }
  void setColumnEndPos(int32_t column) { _loc.endColumn = column; }

  // Calls the visitor's operation for this node's kind; mark codes and unknown codes do nothing.
  template <typename V>
  void visit(V *visitor);
  // Visits the children in the fixed order of each kind.
  void visitChildren(Visitor *visitor);
  // Calls the transformer's operation for this node's kind and returns the node to keep in its place;
  // directives and imports come back as they are, without a call.
  template <typename T>
  Node *transform(T *transformer);
  // Transforms the children in the fixed order of each kind, storing each result back in its slot.
  void transformChildren(Transformer *transformer);

  // Must name the class the object was really built as, because visit casts on this value alone.
  // Rewriting the code in place is sound only between codes that share a class, such as two binary
  // operators.
  TreeOp _op;
  SourceSpan _loc;
};

// Expressions, codes TO_ID to TO_TERNARY.
class Expr : public Node
{
public:
  // The code comes from the derived class or, for classes that serve several operators, from
  // whoever creates the node.
  explicit Expr(TreeOp op) : Node(op) {}

  // Relies on the four access codes being adjacent, 70 to 73. TO_CALL is 74, so a call is not an
  // access expression even though it has a nullable flag too.
  bool isAccessExpr() const { return TO_GETFIELD <= _op && _op <= TO_SETSLOT; }
  AccessExpr *asAccessExpr();
  BinExpr *asBinExpr();
  LiteralExpr *asLiteral();
  CallExpr *asCallExpr();

  // The code generator's type-inference cache: the value types this expression may have.
  uint32_t _inferredTypeMask = ~0u;
  // Needed beside the mask because all bits set is both the starting value and a possible result;
  // the flag tells the two apart.
  bool _typeMaskInferred = false;
};

// Statements, codes TO_BLOCK to TO_IMPORT (declarations derive from it as well).
class Statement : public Node
{
public:
  // Since Decl derives from this class, a Statement pointer may hold a declaration, and Block
  // stores both in one vector.
  explicit Statement(TreeOp op) : Node(op) {}
  Block *asBlock();
};

// Declarations, codes TO_VAR to TO_ENUM.
class Decl : public Statement
{
public:
  explicit Decl(TreeOp op) : Statement(op) {}
  ParamDecl *asParam();
  VarDecl *asVarDecl();

  uint32_t _typeMask = ~0u; // the declared type; all bits: any type
};

// ---- records held in child vectors

struct TableMember
{
  // Filled by position in TableExpr::addMember, so the order of these fields must match the braces
  // there.
  Expr *key;
  Expr *value;
  uint32_t flags;
};
// Single bits, to be combined with a bitwise or: a static member with a computed key has flags 1 |
// 2 = 3.
enum TableMemberFlags : uint32_t
{
  TMF_STATIC = 1,
  TMF_DYNAMIC_KEY = 2, // computed key in square brackets
  TMF_JSON = 4,        // key written as a quoted string followed by a colon
};

struct SwitchCase
{
  // A plain record, not a node: it has no TreeOp and no span, so a pass reaches it through the
  // owning SwitchStatement.
  Expr *val;
  Statement *stmt;
};

struct CatchClause
{
  // Filled by position in TryStatement::addCatch. The first two fields have the same type, so
  // swapping them would compile without complaint.
  Id *exceptionType;
  Id *exceptionId;
  Statement *body;
};

struct EnumConst
{
  // The value is typed as a literal, so an enum constant cannot hold an unevaluated expression.
  const char *id;
  LiteralExpr *val;
};

struct SQModuleImportSlot
{
  // Both strings are held as bare pointers and the record frees neither, so the text must live as
  // long as the import statement does.
  const char *name; // "*" imports every field
  const char *alias;
  int32_t line;
  int32_t column;
};

struct DocObject
{
  const char *docString = nullptr;
};

// ---- expressions

class Id : public Expr
{
public:
  // Keeps the pointer and does not copy the text, so the name must outlive the node.
  explicit Id(const char *name) : Expr(TO_ID), _name(name) {}
  const char *name() const { return _name; }
  void visitChildren(Visitor *) {}

  const char *_name;
};

// Operands stay in the order they were added. A nested comma expression is not flattened here: it
// is stored as one operand.
class CommaExpr : public Expr
{
public:
  explicit CommaExpr(Arena *arena) : Expr(TO_COMMA), _expressions(arena) {}
  void addExpression(Expr *e) { _expressions.push_back(e); }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  ArenaVector<Expr *> _expressions;
};

// One class for the codes TO_NULLC to TO_MODEQ, which include assignment, NEWSLOT and the compound
// assignments. A pass that treats operands as merely read must look at op() first, since for "a +=
// b" (TO_PLUSEQ, 45) the left side is also written.
class BinExpr : public Expr
{
public:
  BinExpr(TreeOp op, Expr *lhs, Expr *rhs) : Expr(op), _lhs(lhs), _rhs(rhs) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_lhs;
  Expr *_rhs;
};

// One class for the codes TO_NOT to TO_PAREN plus TO_DELETE. Parentheses are nodes of their own,
// so code that matches on an operand's kind may find a TO_PAREN in between and has to look through
// it.
class UnExpr : public Expr
{
public:
  UnExpr(TreeOp op, Expr *arg) : Expr(op), _arg(arg) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_arg;
};

// Lets a block of statements stand where an expression is required. The child is typed Block, so
// whatever replaces it in a transform must be a Block too.
class CodeBlockExpr : public Expr
{
public:
  explicit CodeBlockExpr(Block *block) : Expr(TO_CODE_BLOCK_EXPR), _block(block) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Block *_block;
};

// Says which member of the literal's union is valid; for LK_NULL the slot is simply zero.
enum LiteralKind : int32_t
{
  LK_STRING = 0,
  LK_INT = 1,
  LK_FLOAT = 2,
  LK_BOOL = 3,
  LK_NULL = 4,
};

class LiteralExpr : public Expr
{
public:
  LiteralExpr() : Expr(TO_LITERAL), _kind(LK_NULL) { _value.raw = 0; }
  // strlen stops at the first zero byte, so for text with zero bytes inside the length must be set
  // afterwards: the three bytes a, 0, b would give 1 here. A null pointer gives length 0 and is
  // still of kind LK_STRING.
  explicit LiteralExpr(const char *s) : Expr(TO_LITERAL), _kind(LK_STRING), _length(s ? strlen(s) : 0)
  {
    _value.s = s;
  }
  // An int64_t fills the whole slot, so nothing has to be cleared first. Callers need to pass
  // exactly this type: a plain int converts equally well to int64_t, float and bool, and the call
  // would be ambiguous.
  explicit LiteralExpr(int64_t i) : Expr(TO_LITERAL), _kind(LK_INT) { _value.i = i; }
  // The slot beyond the float's 32 bits stays zero, so literals compare by the whole slot.
  explicit LiteralExpr(float f) : Expr(TO_LITERAL), _kind(LK_FLOAT)
  {
    // Clearing has to come before the float is stored, as the members share storage and the
    // reverse order would wipe the value. On a little-endian machine 1.0f then leaves raw at
    // 0x3F800000, with the upper half zero.
    _value.raw = 0;
    _value.f = f;
  }
  explicit LiteralExpr(bool b) : Expr(TO_LITERAL), _kind(LK_BOOL)
  {
    // A bool covers just part of the slot, so the rest is cleared first; two true literals then
    // have equal raw values.
    _value.raw = 0;
    _value.b = b;
  }

  LiteralKind kind() const { return _kind; }
  // The pointer alone does not give the extent of the text; use _length with it, since the text
  // may contain zero bytes.
  const char *s() const
  {
    SQ_COMPILER_CHECK(_kind == LK_STRING, "_kind == LK_STRING");
    return _value.s;
  }
  // Unlike s(), f() and b(), this does not test the kind. For a float literal it yields the bits
  // of the slot, not a converted number: 1.0f reads as 1065353216 on a little-endian machine.
  int64_t i() const { return _value.i; }
  float f() const
  {
    SQ_COMPILER_CHECK(_kind == LK_FLOAT, "_kind == LK_FLOAT");
    return _value.f;
  }
  bool b() const
  {
    SQ_COMPILER_CHECK(_kind == LK_BOOL, "_kind == LK_BOOL");
    return _value.b;
  }
  // Equal raw values mean equal literals only when the kinds match as well: null, false, integer 0
  // and 0.0f all have raw value 0. For strings the slot holds the address, not the characters.
  uint64_t raw() const { return _value.raw; }
  bool isNull() const { return _kind == LK_NULL; }
  void visitChildren(Visitor *) {}

  LiteralKind _kind;
  size_t _length = 0; // bytes of a string literal's text, which may hold zero bytes
  // The members overlap, so storing one invalidates the others; a change of value must update
  // _kind together with it.
  union
  {
    const char *s;
    int64_t i;
    float f;
    bool b;
    uint64_t raw;
  } _value;
};

class BaseExpr : public Expr
{
public:
  BaseExpr() : Expr(TO_BASE) {}
  void visitChildren(Visitor *) {}
};

class RootTableAccessExpr : public Expr
{
public:
  RootTableAccessExpr() : Expr(TO_ROOT_TABLE_ACCESS) {}
  void visitChildren(Visitor *) {}
};

enum IncForm : int32_t
{
  IF_PREFIX = 0,
  IF_POSTFIX = 1,
};

// Covers four source forms through two fields: "x--", for example, has _diff -1 and _form
// IF_POSTFIX. It is not a UnExpr, so visitUnExpr is not called for it.
class IncExpr : public Expr
{
public:
  IncExpr(Expr *arg, int32_t diff, IncForm form) : Expr(TO_INC), _arg(arg), _diff(diff), _form(form) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_arg;
  int32_t _diff; // +1 for "++", -1 for "--"
  IncForm _form;
};

// The position in the vector is the element's index, so the order of the addValue calls matters.
class ArrayExpr : public Expr
{
public:
  explicit ArrayExpr(Arena *arena) : Expr(TO_ARRAY), _initializers(arena) {}
  void addValue(Expr *e) { _initializers.push_back(e); }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  ArenaVector<Expr *> _initializers;
};

// Serves as the base of ClassExpr, which reuses the member list. Members keep their order, and a
// repeated key is neither looked for nor merged: both entries stay.
class TableExpr : public Expr
{
public:
  explicit TableExpr(Arena *arena) : TableExpr(TO_TABLE, arena) {}
  void addMember(Expr *key, Expr *value, uint32_t flags = 0) { _members.push_back({key, value, flags}); }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  DocObject _docObject;
  ArenaVector<TableMember> _members;

protected:
  // Lets a derived class reuse the member storage under its own code; the public constructor
  // passes TO_TABLE through here.
  TableExpr(TreeOp op, Arena *arena) : Expr(op), _members(arena) {}
};

class FunctionExpr;

// The key and base are held apart from the members, so a pass that loops over _members alone
// misses them. Code that takes a TableExpr pointer may be given a class and can tell by op().
class ClassExpr : public TableExpr
{
public:
  ClassExpr(Arena *arena, Expr *key, Expr *base) : TableExpr(TO_CLASS, arena), _classKey(key), _classBase(base) {}
  // The value of the first member that is a function named "constructor"; keys are not looked at.
  FunctionExpr *findConstructor() const;
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_classKey;
  Expr *_classBase;
};

class FunctionExpr : public Expr
{
public:
  FunctionExpr(Arena *arena, Id *nameId, const char *name) :
    Expr(TO_FUNCTION), _nameId(nameId), _arena(arena), _name(name), _parameters(arena)
  {}
  // Just appends. Adding a parameter whose own _isVararg is set does not set the function's
  // _isVararg; whoever builds the function has to do that.
  void addParameter(ParamDecl *p) { _parameters.push_back(p); }
  // Stores the body and ends the function where its body ends.
  void setBody(Block *body);
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Id *_nameId;
  DocObject _docObject;
  Arena *_arena;
  const char *_name;
  ArenaVector<ParamDecl *> _parameters;
  // Null from construction until setBody is called, so code that runs while a function is still
  // being built must allow for that.
  Block *_body = nullptr;
  // All bits set stands for any type, the same convention as Decl::_typeMask.
  uint32_t _resultTypeMask = ~0u;
  bool _isVararg = false;
  bool _isLambda = false;
  bool _isPure = false;
  bool _isNodiscard = false;
  bool _isAsync = false;
  const char *_sourceName = nullptr;
  int32_t _hoistingLevel = 0;
};

// Common part of the four slot and field accesses. It declares no visitChildren, so a call through
// AccessExpr * goes to Node's version.
class AccessExpr : public Expr
{
public:
  AccessExpr(TreeOp op, Expr *receiver, bool nullable) : Expr(op), _receiver(receiver), _isNullable(nullable) {}

  Expr *_receiver;
  bool _isNullable;
};

// The field name is plain text and not a node, so a pass that walks children meets just the
// receiver and must override visitGetFieldExpr to see the name.
class GetFieldExpr : public AccessExpr
{
public:
  GetFieldExpr(Expr *receiver, const char *field, bool nullable, bool isTypeMethod = false) :
    AccessExpr(TO_GETFIELD, receiver, nullable), _fieldName(field), _isTypeMethod(isTypeMethod)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  const char *_fieldName;
  bool _isTypeMethod;
};

// Stores a value into a named field as a single node, in contrast to a TO_ASSIGN BinExpr with a
// GetFieldExpr on its left. A pass looking for writes has to handle both shapes.
class SetFieldExpr : public AccessExpr
{
public:
  SetFieldExpr(Expr *receiver, const char *field, Expr *value, bool nullable) :
    AccessExpr(TO_SETFIELD, receiver, nullable), _fieldName(field), _value(value)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  const char *_fieldName;
  Expr *_value;
};

// Here the key is an expression, so unlike a field name it is a child and may have side effects of
// its own.
class GetSlotExpr : public AccessExpr
{
public:
  GetSlotExpr(Expr *receiver, Expr *key, bool nullable) : AccessExpr(TO_GETSLOT, receiver, nullable), _key(key) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_key;
};

// Key and value have the same type, so the compiler will not notice swapped arguments.
class SetSlotExpr : public AccessExpr
{
public:
  SetSlotExpr(Expr *receiver, Expr *key, Expr *value, bool nullable) :
    AccessExpr(TO_SETSLOT, receiver, nullable), _key(key), _value(value)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_key;
  Expr *_value;
};

// The nullable flag belongs to the call itself. If the callee is an access expression it has its
// own _isNullable, and the two are independent.
class CallExpr : public Expr
{
public:
  CallExpr(Arena *arena, Expr *callee, bool nullable) : Expr(TO_CALL), _callee(callee), _args(arena), _isNullable(nullable)
  {}
  void addArgument(Expr *arg) { _args.push_back(arg); }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_callee;
  ArenaVector<Expr *> _args;
  bool _isNullable;
};

class TerExpr : public Expr
{
public:
  TerExpr(Expr *cond, Expr *t, Expr *f) : Expr(TO_TERNARY), _cond(cond), _trueBranch(t), _falseBranch(f) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_cond;
  Expr *_trueBranch;
  Expr *_falseBranch;
};

// ---- statements

class Block : public Statement
{
public:
  // The root flag is fixed here by the caller, while the two flags for bodies and expression
  // blocks start false and are set after construction.
  explicit Block(Arena *arena, bool isRoot = false) : Statement(TO_BLOCK), _statements(arena), _isRoot(isRoot) {}
  void addStatement(Statement *stmt)
  {
    // Keeps null out of the statement list; an empty statement is represented by an EmptyStatement
    // node instead.
    SQ_COMPILER_CHECK(stmt, "stmt");
    _statements.push_back(stmt);
  }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  ArenaVector<Statement *> _statements;
  bool _isRoot;
  bool _isBody = false;
  bool _isExprBlock = false;
};

// Adds no code and no fields: its op is TO_BLOCK, so a visitor gets it in visitBlock and tells it
// from other blocks by _isRoot.
class RootBlock : public Block
{
public:
  explicit RootBlock(Arena *arena) : Block(arena, true) {}
};

class IfStatement : public Statement
{
public:
  IfStatement(Expr *cond, Statement *thenB, Statement *elseB) :
    Statement(TO_IF), _cond(cond), _thenBranch(thenB), _elseBranch(elseB)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_cond;
  Statement *_thenBranch;
  Statement *_elseBranch;
};

// Holds the body for the four loop classes, so a pass that cares about nothing but nesting can
// override visitLoopStatement once.
class LoopStatement : public Statement
{
public:
  LoopStatement(TreeOp op, Statement *body) : Statement(op), _body(body) {}

  Statement *_body;
};

class WhileStatement : public LoopStatement
{
public:
  WhileStatement(Expr *cond, Statement *body) : LoopStatement(TO_WHILE, body), _cond(cond) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_cond;
};

// The constructor takes the body first, following the source order, whereas WhileStatement takes
// the condition first.
class DoWhileStatement : public LoopStatement
{
public:
  DoWhileStatement(Statement *body, Expr *cond) : LoopStatement(TO_DOWHILE, body), _cond(cond) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_cond;
};

// The initializer is typed Node because it may be an expression or a declaration, and Expr and
// Statement have no closer common base. Check its kind before casting.
class ForStatement : public LoopStatement
{
public:
  ForStatement(Node *init, Expr *cond, Expr *modifier, Statement *body) :
    LoopStatement(TO_FOR, body), _init(init), _cond(cond), _modifier(modifier)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Node *_init;
  Expr *_cond;
  Expr *_modifier;
};

// Index and value are full VarDecl nodes, so a pass that overrides visitVarDecl must expect loop
// variables that are not part of any DeclGroup.
class ForeachStatement : public LoopStatement
{
public:
  ForeachStatement(VarDecl *idx, VarDecl *val, Expr *container, Statement *body) :
    LoopStatement(TO_FOREACH, body), _idx(idx), _val(val), _container(container)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  VarDecl *_idx;
  VarDecl *_val;
  Expr *_container;
};

// The default branch is kept outside _cases, so the vector does not show where it stood among the
// other cases.
class SwitchStatement : public Statement
{
public:
  SwitchStatement(Arena *arena, Expr *expr) : Statement(TO_SWITCH), _expr(expr), _cases(arena) {}
  // Appends in source order and does not compare the value with earlier cases, so duplicates are
  // kept.
  void addCases(Expr *val, Statement *stmt) { _cases.push_back({val, stmt}); }
  // A second default is refused: reported, and the first one stays.
  void addDefault(Statement *stmt);
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_expr;
  ArenaVector<SwitchCase> _cases;
  // Both pointers are null until a default is added, and val has no meaning for a default, so test
  // stmt to learn whether there is one.
  SwitchCase _defaultCase = {nullptr, nullptr};
};

class TryStatement : public Statement
{
public:
  TryStatement(Arena *arena, Statement *tryStmt) : Statement(TO_TRY), _tryStmt(tryStmt), _catches(arena) {}
  // Clauses keep the order in which they were added, which matters to anything that tries them
  // from first to last.
  void addCatch(Id *exceptionType, Id *exceptionId, Statement *body)
  {
    _catches.push_back({exceptionType, exceptionId, body});
  }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Statement *_tryStmt;
  ArenaVector<CatchClause> _catches;
};

// Shared by return, yield and throw, which inherit its child handling and differ by code. A yield
// arrives in visitTerminateStatement as well, though a generator can be resumed after it.
class TerminateStatement : public Statement
{
public:
  TerminateStatement(TreeOp op, Expr *arg) : Statement(op), _arg(arg) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_arg;
};

class ReturnStatement : public TerminateStatement
{
public:
  explicit ReturnStatement(Expr *arg) : TerminateStatement(TO_RETURN, arg) {}

  // Starts false; whoever creates the return for a lambda's body has to set it, as the constructor
  // has no parameter for it.
  bool _isLambdaReturn = false;
};

class YieldStatement : public TerminateStatement
{
public:
  explicit YieldStatement(Expr *arg) : TerminateStatement(TO_YIELD, arg) {}
};

class ThrowStatement : public TerminateStatement
{
public:
  explicit ThrowStatement(Expr *arg) : TerminateStatement(TO_THROW, arg) {}
};

// Has no children and holds no link to the loop or switch it leaves, so a pass must track the
// enclosing statement itself.
class JumpStatement : public Statement
{
public:
  explicit JumpStatement(TreeOp op) : Statement(op) {}
  void visitChildren(Visitor *) {}
};

class BreakStatement : public JumpStatement
{
public:
  BreakStatement() : JumpStatement(TO_BREAK) {}
};

class ContinueStatement : public JumpStatement
{
public:
  ContinueStatement() : JumpStatement(TO_CONTINUE) {}
};

// The bridge between the two families: an Expr is not a Statement, so it needs this wrapper to be
// added to a Block.
class ExprStatement : public Statement
{
public:
  explicit ExprStatement(Expr *expr) : Statement(TO_EXPR_STMT), _expr(expr) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_expr;
};

class EmptyStatement : public Statement
{
public:
  EmptyStatement() : Statement(TO_EMPTY) {}
  void visitChildren(Visitor *) {}
};

// Both masks start at zero, so a fresh directive names no flags to set or clear.
class DirectiveStmt : public Statement
{
public:
  DirectiveStmt() : Statement(TO_DIRECTIVE) {}
  void visitChildren(Visitor *) {}

  uint32_t _setFlags = 0;
  uint32_t _clearFlags = 0;
  bool _applyToDefault = false;
};

// The module name, alias and slots are plain data, not child nodes, so a pass learns about imports
// only by handling visitImportStatement or one of the operations it forwards to.
class ImportStmt : public Statement
{
public:
  ImportStmt(Arena *arena, const char *moduleName, const char *moduleAlias) :
    Statement(TO_IMPORT), _arena(arena), _moduleName(moduleName), _moduleAlias(moduleAlias), _slots(arena)
  {}
  void visitChildren(Visitor *) {}

  Arena *_arena;
  const char *_moduleName;
  const char *_moduleAlias;
  int32_t _nameColumn = -1;
  int32_t _aliasColumn = -1;
  // Starts empty; each record has its own line and column because it has no SourceSpan.
  ArenaVector<SQModuleImportSlot> _slots;
};

// ---- declarations

class ValueDecl : public Decl
{
public:
  // Base of variables and parameters, which differ by code. Constants do not derive from it, so
  // visitValueDecl is not called for a ConstDecl.
  ValueDecl(TreeOp op, const char *name, Expr *expr) : Decl(op), _name(name), _expr(expr) {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  const char *_name;
  Expr *_expr; // initializer or default value, or null
};

class VarDecl : public ValueDecl
{
public:
  VarDecl(const char *name, Expr *init, bool assignable, Id *nameId = nullptr, bool destructured = false) :
    ValueDecl(TO_VAR, name, init), _nameId(nameId), _isAssignable(assignable), _isDestructured(destructured)
  {}

  // May be null, which is the constructor's default, so use _name for the text and this only after
  // a check.
  Id *_nameId;
  bool _isAssignable; // "local"; false for "let"
  bool _isDestructured;
};

class ParamDecl : public ValueDecl
{
public:
  ParamDecl(const char *name, Expr *defaultValue, bool isVararg = false) :
    ValueDecl(TO_PARAM, name, defaultValue), _isVararg(isVararg)
  {}

  bool _isVararg;
  // Null for an ordinary parameter. Otherwise it links to the declaration that unpacks the
  // argument.
  DestructuringDecl *_destructuring = nullptr;
};

class ConstDecl : public Decl
{
public:
  ConstDecl(const char *name, Expr *value, bool isGlobal) : Decl(TO_CONST), _name(name), _value(value), _isGlobal(isGlobal)
  {}
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  const char *_name;
  Expr *_value;
  bool _isGlobal;
};

// The vector is typed VarDecl, so a transform has to put a VarDecl back into each slot.
class DeclGroup : public Decl
{
public:
  explicit DeclGroup(Arena *arena) : DeclGroup(TO_DECL_GROUP, arena) {}
  void addDeclaration(VarDecl *d) { _decls.push_back(d); }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  ArenaVector<VarDecl *> _decls;

protected:
  // For DestructuringDecl, which shares the list of variables but needs its own code.
  DeclGroup(TreeOp op, Arena *arena) : Decl(op), _decls(arena) {}
};

enum DestructuringType : int32_t
{
  DT_TABLE = 0,
  DT_ARRAY = 1,
};

// The variables live in the inherited _decls and the value being unpacked in _initExpr, which is
// null until setExpression is called.
class DestructuringDecl : public DeclGroup
{
public:
  DestructuringDecl(Arena *arena, DestructuringType type) : DeclGroup(TO_DESTRUCTURE, arena), _destructType(type) {}
  void setExpression(Expr *init) { _initExpr = init; }
  void visitChildren(Visitor *visitor);
  void transformChildren(Transformer *transformer);

  Expr *_initExpr = nullptr;
  DestructuringType _destructType;
};

// Because the walk does not enter the constants, visitLiteralExpr is not called for their values;
// a pass that needs them must read _consts in visitEnumDecl.
class EnumDecl : public Decl
{
public:
  EnumDecl(Arena *arena, const char *name, bool isGlobal) : Decl(TO_ENUM), _consts(arena), _name(name), _isGlobal(isGlobal)
  {}
  void addConst(const char *id, LiteralExpr *val) { _consts.push_back({id, val}); }
  // Enum constants are literals: nothing is walked.
  void visitChildren(Visitor *) {}

  ArenaVector<EnumConst> _consts;
  const char *_name;
  bool _isGlobal;
};

// ---- the visitor

// Each default forwards to the operation of the more general kind, ending in visitNode, which walks the
// children; a pass overrides what it cares about.
class Visitor
{
public:
  virtual ~Visitor() = default;

  // The walk goes deeper only from here. An override of a more specific operation that neither
  // calls its base version nor visits the children itself cuts off the whole subtree, which can be
  // used on purpose to skip one.
  virtual void visitNode(Node *node) { node->visitChildren(this); }

  virtual void visitExpr(Expr *expr) { visitNode(expr); }
  virtual void visitUnExpr(UnExpr *expr) { visitExpr(expr); }
  virtual void visitCodeBlockExpr(CodeBlockExpr *expr) { visitExpr(expr); }
  virtual void visitBinExpr(BinExpr *expr) { visitExpr(expr); }
  virtual void visitTerExpr(TerExpr *expr) { visitExpr(expr); }
  virtual void visitCallExpr(CallExpr *expr) { visitExpr(expr); }
  virtual void visitId(Id *id) { visitExpr(id); }
  virtual void visitAccessExpr(AccessExpr *expr) { visitExpr(expr); }
  // An example of the chain: a field read goes visitGetFieldExpr, visitAccessExpr, visitExpr,
  // visitNode, and the first one overridden takes the node.
  virtual void visitGetFieldExpr(GetFieldExpr *expr) { visitAccessExpr(expr); }
  virtual void visitSetFieldExpr(SetFieldExpr *expr) { visitAccessExpr(expr); }
  virtual void visitGetSlotExpr(GetSlotExpr *expr) { visitAccessExpr(expr); }
  virtual void visitSetSlotExpr(SetSlotExpr *expr) { visitAccessExpr(expr); }
  virtual void visitBaseExpr(BaseExpr *expr) { visitExpr(expr); }
  virtual void visitRootTableAccessExpr(RootTableAccessExpr *expr) { visitExpr(expr); }
  virtual void visitLiteralExpr(LiteralExpr *expr) { visitExpr(expr); }
  virtual void visitIncExpr(IncExpr *expr) { visitExpr(expr); }
  virtual void visitArrayExpr(ArrayExpr *expr) { visitExpr(expr); }
  virtual void visitTableExpr(TableExpr *expr) { visitExpr(expr); }
  // Forwards to the table operation, so a pass that overrides visitTableExpr also receives classes
  // unless it overrides this one too.
  virtual void visitClassExpr(ClassExpr *expr) { visitTableExpr(expr); }
  virtual void visitFunctionExpr(FunctionExpr *expr) { visitExpr(expr); }
  virtual void visitCommaExpr(CommaExpr *expr) { visitExpr(expr); }

  virtual void visitStmt(Statement *stmt) { visitNode(stmt); }
  virtual void visitBlock(Block *block) { visitStmt(block); }
  virtual void visitIfStatement(IfStatement *stmt) { visitStmt(stmt); }
  virtual void visitLoopStatement(LoopStatement *loop) { visitStmt(loop); }
  virtual void visitWhileStatement(WhileStatement *loop) { visitLoopStatement(loop); }
  virtual void visitDoWhileStatement(DoWhileStatement *loop) { visitLoopStatement(loop); }
  virtual void visitForStatement(ForStatement *loop) { visitLoopStatement(loop); }
  virtual void visitForeachStatement(ForeachStatement *loop) { visitLoopStatement(loop); }
  virtual void visitSwitchStatement(SwitchStatement *stmt) { visitStmt(stmt); }
  virtual void visitTryStatement(TryStatement *stmt) { visitStmt(stmt); }
  virtual void visitTerminateStatement(TerminateStatement *stmt) { visitStmt(stmt); }
  virtual void visitReturnStatement(ReturnStatement *stmt) { visitTerminateStatement(stmt); }
  virtual void visitYieldStatement(YieldStatement *stmt) { visitTerminateStatement(stmt); }
  virtual void visitThrowStatement(ThrowStatement *stmt) { visitTerminateStatement(stmt); }
  virtual void visitJumpStatement(JumpStatement *stmt) { visitStmt(stmt); }
  virtual void visitBreakStatement(BreakStatement *stmt) { visitJumpStatement(stmt); }
  virtual void visitContinueStatement(ContinueStatement *stmt) { visitJumpStatement(stmt); }
  virtual void visitExprStatement(ExprStatement *stmt) { visitStmt(stmt); }
  virtual void visitEmptyStatement(EmptyStatement *stmt) { visitStmt(stmt); }

  // Leads into visitStmt, so an override there receives declarations as well, even though
  // isStatement() is false for them.
  virtual void visitDecl(Decl *decl) { visitStmt(decl); }
  virtual void visitValueDecl(ValueDecl *decl) { visitDecl(decl); }
  virtual void visitVarDecl(VarDecl *decl) { visitValueDecl(decl); }
  virtual void visitParamDecl(ParamDecl *decl) { visitValueDecl(decl); }
  virtual void visitConstDecl(ConstDecl *decl) { visitDecl(decl); }
  virtual void visitEnumDecl(EnumDecl *decl) { visitDecl(decl); }
  virtual void visitDeclGroup(DeclGroup *group) { visitDecl(group); }
  // Goes straight to visitDecl and not through visitDeclGroup, although the class derives from
  // DeclGroup. A pass that handles groups must override this operation separately to see
  // destructured variables.
  virtual void visitDestructuringDecl(DestructuringDecl *decl) { visitDecl(decl); }

  virtual void visitDirectiveStatement(DirectiveStmt *dir) { visitStmt(dir); }
  virtual void visitImportStatement(ImportStmt *imp) { visitStmt(imp); }
};

// The definition stands after the node classes because the casts need the complete types. V need
// not be a Visitor: a class that offers operations with these names will do, but it must have
// every one of them, since all the cases are compiled.
template <typename V>
void Node::visit(V *visitor)
{
  // Each static_cast is valid only because the code fixes the class; nothing is checked at run
  // time.
  switch (_op)
  {
    case TO_BLOCK: visitor->visitBlock(static_cast<Block *>(this)); return;
    case TO_IF: visitor->visitIfStatement(static_cast<IfStatement *>(this)); return;
    case TO_WHILE: visitor->visitWhileStatement(static_cast<WhileStatement *>(this)); return;
    case TO_DOWHILE: visitor->visitDoWhileStatement(static_cast<DoWhileStatement *>(this)); return;
    case TO_FOR: visitor->visitForStatement(static_cast<ForStatement *>(this)); return;
    case TO_FOREACH: visitor->visitForeachStatement(static_cast<ForeachStatement *>(this)); return;
    case TO_SWITCH: visitor->visitSwitchStatement(static_cast<SwitchStatement *>(this)); return;
    case TO_RETURN: visitor->visitReturnStatement(static_cast<ReturnStatement *>(this)); return;
    case TO_YIELD: visitor->visitYieldStatement(static_cast<YieldStatement *>(this)); return;
    case TO_THROW: visitor->visitThrowStatement(static_cast<ThrowStatement *>(this)); return;
    case TO_TRY: visitor->visitTryStatement(static_cast<TryStatement *>(this)); return;
    case TO_BREAK: visitor->visitBreakStatement(static_cast<BreakStatement *>(this)); return;
    case TO_CONTINUE: visitor->visitContinueStatement(static_cast<ContinueStatement *>(this)); return;
    case TO_EXPR_STMT: visitor->visitExprStatement(static_cast<ExprStatement *>(this)); return;
    case TO_EMPTY: visitor->visitEmptyStatement(static_cast<EmptyStatement *>(this)); return;
    case TO_DIRECTIVE: visitor->visitDirectiveStatement(static_cast<DirectiveStmt *>(this)); return;
    case TO_IMPORT: visitor->visitImportStatement(static_cast<ImportStmt *>(this)); return;
    case TO_ID: visitor->visitId(static_cast<Id *>(this)); return;
    case TO_COMMA: visitor->visitCommaExpr(static_cast<CommaExpr *>(this)); return;
    case TO_CODE_BLOCK_EXPR: visitor->visitCodeBlockExpr(static_cast<CodeBlockExpr *>(this)); return;
    case TO_LITERAL: visitor->visitLiteralExpr(static_cast<LiteralExpr *>(this)); return;
    case TO_BASE: visitor->visitBaseExpr(static_cast<BaseExpr *>(this)); return;
    case TO_ROOT_TABLE_ACCESS: visitor->visitRootTableAccessExpr(static_cast<RootTableAccessExpr *>(this)); return;
    case TO_INC: visitor->visitIncExpr(static_cast<IncExpr *>(this)); return;
    case TO_ARRAY: visitor->visitArrayExpr(static_cast<ArrayExpr *>(this)); return;
    case TO_TABLE: visitor->visitTableExpr(static_cast<TableExpr *>(this)); return;
    case TO_CLASS: visitor->visitClassExpr(static_cast<ClassExpr *>(this)); return;
    case TO_FUNCTION: visitor->visitFunctionExpr(static_cast<FunctionExpr *>(this)); return;
    case TO_GETFIELD: visitor->visitGetFieldExpr(static_cast<GetFieldExpr *>(this)); return;
    case TO_SETFIELD: visitor->visitSetFieldExpr(static_cast<SetFieldExpr *>(this)); return;
    case TO_GETSLOT: visitor->visitGetSlotExpr(static_cast<GetSlotExpr *>(this)); return;
    case TO_SETSLOT: visitor->visitSetSlotExpr(static_cast<SetSlotExpr *>(this)); return;
    case TO_CALL: visitor->visitCallExpr(static_cast<CallExpr *>(this)); return;
    case TO_TERNARY: visitor->visitTerExpr(static_cast<TerExpr *>(this)); return;
    case TO_VAR: visitor->visitVarDecl(static_cast<VarDecl *>(this)); return;
    case TO_PARAM: visitor->visitParamDecl(static_cast<ParamDecl *>(this)); return;
    case TO_CONST: visitor->visitConstDecl(static_cast<ConstDecl *>(this)); return;
    case TO_DECL_GROUP: visitor->visitDeclGroup(static_cast<DeclGroup *>(this)); return;
    case TO_DESTRUCTURE: visitor->visitDestructuringDecl(static_cast<DestructuringDecl *>(this)); return;
    case TO_ENUM: visitor->visitEnumDecl(static_cast<EnumDecl *>(this)); return;
    default:
      // BinExpr and UnExpr are chosen by range: TO_SUB (43) lies within 20 to 49 and is binary,
      // TO_NEG (52) lies within 50 to 59 and is unary. TO_DELETE (61) needs its own test because
      // TO_CODE_BLOCK_EXPR (60), a different class, sits between it and the unary run. A new code
      // inside a range is cast to that class without a case of its own, and one outside both is
      // silently skipped until it gets a case.
      if (TO_NULLC <= _op && _op <= TO_MODEQ)
        visitor->visitBinExpr(static_cast<BinExpr *>(this));
      else if ((TO_NOT <= _op && _op <= TO_PAREN) || _op == TO_DELETE)
        visitor->visitUnExpr(static_cast<UnExpr *>(this));
      return; // the mark codes and unknown codes
  }
}
} // namespace SQCompilation
