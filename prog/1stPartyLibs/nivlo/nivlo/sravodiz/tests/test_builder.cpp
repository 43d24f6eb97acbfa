// The test bytecode builder: what it lays out (operands, labels, cache words, lines in both encodings,
// records and flags) and every mistake it refuses.
#include "testlib/proto_builder.h"
#include "testlib/vm_fixture.h"
#include <gtest/gtest-spi.h>

// Builds small functions with the bytecode builder and reads the finished prototype back field by
// field, without running it. One test emits forward and backward jumps, a second moves line
// numbers and instruction counts across the limits of the compact line table, and a third makes
// one mistake at a time and expects a reported failure and a null result. A jump may name a label
// before it is bound, but the label must be bound before the build.
class VmBuilder : public VmFixture
{};

TEST_F(VmBuilder, LaysOutAFunction)
{
  ProtoBuilder ib(ss, "inner");
  ib.stackSize(1).line(1).retNull();
  SQObjectPtr inner = ib.build();
  ProtoBuilder b(ss, "outer", "src.nut");
  b.stackSize(4).param("this").param("x", _RT_INTEGER).param("y").defaultParam(3).variadic().generator().async().pure()
    .nodiscard().resultMask(_RT_STRING).staticMemos(2).outer("up", 0, 2).local("i", 1, 0, 5).langFeatures(0x14);
  const int k = b.literal("name");
  const int f = b.nested(inner);
  ProtoBuilder::Label top = b.label(), done = b.label();
  b.line(10, true);
  b.bind(top);
  b.loadInt(1, 3);
  // Takes two instructions, the operation at 1 and its cache word at 2, so the JZ below sits at 3
  // and the total comes to 9.
  b.op(_OP_GET_LITERAL, 2, k, 0);
  b.line(12);
  b.jump(_OP_JZ, done, 1);
  b.op(_OP_ADDI, 1, -1, 1);
  b.jump(_OP_JMP, top);
  b.jump(_OP_JCMPI, top, 0, 5, 1, CMP_G);
  b.bind(done);
  b.op(_OP_CLOSURE, 3, f);
  b.line(11);
  b.ret(3);
  SQObjectPtr proto = b.build();
  ASSERT_EQ(sq_type(proto), OT_FUNCPROTO);
  SQFunctionProto *p = _funcproto(proto);
  ASSERT_EQ(p->_ninstructions, 9);
  EXPECT_EQ(p->_instructions[1].op, _OP_GET_LITERAL);
  EXPECT_EQ(p->_instructions[2].op, 0);
  EXPECT_EQ(p->_instructions[2]._arg1, 0) << "the cache word is zero";
  // Offsets count from the instruction after the jump: JZ sits at 3, so 3 + 1 + 3 = 7, and JMP at
  // 5 gives 5 + 1 - 6 = 0. JCMPI at 6 keeps its offset in _arg0, read as a signed byte: 6 + 1 - 7
  // = 0.
  EXPECT_EQ(p->_instructions[3]._arg1, 3) << "JZ to done (instruction 7)";
  EXPECT_EQ(p->_instructions[5]._arg1, -6) << "JMP back to 0";
  EXPECT_EQ(int8_t(p->_instructions[6]._arg0), -7) << "JCMPI's 8-bit offset";
  EXPECT_EQ(p->_stacksize, 4);
  EXPECT_EQ(p->_nparameters, 3);
  EXPECT_EQ(p->_param_type_masks[1], _RT_INTEGER);
  // All bits set, the mask of a parameter declared without a type.
  EXPECT_EQ(p->_param_type_masks[2], -1);
  EXPECT_EQ(p->_ndefaultparams, 1);
  EXPECT_EQ(p->_defaultparams[0], 3);
  EXPECT_TRUE(p->_varparams && p->_bgenerator && p->_async && p->_purefunction && p->_nodiscard);
  EXPECT_EQ(p->_result_type_mask, _RT_STRING);
  EXPECT_EQ(p->_nstaticmemos, 2);
  EXPECT_EQ(p->_noutervalues, 1);
  EXPECT_EQ(_integer(p->_outervalues[0]._src), 2);
  EXPECT_EQ(p->_nlocalvarinfos, 1);
  EXPECT_EQ(p->_localvarinfos[0]._end_op, 5u);
  EXPECT_EQ(_funcproto(p->_functions[0]), _funcproto(inner));
  EXPECT_EQ(std::string(_stringval(p->_name)), "outer");
  EXPECT_EQ(std::string(_stringval(p->_sourcename)), "src.nut");
  EXPECT_EQ(p->lang_features, 0x14u);
  // Lines: base 10, compressed, entries at 0 (step), 3 and 8.
  ASSERT_EQ(p->_nlineinfos, 3);
  EXPECT_TRUE(p->_lineinfos->isCompressed());
  EXPECT_EQ(p->_lineinfos->baseLine(), 10);
  EXPECT_TRUE(p->_lineinfos->entryStep(0));
  // Instruction 4 has no entry of its own and takes the line of the nearest one before it, at 3.
  EXPECT_EQ(p->GetLine(&p->_instructions[4]), 12);
  EXPECT_EQ(p->GetLine(&p->_instructions[8]), 11);
}

TEST_F(VmBuilder, WideLinesExactlyWhenTheRuleSaysSo)
{
  struct Case
  {
    // Both limits are tested one step apart: a line distance of 132 - 5 = 127 still fits the
    // compact form and 128 does not, and an entry at instruction 255 fits while 256 does not.
    // padding is also the index of the first instruction on lastLine.
    int firstLine, lastLine, padding;
    bool compressed;
  } cases[] = {{5, 132, 1, true}, {5, 133, 1, false}, {1, 2, 255, true}, {1, 2, 256, false}};
  for (const Case &c : cases)
  {
    ProtoBuilder b(ss);
    b.line(c.firstLine);
    for (int i = 0; i < c.padding; i++)
      b.op(_OP_DATA_NOP);
    b.line(c.lastLine);
    b.retNull();
    SQObjectPtr p = b.build();
    ASSERT_EQ(sq_type(p), OT_FUNCPROTO);
    EXPECT_EQ(_funcproto(p)->_lineinfos->isCompressed(), c.compressed) << c.lastLine << " " << c.padding;
    EXPECT_EQ(_funcproto(p)->GetLine(&_funcproto(p)->_instructions[c.padding]), c.lastLine);
  }
  ProtoBuilder one(ss);
  one.retNull();
  SQObjectPtr p = one.build();
  EXPECT_EQ(_funcproto(p)->_nlineinfos, 1) << "at least one entry";
}

TEST_F(VmBuilder, RefusesMistakes)
{
  struct Case
  {
    const char *what;
    void (*emit)(ProtoBuilder &b);
  } cases[] = {
    {"a register below the stack size", [](ProtoBuilder &b) { b.op(_OP_MOVE, 0, 2); }},
    {"a target register below the stack size", [](ProtoBuilder &b) { b.op(_OP_SET, 5, 0, 0, 0); }},
    {"a literal index", [](ProtoBuilder &b) { b.op(_OP_LOAD, 0, 0); }},
    {"a nested function index", [](ProtoBuilder &b) { b.op(_OP_CLOSURE, 0, 0); }},
    {"an outer index", [](ProtoBuilder &b) { b.op(_OP_GETOUTER, 0, 1); }},
    {"a jump lands inside the function", [](ProtoBuilder &b) { b.op(_OP_JMP, 0, 5); }},
    {"a jump lands inside the function", [](ProtoBuilder &b) {
       // The NOP is at 0 and the jump at 1, so the label is bound to 2, which equals the
       // instruction count.
       ProtoBuilder::Label l = b.label();
       b.jump(_OP_JMP, l);
       b.bind(l); // at the end: no instruction follows
     }},
    {"a jump's label is bound", [](ProtoBuilder &b) { b.jump(_OP_JMP, b.label()); }},
    {"LOADNULLS stays below the stack size", [](ProtoBuilder &b) { b.op(_OP_LOADNULLS, 1, 2); }},
    {"call arguments below the stack size", [](ProtoBuilder &b) { b.op(_OP_CALL, 0, 0, 1, 2); }},
    {"a static memo slot", [](ProtoBuilder &b) { b.op(_OP_LOAD_STATIC_MEMO, 0, 0); }},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr got;
    // gtest demands exactly one non-fatal failure that contains the given text, so the builder
    // must report a mistake once and carry on to the end of build.
    EXPECT_NONFATAL_FAILURE(
      {
        ProtoBuilder b(ss);
        b.stackSize(2);
        b.op(_OP_DATA_NOP);
        c.emit(b);
        got = b.build();
      },
      c.what);
    EXPECT_EQ(sq_type(got), OT_NULL) << c.what;
  }
}
