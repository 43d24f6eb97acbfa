// Deduplication of data trees: sharing of equal small containers, freezing, cycles and deep trees.
#include "baselib_fixture.h"

class VmBaseDedup : public VmBaseFixture
{
protected:
  // Deduplicates the tree under root the way the global function does: from a stack slot.
  void dedup(const SQObjectPtr &root)
  {
    sq_pushobj(v, root);
    EXPECT_EQ(sq_deduplicate_object(v, -1), 0);
    EXPECT_TRUE(is_frozen(v->Top())) << "the stack slot's reference is frozen";
    sq_poptop(v);
  }
  static bool is_frozen(const tagSQObject &o) { return (o._flags & SQOBJ_FLAG_IMMUTABLE) != 0; }
  SQObjectPtr get(const SQObjectPtr &t, const char *key)
  {
    SQObjectPtr out;
    EXPECT_TRUE(_table(t)->Get(str(key), out)) << key;
    return out;
  }
  // Every container reference below o (o itself not counted) is frozen.
  static bool all_frozen_below(const SQObjectPtr &o, int depth = 0)
  {
    if (depth > 50)
      return true; // cycles
    auto check = [&](const SQObjectPtr &e) {
      if (sq_type(e) != OT_ARRAY && sq_type(e) != OT_TABLE)
        return true;
      return is_frozen(e) && all_frozen_below(e, depth + 1);
    };
    if (sq_type(o) == OT_ARRAY)
    {
      for (const SQObjectPtr &e : _array(o)->_values)
        if (!check(e))
          return false;
    }
    else if (sq_type(o) == OT_TABLE)
    {
      for (SQInteger i = 0; i < _table(o)->NodeCount(); i++)
        if (sq_key_in_use(_table(o)->_nodes[i].key) && !check(_table(o)->_nodes[i].val))
          return false;
    }
    return true;
  }
};

TEST_F(VmBaseDedup, EqualSmallArraysAndTablesAreShared)
{
  // Each pair in a tree of its own: a slot keeps only its last candidate, and strings hash by their
  // address, so two unrelated containers of one tree may share a slot by chance.
  struct Pair
  {
    const char *what;
    SQObjectPtr x, y;
    bool shared;
  };
  const Pair pairs[] = {
    {"equal arrays", A({I(1), S("x")}), A({I(1), S("x")}), true},
    {"equal tables", T({{S("k"), I(1)}, {S("m"), F(2.5f)}}), T({{S("k"), I(1)}, {S("m"), F(2.5f)}}), true},
    {"empty arrays", A({}), A({}), true},
    {"floats", A({F(1.5f)}), A({F(1.5f)}), true},
    {"1 and 1.0 differ by type", A({I(1)}), A({F(1.0f)}), false},
    {"tables with other keys than strings", T({{I(1), I(2)}}), T({{I(1), I(2)}}), false},
    {"arrays holding containers", A({A({I(7)})}), A({A({I(7)})}), false},
  };
  for (const Pair &p : pairs)
  {
    const SQObjectPtr root = T({{S("x"), p.x}, {S("y"), p.y}});
    dedup(root);
    EXPECT_TRUE(all_frozen_below(root)) << p.what;
    const SQObjectPtr x = get(root, "x"), y = get(root, "y");
    EXPECT_EQ(x._unVal.pRefCounted == y._unVal.pRefCounted, p.shared) << p.what;
  }
  // The inner arrays of arrays holding containers are shared all the same.
  const SQObjectPtr o = T({{S("o1"), A({A({I(7)})})}, {S("o2"), A({A({I(7)})})}});
  dedup(o);
  EXPECT_EQ(_array(_array(get(o, "o1"))->_values[0]), _array(_array(get(o, "o2"))->_values[0]));

  // One array at two depths; changing it through either place fails; the root can still be changed by the caller.
  const SQObjectPtr root = T({{S("a"), A({I(1), S("x")})}, {S("b"), T({{S("c"), A({I(1), S("x")})}})}});
  dedup(root);
  EXPECT_FALSE(is_frozen(root)) << "the caller's own reference";
  EXPECT_TRUE(all_frozen_below(root));
  const SQObjectPtr a = get(root, "a"), c = get(get(root, "b"), "c");
  EXPECT_EQ(_array(a), _array(c)) << "one array in both places";
  EXPECT_EQ(run(a, "append", {I(2)}), "!Cannot modify immutable object");
  EXPECT_EQ(run(c, "append", {I(2)}), "!Cannot modify immutable object");
  EXPECT_EQ(render(a), "[1, \"x\"]");
  EXPECT_TRUE(v->NewSlot(root, S("new"), I(1), false)) << "the caller's reference to the root is not frozen";
  // A root array is walked the same way.
  const SQObjectPtr arr = A({A({I(3)}), A({I(3)}), T({{S("q"), N()}}), T({{S("q"), N()}})});
  dedup(arr);
  EXPECT_FALSE(is_frozen(arr));
  EXPECT_EQ(_array(_array(arr)->_values[0]), _array(_array(arr)->_values[1]));
  EXPECT_EQ(_table(_array(arr)->_values[2]), _table(_array(arr)->_values[3]));
  EXPECT_EQ(run(arr, "append", {I(1)}).substr(0, 1), "[") << "the root stays changeable";
}

TEST_F(VmBaseDedup, LargeContainersAreFrozenButNeverShared)
{
  auto numbers = [&](int n) {
    SQObjectPtr a = A({});
    for (int i = 0; i < n; i++)
      _array(a)->_values.push_back(I(5));
    return a;
  };
  auto slots = [&](int n) {
    SQObjectPtr t = T({});
    for (int i = 0; i < n; i++)
      _table(t)->NewSlot(S(("k" + std::to_string(i)).c_str()), I(i));
    return t;
  };
  const SQObjectPtr root = A({numbers(21), numbers(21), numbers(20), numbers(20), slots(21), slots(21), slots(20), slots(20)});
  dedup(root);
  const auto &e = _array(root)->_values;
  EXPECT_TRUE(all_frozen_below(root));
  EXPECT_NE(_array(e[0]), _array(e[1])) << "21 equal numbers";
  EXPECT_EQ(_array(e[2]), _array(e[3])) << "20 equal numbers";
  EXPECT_NE(_table(e[4]), _table(e[5])) << "21 slots";
  EXPECT_EQ(_table(e[6]), _table(e[7])) << "20 slots";
  // A sparse array's storage goes back to its size.
  const SQObjectPtr sparse = A({I(1), I(2), I(3), I(4), I(5)});
  _array(sparse)->_values._realloc(40);
  dedup(A({sparse}));
  EXPECT_EQ(_array(sparse)->_values.capacity(), 5u);
}

TEST_F(VmBaseDedup, CyclesEndTheWalk)
{
  const SQObjectPtr t = T({{S("x"), A({I(1)})}});
  _table(t)->NewSlot(S("self"), t);
  const SQObjectPtr a = A({I(1)});
  _array(a)->_values.push_back(a);
  _table(t)->NewSlot(S("loop"), a);
  dedup(t);
  EXPECT_TRUE(is_frozen(get(t, "self")));
  EXPECT_EQ(_table(get(t, "self")), _table(t));
  EXPECT_TRUE(is_frozen(get(t, "loop")));
  EXPECT_TRUE(is_frozen(_array(a)->_values[1])) << "the array's reference to itself";
  EXPECT_EQ(_array(_array(a)->_values[1]), _array(a));
  // The cycles are the collector's to free.
  _table(t)->Remove(str("self"));
  _array(a)->_values.pop_back();
}

TEST_F(VmBaseDedup, MillionNestedArraysWalkWithoutTheNativeStack)
{
  constexpr int depth = 1000000;
  SQObjectPtr inner(SQArray::Create(ss, 0));
  for (int i = 0; i < depth; i++)
  {
    SQObjectPtr outer(SQArray::Create(ss, 0));
    _array(outer)->_values._realloc(1);
    _array(outer)->_values.push_back(std::move(inner));
    inner = std::move(outer);
  }
  dedup(inner);
  // Every level below the root is frozen.
  int levels = 0;
  for (const SQArray *a = _array(inner); !a->_values.empty(); a = _array(a->_values[0]), levels++)
    ASSERT_TRUE(is_frozen(a->_values[0])) << "level " << levels;
  EXPECT_EQ(levels, depth);
}

TEST_F(VmBaseDedup, NumbersAndStringsAreLeftAlone)
{
  for (const SQObjectPtr &o : {I(1), S("s"), N()})
  {
    sq_pushobj(v, o);
    EXPECT_EQ(sq_deduplicate_object(v, -1), 0);
    EXPECT_FALSE(is_frozen(v->Top()));
    sq_poptop(v);
  }
}
