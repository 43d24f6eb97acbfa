// The function state: the merge rules as instructions arrive (instructions in, listing out), literals and
// their 8-bit limit, the slot limit, targets, locals and their closed ranges, outer variables across
// functions, line entries and both line-table forms, the prototype it builds, purity and static memos.
#include "testlib/funcStateFixture.h"
#include <functional>
#include <sqreftable.h>
#include <sqtable.h>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace
{
// Slots 0-2 are the locals x, y, z; 3 and up are temporaries.
struct MergeCase
{
  const char *name;
  std::function<void(SQFuncState &)> emit;
  Lines expected;
  bool child = false; // emitted into a nested function's state
};
} // namespace

// Each row gets a state of its own, because a merge depends on the instruction before it and
// literals keep their indices. Operands are given in encoding order: SET 4, 3, 0, 2 means r0[r3] =
// r2 with the result in r4. The listing comes from the built prototype, so an instruction that
// should have been merged away shows as an extra line.
TEST_F(FuncStateTest, MergeRules)
{
  const MergeCase cases[] = {
    {"load into a temporary, then moved to a local, is retargeted and the next load stays apart",
      [](SQFuncState &s) {
        // Slot 3 is a temporary that the move merely forwards to local 1, so the load writes slot
        // 1 directly and the move vanishes. Two loads in a row would pair up as a DLOAD, but a
        // retargeted load is left single.
        s.AddInstruction(_OP_LOAD, 3, 0);
        s.AddInstruction(_OP_MOVE, 1, 3);
        s.AddInstruction(_OP_LOAD, 4, 1);
      },
      {"_OP_LOAD 1 int(10) 0 0 // -> r1", "_OP_LOAD 4 int(11) 0 0 // -> r4"}},
    {"a move of a slot to itself is not emitted",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOADNULLS, 0, 1);
        s.AddInstruction(_OP_MOVE, 2, 2);
      },
      {"_OP_LOADNULLS 0 1 0 0 // null -> [r0 .. r0]"}},
    {"two loads make a DLOAD, a third starts anew",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOAD, 1, 0);
        s.AddInstruction(_OP_LOAD, 2, 1);
        s.AddInstruction(_OP_LOAD, 0, 0);
      },
      {"_OP_DLOAD 1 int(10) 2 int(11) //int(10) -> r1, int(11) -> r2", "_OP_LOAD 0 int(10) 0 0 // -> r0"}},
    {"a load into a local followed by a move becomes LOAD_MOVE",
      [](SQFuncState &s) {
        // The move reads slot 0, not the loaded slot 1, so the load can't be retargeted. Both are
        // packed instead, the load's pair first and the move's second.
        s.AddInstruction(_OP_LOAD, 1, 0);
        s.AddInstruction(_OP_MOVE, 2, 0);
      },
      {"_OP_LOAD_MOVE 1 0 2 0 // -> r1, r0 -> r2"}},
    {"two moves become DMOVE",
      [](SQFuncState &s) {
        // The second move reads slot 1, which the first one writes, so the pairs must keep their
        // order in DMOVE. Swapped, they would give slot 2 the old value of y.
        s.AddInstruction(_OP_MOVE, 1, 0);
        s.AddInstruction(_OP_MOVE, 2, 1);
      },
      {"_OP_DMOVE 1 0 2 1 // r0 -> r1, r1 -> r2"}},
    {"a move rides on GETOUTER",
      [](SQFuncState &s) {
        // GETOUTER has its last two operands free, and the move's target 1 and source 3 go there.
        // Slot 3 is still written, unlike with the retargeted load above.
        s.AddInstruction(_OP_GETOUTER, 3, 0);
        s.AddInstruction(_OP_MOVE, 1, 3);
      },
      {"_OP_GETOUTER 3 0 1 3 // outer[0] -> r3"}},
    {"LOADNULLS of slots 3, 4 and 5 one by one become one run",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOADNULLS, 3, 1);
        s.AddInstruction(_OP_LOADNULLS, 4, 1);
        s.AddInstruction(_OP_LOADNULLS, 5, 1);
      },
      {"_OP_LOADNULLS 3 3 0 0 // null -> [r3 .. r5]"}},
    {"CMP then JZ on its result becomes JCMP, jump on true adds 8",
      [](SQFuncState &s) {
        // CMP_L is 3, as the next row's listing shows, and the JZ's last operand 1 asks for a jump
        // on true, so 3 + 8 = 11. The jump counts from the following instruction: 0 + 1 + 5 = 6.
        // The result slot 3 is no longer written.
        s.AddInstruction(_OP_CMP, 3, 1, 0, CMP_L);
        s.AddInstruction(_OP_JZ, 3, 5, 1);
      },
      {"_OP_JCMP 1 5 0 11 // if r0 < r1 jump to 6"}},
    {"JZ on another slot than the CMP's result stays apart",
      [](SQFuncState &s) {
        // The tested slot 2 is z, not the CMP's target 3, so merging would test the wrong value.
        // The JZ stays at index 1 and jumps to 1 + 1 + 5 = 7.
        s.AddInstruction(_OP_CMP, 3, 1, 0, CMP_L);
        s.AddInstruction(_OP_JZ, 2, 5, 0);
      },
      {"_OP_CMP 3 1 0 3 // r0 < r1 -> r3", "_OP_JZ 2 5 0 0 // if not r2 jump to 7"}},
    {"CLOSE then RETURN leaves the return",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_CLOSE, 0, 1);
        s.AddInstruction(_OP_RETURN, 1, 2);
      },
      {"_OP_RETURN 1 2 0 0 // return r2"}},
    {"a constant key makes NEWSLOTK, the value's own slot drops the target",
      [](SQFuncState &s) {
        // The integer 7 becomes the third literal after 10 and 11, hence key operand 2. Target and
        // value are both slot 2, so storing the result would change nothing, and the target
        // becomes 255, the mark for no target.
        s.AddInstruction(_OP_LOADINT, 3, 7);
        s.AddInstruction(_OP_NEWSLOT, 2, 3, 0, 2);
      },
      {"_OP_NEWSLOTK 255 2 0 2 // r0[int(7)] <- r2"}},
    {"SET after a literal load is SETK, after an integer load SETI",
      [](SQFuncState &s) {
        // SETK holds the literal's index 0, SETI the integer 9 itself. The first SET keeps target
        // 4 because its value is in slot 2; the second names slot 2 as both target and value and
        // loses its target.
        s.AddInstruction(_OP_LOAD, 3, 0);
        s.AddInstruction(_OP_SET, 4, 3, 0, 2);
        s.AddInstruction(_OP_LOADINT, 5, 9);
        s.AddInstruction(_OP_SET, 2, 5, 0, 2);
      },
      {"_OP_SETK 4 0 0 2 // r0[int(10)] = r2 -> r4", "_OP_SETI 255 9 0 2 // r0[9] = r2"}},
    {"GET after an integer load becomes GETK with a numeric literal",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOADINT, 3, 42);
        s.AddInstruction(_OP_GET, 4, 3, 0, 1);
      },
      {"_OP_GETK 4 int(42) 0 1 // r0.[int(42)] -> r4"}},
    {"EQ after a bool load compares against a bool literal",
      [](SQFuncState &s) {
        // The bool is stored as literal 2, and the last operand changes from 0 to 1 to mark the
        // second operand as a literal index, not a slot.
        s.AddInstruction(_OP_LOADBOOL, 3, 1);
        s.AddInstruction(_OP_EQ, 4, 3, 0, 0);
      },
      {"_OP_EQ 4 2 0 1 // r0 == bool(true) -> r4"}},
    {"ADD of an integer load becomes ADDI, not when the load is also the left operand",
      [](SQFuncState &s) {
        // In the first pair slot 3 is just the right operand, so 5 moves into ADDI. In the second,
        // slot 5 is on both sides, and without the load the left operand would read a slot that
        // nothing has set.
        s.AddInstruction(_OP_LOADINT, 3, 5);
        s.AddInstruction(_OP_ADD, 4, 3, 0);
        s.AddInstruction(_OP_LOADINT, 5, 6);
        s.AddInstruction(_OP_ADD, 6, 5, 5);
      },
      {"_OP_ADDI 4 5 0 0 // r0 + 5 -> r4", "_OP_LOADINT 5 6 0 0 // -> r5", "_OP_ADD 6 5 5 0 // r5 + r5 -> r6"}},
    {"APPENDARRAY of a float load carries the float",
      [](SQFuncState &s) {
        // 0x3FC00000 is the bit pattern of 1.5 as a 32-bit float, 1069547520 in decimal. The
        // append carries it bit for bit.
        s.AddInstruction(_OP_LOADFLOAT, 3, 0x3FC00000);
        s.AddInstruction(_OP_APPENDARRAY, 0, 3, AAT_STACK);
      },
      {"_OP_APPENDARRAY 0 1069547520 3 255 // r0.append(1.5)"}},
    {"PREPCALL with a literal key becomes PREPCALLK",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOAD, 3, 1);
        s.AddInstruction(_OP_PREPCALL, 4, 3, 0, 5);
      },
      {"_OP_PREPCALLK 4 int(11) 0 5 // r0[int(11)] -> func=r4, this=r5"}},
    {"in the root function a returned call stays CALL",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_CALL, 3, 1, 4, 1);
        s.AddInstruction(_OP_RETURN, 1, 3);
      },
      {"_OP_CALL 3 1 4 1 // (call r1) -> r3", "_OP_RETURN 1 3 0 0 // return r3"}},
    {"in a nested function the returned call becomes a tail call",
      [](SQFuncState &s) {
        s._returnExpPos = 0; // the return's value begins with loading the callee
        // Takes index 0, so the call lands at index 1, past the start of the return's value.
        s.AddInstruction(_OP_LOADROOT, 4);
        s.AddInstruction(_OP_CALL, 3, 1, 4, 1);
        s.AddInstruction(_OP_RETURN, 1, 3);
      },
      {"_OP_LOADROOT 4 0 0 0 // -> r4", "_OP_TAILCALL 3 1 4 1 // tailcall r1(1 args) -> r3",
        "_OP_RETURN 1 3 0 0 // return r3"},
      true},
    {"returning another slot than the call's result keeps the call",
      [](SQFuncState &s) {
        s._returnExpPos = 0;
        s.AddInstruction(_OP_LOADROOT, 4);
        s.AddInstruction(_OP_CALL, 3, 1, 4, 1);
        s.AddInstruction(_OP_RETURN, 1, 2);
      },
      {"_OP_LOADROOT 4 0 0 0 // -> r4", "_OP_CALL 3 1 4 1 // (call r1) -> r3", "_OP_RETURN 1 2 0 0 // return r2"},
      true},
    {"a return whose value began at the call itself keeps the call",
      [](SQFuncState &s) {
        s.AddInstruction(_OP_LOADROOT, 4);
        // Set after LOADROOT, so it equals the call's own index 1. With 0, the same three
        // instructions gave a tail call two rows above.
        s._returnExpPos = 1;
        s.AddInstruction(_OP_CALL, 3, 1, 4, 1);
        s.AddInstruction(_OP_RETURN, 1, 3);
      },
      {"_OP_LOADROOT 4 0 0 0 // -> r4", "_OP_CALL 3 1 4 1 // (call r1) -> r3", "_OP_RETURN 1 3 0 0 // return r3"},
      true},
  };
  for (const MergeCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    SQFuncState *root = newState();
    SQFuncState *s = c.child ? root->PushChildState(ss) : root;
    for (const char *n : {"x", "y", "z"})
      s->PushLocalVariable(str(n), SQCompiletimeVarInfo());
    // Fixes 10 as literal 0 and 11 as literal 1; a row that adds a constant gets index 2.
    s->GetNumericConstant(SQInteger(10));
    s->GetNumericConstant(SQInteger(11));
    // Reserves slots 3 to 7 above the three locals, for the rows to use as temporaries.
    for (int t = 0; t < 5; t++)
      s->AllocStackPos();
    c.emit(*s);
    EXPECT_EQ(sqtest::code_lines(build(s)), c.expected);
    deleteState(root);
  }
}

// Repeats sequences that merge in the table above, two loads and a move of a slot to itself, with
// the flag set first. Dropping a discarded result is a separate step that ignores the flag.
TEST_F(FuncStateTest, DisabledOptimizerMergesNothingButStillDropsDiscardedResults)
{
  fs->_compileFlags |= CF_DISABLE_OPTIMIZER;
  local("x");
  emit(_OP_LOAD, 1, fs->GetNumericConstant(SQInteger(1)));
  emit(_OP_LOAD, 2, fs->GetNumericConstant(SQInteger(2)));
  emit(_OP_MOVE, 0, 0);
  const SQInteger t = fs->PushTarget();
  emit(_OP_CALL, t, 1, 2, 1);
  fs->DiscardTarget();
  EXPECT_EQ(sqtest::code_lines(build()),
    (Lines{"_OP_LOAD 1 int(1) 0 0 // -> r1", "_OP_LOAD 2 int(2) 0 0 // -> r2", "_OP_MOVE 0 0 0 0 // r0 -> r0",
      "_OP_CALL 255 1 2 1 // (call r1) -> r255"}));
}

// Slot 1 is pushed as a target first and local 0 above it, while the SETOUTER writes slot 1. A
// discard has to compare the popped target with the instruction's first operand, or the first
// discard would wipe a result still in use.
TEST_F(FuncStateTest, DiscardMarksOnlyTheLastInstructionsOwnTarget)
{
  local("x");
  const SQInteger t = fs->PushTarget();
  emit(_OP_SETOUTER, t, 0, 0);
  fs->PushTarget(0);
  fs->DiscardTarget(); // a local: nothing removed, the SETOUTER writes t, not 0
  EXPECT_EQ(fs->GetStackSize(), 2);
  fs->DiscardTarget();
  EXPECT_EQ(fs->GetStackSize(), 1);
  EXPECT_EQ(fs->_instructions[0]._arg0, SQ_NO_TARGET);
}

// Targets form a stack of their own over the slots. PushTarget without an argument also allocates
// a slot; with one it names a slot that exists. Popping releases temporaries and leaves locals
// alone.
TEST_F(FuncStateTest, TargetsAndTemporaries)
{
  local("x");
  const SQInteger a = fs->PushTarget();
  const SQInteger b = fs->PushTarget();
  fs->PushTarget(0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(fs->TopTarget(), 0);
  EXPECT_EQ(fs->GetUpTarget(1), 2);
  EXPECT_EQ(fs->GetUpTarget(2), 1);
  EXPECT_EQ(fs->PopTarget(), 0);
  EXPECT_EQ(fs->GetStackSize(), 3);
  EXPECT_EQ(fs->PopTarget(), 2);
  EXPECT_EQ(fs->PopTarget(), 1);
  EXPECT_EQ(fs->GetStackSize(), 1);
  // The high-water mark: it stays at 3 after the temporaries are gone, since the frame needs room
  // for its fullest moment.
  EXPECT_EQ(fs->_stackSize, 3);
  EXPECT_TRUE(fs->IsLocal(0));
  EXPECT_FALSE(fs->IsLocal(1));
  EXPECT_FALSE(fs->IsLocal(300));
}

// Slots 0 to 254 can be encoded, while 255 is the mark for no target. Temporaries and locals both
// check this, with messages of their own, and a refused call takes no slot.
TEST_F(FuncStateTest, SlotLimitFor255Slots)
{
  for (int k = 0; k < 255; k++)
    fs->AllocStackPos();
  EXPECT_EQ(fs->GetStackSize(), 255);
  EXPECT_EQ(errorOf([&] { fs->AllocStackPos(); }),
    "ERROR: too many function stack slots: bytecode supports at most 255 slots per function; slot 255 cannot be "
    "encoded because 0xFF is reserved");
  EXPECT_EQ(errorOf([&] { local("last"); }),
    "ERROR: too many function stack slots: cannot allocate local 'last' at slot 255; bytecode supports at most 255 "
    "slots per function");
  EXPECT_EQ(errorOf([&] { fs->PushLocalVariable(SQObjectPtr(SQInteger(1)), SQCompiletimeVarInfo()); }),
    "ERROR: too many function stack slots: cannot allocate local '<anonymous>' at slot 255; bytecode supports at "
    "most 255 slots per function");
  EXPECT_EQ(fs->GetStackSize(), 255);
}

// Integer 1, float 1.0 and true are three literals, since the type counts as well as the value. A
// literal found above the limit gives -1, and so does a new one once the count has reached the
// limit.
TEST_F(FuncStateTest, LiteralLimits)
{
  EXPECT_EQ(fs->GetNumericConstant(SQInteger(1)), 0);
  EXPECT_EQ(fs->GetNumericConstant(SQFloat(1.0f)), 1);
  EXPECT_EQ(fs->GetConstant(SQObjectPtr(true), 255), 2);
  EXPECT_EQ(fs->GetNumericConstant(SQInteger(1)), 0);
  // Adds 300, 400 and so on up to 25400, 252 values that fill indices 3 to 254.
  for (SQInteger v = 3; v < 255; v++)
    EXPECT_EQ(fs->GetNumericConstant(v * 100), v);
  EXPECT_EQ(fs->_literalCount, 255);
  EXPECT_EQ(fs->GetConstant(str("new"), 255), -1);
  EXPECT_EQ(fs->_literalCount, 255);
  EXPECT_EQ(fs->GetConstant(SQObjectPtr(SQInteger(25400)), 255), 254);
  EXPECT_EQ(fs->GetConstant(str("new"), SQ_NO_LITERAL_LIMIT), 255);
  // The string now exists at index 255, which is not above the limit of 255, so the call that
  // failed before succeeds. With 254 as the limit the same string is out of reach.
  EXPECT_EQ(fs->GetConstant(str("new"), 255), 255);
  EXPECT_EQ(fs->GetConstant(str("new"), 254), -1);
  EXPECT_EQ(fs->GetConstant(str("newer"), 255), -1);
}

// Literals keep the index they were first given on both sides of the point where a function's literal
// lookups move from a scan to the table, also in a child state reopened after a larger function.
TEST_F(FuncStateTest, LiteralIndicesAcrossManyLiterals)
{
  // Cycles through four types, so equal numbers of different type stand side by side: key 8 is the
  // integer 2, key 9 the float 2, key 10 the string s2 and key 11 true. Key 7 is false.
  const auto key = [&](int i) {
    switch (i % 4)
    {
      case 0: return SQObjectPtr(SQInteger(i / 4));
      case 1: return SQObjectPtr(SQFloat(i / 4));
      case 2: return str(("s" + std::to_string(i / 4)).c_str());
      default: return SQObjectPtr(i % 8 == 3);
    }
  };
  // 40 keys, of which the two booleans repeat: 32 distinct literals.
  const auto fill = [&](SQFuncState *s) {
    std::vector<SQInteger> first;
    for (int i = 0; i < 40; i++)
    {
      const SQInteger idx = s->GetConstant(key(i), SQ_NO_LITERAL_LIMIT);
      EXPECT_EQ(s->GetConstant(key(i), SQ_NO_LITERAL_LIMIT), idx) << i;
      first.push_back(idx);
      // Looks up every key so far after each add, so a wrong index shows at the step where it
      // first appears.
      for (int j = 0; j <= i; j++)
        EXPECT_EQ(s->GetConstant(key(j), SQ_NO_LITERAL_LIMIT), first[size_t(j)]) << i << " " << j;
    }
    EXPECT_EQ(s->_literalCount, 32);
    SQFunctionProto *p = build(s);
    for (int i = 0; i < 40; i++)
      EXPECT_TRUE(sq_keys_equal(p->_literals[first[size_t(i)]], key(i))) << i;
  };
  SQFuncState *child = fs->PushChildState(ss);
  fill(child);
  fs->PopChildState();
  // The new child starts its indices at 0 again and finds nothing of the 32 literals the popped
  // one held.
  child = fs->PushChildState(ss);
  EXPECT_EQ(child->GetConstant(key(0), SQ_NO_LITERAL_LIMIT), 0);
  EXPECT_EQ(child->GetConstant(key(5), SQ_NO_LITERAL_LIMIT), 1);
  EXPECT_EQ(child->GetConstant(key(0), SQ_NO_LITERAL_LIMIT), 0);
  fs->PopChildState();
  fill(fs);
}

// A local's range runs from the next instruction at its declaration to the last one emitted before
// its slot is released. Slots close from the highest down, so the inner x is recorded before the
// outer one.
TEST_F(FuncStateTest, LocalsCloseIntoRanges)
{
  SQCompiletimeVarInfo info;
  info._flags = VIF_ASSIGNABLE;
  fs->AddParameter(str("this"), 0x1);
  const SQInteger x = fs->PushLocalVariable(str("x"), info);
  emit(_OP_LOADINT, x, 1);
  const SQInteger y = fs->PushLocalVariable(str("x"), SQCompiletimeVarInfo());
  emit(_OP_LOADINT, y, 2);
  emit(_OP_LOADINT, x, 3);
  SQCompiletimeVarInfo found;
  EXPECT_EQ(fs->GetLocalVariable(str("x"), found), y); // the innermost wins
  EXPECT_EQ(fs->GetLocalVariable(str("nothere"), found), -1);
  fs->MarkLocalAsOuter(y);
  EXPECT_EQ(fs->_outers, 1);
  EXPECT_EQ(fs->CountOuters(0), 1);
  // Counts captured locals from the given slot up. The captured one is in slot 2, so from 3 there
  // are none.
  EXPECT_EQ(fs->CountOuters(3), 0);
  // A temporary in slot 3, which leaves no entry when the stack shrinks.
  fs->AllocStackPos();
  fs->SetStackSize(1);
  EXPECT_EQ(fs->_outers, 0);
  ASSERT_EQ(fs->_localVarInfos.size(), 2u);
  EXPECT_EQ(fs->_localVarInfos[0]._pos, 2u);
  EXPECT_EQ(fs->_localVarInfos[0]._start_op, 1u);
  // The end is inclusive: with three instructions emitted, the last index is 2.
  EXPECT_EQ(fs->_localVarInfos[0]._end_op, 2u);
  EXPECT_EQ(fs->_localVarInfos[1]._pos, 1u);
  EXPECT_EQ(fs->_localVarInfos[1]._start_op, 0u);
  EXPECT_EQ(fs->_localVarInfos[1]._flags, VIF_ASSIGNABLE);
  fs->SetStackSize(0);
  EXPECT_EQ(fs->_localVarInfos[2]._flags, VIF_ASSIGNABLE | VIF_PARAMETER);
}

// The search climbs from the inner function to the root and leaves a capture at each level on the
// way, since a capture refers to the direct parent. Type 0 names a local slot of the parent, type
// 1 an entry in the parent's own outer values.
TEST_F(FuncStateTest, OuterVariablesAcrossTwoFunctions)
{
  SQCompiletimeVarInfo info;
  info._flags = VIF_TOP_LEVEL;
  info._typeMask = 0x20;
  local("a");
  fs->PushLocalVariable(str("v"), info);
  SQFuncState *middle = fs->PushChildState(ss);
  SQFuncState *inner = middle->PushChildState(ss);
  SQCompiletimeVarInfo got;
  EXPECT_EQ(inner->GetOuterVariable(str("v"), got), 0);
  EXPECT_EQ(got._typeMask, 0x20u);
  EXPECT_EQ(inner->GetOuterVariable(str("v"), got), 0); // found again, not captured twice
  EXPECT_EQ(inner->GetOuterVariable(str("w"), got), -1);
  ASSERT_EQ(middle->_outerValues.size(), 1u);
  EXPECT_EQ(middle->_outerValues[0]._type, 0u);
  EXPECT_EQ(_integer(middle->_outerValues[0]._src), 1);
  EXPECT_EQ(middle->_outerValues[0]._flags, VIF_TOP_LEVEL);
  ASSERT_EQ(inner->_outerValues.size(), 1u);
  EXPECT_EQ(inner->_outerValues[0]._type, 1u);
  EXPECT_EQ(_integer(inner->_outerValues[0]._src), 0);
  // A captured local is marked in its end position while it is open; a was not captured and keeps
  // 0.
  EXPECT_EQ(fs->_vlocals[1]._end_op, SQ_LOCAL_CAPTURED);
  EXPECT_EQ(fs->_outers, 1);
  EXPECT_EQ(fs->_vlocals[0]._end_op, 0u);
  fs->PopChildState(); // the middle state and its child go together
  EXPECT_TRUE(fs->_childStates.empty());
}

TEST_F(FuncStateTest, LineEntriesAndTheCompileLineHook)
{
  // Static because the hook is a lambda without captures; cleared first so that a repeated run
  // begins empty.
  static std::vector<SQInteger> hooked;
  hooked.clear();
  fs->_compileLineHook = [](SQVM *, const char *source, SQInteger line) {
    EXPECT_STREQ(source, "fs.nut");
    hooked.push_back(line);
  };
  fs->AddLineInfos(3, true, false);
  emit(_OP_LOADNULLS, 0, 1);
  fs->AddLineInfos(3, true, true); // the same line adds nothing, forced or not
  fs->AddLineInfos(4, false, false);
  fs->AddLineInfos(5, true, false);
  emit(_OP_RETURN, 255, 0);
  ASSERT_EQ(fs->_lineInfos.size(), 3u);
  EXPECT_EQ(fs->_lineInfos[1]._op, 1u);
  EXPECT_EQ(fs->_lineInfos[2]._op, 1u);
  EXPECT_EQ(hooked, (std::vector<SQInteger>{3, 5}));
  SQFunctionProto *p = build();
  EXPECT_TRUE(p->_lineinfos->isCompressed());
  EXPECT_EQ(p->_lineinfos->baseLine(), 3);
  EXPECT_EQ(p->GetLine(p->_instructions + 1), 5);
}

TEST_F(FuncStateTest, LineTableForm)
{
  struct Case
  {
    std::vector<std::pair<int, int>> entries; // op, line
    bool compressed;
  };
  const Case cases[] = {
    {{{0, 10}, {1, 137}}, true},
    {{{0, 10}, {1, 138}}, false},
    {{{0, 10}, {255, 11}}, true},
    {{{0, 10}, {256, 11}}, false},
    {{{0, 137}, {2, 10}}, true},
  };
  for (const Case &c : cases)
  {
    SQFuncState *s = newState();
    for (auto [op, line] : c.entries)
    {
      // Pads up to the wanted op index. Clearing _mergeAllowed after each instruction keeps the
      // next from merging into it, so the count grows by one at a time.
      while (SQInteger(s->_instructions.size()) < op)
        s->AddInstruction(_OP_LOADNULLS, 0, 1), s->_mergeAllowed = false;
      s->AddLineInfos(line, op == 0, false);
    }
    SQFunctionProto *p = build(s);
    EXPECT_EQ(p->_lineinfos->isCompressed(), c.compressed) << c.entries.back().first << " " << c.entries.back().second;
    for (size_t k = 0; k < c.entries.size(); k++)
    {
      EXPECT_EQ(p->_lineinfos->entryOp(SQInteger(k)), c.entries[k].first);
      EXPECT_EQ(p->_lineinfos->entryLine(SQInteger(k)), c.entries[k].second);
      EXPECT_EQ(p->_lineinfos->entryStep(SQInteger(k)), k == 0);
    }
    deleteState(s);
  }
  SQFunctionProto *empty = build();
  EXPECT_TRUE(empty->_lineinfos->isCompressed());
  EXPECT_EQ(empty->_lineinfos->baseLine(), 0x7FFFFFFF);
  EXPECT_EQ(empty->_nlineinfos, 0);
}

// Fills the state with distinct values before building and reads them from the prototype, so a
// field left out or mixed up with a neighbour shows.
TEST_F(FuncStateTest, BuildProtoCopiesEverything)
{
  fs->_compileFlags = 0x1234500000014ull;
  fs->_name = str("f");
  fs->_sourceName = str("src.nut");
  fs->AddParameter(str("this"), 0x1);
  fs->AddParameter(str("a"), 0x20);
  fs->_isVararg = true;
  fs->_isGenerator = true;
  fs->_isAsync = true;
  fs->_isNodiscard = true;
  fs->_resultTypeMask = 0x40;
  fs->_hoistingLevel = 2;
  fs->_nstaticmemos = 2;
  fs->_defaultParams.push_back(-1);
  fs->_defaultParams.push_back(7);
  fs->GetConstant(str("k0"), 255);
  fs->GetNumericConstant(SQInteger(5));
  SQFuncState *child = fs->PushChildState(ss);
  child->_name = str("g");
  SQCompiletimeVarInfo outerInfo;
  child->GetOuterVariable(str("a"), outerInfo);
  // The nested prototype must be in the list before the parent is built; CLOSURE refers to it by
  // its index 0.
  fs->_functions.push_back(SQObjectPtr(child->BuildProto()));
  emit(_OP_CLOSURE, 2, 0);
  emit(_OP_RETURN, 1, 2);
  // Moves both parameters into the closed ranges that the prototype lists, with a first because it
  // has the higher slot.
  fs->SetStackSize(0);
  SQFunctionProto *p = build();
  EXPECT_EQ(p->lang_features, 0x14u); // the low 32 bits
  EXPECT_STREQ(_stringval(p->_name), "f");
  EXPECT_STREQ(_stringval(p->_sourcename), "src.nut");
  EXPECT_EQ(p->_stacksize, 2);
  EXPECT_EQ(p->_varparams, 1);
  EXPECT_TRUE(p->_bgenerator && p->_async && p->_nodiscard && p->_hoisted);
  EXPECT_FALSE(p->_purefunction);
  EXPECT_EQ(p->_result_type_mask, 0x40);
  ASSERT_EQ(p->_nparameters, 2);
  EXPECT_STREQ(_stringval(p->_parameters[1]), "a");
  EXPECT_EQ(p->_param_type_masks[1], 0x20);
  ASSERT_EQ(p->_ndefaultparams, 2);
  EXPECT_EQ(p->_defaultparams[0], -1);
  EXPECT_EQ(p->_defaultparams[1], 7);
  ASSERT_EQ(p->_nliterals, 2);
  EXPECT_STREQ(_stringval(p->_literals[0]), "k0");
  EXPECT_EQ(_integer(p->_literals[1]), 5);
  EXPECT_EQ(p->_nstaticmemos, 2);
  EXPECT_EQ(sq_type(p->_staticmemos[1]), OT_NULL);
  ASSERT_EQ(p->_nfunctions, 1);
  SQFunctionProto *g = _funcproto(p->_functions[0]);
  ASSERT_EQ(g->_noutervalues, 1);
  EXPECT_EQ(g->_outervalues[0]._type, 0u);
  EXPECT_EQ(_integer(g->_outervalues[0]._src), 1);
  EXPECT_EQ(g->_outervalues[0]._flags, VIF_ASSIGNABLE | VIF_PARAMETER);
  ASSERT_EQ(p->_nlocalvarinfos, 2);
  EXPECT_STREQ(_stringval(p->_localvarinfos[0]._name), "a");
  // a was captured by the child, but closing it replaced the captured mark with the last
  // instruction's index, 1.
  EXPECT_EQ(p->_localvarinfos[0]._end_op, 1u);
  EXPECT_EQ(p->_ninstructions, 2);
  EXPECT_EQ(p->_instructions[0].op, _OP_CLOSURE);
}

// With the optimizer off, the opcodes reach the check as listed. A call, a read of an outer
// variable and a SET_LITERAL each make the function impure. The same call opcode behind
// GET_LITERAL does not, because it stands where the data word is.
TEST_F(FuncStateTest, Purity)
{
  struct Case
  {
    std::vector<SQOpcode> ops;
    bool pure;
  };
  const Case cases[] = {
    {{_OP_LOADINT, _OP_ADD, _OP_RETURN}, true},
    {{_OP_LOADINT, _OP_CALL, _OP_RETURN}, false},
    {{_OP_GET_LITERAL, _OP_CALL, _OP_RETURN}, true}, // the word after GET_LITERAL is data
    {{_OP_GETOUTER, _OP_RETURN}, false},
    {{_OP_SET_LITERAL, _OP_DATA_NOP, _OP_RETURN}, false},
  };
  for (const Case &c : cases)
  {
    SQFuncState *s = newState();
    s->_compileFlags |= CF_DISABLE_OPTIMIZER;
    for (SQOpcode op : c.ops)
      s->AddInstruction(op, 1, 0, 0, 0);
    s->CheckForPurity();
    EXPECT_EQ(s->_isPure, c.pure) << g_InstrDesc[c.ops[1]];
    deleteState(s);
  }
  fs->_isPure = true; // declared pure stays pure
  emit(_OP_CALL, 1, 0, 0, 0);
  fs->CheckForPurity();
  EXPECT_TRUE(fs->_isPure);
}

// The reset starts at the parent and goes down into nested functions, even though the parent has
// no memos itself. LOAD_STATIC_MEMO goes back to DATA_NOP with its operands kept, and the memo's
// slot becomes null.
TEST_F(FuncStateTest, ResetStaticMemos)
{
  // A child with a memo that the VM has evaluated, under a parent without memos.
  SQFuncState *child = fs->PushChildState(ss);
  child->_nstaticmemos = 2;
  child->_compileFlags |= CF_DISABLE_OPTIMIZER;
  child->AddInstruction(_OP_GET_LITERAL, 1, 0, 0, 0);
  child->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);
  child->AddInstruction(_OP_LOAD_STATIC_MEMO, 2, 1, 0, 1);
  child->AddInstruction(_OP_SAVE_STATIC_MEMO, 2, 1, 0, 1);
  child->AddInstruction(_OP_RETURN, 1, 2);
  child->GetConstant(str("k"), 255);
  SQFunctionProto *c = child->BuildProto();
  fs->_functions.push_back(SQObjectPtr(c));
  emit(_OP_RETURN, 255, 0);
  SQFunctionProto *p = build();
  SQObjectPtr memo(SQTable::Create(ss, 0));
  c->_staticmemos[1] = memo;
  // The evaluated value now has two references besides the local memo: the slot and the reference
  // table. The reset must drop both, hence before - 2.
  ss->_refs_table.AddRef(memo);
  const SQUnsignedInteger before = _table(memo)->_uiRef;
  ResetStaticMemos(p, ss);
  EXPECT_EQ(c->_instructions[2].op, _OP_DATA_NOP);
  EXPECT_EQ(c->_instructions[2]._arg1, 1);
  EXPECT_EQ(c->_instructions[2]._arg3, 1);
  EXPECT_EQ(c->_instructions[3].op, _OP_SAVE_STATIC_MEMO);
  EXPECT_EQ(sq_type(c->_staticmemos[1]), OT_NULL);
  EXPECT_EQ(_table(memo)->_uiRef, before - 2);
  EXPECT_EQ(p->_instructions[0].op, _OP_RETURN);

  // A memo index past the slots is reported and left alone.
  c->_instructions[2].op = _OP_LOAD_STATIC_MEMO;
  // The function has two memo slots, so 0 and 1 are the valid indices.
  c->_instructions[2]._arg1 = 5;
  ResetStaticMemos(c, ss);
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"unsigned(staticIdx) < func->_nstaticmemos"}));
  EXPECT_EQ(c->_instructions[2].op, _OP_LOAD_STATIC_MEMO);
}

TEST_F(FuncStateTest, InstructionParams)
{
  fs->_compileFlags |= CF_DISABLE_OPTIMIZER;
  emit(_OP_JMP, 0, 0);
  fs->SetInstructionParams(0, 1, -5, 3, 4);
  EXPECT_EQ(fs->_instructions[0]._arg0, 1);
  EXPECT_EQ(fs->_instructions[0]._arg1, -5);
  // Writes 10 to 15 in turn. Number 1 puts 11 into _arg1, but number 4 names the same operand and
  // overwrites it with 14; number 5 changes none of the four.
  for (SQInteger which : {0, 1, 2, 3, 4, 5})
    fs->SetInstructionParam(0, which, 10 + which);
  EXPECT_EQ(fs->_instructions[0]._arg0, 10);
  EXPECT_EQ(fs->_instructions[0]._arg1, 14);
  EXPECT_EQ(fs->_instructions[0]._arg2, 12);
  EXPECT_EQ(fs->_instructions[0]._arg3, 13);
  // The index of the last instruction, not the count: one instruction gives 0.
  EXPECT_EQ(fs->GetCurrentPos(), 0);
}
