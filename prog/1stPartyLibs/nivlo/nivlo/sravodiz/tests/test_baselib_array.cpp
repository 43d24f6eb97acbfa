// The array methods: elements and size, reads, frozen references, and the callback convention.
#include "baselib_fixture.h"
#include <math.h>

class VmBaseArray : public VmBaseFixture
{
};

namespace
{
// One entry per call of record, shared by the tests in this file. Clear it before a check that
// compares it, or entries from earlier callbacks remain.
std::vector<std::string> calls;

// Records its arguments after `this` and answers whether the first is an even integer.
SQInteger record(HSRAVODIZVM v)
{
  // The loop starts at slot 1, which is this, so every entry opens with the receiver: an element 1
  // at index 0 gives "null 1 0".
  std::string s;
  for (SQInteger i = 1; i <= sq_gettop(v); i++)
    s += (i > 1 ? " " : "") + VmBaseFixture::render(v->GetAt(v->_stackbase + i - 1));
  calls.push_back(s);
  // The slot after this holds the element for most methods but the accumulator for reduce. The
  // callback therefore needs at least one argument, and a value that is not an integer answers
  // false.
  const tagSQObject &first = v->GetAt(v->_stackbase + 1);
  v->Push(SQObjectPtr(sq_type(first) == OT_INTEGER && _integer(first) % 2 == 0));
  return 1;
}
// value * 10, throwing null for odd values.
SQInteger tens_of_even(HSRAVODIZVM v)
{
  // Reads the argument as an integer without checking its type, so it fits only arrays of
  // integers.
  const SQInteger x = _integer(v->GetAt(v->_stackbase + 1));
  // The remainder is non-zero for negative odd values too. Throwing null is how a map callback
  // leaves its element out; other methods treat it as a plain failure, and because null is not a
  // string it shows up there as "<not a string>".
  if (x % 2)
  {
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  v->Push(SQObjectPtr(x * 10));
  return 1;
}
// Fails with a string, in contrast to tens_of_even: map passes this error on instead of skipping
// the element.
SQInteger fails(HSRAVODIZVM v) { return sq_throwerror(v, "callback broke"); }
SQInteger int_order(HSRAVODIZVM v)
{
  // The sign of the difference gives the order: negative when the first value belongs before the
  // second.
  v->Push(SQObjectPtr(_integer(v->GetAt(v->_stackbase + 1)) - _integer(v->GetAt(v->_stackbase + 2))));
  return 1;
}
// Appends to the array it is given (argument 4) and answers 1.
SQInteger grows(HSRAVODIZVM v)
{
  // Slots count from this at offset 0, so offset 3 is the array. That is present only when the
  // callback is registered to receive four parameters.
  _array(v->GetAt(v->_stackbase + 3))->_values.push_back(SQObjectPtr(SQInteger(0)));
  v->Push(SQObjectPtr(SQInteger(1)));
  return 1;
}
} // namespace

TEST_F(VmBaseArray, ExtendingInALoopMovesTheArrayRarely)
{
  const SQObjectPtr grown = A({}), one = A({I(7)});
  int moves = 0;
  for (int i = 0; i < 2000; i++)
  {
    // Compares capacities around each call to count reallocations. Doubling from 1 to 2048 takes
    // eleven steps, so the bound of 30 also admits a smaller growth factor but not a copy on every
    // one of the 2000 calls.
    const auto capacity = _array(grown)->_values.capacity();
    _array(grown)->Extend(_array(one));
    moves += _array(grown)->_values.capacity() != capacity;
  }
  EXPECT_EQ(_array(grown)->_values.size(), 2000u);
  // Sized exactly for every call, the array is copied each time: a loop of extends costs the square.
  EXPECT_LE(moves, 30);
}

TEST_F(VmBaseArray, ElementsAndSize)
{
  // Kept in a variable because tables are compared by identity: indexof finds this very table, but
  // not another empty one.
  const SQObjectPtr t = T({});
  // A row gives receiver, method, arguments and the rendered outcome, where a leading exclamation
  // mark stands for an error. Float arguments are cut to integers, so 1.5 inserts at index 1.
  // Insert and remove refuse negative indexes, while swap counts them from the end and refuses -4
  // on three elements. Slice counts from the end as well but clamps instead of failing: on three
  // elements slice(1, -1) ends before index 2 and gives [2].
  runCases({
    {A({I(1)}), "append", {I(2), S("x")}, "[1, 2, \"x\"]"},
    {A({}), "append", {}, "!wrong number of parameters passed to native closure 'append' (1 passed, at least 2 required)"},
    {A({I(1)}), "extend", {A({I(2)}), A({I(3), I(4)})}, "[1, 2, 3, 4]"},
    {A({I(1)}), "extend", {A({I(2)}), I(3)}, "!only arrays can be used to extend array"},
    {A({I(1), I(2)}), "pop", {}, "2"},
    {A({}), "pop", {}, "!empty array"},
    {A({I(1), I(2)}), "top", {}, "2"},
    {A({}), "top", {}, "!top() on a empty array"},
    {A({I(1), I(2)}), "insert", {I(2), I(3)}, "[1, 2, 3]"},
    {A({I(1), I(2)}), "insert", {I(0), I(0)}, "[0, 1, 2]"},
    {A({I(1), I(2)}), "insert", {F(1.5f), I(9)}, "[1, 9, 2]"},
    {A({I(1), I(2)}), "insert", {I(3), I(3)}, "!index out of range"},
    {A({I(1), I(2)}), "insert", {I(-1), I(3)}, "!index out of range"},
    {A({I(1), I(2)}), "insert", {F(NAN), I(3)}, "!index out of range"},
    {A({I(1), I(2)}), "insert", {F(1e30f), I(3)}, "!index out of range"},
    {A({I(1), I(2), I(3)}), "remove", {I(1)}, "2"},
    {A({I(1), I(2)}), "remove", {I(-1)}, "!idx out of range"},
    {A({I(1), I(2)}), "remove", {I(2)}, "!idx out of range"},
    {A({I(1), I(2)}), "remove", {F(INFINITY)}, "!idx out of range"},
    {A({I(1), I(2)}), "resize", {I(0)}, "[]"},
    {A({I(1)}), "resize", {I(3)}, "[1, null, null]"},
    {A({I(1)}), "resize", {I(3), S("d")}, "[1, \"d\", \"d\"]"},
    {A({I(1), I(2)}), "resize", {F(1.9f)}, "[1]"},
    {A({I(1)}), "resize", {I(-1)}, "!resizing to negative length"},
    {A({I(1)}), "resize", {F(NAN)}, "!resizing to negative length"},
    {A({I(1)}), "resize", {F(1e30f)}, "!resizing to negative length"},
    {A({I(1), I(2), I(3)}), "reverse", {}, "[3, 2, 1]"},
    {A({}), "reverse", {}, "[]"},
    {A({I(1), I(2)}), "clear", {}, "[]"},
    {A({I(1)}), "replace", {A({I(2), I(3)})}, "[2, 3]"},
    {A({I(1)}), "replace_with", {A({})}, "[]"},
    {A({I(1), I(2), I(3)}), "swap", {I(0), I(-1)}, "[3, 2, 1]"},
    {A({I(1), I(2), I(3)}), "swap", {I(0), I(3)}, "!index is out of range"},
    {A({I(1), I(2), I(3)}), "swap", {I(-4), I(0)}, "!index is out of range"},
    {A({I(1), I(2), I(3)}), "swap", {F(NAN), I(0)}, "!index is out of range"},
    {A({I(1), I(2), I(3)}), "slice", {I(-2)}, "[2, 3]"},
    {A({I(1), I(2), I(3)}), "slice", {I(5)}, "[]"},
    {A({I(1), I(2), I(3)}), "slice", {I(1), I(-1)}, "[2]"},
    {A({I(1), I(2), I(3)}), "slice", {I(-10), I(10)}, "[1, 2, 3]"},
    {A({I(1), I(2), I(3)}), "slice", {F(NAN), F(INFINITY)}, "[]"},
    {A({}), "slice", {}, "[]"},
    {A({I(1), I(2)}), "hasindex", {I(1)}, "true"},
    {A({I(1), I(2)}), "hasindex", {I(2)}, "false"},
    {A({I(1), I(2)}), "hasindex", {I(-1)}, "false"},
    {A({I(5), I(1)}), "indexof", {F(1.0f)}, "1"},
    {A({}), "indexof", {I(1)}, "null"},
    {A({S("a"), t}), "indexof", {t}, "1"},
    {A({S("a"), T({})}), "indexof", {t}, "null"},
    {A({I(1)}), "contains", {F(1.0f)}, "true"},
    {A({I(1)}), "contains", {S("1")}, "false"},
    {A({I(1)}), "hasvalue", {I(1)}, "true"},
    {A({S("a"), S("b")}), "totable", {}, "{\"a\": \"a\", \"b\": \"b\"}"},
    {A({I(1), B(true), F(2.5f)}), "totable", {}, "{1: 1, 2.5f: 2.5f, true: true}"},
    {A({A({S("k"), I(1)}), A({I(2), S("v")})}), "totable", {}, "{\"k\": 1, 2: \"v\"}"},
    {A({}), "totable", {}, "{}"},
    {A({S("a"), A({S("k"), I(1)})}), "totable", {},
      "!totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]"},
    {A({A({S("k"), I(1)}), S("a")}), "totable", {},
      "!totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]"},
    {A({A({S("k"), I(1), I(2)})}), "totable", {},
      "!totable() expected array of pairs [[key, value], ...], size of the each pair array must be exactly 2 elements"},
    {A({S("a"), T({})}), "totable", {},
      "!totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]"},
  });
  // A table default goes into every new slot; replace_with of the array itself keeps its contents.
  const SQObjectPtr a = A({});
  // The default is stored by reference and not cloned: both new slots hold the same table, so a
  // change through one is visible through the other.
  ASSERT_TRUE(call(a, "resize", {I(2), t}).ok);
  EXPECT_EQ(_rawval(_array(a)->_values[0]), _rawval(t));
  EXPECT_EQ(_rawval(_array(a)->_values[1]), _rawval(t));
  // Source and destination are the same array here. Emptying the destination before reading the
  // source would lose the elements.
  const SQObjectPtr self = A({I(1), I(2)});
  EXPECT_EQ(run(self, "replace_with", {self}), "[1, 2]");
  EXPECT_EQ(run(self, "replace", {self}), "[1, 2]");
  // Storage shrinks to the size when it is at least four times larger.
  const SQObjectPtr big = A({});
  // Going from 40 elements to 10 reaches the factor of four, so the storage is cut to exactly 10.
  ASSERT_TRUE(call(big, "resize", {I(40)}).ok);
  ASSERT_TRUE(call(big, "resize", {I(10)}).ok);
  EXPECT_EQ(_array(big)->_values.capacity(), 10u);
  // Five pops leave 5 elements in storage for 10. That is less than four times the size, so the
  // storage stays.
  for (int i = 0; i < 5; i++)
    ASSERT_TRUE(call(big, "pop").ok);
  EXPECT_EQ(_array(big)->_values.capacity(), 10u);
  // Two more pops leave 3 elements, and 10 is still below four times 3.
  ASSERT_TRUE(call(big, "pop").ok);
  ASSERT_TRUE(call(big, "pop").ok);
  EXPECT_EQ(_array(big)->_values.capacity(), 10u) << "four elements are never shrunk";
  ASSERT_TRUE(call(big, "clear").ok);
  EXPECT_EQ(_array(big)->_values.capacity(), 10u) << "clear keeps the storage";
}

// An array counts its elements in 32 bits: a size or index past that is refused or out of range, never
// taken modulo 2^32.
TEST_F(VmBaseArray, SizesAndIndexesPastWhatAnArrayHolds)
{
  // One more than 2^32, so its low 32 bits are 1. The sums below are chosen so that those low bits
  // would be acceptable: big + 4 would pass as size 5, and big - 1 as size 0.
  const SQInteger big = (SQInteger(1) << 32) + 1;
  const SQObjectPtr Array = ss->_array_default_type_methods;
  EXPECT_EQ(outcome(call_value(v, Array, {I(big + 4)})), "!array size too large");
  EXPECT_EQ(outcome(call_value(v, Array, {I(big - 1)})), "!array size too large");
  // This float lies beyond the signed 64-bit range, and it is reported as a negative size rather
  // than as one that is too large.
  EXPECT_EQ(outcome(call_value(v, Array, {F(1e19f)})), "!array size must be non-negative");
  // All rows share this array, so each refusal must leave it intact for the next. Cut to 32 bits,
  // insert would see index 2, remove 1 and swap 1 or -1, all valid for two elements. Likewise
  // slice(big) would give [2] and slice(0, big) would give [1], instead of the results expected
  // here.
  const SQObjectPtr kept = A({I(1), I(2)});
  runCases({
    {kept, "resize", {I(big + 2)}, "!resizing to too large length"},
    {kept, "resize", {I(big - 1), S("d")}, "!resizing to too large length"},
    {kept, "insert", {I(big + 1), I(0)}, "!index out of range"},
    {kept, "remove", {I(big)}, "!idx out of range"},
    {kept, "swap", {I(big), I(0)}, "!index is out of range"},
    {kept, "swap", {I(-big), I(0)}, "!index is out of range"},
    {kept, "hasindex", {I(big)}, "false"},
    {kept, "slice", {I(big)}, "[]"},
    {kept, "slice", {I(0), I(big)}, "[1, 2]"},
  });
  EXPECT_EQ(render(kept), "[1, 2]") << "a refused size changes nothing";
  // The API's resize refuses such a size too.
  sq_pushobj(v, kept);
  // The low bits of this size are 3, so a shortened value would grow the array instead of failing.
  EXPECT_EQ(sq_arrayresize(v, -1, big + 2), SQ_ERROR);
  EXPECT_EQ(render(v->_lasterror), "\"size too large\"");
  sq_poptop(v);
  EXPECT_EQ(render(kept), "[1, 2]");
}

TEST_F(VmBaseArray, StoredWeakReferencesAndResolvedReads)
{
  // This handle keeps the target alive. A weak reference does not, and the rows below need it to
  // resolve.
  const SQObjectPtr t = T({});
  sq_pushobj(v, t);
  // Puts the weak reference on top of the stack. It is copied into wr before the stack is cleared.
  sq_weakref(v, -1);
  const SQObjectPtr wr = v->Top();
  sq_settop(v, 0);
  // Pop, top and slice hand out the stored weak reference itself, while remove returns the table
  // behind it. The two searches also look through the reference, so they find the table although
  // the slot holds only a weak reference to it.
  runCases({
    {A({wr}), "pop", {}, "<weakref>"},
    {A({wr}), "top", {}, "<weakref>"},
    {A({wr}), "remove", {I(0)}, "{}"},
    {A({wr}), "indexof", {t}, "0"},
    {A({wr}), "contains", {t}, "true"},
    {A({wr}), "slice", {}, "[<weakref>]"},
  });
}

TEST_F(VmBaseArray, MutatorsRefuseFrozenReferences)
{
  // Three parameters: this and the two values to compare.
  const SQObjectPtr cmp = native(int_order, 3);
  // Sort appears with and without a comparison function, so that both ways of calling it are
  // refused. A new mutating method needs a row here to be covered.
  const std::vector<std::pair<const char *, std::vector<SQObjectPtr>>> mutators = {{"append", {I(1)}},
    {"extend", {A({I(1)})}}, {"pop", {}}, {"insert", {I(0), I(1)}}, {"remove", {I(0)}}, {"resize", {I(5)}},
    {"reverse", {}}, {"sort", {}}, {"sort", {cmp}}, {"clear", {}}, {"apply", {native(record)}},
    {"replace", {A({})}}, {"replace_with", {A({})}}, {"swap", {I(0), I(1)}}};
  for (const auto &[name, args] : mutators)
  {
    // Frozen is a property of the reference and not of the array: f and a lead to the same
    // elements. That is why the contents can be checked through a, and why the same call succeeds
    // through it afterwards.
    const SQObjectPtr a = A({I(3), I(1), I(2)}), f = frozen(a);
    calls.clear();
    EXPECT_EQ(outcome(call_method(v, f, name, args.data(), args.size())), "!Cannot modify immutable object") << name;
    EXPECT_EQ(render(a), "[3, 1, 2]") << name;
    // The refusal has to come before any callback runs, since a callback could have effects of its
    // own. The list is cleared in every round because the later successful apply fills it.
    EXPECT_TRUE(calls.empty()) << name << " called its callback";
    // The same array through an unfrozen reference can be changed.
    EXPECT_TRUE(call_method(v, a, name, args.data(), args.size()).ok) << name;
  }
  // Readers work on frozen references.
  const SQObjectPtr f = frozen(A({I(1), I(2)}));
  // The callback answers whether the value is even, so 1 and 2 become false and true.
  EXPECT_EQ(run(f, "map", {native(record)}), "[false, true]");
  EXPECT_EQ(run(f, "slice", {I(1)}), "[2]");
  EXPECT_EQ(run(f, "len"), "2");
}

TEST_F(VmBaseArray, CallbackConvention)
{
  const SQObjectPtr a = A({I(1), I(2), I(3)});
  struct Arity
  {
    SQObjectPtr fn;
    std::vector<std::string> each; // what `each` passes to the callback, per element
  };
  // Natives with nparamscheck > 0 take that many; 0 or negative: the most (value, index, array).
  const std::vector<Arity> arities = {
    {native(record, 2), {"null 1", "null 2", "null 3"}},
    {native(record, 3), {"null 1 0", "null 2 1", "null 3 2"}},
    {native(record, 4), {"null 1 0 [1, 2, 3]", "null 2 1 [1, 2, 3]", "null 3 2 [1, 2, 3]"}},
    {native(record, 0), {"null 1 0 [1, 2, 3]", "null 2 1 [1, 2, 3]", "null 3 2 [1, 2, 3]"}},
    {native(record, -2), {"null 1 0 [1, 2, 3]", "null 2 1 [1, 2, 3]", "null 3 2 [1, 2, 3]"}},
    {native(record, 1), {"null 1", "null 2", "null 3"}}, // clamped up: the callee's check then refuses
    {native(record, 9), {"null 1 0 [1, 2, 3]", "null 2 1 [1, 2, 3]", "null 3 2 [1, 2, 3]"}},
  };
  for (size_t i = 0; i < arities.size(); i++)
  {
    calls.clear();
    const MethodResult r = call(a, "each", {arities[i].fn});
    const SQInteger n = _nativeclosure(arities[i].fn)->_nparamscheck;
    // The number of values passed is kept between 2 and 4, counting this. A declared 1 is raised
    // to 2 and a declared 9 lowered to 4, so the callee's own check fails with those two numbers.
    // These rows skip the comparison with their each lists.
    if (n == 1 || n == 9)
    {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "wrong number of parameters passed to native closure 'cb' (" + std::to_string(n == 1 ? 2 : 4) +
                           " passed, " + std::to_string(n) + " required)");
      continue;
    }
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(render(r.value), "null");
    EXPECT_EQ(calls, arities[i].each) << "arity row " << i;
  }
  // Script closures: the declared parameters (this included) decide.
  EXPECT_EQ(run(a, "map", {script("return @(v) v * 2")}), "[2, 4, 6]");
  // With the index as second parameter the results are 1 * 10 + 0, 2 * 10 + 1 and 3 * 10 + 2.
  EXPECT_EQ(run(a, "map", {script("return @(v, i) v * 10 + i")}), "[10, 21, 32]");
  EXPECT_EQ(run(a, "map", {script("return @(v, i, arr) arr.len()")}), "[3, 3, 3]");
  EXPECT_EQ(run(a, "map", {script("return function(v, i, arr) { return this }")}), "[null, null, null]");
  // Comparing the first 30 characters fixes the kind of error without depending on the closure's
  // name and the counts that follow.
  EXPECT_EQ(run(a, "map", {script("return @() 1")}).substr(0, 30), "!wrong number of parameters pa");
  EXPECT_EQ(run(a, "map", {script("return @(p, q, r, s) 1")}).substr(0, 30), "!wrong number of parameters pa");
  EXPECT_EQ(run(a, "reduce", {script("return @(acc, v) acc + v")}), "6");
  EXPECT_EQ(run(a, "reduce", {script("return @(acc, v) acc + v"), I(10)}), "16");
  // Without an initial value the first element becomes the accumulator and the walk starts at
  // index 1: 1 + 1 * 3 gives 4, then 4 + 2 * 3 gives 10.
  EXPECT_EQ(run(a, "reduce", {script("return @(acc, v, i, arr) acc + i * arr.len()")}), "10");
  EXPECT_EQ(run(A({}), "reduce", {script("return @(acc, v) acc + v")}), "null");
  EXPECT_EQ(run(A({}), "reduce", {script("return @(acc, v) acc + v"), I(10)}), "10");
  EXPECT_EQ(run(a, "reduce", {script("return @(acc) acc")}).substr(0, 30), "!wrong number of parameters pa");
  calls.clear();
  EXPECT_EQ(run(A({I(4)}), "reduce", {native(record, 0)}), "4") << "one element, no initial: no call";
  EXPECT_TRUE(calls.empty());
  // With an initial value even the first element goes through the callback. The accumulator 0 is
  // even, so the first call answers true; the second receives that true, which is not an integer,
  // and answers false. Counting this, reduce passes up to five values.
  EXPECT_EQ(run(A({I(4), I(5)}), "reduce", {native(record, 0), I(0)}), "false");
  EXPECT_EQ(calls, (std::vector<std::string>{"null 0 4 0 [4, 5]", "null true 5 1 [4, 5]"}));
}

TEST_F(VmBaseArray, CallbackMethods)
{
  // Shared by the rows that do not change their receiver; the apply rows build arrays of their
  // own.
  const SQObjectPtr a = A({I(1), I(2), I(3), I(4)});
  // In map the null thrown for 1 and 3 drops those elements, leaving [20, 40]. The same null stops
  // filter and apply with an error. An empty receiver succeeds even with a failing callback, since
  // there is no element to call it for. Findvalue returns null or the given default when no
  // element matches.
  runCases({
    {a, "map", {native(tens_of_even, 2)}, "[20, 40]"},
    {a, "map", {native(fails, 2)}, "!callback broke"},
    {A({}), "map", {native(fails, 2)}, "[]"},
    {a, "filter", {native(record, 2)}, "[2, 4]"},
    {a, "filter", {native(tens_of_even, 2)}, "!<not a string>"},
    {a, "findindex", {native(record, 2)}, "1"},
    {A({I(1), I(3)}), "findindex", {native(record, 2)}, "null"},
    {a, "findvalue", {native(record, 2)}, "2"},
    {A({I(1)}), "findvalue", {native(record, 2)}, "null"},
    {A({I(1)}), "findvalue", {native(record, 2), S("none")}, "\"none\""},
    {A({I(1)}), "findvalue", {native(record, 2), S("none"), I(1)}, "!Too many arguments for findvalue()"},
    {a, "each", {native(fails, 2)}, "!callback broke"},
    {A({I(1), I(2)}), "apply", {native(tens_of_even, 2)}, "!<not a string>"},
    {A({I(2), I(4)}), "apply", {native(tens_of_even, 2)}, "[20, 40]"},
  });
  // apply keeps what it replaced before a failure.
  const SQObjectPtr b = A({I(2), I(3), I(4)});
  // The 2 is already replaced by 20 when the 3 throws, and the 4 is not reached. A failed apply
  // therefore leaves the array partly changed.
  EXPECT_FALSE(call(b, "apply", {native(tens_of_even, 2)}).ok);
  EXPECT_EQ(render(b), "[20, 3, 4]");
  // A callback that grows the array: the walk covers the length at the start, each and findindex the
  // length at every step (stopped here by a findindex answer).
  const SQObjectPtr c = A({I(1), I(2)});
  // The callback runs twice and appends a 0 each time, so the result has two elements while the
  // array ends with four.
  EXPECT_EQ(run(c, "map", {native(grows, 4)}), "[1, 1]");
  EXPECT_EQ(render(c), "[1, 2, 0, 0]");
  // A callback that shrinks it: past the end the previous step's value is passed again.
  const SQObjectPtr d = A({I(5), I(6), I(7)});
  calls.clear();
  // The steps start with three, two and one elements. The first two pass 5 and 6; at index 2 the
  // array holds only the 5, so the 6 is passed again, and the last pop empties the array.
  const SQObjectPtr popper = script("return function(v, i, arr) { arr.pop(); return v }");
  EXPECT_EQ(run(d, "map", {popper}), "[5, 6, 6]");
  EXPECT_EQ(render(d), "[]");
}
