// Array sort: results against std::sort, the comparator calls against the heap's own sequence, and the
// comparator's faults.
#include "baselib_fixture.h"
#include <algorithm>
#include <random>

// Runs the array's sort method and checks it from three sides: the final order against std::sort,
// the exact sequence of comparator calls against a plain C++ heap sort, and the message produced
// when a comparator throws, returns a non-number or disturbs the array. The native comparators
// read their two operands from the VM stack and report through file-level variables, since a plain
// function pointer can carry no state of its own. A test therefore has to set or clear those
// variables before the call that depends on them.
class VmBaseSort : public VmBaseFixture
{
protected:
  SQObjectPtr ints(const std::vector<SQInteger> &xs)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (SQInteger x : xs)
      _array(a)->_values.push_back(SQObjectPtr(x));
    return a;
  }
  // Reads the elements through _integer with no type test, so it fits only arrays known to hold
  // integers.
  static std::vector<SQInteger> values(const SQObjectPtr &a)
  {
    std::vector<SQInteger> out;
    for (const SQObjectPtr &e : _array(a)->_values)
      out.push_back(_integer(e));
    return out;
  }
};

namespace
{
std::vector<std::pair<SQInteger, SQInteger>> compared;
SQFloat answer = 0;

// Slot 0 of the frame is `this`, so the operands are 1 and 2; that is why the comparators are
// registered with a count of 3.
SQInteger arg_int(HSRAVODIZVM v, int n) { return _integer(v->GetAt(v->_stackbase + n)); }

// a - b, recording the pair.
SQInteger by_value(HSRAVODIZVM v)
{
  compared.push_back({arg_int(v, 1), arg_int(v, 2)});
  v->Push(SQObjectPtr(arg_int(v, 1) - arg_int(v, 2)));
  return 1;
}
// Descending by value.
SQInteger descending(HSRAVODIZVM v)
{
  v->Push(SQObjectPtr(arg_int(v, 2) - arg_int(v, 1)));
  return 1;
}
SQInteger constant(HSRAVODIZVM v)
{
  compared.push_back({arg_int(v, 1), arg_int(v, 2)});
  // Pushed as a float, so the caller has to turn a fraction into an ordering.
  v->Push(SQObjectPtr(answer));
  return 1;
}
SQInteger not_a_number(HSRAVODIZVM v)
{
  // The call itself succeeds with a string result, which exercises the check on the result's type
  // and not the path for a throwing comparator.
  v->Push(SQObjectPtr(v->_sharedstate, "less", -1));
  return 1;
}
SQInteger fails(HSRAVODIZVM v) { return sq_throwerror(v, "comparator broke"); }
SQInteger throws_null(HSRAVODIZVM v)
{
  // The thrown value is not a string, so there is no text to pass on and the sort's generic
  // message is expected.
  sq_pushnull(v);
  return sq_throwobject(v);
}
SQInteger throws_integer(HSRAVODIZVM v)
{
  sq_pushinteger(v, 7);
  return sq_throwobject(v);
}
// Global so that the native comparators can reach the array being sorted; ComparatorFaults fills
// it for each case and releases it at the end.
SQObjectPtr resized_array;
SQInteger appends(HSRAVODIZVM v)
{
  _array(resized_array)->_values.push_back(SQObjectPtr(SQInteger(0)));
  v->Push(SQObjectPtr(SQInteger(1)));
  return 1;
}
SQInteger swaps_storage(HSRAVODIZVM v)
{
  // Same length, new storage (a reallocation may grow the block in place, so grow until it moves).
  auto &values = _array(resized_array)->_values;
  // Kept only for comparing addresses and never dereferenced, because the block may already have
  // been released. The length stays the same, so a check of the size alone would not notice this
  // change.
  const SQObjectPtr *before = values.begin();
  while (values.begin() == before)
    values._realloc(values.capacity() * 2 + 8);
  v->Push(SQObjectPtr(SQInteger(-1)));
  return 1;
}
int handled = 0;
SQInteger count_handler(HSRAVODIZVM)
{
  handled++;
  return 0;
}
// Less than itself, greater than anything else.
SQInteger self_less(HSRAVODIZVM v)
{
  // On [1, 2] the root is not below its neighbour, so node 0 picks itself as child; the
  // self-comparison then says "less", and an unguarded sift would swap node 0 with itself for
  // ever.
  v->Push(SQObjectPtr(SQInteger(arg_int(v, 1) == arg_int(v, 2) ? -1 : 1)));
  return 1;
}

// The heap sort as the array sort runs it (node 0 is its own first child), over plain integers with a
// recorded comparison.
template <class Cmp>
void reference_sort(std::vector<SQInteger> &a, Cmp cmp)
{
  // Sifts down a max-heap whose node r has children 2r and 2r+1. A tie between children takes the
  // right one, and a root equal to its child stops; both choices show in the recorded calls, so
  // they must match the real sort.
  auto sift = [&](SQInteger root, SQInteger bottom) {
    while (root * 2 <= bottom)
    {
      SQInteger c = root * 2;
      if (c < bottom && cmp(a[size_t(c)], a[size_t(c + 1)]) <= 0)
        c++;
      if (cmp(a[size_t(root)], a[size_t(c)]) >= 0)
        return;
      std::swap(a[size_t(root)], a[size_t(c)]);
      root = c;
    }
  };
  const SQInteger n = SQInteger(a.size());
  if (n < 2)
    return;
  for (SQInteger i = n / 2; i >= 0; i--)
    sift(i, n - 1);
  // Moves the largest element behind the shrinking heap. {3, 1, 2} is first built into {3, 2, 1},
  // then becomes {1, 2, 3}, is sifted to {2, 1, 3} and ends as {1, 2, 3}. The last sift(0, 0)
  // still compares element 0 with itself.
  for (SQInteger i = n - 1; i >= 1; i--)
  {
    std::swap(a[0], a[size_t(i)]);
    sift(0, i - 1);
  }
}
} // namespace

TEST_F(VmBaseSort, MatchesStdSortOnRandomArrays)
{
  std::mt19937 rng(38);
  for (int round = 0; round < 60; round++)
  {
    // Rounds 0 to 49 give lengths 0 to 49, empty and single arrays included; the last ten give 550
    // to 559.
    const size_t n = round < 50 ? size_t(round) : size_t(500 + round);
    std::uniform_int_distribution<SQInteger> pick(-20, round % 2 ? 20 : 100000); // odd rounds: many duplicates
    std::vector<SQInteger> xs(n);
    for (SQInteger &x : xs)
      x = pick(rng);
    std::vector<SQInteger> up = xs, down = xs;
    std::sort(up.begin(), up.end());
    std::sort(down.begin(), down.end(), std::greater<SQInteger>());
    // Three separate arrays, because sort reorders its receiver in place.
    const SQObjectPtr plain = ints(xs), withCmp = ints(xs), desc = ints(xs);
    const MethodResult r = call(plain, "sort");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(_rawval(r.value), _rawval(plain)) << "the result is the array";
    EXPECT_EQ(values(plain), up) << "n = " << n;
    ASSERT_TRUE(call(withCmp, "sort", {native(by_value, 3)}).ok);
    EXPECT_EQ(values(withCmp), up) << "n = " << n;
    ASSERT_TRUE(call(desc, "sort", {native(descending, 3)}).ok);
    EXPECT_EQ(values(desc), down) << "n = " << n;
  }
  // Mixed numbers by the VM's ordering; strings by their bytes.
  EXPECT_EQ(run(A({F(2.5f), I(1), F(-1), I(3)}), "sort"), "[-1f, 1, 2.5f, 3]");
  EXPECT_EQ(run(A({S("b"), S("ab"), S("a")}), "sort"), "[\"a\", \"ab\", \"b\"]");
  // A script comparator.
  EXPECT_EQ(run(ints({3, 1, 2}), "sort", {script("return @(a, b) b <=> a")}), "[3, 2, 1]");
}

TEST_F(VmBaseSort, ComparatorCallsFollowTheHeap)
{
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 2, 3, 4, 5, 8, 13, 64, 257})
  {
    std::vector<SQInteger> xs(n);
    // With 50 possible values, the lengths 64 and 257 must contain duplicates, which exercises the
    // tie rules.
    for (SQInteger &x : xs)
      x = SQInteger(rng() % 50);
    std::vector<std::pair<SQInteger, SQInteger>> expected;
    std::vector<SQInteger> ref = xs;
    reference_sort(ref, [&](SQInteger a, SQInteger b) {
      expected.push_back({a, b});
      return a - b;
    });
    compared.clear();
    const SQObjectPtr a = ints(xs);
    ASSERT_TRUE(call(a, "sort", {native(by_value, 3)}).ok);
    EXPECT_EQ(compared, expected) << "n = " << n;
    EXPECT_EQ(values(a), ref);
  }
  // 0.9 truncates to 0: every pair counts as equal, and the heap moves elements as it does for equal ones.
  for (SQFloat f : {0.9f, -0.9f, 0.0f})
  {
    answer = f;
    const std::vector<SQInteger> xs = {5, 3, 8, 1, 9, 2};
    std::vector<SQInteger> ref = xs;
    // With all pairs equal the build phase moves nothing and only the extraction swaps act, so {5,
    // 3, 8, 1, 9, 2} ends as {3, 8, 1, 9, 2, 5}.
    reference_sort(ref, [](SQInteger, SQInteger) { return SQInteger(0); });
    const SQObjectPtr a = ints(xs);
    ASSERT_TRUE(call(a, "sort", {native(constant, 3)}).ok);
    EXPECT_EQ(values(a), ref) << f;
  }
}

TEST_F(VmBaseSort, ComparatorFaults)
{
  resized_array = ints({4, 2, 3, 1});
  const std::vector<std::pair<SQObjectPtr, std::string>> cases = {
    {native(fails, 3), "!comparator broke"},
    {native(throws_null, 3), "!compare func failed"},
    {native(throws_integer, 3), "!compare func failed"},
    {native(not_a_number, 3), "!numeric value expected as return value of the compare function"},
    {native(appends, 3), "!array resized during sort operation"},
    {native(swaps_storage, 3), "!array resized during sort operation"},
    {native(fails, 2), "!wrong number of parameters passed to native closure 'cb' (3 passed, 2 required)"},
  };
  for (const auto &[cmp, expect] : cases)
  {
    // Refilled for each case, since an earlier comparator may have left the array longer or partly
    // reordered.
    _array(resized_array)->_values.resize(0);
    for (SQInteger x : {4, 2, 3, 1})
      _array(resized_array)->_values.push_back(SQObjectPtr(x));
    EXPECT_EQ(run(resized_array, "sort", {cmp}), expect);
  }
  EXPECT_EQ(run(ints({1, 2}), "sort", {native(self_less, 3)}), "!inconsistent compare function");
  EXPECT_EQ(run(A({I(1), S("a")}), "sort"), "!comparison between '1' (type='integer') and 'a' (type='string')");
  EXPECT_EQ(run(A({I(1), S("a")}), "sort", {I(1)}),
    "!parameter 1 of 'sort' has an invalid type 'integer' ; expected: 'function|function'");
  // Short arrays are left alone without a call.
  compared.clear();
  EXPECT_EQ(run(ints({1}), "sort", {native(by_value, 3)}), "[1]");
  EXPECT_EQ(run(ints({}), "sort", {native(fails, 3)}), "[]");
  EXPECT_TRUE(compared.empty());
  // Drops the global's reference while the VM is still up; it would otherwise outlive this test.
  resized_array.Null();
  // The error handler does not run for a comparator's failure; it does for a failing map callback.
  handled = 0;
  const SQObjectPtr broken = script("return @(a, b) a.nosuch");
  sq_pushobj(v, native(count_handler));
  sq_seterrorhandler(v);
  EXPECT_EQ(run(ints({2, 1}), "sort", {broken}), "!the index 'nosuch' (type='string') does not exist");
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(run(ints({2, 1}), "map", {script("return @(a) a.nosuch")}), "!the index 'nosuch' (type='string') does not exist");
  EXPECT_EQ(handled, 1);
}
