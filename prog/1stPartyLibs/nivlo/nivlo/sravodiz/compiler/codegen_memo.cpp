// The code generator's static memos: the constant score of an expression, the memo code with its placeholder
// and save, the explicit `static` with its warnings, and the purity rules that decide which calls count.
#include "codegen.h"
#include "codegen_scan.h"
#include "constgen.h"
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
constexpr SQUnsignedInteger CF_ALLOW_AUTO_FREEZE = 0x1000;
// A score must exceed this. Six scored names joined by five binary operators give 6 + 5 = 11 and
// are memoised; five names give 5 + 4 = 9 and are not.
constexpr unsigned AUTO_MEMO_THRESHOLD = 10;
// Lies far above the threshold, so an expression marked `static` passes the score test whatever
// its operand is.
constexpr unsigned EXPLICIT_MEMO_SCORE = 9999;
constexpr unsigned CONTAINER_BASE_SCORE = 50;
constexpr unsigned CALL_BASE_SCORE = 20;
constexpr unsigned PURE_FUNCTION_SCORE = 10;
// The index shares one instruction operand with the SQ_STATIC_MEMO_NOT_KEPT bit, so it is held to
// fifteen bits.
constexpr SQInteger MAX_STATIC_MEMO_INDEX = 0x7FFF;
// emitStaticMemo stores both the distance and the distance plus one as a high and a low byte.
// 0xFFFE + 1 = 0xFFFF is the largest value that fits.
constexpr SQInteger MAX_MEMO_DISTANCE = 0xFFFE;
constexpr unsigned MASK_MEMO_OR_FREEZE = VIF_STATIC_MEMO_INIT | VIF_FREEZE_INIT;
// The wider mask is used only to find out what a receiver was built from. A variable that has just
// the pure-call flag does not score by itself.
constexpr unsigned MASK_MEMO_FREEZE_PURE = MASK_MEMO_OR_FREEZE | VIF_PURE_CALL_INIT;

bool is_unary_scored(TreeOp op)
{
  return op == TO_NOT || op == TO_BNOT || op == TO_NEG || op == TO_TYPEOF || op == TO_PAREN;
}

bool is_binary_scored(TreeOp op) { return op == TO_NULLC || (TO_OROR <= op && op <= TO_SUB); }
} // namespace

// ---- variable lookups without capture

SQInteger CodeGenVisitor::findVariable(SQFuncState *fs, const HSQOBJECT &name, SQCompiletimeVarInfo &info,
  SQFuncState **owner)
{
  // The enclosing functions' locals hold the same records that a capture would copy.
  for (SQFuncState *f = fs; f; f = f->_parent)
    if (f->GetLocalVariable(name, info) >= 0)
    {
      if (owner)
        *owner = f;
      // The result is 1 for a local of fs itself, 2 for one of an enclosing function and 0 for
      // none. The innermost function wins, as in ordinary scoping.
      return f == fs ? 1 : 2;
    }
  // Clears the record, so a caller that goes on to read its flags finds none set.
  info = SQCompiletimeVarInfo();
  return 0;
}

namespace
{
// A variable found whose initial value counts for the scores: one of the `mask` initialisers, never written.
bool is_const_scored(const SQCompiletimeVarInfo &info, unsigned mask)
{
  return (info._flags & mask) != 0 && !(info._flags & (VIF_ASSIGNABLE | VIF_DESTRUCTURED));
}
} // namespace

bool CodeGenVisitor::findConstScoredVar(const SQObjectPtr &name, SQCompiletimeVarInfo &info, unsigned mask)
{
  if (!findVariable(_fs, name, info, nullptr))
    return false;
  return is_const_scored(info, mask);
}

// ---- purity

bool CodeGenVisitor::isFreezeCall(Expr *e)
{
  e = deparen(e);
  if (!e || e->op() != TO_CALL)
    return false;
  CallExpr *call = static_cast<CallExpr *>(e);
  Expr *callee = deparen(call->_callee);
  // The callee is recognised by its name alone, and only with exactly one argument.
  return callee->op() == TO_ID && strcmp(static_cast<Id *>(callee)->name(), "freeze") == 0 && call->_args.size() == 1;
}

Expr *CodeGenVisitor::skipConstFreezePure(Expr *e)
{
  // Peels wrappers until the expression that builds the value is reached: `static (freeze([1]))`
  // loses the memo, the parentheses and the call, and leaves the array literal.
  for (;;)
  {
    if (e->op() == TO_PAREN || e->op() == TO_STATIC_MEMO)
      e = static_cast<UnExpr *>(e)->_arg;
    else if (isFreezeCall(e) && e->op() == TO_CALL)
      e = static_cast<CallExpr *>(e)->_args[0];
    else
      return e;
  }
}

bool CodeGenVisitor::isPureFunctionCall(Expr *e)
{
  e = deparen(e);
  if (!e || e->op() != TO_CALL)
    return false;
  Expr *callee = deparen(static_cast<CallExpr *>(e)->_callee);
  if (callee->op() != TO_ID)
    return false;
  SQObjectPtr name = nameOf(static_cast<Id *>(callee)->name());
  SQCompiletimeVarInfo info;
  if (findVariable(_fs, name, info, nullptr))
  {
    // Only a binding that cannot be reassigned still holds the function it was initialised with.
    if (info._flags & (VIF_ASSIGNABLE | VIF_DESTRUCTURED))
      return false;
    Expr *init = info._initializer ? deparen(info._initializer) : nullptr;
    // A variable's callee counts only when its initialiser is a function literal marked pure; no
    // other initialiser is followed.
    return init && init->op() == TO_FUNCTION && static_cast<FunctionExpr *>(init)->_isPure;
  }
  SQObjectPtr value;
  return IsConstant(name, value) && is_pure_function_value(value);
}

bool CodeGenVisitor::IsGuaranteedPureFunction(Node *n)
{
  GuaranteedPurityCheckVisitor check(_fs);
  n->visit(&check);
  return check.isPure;
}

// ---- scores

unsigned CodeGenVisitor::getSubtreeConstScore(Node *n, bool containers)
{
  // Both fields serve the whole scan. The recursion goes through getSubtreeConstScoreImpl, so they
  // are reset once for each scan and not at each level.
  _scoreContainers = containers;
  _firstNonConstNode = nullptr;
  return getSubtreeConstScoreImpl(n);
}

unsigned CodeGenVisitor::recordNonConst(Node *n)
{
  // Overwrites a node recorded earlier, so a parent that fails after its operand can name a node
  // of its own choice. The returned 0 lets callers record and fail in one statement.
  _firstNonConstNode = n;
  return 0;
}

bool CodeGenVisitor::isConstScoredDirectCall(CallExpr *c)
{
  // Accepts more than isPureFunctionCall does: a variable flagged VIF_PURE_CALL_INIT also counts,
  // provided it can be neither reassigned nor destructured. The arguments are left to the caller
  // to score.
  if (isPureFunctionCall(c))
    return true;
  Expr *callee = deparen(c->_callee);
  if (callee->op() != TO_ID)
    return false;
  SQObjectPtr name = nameOf(static_cast<Id *>(callee)->name());
  SQCompiletimeVarInfo info;
  if (findVariable(_fs, name, info, nullptr))
    return (info._flags & VIF_PURE_CALL_INIT) && !(info._flags & (VIF_ASSIGNABLE | VIF_DESTRUCTURED));
  SQObjectPtr value;
  return IsConstant(name, value) && is_pure_function_value(value);
}

// Returns an OT_ type, or -1 when the type cannot be told. A variable hides a constant of the same
// name, and its initialiser is followed for one step only: an initialiser that is itself a name
// gives -1.
SQInteger CodeGenVisitor::inferReceiverType(Expr *e)
{
  if (e->op() == TO_ID)
  {
    SQObjectPtr name = nameOf(static_cast<Id *>(e)->name());
    SQCompiletimeVarInfo info;
    SQObjectPtr value;
    const bool found = findVariable(_fs, name, info, nullptr) != 0;
    if (!found && IsConstant(name, value))
    {
      const SQObjectType t = sq_type(value);
      if ((t == OT_TABLE || t == OT_CLASS || t == OT_ARRAY) && !(value._flags & SQOBJ_FLAG_IMMUTABLE))
        return -1;
      return SQInteger(t);
    }
    if (found && is_const_scored(info, MASK_MEMO_FREEZE_PURE) && info._initializer)
      e = skipConstFreezePure(info._initializer);
    else
      return -1;
  }
  switch (e->op())
  {
    case TO_LITERAL:
      switch (static_cast<LiteralExpr *>(e)->kind())
      {
        case LK_STRING: return OT_STRING;
        case LK_INT: return OT_INTEGER;
        case LK_FLOAT: return OT_FLOAT;
        case LK_BOOL: return OT_BOOL;
        default: return OT_NULL;
      }
    case TO_TABLE: return OT_TABLE;
    case TO_CLASS: return OT_CLASS;
    case TO_ARRAY: return OT_ARRAY;
    default: return -1;
  }
}

bool CodeGenVisitor::isConstScoredMethodCall(GetFieldExpr *f)
{
  Expr *receiver = deparen(f->_receiver);
  // The receiver has to score before its type matters. The Impl form keeps the container setting
  // of the scan in progress.
  if (getSubtreeConstScoreImpl(receiver) == 0)
  {
    if (!_firstNonConstNode)
      _firstNonConstNode = receiver;
    return false;
  }
  const SQInteger t = inferReceiverType(receiver);
  if (t < 0)
    return false;
  // The method is looked up by type and field name, and only a pure one lets the call score.
  return is_pure_function_value(GetTypeMethod(t, f->_fieldName));
}

// Returns 0 as soon as one needed part is not constant-like, otherwise a weight that grows with
// the size of the expression. For scored names a and b, `a + b * 2` gives 1 + (1 + 1 + 1) + 1 = 5.
unsigned CodeGenVisitor::getSubtreeConstScoreImpl(Node *n)
{
  const TreeOp op = n->op();
  if (op == TO_ID)
  {
    const HSQOBJECT name = nameKey(static_cast<Id *>(n)->name());
    SQCompiletimeVarInfo info;
    SQObjectPtr value;
    if (findVariable(_fs, name, info, nullptr))
      return is_const_scored(info, MASK_MEMO_OR_FREEZE) ? 1 : recordNonConst(n);
    return IsConstant(name, value) ? 1 : recordNonConst(n);
  }
  if (is_binary_scored(op))
  {
    BinExpr *b = static_cast<BinExpr *>(n);
    // The left operand goes first and its failure ends the walk. startsWithPlainLocal relies on
    // this order.
    const unsigned l = getSubtreeConstScoreImpl(b->_lhs);
    if (!l)
      return 0;
    const unsigned r = getSubtreeConstScoreImpl(b->_rhs);
    return r ? l + r + 1 : 0;
  }
  if (is_unary_scored(op))
  {
    const unsigned x = getSubtreeConstScoreImpl(static_cast<UnExpr *>(n)->_arg);
    return x ? x + 1 : 0;
  }
  switch (op)
  {
    case TO_STATIC_MEMO: return EXPLICIT_MEMO_SCORE;
    case TO_INLINE_CONST:
    case TO_LITERAL: return 1;
    case TO_ARRAY:
    {
      // Without container scoring, a literal anywhere in the expression makes the whole score 0.
      if (!_scoreContainers)
        return recordNonConst(n);
      // The base alone passes the threshold, so even an empty literal is worth a memo. `[1, 2]`
      // scores 50 + 2 + 2 = 54.
      unsigned sum = CONTAINER_BASE_SCORE;
      for (Expr *v : static_cast<ArrayExpr *>(n)->_initializers)
      {
        const unsigned s = getSubtreeConstScoreImpl(v);
        if (!s)
          return 0;
        sum += s + 1;
      }
      return sum;
    }
    case TO_TABLE:
    case TO_CLASS:
    {
      if (!_scoreContainers)
        return recordNonConst(n);
      unsigned sum = CONTAINER_BASE_SCORE;
      for (const TableMember &m : static_cast<TableExpr *>(n)->_members)
      {
        const unsigned k = getSubtreeConstScoreImpl(m.key);
        if (!k)
          return 0;
        const unsigned v = getSubtreeConstScoreImpl(m.value);
        if (!v)
          return 0;
        sum += k + v + 1;
      }
      return sum;
    }
    case TO_FUNCTION: return IsGuaranteedPureFunction(n) ? PURE_FUNCTION_SCORE : recordNonConst(n);
    case TO_GETFIELD:
    {
      Expr *receiver = static_cast<GetFieldExpr *>(n)->_receiver;
      const unsigned r = getSubtreeConstScoreImpl(receiver);
      if (!r)
        return recordNonConst(receiver);
      SQObjectPtr value;
      const bool constReceiver = receiver->op() == TO_ID &&
                                 ResolveUnshadowedConst(nameOf(static_cast<Id *>(receiver)->name()), value);
      // A field counts only on a constant's name or on another field access; a scored variable as
      // the receiver is refused. For a constant c, `c.x` scores 1 + 2 = 3 and `c.x.y` scores 5.
      if (constReceiver || receiver->op() == TO_GETFIELD)
        return r + 2;
      return recordNonConst(receiver);
    }
    case TO_GETSLOT:
    {
      GetSlotExpr *s = static_cast<GetSlotExpr *>(n);
      Expr *receiver = s->_receiver;
      const unsigned r = getSubtreeConstScoreImpl(receiver);
      if (!r)
        return recordNonConst(receiver);
      // Indexing needs a receiver of known make: a simple constant, a string literal or a
      // container literal. A scored variable is judged by its unwrapped initialiser.
      Expr *shape = receiver;
      if (receiver->op() == TO_ID)
      {
        SQCompiletimeVarInfo info;
        if (findConstScoredVar(nameOf(static_cast<Id *>(receiver)->name()), info, MASK_MEMO_FREEZE_PURE) &&
            info._initializer)
          shape = skipConstFreezePure(info._initializer);
      }
      bool ok = false;
      if (shape->op() == TO_ID)
        ok = IsSimpleConstant(nameOf(static_cast<Id *>(shape)->name()));
      else if (shape->op() == TO_LITERAL)
        ok = static_cast<LiteralExpr *>(shape)->kind() == LK_STRING;
      else
        ok = shape->op() == TO_ARRAY || shape->op() == TO_TABLE || shape->op() == TO_CLASS;
      if (!ok)
        return recordNonConst(receiver);
      const unsigned k = getSubtreeConstScoreImpl(s->_key);
      if (!k)
        return recordNonConst(s->_key);
      return k + r + 1;
    }
    case TO_CALL:
    {
      CallExpr *c = static_cast<CallExpr *>(n);
      Expr *callee = deparen(c->_callee);
      if (callee->op() == TO_GETFIELD)
      {
        // If scoring the receiver has already recorded a node, that more exact node is kept;
        // otherwise the call itself is recorded.
        if (!isConstScoredMethodCall(static_cast<GetFieldExpr *>(callee)))
          return _firstNonConstNode ? 0 : recordNonConst(n);
      }
      else if (callee->op() == TO_ID)
      {
        if (!isConstScoredDirectCall(c))
          return recordNonConst(n);
      }
      else
        return recordNonConst(n);
      // A call without arguments scores 20 and already passes the threshold; `f(1, 2)` scores 20 +
      // 2 + 2 = 24.
      unsigned sum = CALL_BASE_SCORE;
      for (Expr *a : c->_args)
      {
        const unsigned s = getSubtreeConstScoreImpl(a);
        if (!s)
          return 0;
        sum += s + 1;
      }
      return sum;
    }
    case TO_TERNARY:
    {
      TerExpr *t = static_cast<TerExpr *>(n);
      const unsigned c = getSubtreeConstScoreImpl(t->_cond);
      if (!c)
        return 0;
      const unsigned a = getSubtreeConstScoreImpl(t->_trueBranch);
      if (!a)
        return 0;
      const unsigned b = getSubtreeConstScoreImpl(t->_falseBranch);
      // Both branches must score, although only one of them runs.
      return b ? c + a + b + 1 : 0;
    }
    default: return recordNonConst(n);
  }
}

// ---- static memos

void CodeGenVisitor::emitStaticMemo(Expr *e, bool automatic)
{
  // Directly nested `static` markers collapse into one memo, and a single marker is enough to make
  // it explicit.
  while (e->op() == TO_STATIC_MEMO)
  {
    e = static_cast<UnExpr *>(e)->_arg;
    automatic = false;
  }
  const bool savedMemo = _inStaticMemo;
  // While the operand is compiled, visitMaybeStaticMemo scores nothing and so places no further
  // memo inside this one.
  _inStaticMemo = true;
  const SQInteger index = _fs->_nstaticmemos;
  if (index > MAX_STATIC_MEMO_INDEX)
    _ctx.throwError(e, "too many static memos in function");
  // The index is taken before the operand is visited, so a memo created during that visit gets a
  // later one.
  _fs->_nstaticmemos++;
  const SQInteger p = SQInteger(_fs->_instructions.size());
  _fs->_mergeAllowed = false;
  // Reserves the instruction at p, since its target and distance are known only after the
  // operand's code exists. It must stay a separate instruction, because p is patched below.
  _fs->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);
  const size_t depth = _fs->_targetStack.size();
  visitForValue(e);
  if (_fs->_targetStack.size() == depth)
    _ctx.throwError(e, "cannot evaluate unary-op");
  SQInteger v = _fs->PopTarget();
  // A container is memoised only frozen: the memo holds what no one can change.
  if ((_fs->_compileFlags & CF_ALLOW_AUTO_FREEZE) && (e->op() == TO_ARRAY || e->op() == TO_TABLE || e->op() == TO_CLASS))
  {
    const SQInteger frozen = _fs->PushTarget();
    _fs->AddInstruction(_OP_FREEZE, frozen, v, 0, 0);
    v = _fs->PopTarget();
  }
  const SQInteger r = _fs->PushTarget();
  // With the placeholder at 10 and three operand instructions at 11 to 13, the size is 14 and d is
  // 4, so the save lands at p + d = 14. The save carries d + 1 = 5, which counted back from the
  // next index, 15, gives 10 again.
  const SQInteger d = SQInteger(_fs->_instructions.size()) - p;
  if (d > MAX_MEMO_DISTANCE)
    _ctx.throwError(e, "static expression is too big");
  const SQInteger slot = index | (automatic ? SQ_STATIC_MEMO_NOT_KEPT : 0);
  _fs->SetInstructionParams(p, r, slot, d >> 8, d & 0xFF);
  // The save must be an instruction of its own at p + d, or the distance just written would be
  // wrong.
  _fs->_mergeAllowed = false;
  _fs->AddInstruction(_OP_SAVE_STATIC_MEMO, v, slot, (d + 1) >> 8, (d + 1) & 0xFF);
  _fs->_mergeAllowed = false;
  _inStaticMemo = savedMemo;
}

void CodeGenVisitor::emitExplicitStaticMemo(UnExpr *e)
{
  // Containers are scored here whatever the auto-freeze flag says, unlike in visitMaybeStaticMemo.
  const unsigned score = getSubtreeConstScore(e->_arg, true);
  Node *at = _firstNonConstNode ? _firstNonConstNode : e;
  if (score == 0)
    _ctx.reportDiagnostic(DI_NOT_A_CONST, at);
  else if (score == 1 || score == 2)
    _ctx.reportDiagnostic(DI_STATIC_TOO_SIMPLE, at);
  emitStaticMemo(e->_arg, false);
}

bool CodeGenVisitor::startsWithPlainLocal(Expr *e)
{
  // The operand chain that the inline-constant test and the constant score both take first, each failing
  // as soon as its first operand fails.
  for (;;)
  {
    const TreeOp op = e->op();
    if (is_binary_scored(op))
      e = static_cast<BinExpr *>(e)->_lhs;
    else if (is_unary_scored(op))
      e = static_cast<UnExpr *>(e)->_arg;
    else if (op == TO_GETFIELD || op == TO_GETSLOT)
      e = static_cast<AccessExpr *>(e)->_receiver;
    else if (op == TO_TERNARY)
      e = static_cast<TerExpr *>(e)->_cond;
    else
      break;
  }
  // A chain that ends in a call, a container, a function or a `static` marker is not settled here
  // and goes through the full tests.
  if (e->op() != TO_ID)
    return false;
  SQCompiletimeVarInfo info;
  // Asks only this function's own locals; a variable of an enclosing function is left to the full
  // score.
  return _fs->GetLocalVariable(nameKey(static_cast<Id *>(e)->name()), info) >= 0 &&
         !is_const_scored(info, MASK_MEMO_OR_FREEZE);
}

bool CodeGenVisitor::visitMaybeStaticMemo(Expr *e, bool constLikeWanted)
{
  const TreeOp op = e->op();
  // A value whose first operand is a local of this function that scores nothing is neither an inline
  // constant nor constant-like: both walks would stop at that local (reading it changes nothing).
  if (startsWithPlainLocal(e))
  {
    // No freeze is needed on this path, because an expression whose operand chain ends in a name
    // is not itself a container literal.
    visitForValue(e);
    return false;
  }
  if (op != TO_LITERAL && op != TO_ID && isConstEvaluable(e))
  {
    emitInlineConst(e);
    return true;
  }
  const bool autoFreeze = (_fs->_compileFlags & CF_ALLOW_AUTO_FREEZE) != 0;
  bool constLike = false;
  static_assert(PURE_FUNCTION_SCORE <= AUTO_MEMO_THRESHOLD, "a function literal alone is never memoised");
  if (!_inStaticMemo && (constLikeWanted || op != TO_FUNCTION))
  {
    const unsigned score = getSubtreeConstScore(e, autoFreeze);
    // Tested before the optimiser flag and the nesting depth, so an explicit `static` gets its
    // memo regardless of both.
    if (score > AUTO_MEMO_THRESHOLD && op == TO_STATIC_MEMO)
    {
      emitExplicitStaticMemo(static_cast<UnExpr *>(e));
      return true;
    }
    if (score > AUTO_MEMO_THRESHOLD && !(_fs->_compileFlags & CF_DISABLE_OPTIMIZER) && _nestingDepth > 0)
    {
      emitStaticMemo(e, true);
      return true;
    }
    // Any score above 0 makes the value constant-like, even one too low for a memo.
    constLike = score > 0;
  }
  visitForValue(e);
  // Freezes the containers that were not memoised; emitStaticMemo has its own freeze and returns
  // before this point.
  if (autoFreeze && (op == TO_ARRAY || op == TO_TABLE || op == TO_CLASS))
  {
    const SQInteger literal = _fs->PopTarget();
    _fs->AddInstruction(_OP_FREEZE, _fs->PushTarget(), literal, 0, 0);
  }
  return constLike;
}
} // namespace SQCompilation

namespace SQCompilation
{
void GuaranteedPurityCheckVisitor::visitId(Id *id)
{
  if (!isPure)
    return;
  SQCompiletimeVarInfo info;
  // The match is by name alone, so using a parameter that shares its name with a variable outside
  // also makes the function count as not pure.
  if (CodeGenVisitor::findVariable(_fs, _fs->CreateString(id->name()), info, nullptr))
    isPure = false;
}
} // namespace SQCompilation
