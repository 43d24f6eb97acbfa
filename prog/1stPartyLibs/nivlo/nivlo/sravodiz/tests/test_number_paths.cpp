// The interpreter's own paths for numbers against the general operators: the arithmetic instructions on every
// pair of operand kinds (their straight integer and float paths, the shared path for the rest and the errors),
// and the integer compare-and-jumps for every operator, direction and order.
#include "vm_call_fixture.h"
#include <math.h>
#include <stdint.h>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
SQObjectPtr F(float f) { return SQObjectPtr(SQFloat(f)); }
bool same(const SQObjectPtr &a, const SQObjectPtr &b)
{
  if (sq_type(a) != sq_type(b))
    return false;
  if (sq_type(a) == OT_FLOAT)
    return _float(a) == _float(b) || (isnan(_float(a)) && isnan(_float(b)));
  if (sq_type(a) == OT_STRING)
    return std::string(_stringval(a)) == _stringval(b);
  return _rawval(a) == _rawval(b);
}
} // namespace

class VmNumberPaths : public VmCallFixture
{};

TEST_F(VmNumberPaths, ArithmeticInstructionsAnswerAsTheOperator)
{
  const SQObjectPtr operands[] = {I(7), I(-2), I(0), I(-1), I(INT64_MIN), I(INT64_MAX), F(1.5f), F(-0.0f), F(0.0f),
    F(NAN), SQObjectPtr(), str("a"), SQObjectPtr(true)};
  const struct
  {
    SQOpcode op;
    char c;
  } ops[] = {{_OP_ADD, '+'}, {_OP_SUB, '-'}, {_OP_MUL, '*'}, {_OP_DIV, '/'}};
  // Where the result goes: a fresh register, one holding a counted value (dropped by the write), or the
  // left operand's own register.
  enum Target
  {
    FRESH,
    COUNTED,
    LEFT
  };
  for (const auto &o : ops)
    for (const SQObjectPtr &l : operands)
      for (const SQObjectPtr &r : operands)
        for (Target t : {FRESH, COUNTED, LEFT})
        {
          SCOPED_TRACE(testing::Message() << o.c << " " << GetTypeName(l) << " " << GetTypeName(r) << " target " << t);
          SQObjectPtr expect;
          const bool expectOk = v->ARITH_OP(SQUnsignedInteger(o.c), expect, l, r);
          const std::string expectError = expectOk ? "" : lastError();
          // r3 = l op r (l in r1, r in r2), or r1 = r1 op r2
          ProtoBuilder b(ss);
          b.stackSize(4).param("this").param("l").param("r");
          if (t == COUNTED)
            b.op(_OP_LOAD, 3, b.literal("held"));
          const int dst = t == LEFT ? 1 : 3;
          b.op(o.op, dst, 2, 1);
          b.ret(dst);
          SQObjectPtr res;
          const bool ok = call(closureOf(b), {l, r}, res);
          ASSERT_EQ(ok, expectOk) << lastError();
          if (ok)
            EXPECT_TRUE(same(res, expect)) << GetTypeName(res);
          else
            EXPECT_EQ(lastError(), expectError);
        }
}

TEST_F(VmNumberPaths, IntegerJumpsAnswerAsTheComparison)
{
  const SQInteger values[] = {INT64_MIN, -2, -1, 0, 1, 2, INT64_MAX};
  const int operators[] = {CMP_G, CMP_GE, CMP_L, CMP_LE, CMP_3W};
  for (SQOpcode op : {_OP_JCMP, _OP_JCMPI})
    for (int cmp : operators)
      for (int dir : {0, int(SQ_JCMP_JUMP_IF_TRUE)})
        for (SQInteger a : values)
          for (SQInteger bv : values)
          {
            // JCMPI holds its operand in the instruction: only the values that fit, and a float on the left
            // for the general path.
            if (op == _OP_JCMPI && (bv < INT32_MIN || bv > INT32_MAX))
              continue;
            for (const SQObjectPtr &left : {I(a), F(float(a) + 0.5f)})
            {
              SCOPED_TRACE(testing::Message() << g_InstrDesc[op] << " op " << cmp << " dir " << dir << " "
                                              << GetTypeName(left) << " " << a << " " << bv);
              SQInt32 r = 0;
              ASSERT_TRUE(v->CMP_OP_RES(cmp, left, I(bv), r)) << lastError();
              const bool expectJump = (r != 0) == (dir != 0);
              // return true when the jump is taken (left in r1, the right operand in r2)
              ProtoBuilder b(ss);
              b.stackSize(4).param("this").param("a").param("b");
              ProtoBuilder::Label taken = b.label();
              if (op == _OP_JCMP)
                b.jump(_OP_JCMP, taken, 2, 0, 1, cmp | dir);
              else
                b.jump(_OP_JCMPI, taken, 0, SQInt32(bv), 1, cmp | dir);
              b.op(_OP_LOADBOOL, 3, 0);
              b.ret(3);
              b.bind(taken);
              b.op(_OP_LOADBOOL, 3, 1);
              b.ret(3);
              SQObjectPtr res;
              ASSERT_TRUE(call(closureOf(b), {left, I(bv)}, res)) << lastError();
              EXPECT_EQ(_rawval(res) != 0, expectJump);
            }
          }
}
