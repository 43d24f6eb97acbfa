// The code generator's named constants: const and enum declarations, the global constants a compilation
// stages until it succeeds, compile-time functions, simple constants and inline constants.
#include "codegen.h"
#include "constgen.h"
#include <sqarray.h>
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
// Compilation flag: a global constant may not be declared again (sq_forbidglobalconstrewrite).
constexpr SQUnsignedInteger CF_FORBID_GLOBAL_CONST_REWRITE = 0x400;
// Caps how far nested containers are followed, so a table or array that reaches itself still ends
// the walk. The outermost value has depth 0, so a value at depth 80 is examined and one at depth
// 81 counts as not simple.
constexpr int SIMPLE_OBJECT_DEPTH_LIMIT = 80;
} // namespace

// ---- global constants

bool CodeGenVisitor::IsGlobalConstant(const HSQOBJECT &name, SQObjectPtr &out)
{
  // This compilation's own global constants come first; the shared table gets them when it succeeds.
  if (sq_type(_stagedConsts) == OT_TABLE && _table(_stagedConsts)->Get(SQObjectPtr(name), out))
    return true;
  const SQObjectPtr &consts = _vm->_sharedstate->_consts;
  return sq_type(consts) == OT_TABLE && _table(consts)->Get(SQObjectPtr(name), out);
}

// Creates the table on first use, so a compilation without global constants leaves _stagedConsts
// unset and commitGlobalConsts returns at once.
SQTable *CodeGenVisitor::GetStagedConstsTable()
{
  if (sq_type(_stagedConsts) != OT_TABLE)
    _stagedConsts = SQObjectPtr(SQTable::Create(_vm->_sharedstate, 0));
  return _table(_stagedConsts);
}

void CodeGenVisitor::commitGlobalConsts()
{
  if (sq_type(_stagedConsts) != OT_TABLE)
    return;
  SQSharedState *ss = _vm->_sharedstate;
  if (sq_type(ss->_consts) != OT_TABLE)
    ss->_consts = SQObjectPtr(SQTable::Create(ss, 0));
  SQObjectPtr pos, key, value;
  SQInteger next;
  // Next yields the position to continue from, or a negative number at the end. The null pos
  // starts the walk, and storing next back into it moves the walk on.
  while ((next = _table(_stagedConsts)->Next(false, pos, key, value)) >= 0)
  {
    _table(ss->_consts)->NewSlot(key, value);
    pos = SQObjectPtr(next);
  }
  // Dropping the staged table makes a second call do nothing.
  _stagedConsts.Null();
}

// ---- declarations

bool CodeGenVisitor::skipGlobalConstCheck(bool isGlobal) const
{
  // A global declaration escapes the duplicate check only while the forbidding flag is clear; a
  // scoped one is always checked.
  return isGlobal && !(_fs->_compileFlags & CF_FORBID_GLOBAL_CONST_REWRITE);
}

void CodeGenVisitor::visitConstDecl(ConstDecl *decl)
{
  addLineNumber(decl);
  SQObjectPtr name = nameOf(decl->_name);
  if (_fs->_parent)
    CheckOuterLocalIdentifier(decl, name, "Constant");
  CheckDuplicateLocalIdentifier(decl, name, "Constant", skipGlobalConstCheck(decl->_isGlobal));
  SQTable *table = decl->_isGlobal ? GetStagedConstsTable() : GetScopedConstsTable();
  SQObjectPtr value;
  // The name is stored only after its value has been computed, so the initialiser cannot see the
  // constant being declared.
  ConstGenVisitor(_ctx, _vm, _fs, this).process(decl->_value, value);
  table->NewSlot(name, value);
}

void CodeGenVisitor::visitEnumDecl(EnumDecl *decl)
{
  addLineNumber(decl);
  SQObjectPtr table(SQTable::Create(_vm->_sharedstate, 0));
  SQObjectPtr name = nameOf(decl->_name);
  if (_fs->_parent)
    CheckOuterLocalIdentifier(decl, name, "Enum");
  CheckDuplicateLocalIdentifier(decl, name, "Enum", skipGlobalConstCheck(decl->_isGlobal));
  for (const EnumConst &c : decl->_consts)
    _table(table)->NewSlot(nameOf(c.id), convertLiteral(c.val));
  // The flag belongs to this reference, not to the table behind it, so it must be set before
  // NewSlot stores the reference under the enum's name. inferReceiverType relies on it: a constant
  // table without the flag has no known receiver type.
  table._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQTable *target = decl->_isGlobal ? GetStagedConstsTable() : GetScopedConstsTable();
  target->NewSlot(name, table);
}

// ---- compile-time functions

SQObjectPtr CodeGenVisitor::compileConstFunc(FunctionExpr *fn)
{
  sqvector<SQObjectPtr> defaults(_vm->_sharedstate->_alloc_ctx);
  // The body is a function of its own. With the flag left on, visitMaybeStaticMemo would score
  // nothing inside it.
  const bool savedMemo = _inStaticMemo;
  _inStaticMemo = false;
  SQObjectPtr proto = compileFunc(fn, true, &defaults);
  _inStaticMemo = savedMemo;
  SQFunctionProto *f = _funcproto(proto);
  // The closure is built here at compile time, with no running function whose variables it could
  // capture.
  if (f->_noutervalues > 0)
    _ctx.throwError(fn, "const function cannot have outer variables");
  SQObjectPtr closure(SQClosure::Create(_vm->_sharedstate, f));
  const SQInteger ndefparams = f->_ndefaultparams;
  // The loop below indexes defaults by the prototype's count, so the two sizes must agree.
  SQ_COMPILER_CHECK((SQInteger)defaults.size() == ndefparams, "(SQInteger)defParamValues.size() == ndefparams");
  for (SQInteger i = 0; i < ndefparams; i++)
    _closure(closure)->_defaultparams[i] = defaults[SQUnsignedInteger32(i)];
  return closure;
}

SQObjectPtr CodeGenVisitor::evaluateConstant(Expr *e)
{
  SQObjectPtr value;
  ConstGenVisitor(_ctx, _vm, _fs, this).process(e, value);
  return value;
}

// ---- simple constants

bool CodeGenVisitor::DoesObjectContainOnlySimpleObjects(const HSQOBJECT &value, int depth)
{
  if (depth > SIMPLE_OBJECT_DEPTH_LIMIT)
    return false;
  SQObjectPtr v(value);
  switch (sq_type(v))
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: return true;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return is_pure_function_value(v);
    case OT_ARRAY:
    {
      SQArray *a = _array(v);
      for (SQInteger i = 0; i < a->Size(); i++)
        if (!DoesObjectContainOnlySimpleObjects(a->_values[SQUnsignedInteger32(i)], depth + 1))
          return false;
      return true;
    }
    case OT_TABLE:
    case OT_CLASS:
    {
      SQObjectPtr pos, key, val;
      SQInteger next;
      for (;;)
      {
        next = sq_type(v) == OT_TABLE ? _table(v)->Next(false, pos, key, val) : _class(v)->Next(pos, key, val);
        if (next < 0)
          return true;
        // Keys must be simple as well as values, and both count as one level deeper than their
        // container.
        if (!DoesObjectContainOnlySimpleObjects(key, depth + 1) || !DoesObjectContainOnlySimpleObjects(val, depth + 1))
          return false;
        pos = SQObjectPtr(next);
      }
    }
    default: return false;
  }
}

bool CodeGenVisitor::IsSimpleConstant(const HSQOBJECT &name)
{
  SQObjectPtr value;
  // A local constant is tried first and therefore hides a global one of the same name.
  if (!IsLocalConstant(name, value) && !IsGlobalConstant(name, value))
    return false;
  return DoesObjectContainOnlySimpleObjects(value, 0);
}

// ---- inline constants

bool CodeGenVisitor::isConstEvaluable(Expr *e)
{
  const TreeOp op = e->op();
  if (op == TO_ID)
  {
    SQObjectPtr value;
    return ResolveUnshadowedConst(nameOf(static_cast<Id *>(e)->name()), value);
  }
  if (op == TO_LITERAL)
    return true;
  // The range test depends on the order of the TreeOp enumerators: the binary operators from
  // TO_OROR to TO_SUB must stay contiguous. TO_NULLC is tested by itself.
  if (op == TO_NULLC || (TO_OROR <= op && op <= TO_SUB))
    return isConstEvaluable(static_cast<BinExpr *>(e)->_lhs) && isConstEvaluable(static_cast<BinExpr *>(e)->_rhs);
  if (op == TO_NOT || op == TO_BNOT || op == TO_NEG || op == TO_TYPEOF || op == TO_INLINE_CONST || op == TO_PAREN)
    return isConstEvaluable(static_cast<UnExpr *>(e)->_arg);
  if (op == TO_GETFIELD)
    return isConstEvaluable(static_cast<GetFieldExpr *>(e)->_receiver);
  if (op == TO_GETSLOT)
    return isConstEvaluable(static_cast<GetSlotExpr *>(e)->_receiver) &&
           isConstEvaluable(static_cast<GetSlotExpr *>(e)->_key);
  if (op == TO_TERNARY)
  {
    TerExpr *t = static_cast<TerExpr *>(e);
    return isConstEvaluable(t->_cond) && isConstEvaluable(t->_trueBranch) && isConstEvaluable(t->_falseBranch);
  }
  // Calls, function literals, containers and static memos end here, so an expression that has one
  // as an operand is not evaluated inline.
  return false;
}

void CodeGenVisitor::emitInlineConst(Expr *e)
{
  // The value is computed before a target is pushed; the pushed target then holds the result, as
  // it would after visiting an ordinary expression.
  SQObjectPtr value = evaluateConstant(e);
  selectConstant(_fs->PushTarget(), value);
}
} // namespace SQCompilation
