// The operators: arithmetic with its numeric paths and errors, bitwise shifts for every count, ordering,
// equality, truth and string conversion; the arithmetic instructions on every pair of operand kinds and the
// integer compare-and-jumps for every operator, direction and order, against those operators.
#include "vm_call_fixture.h"
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <sqtable.h>
#include <string.h>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
SQObjectPtr F(float f) { return SQObjectPtr(SQFloat(f)); }
// Types must match first, so integer 1 and float 1.0 differ here. Two NaNs count as the same, and
// 0.0 matches -0.0, so the sign of a zero needs its own check. Other types compare by raw payload,
// which for a string is not a comparison of its text.
bool same(const SQObjectPtr &a, const SQObjectPtr &b)
{
  if (sq_type(a) != sq_type(b))
    return false;
  if (sq_type(a) == OT_FLOAT)
    return _float(a) == _float(b) || (isnan(_float(a)) && isnan(_float(b)));
  return _rawval(a) == _rawval(b);
}
} // namespace

class VmOperators : public VmCallFixture
{};

TEST_F(VmOperators, ArithmeticTable)
{
  // A row with an error text expects failure and its expect field is ignored. Null next to a
  // number acts as zero, but two nulls are an error. Integer division truncates toward zero (7 /
  // -2 is -3) and the remainder keeps the sign of the left side (-7 % 3 is -1). INT64_MIN / -1 is
  // an overflow error while the matching remainder is 0, and subtraction wraps from INT64_MIN to
  // INT64_MAX. A NaN divisor is reported as division by zero.
  struct Case
  {
    char op;
    SQObjectPtr a, b, expect;
    const char *error;
  } cases[] = {
    {'+', SQObjectPtr(), I(1), I(1), nullptr},
    {'*', SQObjectPtr(), F(2.5f), F(0.0f), nullptr},
    {'+', SQObjectPtr(), SQObjectPtr(), {}, "arith op + between 'null' and 'null'"},
    {'/', I(INT64_MIN), I(-1), {}, "integer overflow"},
    {'%', I(INT64_MIN), I(-1), I(0), nullptr},
    {'%', I(-7), I(3), I(-1), nullptr},
    {'/', I(7), I(-2), I(-3), nullptr},
    {'/', I(1), I(0), {}, "integer division by zero"},
    {'%', I(1), I(0), {}, "integer modulo by zero"},
    {'%', F(5.5f), F(-2.0f), F(1.5f), nullptr},
    {'/', F(1.0f), F(0.0f), {}, "float division by zero"},
    {'/', F(1.0f), F(NAN), {}, "float division by zero"},
    {'%', F(1.0f), F(-0.0f), {}, "float modulo by zero"},
    {'%', I(3), F(0.0f), {}, "float modulo by zero"},
    {'-', I(INT64_MIN), I(1), I(INT64_MAX), nullptr},
    {'-', SQObjectPtr(true), I(1), {}, "arith op - between 'bool' and 'integer'"},
    {'*', str("a"), I(2), {}, "arith op * between 'string' and 'integer'"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.op << " " << GetTypeName(c.a) << " " << GetTypeName(c.b));
    SQObjectPtr res;
    const bool ok = v->ARITH_OP(SQUnsignedInteger(c.op), res, c.a, c.b);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
    }
    else
    {
      ASSERT_TRUE(ok) << lastError();
      EXPECT_TRUE(same(res, c.expect));
    }
  }
}

TEST_F(VmOperators, ConcatenationAndToString)
{
  // The text of a float does not follow the C locale's decimal separator.
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string the first one
  // returned.
  std::string saved = old ? old : "C";
  // German uses a decimal comma, so 1.5 would come out as "1,5" if the conversion went through the
  // locale.
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct Case
  {
    SQObjectPtr a, b;
    const char *expect;
  } cases[] = {
    {str("a"), I(1), "a1"},
    {I(1), str("a"), "1a"},
    {F(1.5f), str(""), "1.5"},
    {str("x"), SQObjectPtr(), "xnull"},
    {SQObjectPtr(true), str("!"), "true!"},
    {str("a\0b", 3), str("c"), nullptr},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr res;
    ASSERT_TRUE(v->ARITH_OP('+', res, c.a, c.b)) << lastError();
    ASSERT_EQ(sq_type(res), OT_STRING);
    // A null expect marks the row with a zero byte inside the string. A C string comparison would
    // stop after "a", so that row builds its text from _len and compares all four bytes.
    if (c.expect)
      EXPECT_EQ(std::string(_stringval(res)), c.expect);
    else
      EXPECT_EQ(std::string(_stringval(res), size_t(_string(res)->_len)), std::string("a\0bc", 4));
  }
  // The locale is process-wide, so it is put back before anything else runs.
  setlocale(LC_NUMERIC, saved.c_str());
  SQObjectPtr t(SQTable::Create(ss, 0)), s;
  ASSERT_TRUE(v->ToString(t, s));
  // rfind with position 0 is a prefix test; the address after "0x" changes from run to run.
  EXPECT_EQ(std::string(_stringval(s)).rfind("(table : 0x", 0), 0u);
}

TEST_F(VmOperators, NegationAndBitwiseShifts)
{
  SQObjectPtr res;
  // INT64_MIN has no positive counterpart in 64 bits, so negating it wraps back to itself.
  ASSERT_TRUE(v->NEG_OP(res, I(INT64_MIN)));
  EXPECT_EQ(_integer(res), INT64_MIN);
  ASSERT_TRUE(v->NEG_OP(res, F(0.0f)));
  // The sign bit is tested because -0.0 == 0.0 holds and a plain comparison could not tell them
  // apart.
  EXPECT_TRUE(signbit(_float(res)));
  EXPECT_FALSE(v->NEG_OP(res, str("s")));
  EXPECT_EQ(lastError(), "attempt to negate a string");
  // A negative count shifts the other way: 8 shifted left by -2 is 2, and 1 shifted right unsigned
  // by -3 is 8. Counts of 64 and more push out every bit, leaving 0, or -1 when a negative value
  // is shifted right with its sign. INT64_MIN has rows of its own because that count cannot be
  // negated to get the opposite shift.
  struct Case
  {
    SQBitwiseOp op;
    SQInteger a, n, expect;
  } cases[] = {
    {BW_SHIFTL, 1, 64, 0},
    {BW_SHIFTL, 1, 63, INT64_MIN},
    {BW_SHIFTL, -8, -70, -1},
    {BW_SHIFTL, 8, -2, 2},
    {BW_SHIFTL, 8, INT64_MIN, 0},
    {BW_SHIFTR, -8, 70, -1},
    {BW_SHIFTR, -8, -70, -1},
    {BW_SHIFTR, 8, -1, 16},
    {BW_SHIFTR, 8, 64, 0},
    {BW_SHIFTR, -8, INT64_MIN, -1},
    {BW_USHIFTR, -1, 1, INT64_MAX},
    {BW_USHIFTR, 1, -3, 8},
    {BW_USHIFTR, -1, 64, 0},
    {BW_USHIFTR, -1, INT64_MIN, 0},
    {BW_AND, 12, 10, 8},
    {BW_OR, 12, 10, 14},
    {BW_XOR, 12, 10, 6},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << int(c.op) << " " << c.a << " " << c.n);
    ASSERT_TRUE(v->BW_OP(c.op, res, I(c.a), I(c.n))) << lastError();
    EXPECT_EQ(_integer(res), c.expect);
  }
  ASSERT_TRUE(v->BW_OP(BW_AND, res, SQObjectPtr(), I(6)));
  EXPECT_EQ(_integer(res), 0) << "null counts as zero";
  EXPECT_FALSE(v->BW_OP(BW_AND, res, F(1.0f), I(6)));
  EXPECT_EQ(lastError(), "bitwise op between 'float' and 'integer'");
}

TEST_F(VmOperators, ComparisonAndEquality)
{
  // The expected result is the exact number and not just its sign. Strings give the difference of
  // the first unequal bytes, and when one is a prefix of the other the missing byte counts as
  // zero, so "ab" against "abc" is -'c'. If that extra byte is itself zero, the length decides and
  // the result is -1. Null sorts below other values and equals null, while bool against integer is
  // an error.
  struct Case
  {
    SQObjectPtr a, b;
    SQInteger expect; // 99: error
    const char *error;
  } cases[] = {
    {I(1), I(2), -1, nullptr},
    {I(2), I(2), 0, nullptr},
    {F(0.0f), F(-0.0f), 0, nullptr},
    {F(NAN), F(1.0f), -1, nullptr},
    {I(1), F(1.0f), 0, nullptr},
    {I(2), F(1.5f), 1, nullptr},
    {SQObjectPtr(), I(5), -1, nullptr},
    {str("x"), SQObjectPtr(), 1, nullptr},
    {SQObjectPtr(), SQObjectPtr(), 0, nullptr},
    {str("abc"), str("abd"), 'c' - 'd', nullptr},
    {str("a\0b", 3), str("a\0c", 3), 'b' - 'c', nullptr},
    {str("ab"), str("abc"), -'c', nullptr},
    {str("a"), str("a\0", 2), -1, nullptr},
    {str("a"), I(1), 99, "comparison between 'a' (type='string') and '1' (type='integer')"},
    {SQObjectPtr(true), I(1), 99, "comparison between bool and '1' (type='integer')"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << GetTypeName(c.a) << " <=> " << GetTypeName(c.b));
    // 42 is no row's expected result, so a comparison that succeeds without writing r is caught.
    SQInteger r = 42;
    const bool ok = v->ObjCmp(c.a, c.b, r);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), c.error);
    }
    else
    {
      ASSERT_TRUE(ok) << lastError();
      EXPECT_EQ(r, c.expect);
    }
  }
  SQObjectPtr res;
  // The three-way operator yields an integer, while an ordering operator such as CMP_LE yields a
  // bool.
  ASSERT_TRUE(v->CMP_OP(CMP_3W, SQObjectPtr(), SQObjectPtr(), res));
  EXPECT_EQ(sq_type(res), OT_INTEGER);
  EXPECT_EQ(_integer(res), 0);
  ASSERT_TRUE(v->CMP_OP(CMP_LE, I(1), F(1.0f), res));
  EXPECT_EQ(sq_type(res), OT_BOOL);
  EXPECT_TRUE(_rawval(res));
  EXPECT_TRUE(SQVM::IsEqual(I(0), F(0.0f)));
  EXPECT_FALSE(SQVM::IsEqual(I(1), SQObjectPtr(true)));
  // NaN is equal to 7 for IsEqual although ObjCmp above orders NaN below 1.0, so one answer cannot
  // be derived from the other.
  EXPECT_TRUE(SQVM::IsEqual(F(NAN), I(7)));
  EXPECT_TRUE(SQVM::IsFalse(F(NAN)));
  EXPECT_TRUE(SQVM::IsFalse(F(-0.0f)));
  EXPECT_FALSE(SQVM::IsFalse(str("")));
  SQInteger r;
  // ObjCmpI and ObjCmpF take the right side as a plain number instead of an object. Order and
  // error text must still be those of ObjCmp: 2.5 against 2 gives 1.
  ASSERT_TRUE(v->ObjCmpI(F(2.5f), 2, r));
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(v->ObjCmpF(str("s"), 1.5f, r));
  EXPECT_EQ(lastError(), "comparison between 's' (type='string') and '1.5' (type='float')");
}

TEST_F(VmOperators, ArithmeticInstructionsAnswerAsTheOperator)
{
  // Thirteen operands on each side, four operators and three targets make 2028 combinations. The
  // extremes, zeros and NaN reach the overflow and zero-divisor paths, and the last three operands
  // reach the null, string and error paths.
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
          // The operator is called directly to get the reference answer. Its error text is copied
          // at once, because running the closure below can replace the last error.
          const bool expectOk = v->ARITH_OP(SQUnsignedInteger(o.c), expect, l, r);
          const std::string expectError = expectOk ? "" : lastError();
          // r3 = l op r (l in r1, r in r2), or r1 = r1 op r2
          ProtoBuilder b(ss);
          // Register 0 holds this, 1 and 2 the operands, and 3 is free for the result, hence a
          // stack size of 4.
          b.stackSize(4).param("this").param("l").param("r");
          // Loading a string first makes the arithmetic write over a counted value instead of an
          // empty register.
          if (t == COUNTED)
            b.op(_OP_LOAD, 3, b.literal("held"));
          const int dst = t == LEFT ? 1 : 3;
          // The right operand's register comes before the left one's: 2, then 1. With LEFT the
          // destination is also register 1, so the instruction has to read its left operand before
          // overwriting it.
          b.op(o.op, dst, 2, 1);
          b.ret(dst);
          SQObjectPtr res;
          const bool ok = call(closureOf(b), {l, r}, res);
          // Success must agree before results are compared, since a failed call leaves only an
          // error text to check.
          ASSERT_EQ(ok, expectOk) << lastError();
          // A string result by its text: an append in place may leave it in another block.
          if (ok && sq_type(res) == OT_STRING && sq_type(expect) == OT_STRING)
            EXPECT_STREQ(_stringval(res), _stringval(expect));
          else if (ok)
            EXPECT_TRUE(same(res, expect)) << GetTypeName(res);
          else
            EXPECT_EQ(lastError(), expectError);
        }
}

TEST_F(VmOperators, IntegerJumpsAnswerAsTheComparison)
{
  // The two extremes catch a comparison done by subtraction, which would overflow, and the values
  // around zero cover equal, adjacent and mixed-sign pairs.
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
            // The float lies half above the integer for small values, so a = 1 also tests 1.5
            // against each right operand.
            for (const SQObjectPtr &left : {I(a), F(float(a) + 0.5f)})
            {
              SCOPED_TRACE(testing::Message() << g_InstrDesc[op] << " op " << cmp << " dir " << dir << " "
                                              << GetTypeName(left) << " " << a << " " << bv);
              SQInt32 r = 0;
              ASSERT_TRUE(v->CMP_OP_RES(cmp, left, I(bv), r)) << lastError();
              // With the flag set the jump is taken on a nonzero result, without it on zero. For 1
              // < 2 the result is nonzero, so only the flagged form jumps. CMP_3W follows the same
              // rule and is nonzero whenever the operands differ.
              const bool expectJump = (r != 0) == (dir != 0);
              // return true when the jump is taken (left in r1, the right operand in r2)
              ProtoBuilder b(ss);
              b.stackSize(4).param("this").param("a").param("b");
              ProtoBuilder::Label taken = b.label();
              // JCMP names the register of its right operand (2), while JCMPI carries the value
              // itself as a 32-bit number. Both take the left operand from register 1 and pack
              // operator and direction into one operand, so the direction flag must not overlap
              // the CMP_ values.
              if (op == _OP_JCMP)
                b.jump(_OP_JCMP, taken, 2, 0, 1, cmp | dir);
              else
                b.jump(_OP_JCMPI, taken, 0, SQInt32(bv), 1, cmp | dir);
              // Falling through returns false and landing on the label returns true, so the
              // returned bool tells which way the jump went.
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
