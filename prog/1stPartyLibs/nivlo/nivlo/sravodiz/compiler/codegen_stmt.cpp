// The code generator's control statements: conditionals, the four loops, switch, try/catch, yield, throw,
// break and continue, with the trap counts and jump patching they share.
#include "codegen.h"
#include "codegen_scan.h"
#include <string.h>

namespace SQCompilation
{
namespace
{
// A provisional distance: ResolveBreaks and ResolveContinues overwrite the operands of the jump
// that carries it, once its target is known.
constexpr SQInteger JUMP_PLACEHOLDER = -1234;
constexpr unsigned TM_NULL = 0x1;
// Stands for "no constraint" and is compared as a whole value. It contains every type bit, so a
// test of a single bit succeeds for it too.
constexpr unsigned TM_ANY = 0xFFFFFFFFu;
constexpr SQInteger TM_CLASS = 0x4000;

// The index the next emitted instruction will get. It is signed because distances to earlier
// instructions are negative.
SQInteger count_of(SQFuncState *fs) { return SQInteger(fs->_instructions.size()); }

// Points the jump at `pos` to `target`.
void jump_to(SQFuncState *fs, SQInteger pos, SQInteger target) { fs->SetInstructionParam(pos, 1, target - pos - 1); }

// Takes the newest n pending breaks and lets them land on the next instruction to be emitted, so
// it must run when the construct's code is complete. Older entries belong to enclosing constructs
// and stay in the list.
void ResolveBreaks(SQFuncState *fs, SQInteger n)
{
  for (; n > 0; n--)
  {
    const SQInteger pos = fs->_unresolvedBreaks.back();
    fs->_unresolvedBreaks.pop_back();
    // Distances count from the instruction after the jump. With a break at 10 and 15 instructions
    // emitted, 15 - 1 - 10 = 4, and 11 + 4 = 15.
    fs->SetInstructionParams(pos, 0, count_of(fs) - 1 - pos, 0, 0);
  }
}

// Works as ResolveBreaks does, but the caller names the target, since a continue lands inside the
// loop's code and not after it.
void ResolveContinues(SQFuncState *fs, SQInteger n, SQInteger target)
{
  for (; n > 0; n--)
  {
    const SQInteger pos = fs->_unresolvedContinues.back();
    fs->_unresolvedContinues.pop_back();
    fs->SetInstructionParams(pos, 0, target - 1 - pos, 0, 0);
  }
}

// The code before a jump out of constructs: pops the traps pushed since the target construct began and closes
// the captured locals declared since then.
void leave_constructs(SQFuncState *fs, SQInteger traps, SQInteger stackSize)
{
  // Emits run-time cleanup only. The compile-time trap counts and the scope stay as they are,
  // because the code written after the jump is still compiled inside the same constructs.
  if (traps > 0)
    fs->AddInstruction(_OP_POPTRAP, traps, 0, 0, 0);
  if (fs->GetStackSize() != stackSize && fs->CountOuters(stackSize) != 0)
    fs->AddInstruction(_OP_CLOSE, 0, stackSize, 0, 0);
}

} // namespace

// Opens the loop's entries on four parallel stacks and notes how many jumps were already pending.
// Each call must be matched by endLoop, which pops the same four stacks.
void CodeGenVisitor::beginLoop(LoopMarks &marks)
{
  marks.breaks = SQInteger(_fs->_unresolvedBreaks.size());
  marks.continues = SQInteger(_fs->_unresolvedContinues.size());
  // Both trap counts start at 0: traps pushed before the loop stay active when a break or continue
  // leaves its body. visitTryStatement raises them while it compiles a try body.
  _fs->_breakTargets.push_back(0);
  _fs->_continueTargets.push_back(0);
  _fs->_blockStackSizes.push_back(_scope.stackSize);
  // Kept apart from _blockStackSizes because a switch pushes an entry there too, while a continue
  // needs the loop's own size.
  _loopStackSizes.push_back(_scope.stackSize);
}

// Must be called once the loop's last instruction is emitted, because breaks resolve to the
// current end of the code. Subtracting the marks leaves the jumps this loop added, so those of an
// outer loop remain pending.
void CodeGenVisitor::endLoop(const LoopMarks &marks, SQInteger continueTarget)
{
  ResolveContinues(_fs, SQInteger(_fs->_unresolvedContinues.size()) - marks.continues, continueTarget);
  ResolveBreaks(_fs, SQInteger(_fs->_unresolvedBreaks.size()) - marks.breaks);
  _fs->_breakTargets.pop_back();
  _fs->_continueTargets.pop_back();
  _fs->_blockStackSizes.pop_back();
  _loopStackSizes.pop_back();
}

void CodeGenVisitor::visitIfStatement(IfStatement *s)
{
  addLineNumber(s);
  Scope saved;
  openScope(saved);
  visitMaybeStaticMemo(s->_cond);
  // The condition's register is released here, so the branches may use it again. The distance 0 is
  // filled in below.
  _fs->AddInstruction(_OP_JZ, _fs->PopTarget(), 0, 0, 0);
  const SQInteger j = _fs->GetCurrentPos();
  s->_thenBranch->visit(this);
  if (s->_elseBranch)
  {
    _fs->AddInstruction(_OP_JMP, 0, 0, 0, 0);
    const SQInteger e = _fs->GetCurrentPos();
    _fs->_mergeAllowed = false;
    s->_elseBranch->visit(this);
    // With the JZ at 5, the JMP at 9 and the else branch at 10 to 12, the JMP gets 13 - 9 - 1 = 3
    // and the JZ gets 10 - 5 - 1 = 4.
    jump_to(_fs, e, count_of(_fs));
    jump_to(_fs, j, e + 1);
  }
  else
    jump_to(_fs, j, count_of(_fs));
  // Both ways through the statement meet at the next instruction. Merging it into the previous one
  // would run its effect on one of the ways only.
  _fs->_mergeAllowed = false;
  closeScope(saved, true);
}

void CodeGenVisitor::visitWhileStatement(WhileStatement *s)
{
  addLineNumber(s);
  _nestingDepth++;
  Scope loopScope;
  openScope(loopScope);
  _fs->_mergeAllowed = false;
  // The condition starts here. Both the jump at the end of the body and every continue return to
  // it, so the condition is evaluated again before each further pass.
  const SQInteger c = count_of(_fs);
  visitForValue(s->_cond);
  LoopMarks marks;
  beginLoop(marks);
  _fs->AddInstruction(_OP_JZ, _fs->PopTarget(), 0, 0, 0);
  const SQInteger j = _fs->GetCurrentPos();
  Scope bodyScope;
  openScope(bodyScope);
  s->_body->visit(this);
  closeScope(bodyScope, true);
  // The distance is computed before the JMP is added, so count_of is the JMP's own index. With c =
  // 4 and the JMP at 12 it is 4 - 12 - 1 = -9, and 13 - 9 = 4.
  _fs->AddInstruction(_OP_JMP, 0, c - count_of(_fs) - 1, 0, 0);
  jump_to(_fs, j, count_of(_fs));
  endLoop(marks, c);
  _fs->_mergeAllowed = false;
  closeScope(loopScope, true);
  _nestingDepth--;
}

void CodeGenVisitor::visitDoWhileStatement(DoWhileStatement *s)
{
  addLineNumber(s);
  _nestingDepth++;
  Scope loopScope;
  openScope(loopScope);
  _fs->_mergeAllowed = false;
  const SQInteger b = count_of(_fs);
  LoopMarks marks;
  beginLoop(marks);
  Scope bodyScope;
  openScope(bodyScope);
  s->_body->visit(this);
  closeScope(bodyScope, true);
  _fs->_mergeAllowed = false;
  // Taken after the body, so that a continue skips the rest of the body but still tests the
  // condition.
  const SQInteger c = count_of(_fs);
  visitForValue(s->_cond);
  // The distance 1 skips just the JMP that follows. A false condition therefore leaves the loop,
  // and a true one runs into the JMP back to b.
  _fs->AddInstruction(_OP_JZ, _fs->PopTarget(), 1, 0, 0);
  _fs->AddInstruction(_OP_JMP, 0, b - count_of(_fs) - 1, 0, 0);
  endLoop(marks, c);
  _fs->_mergeAllowed = false;
  closeScope(loopScope, true);
  _nestingDepth--;
}

// The condition is compiled twice: once before the body as an entry guard, and once after the
// modifier, where it decides about another pass. A pass therefore runs one conditional jump and no
// extra JMP.
void CodeGenVisitor::visitForStatement(ForStatement *s)
{
  addLineNumber(s);
  _nestingDepth++;
  Scope loopScope;
  openScope(loopScope);
  if (s->_init)
  {
    visitForValue(s->_init);
    // An expression leaves its value on the target stack, which must be dropped; a declaration
    // leaves none to drop.
    if (s->_init->isExpression())
      _fs->PopTarget();
  }
  _fs->_mergeAllowed = false;
  SQInteger j = -1;
  if (s->_cond)
  {
    visitForValue(s->_cond);
    _fs->AddInstruction(_OP_JZ, _fs->PopTarget(), 0, 0, 0);
    j = _fs->GetCurrentPos();
  }
  const SQInteger start = count_of(_fs);

  // The modifier runs after the body: emitted here for its place in the scopes, then moved.
  ArenaVector<SQInstruction> modifier(_arena);
  if (s->_modifier)
  {
    _fs->_mergeAllowed = false;
    visitForValue(s->_modifier);
    _fs->PopTarget();
    // The modifier's code is copied out and cut off again, so the body begins at start. Jumps
    // inside the copied code stay valid because their distances are relative.
    for (SQInteger k = start; k < count_of(_fs); k++)
      modifier.push_back(_fs->_instructions[SQUnsignedInteger32(k)]);
    _fs->_instructions.resize(SQUnsignedInteger32(start));
  }
  _fs->_mergeAllowed = false;
  LoopMarks marks;
  beginLoop(marks);
  s->_body->visit(this);
  // A continue lands on the modifier, so the step still runs before the next test.
  const SQInteger m = count_of(_fs);
  // Each kept instruction was merged when first emitted; merging again could move a jump target inside it.
  for (SQInstruction i : modifier)
  {
    _fs->_mergeAllowed = false;
    _fs->AddInstruction(i);
  }
  if (!s->_cond)
    _fs->AddInstruction(_OP_JMP, 0, start - count_of(_fs) - 1, 0, 0);
  else
  {
    _fs->_mergeAllowed = false;
    visitForValue(s->_cond);
    // The third operand is 1 here and 0 in the guard: this jump leads back to start and is taken
    // when the condition holds, while the guard's jump is taken when it fails.
    _fs->AddInstruction(_OP_JZ, _fs->PopTarget(), 0, 1, 0);
    const SQInteger back = _fs->GetCurrentPos();
    jump_to(_fs, back, start);
    jump_to(_fs, j, count_of(_fs));
  }
  _fs->_mergeAllowed = true;
  endLoop(marks, m);
  closeScope(loopScope, true);
  _fs->_mergeAllowed = false;
  _nestingDepth--;
}

void CodeGenVisitor::visitForeachStatement(ForeachStatement *s)
{
  addLineNumber(s);
  _nestingDepth++;
  Scope loopScope;
  openScope(loopScope);
  visitForValue(s->_container);
  // The container's register stays on the target stack until the loop is complete, because the
  // three foreach instructions read it.
  const SQInteger container = _fs->TopTarget();
  SQ_COMPILER_CHECK(s->_val && s->_val->op() == TO_VAR && s->_val->_expr == nullptr,
    "foreachLoop->val()->op() == TO_VAR && ((VarDecl *)foreachLoop->val())->initializer() == nullptr");
  const char *vn = s->_val->_name;
  const char *in = s->_idx ? s->_idx->_name : nullptr;

  const char *names[2];
  int count = 0;
  if (in)
    names[count++] = in;
  // A value name with this prefix is neither searched for in the body nor copied for each
  // iteration.
  const bool valueTakesPart = strncmp(vn, "@FE_VAL", 7) != 0;
  if (valueTakesPart)
    names[count++] = vn;
  bool captured = false;
  if (count > 0)
  {
    // Only when a closure in the body captures a loop variable must each iteration get fresh copies.
    CaptureScanVisitor scan(names[0], count > 1 ? names[1] : nullptr);
    s->_body->visit(&scan);
    captured = scan.found;
  }

  SQCompiletimeVarInfo info;
  info._flags = 0;
  info._typeMask = TM_ANY;
  // Three neighbouring slots hold the index at k, the value at k + 1 and the iterator at k + 2,
  // and the instructions are given k alone. Keep the order. When a closure captures a variable,
  // these slots get hidden names and the written names go to the copies.
  const SQInteger k = _fs->PushLocalVariable(nameOf(in && !captured ? in : "@INDEX@"), info);
  _fs->PushLocalVariable(nameOf(captured && valueTakesPart ? "@valouter@" : vn), info);
  _fs->PushLocalVariable(nameOf("@ITERATOR@"), info);

  _fs->AddInstruction(_OP_PREFOREACH, container, 0, k, 0);
  const SQInteger p = _fs->GetCurrentPos();
  _fs->AddInstruction(_OP_POSTFOREACH, container, 0, k, 0);
  const SQInteger q = _fs->GetCurrentPos();
  _fs->_mergeAllowed = false;
  LoopMarks marks;
  beginLoop(marks);
  if (!captured)
    s->_body->visit(this);
  else
  {
    // The copies live in a scope that closes at the end of every pass, so a closure keeps the
    // values of its own pass.
    Scope copies;
    openScope(copies);
    if (in)
      _fs->AddInstruction(_OP_MOVE, _fs->PushLocalVariable(nameOf(in), info), k, 0, 0);
    if (valueTakesPart)
      _fs->AddInstruction(_OP_MOVE, _fs->PushLocalVariable(nameOf(vn), info), k + 1, 0, 0);
    s->_body->visit(this);
    closeScope(copies, true);
  }
  _fs->_mergeAllowed = false;
  const SQInteger f = count_of(_fs);
  // The jump back lands just after POSTFOREACH. With q = 6 and f = 20 the distance is -14, and 21
  // - 14 = 7, the body's first instruction.
  _fs->AddInstruction(_OP_FOREACH, container, q - f, k, 0);
  jump_to(_fs, p, f + 1);
  jump_to(_fs, q, f + 1);
  endLoop(marks, f);
  _fs->PopTarget();
  closeScope(loopScope, true);
  _fs->_mergeAllowed = false;
  _nestingDepth--;
}

// Compiles to a chain of tests. A failed test jumps to the next test, and the end of a body jumps
// over the next test into the next body. The switched value keeps its register e throughout.
void CodeGenVisitor::visitSwitchStatement(SwitchStatement *s)
{
  addLineNumber(s);
  Scope outer;
  openScope(outer);
  visitForValue(s->_expr);
  const SQInteger e = _fs->TopTarget();
  const SQInteger breaks = SQInteger(_fs->_unresolvedBreaks.size());
  // No continue entry is pushed: a continue inside the switch belongs to the loop around it.
  _fs->_breakTargets.push_back(0);
  _fs->_blockStackSizes.push_back(_scope.stackSize);

  SQInteger fallThrough = -1;
  SQInteger z = -1;
  for (uint32_t i = 0; i < s->_cases.size(); i++)
  {
    const SwitchCase &c = s->_cases[i];
    _fs->_mergeAllowed = false;
    visitMaybeStaticMemo(c.val);
    const SQInteger v = _fs->PopTarget();
    // When the case value is a local variable, v is that variable's own register. The comparison
    // then needs a separate target, or its result would overwrite the variable.
    const bool pushed = _fs->IsLocal(SQUnsignedInteger(v));
    const SQInteger t = pushed ? _fs->PushTarget() : v;
    _fs->AddInstruction(_OP_EQ, t, v, e, 0);
    _fs->AddInstruction(_OP_JZ, t, 0, 0, 0);
    z = _fs->GetCurrentPos();
    if (pushed)
      _fs->PopTarget();
    // The earlier body enters here, past this case's test. If its JMP is at 20 and the test takes
    // 21 to 23, the distance is 24 - 20 - 1 = 3.
    if (fallThrough >= 0)
      jump_to(_fs, fallThrough, count_of(_fs));
    _fs->_mergeAllowed = false;
    Scope body;
    openScope(body);
    c.stmt->visit(this);
    closeScope(body, true);
    // The last body needs no jump, since it runs straight on into the default case or the end of
    // the switch.
    if (i + 1 < s->_cases.size())
    {
      _fs->AddInstruction(_OP_JMP, 0, 0, 0, 0);
      fallThrough = _fs->GetCurrentPos();
      jump_to(_fs, z, count_of(_fs));
    }
  }
  if (z >= 0)
    jump_to(_fs, z, count_of(_fs));
  if (s->_defaultCase.stmt)
  {
    _fs->_mergeAllowed = false;
    Scope body;
    openScope(body);
    s->_defaultCase.stmt->visit(this);
    closeScope(body, true);
  }
  _fs->PopTarget();
  ResolveBreaks(_fs, SQInteger(_fs->_unresolvedBreaks.size()) - breaks);
  _fs->_breakTargets.pop_back();
  _fs->_blockStackSizes.pop_back();
  _fs->_mergeAllowed = false;
  closeScope(outer, true);
}

void CodeGenVisitor::visitTryStatement(TryStatement *s)
{
  addLineNumber(s);
  const SQInteger n = SQInteger(s->_catches.size());
  // The limit covers the traps of the enclosing try statements in this function as well as the new
  // ones.
  if (n + _fs->_traps > 255)
    _ctx.throwError(s, "too many active catch clauses: bytecode supports at most 255 simultaneously active traps per "
                       "function");
  // The types are checked before the first trap is pushed, so a failing check is not caught by
  // this statement's own handlers.
  for (const CatchClause &c : s->_catches)
    if (c.exceptionType)
    {
      visitForValue(c.exceptionType);
      _fs->AddInstruction(_OP_CHECK_TYPE, _fs->TopTarget(), TM_CLASS, 0, 0);
      _fs->PopTarget();
    }
  ArenaVector<SQInteger> traps(_arena);
  for (SQInteger i = 0; i < n; i++)
    traps.push_back(-1);
  // Pushed from last to first, so the first clause's trap ends up on top and gets the first chance
  // at an exception.
  for (SQInteger i = n - 1; i >= 0; i--)
  {
    Id *type = s->_catches[uint32_t(i)].exceptionType;
    SQInteger y = 0;
    if (type)
    {
      visitForValue(type);
      y = _fs->TopTarget();
    }
    _fs->AddInstruction(_OP_PUSHTRAP, 0, 0, y, type ? 1 : 0);
    traps[uint32_t(i)] = _fs->GetCurrentPos();
    if (type)
      _fs->PopTarget();
    _fs->_traps++;
  }
  // A jump out of the body leaves these traps too. A code-block expression's -1 stays: no continue there.
  auto adjust = [&](SQInteger delta) {
    if (!_fs->_breakTargets.empty())
      _fs->_breakTargets.back() += delta;
    if (!_fs->_continueTargets.empty() && _fs->_continueTargets.back() >= 0)
      _fs->_continueTargets.back() += delta;
  };
  adjust(n);
  _fs->_mergeAllowed = false;
  Scope body;
  openScope(body);
  s->_tryStmt->visit(this);
  closeScope(body, true);
  _fs->_traps -= n;
  _fs->AddInstruction(_OP_POPTRAP, n, 0, 0, 0);
  adjust(-n);
  _fs->AddInstruction(_OP_JMP, 0, 0, 0, 0);
  ArenaVector<SQInteger> toEnd(_arena);
  toEnd.push_back(_fs->GetCurrentPos());
  for (SQInteger i = 0; i < n; i++)
  {
    const CatchClause &c = s->_catches[uint32_t(i)];
    const SQInteger t = traps[uint32_t(i)];
    jump_to(_fs, t, count_of(_fs));
    _fs->_mergeAllowed = false;
    Scope handler;
    openScope(handler);
    SQCompiletimeVarInfo info;
    info._flags = 0;
    info._typeMask = TM_ANY;
    // The handler's variable gets its register only now, so the register is written back into the
    // PUSHTRAP emitted earlier.
    _fs->SetInstructionParam(t, 0, _fs->PushLocalVariable(nameOf(c.exceptionId->name()), info));
    // Drops the traps of the clauses after this one, which are still below it. With three clauses,
    // the first handler pops 2, the second 1 and the third none.
    if (n - 1 - i > 0)
      _fs->AddInstruction(_OP_POPTRAP, n - 1 - i, 0, 0, 0);
    c.body->visit(this);
    closeScope(handler, true);
    if (i + 1 < n)
    {
      _fs->AddInstruction(_OP_JMP, 0, 0, 0, 0);
      toEnd.push_back(_fs->GetCurrentPos());
    }
  }
  for (SQInteger pos : toEnd)
    jump_to(_fs, pos, count_of(_fs));
  _fs->_mergeAllowed = false;
}

// Leaves the argument's value on the target stack, where the yield or throw that called this takes
// it.
void CodeGenVisitor::visitTerminateStatement(TerminateStatement *s)
{
  addLineNumber(s);
  if (s->_arg)
    visitMaybeStaticMemo(s->_arg);
}

void CodeGenVisitor::visitYieldStatement(YieldStatement *s)
{
  if (_fs->_isAsync)
    _ctx.throwError(s, "'yield' is not allowed inside an async function; use 'await'");
  _fs->_isGenerator = true;
  const SQInteger p = count_of(_fs);
  visitTerminateStatement(s);
  const unsigned mask = _fs->_resultTypeMask;
  if (s->_arg)
  {
    _fs->_returnExpPos = p;
    const SQInteger v = _fs->PopTarget();
    // The run-time check is emitted where inference could not prove the type. A proven mismatch
    // has already failed inside checkInferredType.
    if (!checkInferredType(s, s->_arg, mask) && mask != TM_ANY && v < 256)
      _fs->AddInstruction(_OP_CHECK_TYPE, v, SQInteger(SQInt32(mask)), 0, 0);
    _fs->AddInstruction(_OP_YIELD, 1, v, _fs->GetStackSize(), 0);
    return;
  }
  // A yield without a value hands out null, so the declared type has to admit null.
  if (!(mask & TM_NULL))
    _ctx.throwError(s, "Yield type differs from the declared type");
  _fs->_returnExpPos = -1;
  _fs->AddInstruction(_OP_YIELD, 0xFF, 0, _fs->GetStackSize(), 0);
}

void CodeGenVisitor::visitThrowStatement(ThrowStatement *s)
{
  visitTerminateStatement(s);
  _fs->AddInstruction(_OP_THROW, _fs->PopTarget(), 0, 0, 0);
}

void CodeGenVisitor::visitBreakStatement(BreakStatement *s)
{
  addLineNumber(s);
  if (_fs->_breakTargets.empty())
    _ctx.throwError(s, "'break' has to be in a loop block");
  leave_constructs(_fs, _fs->_breakTargets.back(), _fs->_blockStackSizes.back());
  _fs->AddInstruction(_OP_JMP, 0, JUMP_PLACEHOLDER, 0, 0);
  _fs->_unresolvedBreaks.push_back(_fs->GetCurrentPos());
}

// An entry of -1, pushed by a code-block expression, refuses the continue even when a loop
// surrounds that expression, until a loop inside the block pushes an entry of its own.
void CodeGenVisitor::visitContinueStatement(ContinueStatement *s)
{
  addLineNumber(s);
  if (_fs->_continueTargets.empty() || _fs->_continueTargets.back() < 0 || _loopStackSizes.empty())
    _ctx.throwError(s, "'continue' has to be in a loop block");
  // A switch between the loop and here has its own stack size: the loop's is the one to close to.
  leave_constructs(_fs, _fs->_continueTargets.back(), _loopStackSizes.back());
  _fs->AddInstruction(_OP_JMP, 0, JUMP_PLACEHOLDER, 0, 0);
  _fs->_unresolvedContinues.push_back(_fs->GetCurrentPos());
}
} // namespace SQCompilation
