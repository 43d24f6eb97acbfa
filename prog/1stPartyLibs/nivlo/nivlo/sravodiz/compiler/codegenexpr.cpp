// The code generator's expressions: literals, member access, calls, assignments, operators and the literals
// of arrays, tables, classes and functions.
#include "codegen.h"
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

namespace SQCompilation
{
namespace
{
// With this flag set, field names are not looked up among the methods of the built-in types, so
// CanBeTypeMethod and CanBeTableTypeMethod answer false for every name.
constexpr SQUnsignedInteger CF_FORBID_IMPLICIT_TYPE_METHODS = 0x800;
const char *const LET_WRITE_MSG =
  "can't assign to binding '%s' (probably declaring using 'local' was intended, but 'let' was used)";
const char *const NOT_ASSIGNABLE_MSG = "argument of inc/dec operation is not assignable";

// Access through base is readable but cannot be a target: assignment, increment and delete all use
// this test to refuse it.
bool is_base_access(Expr *e)
{
  return e->isAccessExpr() && static_cast<AccessExpr *>(e)->_receiver->op() == TO_BASE;
}
} // namespace

// Strips any number of nested parentheses and passes null through, so callers can test the
// operator of the expression that counts.
Expr *CodeGenVisitor::deparen(Expr *e)
{
  while (e && e->op() == TO_PAREN)
    e = static_cast<UnExpr *>(e)->_arg;
  return e;
}

// ---- loads

void CodeGenVisitor::EmitLoadConstInt(SQInteger value, SQInteger target)
{
  // A negative target asks for a new register; otherwise the value goes into the given one and the
  // target stack is unchanged.
  if (target < 0)
    target = _fs->PushTarget();
  // The integer is stored in the instruction itself when it is in this range. The range is
  // symmetric, so -2147483648 is loaded from the constants like any larger number.
  if (value >= -2147483647 && value <= 2147483647)
    _fs->AddInstruction(_OP_LOADINT, target, value, 0, 0);
  else
    _fs->AddInstruction(_OP_LOAD, target, _fs->GetNumericConstant(value), 0, 0);
}

void CodeGenVisitor::EmitLoadConstFloat(SQFloat value, SQInteger target)
{
  if (target < 0)
    target = _fs->PushTarget();
  // The float's bits travel in the integer operand, so no entry in the constants is needed.
  _fs->AddInstruction(_OP_LOADFLOAT, target, sq_bits_of_float(value), 0, 0);
}

void CodeGenVisitor::visitLiteralExpr(LiteralExpr *e)
{
  maybeAddInExprLine(e);
  switch (e->kind())
  {
    // The length is passed explicitly, so a literal that contains a zero byte keeps its full text.
    case LK_STRING:
      _fs->AddInstruction(_OP_LOAD, _fs->PushTarget(),
        _fs->GetConstant(_fs->CreateString(e->s(), SQInteger(e->_length)), SQ_NO_LITERAL_LIMIT), 0, 0);
      break;
    case LK_INT: EmitLoadConstInt(e->i(), -1); break;
    case LK_FLOAT: EmitLoadConstFloat(e->f(), -1); break;
    case LK_BOOL: _fs->AddInstruction(_OP_LOADBOOL, _fs->PushTarget(), e->b() ? 1 : 0, 0, 0); break;
    default: _fs->AddInstruction(_OP_LOADNULLS, _fs->PushTarget(), 1, 0, 0); break;
  }
}

void CodeGenVisitor::visitBaseExpr(BaseExpr *e)
{
  maybeAddInExprLine(e);
  _fs->AddInstruction(_OP_GETBASE, _fs->PushTarget(), 0, 0, 0);
}

void CodeGenVisitor::visitRootTableAccessExpr(RootTableAccessExpr *e)
{
  maybeAddInExprLine(e);
  _fs->AddInstruction(_OP_LOADROOT, _fs->PushTarget(), 0, 0, 0);
}

// ---- type methods

bool CodeGenVisitor::typeMethodIn(const SQObjectPtr &delegate, const SQObjectPtr &name, SQObjectPtr *out)
{
  // A type whose delegate is not a class has no methods to find.
  if (sq_type(delegate) != OT_CLASS)
    return false;
  SQObjectPtr found;
  if (!_class(delegate)->Get(name, found))
    return false;
  // The output is optional and is written only on success, so GetTypeMethod returns a null object
  // for a name that is not found.
  if (out)
    *out = found;
  return true;
}

namespace
{
// The delegate classes of the built-in types, in the order a field read looks them up.
void type_method_delegates(SQSharedState *ss, const SQObjectPtr *(&out)[14])
{
  // CanBeTypeMethod and gatherTypeMethodNames both take their list from here, so the direct search
  // and the gathered table cover the same types.
  const SQObjectPtr *delegates[14] = {&ss->_null_default_type_methods, &ss->_integer_default_type_methods,
    &ss->_float_default_type_methods, &ss->_bool_default_type_methods, &ss->_string_default_type_methods,
    &ss->_array_default_type_methods, &ss->_table_default_type_methods, &ss->_closure_default_type_methods,
    &ss->_generator_default_type_methods, &ss->_thread_default_type_methods, &ss->_class_default_type_methods,
    &ss->_instance_default_type_methods, &ss->_weakref_default_type_methods, &ss->_userdata_default_type_methods};
  for (int i = 0; i < 14; i++)
    out[i] = delegates[i];
}

// Field reads of a compile that looks up more names than this use the gathered table of names.
constexpr int32_t TYPE_METHOD_LOOKUPS_BEFORE_TABLE = 64;
} // namespace

// Tells whether some built-in type has a method of this name. The receiver's type is not
// considered, so a match with one type is enough to rule out the literal forms of access.
bool CodeGenVisitor::CanBeTypeMethod(const char *name)
{
  if (_fs->_compileFlags & CF_FORBID_IMPLICIT_TYPE_METHODS)
    return false;
  SQObjectPtr key = nameOf(name);
  // A compile-line hook may run any native code between two lookups: without one, nothing changes the
  // delegates during the generation but a constant expression's call, which forgets the table.
  if (!_vm->_compile_line_hook && ++_typeMethodLookups > TYPE_METHOD_LOOKUPS_BEFORE_TABLE)
  {
    if (sq_type(_typeMethodNames) != OT_TABLE)
      gatherTypeMethodNames();
    SQObjectPtr unused;
    return _table(_typeMethodNames)->Get(key, unused);
  }
  const SQObjectPtr *delegates[14];
  type_method_delegates(_vm->_sharedstate, delegates);
  for (const SQObjectPtr *d : delegates)
    if (typeMethodIn(*d, key, nullptr))
      return true;
  return false;
}

// Collects the method names of all built-in types into one table, so that a lookup costs one
// search instead of up to fourteen.
void CodeGenVisitor::gatherTypeMethodNames()
{
  SQSharedState *ss = _vm->_sharedstate;
  const SQObjectPtr *delegates[14];
  type_method_delegates(ss, delegates);
  SQTable *names = SQTable::Create(ss, 0);
  // The member takes hold of the table before it is filled, so the table has an owner from the
  // start.
  _typeMethodNames = names;
  // Only the keys matter. The value is a placeholder that the lookup ignores.
  const SQObjectPtr present(true);
  for (const SQObjectPtr *d : delegates)
  {
    if (sq_type(*d) != OT_CLASS)
      continue;
    const SQTable *members = _class(*d)->_members;
    SQObjectPtr pos, key, value;
    // Next returns the position to go on from, and a negative number at the end. That position
    // becomes the input of the following step.
    for (SQInteger next; (next = members->Next(false, pos, key, value)) >= 0; pos = next)
      names->NewSlot(key, present);
  }
}

// The lookup counter is left alone, so once it is past the limit the next lookup gathers the names
// again.
void CodeGenVisitor::forgetTypeMethodNames() { _typeMethodNames.Null(); }

// Narrower than CanBeTypeMethod because an enum is a table: a field missing from the enum may
// still be one of the table methods.
bool CodeGenVisitor::CanBeTableTypeMethod(const char *name)
{
  if (_fs->_compileFlags & CF_FORBID_IMPLICIT_TYPE_METHODS)
    return false;
  return typeMethodIn(_vm->_sharedstate->_table_default_type_methods, nameOf(name), nullptr);
}

// Returns a null object both for a type without a case here and for a name the type lacks. Script
// closures and native closures share one set of methods.
SQObjectPtr CodeGenVisitor::GetTypeMethod(SQInteger type, const char *name)
{
  SQSharedState *ss = _vm->_sharedstate;
  const SQObjectPtr *d = nullptr;
  switch (SQObjectType(type))
  {
    case OT_NULL: d = &ss->_null_default_type_methods; break;
    case OT_INTEGER: d = &ss->_integer_default_type_methods; break;
    case OT_FLOAT: d = &ss->_float_default_type_methods; break;
    case OT_BOOL: d = &ss->_bool_default_type_methods; break;
    case OT_STRING: d = &ss->_string_default_type_methods; break;
    case OT_ARRAY: d = &ss->_array_default_type_methods; break;
    case OT_TABLE: d = &ss->_table_default_type_methods; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: d = &ss->_closure_default_type_methods; break;
    case OT_GENERATOR: d = &ss->_generator_default_type_methods; break;
    case OT_THREAD: d = &ss->_thread_default_type_methods; break;
    case OT_CLASS: d = &ss->_class_default_type_methods; break;
    case OT_INSTANCE: d = &ss->_instance_default_type_methods; break;
    case OT_WEAKREF: d = &ss->_weakref_default_type_methods; break;
    case OT_USERDATA: d = &ss->_userdata_default_type_methods; break;
    default: break;
  }
  SQObjectPtr out;
  if (d)
    typeMethodIn(*d, nameOf(name), &out);
  return out;
}

// Decides whether a store may use the field's name as a constant operand. That needs a plain,
// non-nullable access by name, not through base, with a name that no built-in type has as a
// method.
bool CodeGenVisitor::canBeLiteral(AccessExpr *e)
{
  const char *field = nullptr;
  if (e->op() == TO_GETFIELD)
    field = static_cast<GetFieldExpr *>(e)->_fieldName;
  else if (e->op() == TO_SETFIELD)
    field = static_cast<SetFieldExpr *>(e)->_fieldName;
  else
    return false;
  return e->_receiver->op() != TO_BASE && !e->_isNullable && !CanBeTypeMethod(field);
}

// ---- member access

bool CodeGenVisitor::isEnumConstant(Expr *receiver, SQObjectPtr &table)
{
  // An enum is recognised by its form: a constant that no variable hides and whose value is an
  // immutable table.
  if (receiver->op() != TO_ID)
    return false;
  SQObjectPtr name = nameOf(static_cast<Id *>(receiver)->name());
  return ResolveUnshadowedConst(name, table) && sq_type(table) == OT_TABLE && (table._flags & SQOBJ_FLAG_IMMUTABLE);
}

// Leaves one of two results on the target stack. Read as a value, the field is in one register. As
// a target it leaves the receiver with the key above it, which the enclosing operation pops.
void CodeGenVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  maybeAddInExprLine(e);
  SQObjectPtr enumTable;
  // Only reads fold: a target or a callee takes the plain access (its enclosing operation needs the slots).
  if (!_lvalueMode && !e->_isNullable && isEnumConstant(e->_receiver, enumTable))
  {
    SQObjectPtr value;
    if (_table(enumTable)->Get(nameOf(e->_fieldName), value))
    {
      const SQObjectType t = sq_type(value);
      // Values of these types are not folded. The access goes on below and reads the field at run
      // time.
      if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_GENERATOR && t != OT_CLASS && t != OT_INSTANCE)
      {
        selectConstant(_fs->PushTarget(), value);
        return;
      }
    }
    else if (!CanBeTableTypeMethod(e->_fieldName))
      _ctx.throwError(e, "invalid enum [no '%s' field in 'enum']", e->_fieldName);
  }
  visitForValue(e->_receiver);
  const SQInteger literal = _fs->GetConstant(nameOf(e->_fieldName), SQ_NO_LITERAL_LIMIT);
  const bool typeMethod = CanBeTypeMethod(e->_fieldName);
  // The flags are combined by bits: a nullable read of a name that some built-in type has as a
  // method gets 0x02 | 0x01 = 0x03.
  SQInteger flags = (e->_isNullable ? 0x02 : 0) | (typeMethod ? 0x01 : 0) | (e->_isTypeMethod ? 0x08 : 0);
  // Reserved before it is known whether the key needs a register. The reading paths give it back
  // unused, since they name the key by its constant index.
  const SQInteger keyTarget = _fs->PushTarget();
  // Comes before the test for target mode, so an access through base leaves a single value even
  // there. visitCallExpr relies on this when it treats such a callee like a plain value.
  if (e->_receiver->op() == TO_BASE)
  {
    _fs->PopTarget();
    const SQInteger src = _fs->PopTarget();
    _fs->AddInstruction(_OP_GETK, _fs->PushTarget(), literal, src, flags);
    return;
  }
  if (_lvalueMode)
  {
    _fs->AddInstruction(_OP_LOAD, keyTarget, literal, 0, 0);
    return;
  }
  // Key and receiver are released before the result is pushed, so the result may take a temporary
  // receiver's register.
  _fs->PopTarget();
  const SQInteger src = _fs->PopTarget();
  if (e->_isNullable || typeMethod || e->_isTypeMethod)
    _fs->AddInstruction(_OP_GETK, _fs->PushTarget(), literal, src, flags);
  else
  {
    _fs->AddInstruction(_OP_GET_LITERAL, _fs->PushTarget(), literal, src, flags);
    // GET_LITERAL takes up two instruction slots, and this is the second. The two must stay next
    // to each other, as with SET_LITERAL.
    _fs->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);
  }
}

void CodeGenVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  maybeAddInExprLine(e);
  visitForValue(e->_receiver);
  const int32_t saved = _lvalueMode;
  // The key is read as a value even when the slot is a target: in a[b.c] = 1, b.c must be loaded
  // and not left as a receiver and a key.
  _lvalueMode = 0;
  visitMaybeStaticMemo(e->_key);
  _lvalueMode = saved;
  // As a target, the receiver and the key stay on the target stack for the caller. An access
  // through base is read at once, as in visitGetFieldExpr.
  if (_lvalueMode && e->_receiver->op() != TO_BASE)
    return;
  const SQInteger key = _fs->PopTarget();
  const SQInteger src = _fs->PopTarget();
  _fs->AddInstruction(_OP_GET, _fs->PushTarget(), key, src, e->_isNullable ? 0x02 : 0);
}

// ---- calls

void CodeGenVisitor::MoveIfCurrentTargetIsLocal()
{
  // A local variable is not copied when read: its own register is put on the target stack.
  // Arguments have to sit in consecutive new registers, so a local is copied there.
  const SQInteger t = _fs->TopTarget();
  if (_fs->IsLocal(SQUnsignedInteger(t)))
  {
    _fs->PopTarget();
    _fs->AddInstruction(_OP_MOVE, _fs->PushTarget(), t, 0, 0);
  }
}

// Places the callee, the receiver and the arguments in consecutive registers, which the call
// instruction finds by the receiver's register and a count. The result then takes a register
// released by them.
void CodeGenVisitor::visitCallExpr(CallExpr *call)
{
  maybeAddInExprLine(call);
  Expr *c = deparen(call->_callee);
  SQCompiletimeVarInfo info;
  if (c->op() == TO_ID)
  {
    SQObjectPtr name = nameOf(static_cast<Id *>(c)->name());
    if (_fs->GetLocalVariable(name, info) >= 0)
      ThrowIfUsedBeforeDefinition(static_cast<Id *>(c), info);
  }
  // Compared after the callee is visited, to see whether it left a value at all.
  const size_t depth = _fs->_targetStack.size();
  visitForTarget(c);

  const bool forbidTypeMethods = (_fs->_compileFlags & CF_FORBID_IMPLICIT_TYPE_METHODS) != 0;
  if (c->isAccessExpr() && static_cast<AccessExpr *>(c)->_receiver->op() != TO_BASE)
  {
    const bool typeMethodAccess = c->op() == TO_GETFIELD && static_cast<GetFieldExpr *>(c)->_isTypeMethod;
    if (!call->_isNullable && !typeMethodAccess && !forbidTypeMethods)
    {
      // One instruction turns key and object into the function and its receiver, in the registers
      // where the call expects them.
      const SQInteger key = _fs->PopTarget();
      const SQInteger obj = _fs->PopTarget();
      const SQInteger closure = _fs->PushTarget();
      const SQInteger self = _fs->PushTarget();
      _fs->AddInstruction(_OP_PREPCALL, closure, key, obj, self);
    }
    else
    {
      const SQInteger obj = _fs->GetUpTarget(1);
      _fs->_mergeAllowed = false;
      // The fetched function may overwrite the receiver's register, so the receiver is saved
      // first. With the object in 5 and the key in 6, the copy goes to 7; the function then takes
      // 5, and the receiver is moved from 7 to 6.
      const SQInteger copy = _fs->PushTarget();
      _fs->AddInstruction(_OP_MOVE, copy, obj, 0, 0);
      // This releases the register but not its contents, which are read again by the last MOVE of
      // this branch.
      _fs->PopTarget();
      SQInteger flags = typeMethodAccess ? 0x08 : (!forbidTypeMethods ? 0x01 : 0);
      if (call->_isNullable)
        flags |= 0x02;
      const SQInteger key = _fs->PopTarget();
      const SQInteger src = _fs->PopTarget();
      _fs->AddInstruction(_OP_GET, _fs->PushTarget(), key, src, flags);
      _fs->_mergeAllowed = false;
      _fs->AddInstruction(_OP_MOVE, _fs->PushTarget(), copy, 0, 0);
    }
  }
  else if (c->op() == TO_ID && _fs->_targetStack.size() == depth)
  {
    // An outer variable: reference mode left nothing.
    const SQInteger outer = _fs->GetOuterVariable(nameOf(static_cast<Id *>(c)->name()), info);
    _fs->AddInstruction(_OP_GETOUTER, _fs->PushTarget(), outer, 0, 0);
    // A function called by its plain name receives the caller's own receiver, which is in register
    // 0.
    _fs->AddInstruction(_OP_MOVE, _fs->PushTarget(), 0, 0, 0);
  }
  else
    _fs->AddInstruction(_OP_MOVE, _fs->PushTarget(), 0, 0, 0);

  for (Expr *arg : call->_args)
  {
    visitMaybeStaticMemo(arg);
    // Done after each argument and before the next, or the arguments would not be consecutive.
    MoveIfCurrentTargetIsLocal();
  }
  const SQInteger nargs = SQInteger(call->_args.size());
  for (SQInteger i = 0; i < nargs; i++)
    _fs->PopTarget();
  const SQInteger self = _fs->PopTarget();
  const SQInteger callee = _fs->PopTarget();
  const SQInteger target = _fs->PushTarget();
  SQ_COMPILER_CHECK(target >= -1, "target >= -1");
  // The register has to fit the instruction's operand. The value 0xFF is left out because table
  // literals use it to say that no result is wanted.
  SQ_COMPILER_CHECK(target < 255, "target < 255");

  SQOpcode op = call->_isNullable ? _OP_NULLCALL : _OP_CALL;
  SQObjectPtr constant;
  if (!call->_isNullable && c->op() == TO_ID &&
      ResolveUnshadowedConst(nameOf(static_cast<Id *>(c)->name()), constant) &&
      sq_type(constant) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = _nativeclosure(constant);
    // The expected count includes the receiver. A value of 3 fits exactly two arguments, and -2
    // fits one argument or more. With 0 no fast call is made.
    const SQInteger n = nc->_nparamscheck;
    if (nc->_fastcall && nc->_noutervalues == 0 && !nc->_env &&
        ((n > 0 && n == nargs + 1) || (n < 0 && nargs + 1 >= -n)))
      op = _OP_FASTCALL;
  }
  // The argument count passed on includes the receiver, hence the extra one.
  _fs->AddInstruction(op, target, callee, self, nargs + 1);
}

// ---- stores

void CodeGenVisitor::emitFieldAssign(int literalIndex)
{
  // Registers come off in the reverse order of their pushing: value, then key, then receiver. A
  // negative index means that the key has a register; otherwise the key is a constant and was
  // never pushed.
  const SQInteger val = _fs->PopTarget();
  if (literalIndex < 0)
  {
    const SQInteger key = _fs->PopTarget();
    const SQInteger src = _fs->PopTarget();
    _fs->AddInstruction(_OP_SET, _fs->PushTarget(), key, src, val);
    return;
  }
  const SQInteger src = _fs->PopTarget();
  SQ_COMPILER_CHECK(src < 256, "src < 256");
  _fs->AddInstruction(_OP_SET_LITERAL, _fs->PushTarget(), literalIndex, src, val);
  _fs->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);
}

// Chooses between a store to a field with a constant name, to a variable, and to a general slot.
// Each path leaves one register on the target stack as the value of the assignment expression.
void CodeGenVisitor::emitAssign(Expr *target, Expr *value)
{
  if (target->op() == TO_GETFIELD && canBeLiteral(static_cast<AccessExpr *>(target)))
  {
    GetFieldExpr *field = static_cast<GetFieldExpr *>(target);
    visitForValue(field->_receiver);
    visitMaybeStaticMemo(value);
    emitFieldAssign(int(_fs->GetConstant(nameOf(field->_fieldName), SQ_NO_LITERAL_LIMIT)));
    return;
  }
  // The target is visited before the value, so its parts are evaluated first and lie below the
  // value on the target stack.
  visitForTarget(target);
  visitMaybeStaticMemo(value);
  if (target->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(target);
    checkBindingWrite(id, value);
    SQObjectPtr name = nameOf(id->name());
    SQCompiletimeVarInfo info;
    const SQInteger local = _fs->GetLocalVariable(name, info);
    SQInteger checked;
    if (local >= 0)
    {
      // Visiting a local as a target left its own register on the stack. It stays there after the
      // value is popped and serves as the expression's result.
      const SQInteger src = _fs->PopTarget();
      const SQInteger dst = _fs->TopTarget();
      _fs->AddInstruction(_OP_MOVE, dst, src, 0, 0);
      checked = dst;
    }
    else
    {
      // An outer variable left nothing when it was visited as a target, so the value is the one
      // register to pop.
      const SQInteger outer = _fs->GetOuterVariable(name, info);
      const SQInteger src = _fs->PopTarget();
      _fs->AddInstruction(_OP_SETOUTER, _fs->PushTarget(), outer, src, 0);
      checked = src;
    }
    // The run-time check is left out when inference has proven the type. Otherwise it follows the
    // store.
    if (!checkInferredType(target, value, info._typeMask))
      EmitCheckType(int(checked), info._typeMask);
    return;
  }
  if (target->isAccessExpr() && !is_base_access(target))
  {
    emitFieldAssign(-1);
    return;
  }
  _ctx.throwError(target, "can't assign to expression");
}

// Like emitAssign, but it creates a slot, so the target has to be a member access: a plain name is
// refused.
void CodeGenVisitor::emitNewSlot(Expr *target, Expr *value)
{
  if (target->op() == TO_GETFIELD && canBeLiteral(static_cast<AccessExpr *>(target)))
  {
    GetFieldExpr *field = static_cast<GetFieldExpr *>(target);
    visitForValue(field->_receiver);
    visitMaybeStaticMemo(value);
    const SQInteger val = _fs->PopTarget();
    const SQInteger src = _fs->PopTarget();
    _fs->AddInstruction(_OP_NEWSLOTK, _fs->PushTarget(),
      _fs->GetConstant(nameOf(field->_fieldName), SQ_NO_LITERAL_LIMIT), src, val);
    return;
  }
  if (!target->isAccessExpr())
    _ctx.throwError(target, "can't 'create' a local slot");
  visitForTarget(target);
  visitMaybeStaticMemo(value);
  const SQInteger val = _fs->PopTarget();
  const SQInteger key = _fs->PopTarget();
  const SQInteger src = _fs->PopTarget();
  _fs->AddInstruction(_OP_NEWSLOT, _fs->PushTarget(), key, src, val);
}

// The operation is passed in two forms: as an opcode for variables, which are computed in
// registers, and as a character for members, where one instruction reads, computes and stores.
void CodeGenVisitor::emitCompoundArith(SQOpcode op, SQInteger opChar, Expr *target, Expr *value)
{
  if (target->op() == TO_GETFIELD && !is_base_access(target))
  {
    GetFieldExpr *field = static_cast<GetFieldExpr *>(target);
    // The instruction has room for a constant index up to the given limit. A negative answer sends
    // the access down the general path below, with the key in a register.
    const SQInteger literal = _fs->GetConstant(nameOf(field->_fieldName), 255);
    if (literal >= 0)
    {
      visitForValue(field->_receiver);
      // Holds the place the key would have in the general form. It is never filled, and is popped
      // again between the value and the object.
      _fs->PushTarget();
      visitMaybeStaticMemo(value);
      const SQInteger val = _fs->PopTarget();
      _fs->PopTarget();
      const SQInteger obj = _fs->PopTarget();
      // Value and object share one operand: with the value in 5 and the object in 3 it is 5 + (3
      // << 16) = 196613.
      _fs->AddInstruction(_OP_COMPARITH_K, _fs->PushTarget(), val + (obj << 16), literal, opChar);
      return;
    }
  }
  if (target->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(target);
    SQObjectPtr name = nameOf(id->name());
    SQCompiletimeVarInfo info;
    // Names that are no variable are sorted out before any code for the value is emitted.
    if (_fs->GetLocalVariable(name, info) < 0 && _fs->GetOuterVariable(name, info) < 0)
    {
      visitForTarget(target); // an unknown name fails here with its own message
      _ctx.throwError(target, "can't assign to expression");
    }
  }
  visitForTarget(target);
  visitMaybeStaticMemo(value);
  if (target->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(target);
    SQObjectPtr name = nameOf(id->name());
    SQCompiletimeVarInfo info;
    const SQInteger local = _fs->GetLocalVariable(name, info);
    if (local >= 0)
    {
      if (!(info._flags & VIF_ASSIGNABLE))
        _ctx.throwError(target, LET_WRITE_MSG, id->name());
      const SQInteger val = _fs->PopTarget();
      const SQInteger slot = _fs->PopTarget();
      // The variable's own register is pushed back as the result of the expression.
      _fs->PushTarget(slot);
      // The right operand comes before the left one, as in emitSimpleBinaryOp, so x -= 2 computes
      // x - 2 and not 2 - x.
      _fs->AddInstruction(op, slot, val, slot, 0);
      EmitCheckType(int(slot), info._typeMask);
      _fs->_mergeAllowed = false;
      return;
    }
    const SQInteger outer = _fs->GetOuterVariable(name, info);
    if (!(info._flags & VIF_ASSIGNABLE))
      _ctx.throwError(target, LET_WRITE_MSG, id->name());
    // An outer variable is loaded into a temporary, changed there, checked and stored back. The
    // check comes before the store, so a value of the wrong type does not reach the variable.
    const SQInteger v = _fs->TopTarget();
    const SQInteger t = _fs->PushTarget();
    _fs->AddInstruction(_OP_GETOUTER, t, outer, 0, 0);
    _fs->AddInstruction(op, t, v, t, 0);
    EmitCheckType(int(t), info._typeMask);
    _fs->PopTarget();
    _fs->PopTarget();
    _fs->AddInstruction(_OP_SETOUTER, _fs->PushTarget(), outer, t, 0);
    return;
  }
  if (target->isAccessExpr() && !is_base_access(target))
  {
    const SQInteger val = _fs->PopTarget();
    const SQInteger key = _fs->PopTarget();
    const SQInteger obj = _fs->PopTarget();
    _fs->AddInstruction(_OP_COMPARITH, _fs->PushTarget(), val + (obj << 16), key, opChar);
    return;
  }
  _ctx.throwError(target, "can't assign to expression");
}

// A prefix form yields the changed value and a postfix form the old one, which therefore needs a
// register of its own.
void CodeGenVisitor::visitIncExpr(IncExpr *e)
{
  maybeAddInExprLine(e);
  Expr *arg = e->_arg;
  if (is_base_access(arg))
    _ctx.throwError(arg, NOT_ASSIGNABLE_MSG);
  SQCompiletimeVarInfo info;
  if (arg->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(arg);
    SQObjectPtr name = nameOf(id->name());
    const SQInteger local = _fs->GetLocalVariable(name, info);
    if (local >= 0)
    {
      if (!(info._flags & VIF_ASSIGNABLE))
        _ctx.throwError(arg, NOT_ASSIGNABLE_MSG);
      visitForTarget(arg);
      // The step is stored as one byte: -1 becomes 255 here. In prefix form the local's own
      // register is the result, so no copy is made.
      if (e->_form == IF_PREFIX)
        _fs->AddInstruction(_OP_INCL, local, local, 0, uint8_t(int8_t(e->_diff)));
      else
      {
        // Drops the local's register from the target stack and pushes a new one, which receives
        // the old value while the local itself is changed.
        _fs->PopTarget();
        _fs->AddInstruction(_OP_PINCL, _fs->PushTarget(), local, 0, uint8_t(int8_t(e->_diff)));
      }
      return;
    }
    const SQInteger outer = _fs->GetOuterVariable(name, info);
    if (outer < 0)
    {
      visitForTarget(arg); // an unknown name fails with its own message; a constant is not assignable
      _ctx.throwError(arg, NOT_ASSIGNABLE_MSG);
    }
    if (!(info._flags & VIF_ASSIGNABLE))
      _ctx.throwError(arg, NOT_ASSIGNABLE_MSG);
    const SQInteger r = _fs->PushTarget();
    // In postfix form r keeps the old value and w the changed one. From 5 with step 1, r is 5 and
    // w is 6, and 6 is stored. In prefix form both are one register, which ends with 6.
    const SQInteger w = e->_form == IF_POSTFIX ? _fs->PushTarget() : r;
    _fs->AddInstruction(_OP_GETOUTER, w, outer, 0, 0);
    _fs->AddInstruction(_OP_PINCL, r, w, 0, uint8_t(int8_t(e->_diff)));
    _fs->AddInstruction(_OP_SETOUTER, w, outer, w, 0);
    // Releases w, so that the old value in r is on top as the expression's result.
    if (e->_form == IF_POSTFIX)
      _fs->PopTarget();
    return;
  }
  if (!arg->isAccessExpr())
    _ctx.throwError(arg, NOT_ASSIGNABLE_MSG);
  visitForTarget(arg);
  const SQInteger key = _fs->PopTarget();
  const SQInteger obj = _fs->PopTarget();
  // These instructions take the object before the key, as DELETE does, while GET and SET take the
  // key first. Swapping them would still compile.
  _fs->AddInstruction(e->_form == IF_PREFIX ? _OP_INC : _OP_PINC, _fs->PushTarget(), obj, key,
    uint8_t(int8_t(e->_diff)));
}

// ---- operators

void CodeGenVisitor::emitSimpleBinaryOp(SQOpcode op, Expr *lhs, Expr *rhs, SQInteger arg3)
{
  // The left operand is evaluated first and so is popped last. Instructions receive the right
  // operand before the left one.
  visitMaybeStaticMemo(lhs);
  visitMaybeStaticMemo(rhs);
  const SQInteger r = _fs->PopTarget();
  const SQInteger l = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), r, l, arg3);
}

void CodeGenVisitor::emitAddImmediate(Expr *operand, SQInteger imm, SQInteger arg3)
{
  visitForValue(operand);
  const SQInteger src = _fs->PopTarget();
  // The last operand is 1 when the addition stands for a written subtraction, so x - 5 becomes an
  // addition of -5 marked with 1.
  _fs->AddInstruction(_OP_ADDI, _fs->PushTarget(), imm, src, arg3);
}

void CodeGenVisitor::emitShortCircuitLogicalOp(SQOpcode op, Expr *lhs, Expr *rhs)
{
  // The operator's instruction writes the left value to r and, when that decides the result, jumps
  // over the code of the right operand. Otherwise the right value is moved into r, so r holds the
  // result on both ways.
  visitForValue(lhs);
  const SQInteger l = _fs->PopTarget();
  const SQInteger r = _fs->PushTarget();
  _fs->AddInstruction(op, r, 0, l, 0);
  const SQInteger p = SQInteger(_fs->_instructions.size());
  visitForValue(rhs);
  const SQInteger v = _fs->PopTarget();
  if (v != r)
  {
    // The MOVE must remain an instruction of its own, and nothing after it may be merged into it,
    // because the jump lands directly behind it.
    _fs->_mergeAllowed = false;
    _fs->AddInstruction(_OP_MOVE, r, v, 0, 0);
    _fs->_mergeAllowed = false;
  }
  // The instruction at p - 1 gets its distance once the right side is complete. With the operator
  // at 9, p is 10, and if the code ends at 13 the distance is 3.
  _fs->SetInstructionParam(p - 1, 1, SQInteger(_fs->_instructions.size()) - p);
}

void CodeGenVisitor::visitBinExpr(BinExpr *e)
{
  maybeAddInExprLine(e);
  // Looks through parentheses for an integer literal within both bounds, inclusive. On false the
  // written value must not be used.
  auto intLiteral = [](Expr *x, SQInteger lo, SQInteger hi, SQInteger &value) {
    x = deparen(x);
    if (x->op() != TO_LITERAL || static_cast<LiteralExpr *>(x)->kind() != LK_INT)
      return false;
    value = static_cast<LiteralExpr *>(x)->i();
    return value >= lo && value <= hi;
  };
  SQInteger k = 0;
  switch (e->op())
  {
    case TO_NULLC: emitShortCircuitLogicalOp(_OP_NULLCOALESCE, e->_lhs, e->_rhs); break;
    case TO_OROR: emitShortCircuitLogicalOp(_OP_OR, e->_lhs, e->_rhs); break;
    case TO_ANDAND: emitShortCircuitLogicalOp(_OP_AND, e->_lhs, e->_rhs); break;
    case TO_ASSIGN: emitAssign(e->_lhs, e->_rhs); break;
    case TO_NEWSLOT: emitNewSlot(e->_lhs, e->_rhs); break;
    case TO_PLUSEQ: emitCompoundArith(_OP_ADD, '+', e->_lhs, e->_rhs); break;
    case TO_MINUSEQ: emitCompoundArith(_OP_SUB, '-', e->_lhs, e->_rhs); break;
    case TO_MULEQ: emitCompoundArith(_OP_MUL, '*', e->_lhs, e->_rhs); break;
    case TO_DIVEQ: emitCompoundArith(_OP_DIV, '/', e->_lhs, e->_rhs); break;
    case TO_MODEQ: emitCompoundArith(_OP_MOD, '%', e->_lhs, e->_rhs); break;
    case TO_AND: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_AND); break;
    case TO_OR: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_OR); break;
    case TO_XOR: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_XOR); break;
    case TO_SHL: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_SHIFTL); break;
    case TO_SHR: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_SHIFTR); break;
    case TO_USHR: emitSimpleBinaryOp(_OP_BITW, e->_lhs, e->_rhs, BW_USHIFTR); break;
    case TO_EQ: emitSimpleBinaryOp(_OP_EQ, e->_lhs, e->_rhs); break;
    case TO_NE: emitSimpleBinaryOp(_OP_NE, e->_lhs, e->_rhs); break;
    case TO_GT: emitSimpleBinaryOp(_OP_CMP, e->_lhs, e->_rhs, CMP_G); break;
    case TO_GE: emitSimpleBinaryOp(_OP_CMP, e->_lhs, e->_rhs, CMP_GE); break;
    case TO_LT: emitSimpleBinaryOp(_OP_CMP, e->_lhs, e->_rhs, CMP_L); break;
    case TO_LE: emitSimpleBinaryOp(_OP_CMP, e->_lhs, e->_rhs, CMP_LE); break;
    case TO_3CMP: emitSimpleBinaryOp(_OP_CMP, e->_lhs, e->_rhs, CMP_3W); break;
    case TO_IN: emitSimpleBinaryOp(_OP_EXISTS, e->_lhs, e->_rhs); break;
    case TO_INSTANCEOF: emitSimpleBinaryOp(_OP_INSTANCEOF, e->_lhs, e->_rhs); break;
    case TO_MUL: emitSimpleBinaryOp(_OP_MUL, e->_lhs, e->_rhs); break;
    case TO_DIV: emitSimpleBinaryOp(_OP_DIV, e->_lhs, e->_rhs); break;
    case TO_MOD: emitSimpleBinaryOp(_OP_MOD, e->_lhs, e->_rhs); break;
    case TO_ADD:
      // Only a right-hand literal folds: the slow path keeps the written operand order.
      if (intLiteral(e->_rhs, -2147483647 - 1, 2147483647, k))
        emitAddImmediate(e->_lhs, k, 0);
      else
        emitSimpleBinaryOp(_OP_ADD, e->_lhs, e->_rhs);
      break;
    case TO_SUB:
      // The lower bound is one higher than for addition because the number is negated:
      // -(-2147483648) would not fit the 32-bit range.
      if (intLiteral(e->_rhs, -2147483647, 2147483647, k))
        emitAddImmediate(e->_lhs, -k, 1);
      else
        emitSimpleBinaryOp(_OP_SUB, e->_lhs, e->_rhs);
      break;
    default: SQ_COMPILER_CHECK(false, "!\"Unknown binary expression\"");
  }
}

void CodeGenVisitor::emitUnaryOp(SQOpcode op, UnExpr *e)
{
  const size_t depth = _fs->_targetStack.size();
  visitMaybeStaticMemo(e->_arg);
  // An operand that left no register has no value to work on. Popping anyway would take a register
  // that belongs to an enclosing expression.
  if (_fs->_targetStack.size() == depth)
    _ctx.throwError(e, "cannot evaluate unary-op");
  const SQInteger src = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), src, 0, 0);
}

// An async function is suspended the way a generator is: the awaited value is handed out by a
// YIELD, and the function is marked as a generator. visitYieldStatement refuses a written yield
// there.
void CodeGenVisitor::emitAwait(UnExpr *e)
{
  if (!_fs->_isAsync)
    _ctx.throwError(e, "'await' can only be used inside an async function");
  reportRedundantAwait(e);
  const size_t depth = _fs->_targetStack.size();
  visitMaybeStaticMemo(e->_arg);
  if (_fs->_targetStack.size() == depth)
    _ctx.throwError(e, "cannot evaluate unary-op");
  const SQInteger src = _fs->PopTarget();
  const SQInteger target = _fs->PushTarget();
  // A local's value is copied to a new register first, so the await does not use the variable's
  // own register as its result.
  if (src != target)
    _fs->AddInstruction(_OP_MOVE, target, src, 0, 0);
  _fs->_isGenerator = true;
  // The position of the YIELD about to be added, and not of the operand's code, which
  // visitYieldStatement records instead.
  _fs->_returnExpPos = SQInteger(_fs->_instructions.size());
  _fs->AddInstruction(_OP_YIELD, 1, target, _fs->GetStackSize(), 0);
}

void CodeGenVisitor::emitDelete(UnExpr *e)
{
  Expr *arg = e->_arg;
  if (is_base_access(arg))
    _ctx.throwError(arg, "can't delete 'base'");
  // Every plain name is refused, known or not; the visit merely gives an unknown one its own
  // message first.
  if (arg->op() == TO_ID)
  {
    visitForTarget(arg); // an unknown name fails with its own message
    _ctx.throwError(arg, "can't delete an (outer) local");
  }
  if (!arg->isAccessExpr())
    _ctx.throwError(arg, "can't delete an expression");
  visitForTarget(arg);
  const SQInteger key = _fs->PopTarget();
  const SQInteger obj = _fs->PopTarget();
  _fs->AddInstruction(_OP_DELETE, _fs->PushTarget(), obj, key, 0);
}

void CodeGenVisitor::visitUnExpr(UnExpr *e)
{
  maybeAddInExprLine(e);
  switch (e->op())
  {
    case TO_NOT: emitUnaryOp(_OP_NOT, e); break;
    case TO_BNOT: emitUnaryOp(_OP_BWNOT, e); break;
    case TO_NEG: emitUnaryOp(_OP_NEG, e); break;
    case TO_TYPEOF: emitUnaryOp(_OP_TYPEOF, e); break;
    case TO_RESUME: emitUnaryOp(_OP_RESUME, e); break;
    case TO_CLONE: emitUnaryOp(_OP_CLONE, e); break;
    case TO_STATIC_MEMO: emitExplicitStaticMemo(e); break;
    case TO_INLINE_CONST: emitInlineConst(e->_arg); break;
    case TO_AWAIT: emitAwait(e); break;
    // Parentheses add no code. The inner expression is visited in the current mode, so a
    // parenthesised target remains a target.
    case TO_PAREN: e->_arg->visit(this); break;
    case TO_DELETE: emitDelete(e); break;
    default: SQ_COMPILER_CHECK(false, "!\"Invalid unary op\"");
  }
}

void CodeGenVisitor::visitTerExpr(TerExpr *e)
{
  SQ_COMPILER_CHECK(e->op() == TO_TERNARY, "expr->op() == TO_TERNARY");
  visitForValue(e->_cond);
  const SQInteger cond = _fs->PopTarget();
  _fs->AddInstruction(_OP_JZ, cond, 0, 0, 0);
  const SQInteger p = SQInteger(_fs->_instructions.size());
  // Reserved before either branch, so both write their value to the same register, which is also
  // the one left for the caller.
  const SQInteger r = _fs->PushTarget();
  visitMaybeStaticMemo(e->_trueBranch);
  SQInteger v = _fs->PopTarget();
  if (v != r)
    _fs->AddInstruction(_OP_MOVE, r, v, 0, 0);
  const SQInteger q = SQInteger(_fs->_instructions.size());
  _fs->AddInstruction(_OP_JMP, 0, 0, 0, 0);
  const SQInteger s = SQInteger(_fs->_instructions.size());
  visitMaybeStaticMemo(e->_falseBranch);
  v = _fs->PopTarget();
  if (v != r)
    _fs->AddInstruction(_OP_MOVE, r, v, 0, 0);
  // With the JZ at 10, the true branch at 11 to 13, the JMP at 14 and the false branch at 15 and
  // 16, the JMP gets 17 - 15 = 2 and the JZ gets 14 - 11 + 1 = 4, which leads to 15.
  _fs->SetInstructionParam(s - 1, 1, SQInteger(_fs->_instructions.size()) - s);
  _fs->SetInstructionParam(p - 1, 1, q - p + 1);
  // The next instruction is reached from both branches, so it must not be merged into the end of
  // the false one.
  _fs->_mergeAllowed = false;
}

void CodeGenVisitor::visitCommaExpr(CommaExpr *e)
{
  for (size_t i = 0; i < e->_expressions.size(); i++)
  {
    visitForValue(e->_expressions[i]);
    // All values but the last are dropped, so the expression leaves exactly one result when the
    // list is not empty.
    if (i + 1 < e->_expressions.size())
      _fs->DiscardTarget();
  }
}

// ---- array, table, class and function literals

void CodeGenVisitor::visitArrayExpr(ArrayExpr *e)
{
  maybeAddInExprLine(e);
  // The array keeps this register while its elements are added. After an element's register is
  // popped the array is on top again, and at the end it is the result.
  const SQInteger array = _fs->PushTarget();
  _fs->AddInstruction(_OP_NEWOBJ, array, SQInteger(e->_initializers.size()), 0, NOT_ARRAY);
  for (size_t i = 0; i < e->_initializers.size(); i++)
  {
    Expr *v = e->_initializers[i];
    // Line information is added here for the first 100 elements only, which bounds the number of
    // entries a long literal contributes.
    if (i < 100 && v->lineStart() != -1)
      _fs->AddLineInfos(v->lineStart(), false, false);
    visitMaybeStaticMemo(v);
    const SQInteger val = _fs->PopTarget();
    _fs->AddInstruction(_OP_APPENDARRAY, _fs->TopTarget(), val, AAT_STACK, 0);
  }
}

void CodeGenVisitor::SaveDocstringToVM(void *key, const DocObject &doc)
{
  if (!doc.docString)
    return;
  SQSharedState *ss = _vm->_sharedstate;
  // The table is shared by the whole virtual machine and is created with the first docstring.
  if (sq_type(ss->_doc_objects) != OT_TABLE)
    ss->_doc_objects = SQObjectPtr(SQTable::Create(ss, 0));
  SQObjectPtr k(static_cast<SQUserPointer>(key));
  SQObjectPtr text(ss, doc.docString, -1);
  // Set changes an existing entry and fails for a new key, which then gets its slot. Saving under
  // the same key again replaces the text.
  if (!_table(ss->_doc_objects)->Set(k, text))
    _table(ss->_doc_objects)->NewSlot(k, text);
}

void CodeGenVisitor::addPatchDocObjectInstruction(const DocObject &doc)
{
  if (!doc.docString)
    return;
  // The table or class does not exist until the code runs, so its text is saved under a fresh
  // number, and the instruction carries that number to the object at run time.
  const SQUnsignedInteger id = _vm->_sharedstate->NewDocObjectId();
  SaveDocstringToVM(reinterpret_cast<void *>(id), doc);
  // Applies to the object on top of the target stack, so this has to be called right after the
  // object's own instruction.
  _fs->AddInstruction(_OP_PATCH_DOCOBJ, _fs->TopTarget(), SQInteger(id), 0, 0);
}

void CodeGenVisitor::visitTableExpr(TableExpr *e)
{
  addLineNumber(e);
  _fs->AddInstruction(_OP_NEWOBJ, _fs->PushTarget(), SQInteger(e->_members.size()), 0, NOT_TABLE);
  addPatchDocObjectInstruction(e->_docObject);
  generateTableExpr(e);
}

void CodeGenVisitor::visitClassExpr(ClassExpr *e)
{
  addLineNumber(e);
  // Passed on as -1 when the class has no base; otherwise it is the register holding the base
  // class.
  SQInteger base = -1;
  if (e->_classBase)
  {
    visitForValue(e->_classBase);
    base = _fs->PopTarget();
  }
  _fs->AddInstruction(_OP_NEWOBJ, _fs->PushTarget(), base, 0, NOT_CLASS);
  addPatchDocObjectInstruction(e->_docObject);
  generateTableExpr(e);
}

// Compares the new key with all earlier ones and remembers it if it is new. Keys that are computed
// at run time cannot be compared here and are let through.
void CodeGenVisitor::CheckMemberUniqueness(ArenaVector<TableMember> &seen, const TableMember &member)
{
  Expr *key = member.key;
  if (key->op() != TO_ID && key->op() != TO_LITERAL)
    return;
  // A name key is stored as a string literal; a quoted key carries TMF_JSON. The two forms never collide.
  const bool quoted = (member.flags & (TMF_JSON | TMF_DYNAMIC_KEY)) != 0;
  for (const TableMember &m : seen)
  {
    Expr *prev = m.key;
    if (prev->op() != key->op() || quoted != ((m.flags & (TMF_JSON | TMF_DYNAMIC_KEY)) != 0))
      continue;
    if (key->op() == TO_ID)
    {
      const char *name = static_cast<Id *>(key)->name();
      if (strcmp(static_cast<Id *>(prev)->name(), name) == 0)
        _ctx.throwError(key, "duplicate key '%s'", name);
      continue;
    }
    LiteralExpr *a = static_cast<LiteralExpr *>(prev);
    LiteralExpr *b = static_cast<LiteralExpr *>(key);
    // Literals of different kinds are different keys, so an integer and a float with equal raw
    // bits do not count as duplicates.
    if (a->kind() != b->kind())
      continue;
    if (b->kind() == LK_STRING)
    {
      // Compared by length and bytes because a quoted key may contain zero bytes, where a
      // comparison as C strings would stop early.
      if (a->_length == b->_length && memcmp(a->s(), b->s(), b->_length) == 0)
        _ctx.throwError(key, "duplicate key '%s'", b->s());
    }
    else if (a->raw() == b->raw())
      _ctx.throwError(key, "duplicate key '%lu'", (unsigned long)b->raw());
  }
  seen.push_back(member);
}

// Expects a literal key; generateTableExpr tests for that before it calls.
SQObjectPtr CodeGenVisitor::memberKeyOf(const TableMember &member)
{
  LiteralExpr *key = static_cast<LiteralExpr *>(member.key);
  // A name key (`name = value`) holds the tree's one copy of the name: its string is found by the text's
  // address, as the name's other uses find it. Only the interned length tells it from a text with zero bytes.
  if (key->kind() == LK_STRING && !(member.flags & TMF_JSON))
  {
    SQString *name = _names.get(key->s());
    // A text with a zero byte inside is interned shorter than its stored length. It then takes the
    // general conversion below, which keeps the whole text.
    if (SQUnsignedInteger(name->_len) == key->_length)
      return SQObjectPtr(name);
  }
  return convertLiteral(key);
}

// Expects the new table or class on top of the target stack and leaves it there. Every member pops
// exactly what it pushed, so the object is on top again for the next one.
void CodeGenVisitor::generateTableExpr(TableExpr *e)
{
  const bool isClass = e->op() == TO_CLASS;
  ArenaVector<TableMember> seen(_arena);
  for (size_t i = 0; i < e->_members.size(); i++)
  {
    const TableMember &m = e->_members[i];
    if (i < 100 && m.key->lineStart() != -1)
      _fs->AddLineInfos(m.key->lineStart(), false, false);
    CheckMemberUniqueness(seen, m);
    // A literal key of a table becomes a constant operand and needs no register. Class members
    // take the general way, because their instruction also carries the static flag.
    if (!isClass && m.key->op() == TO_LITERAL)
    {
      const SQInteger key = _fs->GetConstant(memberKeyOf(m), SQ_NO_LITERAL_LIMIT);
      visitMaybeStaticMemo(m.value);
      const SQInteger val = _fs->PopTarget();
      const SQInteger table = _fs->TopTarget();
      SQ_COMPILER_CHECK(table < 256, "table < 256");
      // The 0xFF in place of a result register means that the new slot's value is not wanted.
      _fs->AddInstruction(_OP_NEWSLOTK, 0xFF, key, table, val);
      continue;
    }
    visitMaybeStaticMemo(m.key);
    visitMaybeStaticMemo(m.value);
    const SQInteger val = _fs->PopTarget();
    const SQInteger key = _fs->PopTarget();
    const SQInteger table = _fs->TopTarget();
    SQ_COMPILER_CHECK(table < 256, "table < 256");
    if (isClass)
      _fs->AddInstruction(_OP_NEWSLOTA, (m.flags & TMF_STATIC) ? 2 : 0, table, key, val);
    else
      _fs->AddInstruction(_OP_NEWSLOT, 0xFF, key, table, val);
  }
}

void CodeGenVisitor::visitFunctionExpr(FunctionExpr *e)
{
  const bool savedMemo = _inStaticMemo;
  // The nested function has a body of its own, so an enclosing static memo must not affect how it
  // is compiled. The state is restored afterwards for the rest of the outer expression.
  _inStaticMemo = false;
  SQObjectPtr proto = compileFunc(e, false, nullptr);
  _inStaticMemo = savedMemo;
  // Added after compilation, so the index used below is that of the last entry.
  _fs->_functions.push_back(proto);
  _fs->AddInstruction(_OP_CLOSURE, _fs->PushTarget(), SQInteger(_fs->_functions.size()) - 1, e->_isLambda ? 1 : 0, 0);
}

void CodeGenVisitor::visitCodeBlockExpr(CodeBlockExpr *e)
{
  maybeAddInExprLine(e);
  // Reserved before the scope's stack size is taken, so the register that receives the block's
  // result lies outside the scope and survives its closing.
  const SQInteger r = _fs->PushTarget();
  Scope saved;
  saved = _scope;
  _scope.outers = _fs->_outers;
  _scope.stackSize = _fs->GetStackSize();
  _scopedconsts.push_back(SQObjectPtr());
  _fs->_breakTargets.push_back(0);
  // Marks that no loop can be continued from here. A loop inside the block pushes its own entry
  // above this one.
  _fs->_continueTargets.push_back(-1);
  _fs->_blockStackSizes.push_back(_scope.stackSize);
  _fs->_blockResultTargets.push_back(r);
  const size_t breaks = _fs->_unresolvedBreaks.size();
  const int32_t savedMode = _lvalueMode;
  // The statements are compiled as ordinary code even if the block stands inside an assignment
  // target. The mode is restored for the enclosing expression.
  _lvalueMode = 0;
  // The block's statements, in the scope opened here (not a second one of their own).
  for (Statement *s : e->_block->_statements)
  {
    s->visit(this);
    _fs->_mergeAllowed = false;
  }
  _lvalueMode = savedMode;
  // Resolves the jumps added since the block began to its end, and leaves those of enclosing
  // constructs pending.
  while (_fs->_unresolvedBreaks.size() > breaks)
  {
    const SQInteger pos = _fs->_unresolvedBreaks.back();
    _fs->_unresolvedBreaks.pop_back();
    _fs->SetInstructionParams(pos, 0, SQInteger(_fs->_instructions.size()) - pos - 1, 0, 0);
  }
  _fs->_breakTargets.pop_back();
  _fs->_continueTargets.pop_back();
  _fs->_blockStackSizes.pop_back();
  _fs->_blockResultTargets.pop_back();
  // Closed last, after the block's entries are off the stacks, and it brings back the scope saved
  // on entry.
  closeScope(saved, true);
}
} // namespace SQCompilation
