// The rules of script tables: sizing and both rehash rules, keys and their hashes, lookups, seeded
// iteration, the class-type id, cloning, binary equality, cache hints and the fatal invariants.
#include "testlib/vm_fixture.h"
#include <sqtable.h>
#include <cmath>
#include <string>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }

// The class-type id step of one string key sitting at node `index`.
SQUnsignedInteger classIdStep(SQUnsignedInteger h, size_t index, const SQString *s)
{
  const uint64_t a = uint64_t(uintptr_t(s)) >> 3;
  const uint8_t bytes[5] = {uint8_t(index), uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)};
  for (uint8_t b : bytes)
    h = (h ^ b) * 0x100000001b3ull;
  return h;
}
const SQUnsignedInteger fnvBasis = 0xcbf29ce484222325ull;

size_t nodeIndexOf(const SQTable *t, const SQObjectPtr &key) { return size_t(t->_Get(key) - t->_nodes); }

// Keys in the order Next visits them.
std::vector<SQInteger> iterationOrder(const SQTable *t)
{
  std::vector<SQInteger> keys;
  SQObjectPtr pos, key, val;
  SQInteger next;
  while ((next = t->Next(false, pos, key, val)) >= 0)
  {
    keys.push_back(_integer(key));
    pos = next;
  }
  return keys;
}
} // namespace

// The collector chain holds only the tables a test makes.
class VmTables : public VmFixture
{
protected:
  VmTables() { bareState = true; }

  // A table held by the test.
  SQTable *table(SQInteger initialSize)
  {
    held.push_back(SQObjectPtr(SQTable::Create(ss, initialSize)));
    return _table(held.back());
  }
  void TearDown() override
  {
    held.clear();
    VmFixture::TearDown();
  }
  std::vector<SQObjectPtr> held;
};

TEST_F(VmTables, InitialSizes)
{
  const std::pair<SQInteger, SQInteger> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8},
    {9, 16}, {33, 64}};
  for (auto [initial, nodes] : cases)
  {
    SQTable *t = table(initial);
    EXPECT_EQ(t->NodeCount(), nodes) << "initial size " << initial;
    EXPECT_EQ(t->_firstfree, &t->_nodes[nodes - 1]);
    EXPECT_EQ(t->CountUsed(), 0);
    EXPECT_EQ(t->_classTypeId, 0u);
    EXPECT_EQ(t->_delegate, nullptr);
    for (SQInteger i = 0; i < nodes; i++)
    {
      EXPECT_EQ(uint32_t(t->_nodes[i].key._type), SQ_FREE_KEY_TYPE);
      EXPECT_EQ(sq_type(t->_nodes[i].val), OT_NULL);
      EXPECT_EQ(t->_nodes[i].next, nullptr);
    }
  }
}

TEST_F(VmTables, FillingTheLastFreeNodeDoubles)
{
  // Without removals the table doubles exactly when a key takes its last free node.
  for (SQInteger nodes : {1, 2, 4, 8, 16, 32})
    for (bool stringKeys : {false, true})
    {
      SCOPED_TRACE(testing::Message() << nodes << " nodes, string keys " << stringKeys);
      SQTable *t = table(nodes);
      std::vector<SQObjectPtr> keys;
      for (SQInteger i = 0; i < nodes; i++)
      {
        keys.push_back(stringKeys ? str(("key" + std::to_string(i)).c_str()) : I(i * 7919));
        t->NewSlot(keys.back(), I(i));
        EXPECT_EQ(t->NodeCount(), i + 1 < nodes ? nodes : nodes * 2) << "after key " << i + 1;
        EXPECT_EQ(t->CountUsed(), i + 1);
      }
      for (SQInteger i = 0; i < nodes; i++)
      {
        SQObjectPtr v;
        ASSERT_TRUE(t->Get(keys[i], v));
        EXPECT_EQ(_integer(v), i);
      }
    }
}

TEST_F(VmTables, RehashAfterRemoval)
{
  struct Case
  {
    SQInteger nodes, keys, nodesAfterRemovingOne;
  };
  // Doubles when at least three quarters still hold keys, halves when fewer than a quarter do.
  const Case cases[] = {
    {4, 1, 2},    // the only key goes: 0 < 1
    {2, 1, 2},    // 2 / 4 is 0: a 2-node table never shrinks
    {1, 0, 1},    // nothing to remove
    {8, 7, 16},   // 6 >= 8 - 2
    {8, 2, 4},    // 1 < 2
    {8, 5, 8},    // 4 keys: neither
    {16, 13, 32}, // 12 >= 16 - 4
    {16, 4, 8},   // 3 < 4
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.nodes << " nodes, " << c.keys << " keys");
    SQTable *t = table(c.nodes);
    for (SQInteger i = 0; i < c.keys; i++)
      t->NewSlot(I(i), I(i * 10));
    ASSERT_EQ(t->NodeCount(), c.nodes);
    if (c.keys)
      t->Remove(I(0));
    else
      t->Remove(I(12345));
    EXPECT_EQ(t->NodeCount(), c.nodesAfterRemovingOne);
    EXPECT_EQ(t->CountUsed(), c.keys ? c.keys - 1 : 0);
    SQObjectPtr v;
    EXPECT_FALSE(t->Get(I(0), v));
    for (SQInteger i = 1; i < c.keys; i++)
    {
      ASSERT_TRUE(t->Get(I(i), v));
      EXPECT_EQ(_integer(v), i * 10);
    }
  }
}

TEST_F(VmTables, KeyHashes)
{
  SQObjectPtr s = str("key");
  SQTable *t = table(0);
  const std::pair<SQObjectPtr, SQHash> cases[] = {
    {I(0), 0},
    {I(1), 0x45d9b66},
    {I(2), 0x8bb36cd},
    {I(-1), 0},
    {I(SQInteger(1) << 40), 0xbb3ecd3e},
    {SQObjectPtr(0.0f), 0},
    {SQObjectPtr(1.0f), 0x3f80007f},
    {SQObjectPtr(-2.5f), 0xc0200180},
    {SQObjectPtr(true), 1},
    {SQObjectPtr(false), 0},
    {s, _string(s)->_hash},
    {SQObjectPtr(t), SQHash(SQInteger(uintptr_t(t)) >> 4)},
    {SQObjectPtr((SQUserPointer)0x12340), 0x1234},
  };
  for (const auto &[key, hash] : cases)
    EXPECT_EQ(HashObj(key), hash) << GetTypeName(key);
}

TEST_F(VmTables, KeysCompareByTypeAndPayload)
{
  SQTable *t = table(0);
  SQObjectPtr s1 = str("1");
  // The integer 1, the float 1.0, true and "1" are four keys.
  t->NewSlot(I(1), I(100));
  t->NewSlot(SQObjectPtr(1.0f), I(200));
  t->NewSlot(SQObjectPtr(true), I(300));
  t->NewSlot(s1, I(400));
  EXPECT_EQ(t->CountUsed(), 4);
  SQObjectPtr v;
  ASSERT_TRUE(t->Get(I(1), v));
  EXPECT_EQ(_integer(v), 100);
  ASSERT_TRUE(t->Get(SQObjectPtr(1.0f), v));
  EXPECT_EQ(_integer(v), 200);
  ASSERT_TRUE(t->Get(SQObjectPtr(true), v));
  EXPECT_EQ(_integer(v), 300);
  ASSERT_TRUE(t->Get(str("1"), v));
  EXPECT_EQ(_integer(v), 400);

  // Flags do not count; a float counts by its 32 bits.
  SQObjectPtr frozenKey = s1;
  frozenKey._flags = SQOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(t->Get(frozenKey, v));
  EXPECT_EQ(_integer(v), 400);
  SQObjectPtr dirtyFloat(1.0f);
  dirtyFloat._unVal.raw |= 0xabcd000000000000ull;
  ASSERT_TRUE(t->Get(dirtyFloat, v));
  EXPECT_EQ(_integer(v), 200);
  EXPECT_FALSE(t->Get(SQObjectPtr(false), v));
  EXPECT_FALSE(t->Get(I(2), v));
}

TEST_F(VmTables, SetNewSlotRemove)
{
  SQTable *t = table(0);
  SQObjectPtr k = str("k"), v;
  EXPECT_FALSE(t->Set(k, I(1))) << "Set never adds";
  EXPECT_EQ(t->CountUsed(), 0);
  t->NewSlot(k, I(1));
  EXPECT_TRUE(t->Set(k, I(2)));
  ASSERT_TRUE(t->Get(k, v));
  EXPECT_EQ(_integer(v), 2);
  t->NewSlot(k, I(3)); // replaces
  EXPECT_EQ(t->CountUsed(), 1);
  ASSERT_TRUE(t->Get(k, v));
  EXPECT_EQ(_integer(v), 3);

  // Values keep their flags.
  SQObjectPtr frozen = str("frozen value");
  frozen._flags = SQOBJ_FLAG_IMMUTABLE;
  t->NewSlot(I(5), frozen);
  ASSERT_TRUE(t->Get(I(5), v));
  EXPECT_EQ(v._flags, SQOBJ_FLAG_IMMUTABLE);

  t->Remove(str("absent"));
  EXPECT_EQ(t->CountUsed(), 2);
  const SQUnsignedInteger refs = _string(k)->_uiRef;
  t->Remove(k);
  EXPECT_EQ(t->CountUsed(), 1);
  EXPECT_EQ(_string(k)->_uiRef, refs - 1) << "the key's reference went with it";
  EXPECT_FALSE(t->Get(k, v));
  EXPECT_FALSE(t->Set(k, I(4)));

  // Many keys in and out: every one is found while it is in, none after.
  for (SQInteger i = 0; i < 200; i++)
    t->NewSlot(I(i), I(-i));
  for (SQInteger i = 0; i < 200; i += 2)
    t->Remove(I(i));
  for (SQInteger i = 0; i < 200; i++)
    EXPECT_EQ(t->Get(I(i), v), i % 2 == 1) << i;
  EXPECT_EQ(t->CountUsed(), 100) << "the odd keys; 5 replaced the frozen value's key";
}

TEST_F(VmTables, WeakReferenceValues)
{
  SQTable *t = table(0);
  SQObjectPtr target(SQTable::Create(ss, 0));
  SQObjectPtr weak(_table(target)->GetWeakRef(ctx, OT_TABLE, 0));
  t->NewSlot(I(1), weak);
  SQObjectPtr v, key;
  ASSERT_TRUE(t->Get(I(1), v));
  EXPECT_EQ(sq_type(v), OT_TABLE) << "a stored weak reference reads as its object";
  EXPECT_EQ(_table(v), _table(target));
  v.Null();
  target.Null();

  ASSERT_TRUE(t->Get(I(1), v));
  EXPECT_EQ(sq_type(v), OT_NULL) << "its object died";
  EXPECT_GE(t->Next(false, SQObjectPtr(), key, v), 1);
  EXPECT_EQ(_integer(key), 1);
  EXPECT_EQ(sq_type(v), OT_NULL);
  EXPECT_GE(t->Next(true, SQObjectPtr(), key, v), 1);
  EXPECT_EQ(sq_type(v), OT_WEAKREF) << "unless weak references are asked for";
  EXPECT_EQ(_weakref(v), _weakref(weak));
}

TEST_F(VmTables, SeededIterationOrder)
{
  SQTable *empty = table(8);
  SQObjectPtr key, val;
  EXPECT_EQ(empty->Next(false, SQObjectPtr(), key, val), -1) << "an empty table ends at once";

  // A full 8-node table: node i is visited at step p when (seed XOR p) AND 7 == i.
  SQTable *t = table(8);
  for (SQInteger i = 0; i < 7; i++)
    t->NewSlot(I(i), I(i));
  std::vector<SQInteger> byNode;
  for (SQInteger i = 0; i < 8; i++)
    if (sq_key_in_use(t->_nodes[i].key))
      byNode.push_back(_integer(t->_nodes[i].key));
  ASSERT_EQ(byNode.size(), 7u);

  struct Case
  {
    uint32_t seed;
    std::vector<int> nodeOrder;
  };
  const Case cases[] = {
    {0, {0, 1, 2, 3, 4, 5, 6, 7}},
    {7, {7, 6, 5, 4, 3, 2, 1, 0}},
    {5, {5, 4, 7, 6, 1, 0, 3, 2}},
    {0xFFFFFFF8u, {0, 1, 2, 3, 4, 5, 6, 7}}, // only the bits of the mask count
  };
  for (const Case &c : cases)
  {
    ss->_table_iter_seed = c.seed;
    std::vector<SQInteger> expected;
    for (int n : c.nodeOrder)
      if (sq_key_in_use(t->_nodes[n].key))
        expected.push_back(_integer(t->_nodes[n].key));
    EXPECT_EQ(iterationOrder(t), expected) << "seed " << c.seed;
  }

  // The same seed and the same insertions give the same order in another table.
  ss->_table_iter_seed = 0x9e3779b9u;
  SQTable *u = table(8);
  for (SQInteger i = 0; i < 7; i++)
    u->NewSlot(I(i), I(i));
  EXPECT_EQ(iterationOrder(u), iterationOrder(t));

  // Each step returns the position after the node it took; values come with their keys.
  ss->_table_iter_seed = 0;
  SQObjectPtr pos;
  SQInteger next = t->Next(false, pos, key, val);
  EXPECT_GE(next, 1);
  EXPECT_EQ(_integer(key), _integer(val));
  EXPECT_EQ(t->Next(false, SQObjectPtr(SQInteger(8)), key, val), -1);
  EXPECT_EQ(t->Next(false, SQObjectPtr(SQInteger(-1)), key, val), -1) << "the low 32 bits, unsigned";
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{});

  // A position that is no integer is reported and counts as 0.
  SQObjectPtr k2, v2;
  EXPECT_EQ(t->Next(false, str("pos"), k2, v2), t->Next(false, SQObjectPtr(), key, val));
  EXPECT_EQ(_integer(k2), _integer(key));
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"((refpos)._type) == OT_NULL"});
}

TEST_F(VmTables, ClassTypeId)
{
  // An empty table that receives only string keys gets an id: FNV-1a 64 over the node index and the low
  // four bytes of the string's address shifted right by 3, extended by every later string key.
  SQTable *t = table(8);
  SQObjectPtr a = str("a"), b = str("b"), c = str("c");
  t->NewSlot(a, I(1));
  SQUnsignedInteger id = classIdStep(fnvBasis, nodeIndexOf(t, a), _string(a));
  EXPECT_EQ(t->_classTypeId, id);
  t->NewSlot(b, I(2));
  id = classIdStep(id, nodeIndexOf(t, b), _string(b));
  EXPECT_EQ(t->_classTypeId, id);
  EXPECT_NE(id, 0u);
  t->NewSlot(b, I(3));
  EXPECT_EQ(t->_classTypeId, id) << "replacing a value adds nothing";

  // The same insertions from the same size give the same id and the same node positions.
  SQTable *u = table(8);
  u->NewSlot(a, I(7));
  u->NewSlot(b, I(8));
  EXPECT_EQ(u->_classTypeId, t->_classTypeId);
  EXPECT_EQ(nodeIndexOf(u, a), nodeIndexOf(t, a));
  EXPECT_EQ(nodeIndexOf(u, b), nodeIndexOf(t, b));
  // Clone copies it; Remove and Clear reset it.
  SQObjectPtr clone(t->Clone());
  EXPECT_EQ(_table(clone)->_classTypeId, id);
  u->Remove(a);
  EXPECT_EQ(u->_classTypeId, 0u);
  _table(clone)->Clear(false);
  EXPECT_EQ(_table(clone)->_classTypeId, 0u);

  struct Case
  {
    const char *rule;
    SQInteger nodes;
    std::vector<int> keys; // -1 string key, else an integer key
    bool nonZero;
  };
  const Case cases[] = {
    {"string keys only", 4, {-1, -1, -1}, true},
    {"first key an integer: stays 0", 8, {5, -1, -1}, false},
    {"an integer key after strings: 0, and stays", 8, {-1, -1, 9, -1}, false},
    {"32 nodes still count", 32, {-1, -1}, true},
    {"a 64-node table: 0", 64, {-1}, false},
  };
  for (const Case &cs : cases)
  {
    SQTable *x = table(cs.nodes);
    int n = 0;
    for (int k : cs.keys)
      x->NewSlot(k < 0 ? str(("s" + std::to_string(n++)).c_str()) : I(k), I(0));
    EXPECT_EQ(x->_classTypeId != 0, cs.nonZero) << cs.rule;
  }
  // A string key into a table that grows from 32 to 64 nodes: 0.
  SQTable *g = table(32);
  for (int i = 0; i < 32; i++)
    g->NewSlot(str(("g" + std::to_string(i)).c_str()), I(i));
  EXPECT_EQ(g->NodeCount(), 64);
  EXPECT_EQ(g->_classTypeId, 0u);

  // A rehash reinserts without resetting: the first key of a 1-node table is counted once, at its node in
  // the new 2-node array.
  SQTable *one = table(1);
  one->NewSlot(a, I(1));
  EXPECT_EQ(one->NodeCount(), 2);
  EXPECT_EQ(one->_classTypeId, classIdStep(fnvBasis, nodeIndexOf(one, a), _string(a)));
}

TEST_F(VmTables, CloneKeepsChains)
{
  SQTable *t = table(8);
  SQObjectPtr delegate(SQTable::Create(ss, 0));
  ASSERT_TRUE(t->SetDelegate(_table(delegate)));
  SQObjectPtr v = str("shared value");
  for (SQInteger i = 0; i < 6; i++)
    t->NewSlot(I(i * 8), i % 2 ? v : I(i)); // six keys in eight nodes: some collide
  t->Remove(I(16));
  bool anyChain = false;
  for (SQInteger i = 0; i < t->NodeCount(); i++)
    anyChain |= t->_nodes[i].next != nullptr;
  ASSERT_TRUE(anyChain);
  const SQUnsignedInteger valueRefs = _string(v)->_uiRef;

  SQObjectPtr ch(t->Clone());
  SQTable *c = _table(ch);
  ASSERT_EQ(c->NodeCount(), t->NodeCount());
  for (SQInteger i = 0; i < t->NodeCount(); i++)
  {
    const SQTable::HashNode &a = t->_nodes[i], &b = c->_nodes[i];
    EXPECT_EQ(a.key._type, b.key._type);
    EXPECT_EQ(_rawval(a.key), _rawval(b.key));
    EXPECT_EQ(a.val._type, b.val._type);
    EXPECT_EQ(_rawval(a.val), _rawval(b.val));
    EXPECT_EQ(a.next ? a.next - t->_nodes : -1, b.next ? b.next - c->_nodes : -1) << "node " << i;
  }
  EXPECT_EQ(c->_firstfree - c->_nodes, t->_firstfree - t->_nodes);
  EXPECT_EQ(c->CountUsed(), t->CountUsed());
  EXPECT_EQ(c->_delegate, _table(delegate));
  EXPECT_EQ(_table(delegate)->_uiRef, 3u);
  EXPECT_EQ(_string(v)->_uiRef, valueRefs + 3) << "the copy holds its own references";
  SQObjectPtr got;
  for (SQInteger i = 0; i < 6; i++)
    EXPECT_EQ(c->Get(I(i * 8), got), i != 2);
  // The copy goes on by itself.
  c->NewSlot(I(100), I(1));
  EXPECT_FALSE(t->Get(I(100), got));
}

TEST_F(VmTables, BinaryEquality)
{
  SQTable *a = table(4), *b = table(4), *small = table(2), *big = table(8);
  EXPECT_TRUE(a->IsBinaryEqual(a));
  EXPECT_TRUE(a->IsBinaryEqual(b)) << "both empty";
  EXPECT_TRUE(a->IsBinaryEqual(big)) << "both empty";
  SQObjectPtr s = str("s");
  a->NewSlot(I(1), SQObjectPtr(1.5f));
  b->NewSlot(I(1), SQObjectPtr(1.5f));
  small->NewSlot(I(1), SQObjectPtr(1.5f));
  EXPECT_TRUE(a->IsBinaryEqual(b));
  EXPECT_FALSE(a->IsBinaryEqual(small)) << "the other has fewer nodes";
  SQTable::HashNode *n = b->_Get(I(1));
  // The upper half of a float's payload is no part of it.
  n->val._unVal.raw |= 0x5555555500000000ull;
  EXPECT_TRUE(a->IsBinaryEqual(b));
  n->val._flags = SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(a->IsBinaryEqual(b)) << "flags count";
  n->val._flags = 0;
  n->val = SQObjectPtr(2.5f);
  EXPECT_FALSE(a->IsBinaryEqual(b));
  n->val = SQObjectPtr(1.5f);
  b->NewSlot(I(2), I(0));
  EXPECT_FALSE(a->IsBinaryEqual(b)) << "different counts";

  SQTable *sa = table(4), *sb = table(4);
  sa->NewSlot(s, I(1));
  sb->NewSlot(I(5), I(1));
  EXPECT_FALSE(sa->IsBinaryEqual(sb)) << "different class-type ids";
  // Two tables whose class-type ids are equal but whose layouts differ.
  SQTable *ta = table(4), *tb = table(4);
  ta->NewSlot(I(1), I(1));
  tb->NewSlot(I(2), I(1));
  EXPECT_FALSE(ta->IsBinaryEqual(tb));
}

TEST_F(VmTables, GetStr)
{
  SQTable *t = table(0);
  t->NewSlot(str("name"), I(1));
  t->NewSlot(str("a\0b", 3), I(2));
  t->NewSlot(I(7), I(3));
  const SQInteger strings = ss->_stringtable->_slotused;
  SQObjectPtr v;
  ASSERT_TRUE(t->GetStr("name", 4, v));
  EXPECT_EQ(_integer(v), 1);
  ASSERT_TRUE(t->GetStr("name", -1, v));
  ASSERT_TRUE(t->GetStr("a\0b", 3, v));
  EXPECT_EQ(_integer(v), 2);
  EXPECT_FALSE(t->GetStr("a", -1, v)) << "the prefix up to the zero byte is another key";
  EXPECT_FALSE(t->GetStr("nam", 3, v));
  EXPECT_FALSE(t->GetStr("unknown text", -1, v));
  EXPECT_EQ(ss->_stringtable->_slotused, strings) << "no string was made";
}

TEST_F(VmTables, GetStrToInt)
{
  SQTable *t = table(0);
  SQObjectPtr member = str("member");
  t->NewSlot(member, I((SQInteger(1) << 32) | 5));
  SQInt32 idx = 0;
  ASSERT_TRUE(t->GetStrToInt(member, idx));
  EXPECT_EQ(idx, 5) << "the low 32 bits";
  EXPECT_FALSE(t->GetStrToInt(str("absent member"), idx));
}

TEST_F(VmTables, NodeFromTypeHint)
{
  SQTable *t = table(4);
  SQObjectPtr k = str("field");
  t->NewSlot(k, I(1));
  t->NewSlot(I(3), I(2));
  const SQUnsignedInteger at = nodeIndexOf(t, k);
  EXPECT_EQ(t->GetNodeFromTypeHint(at, k), t->_Get(k));
  EXPECT_EQ(t->GetNodeFromTypeHint(at + 32, k), t->_Get(k)) << "the index is the hint's low 5 bits";
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{});

  struct Case
  {
    SQUnsignedInteger hint;
    SQObjectPtr key;
    const char *report;
  };
  const Case cases[] = {
    {4, k, "!\"Node index is out of range\""},
    {SQUnsignedInteger(nodeIndexOf(t, I(3))), k, "!\"Node key is not a string\""},
    {at, str("other"), "!\"Literal key mismatch\""},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(t->GetNodeFromTypeHint(c.hint, c.key), nullptr) << c.report;
    EXPECT_EQ(takeAsserts(), std::vector<std::string>{c.report});
  }
}

TEST_F(VmTables, ClearAndFinalize)
{
  struct Case
  {
    SQInteger nodes;
    bool shrink;
    SQInteger nodesAfter;
  };
  const Case cases[] = {{8, false, 8}, {8, true, 4}, {4, true, 2}, {2, true, 4}, {1, true, 2}, {1, false, 1}};
  for (const Case &c : cases)
  {
    SQTable *t = table(c.nodes);
    for (SQInteger i = 0; i + 1 < c.nodes; i++)
      t->NewSlot(str(("c" + std::to_string(i)).c_str()), I(i));
    t->Clear(c.shrink);
    EXPECT_EQ(t->NodeCount(), c.nodesAfter) << c.nodes << (c.shrink ? " shrink" : "");
    EXPECT_EQ(t->CountUsed(), 0);
    EXPECT_EQ(t->_classTypeId, 0u);
    EXPECT_EQ(t->_firstfree, &t->_nodes[c.nodesAfter - 1]);
    t->NewSlot(I(1), I(1));
    SQObjectPtr v;
    EXPECT_TRUE(t->Get(I(1), v));
  }

  // Finalize drops every key, value and the delegate, so that a cycle through the table falls apart.
  SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0));
  _table(a)->NewSlot(I(1), b);
  _table(b)->NewSlot(I(1), a);
  ASSERT_TRUE(_table(a)->SetDelegate(_table(b)));
  _table(a)->Finalize();
  EXPECT_EQ(_table(a)->_delegate, nullptr);
  EXPECT_EQ(_table(b)->_uiRef, 1u);
  SQObjectPtr v;
  EXPECT_FALSE(_table(a)->Get(I(1), v));
}

TEST_F(VmTables, Mark)
{
  SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0)), d(SQTable::Create(ss, 0)),
    alone(SQTable::Create(ss, 0));
  _table(a)->NewSlot(str("b"), b);
  _table(a)->NewSlot(b, I(1)); // a table key is traced too
  ASSERT_TRUE(_table(a)->SetDelegate(_table(d)));
  _table(b)->NewSlot(I(0), a); // a cycle: marked once

  SQCollectable *chain = nullptr;
  _table(a)->Mark(&chain);
  std::vector<SQCollectable *> marked;
  for (SQCollectable *c = chain; c; c = c->_next)
    marked.push_back(c);
  EXPECT_EQ(marked.size(), 3u);
  EXPECT_EQ(marked.front(), _table(a)) << "an object joins the chain after what it refers to";
  for (SQTable *t : {_table(a), _table(b), _table(d)})
    EXPECT_TRUE(t->IsMarked());
  EXPECT_FALSE(_table(alone)->IsMarked());
  EXPECT_EQ(ss->_gc_chain, _table(alone)) << "only the unmarked table is left in the shared chain";
  EXPECT_EQ(_table(alone)->_next, nullptr);

  // Back as the collector leaves it: unmarked, in the shared chain.
  for (SQCollectable *c : marked)
  {
    SQCollectable::RemoveFromChain(&chain, c);
    c->UnMark();
    SQCollectable::AddToChain(&ss->_gc_chain, c);
  }
  _table(b)->Finalize(); // break the cycle
}

TEST_F(VmTables, CycleLeftAtTeardownIsFreedByTheState)
{
  // Two tables that hold each other outlive their handles; the state's teardown finalizes them and
  // the fixture checks that every block came back.
  SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0));
  _table(a)->NewSlot(I(1), b);
  _table(b)->NewSlot(I(1), a);
  a.Null();
  b.Null();
  EXPECT_NE(ss->_gc_chain, nullptr);
}

using VmTablesDeathTest = VmTables;

TEST_F(VmTablesDeathTest, FatalInvariants)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SQTable *t = table(4);
  EXPECT_DEATH(t->AllocNodes(3), "\\(nSize & \\(nSize-1\\)\\) == 0");
  EXPECT_DEATH(t->AllocNodes(12), "\\(nSize & \\(nSize-1\\)\\) == 0");

  SQInt32 idx;
  EXPECT_DEATH(t->GetStrToInt(I(1), idx), "\\(\\(key\\)._type\\) == OT_STRING");
  SQObjectPtr k = str("not an integer");
  t->NewSlot(k, str("value"));
  EXPECT_DEATH(t->GetStrToInt(k, idx), "\\(\\(n->val\\)._type\\) == OT_INTEGER");

  // A chain that points a node at itself, and a free pointer outside the array.
  SQTable *u = table(4);
  u->NewSlot(I(1), I(1));
  SQTable::HashNode *n = u->_Get(I(1));
  n->next = n;
  EXPECT_DEATH(u->Clone(), "src.next != &src");
  n->next = nullptr;
  u->_firstfree = nullptr;
  EXPECT_DEATH(u->Clone(), "_firstfree != __null");
  u->_firstfree = u->_nodes + 3;

  // A node that sits outside its main position while the chain from its main position misses it.
  SQTable *w = table(8);
  std::vector<SQInteger> mainSeven;
  SQInteger mainSix = -1;
  for (SQInteger i = 0; mainSeven.size() < 2 || mainSix < 0; i++)
  {
    if ((HashObj(I(i)) & 7) == 7 && mainSeven.size() < 2)
      mainSeven.push_back(i);
    if ((HashObj(I(i)) & 7) == 6 && mainSix < 0)
      mainSix = i;
  }
  const std::vector<SQInteger> &sameMain = mainSeven;
  w->NewSlot(I(sameMain[0]), I(0)); // takes node 7, its main position
  w->NewSlot(I(sameMain[1]), I(0)); // collides: chained into the free node 6
  SQTable::HashNode *moved = w->_Get(I(sameMain[1]));
  ASSERT_EQ(moved - w->_nodes, 6);
  w->_nodes[7].next = nullptr; // the chain from node 7 no longer reaches node 6
  // A key whose main position is node 6 now displaces the occupant, whose chain must lead to it.
  EXPECT_DEATH(w->NewSlot(I(mainSix), I(0)), "othern->next != __null");
  w->_nodes[7].next = moved;
}
