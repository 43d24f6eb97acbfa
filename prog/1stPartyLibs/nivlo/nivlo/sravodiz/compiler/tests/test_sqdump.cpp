// The bytecode listing: goldens of functions built through the function state (every opcode's comment, nested
// functions, static memos, malformed prototypes), the instruction mark, line columns, comparison names,
// long texts, the standard-output form and dumps running on two threads at once.
#include "testlib/funcStateFixture.h"
#include <sqarray.h>
#include <sqdump.h>
#include <sqtable.h>
#include <string.h>
#include <thread>

// Builds function prototypes by hand through the function state and compares their listings with
// golden files or exact strings. rootHeader prepares the outer function, catalogue fills it with
// an instruction for each opcode, and childProto makes finished prototypes that the tests push
// into _functions. build() then yields the prototype that the dump calls read, so functions,
// literals and instructions have to be added before it. Two tests write into the built prototype
// afterwards, to plant memo values or malformed instructions.
class BytecodeDump : public FuncStateTest
{
protected:
  // A root function as the code generator starts one: "this" and "vargv", variable arguments.
  void rootHeader(SQFuncState *s)
  {
    s->_name = str("__main__");
    s->_sourceName = str("dump.nut");
    s->AddParameter(str("this"), 0x1);
    s->AddParameter(str("vargv"), 0x40);
    s->_isVararg = true;
    // Keeps the instructions as they are added, so that positions and operands in the listings can
    // be predicted.
    s->_compileFlags |= CF_DISABLE_OPTIMIZER;
  }
  // Every opcode once, with operands that exercise its comment.
  void catalogue(SQFuncState *s)
  {
    // The literals come first because the instructions below carry their indexes.
    const SQInteger kStr = s->GetConstant(str("key"), 255);
    const SQInteger kInt = s->GetNumericConstant(SQInteger(-12));
    const SQInteger kFlt = s->GetNumericConstant(SQFloat(0.25f));
    const SQInteger kBool = s->GetConstant(SQObjectPtr(false), 255);
    s->GetConstant(SQObjectPtr(SQTable::Create(ss, 0)), 255);
    s->GetConstant(SQObjectPtr(SQArray::Create(ss, 3)), 255);
    SQCompiletimeVarInfo info;
    info._flags = VIF_ASSIGNABLE;
    s->PushLocalVariable(str("x"), info);
    for (int t = 0; t < 6; t++)
      s->AllocStackPos();
    int line = 1;
    for (int op = 0; op < SQ_OPCODE_COUNT; op++)
    {
      // Opens a new line entry at ops 0, 9, 18 and so on. The line grows before use, so they get
      // 3, 5, 7, with the flag true for even ops and false for odd ones.
      if (op % 9 == 0)
        s->AddLineInfos(line += 2, op % 2 == 0, false);
      // The first value is the 32-bit _arg1, ahead of the opcode. The defaults are thus _arg0 = 2,
      // _arg1 = 3, _arg2 = 4 and _arg3 = 5, and the switch replaces only what an opcode's comment
      // needs.
      SQInstruction i{3, uint8_t(op), 2, 4, 5};
      switch (op)
      {
        case _OP_LOAD:
        case _OP_GETK:
        case _OP_PREPCALLK:
        case _OP_SETK:
        case _OP_NEWSLOTK:
        case _OP_SET_LITERAL:
        case _OP_GET_LITERAL: i._arg1 = SQInt32(kStr); break;
        // Two literals in one instruction: one index in _arg1, the other squeezed into the byte
        // _arg3.
        case _OP_DLOAD:
          i._arg1 = SQInt32(kInt);
          i._arg3 = uint8_t(kFlt);
          break;
        case _OP_LOADINT: i._arg1 = -7; break;
        // Float operands travel as their bit pattern in the integer field.
        case _OP_LOADFLOAT: i._arg1 = sq_bits_of_float(1.5f); break;
        case _OP_EQ: i._arg3 = 1, i._arg1 = SQInt32(kBool); break;
        case _OP_NE: i._arg3 = 0; break;
        case _OP_SET:
        case _OP_SETI:
        case _OP_SETOUTER: i._arg0 = SQ_NO_TARGET; break;
        case _OP_BITW: i._arg3 = BW_USHIFTR; break;
        case _OP_CMP: i._arg3 = CMP_3W; break;
        case _OP_RETURN:
        case _OP_YIELD: i._arg1 = 1; break;
        case _OP_JMP: i._arg1 = -2; break;
        case _OP_JCMP: i._arg3 = CMP_LE | SQ_JCMP_JUMP_IF_TRUE; break;
        // Here _arg1 holds the value to compare with, so the jump distance moves to _arg0 as a
        // signed byte: -3 is stored as 253.
        case _OP_JCMPI: i._arg0 = uint8_t(int8_t(-3)), i._arg1 = 100, i._arg3 = CMP_G; break;
        case _OP_JCMPF: i._arg0 = 4, i._arg1 = sq_bits_of_float(-2.5f), i._arg3 = CMP_GE; break;
        // The literal index sits in _arg0 here, which leaves _arg1 for the distance, still the
        // default 3.
        case _OP_JCMPK: i._arg0 = uint8_t(kInt), i._arg3 = CMP_L; break;
        case _OP_JZ: i._arg2 = 1; break;
        case _OP_NEWOBJ: i._arg3 = NOT_CLASS; break;
        case _OP_APPENDARRAY: i._arg2 = AAT_FLOAT, i._arg1 = sq_bits_of_float(3.75f); break;
        // Two numbers share _arg1, 3 in the upper and 4 in the lower 16 bits.
        case _OP_COMPARITH: i._arg1 = (3 << 16) | 4, i._arg3 = '+'; break;
        case _OP_COMPARITH_K: i._arg1 = (3 << 16) | 4, i._arg2 = uint8_t(kStr), i._arg3 = '*'; break;
        case _OP_INC:
        case _OP_INCL:
        case _OP_PINC:
        // The step is a signed byte in an unsigned field: -1 is stored as 255.
        case _OP_PINCL: i._arg3 = uint8_t(int8_t(-1)); break;
        case _OP_CLOSURE: i._arg1 = 0; break;
        case _OP_NEWSLOTA: i._arg0 = 0x02; break;
        case _OP_CHECK_TYPE: i._arg1 = 0x8020; break;
        case _OP_LOAD_STATIC_MEMO: i._arg1 = 0, i._arg2 = 0, i._arg3 = 2; break;
        // Bit 0x8000 marks a site whose value is not kept; the memo index itself is 1.
        case _OP_SAVE_STATIC_MEMO: i._arg1 = 0x8001, i._arg2 = 0, i._arg3 = 5; break;
        case _OP_DATA_NOP: i = SQInstruction{0, 0, 0, 0, 0}; break;
        default: break;
      }
      s->AddInstruction(i);
      // Such an opcode is followed by a filler instruction for its cache slot, so positions in the
      // listing run ahead of the opcode numbers.
      if (sq_op_has_cache_slot(op))
        s->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);
    }
    s->AddInstruction(_OP_RETURN, SQ_NO_TARGET, 0);
    // The instructions above name memos 0 and 1, so the prototype needs two.
    s->_nstaticmemos = 2;
  }
  // Builds a generator in a child state of parent, with nested more levels inside it; only the
  // innermost is async. The child state is popped only after BuildProto has read it. The caller
  // has to push the result into the parent's _functions.
  SQFunctionProto *childProto(SQFuncState *parent, const char *name, int nested)
  {
    SQFuncState *c = parent->PushChildState(ss);
    c->_name = str(name);
    c->AddParameter(str("this"), 0x1);
    c->AddParameter(str("p"), 0x20);
    c->AddLineInfos(40 + nested, true, false);
    if (nested > 0)
    {
      // The recursion finishes the inner prototype first and makes it function 0, the index the
      // closure instruction names.
      c->_functions.push_back(SQObjectPtr(childProto(c, "inner", nested - 1)));
      c->AddInstruction(_OP_CLOSURE, 2, 0);
    }
    c->AddInstruction(_OP_YIELD, SQ_NO_TARGET, 0, 2);
    c->AddInstruction(_OP_RETURN, 1, 1);
    c->_stackSize = 3;
    c->_isGenerator = true;
    c->_isAsync = nested == 0;
    c->SetStackSize(0);
    SQFunctionProto *p = c->BuildProto();
    parent->PopChildState();
    return p;
  }
};

TEST_F(BytecodeDump, BytecodeGoldenEveryOpcode)
{
  rootHeader(fs);
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "helper", 0)));
  catalogue(fs);
  fs->SetStackSize(0);
  SQFunctionProto *p = build();
  EXPECT_TRUE(sqtest::matches_golden("every_opcode.txt", sqtest::dump_text(p, -1, false)));
}

TEST_F(BytecodeDump, BytecodeGoldenNestedFunctionsComeFirst)
{
  rootHeader(fs);
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "outer", 1)));
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "second", 0)));
  fs->AddLineInfos(1, true, false);
  fs->AddInstruction(_OP_CLOSURE, 2, 0);
  fs->AddInstruction(_OP_CLOSURE, 3, 1);
  fs->AddInstruction(_OP_RETURN, SQ_NO_TARGET, 0);
  fs->_stackSize = 4;
  fs->SetStackSize(0);
  SQFunctionProto *p = build();
  const std::string text = sqtest::dump_text(p);
  EXPECT_TRUE(sqtest::matches_golden("nested.txt", text));
  // Children are listed ahead of the function that holds them: inner before outer, and second
  // before the root.
  EXPECT_LT(text.find("FUNCTION [inner]"), text.find("FUNCTION [outer]"));
  EXPECT_LT(text.find("FUNCTION [second]"), text.find("FUNCTION [__main__]"));
}

TEST_F(BytecodeDump, BytecodeGoldenStaticMemos)
{
  rootHeader(fs);
  fs->_nstaticmemos = 3;
  fs->AddLineInfos(7, true, false);
  // The distances tie the ends of a site together. Counted from the next instruction, 0 + 1 + 2 =
  // 3 is the op behind the save at op 2, and from that save 2 + 1 - 3 = 0 leads back here.
  fs->AddInstruction(_OP_DATA_NOP, 2, 0, 0, 2);           // a site not yet evaluated
  fs->AddInstruction(_OP_LOADINT, 3, 6);
  fs->AddInstruction(_OP_SAVE_STATIC_MEMO, 3, 0, 0, 3);
  fs->AddInstruction(_OP_DATA_NOP, 2, 0x8001, 0, 2);      // a site whose value is not kept
  fs->AddInstruction(_OP_NEWOBJ, 3, 0, 0, NOT_TABLE);
  fs->AddInstruction(_OP_SAVE_STATIC_MEMO, 3, 0x8001, 0, 3);
  fs->AddInstruction(_OP_LOAD_STATIC_MEMO, 4, 2, 0, 1);   // a site the VM has evaluated
  fs->AddInstruction(_OP_LOADNULLS, 5, 1);
  fs->AddInstruction(_OP_DATA_NOP, 0, 0, 0, 0);            // a plain no-op
  fs->AddInstruction(_OP_RETURN, 1, 2);
  fs->_stackSize = 6;
  fs->SetStackSize(0);
  SQFunctionProto *p = build();
  // Memo values exist only in the built prototype, so they are planted there. Slot 2 is the one
  // the load instruction names.
  p->_staticmemos[2] = SQObjectPtr(SQInteger(36));
  p->_staticmemos[1] = str("memo");
  EXPECT_TRUE(sqtest::matches_golden("memos.txt", sqtest::dump_text(p)));
}

TEST_F(BytecodeDump, BytecodeGoldenMalformedPrototypes)
{
  rootHeader(fs);
  fs->GetNumericConstant(SQInteger(1));
  // Placeholders that fix the instruction count at 182: opcodes 82 to 255 take slots 0 to 173, and
  // eight hand-made cases take 174 to 181.
  for (int k = 0; k < 182; k++)
    fs->AddInstruction(_OP_LOADNULLS, 0, 1);
  fs->_nstaticmemos = 1;
  fs->SetStackSize(0);
  SQFunctionProto *p = build();
  // Ops 82 to 255, literal indexes past the count, memo distances that lead out of the code.
  for (int op = 82; op < 256; op++)
    p->_instructions[op - 82] = SQInstruction{op, uint8_t(op), 1, 2, 3};
  // The prototype has a single literal, so index 7 here, 9 in the next entry and 12 in the one
  // after are out of range.
  p->_instructions[174] = SQInstruction{7, _OP_LOAD, 1, 0, 0};
  p->_instructions[175] = SQInstruction{0, _OP_DLOAD, 1, 2, 9};
  p->_instructions[176] = SQInstruction{9, _OP_JCMPK, 12, 1, 3};
  p->_instructions[177] = SQInstruction{0, _OP_LOAD_STATIC_MEMO, 1, 0xFF, 0xFF};
  p->_instructions[178] = SQInstruction{0, _OP_SAVE_STATIC_MEMO, 1, 0xFF, 0xFF};
  p->_instructions[179] = SQInstruction{0, _OP_DATA_NOP, 1, 0xFF, 0xFF};
  // The target, 180 + 1 + 0x7FFFFFFF, does not fit a signed 32-bit number.
  p->_instructions[180] = SQInstruction{0x7FFFFFFF, _OP_JMP, 0, 0, 0};
  p->_instructions[181] = SQInstruction{0x7FFFFFFF, _OP_LOADNULLS, 0, 0, 0};
  // No line entry was added, so the listing also has to cope with an empty line table.
  EXPECT_EQ(p->_nlineinfos, 0);
  EXPECT_TRUE(sqtest::matches_golden("malformed.txt", sqtest::dump_text(p)));
  // Two literal lookups report their failed range check, yet the listing still runs to its end.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"lidx < _nliterals", "lidx < _nliterals"}));
}

TEST_F(BytecodeDump, MarkLineColumnsAndComparisonNames)
{
  fs->_compileFlags |= CF_DISABLE_OPTIMIZER;
  fs->AddLineInfos(7, false, false);
  // The last operand is the comparison, and adding 8 turns the condition round: 3 jumps on r3 >=
  // r1, 11 on r3 < r1. Targets count from the next instruction: 0 + 1 + 2 = 3 and 1 + 1 + 2 = 4.
  fs->AddInstruction(_OP_JCMP, 1, 2, 3, 3);
  fs->AddInstruction(_OP_JCMP, 1, 2, 3, 11);
  // The flag shows in the listing as a dash before the line number; entries added with false get a
  // space.
  fs->AddLineInfos(1234, true, false);
  fs->AddInstruction(_OP_YIELD, SQ_NO_TARGET, 0, 2);
  fs->AddInstruction(_OP_YIELD, 1, 4, 2);
  // Comparison code 1 has no name and prints as a question mark.
  fs->AddInstruction(_OP_CMP, 1, 2, 3, 1);
  SQFunctionProto *p = build();
  std::string out;
  const StreamCB s{[](const char *t, void *u) { static_cast<std::string *>(u)->append(t); }, &out};
  // The final 3 is the instruction to mark, which puts the ">" before op 003.
  DumpInstructions(s, p->_lineinfos, p->_nlineinfos, p->_instructions, p->_ninstructions, p->_literals,
    p->_nliterals, p->_functions, p->_nfunctions, 3);
  EXPECT_EQ(out, "[line 007] [op 000]        _OP_JCMP 1 2 3 3  // if r3 >= r1 jump to 3\n"
                 "[line 007] [op 001]        _OP_JCMP 1 2 3 11  // if r3 < r1 jump to 4\n"
                 "[line-1234] [op 002]       _OP_YIELD 255 0 2 0  // yield null\n"
                 "[line-1234]>[op 003]       _OP_YIELD 1 4 2 0  // yield r4\n"
                 "[line-1234] [op 004]         _OP_CMP 1 2 3 1  // r3 ? r2 -> r1\n");
}

TEST_F(BytecodeDump, LongTextsAreCut)
{
  const std::string longText(5000, 'q');
  std::vector<std::string> pieces;
  const StreamCB s{[](const char *t, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(t); }, &pieces};
  DumpLiteral(s, str(longText.c_str()));
  ASSERT_EQ(pieces.size(), 1u);
  // The prefix string(" takes 8 characters, so 4087 of the 5000 letters remain and the closing
  // quote is cut off too.
  EXPECT_EQ(pieces[0].size(), 4095u);
  EXPECT_EQ(pieces[0].substr(0, 9), "string(\"q");
}

TEST_F(BytecodeDump, StandardOutputFormListsOneFunction)
{
  rootHeader(fs);
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "child", 0)));
  fs->AddInstruction(_OP_RETURN, SQ_NO_TARGET, 0);
  SQFunctionProto *p = build();
  testing::internal::CaptureStdout();
  // Op 0 is marked, and unlike dump_text this form leaves the nested child out.
  Dump(p, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("FUNCTION [child]"), std::string::npos);
  EXPECT_NE(out.find("*****FUNCTION [__main__]\n"), std::string::npos);
  EXPECT_NE(out.find("<<VARPARAMS>>\n[0] string(\"this\"), type mask = 0x1\n[1] string(\"vargv\"), type mask = 0x40\n"),
    std::string::npos);
  EXPECT_NE(out.find("[line 000]>[op 000]"), std::string::npos);
}

TEST_F(BytecodeDump, TwoThreadsDumpAtOnce)
{
  rootHeader(fs);
  catalogue(fs);
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "helper", 0)));
  SQFunctionProto *p = build();
  // Made before the threads start, as the reference for both. They share the prototype but write
  // to separate strings, which are read only after both joins; each string keeps the last of 20
  // dumps.
  const std::string expected = sqtest::dump_text(p);
  std::string a, b;
  std::thread t1([&] {
    for (int k = 0; k < 20; k++)
      a = sqtest::dump_text(p);
  });
  std::thread t2([&] {
    for (int k = 0; k < 20; k++)
      b = sqtest::dump_text(p);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

TEST_F(BytecodeDump, ValuesThatAreNotFunctions)
{
  std::string out;
  auto append = [](const char *t, void *u) { static_cast<std::string *>(u)->append(t); };
  // A value of another type gives a message instead of a listing. The callback appends, so out
  // must be cleared before the next dump.
  DumpValue(append, &out, SQObjectPtr(SQInteger(5)), -1);
  EXPECT_EQ(out, "Object is not a FunctionProto");
  out.clear();
  rootHeader(fs);
  fs->_functions.push_back(SQObjectPtr(childProto(fs, "child", 0)));
  fs->AddInstruction(_OP_RETURN, SQ_NO_TARGET, 0);
  SQFunctionProto *p = build();
  DumpValue(append, &out, SQObjectPtr(p), -1);
  EXPECT_EQ(out, sqtest::dump_text(p));
  ResetStaticMemos(SQObjectPtr(SQInteger(5)), ss); // ignored
}
