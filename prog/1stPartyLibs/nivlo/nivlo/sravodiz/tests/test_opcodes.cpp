// The opcode table: numbering, names, the instruction layout the compiler and the interpreter share,
// and the small operand helpers.
#include <sqopcodes.h>
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

// g_InstrDesc is indexed by the enum value, so an entry added to only one of the two lists shifts
// the names after it and fails at the next row checked here.
TEST(VmOpcodes, NumbersAndNamesAgree)
{
  struct Row
  {
    int op;
    const char *name;
  };
  const Row rows[] = {
    {_OP_DATA_NOP, "_OP_DATA_NOP"},
    {_OP_LOAD, "_OP_LOAD"},
    {_OP_TAILCALL, "_OP_TAILCALL"},
    {_OP_GETK, "_OP_GETK"},
    {_OP_SET_LITERAL, "_OP_SET_LITERAL"},
    {_OP_GET_LITERAL, "_OP_GET_LITERAL"},
    {_OP_BITW, "_OP_BITW"},
    {_OP_RETURN, "_OP_RETURN"},
    {_OP_JMP, "_OP_JMP"},
    {_OP_JCMPI, "_OP_JCMPI"},
    {_OP_JZ, "_OP_JZ"},
    {_OP_COMPARITH_K, "_OP_COMPARITH_K"},
    {_OP_CLOSURE, "_OP_CLOSURE"},
    {_OP_PUSHTRAP, "_OP_PUSHTRAP"},
    {_OP_NULLCOALESCE, "_OP_NULLCOALESCE"},
    {_OP_LOAD_STATIC_MEMO, "_OP_LOAD_STATIC_MEMO"},
    {_OP_SAVE_STATIC_MEMO, "_OP_SAVE_STATIC_MEMO"},
    {_OP_CHECK_TYPE, "_OP_CHECK_TYPE"},
    {_OP_FASTCALL, "_OP_FASTCALL"},
  };
  for (const Row &r : rows)
    EXPECT_STREQ(g_InstrDesc[r.op], r.name) << r.op;
  // Pins _OP_FASTCALL as the last opcode: one added behind it fails here until this line moves
  // with it.
  EXPECT_EQ(int(_OP_FASTCALL), SQ_OPCODE_COUNT - 1);
}

TEST(VmOpcodes, EveryNameIsDistinctAndPrefixed)
{
  std::set<std::string> seen;
  for (int op = 0; op < SQ_OPCODE_COUNT; ++op)
  {
    ASSERT_NE(g_InstrDesc[op], nullptr) << op;
    EXPECT_EQ(std::strncmp(g_InstrDesc[op], "_OP_", 4), 0) << g_InstrDesc[op];
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(seen.insert(g_InstrDesc[op]).second) << g_InstrDesc[op];
  }
}

TEST(VmOpcodes, InstructionLayoutIsLittleEndianEightBytes)
{
  static_assert(offsetof(SQInstruction, _arg1) == 0);
  static_assert(offsetof(SQInstruction, op) == 4);
  static_assert(offsetof(SQInstruction, _arg0) == 5);
  static_assert(offsetof(SQInstruction, _arg2) == 6);
  static_assert(offsetof(SQInstruction, _arg3) == 7);
  // The initializers follow the field order _arg1, op, _arg0, _arg2, _arg3. The jump offset -2
  // becomes FE FF FF FF with the low byte first.
  SQInstruction i{-2, _OP_JMP, 1, 2, 3};
  unsigned char bytes[8];
  std::memcpy(bytes, &i, sizeof bytes);
  const unsigned char expected[8] = {0xFE, 0xFF, 0xFF, 0xFF, _OP_JMP, 1, 2, 3};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

TEST(VmOpcodes, OnlyTheLiteralAccessesCarryACacheSlot)
{
  // The two opcodes with a second slot are given by number, so renumbering the table means
  // changing 19 and 20 here too.
  for (int op = 0; op < SQ_OPCODE_COUNT; ++op)
    EXPECT_EQ(sq_instruction_slots(op), (op == 19 || op == 20) ? 2 : 1) << g_InstrDesc[op];
}

TEST(VmOpcodes, OperandHelpers)
{
  // A jump offset counts from the instruction after the jump: 10 + 1 + 0 is 11, and 10 + 1 - 11 is
  // 0.
  EXPECT_EQ(sq_jump_target(10, 0), 11);
  EXPECT_EQ(sq_jump_target(10, -11), 0);
  EXPECT_EQ(sq_jump_target(10, 5), 16);
  SQInstruction memo{7, _OP_LOAD_STATIC_MEMO, 3, 0, 0};
  for (int d : {0, 1, 255, 256, 0x1234, 0xFFFF})
  {
    // The distance is split over two byte operands, high byte in _arg2 and low byte in _arg3:
    // 0x1234 is stored as 0x12 and 0x34. 0xFFFF is the largest value that fits.
    sq_set_memo_distance(memo, d);
    EXPECT_EQ(sq_memo_distance(memo), d);
    EXPECT_EQ(memo._arg2, d >> 8);
    EXPECT_EQ(memo._arg3, d & 0xFF);
  }
  EXPECT_EQ(int(CMP_G), 0);
  EXPECT_EQ(int(CMP_3W), 5);
  EXPECT_EQ(int(BW_USHIFTR), 6);
  EXPECT_EQ(int(NOT_CLASS), 2);
  EXPECT_EQ(int(AAT_BOOL), 4);
}
