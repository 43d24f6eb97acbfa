// The extension queries of native code (function facts, numbers out of arrays) and the native fields of
// instances, read through the queries and exchanged by the instance method swap.
#include "baselib_fixture.h"
#include <sqclass.h>
#include <sqfuncproto.h>
#include <sqtruth.h>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Calls the extension queries from native code and compares their answers with known values, then
// does the same for native fields, which live in a raw byte block inside an instance.
// fieldInstance builds a class and an instance of it and hands out the block's address, so a test
// can write bytes directly and see how they read back. member reads a member through the VM's raw
// get, which gives the value in its converted form. The block belongs to the instance, so its
// address is good just while the instance lives.
class VmBaseExt : public VmBaseFixture
{
protected:
  // A class with one native field of each kind in a 32-byte block, a data field "d" and a method "m",
  // and an instance of it; the instance is left on the stack.
  SQObjectPtr fieldInstance(char *&block)
  {
    sq_newclass(v, SQFalse);
    EXPECT_EQ(sq_setclassudsize(v, -1, 32), SQ_OK);
    // The names stand in the order of the field kinds, not of the offsets: the loop index serves
    // as the kind at registration and as the index given to GetNativeField later. The fields don't
    // overlap: f32 takes bytes 0-3, f64 8-15, i32 16-19, flag byte 20 and i64 24-31, which ends
    // the 32-byte block.
    const char *names[] = {"f32", "f64", "i32", "i64", "flag"};
    const SQUnsignedInteger offsets[] = {0, 8, 16, 24, 20};
    for (SQUnsignedInteger t = 0; t < 5; t++)
      EXPECT_EQ(sq_registernativefield(v, -1, names[t], offsets[t], t), SQ_OK) << names[t];
    sq_pushstring(v, "d", -1);
    sq_pushstring(v, "data", -1);
    // Key and value lie above the class, hence -3; the call pops both and leaves the class on top
    // for the next slot.
    EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    sq_pushstring(v, "m", -1);
    sq_pushobj(v, native([](HSRAVODIZVM) -> SQInteger { return 0; }, 0, "m"));
    EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    EXPECT_EQ(sq_createinstance(v, -1), SQ_OK);
    const SQObjectPtr inst = v->Top();
    block = _instance(inst)->UserDataBlock();
    return inst;
  }
  SQObjectPtr member(const SQObjectPtr &inst, const char *name)
  {
    SQObjectPtr out;
    EXPECT_TRUE(v->Get(inst, str(name), out, GET_RAW)) << name;
    return out;
  }
};

TEST_F(VmBaseExt, FunctionInfoOfScriptAndNativeClosures)
{
  const SQObjectPtr named = script("return function add(a, b) {\n  return a + b\n}");
  ASSERT_EQ(sq_type(named), OT_CLOSURE);
  tagSQFunctionInfo fi = {};
  ASSERT_EQ(sq_ext_getfuncinfo(named, &fi), 0);
  EXPECT_EQ(fi.funcId, _closure(named)->_function);
  EXPECT_STREQ(fi.funcName, "add");
  EXPECT_STREQ(fi.sourceName, "base.nut");
  EXPECT_EQ(fi.line, 1);

  // A function without a name; a prototype without a source name.
  const SQObjectPtr anon = script("return @() 1");
  // The prototype is edited in place. This closure comes from a script of its own, so the
  // prototype of "named" keeps its name.
  _closure(anon)->_function->_name.Null();
  ASSERT_EQ(sq_ext_getfuncinfo(anon, &fi), 0);
  EXPECT_STREQ(fi.funcName, "unknown");
  _closure(anon)->_function->_sourcename.Null();
  ASSERT_EQ(sq_ext_getfuncinfo(anon, &fi), 0);
  EXPECT_STREQ(fi.sourceName, "unknown");

  SQFUNCTION f = [](HSRAVODIZVM) -> SQInteger { return 0; };
  const SQObjectPtr nat = native(f, 0, "nat");
  ASSERT_EQ(sq_ext_getfuncinfo(nat, &fi), 0);
  EXPECT_EQ(fi.funcId, reinterpret_cast<SQUserPointer>(f));
  EXPECT_STREQ(fi.funcName, "nat");
  EXPECT_STREQ(fi.sourceName, "native");
  EXPECT_EQ(fi.line, -1);

  // Anything else, or no record to fill, leaves the record as it was.
  tagSQFunctionInfo untouched = {reinterpret_cast<SQUserPointer>(1), "x", "y", 42};
  for (const SQObjectPtr &o : {T({}), I(1), N(), A({})})
  {
    EXPECT_EQ(sq_ext_getfuncinfo(o, &untouched), -1) << render(o);
    EXPECT_EQ(untouched.line, 42);
    EXPECT_STREQ(untouched.funcName, "x");
  }
  // The closure is valid here, so it is the null record alone that makes the call fail.
  EXPECT_EQ(sq_ext_getfuncinfo(named, nullptr), -1);
}

TEST_F(VmBaseExt, ArrayFloatsCopyARangeOrNothing)
{
  // A string counts as 0 and true as 1 instead of failing the copy, so the whole range gives 1,
  // 2.5, 0, 1.
  const SQObjectPtr a = A({I(1), F(2.5f), S("x"), B(true)});
  struct Case
  {
    int first, count;
    int result;
    std::vector<float> written; // the first elements of out afterwards (out starts as all -9)
  };
  // A start equal to the length is accepted when nothing is asked for (4+0), but one past it is
  // refused even then (5+0). A negative count from a valid start succeeds and writes nothing. 1+4
  // would end at 5 in an array of 4 and is refused before the first write. The INT_MAX rows have
  // sums that don't fit an int and must still be refused.
  const Case cases[] = {
    {0, 4, 0, {1.0f, 2.5f, 0.0f, 1.0f}},
    {2, 2, 0, {0.0f, 1.0f, -9.0f}},
    {1, 4, -1, {-9.0f}},
    {0, 0, 0, {-9.0f}},
    {4, 0, 0, {-9.0f}},
    {5, 0, -1, {-9.0f}},
    {2, -1, 0, {-9.0f}},
    {-1, 2, -1, {-9.0f}},
    {INT_MAX, 1, -1, {-9.0f}},
    {INT_MAX, INT_MAX, -1, {-9.0f}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    float out[6];
    // No element converts to -9, so a -9 found afterwards marks a place that was not written.
    std::fill(out, out + 6, -9.0f);
    EXPECT_EQ(sq_ext_get_array_floats(a, c.first, c.count, out), c.result);
    for (size_t i = 0; i < c.written.size(); i++)
      EXPECT_EQ(out[i], c.written[i]) << i;
  }
  float out[4];
  // An empty range doesn't excuse a wrong type: a table fails even with a count of 0.
  EXPECT_EQ(sq_ext_get_array_floats(T({}), 0, 0, out), -1);
  EXPECT_EQ(sq_ext_get_array_floats(I(3), 0, 1, out), -1);
  EXPECT_EQ(sq_ext_get_array_floats(a, 0, 1, nullptr), -1);
}

TEST_F(VmBaseExt, ArrayElementAsIntegerOrFloat)
{
  const SQObjectPtr a = A({F(3.9f), F(-3.9f), I(4294967297), I(-1), B(true), S("s"), N(), F(1e30f), F(NAN)});
  struct Case
  {
    int index;
    int asInt;
    float asFloat;
  };
  // Floats are cut toward zero, so -3.9 gives -3. 4294967297 is 2^32 + 1, whose low 32 bits are 1.
  // A string, null or an index outside 0 to 8 gives the caller's default, 77 or 7.5.
  const Case cases[] = {
    {0, 3, 3.9f},
    {1, -3, -3.9f},
    {2, 1, 4294967297.0f},
    {3, -1, -1.0f},
    {4, 1, 1.0f},
    {5, 77, 7.5f},
    {6, 77, 7.5f},
    {7, 0, 1e30f}, // out of the 64-bit range: the smallest integer, whose low 32 bits are 0
    {-1, 77, 7.5f},
    {9, 77, 7.5f},
    {INT_MIN, 77, 7.5f},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(sq_ext_get_array_int(a, c.index, 77), c.asInt) << c.index;
    EXPECT_EQ(sq_ext_get_array_float(a, c.index, 7.5f), c.asFloat) << c.index;
  }
  // NaN stands apart from the table because it compares unequal to itself, so the float check in
  // the loop could not pass for it.
  EXPECT_EQ(sq_ext_get_array_int(a, 8, 77), 0) << "NaN converts as the integer helper converts it";
  EXPECT_EQ(sq_ext_get_array_int(T({}), 0, 77), 77);
  EXPECT_EQ(sq_ext_get_array_float(T({}), 0, 7.5f), 7.5f);
}

TEST_F(VmBaseExt, NativeFieldsReadByKind)
{
  char *block = nullptr;
  const SQObjectPtr inst = fieldInstance(block);
  const float f32 = -1.25f;
  const double f64 = 0.1;
  const int32_t i32 = -7;
  const int64_t i64 = INT64_C(1) << 40;
  memcpy(block + 0, &f32, 4);
  memcpy(block + 8, &f64, 8);
  memcpy(block + 16, &i32, 4);
  memcpy(block + 24, &i64, 8);
  // A flag byte other than 0 and 1, to show whether reading normalises it.
  block[20] = 2;

  // Starting from a string shows that the getter replaces the type as well as the value.
  SQObjectPtr out = S("replaced");
  _instance(inst)->GetNativeField(0, out);
  EXPECT_EQ(render(out), "-1.25f");
  _instance(inst)->GetNativeField(1, out);
  ASSERT_EQ(sq_type(out), OT_FLOAT);
  EXPECT_EQ(_float(out), 0.1f) << "the 32-bit float nearest to 0.1";
  _instance(inst)->GetNativeField(2, out);
  EXPECT_EQ(render(out), "-7");
  _instance(inst)->GetNativeField(3, out);
  EXPECT_EQ(render(out), "1099511627776");
  _instance(inst)->GetNativeField(4, out);
  ASSERT_EQ(sq_type(out), OT_BOOL);
  EXPECT_EQ(_integer(out), 2) << "the payload is the byte as stored";
  EXPECT_FALSE(sq_is_false(out));

  // Read as members and handed to the array queries.
  const SQObjectPtr arr = A({member(inst, "f32"), member(inst, "i32"), member(inst, "flag"), member(inst, "i64")});
  float floats[4];
  ASSERT_EQ(sq_ext_get_array_floats(arr, 0, 4, floats), 0);
  EXPECT_EQ(floats[0], -1.25f);
  EXPECT_EQ(floats[1], -7.0f);
  // The flag's payload of 2 carries through the conversion; it is not reduced to 1.
  EXPECT_EQ(floats[2], 2.0f);
  EXPECT_EQ(sq_ext_get_array_int(arr, 2, 0), 2);
  EXPECT_EQ(sq_ext_get_array_int(arr, 3, 5), 0) << "the low 32 bits of 2^40";
}

TEST_F(VmBaseExt, InstanceSwapConvertsForNativeFields)
{
  char *block = nullptr;
  const SQObjectPtr inst = fieldInstance(block);
  struct Case
  {
    const char *a, *b;
    SQObjectPtr setA, setB; // stored before the swap
    std::string expectA, expectB; // rendered afterwards; "!" and the error for a refused swap
  };
  // Each value is converted to the type of the field that receives it. In the first row f32 takes
  // -9 as a float and i64 takes 2.5 cut to 2; in the third i32 keeps the low 32 bits of
  // 0x100000003, which are 3. A flag accepts an integer but not a float, and an integer field
  // accepts no bool. Swapping the method "m" with "d" copies the method into "d" and leaves "m" a
  // function.
  const Case cases[] = {
    {"f32", "i64", F(2.5f), I(-9), "-9f", "2"},
    {"f64", "i32", F(-1.5f), I(4), "4f", "-1"},
    {"i32", "d", I(6), I(0x1'0000'0003), "3", "6"},
    {"flag", "d", B(true), I(3), "true", "true"},
    {"flag", "i64", B(true), I(0), "!type mismatch in native field assignment", ""},
    {"i64", "d", I(5), S("text"), "!type mismatch in native field assignment", ""},
    {"flag", "d", B(false), F(1.5f), "!type mismatch in native field assignment", ""},
    {"m", "d", N(), S("q"), "<function>", "<function>"},
    {"m", "i32", N(), I(8), "!type mismatch in native field assignment", ""},
    {"d", "zz", S("x"), N(), "!the index doesn't exist", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.a) + " <-> " + c.b);
    // "m" is a method and not a data member, so it isn't assigned and its row's null goes unused.
    if (strcmp(c.a, "m") != 0)
    {
      // The rows share one instance; storing the values first keeps a row independent of what the
      // swap before it left behind.
      ASSERT_TRUE(v->Set(inst, str(c.a), c.setA));
    }
    if (strcmp(c.b, "zz") != 0)
    {
      ASSERT_TRUE(v->Set(inst, str(c.b), c.setB));
    }
    // Taken after the stores and before the swap, so a refusal that had already written one side
    // would show.
    const std::string beforeA = render(member(inst, c.a));
    const std::string beforeB = strcmp(c.b, "zz") ? render(member(inst, c.b)) : "";
    const MethodResult r = call(inst, "swap", {str(c.a), str(c.b)});
    if (c.expectA[0] == '!')
    {
      EXPECT_EQ(outcome(r), c.expectA);
      EXPECT_EQ(render(member(inst, c.a)), beforeA) << "a refused swap changes nothing";
      if (strcmp(c.b, "zz") != 0)
      {
        EXPECT_EQ(render(member(inst, c.b)), beforeB);
      }
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(_rawval(r.value), _rawval(inst)) << "the result is the instance";
    EXPECT_EQ(render(member(inst, c.a)), c.expectA);
    EXPECT_EQ(render(member(inst, c.b)), c.expectB);
  }
  EXPECT_EQ(outcome(call(frozen(inst), "swap", {str("i32"), str("d")})), "!Cannot modify immutable object");
}
} // namespace
