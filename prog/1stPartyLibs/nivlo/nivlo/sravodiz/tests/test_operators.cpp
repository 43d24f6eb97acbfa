// The operators: arithmetic with its numeric paths and errors, bitwise shifts for every count, ordering,
// equality, truth and string conversion.
#include "vm_call_fixture.h"
#include <locale.h>
#include <math.h>
#include <sqtable.h>
#include <string.h>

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
  return _rawval(a) == _rawval(b);
}
} // namespace

class VmOperators : public VmCallFixture
{};

TEST_F(VmOperators, ArithmeticTable)
{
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
  std::string saved = old ? old : "C";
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
    if (c.expect)
      EXPECT_EQ(std::string(_stringval(res)), c.expect);
    else
      EXPECT_EQ(std::string(_stringval(res), size_t(_string(res)->_len)), std::string("a\0bc", 4));
  }
  setlocale(LC_NUMERIC, saved.c_str());
  SQObjectPtr t(SQTable::Create(ss, 0)), s;
  ASSERT_TRUE(v->ToString(t, s));
  EXPECT_EQ(std::string(_stringval(s)).rfind("(table : 0x", 0), 0u);
}

TEST_F(VmOperators, NegationAndBitwiseShifts)
{
  SQObjectPtr res;
  ASSERT_TRUE(v->NEG_OP(res, I(INT64_MIN)));
  EXPECT_EQ(_integer(res), INT64_MIN);
  ASSERT_TRUE(v->NEG_OP(res, F(0.0f)));
  EXPECT_TRUE(signbit(_float(res)));
  EXPECT_FALSE(v->NEG_OP(res, str("s")));
  EXPECT_EQ(lastError(), "attempt to negate a string");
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
  ASSERT_TRUE(v->CMP_OP(CMP_3W, SQObjectPtr(), SQObjectPtr(), res));
  EXPECT_EQ(sq_type(res), OT_INTEGER);
  EXPECT_EQ(_integer(res), 0);
  ASSERT_TRUE(v->CMP_OP(CMP_LE, I(1), F(1.0f), res));
  EXPECT_EQ(sq_type(res), OT_BOOL);
  EXPECT_TRUE(_rawval(res));
  EXPECT_TRUE(SQVM::IsEqual(I(0), F(0.0f)));
  EXPECT_FALSE(SQVM::IsEqual(I(1), SQObjectPtr(true)));
  EXPECT_TRUE(SQVM::IsEqual(F(NAN), I(7)));
  EXPECT_TRUE(SQVM::IsFalse(F(NAN)));
  EXPECT_TRUE(SQVM::IsFalse(F(-0.0f)));
  EXPECT_FALSE(SQVM::IsFalse(str("")));
  SQInteger r;
  ASSERT_TRUE(v->ObjCmpI(F(2.5f), 2, r));
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(v->ObjCmpF(str("s"), 1.5f, r));
  EXPECT_EQ(lastError(), "comparison between 's' (type='string') and '1.5' (type='float')");
}
