// The code generator's type inference: the callee a call resolves to, the set of types an expression can have,
// and the compile-time check of a value against a declared type.
#include "codegen.h"
#include "sqtypeparser.h"
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqvm.h>

namespace SQCompilation
{
namespace
{
// Also the answer for "not known" in every inference below, so callers compare with it before they
// look at single bits.
constexpr unsigned TM_ANY = 0xFFFFFFFFu;
constexpr unsigned TM_NULL = 0x1;
constexpr unsigned TM_INT = 0x2;
constexpr unsigned TM_FLOAT = 0x4;
// The union of the two number types: 0x2 | 0x4 = 0x6.
constexpr unsigned TM_NUMBER = 0x6;
constexpr unsigned TM_BOOL = 0x8;
constexpr unsigned TM_STRING = 0x10;
constexpr unsigned TM_TABLE = 0x20;
constexpr unsigned TM_ARRAY = 0x40;
// Covers both kinds of callable that mask_of_value tells apart, 0x100 | 0x200.
constexpr unsigned TM_FUNCTION = 0x300;
constexpr unsigned TM_CLASS = 0x4000;
constexpr unsigned TM_INSTANCE = 0x8000;
constexpr size_t TYPE_TEXT_SIZE = 160;
// Initializers lead to initializers: past this many at once the type is left unknown (checked at run time).
constexpr int MAX_INFERENCE_DEPTH = 500;

// Used for constants, whose value is at hand during compilation. A type outside the list counts as
// unknown, which leaves the check to run time.
unsigned mask_of_value(const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    case OT_NULL: return TM_NULL;
    case OT_INTEGER: return TM_INT;
    case OT_FLOAT: return TM_FLOAT;
    case OT_BOOL: return TM_BOOL;
    case OT_STRING: return TM_STRING;
    case OT_TABLE: return TM_TABLE;
    case OT_ARRAY: return TM_ARRAY;
    case OT_CLOSURE: return 0x100;
    case OT_NATIVECLOSURE: return 0x200;
    case OT_CLASS: return TM_CLASS;
    case OT_INSTANCE: return TM_INSTANCE;
    default: return TM_ANY;
  }
}

bool is_null_literal(Expr *e)
{
  e = CodeGenVisitor::deparen(e);
  return e->op() == TO_LITERAL && static_cast<LiteralExpr *>(e)->isNull();
}

// A comparison with a null literal on either side.
bool compares_with_null(Expr *cond, TreeOp op)
{
  cond = CodeGenVisitor::deparen(cond);
  if (cond->op() != op)
    return false;
  BinExpr *b = static_cast<BinExpr *>(cond);
  return is_null_literal(b->_lhs) || is_null_literal(b->_rhs);
}

// Inference may rely on an initializer only for such a binding: an assignable variable can hold
// something else later, and a destructured one does not hold its initializer as a whole.
bool immutable_binding(const SQCompiletimeVarInfo &info)
{
  return !(info._flags & (VIF_ASSIGNABLE | VIF_DESTRUCTURED));
}

// Forgets what an earlier compilation of a kept tree inferred: constants may differ now.
class InferenceCacheReset : public Visitor
{
public:
  // Statements carry no mask themselves, but the walk goes through them to reach the expressions
  // below.
  void visitNode(Node *node) override
  {
    if (node->isExpression())
    {
      static_cast<Expr *>(node)->_typeMaskInferred = false;
      static_cast<Expr *>(node)->_inferredTypeMask = TM_ANY;
    }
    node->visitChildren(this);
  }
};
} // namespace

// Has to run before a kept tree is generated again, because inferExprTypeMask returns a stored
// mask without looking at the expression once more.
void CodeGenVisitor::resetInferredTypes(Node *root)
{
  InferenceCacheReset reset;
  root->visit(&reset);
}

// Tries a function literal, then a variable bound to a function or class, then a constant. When
// none of them fits, resolved keeps the value a new CalleeInfo has, and callers treat the result
// type as unknown.
CodeGenVisitor::CalleeInfo CodeGenVisitor::resolveCallee(Expr *callee)
{
  CalleeInfo r;
  Expr *c = deparen(callee);
  // While an initializer is being inferred, names are looked up from the function that declared it
  // and not from the one being generated.
  SQFuncState *fs = _inferFs ? _inferFs : _fs;
  if (c->op() == TO_FUNCTION)
  {
    FunctionExpr *fn = static_cast<FunctionExpr *>(c);
    r.resolved = true;
    r.isAsync = fn->_isAsync;
    r.resultTypeMask = fn->_resultTypeMask;
    return r;
  }
  if (c->op() != TO_ID)
    return r;
  SQObjectPtr name = nameOf(static_cast<Id *>(c)->name());
  SQCompiletimeVarInfo info;
  if (findVariable(fs, name, info, nullptr))
  {
    // A variable that may be reassigned no longer tells what it holds.
    if (!immutable_binding(info))
      return r;
    Expr *init = info._initializer ? deparen(info._initializer) : nullptr;
    if (init && init->op() == TO_FUNCTION)
    {
      FunctionExpr *fn = static_cast<FunctionExpr *>(init);
      r.resolved = true;
      r.isAsync = fn->_isAsync;
      r.resultTypeMask = fn->_resultTypeMask;
      return r;
    }
    if (init && init->op() == TO_CLASS)
    {
      // Calling a class constructs an object, so the result is an instance whatever the class
      // contains.
      r.resolved = true;
      r.isClass = true;
      r.resultTypeMask = TM_INSTANCE;
      return r;
    }
  }
  SQObjectPtr value;
  if (!IsConstant(name, value))
    return r;
  // The closure already exists as a constant, so its async flag and result mask are read from its
  // compiled function.
  if (sq_type(value) == OT_CLOSURE && _closure(value)->_function)
  {
    r.resolved = true;
    r.isAsync = _closure(value)->_function->_async != 0;
    r.resultTypeMask = unsigned(_closure(value)->_function->_result_type_mask);
  }
  else if (sq_type(value) == OT_NATIVECLOSURE)
  {
    r.resolved = true;
    r.isNative = true;
    r.resultTypeMask = unsigned(_nativeclosure(value)->_result_type_mask);
  }
  return r;
}

unsigned CodeGenVisitor::inferExprTypeMask(Expr *e)
{
  if (e->_typeMaskInferred)
    return e->_inferredTypeMask;
  // Returns without marking the node, so a later request from a smaller depth can still infer it.
  if (_inferDepth >= MAX_INFERENCE_DEPTH)
    return TM_ANY;
  _inferDepth++;
  // Marked first, as unknown: a node met again while it is being inferred adds nothing.
  e->_typeMaskInferred = true;
  // The provisional mask ends recursion. If an initializer leads back to this node, the inner
  // request gets TM_ANY at once, and the outer one replaces it with the final result.
  e->_inferredTypeMask = TM_ANY;
  const unsigned m = inferExprTypeMaskImpl(e);
  _inferDepth--;
  e->_inferredTypeMask = m;
  return m;
}

// A variable hides a constant of the same name, so constants are consulted only when no variable
// is found.
unsigned CodeGenVisitor::inferIdTypeMask(Id *id)
{
  SQFuncState *fs = _inferFs ? _inferFs : _fs;
  SQObjectPtr name = nameOf(id->name());
  SQCompiletimeVarInfo info;
  SQFuncState *owner = nullptr;
  if (findVariable(fs, name, info, &owner))
  {
    // Later assignments may store any value the declaration admits, so the declared mask is all
    // that can be relied on.
    if (!immutable_binding(info))
      return info._typeMask;
    // The initializer's names belong to the function that declared the variable.
    SQFuncState *saved = _inferFs;
    _inferFs = owner;
    unsigned m = TM_ANY;
    if (info._initializer)
      m = inferExprTypeMask(info._initializer);
    // A second chance for a call whose type came out unknown: if the callee's name is bound for
    // good to a function literal, that function's declared result mask is used.
    if (m == TM_ANY && (info._flags & VIF_PURE_CALL_INIT) && info._initializer)
    {
      Expr *call = deparen(info._initializer);
      Expr *callee = call->op() == TO_CALL ? deparen(static_cast<CallExpr *>(call)->_callee) : nullptr;
      SQCompiletimeVarInfo fnInfo;
      if (callee && callee->op() == TO_ID &&
          findVariable(owner, nameOf(static_cast<Id *>(callee)->name()), fnInfo, nullptr) &&
          immutable_binding(fnInfo) && fnInfo._initializer && deparen(fnInfo._initializer)->op() == TO_FUNCTION)
        m = static_cast<FunctionExpr *>(deparen(fnInfo._initializer))->_resultTypeMask;
    }
    _inferFs = saved;
    // An inferred type takes precedence over the declared one. Without either, the declared mask
    // is itself the answer.
    return m != TM_ANY ? m : info._typeMask;
  }
  SQObjectPtr value;
  return IsConstant(name, value) ? mask_of_value(value) : TM_ANY;
}

unsigned CodeGenVisitor::inferExprTypeMaskImpl(Expr *e)
{
  // Infers both operands even if the first is unknown, and reports whether both are known. On
  // false, l and r must not be used as types.
  auto sides = [this](Expr *x, unsigned &l, unsigned &r) {
    l = inferExprTypeMask(static_cast<BinExpr *>(x)->_lhs);
    r = inferExprTypeMask(static_cast<BinExpr *>(x)->_rhs);
    return l != TM_ANY && r != TM_ANY;
  };
  unsigned l = 0, r = 0;
  switch (e->op())
  {
    case TO_ID: return inferIdTypeMask(static_cast<Id *>(e));
    case TO_LITERAL:
      switch (static_cast<LiteralExpr *>(e)->kind())
      {
        case LK_STRING: return TM_STRING;
        case LK_INT: return TM_INT;
        case LK_FLOAT: return TM_FLOAT;
        case LK_BOOL: return TM_BOOL;
        default: return TM_NULL;
      }
    case TO_COMMA:
    {
      CommaExpr *c = static_cast<CommaExpr *>(e);
      return c->_expressions.empty() ? TM_ANY : inferExprTypeMask(c->_expressions.back());
    }
    // The left value is the result only when it is not null, so its null bit goes. With int or
    // null (0x3) on the left and float (0x4) on the right the mask is 0x2 | 0x4 = 0x6.
    case TO_NULLC: return sides(e, l, r) ? (l & ~TM_NULL) | r : TM_ANY;
    case TO_OROR:
    // These operators yield one of their operands and not a bool, so the result may have the type
    // of either.
    case TO_ANDAND: return sides(e, l, r) ? l | r : TM_ANY;
    case TO_EQ:
    case TO_NE:
    case TO_GT:
    case TO_GE:
    case TO_LT:
    case TO_LE:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return TM_BOOL;
    case TO_AND:
    case TO_OR:
    case TO_XOR:
    case TO_SHL:
    case TO_SHR:
    case TO_USHR:
    case TO_3CMP:
    case TO_BNOT: return TM_INT;
    case TO_MUL:
    case TO_DIV:
    case TO_MOD:
    case TO_SUB:
      if (!sides(e, l, r) || (l & ~TM_NUMBER) || (r & ~TM_NUMBER))
        return TM_ANY;
      if (l == TM_INT && r == TM_INT)
        return TM_INT;
      // A known mask can be empty: negation keeps the number bits alone, so a string operand there
      // leaves 0.
      if (l == 0 || r == 0)
        return TM_NUMBER;
      return ((l | r) & TM_FLOAT) ? TM_FLOAT : TM_NUMBER;
    case TO_ADD:
      // An instance can supply its own addition through a metamethod, so nothing is known about
      // the result.
      if (!sides(e, l, r) || (l & TM_INSTANCE) || (r & TM_INSTANCE))
        return TM_ANY;
      if (l == TM_STRING || r == TM_STRING)
        return TM_STRING;
      if (!(l & ~TM_NUMBER) && !(r & ~TM_NUMBER))
      {
        if (l == TM_INT && r == TM_INT)
          return TM_INT;
        return ((l | r) & TM_FLOAT) ? TM_FLOAT : TM_NUMBER;
      }
      return TM_ANY;
    case TO_NEG:
    case TO_INC:
    {
      Expr *arg = e->op() == TO_INC ? static_cast<IncExpr *>(e)->_arg : static_cast<UnExpr *>(e)->_arg;
      const unsigned m = inferExprTypeMask(arg);
      return (m == TM_ANY || (m & TM_INSTANCE)) ? TM_ANY : (m & TM_NUMBER);
    }
    case TO_TYPEOF: return TM_STRING;
    // These wrappers do not change the type of what they hold, so the operand's mask passes
    // through.
    case TO_STATIC_MEMO:
    case TO_INLINE_CONST:
    case TO_CLONE:
    case TO_PAREN: return inferExprTypeMask(static_cast<UnExpr *>(e)->_arg);
    case TO_AWAIT:
    {
      Expr *arg = deparen(static_cast<UnExpr *>(e)->_arg);
      if (arg->op() != TO_CALL)
        return TM_ANY;
      // Awaiting unwraps the Future, so the type is the async function's declared result and not
      // TM_INSTANCE, which the bare call has.
      const CalleeInfo c = resolveCallee(static_cast<CallExpr *>(arg)->_callee);
      return c.resolved && c.isAsync ? c.resultTypeMask : TM_ANY;
    }
    case TO_ROOT_TABLE_ACCESS:
    case TO_TABLE: return TM_TABLE;
    case TO_ARRAY: return TM_ARRAY;
    case TO_CLASS: return TM_CLASS;
    case TO_FUNCTION: return TM_FUNCTION;
    case TO_CALL:
    {
      CallExpr *call = static_cast<CallExpr *>(e);
      if (isFreezeCall(call))
        return inferExprTypeMask(call->_args[0]);
      const CalleeInfo c = resolveCallee(call->_callee);
      if (!c.resolved)
        return TM_ANY;
      // The caller of an async function receives a Future, which is an instance. A nullable call
      // can also give null.
      if (c.isAsync)
        return TM_INSTANCE | (call->_isNullable ? TM_NULL : 0);
      if (call->_isNullable && c.resultTypeMask != TM_ANY)
        return c.resultTypeMask | TM_NULL;
      return c.resultTypeMask;
    }
    case TO_TERNARY:
    {
      TerExpr *t = static_cast<TerExpr *>(e);
      unsigned a = inferExprTypeMask(t->_trueBranch);
      unsigned b = inferExprTypeMask(t->_falseBranch);
      if (a == TM_ANY || b == TM_ANY)
        return TM_ANY;
      if (compares_with_null(t->_cond, TO_NE))
        a &= ~TM_NULL;
      if (compares_with_null(t->_cond, TO_EQ))
        b &= ~TM_NULL;
      return a | b;
    }
    default: return TM_ANY;
  }
}

// True means the value is proven to fit and needs no run-time check. False means that nothing is
// declared or the type is unknown, and the caller decides on a check. A known type that does not
// fit ends in a compile error.
bool CodeGenVisitor::checkInferredType(Node *at, Expr *value, unsigned declaredMask)
{
  if (declaredMask == TM_ANY)
    return false;
  Expr *v = deparen(value);
  // Looked at before the general test so that a forgotten await gets a message of its own. A
  // declared type that admits an instance may take the Future itself.
  if (!(declaredMask & TM_INSTANCE) && v->op() == TO_CALL)
  {
    CallExpr *call = static_cast<CallExpr *>(v);
    const CalleeInfo c = resolveCallee(call->_callee);
    if (c.resolved && c.isAsync)
    {
      char declared[TYPE_TEXT_SIZE];
      sq_stringify_type_mask(declared, sizeof declared, declaredMask);
      Expr *callee = deparen(call->_callee);
      _ctx.throwError(at, "call to async function returns a Future, not '%s'; did you mean 'await %s(...)'?",
        declared, callee->op() == TO_ID ? static_cast<Id *>(callee)->name() : "the function");
    }
  }
  const unsigned m = inferExprTypeMask(v);
  if (m == TM_ANY)
    return false;
  // No inferred bit may lie outside the declaration. For a declared int or null (0x3), an inferred
  // int (0x2) fits, while int or float (0x6) leaves 0x4 and is refused.
  if (!(m & ~declaredMask))
    return true;
  char inferred[TYPE_TEXT_SIZE], declared[TYPE_TEXT_SIZE];
  sq_stringify_type_mask(inferred, sizeof inferred, m);
  sq_stringify_type_mask(declared, sizeof declared, declaredMask);
  _ctx.throwError(at, "expression of type '%s' cannot be assigned to type '%s'", inferred, declared);
}

// Reports an await on a call whose callee is known not to be async. Calls that cannot be resolved,
// and native functions, are passed over silently.
void CodeGenVisitor::reportRedundantAwait(UnExpr *e)
{
  Expr *arg = deparen(e->_arg);
  if (arg->op() != TO_CALL)
    return;
  const CalleeInfo c = resolveCallee(static_cast<CallExpr *>(arg)->_callee);
  if (!c.resolved || c.isAsync || c.isNative)
    return;
  // An undeclared result is TM_ANY, which contains the instance bit, so such functions are passed
  // over too. A class call is still reported although its result is an instance.
  if ((c.resultTypeMask & TM_INSTANCE) && !c.isClass)
    return; // it may return a Future itself
  _ctx.reportDiagnostic(DI_REDUNDANT_AWAIT, e);
}

// Concerns an async function that returns the result of another async call without awaiting it,
// which hands on a Future instead of the value.
void CodeGenVisitor::reportAsyncReturnFuture(ReturnStatement *s)
{
  if (!_fs->_isAsync || !s->_arg)
    return;
  Expr *arg = deparen(s->_arg);
  if (arg->op() != TO_CALL)
    return;
  const CalleeInfo c = resolveCallee(static_cast<CallExpr *>(arg)->_callee);
  if (!c.resolved || !c.isAsync || c.isNative)
    return;
  const unsigned declared = _fs->_resultTypeMask;
  // TM_ANY has the instance bit set, so an undeclared result needs the separate comparison to be
  // reported.
  if (declared == TM_ANY || !(declared & TM_INSTANCE))
    _ctx.reportDiagnostic(DI_ASYNC_RETURN_FUTURE, s);
}
} // namespace SQCompilation
