// Compile-time evaluation over the compiling VM's values and operations.
#include "constgen.h"
#include "codegen.h"
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include <sravodiz.h>
#include <vector>

namespace SQCompilation
{
// The arguments are pasted onto TO_ and CER_, so SQ_CONST_ROW(3CMP, BINARY, nullptr) becomes
// {TO_3CMP, CER_BINARY, nullptr}. A REFUSED row needs a text, because visitNode prints it as the
// subject of the error; the other rows pass nullptr.
#define SQ_CONST_ROW(op, rule, what) {TO_##op, CER_##rule, what}
// visitNode indexes this table directly with the node's op, so a row's position matters as much as
// its content. A new node kind needs its row at the matching place.
constexpr ConstEvalRow constEvalTable[TREE_OP_COUNT] = {
  SQ_CONST_ROW(BLOCK, REFUSED, "block statement"),
  SQ_CONST_ROW(IF, REFUSED, "if statement"),
  SQ_CONST_ROW(WHILE, REFUSED, "while statement"),
  SQ_CONST_ROW(DOWHILE, REFUSED, "do-while statement"),
  SQ_CONST_ROW(FOR, REFUSED, "for statement"),
  SQ_CONST_ROW(FOREACH, REFUSED, "foreach statement"),
  SQ_CONST_ROW(SWITCH, REFUSED, "switch statement"),
  SQ_CONST_ROW(RETURN, REFUSED, "return statement"),
  SQ_CONST_ROW(YIELD, REFUSED, "yield statement"),
  SQ_CONST_ROW(THROW, REFUSED, "throw statement"),
  SQ_CONST_ROW(TRY, REFUSED, "try statement"),
  SQ_CONST_ROW(BREAK, REFUSED, "break statement"),
  SQ_CONST_ROW(CONTINUE, REFUSED, "continue statement"),
  SQ_CONST_ROW(EXPR_STMT, REFUSED, "expression statement"),
  SQ_CONST_ROW(EMPTY, REFUSED, "empty statement"),
  SQ_CONST_ROW(DIRECTIVE, REFUSED, "directive statement"),
  SQ_CONST_ROW(IMPORT, REFUSED, "statement"),
  SQ_CONST_ROW(STATEMENT_MARK, IGNORED, nullptr),
  SQ_CONST_ROW(ID, ID, nullptr),
  SQ_CONST_ROW(COMMA, REFUSED, "comma expression"),
  SQ_CONST_ROW(NULLC, BINARY, nullptr),
  SQ_CONST_ROW(ASSIGN, REFUSED, "assignment expression"),
  SQ_CONST_ROW(OROR, BINARY, nullptr),
  SQ_CONST_ROW(ANDAND, BINARY, nullptr),
  SQ_CONST_ROW(OR, BINARY, nullptr),
  SQ_CONST_ROW(XOR, BINARY, nullptr),
  SQ_CONST_ROW(AND, BINARY, nullptr),
  SQ_CONST_ROW(NE, BINARY, nullptr),
  SQ_CONST_ROW(EQ, BINARY, nullptr),
  SQ_CONST_ROW(3CMP, BINARY, nullptr),
  SQ_CONST_ROW(GE, BINARY, nullptr),
  SQ_CONST_ROW(GT, BINARY, nullptr),
  SQ_CONST_ROW(LE, BINARY, nullptr),
  SQ_CONST_ROW(LT, BINARY, nullptr),
  SQ_CONST_ROW(IN, BINARY, nullptr),
  SQ_CONST_ROW(INSTANCEOF, BINARY, nullptr),
  SQ_CONST_ROW(USHR, BINARY, nullptr),
  SQ_CONST_ROW(SHR, BINARY, nullptr),
  SQ_CONST_ROW(SHL, BINARY, nullptr),
  SQ_CONST_ROW(MUL, BINARY, nullptr),
  SQ_CONST_ROW(DIV, BINARY, nullptr),
  SQ_CONST_ROW(MOD, BINARY, nullptr),
  SQ_CONST_ROW(ADD, BINARY, nullptr),
  SQ_CONST_ROW(SUB, BINARY, nullptr),
  SQ_CONST_ROW(NEWSLOT, REFUSED, "new slot expression"),
  SQ_CONST_ROW(PLUSEQ, REFUSED, "compound arithmetic expression"),
  SQ_CONST_ROW(MINUSEQ, REFUSED, "compound arithmetic expression"),
  SQ_CONST_ROW(MULEQ, REFUSED, "compound arithmetic expression"),
  SQ_CONST_ROW(DIVEQ, REFUSED, "compound arithmetic expression"),
  SQ_CONST_ROW(MODEQ, REFUSED, "compound arithmetic expression"),
  SQ_CONST_ROW(NOT, UNARY, nullptr),
  SQ_CONST_ROW(BNOT, UNARY, nullptr),
  SQ_CONST_ROW(NEG, UNARY, nullptr),
  SQ_CONST_ROW(TYPEOF, UNARY, nullptr),
  SQ_CONST_ROW(STATIC_MEMO, REFUSED, "this unary expression"),
  SQ_CONST_ROW(INLINE_CONST, UNARY, nullptr),
  SQ_CONST_ROW(RESUME, REFUSED, "this unary expression"),
  SQ_CONST_ROW(AWAIT, REFUSED, "this unary expression"),
  SQ_CONST_ROW(CLONE, REFUSED, "this unary expression"),
  SQ_CONST_ROW(PAREN, UNARY, nullptr),
  SQ_CONST_ROW(CODE_BLOCK_EXPR, CODE_BLOCK, nullptr),
  SQ_CONST_ROW(DELETE, REFUSED, "this unary expression"),
  SQ_CONST_ROW(LITERAL, LITERAL, nullptr),
  SQ_CONST_ROW(BASE, REFUSED, "base expression"),
  SQ_CONST_ROW(ROOT_TABLE_ACCESS, REFUSED, "root table access expression"),
  SQ_CONST_ROW(INC, REFUSED, "increment expression"),
  SQ_CONST_ROW(ARRAY, CONTAINER, nullptr),
  SQ_CONST_ROW(TABLE, CONTAINER, nullptr),
  SQ_CONST_ROW(CLASS, CONTAINER, nullptr),
  SQ_CONST_ROW(FUNCTION, FUNCTION, nullptr),
  SQ_CONST_ROW(GETFIELD, READ, nullptr),
  SQ_CONST_ROW(SETFIELD, REFUSED, "set field expression"),
  SQ_CONST_ROW(GETSLOT, READ, nullptr),
  SQ_CONST_ROW(SETSLOT, REFUSED, "set slot expression"),
  SQ_CONST_ROW(CALL, CALL, nullptr),
  SQ_CONST_ROW(TERNARY, TERNARY, nullptr),
  SQ_CONST_ROW(EXPR_MARK, IGNORED, nullptr),
  SQ_CONST_ROW(VAR, REFUSED, "variable declaration"),
  SQ_CONST_ROW(PARAM, REFUSED, "parameter declaration"),
  SQ_CONST_ROW(CONST, REFUSED, "declaration"),
  SQ_CONST_ROW(DECL_GROUP, REFUSED, "declaration"),
  SQ_CONST_ROW(DESTRUCTURE, REFUSED, "declaration"),
  SQ_CONST_ROW(ENUM, REFUSED, "declaration"),
  SQ_CONST_ROW(DECLARATION_MARK, IGNORED, nullptr),
};
#undef SQ_CONST_ROW

namespace
{
// Compares each row's op with its index. A row left out in the middle shifts the ones after it,
// and the build then stops at the assertion below instead of nodes being evaluated by a
// neighbour's rule.
constexpr bool table_is_in_tree_op_order()
{
  for (int i = 0; i < TREE_OP_COUNT; i++)
    if (int(constEvalTable[i].op) != i)
      return false;
  return true;
}
static_assert(table_is_in_tree_op_order(), "one row per node kind, in TreeOp order");

// The flag goes on the returned copy of the value; the flags of `v` itself stay as they were.
SQObjectPtr immutable(const SQObjectPtr &v)
{
  SQObjectPtr r(v);
  r._flags |= SQOBJ_FLAG_IMMUTABLE;
  return r;
}
} // namespace

bool is_pure_function_value(const SQObjectPtr &value)
{
  return sq_is_pure_function(&value) != SQFalse;
}

// evalCall builds short-lived visitors from these same four arguments. They work on the same VM
// and function state, but each has its own _result and _thisValue.
ConstGenVisitor::ConstGenVisitor(SQCompilationContext &ctx, SQVM *vm, SQFuncState *fs, CodeGenVisitor *codegen) :
  _ctx(ctx), _vm(vm), _fs(fs), _codegen(codegen)
{}

ConstGenVisitor::~ConstGenVisitor()
{
  _result.Null();
  _thisValue.Null();
}

// Only ever shrinks the stack: with `top` 5 and _top 8 it pops 3 values, and with _top at or below
// `top` it does nothing.
void ConstGenVisitor::restoreTop(SQInteger top)
{
  if (_vm->_top > top)
    _vm->Pop(_vm->_top - top);
}

// Entry point for one whole expression. _result must be null on entry and is not cleared
// afterwards, so a visitor that has produced a non-null value does not pass this check a second
// time. `out` is written only on success.
void ConstGenVisitor::process(Expr *expr, SQObjectPtr &out)
{
  SQ_COMPILER_CHECK(sq_type(_result) == OT_NULL, "((_result)._type) == OT_NULL");
  const SQInteger top = _vm->_top;
  // Evaluation clears and overwrites the VM's last error on the way, so the caller's value is kept
  // here and put back once the expression has succeeded.
  SQObjectPtr lastError = _vm->_lasterror;
  try
  {
    expr->visit(this);
  }
  catch (const CompilerError &)
  {
    // The compile error is the VM's last error now; only the stack goes back.
    restoreTop(top);
    throw;
  }
  restoreTop(top);
  _vm->_lasterror = lastError;
  out = _result;
}

// For a while loop the row's text gives "while statement is not allowed in constant". The
// throwError it ends in does not return, and visitNode relies on that.
void ConstGenVisitor::throwUnsupported(Node *node, const char *what)
{
  _ctx.throwError(node, "%s is not allowed in constant", what);
}

// The text goes through "%s", so a percent sign inside it is printed and not read as a format.
void ConstGenVisitor::throwGeneralError(Node *node, const char *text) { _ctx.throwError(node, "%s", text); }

void ConstGenVisitor::throwGeneralErrorFmt(Node *node, const char *format, ...)
{
  // The width under the report is the column span only when the node starts and ends on one line:
  // columns 4 to 9 give 5. Columns of different lines cannot be subtracted, so a node over several
  // lines keeps 1, and an empty span is raised to 1.
  int width = 1;
  if (node->lineStart() == node->lineEnd())
  {
    width = node->columnEnd() - node->columnStart();
    if (width < 1)
      width = 1;
  }
  va_list args;
  va_start(args, format);
  _ctx.vthrowError(node->lineStart(), node->columnStart(), width, format, args);
}

void ConstGenVisitor::throwVmError(Node *at, const char *fallback)
{
  // The local copy holds a reference to the error string, so its text stays alive for the message
  // after the VM's slot is cleared. An error that is not a string gives the fallback text.
  SQObjectPtr err = _vm->_lasterror;
  _vm->_lasterror.Null();
  if (sq_type(err) == OT_STRING)
    throwGeneralErrorFmt(at, "%s", _stringval(err));
  throwGeneralError(at, fallback);
}

// Copies the value out because the next visit by this visitor overwrites _result. Anything needed
// across a second evaluation must sit in a local.
void ConstGenVisitor::evalInto(Expr *e, SQObjectPtr &out)
{
  e->visit(this);
  out = _result;
}

// Leaves the value in _result, and the receiver in _thisValue only for a field or slot read. In a
// call of `t.f` the receiver therefore reaches evalCall as `this`, while `(t.f)` passes through
// the UNARY rule, which clears it.
void ConstGenVisitor::visitNode(Node *node)
{
  // An op beyond the table is given the STATEMENT_MARK row, whose rule is IGNORED, so the table is
  // not read out of range.
  const ConstEvalRow &row = constEvalTable[node->op() < TREE_OP_COUNT ? node->op() : TO_STATEMENT_MARK];
  switch (row.rule)
  {
    // No break is needed here, since throwUnsupported always leaves by an exception.
    case CER_REFUSED: throwUnsupported(node, row.what);
    case CER_IGNORED: return;
    case CER_CODE_BLOCK: static_cast<CodeBlockExpr *>(node)->_block->visit(this); return;
    default: break;
  }
  _thisValue.Null();
  switch (row.rule)
  {
    case CER_ID: evalId(static_cast<Id *>(node)); break;
    case CER_LITERAL: evalLiteral(static_cast<LiteralExpr *>(node)); break;
    case CER_UNARY: evalUnary(static_cast<UnExpr *>(node)); break;
    case CER_BINARY: evalBinary(static_cast<BinExpr *>(node)); break;
    case CER_TERNARY: evalTernary(static_cast<TerExpr *>(node)); break;
    // Arrays have their own path; table and class literals share evalTable.
    case CER_CONTAINER:
      if (node->op() == TO_ARRAY)
        evalArray(static_cast<ArrayExpr *>(node));
      else
        evalTable(static_cast<TableExpr *>(node));
      break;
    case CER_FUNCTION: evalFunction(static_cast<FunctionExpr *>(node)); break;
    case CER_READ:
      if (node->op() == TO_GETFIELD)
        evalGetField(static_cast<GetFieldExpr *>(node));
      else
        evalGetSlot(static_cast<GetSlotExpr *>(node));
      return; // the receiver stays in _thisValue
    case CER_CALL: evalCall(static_cast<CallExpr *>(node)); break;
    default: break;
  }
  // Operands that are reads leave their receiver behind: in `a.b + 1` the left side sets
  // _thisValue to `a`. It is cleared so that the sum does not seem to have a receiver.
  _thisValue.Null();
}

// ---- names and literals

void ConstGenVisitor::evalId(Id *id)
{
  SQObjectPtr name = _fs->CreateString(id->name());
  SQObjectPtr value;
  // The code generator decides what counts as a constant. Its value is used as given, without
  // adding the immutable flag that containers, reads and call results get.
  if (!_codegen->IsConstant(name, value))
    throwGeneralErrorFmt(id, "Identifier '%s' is not a compile-time constant", id->name());
  _result = value;
}

void ConstGenVisitor::evalLiteral(LiteralExpr *e)
{
  switch (e->kind())
  {
    // The stored length is passed along, so the string does not depend on a terminating zero.
    // Kinds without a case of their own give null.
    case LK_STRING: _result = _fs->CreateString(e->s(), SQInteger(e->_length)); break;
    case LK_INT: _result = SQObjectPtr(SQInteger(e->i())); break;
    case LK_FLOAT: _result = SQObjectPtr(SQFloat(e->f())); break;
    case LK_BOOL: _result = SQObjectPtr(e->b()); break;
    default: _result.Null(); break;
  }
}

// ---- operators

void ConstGenVisitor::evalUnary(UnExpr *e)
{
  SQObjectPtr v;
  evalInto(e->_arg, v);
  // Cleared after the operand has been evaluated, so that throwVmError can only report an error
  // raised by the operator itself.
  _vm->_lasterror.Null();
  SQObjectPtr res;
  switch (e->op())
  {
    case TO_NOT: _result = SQObjectPtr(SQVM::IsFalse(v)); return;
    case TO_BNOT:
      // _integer reads the value as an integer without converting it, so the type is tested first.
      // For 5 the result is -6.
      if (sq_type(v) != OT_INTEGER)
        throwGeneralError(e->_arg, "attempt to perform a bitwise op on a non-integer");
      _result = SQObjectPtr(SQInteger(~_integer(v)));
      return;
    case TO_NEG:
      if (!_vm->NEG_OP(res, v))
        throwVmError(e->_arg, "negation failed");
      _result = res;
      return;
    case TO_TYPEOF:
      // The VM's own message is dropped here in favour of a fixed text, unlike negation, which
      // reports it.
      if (!_vm->TypeOf(v, res))
      {
        _vm->_lasterror.Null();
        throwGeneralError(e->_arg, "typeof call failed");
      }
      _result = res;
      return;
    default: _result = v; return; // inline constant, parentheses
  }
}

void ConstGenVisitor::evalBinary(BinExpr *e)
{
  // No short-circuit: both operands are evaluated whatever the left one decides.
  SQObjectPtr l, r;
  evalInto(e->_lhs, l);
  evalInto(e->_rhs, r);
  _vm->_lasterror.Null();
  SQObjectPtr res;
  bool ok = true;
  switch (e->op())
  {
    case TO_NULLC: _result = sq_type(l) != OT_NULL ? l : r; return;
    case TO_OROR: _result = !SQVM::IsFalse(l) ? l : r; return;
    case TO_ANDAND: _result = SQVM::IsFalse(l) ? l : r; return;
    case TO_EQ: _result = SQObjectPtr(SQVM::IsEqual(l, r)); return;
    case TO_NE: _result = SQObjectPtr(!SQVM::IsEqual(l, r)); return;
    case TO_3CMP: ok = _vm->CMP_OP(CMP_3W, l, r, res); break;
    case TO_GE: ok = _vm->CMP_OP(CMP_GE, l, r, res); break;
    case TO_GT: ok = _vm->CMP_OP(CMP_G, l, r, res); break;
    case TO_LE: ok = _vm->CMP_OP(CMP_LE, l, r, res); break;
    case TO_LT: ok = _vm->CMP_OP(CMP_L, l, r, res); break;
    // BW_OP and ARITH_OP take the result before the operands, while CMP_OP above takes it after
    // them.
    case TO_OR: ok = _vm->BW_OP(BW_OR, res, l, r); break;
    case TO_XOR: ok = _vm->BW_OP(BW_XOR, res, l, r); break;
    case TO_AND: ok = _vm->BW_OP(BW_AND, res, l, r); break;
    case TO_SHL: ok = _vm->BW_OP(BW_SHIFTL, res, l, r); break;
    case TO_SHR: ok = _vm->BW_OP(BW_SHIFTR, res, l, r); break;
    case TO_USHR: ok = _vm->BW_OP(BW_USHIFTR, res, l, r); break;
    case TO_ADD: ok = _vm->ARITH_OP('+', res, l, r); break;
    case TO_SUB: ok = _vm->ARITH_OP('-', res, l, r); break;
    case TO_MUL: ok = _vm->ARITH_OP('*', res, l, r); break;
    case TO_DIV: ok = _vm->ARITH_OP('/', res, l, r); break;
    case TO_MOD: ok = _vm->ARITH_OP('%', res, l, r); break;
    case TO_IN:
    {
      SQObjectPtr found;
      // The operands swap roles: the right one is searched and the left one is the key.
      // GET_NO_TYPE_METHODS keeps the built-in methods of the container's type from counting as
      // members.
      const bool has = _vm->Get(r, l, found, GET_NO_ERROR | GET_NO_TYPE_METHODS);
      // A missing key is an ordinary false. An error set during the lookup is a failure, and it
      // can be told apart only because the last error was cleared before the switch.
      if (sq_type(_vm->_lasterror) != OT_NULL)
      {
        SQObjectPtr err = _vm->_lasterror;
        _vm->_lasterror.Null();
        throwGeneralErrorFmt(e, "Error while applying 'in' operator: %s",
          sq_type(err) == OT_STRING ? _stringval(err) : "<unknown>");
      }
      _result = SQObjectPtr(has);
      return;
    }
    case TO_INSTANCEOF:
      // _class(r) is valid only for a class value, so this test must come first.
      if (sq_type(r) != OT_CLASS)
        throwGeneralError(e->_rhs, "checking instance with non-class");
      _result = SQObjectPtr(SQVM::IsInstanceOf(l, _class(r)));
      return;
    default: SQ_COMPILER_CHECK(false, "!\"Unknown binary expression\"");
  }
  if (!ok)
    throwVmError(e, "internal error in binary operation");
  _result = res;
}

void ConstGenVisitor::evalTernary(TerExpr *e)
{
  SQObjectPtr c;
  evalInto(e->_cond, c);
  // Only the chosen branch is evaluated, unlike the operands of a binary operator, so a
  // non-constant expression in the other branch raises no error here.
  evalInto(SQVM::IsFalse(c) ? e->_falseBranch : e->_trueBranch, _result);
}

// ---- containers and functions

void ConstGenVisitor::evalArray(ArrayExpr *e)
{
  // Created at its full length, so the loop can store by index. The array is held in a local
  // because each element's evaluation overwrites _result.
  SQObjectPtr arr(SQArray::Create(_vm->_sharedstate, SQInteger(e->_initializers.size())));
  for (size_t i = 0; i < e->_initializers.size(); i++)
  {
    SQObjectPtr v;
    evalInto(e->_initializers[i], v);
    _array(arr)->_values[SQUnsignedInteger32(i)] = v;
  }
  _result = immutable(arr);
}

void ConstGenVisitor::evalTable(TableExpr *e)
{
  // A class literal gives a table of its members as well: its name and base are not used.
  SQObjectPtr table(SQTable::Create(_vm->_sharedstate, SQInteger(e->_members.size())));
  // Members are evaluated in source order, key before value. The last error is then cleared so
  // that a failure reported below comes from the slot creation.
  for (const TableMember &m : e->_members)
  {
    SQObjectPtr key, value;
    evalInto(m.key, key);
    evalInto(m.value, value);
    _vm->_lasterror.Null();
    // The VM's own slot creation: a null key is refused as at run time.
    if (!_vm->NewSlot(table, key, value, false))
      throwVmError(m.key, "cannot create the slot");
  }
  _result = immutable(table);
}

// The code generator compiles the function, and its value is taken over without the immutable
// flag.
void ConstGenVisitor::evalFunction(FunctionExpr *e) { _result = _codegen->compileConstFunc(e); }

// ---- reads

bool ConstGenVisitor::readMember(const SQObjectPtr &key, SQObjectPtr &out)
{
  const SQInteger top = _vm->_top;
  // After a failed read the callers look at the last error to tell a missing member from a lookup
  // that went wrong, so an older error must not remain.
  _vm->_lasterror.Null();
  // Type methods are not excluded here, unlike in the `in` operator, so a built-in method of the
  // receiver's type can be found and then called.
  const bool found = _vm->Get(_thisValue, key, out, GET_NO_ERROR);
  restoreTop(top);
  return found;
}

void ConstGenVisitor::evalGetField(GetFieldExpr *e)
{
  SQObjectPtr receiver;
  evalInto(e->_receiver, receiver);
  // Set after the receiver has been evaluated, because nested reads use the same field. For
  // `a.b.c` it ends up as `a.b`, not `a`.
  _thisValue = receiver;
  SQObjectPtr value;
  if (readMember(_fs->CreateString(e->_fieldName), value))
  {
    // Flagging each value as it is read carries immutability down into the nested parts of a
    // constant object.
    _result = immutable(value);
    return;
  }
  // A missing member is an error for a plain read. A nullable read gives null, but only if the
  // lookup itself raised no error.
  if (!e->_isNullable)
    throwGeneralErrorFmt(e, "Field '%s' not found in constant object", e->_fieldName);
  if (sq_type(_vm->_lasterror) != OT_NULL)
  {
    SQObjectPtr err = _vm->_lasterror;
    _vm->_lasterror.Null();
    throwGeneralErrorFmt(e, "error in get operation: %s", sq_type(err) == OT_STRING ? _stringval(err) : "<unknown>");
  }
  _result.Null();
}

void ConstGenVisitor::evalGetSlot(GetSlotExpr *e)
{
  SQObjectPtr receiver, key;
  evalInto(e->_receiver, receiver);
  evalInto(e->_key, key);
  // Evaluating the key overwrites or clears _thisValue, so the receiver waits in a local until the
  // key is done.
  _thisValue = receiver;
  SQObjectPtr value;
  if (readMember(key, value))
  {
    _result = immutable(value);
    return;
  }
  if (!e->_isNullable)
  {
    _vm->_lasterror.Null();
    SQObjectPtr text;
    // Turning the key into text may itself fail and set an error, which is cleared again before
    // the report. An integer key 7 gives "integer slot 7 not found in constant object".
    const bool printed = _vm->ToString(key, text) && sq_type(text) == OT_STRING;
    _vm->_lasterror.Null();
    // The backslashes keep the question marks and the closing bracket from forming a trigraph.
    throwGeneralErrorFmt(e->_key, "%s slot %s not found in constant object", IdType2Name(sq_type(key)),
      printed ? _stringval(text) : "<\?\?\?>");
  }
  if (sq_type(_vm->_lasterror) != OT_NULL)
  {
    SQObjectPtr err = _vm->_lasterror;
    _vm->_lasterror.Null();
    throwGeneralErrorFmt(e, "error in get operation: %s", sq_type(err) == OT_STRING ? _stringval(err) : "<unknown>");
  }
  _result.Null();
}

// ---- calls

void ConstGenVisitor::evalCall(CallExpr *e)
{
  if (e->_isNullable)
    throwGeneralError(e, "Nullable calls are not supported in constant expressions");
  SQObjectPtr fn, self;
  {
    // A separate visitor lets the receiver be read from its _thisValue. `self` is null when the
    // callee is not a field or slot read.
    ConstGenVisitor callee(_ctx, _vm, _fs, _codegen);
    e->_callee->visit(&callee);
    fn = callee._result;
    self = callee._thisValue;
  }
  // Tested before the arguments are evaluated, so for an impure callee this is the error reported,
  // whatever its arguments hold.
  if (!is_pure_function_value(fn))
    throwGeneralError(e, "Only calls to pure functions are allowed in constant expressions");
  std::vector<SQObjectPtr> args;
  args.reserve(e->_args.size());
  for (Expr *a : e->_args)
  {
    ConstGenVisitor arg(_ctx, _vm, _fs, _codegen);
    a->visit(&arg);
    args.push_back(arg._result);
  }

  const SQInteger top = _vm->_top;
  const SQInteger calls = _vm->_callsstacksize;
  // Room for the arguments plus the function and `this`. With two arguments 4 slots are reserved,
  // while sq_call is told 3, since it counts `this` but not the function.
  bool ok = sq_reservestack(_vm, SQInteger(args.size()) + 2) == SQ_OK;
  if (ok)
  {
    // The order is fixed by the calling convention: function, `this`, then the arguments from left
    // to right.
    _vm->Push(fn);
    _vm->Push(self);
    for (const SQObjectPtr &a : args)
      _vm->Push(a);
    ok = sq_call(_vm, SQInteger(args.size()) + 1, SQTrue, SQTrue) == SQ_OK;
    _codegen->forgetTypeMethodNames();
    // A call that suspended the VM did not finish: its frames are dropped and it fails like any other.
    if (_vm->_suspended)
    {
      // Frames are left only down to the depth recorded before the call, so those of the code that
      // was already running stay in place.
      while (_vm->_callsstacksize > calls)
        _vm->LeaveFrame();
      _vm->_suspended = SQFalse;
      ok = false;
    }
  }
  SQObjectPtr res;
  // The result must be copied before restoreTop pops it. It stays null if the call left nothing
  // above the old top.
  if (ok && _vm->_top > top)
    res = _vm->Top();
  restoreTop(top);
  if (!ok)
  {
    // The reason given by the VM is dropped: a failed call is reported with one fixed text at the
    // call expression.
    _vm->_lasterror.Null();
    throwGeneralError(e, "Failed to evaluate constant initializer call");
  }
  _result = immutable(res);
}
} // namespace SQCompilation
