// The math library: the random sequence, structural hashes against a reference computed here, the typing
// of min, max and clamp, and rounding around 2^23 and the halves.
#include "sqstd_test_fixture.h"
#include <sqapi.h>
#include <sqarray.h>
#include <sqvm.h>
#include <string.h>

namespace
{
// Every case runs script source that calls library functions by bare name, so each test loads the
// libraries after the base setup.
class SqStdMath : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    useStdLibs();
  }
};

// Advances state in place with 32-bit wraparound. The fold of the high half and the mask touch
// only the returned number, so state keeps all 32 bits for the next step. From 5, state becomes
// 0x3CEDF1A0 and the result is 0x3CEDCD4D.
uint32_t next_rand(uint32_t &state)
{
  state = state * 1664525u + 1013904223u;
  return (state ^ (state >> 16)) & 0x7FFFFFFFu;
}

TEST_F(SqStdMath, GeneratorSequenceAfterSeed)
{
  // The expected text is built from next_rand with the same seed, in the form in which runSource
  // renders an array. Each script seeds again, so both runs start from the same state.
  uint32_t state = 5;
  std::string expected = "[";
  for (int i = 0; i < 4; i++)
    expected += (i ? ", " : "") + std::to_string(next_rand(state));
  expected += "]";
  EXPECT_EQ(runSource("srand(5); return [rand(), rand(), rand(), rand()]", "r.nut"), expected);
  // Only the low 32 bits of the seed count.
  EXPECT_EQ(runSource("srand(5 + 0x100000000); return [rand(), rand(), rand(), rand()]", "r.nut"), expected);
  EXPECT_EQ(runSource("return [RAND_MAX, PI, FLT_MAX, FLT_MIN]", "r.nut"), "[2147483647, 3.14159f, 3.40282e+38f, 1.17549e-38f]");
  EXPECT_EQ(runSource("srand(\"x\")", "r.nut"), "error: parameter 1 of 'srand' has an invalid type 'string' ; expected: 'integer'");
}

// The reference hash: the same mix, written recursively over the VM's iteration.
constexpr uint64_t PRIME = 0x100000001B3ull;

// Each nested value continues from the h left by the one before it, so the result depends on
// visiting order. A value at depth 0 adds nothing, not even its type: at depth 1, [1] and [2] mix
// only the array type and hash alike.
uint64_t ref_hash(HSRAVODIZVM v, const SQObjectPtr &o, int depth, uint64_t h, bool top)
{
  if (depth == 0)
    return h;
  // The type goes in before the payload, which keeps values of different types with equal raw bits
  // apart.
  h = (h ^ uint32_t(sq_type(o))) * PRIME;
  switch (sq_type(o))
  {
    case OT_STRING: h = (h ^ uint64_t(_string(o)->_len)) * PRIME; h = (h ^ _string(o)->_hash) * PRIME; break;
    case OT_FLOAT:
    {
      // The float's bits are hashed, not its value, with the top 11 bits folded into the low ones:
      // 1.5 is 0x3FC00000 and gives 0x3FC001FE.
      uint32_t f;
      memcpy(&f, &_float(o), 4);
      h = (h ^ (f ^ (f >> 21))) * PRIME;
      break;
    }
    case OT_ARRAY:
      for (SQInteger i = 0; i < _array(o)->Size(); i++)
        h = ref_hash(v, _array(o)->_values[uint32_t(i)], depth - 1, h, false);
      break;
    case OT_TABLE:
    case OT_INSTANCE:
    {
      sq_pushobj(v, o);
      sq_pushnull(v);
      // The null pushed above starts the iteration and becomes the iterator. Each step pushes a
      // key and a value, which must be popped before the next call; the last pop removes the
      // iterator and the container.
      while (SQ_SUCCEEDED(sq_next(v, -2)))
      {
        const SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
        h = ref_hash(v, key, depth - 1, h, false);
        h = ref_hash(v, val, depth - 1, h, false);
        sq_pop(v, 2);
      }
      sq_pop(v, 2);
      break;
    }
    default: h = (h ^ _rawval(o)) * PRIME; break;
  }
  h ^= h >> 15;
  // Only the outermost call drops the sign bit, so scripts get a non-negative integer while nested
  // hashes pass on all 64 bits.
  return top ? h & 0x7FFFFFFFFFFFFFFFull : h;
}

TEST_F(SqStdMath, HashesMatchTheReference)
{
  const char *const values[] = {"null", "true", "0", "-7", "1.5", "\"\"", "\"abc\"", "[1, [2, [3, [4]]], \"x\"]",
    "{a = 1, b = [2.5, \"c\"], c = {d = null}}", "(class { x = 1; y = \"z\" })()"};
  // Depth 200 is far beyond the nesting of these values, so it covers a full walk; 1 to 3 cut the
  // nested ones short.
  for (const char *value : values)
    for (int depth : {1, 2, 3, 200})
    {
      // The reference hashes one object and the script builds another from the same text, so a
      // hash that used object identity would fail here.
      const SQObjectPtr obj = evalSource(std::string("return ") + value);
      const uint64_t expected = ref_hash(v, obj, depth, 0xCBF29CE484222325ull, true);
      const std::string src = std::string("return deep_hash(") + value + ", " + std::to_string(depth) + ")";
      EXPECT_EQ(runSource(src, "h.nut"), std::to_string(int64_t(expected))) << value << " depth " << depth;
      if (depth == 1)
      {
        EXPECT_EQ(runSource(std::string("return hash(") + value + ")", "h.nut"), std::to_string(int64_t(expected)));
      }
    }
}

TEST_F(SqStdMath, HashEdges)
{
  // An unsupported type raises an error only when the walk reaches it: [1, print] fails at depth 2
  // but passes at depth 1, where the elements are skipped.
  expectCases({
    {"return hash({a = 1}) == hash({b = [2]})", "true"},
    {"return deep_hash({a = 1, b = 2}) == deep_hash({a = 1, b = 2})", "true"},
    {"return deep_hash({a = 1}) == deep_hash({a = 2})", "false"},
    {"return deep_hash([1], 1) == deep_hash([2], 1)", "true"},
    {"return hash(print)", "error: unsupported type for hashing"},
    {"return deep_hash([1, print], 2)", "error: unsupported type for hashing"},
    {"return deep_hash([1, print], 1) >= 0", "true"},
    {"return deep_hash(1, 0)", "error: hashing depth must be >= 1"},
    {"return deep_hash(1, -3)", "error: hashing depth must be >= 1"},
    // Deeper than the depth, and a table that holds itself: both end where the depth ends.
    {"local a = 1; for (local i = 0; i < 300; i++) a = [a]; return deep_hash(a) >= 0", "true"},
    {"let t = {}; t.me <- t; return deep_hash(t, 100000) >= 0", "true"},
  });
}

TEST_F(SqStdMath, MinMaxClampKeepTheirTypes)
{
  // The chosen argument comes back with its own type, and on a tie the earlier one stays: max(1,
  // 1.0) is 1 and max(1.0, 1) is 1f. The lowest integer has no positive counterpart, so abs
  // returns it unchanged.
  expectCases({
    {"return max(1, 1.0)", "1"},
    {"return max(1.0, 1)", "1f"},
    {"return min(2, 1.0, 1)", "1f"},
    {"return min(3, 2, 5.5, -1)", "-1"},
    {"return max(3, 7.5, 2)", "7.5f"},
    {"return max(1, \"a\")", "error: parameter 2 of 'max' has an invalid type 'string' ; expected: 'integer|float'"},
    {"return min(1, 2, \"a\")", "error: parameter 3 of 'min' has an invalid type 'string' ; expected: 'integer|float'"},
    {"return clamp(5, 10, 0)", "error: Invalid clamp range: min>max"},
    {"return clamp(-1, 0, 10)", "0"},
    {"return clamp(11, 0, 10.0)", "10f"},
    {"return clamp(5.0, 0, 10)", "5f"},
    {"return clamp(5, 5.0, 5)", "5"},
    {"return [abs(-3), abs(-2.5), fabs(-3), abs(-0x7FFFFFFFFFFFFFFF - 1)]",
      "[3, 2.5f, 3f, -9223372036854775808]"},
    {"return [asin(2), asin(-2), acos(2), acos(-2), sqrt(4), pow(2, 10)]",
      "[1.5708f, -1.5708f, 0f, 3.14159f, 2f, 1024f]"},
  });
}

TEST_F(SqStdMath, RoundingTables)
{
  struct Row
  {
    const char *x, *floor, *ceil, *round;
  };
  // Halves round away from zero. 0.49999997 is the largest float below 0.5; adding 0.5 to it in
  // float arithmetic gives 1, so a round built as floor(x + 0.5) would fail this row.
  const Row rows[] = {
    {"2.5", "2f", "3f", "3f"},
    {"-2.5", "-3f", "-2f", "-3f"},
    {"-0.5", "-1f", "0f", "-1f"},
    {"0.49999997", "0f", "1f", "0f"},
    {"1.5", "1f", "2f", "2f"},
    {"-1.5", "-2f", "-1f", "-2f"},
    {"8388607.5", "8.38861e+06f", "8.38861e+06f", "8.38861e+06f"},
    {"8388608.0", "8.38861e+06f", "8.38861e+06f", "8.38861e+06f"},
    {"-8388607.5", "-8.38861e+06f", "-8.38861e+06f", "-8.38861e+06f"},
    {"1e10", "1e+10f", "1e+10f", "1e+10f"},
    {"3", "3f", "3f", "3f"},
  };
  // Six printed digits can't tell 8388607 from 8388608, so these rows check only the rough size
  // near 2^23. The bit comparisons below do tell them apart: 1258291198 against 1258291200.
  for (const Row &r : rows)
    EXPECT_EQ(runSource(std::string("let x = ") + r.x + "; return [floor(x), ceil(x), round(x)]", "f.nut"),
      std::string("[") + r.floor + ", " + r.ceil + ", " + r.round + "]")
      << r.x;
  // Exact values around 2^23, compared bit for bit.
  expectCases({
    {"return [castf2i(floor(8388607.5)), castf2i(ceil(8388607.5)), castf2i(round(8388607.5))]",
      "[1258291198, 1258291200, 1258291200]"},
    {"return [castf2i(floor(8388609.0)), castf2i(round(-8388609.0))]", "[1258291201, 3405774849]"},
    {"let inf = casti2f(0x7F800000); return [floor(inf) == inf, castf2i(round(casti2f(0x7FC00000)))]",
      "[true, 2143289344]"},
  });
}
} // namespace
