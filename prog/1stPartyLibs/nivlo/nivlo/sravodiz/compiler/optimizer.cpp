/*
 * Rewrites the bytecode of one function in place. A round records the jumps with their targets as
 * absolute indices, folds constant loads into the instructions they feed, cuts out empty jumps and
 * then writes corrected offsets back. Between recording and writing back, the offsets in the code
 * are stale and the jump table holds the truth, so a cut made outside such a round would leave
 * jumps pointing wrong. Chains of jumps are shortened last, straight from the offsets in the code,
 * since that step moves no instruction and needs no table.
 */
#include "optimizer.h"
#include <array>
#include <debug/tmv_fatal.h>
#include <math.h>
#include <sqstate.h>
#include <string.h>

namespace
{
// LOADINT carries its value in the 32-bit _arg1; a folded result beyond that range goes to the
// constant table and is loaded with LOAD.
bool fits_int32(SQInteger v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool fits_int8(SQInteger v) { return v >= -128 && v <= 127; }
bool is_const_load(uint8_t op) { return op == _OP_LOADINT || op == _OP_LOADFLOAT; }

// Whether a fold could start at an instruction `op` followed by `next`: each of the three folds needs its
// first two instructions of these kinds, and fails on any other pair without a side effect.
bool may_start_fold(uint8_t op, uint8_t next)
{
  if (is_const_load(op))
    return is_const_load(next) || next == _OP_ADDI || next == _OP_JCMP;
  return op == _OP_LOAD && next == _OP_JCMP;
}

// Shift left by a signed count, as the VM shifts: a negative count shifts right (arithmetically) by its
// magnitude; past 63 bits everything is shifted out.
SQInteger shift_left(SQInteger a, SQInteger count)
{
  // The shift runs on the unsigned value, where bits pushed out at the top are simply lost; a
  // count above 63 would be undefined in C++ and is answered by hand.
  if (count >= 0)
    return count > 63 ? 0 : SQInteger(SQUnsignedInteger(a) << count);
  // With a = -8 and count = -2 this ends in -8 >> 2 = -2. The count comes from a 32-bit operand,
  // so negating it cannot overflow.
  const SQInteger m = -count;
  if (m > 63)
    return a < 0 ? -1 : 0;
  return a >> m;
}

// Folds integer a op b; false when the operation must stay at run time.
bool fold_int(uint8_t op, uint8_t bitwOp, SQInteger a, SQInteger b, SQInteger &out)
{
  // The operands come from 32-bit instruction arguments, so a 64-bit sum, difference or product
  // cannot overflow; the caller decides how to store a result wider than 32 bits.
  switch (op)
  {
    case _OP_ADD: out = a + b; return true;
    case _OP_SUB: out = a - b; return true;
    case _OP_MUL: out = a * b; return true;
    case _OP_DIV:
    case _OP_MOD:
      // A zero divisor is left to run time, and -1 is refused because INT32_MIN / -1 does not fit
      // the 32-bit division below.
      if (b == 0 || b == -1)
        return false;
      // The quotient truncates toward zero: -7 / 2 gives -3 and -7 % 2 gives -1.
      out = op == _OP_DIV ? SQInt32(a) / SQInt32(b) : SQInt32(a) % SQInt32(b);
      return true;
    case _OP_BITW:
      switch (bitwOp)
      {
        case BW_AND: out = SQInt32(a) & SQInt32(b); return true;
        case BW_OR: out = SQInt32(a) | SQInt32(b); return true;
        case BW_XOR: out = SQInt32(a) ^ SQInt32(b); return true;
        case BW_SHIFTL: out = shift_left(a, b); return true;
        default: return false;
      }
    default: return false;
  }
}

bool fold_float(uint8_t op, SQFloat a, SQFloat b, SQFloat &out)
{
  switch (op)
  {
    case _OP_ADD: out = a + b; return true;
    case _OP_SUB: out = a - b; return true;
    case _OP_MUL: out = a * b; return true;
    case _OP_DIV:
      // Division by zero or NaN stays in the code as an instruction; float modulo is never folded
      // and ends in the default case.
      if (b == 0.0f || isnan(b))
        return false;
      out = a / b;
      return true;
    default: return false;
  }
}
} // namespace

// The state is held by reference and must outlive the optimizer.
SQOptimizer::SQOptimizer(SQFuncState &state) : jumps(state._sharedState->_alloc_ctx), fs(state) {}

namespace
{
// What collectJumps does at each opcode, looked up once an instruction.
enum JumpScan : uint8_t
{
  JS_NONE,
  JS_CACHE_SLOT, // followed by its cache slot, which is skipped
  JS_ARG1,
  JS_ARG0,
  JS_MEMO_SITE,
  JS_MEMO_SAVE,
};
// Built at compile time and indexed by opcode. Opcodes not named here stay zero, which has to
// remain the value of JS_NONE.
constexpr std::array<uint8_t, 256> jump_scan = [] {
  std::array<uint8_t, 256> t{};
  t[_OP_SET_LITERAL] = t[_OP_GET_LITERAL] = JS_CACHE_SLOT;
  for (uint8_t op : {_OP_JMP, _OP_JCMP, _OP_JCMPK, _OP_JZ, _OP_AND, _OP_OR, _OP_PREFOREACH, _OP_POSTFOREACH,
         _OP_FOREACH, _OP_PUSHTRAP, _OP_NULLCOALESCE})
    t[op] = JS_ARG1;
  t[_OP_JCMPI] = t[_OP_JCMPF] = JS_ARG0;
  t[_OP_DATA_NOP] = JS_MEMO_SITE;
  t[_OP_SAVE_STATIC_MEMO] = JS_MEMO_SAVE;
  return t;
}();
} // namespace

// Offsets count from the next instruction, so a jump at 5 with offset 3 is recorded with target 9.
// The table must be rebuilt for each round, as fixJumps does not reset the original positions.
void SQOptimizer::collectJumps()
{
  jumps.resize(0);
  const int n = count();
  for (int i = 0; i < n; i++)
  {
    const SQInstruction &ins = at(i);
    const uint8_t scan = jump_scan[ins.op];
    if (scan == JS_NONE)
      continue;
    if (scan == JS_CACHE_SLOT)
    {
      // The slot is data, and its bytes could otherwise be read as a jump opcode.
      i++;
      continue;
    }
    JumpArg kind;
    SQInteger target;
    switch (scan)
    {
      case JS_ARG1:
        kind = JumpArg::JUMP_ARG1;
        target = SQInteger(i) + 1 + ins._arg1;
        break;
      case JS_ARG0:
        kind = JumpArg::JUMP_ARG0;
        // The cast restores the sign: 0xFD in _arg0 means -3.
        target = SQInteger(i) + 1 + int8_t(ins._arg0);
        break;
      case JS_MEMO_SITE:
      {
        const int d = sq_memo_distance(ins);
        // A DATA_NOP counts as a memo site only if it holds a distance and the save it points to
        // points back at it. A site at 10 with distance 4 needs a save at 14 whose distance is 5,
        // since 14 + 1 - 5 = 10.
        if ((ins._arg0 | ins._arg1 | ins._arg2 | ins._arg3) == 0 || d == 0 || i + d >= n)
          continue;
        const SQInstruction &save = at(i + d);
        if (save.op != _OP_SAVE_STATIC_MEMO || i + d + 1 - sq_memo_distance(save) != i)
          continue;
        kind = JumpArg::JUMP_MEMO_FORWARD;
        target = i + d + 1;
        break;
      }
      default:
        kind = JumpArg::JUMP_MEMO_BACKWARD;
        target = SQInteger(i) + 1 - sq_memo_distance(ins);
        break;
    }
    jumps.push_back(Jump{i, i, SQInt32(target), SQInt32(target), false, kind});
  }
}

void SQOptimizer::fixJumps()
{
  for (Jump &j : jumps)
  {
    if (!j.modified)
      continue;
    // The change in offset is the target's movement less the jump's own. A jump at 5 to 9 with two
    // instructions cut between them now targets 7, so delta is -2 and offset 3 becomes 1.
    const SQInteger delta = SQInteger(j.targetCurrent - j.targetOriginal) - SQInteger(j.instrCurrent - j.instrOriginal);
    SQInstruction &ins = at(j.instrCurrent);
    switch (j.jumpArg)
    {
      case JumpArg::JUMP_ARG1: ins._arg1 = SQInt32(ins._arg1 + delta); break;
      case JumpArg::JUMP_ARG0:
      {
        const SQInteger offset = int8_t(ins._arg0) + delta;
        if (fits_int8(offset))
        {
          ins._arg0 = uint8_t(int8_t(offset));
          break;
        }
        // Too far for 8 bits: compare against the constant as a literal instead.
        const SQObjectPtr value = ins.op == _OP_JCMPI ? SQObjectPtr(SQInteger(ins._arg1)) : SQObjectPtr(sq_float_of_bits(ins._arg1));
        const SQInteger idx = fs.GetConstant(value, 255);
        if (idx >= 0 && idx < 256)
        {
          // _arg1 held the literal until now and takes the offset here, which is why the value had
          // to be built first.
          ins._arg0 = uint8_t(idx);
          ins._arg1 = SQInt32(offset);
          ins.op = _OP_JCMPK;
          j.jumpArg = JumpArg::JUMP_ARG1;
        }
        else
          G_ASSERT_TEXT(false, "0");
        break;
      }
      case JumpArg::JUMP_MEMO_FORWARD:
      case JumpArg::JUMP_MEMO_BACKWARD:
      {
        SQInteger d = sq_memo_distance(ins);
        // Memo distances are stored as positive numbers, so a backward one changes against delta.
        // If the save moves from 14 to 12 while its site stays at 10, delta is 2 and distance 5
        // becomes 3.
        d = j.jumpArg == JumpArg::JUMP_MEMO_FORWARD ? d + delta : d - delta;
        G_ASSERT_TEXT(d > 0 && d < 0xFFFF, "jmp > 0 && jmp < 0xFFFF");
        sq_set_memo_distance(ins, int(d));
        break;
      }
    }
  }
}

bool SQOptimizer::mayChangeCode() const
{
  const int n = count();
  if (n == 0)
    return false;
  const SQInstruction *code = &fs._instructions[0];
  for (int i = 0; i < n; i++)
  {
    const uint8_t op = code[i].op;
    // Only a literal load starts a fold and only a jump can be empty: one test passes every other code.
    constexpr uint64_t starts = (uint64_t(1) << _OP_LOAD) | (uint64_t(1) << _OP_LOADINT) |
                                (uint64_t(1) << _OP_LOADFLOAT) | (uint64_t(1) << _OP_JMP);
    // The comparison has to come first, since shifting a 64-bit one by 64 or more is undefined.
    if (op > _OP_JMP || !((uint64_t(1) << op) & starts))
      continue;
    // The bounds repeat those of the passes: optimizeEmptyJumps leaves instruction 0 alone, and
    // optimizeConstFolding wants two instructions after the load.
    if (op == _OP_JMP ? (i >= 1 && code[i]._arg1 == 0) : (i + 2 < n && may_start_fold(op, code[i + 1].op)))
      return true;
  }
  return false;
}

void SQOptimizer::optimize()
{
  // A second round catches what appears only once offsets are rewritten. In JMP +1, JMP 0 the
  // first round cuts the second jump, fixJumps turns the first into JMP 0, and the next round cuts
  // that too.
  for (int iteration = 0; iteration < 2; iteration++)
  {
    // A pass over code with no fold pattern and no empty jump changes nothing: it is not run.
    if (!mayChangeCode())
      break;
    collectJumps();
    codeChanged = false;
    optimizeConstFolding();
    optimizeEmptyJumps();
    if (!codeChanged)
      break;
    fixJumps();
  }
  optimizeJumpFolding();
}

void SQOptimizer::optimizeEmptyJumps()
{
  // Running backward keeps the indices still to be visited valid after a cut. The record of a
  // removed jump slides onto the instruction before it, but its position and target move together,
  // so its delta is zero and fixJumps leaves that instruction's offset as it was.
  for (int i = count() - 1; i >= 1; i--)
    if (at(i).op == _OP_JMP && at(i)._arg1 == 0)
      cutRange(i, 1, 0);
}

void SQOptimizer::cutRange(int start, int oldCount, int newCount)
{
  G_ASSERT_TEXT(newCount < oldCount, "new_count < old_count");
  if (newCount >= oldCount)
    return;
  const int c = start + newCount;
  const int d = oldCount - newCount;

  // A target equal to c stays, and so lands on the first instruction after the cut. Targets
  // strictly inside the removed part have no right place to go, so the folds check
  // isUnsafeJumpRange before cutting.
  for (Jump &j : jumps)
  {
    if (j.targetCurrent > c)
    {
      j.targetCurrent -= d;
      j.modified = true;
    }
    if (j.instrCurrent >= c)
    {
      j.instrCurrent -= d;
      j.modified = true;
    }
  }

  sqvector<SQInstruction> &code = fs._instructions;
  const int n = count();
  for (int k = c; k + d < n; k++)
    code[SQUnsignedInteger32(k)] = code[SQUnsignedInteger32(k + d)];
  code.resize(SQUnsignedInteger32(n - d));

  for (SQLocalVarInfo &lv : fs._localVarInfos)
  {
    SQInteger s = lv._start_op;
    SQInteger e = lv._end_op;
    if (s > c)
    {
      if (e < s)
        e = std::max<SQInteger>(s - d - 1, 0);
      s -= d;
    }
    // SQ_LOCAL_CAPTURED is a marker and not an index, so it must not be shifted. An end inside the
    // cut falls back to the instruction before it: with c = 5 and d = 2, end 6 becomes 4, while
    // end 9 becomes 7.
    if (lv._end_op != SQ_LOCAL_CAPTURED && e >= c)
      e = std::max<SQInteger>(c > 0 ? c - 1 : 0, e - d);
    lv._start_op = SQUnsignedInteger32(s);
    lv._end_op = SQUnsignedInteger32(e);
  }
  // Locals still open (the parameters first of all) keep their start in step with the code.
  for (SQLocalVarInfo &lv : fs._vlocals)
    if (sq_type(lv._name) != OT_NULL && lv._start_op > SQUnsignedInteger32(c))
      lv._start_op -= SQUnsignedInteger32(d);

  for (SQLineInfo &li : fs._lineInfos)
    if (li._op > SQUnsignedInteger32(c))
      li._op -= SQUnsignedInteger32(d);
  codeChanged = true;
}

bool SQOptimizer::isUnsafeJumpRange(int start, int cnt) const
{
  // A jump to start itself is fine, because it still runs the whole folded sequence. With start 4
  // and cnt 3, targets 5 and 6 are refused, as such a path would skip one of the loads.
  for (const Jump &j : jumps)
    if (j.targetCurrent > start && j.targetCurrent < start + cnt)
      return true;
  return false;
}

bool SQOptimizer::isLocalVarInstructions(int start, int cnt) const
{
  // Both ends are excluded, as in isUnsafeJumpRange.
  auto inside = [&](SQUnsignedInteger32 s) { return SQInteger(s) > start && SQInteger(s) < start + cnt; };
  for (const SQLocalVarInfo &lv : fs._localVarInfos)
    if (inside(lv._start_op))
      return true;
  for (const SQLocalVarInfo &lv : fs._vlocals)
    if (sq_type(lv._name) != OT_NULL && inside(lv._start_op))
      return true;
  return false;
}

bool SQOptimizer::localRangeStartsAt(int pos) const
{
  for (const SQLocalVarInfo &lv : fs._localVarInfos)
    if (SQInteger(lv._start_op) == pos)
      return true;
  for (const SQLocalVarInfo &lv : fs._vlocals)
    if (sq_type(lv._name) != OT_NULL && SQInteger(lv._start_op) == pos)
      return true;
  return false;
}

bool SQOptimizer::isLocalVarRegister(int reg, int pos) const
{
  // A register owned by a local that is live at pos can be read by later code, so a fold must keep
  // the load that fills it. The end is exclusive here, and a captured local counts as live from
  // its start on.
  for (const SQLocalVarInfo &lv : fs._localVarInfos)
    if (SQInteger(lv._pos) == reg && SQInteger(lv._start_op) <= pos &&
        (lv._end_op == SQ_LOCAL_CAPTURED || SQInteger(lv._end_op) > pos))
      return true;
  // A slot still open with a name is live from its start on.
  for (const SQLocalVarInfo &lv : fs._vlocals)
    if (sq_type(lv._name) != OT_NULL && SQInteger(lv._pos) == reg && SQInteger(lv._start_op) <= pos)
      return true;
  return false;
}

int SQOptimizer::jumpIndexAt(int instr) const
{
  // Positions are compared as they stand after earlier cuts, so callers pass current indices.
  for (SQUnsignedInteger32 k = 0; k < jumps.size(); k++)
    if (jumps[k].instrCurrent == instr)
      return int(k);
  return -1;
}

void SQOptimizer::optimizeConstFolding()
{
  if (count() < 3)
    return;
  // After a fold i stays put, so the new load can feed the next operation: 1 + 2 + 3 becomes 3 + 3
  // and then 6. The count is read anew each time because cuts shrink the code.
  for (int i = 0; i + 2 < count();)
  {
    // Every fold starts at a load of a literal and the instruction it feeds: other pairs are passed over.
    if (!may_start_fold(at(i).op, at(i + 1).op))
    {
      i++;
      continue;
    }
    if ((i + 3 < count() && foldArithmetic(i)) || foldAddImmediate(i) || foldCompareJump(i))
    {
      // Set here as well as in cutRange, because a fold that keeps its loads replaces an
      // instruction without cutting.
      codeChanged = true;
      continue;
    }
    i++;
  }
}

bool SQOptimizer::foldArithmetic(int i)
{
  // These are copies, so left and right stay valid while the code itself is overwritten.
  const SQInstruction p0 = at(i), p1 = at(i + 1), p2 = at(i + 2);
  switch (p2.op)
  {
    case _OP_ADD:
    case _OP_SUB:
    case _OP_MUL:
    case _OP_DIV:
    case _OP_MOD:
    case _OP_BITW: break;
    default: return false;
  }
  // If both loads write the same register, the second destroys the first and the pair is not two
  // operands.
  if (!is_const_load(p0.op) || !is_const_load(p1.op) || p0._arg0 == p1._arg0)
    return false;
  const SQInstruction *left, *right;
  // _arg2 names the left operand and _arg1 the right one, whichever was loaded first. Order
  // matters for subtraction, division and shifts: 7 loaded into _arg2 and 3 into _arg1 give 7 - 3
  // = 4.
  if (p0._arg0 == p2._arg2 && SQInt32(p1._arg0) == p2._arg1)
    left = &p0, right = &p1;
  else if (p1._arg0 == p2._arg2 && SQInt32(p0._arg0) == p2._arg1)
    left = &p1, right = &p0;
  else
    return false;
  if (isUnsafeJumpRange(i, 3))
    return false;

  SQInstruction result{0, _OP_LOADINT, p2._arg0, 0, 0};
  if (left->op == _OP_LOADINT && right->op == _OP_LOADINT)
  {
    SQInteger v;
    if (!fold_int(p2.op, p2._arg3, left->_arg1, right->_arg1, v))
      return false;
    // 2147483647 + 1 does not fit _arg1, so 2147483648 is put in the constant table and _arg1
    // holds its index.
    if (fits_int32(v))
      result._arg1 = SQInt32(v);
    else
    {
      result.op = _OP_LOAD;
      result._arg1 = SQInt32(fs.GetNumericConstant(v));
    }
  }
  else
  {
    // One float operand makes the whole operation float, so an integer literal is converted first:
    // 1 + 0.5 folds to 1.5.
    auto asFloat = [](const SQInstruction &l) { return l.op == _OP_LOADFLOAT ? sq_float_of_bits(l._arg1) : SQFloat(l._arg1); };
    SQFloat v;
    if (!fold_float(p2.op, asFloat(*left), asFloat(*right), v))
      return false;
    result.op = _OP_LOADFLOAT;
    result._arg1 = sq_bits_of_float(v);
  }

  // The result goes as early as live locals permit. If the second load fills a local, both loads
  // stay and only the operation is replaced; if only the first does, that load stays; otherwise
  // one instruction is left of three.
  if (localRangeStartsAt(i + 2) || isLocalVarRegister(p1._arg0, i + 1))
    at(i + 2) = result;
  else if (localRangeStartsAt(i + 1) || isLocalVarRegister(p0._arg0, i))
  {
    at(i + 1) = result;
    cutRange(i + 1, 2, 1);
  }
  else
  {
    at(i) = result;
    cutRange(i, 3, 1);
  }
  return true;
}

bool SQOptimizer::foldAddImmediate(int i)
{
  const SQInstruction p0 = at(i), p1 = at(i + 1);
  if (!is_const_load(p0.op) || p1.op != _OP_ADDI || p1._arg2 != p0._arg0 || isUnsafeJumpRange(i, 2))
    return false;
  SQInstruction result{0, _OP_LOADINT, p1._arg0, 0, 0};
  if (p0.op == _OP_LOADINT)
  {
    // The sum is taken in 64 bits, so two 32-bit values cannot overflow it.
    const SQInteger v = SQInteger(p0._arg1) + SQInteger(p1._arg1);
    if (fits_int32(v))
      result._arg1 = SQInt32(v);
    else
    {
      result.op = _OP_LOAD;
      result._arg1 = SQInt32(fs.GetNumericConstant(v));
    }
  }
  else
  {
    result.op = _OP_LOADFLOAT;
    result._arg1 = sq_bits_of_float(sq_float_of_bits(p0._arg1) + SQFloat(p1._arg1));
  }
  // The load survives if its register belongs to a live local or a local's range begins at the
  // addition.
  if (localRangeStartsAt(i + 1) || isLocalVarRegister(p0._arg0, i))
    at(i + 1) = result;
  else
  {
    at(i) = result;
    cutRange(i, 2, 1);
  }
  return true;
}

bool SQOptimizer::foldCompareJump(int i)
{
  const SQInstruction p0 = at(i), p1 = at(i + 1);
  // The loaded register must be the _arg0 side of the comparison only; if _arg2 names it too, the
  // comparison still needs the register.
  if (p1.op != _OP_JCMP || (p0.op != _OP_LOAD && !is_const_load(p0.op)) || p0._arg0 != p1._arg0 ||
      p1._arg2 == p0._arg0)
    return false;
  // JCMPK has eight bits for a constant index and 32 for the offset; JCMPI and JCMPF keep the
  // literal in _arg1 and squeeze the offset into eight bits.
  const bool offsetFits = fits_int8(p1._arg1);
  if (!(p0._arg1 <= 255 || (p0.op != _OP_LOAD && offsetFits)) || isUnsafeJumpRange(i, 2))
    return false;

  SQInstruction cmp{0, _OP_JCMPK, 0, p1._arg2, p1._arg3};
  bool shortForm = false;
  if (p0.op == _OP_LOAD)
  {
    cmp._arg0 = uint8_t(p0._arg1);
    // The offset is copied as it stands, without earlier cuts; fixJumps adds the difference later.
    cmp._arg1 = p1._arg1;
  }
  else
  {
    // The literal is taken first, so that a short form that later outgrows 8 bits can always fall back.
    const SQObjectPtr value = p0.op == _OP_LOADINT ? SQObjectPtr(SQInteger(p0._arg1)) : SQObjectPtr(sq_float_of_bits(p0._arg1));
    const SQInteger idx = fs.GetConstant(value, 255);
    if (idx < 0 || idx > 255)
      return false;
    if (offsetFits)
    {
      cmp.op = p0.op == _OP_LOADINT ? _OP_JCMPI : _OP_JCMPF;
      cmp._arg0 = uint8_t(int8_t(p1._arg1));
      cmp._arg1 = p0._arg1;
      shortForm = true;
    }
    else
    {
      cmp._arg0 = uint8_t(idx);
      cmp._arg1 = p1._arg1;
    }
  }
  if (shortForm)
  {
    // The record is found by its current index, so this must run before cutRange moves it to i.
    // Without the change of kind, fixJumps would add the offset change to the literal in _arg1.
    const int ji = jumpIndexAt(i + 1);
    G_ASSERT_TEXT(ji >= 0 && jumps[SQUnsignedInteger32(ji)].jumpArg == JumpArg::JUMP_ARG1,
      "jumps[ji].jumpArg == JumpArg::JUMP_ARG1");
    if (ji >= 0)
      jumps[SQUnsignedInteger32(ji)].jumpArg = JumpArg::JUMP_ARG0;
  }
  if (localRangeStartsAt(i + 1) || isLocalVarRegister(p0._arg0, i))
    at(i + 1) = cmp;
  else
  {
    at(i) = cmp;
    cutRange(i, 2, 1);
  }
  return true;
}

void SQOptimizer::optimizeJumpFolding()
{
  // The limit on sweeps ends the work even where jumps form a cycle that would be retargeted
  // without end.
  for (int sweep = 0; sweep < 4; sweep++)
  {
    bool changed = false;
    const int n = count();
    for (int i = 0; i < n; i++)
    {
      SQInstruction &ins = at(i);
      if (sq_op_has_cache_slot(ins.op))
      {
        i++;
        continue;
      }
      switch (ins.op)
      {
        case _OP_JMP:
        case _OP_JCMP:
        case _OP_JCMPK:
        case _OP_JZ:
        case _OP_AND:
        case _OP_OR:
        case _OP_PUSHTRAP:
        {
          const SQInteger t = SQInteger(i) + 1 + ins._arg1;
          // A JMP with offset -1 jumps to itself; following it would leave the offset unchanged
          // yet report a change.
          if (t >= 0 && t < n && t != i && at(int(t)).op == _OP_JMP && at(int(t))._arg1 != -1)
          {
            // The extra 1 steps over the JMP itself. A jump at 2 with offset 3 reaches a JMP at 6
            // with offset 4, which leads to 11; the new offset is 3 + 1 + 4 = 8, and 2 + 1 + 8 =
            // 11.
            ins._arg1 = SQInt32(SQUnsignedInteger32(ins._arg1) + 1u + SQUnsignedInteger32(at(int(t))._arg1));
            changed = true;
          }
          break;
        }
        case _OP_JCMPI:
        case _OP_JCMPF:
        {
          const SQInteger off = int8_t(ins._arg0);
          const SQInteger t = SQInteger(i) + 1 + off;
          if (t >= 0 && t < n && at(int(t)).op == _OP_JMP && at(int(t))._arg1 != -1)
          {
            const SQInteger sum = off + at(int(t))._arg1;
            // The stored offset is sum + 1, so these limits keep it within -128 to 127; a longer
            // hop is left as it is.
            if (sum >= -129 && sum <= 126)
            {
              ins._arg0 = uint8_t(int8_t(sum + 1));
              changed = true;
            }
          }
          break;
        }
        default: break;
      }
    }
    if (!changed)
      break;
  }
}
