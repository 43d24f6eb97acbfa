// The rules of script values: the handle, type names and masks, reference counting, weak references,
// delegates and the VM's vector.
#include "testlib/vm_fixture.h"
#include <sqstring.h>
#include <sqtable.h>
#include <cstring>

namespace
{
struct TypeNameCase
{
  uint32_t tag;
  const char *name; // null: the raw type has no name
};

// Every tag of the value table, with raw types 0 and 1 and a few that name nothing.
const TypeNameCase typeNames[] = {
  {OT_NULL, "null"},
  {_RT_NULL, "null"},
  {OT_INTEGER, "integer"},
  {OT_FLOAT, "float"},
  {OT_BOOL, "bool"},
  {OT_STRING, "string"},
  {OT_TABLE, "table"},
  {OT_ARRAY, "array"},
  {OT_USERDATA, "userdata"},
  {OT_CLOSURE, "function"},
  {OT_NATIVECLOSURE, "function"},
  {OT_GENERATOR, "generator"},
  {OT_USERPOINTER, "userdata"},
  {OT_THREAD, "thread"},
  {OT_FUNCPROTO, "function"},
  {OT_CLASS, "class"},
  {OT_INSTANCE, "instance"},
  {OT_WEAKREF, "weakref"},
  {OT_OUTER, "outer"},
  {_RT_INTEGER, "integer"},     // the name comes from the raw type alone
  {_RT_CLOSURE | _RT_NATIVECLOSURE, nullptr},
  {0x00040000, nullptr},
  {SQOBJECT_REF_COUNTED, "null"}, // raw type 0
};

struct TagCase
{
  uint32_t tag;
  uint32_t value;
  uint32_t rawBit;
  bool refCounted, numeric, delegable;
};

const TagCase tagValues[] = {
  {OT_NULL, 0x00000000, 0x0, false, false, false},
  {OT_INTEGER, 0x04000002, 0x2, false, true, false},
  {OT_FLOAT, 0x04000004, 0x4, false, true, false},
  {OT_BOOL, 0x00000008, 0x8, false, false, false},
  {OT_STRING, 0x08000010, 0x10, true, false, false},
  {OT_TABLE, 0x0A000020, 0x20, true, false, true},
  {OT_ARRAY, 0x08000040, 0x40, true, false, false},
  {OT_USERDATA, 0x0A000080, 0x80, true, false, true},
  {OT_CLOSURE, 0x08000100, 0x100, true, false, false},
  {OT_NATIVECLOSURE, 0x08000200, 0x200, true, false, false},
  {OT_GENERATOR, 0x08000400, 0x400, true, false, false},
  {OT_USERPOINTER, 0x00000800, 0x800, false, false, false},
  {OT_THREAD, 0x08001000, 0x1000, true, false, false},
  {OT_FUNCPROTO, 0x08002000, 0x2000, true, false, false},
  {OT_CLASS, 0x08004000, 0x4000, true, false, false},
  {OT_INSTANCE, 0x0A008000, 0x8000, true, false, true},
  {OT_WEAKREF, 0x08010000, 0x10000, true, false, false},
  {OT_OUTER, 0x08020000, 0x20000, true, false, false},
};

struct MaskCase
{
  const char *text;
  bool ok;
  std::vector<SQInteger> masks;
};

const MaskCase typeMasks[] = {
  {"n|s .", true, {0x16, -1}},
  {"i|f s .", true, {0x6, 0x10, -1}},
  {"o", true, {0x1}},
  {"i", true, {0x2}},
  {"f", true, {0x4}},
  {"n", true, {0x6}},
  {"b", true, {0x8}},
  {"s", true, {0x10}},
  {"t", true, {0x20}},
  {"a", true, {0x40}},
  {"u", true, {0x80}},
  {"c", true, {0x300}},
  {"g", true, {0x400}},
  {"p", true, {0x800}},
  {"v", true, {0x1000}},
  {"y", true, {0x4000}},
  {"x", true, {0x8000}},
  {"r", true, {0x10000}},
  {".", true, {-1}},
  {"tsi", true, {0x20, 0x10, 0x2}},
  {"t|a|o x", true, {0x61, 0x8000}},
  {"..", true, {-1, -1}},
  {"", true, {}},
  {"   ", true, {}},
  {"i|", false, {}},  // a trailing bar
  {"s i|", false, {}},
  {"q", false, {}},   // a letter outside the table
  {"iq", false, {}},
  {"I", false, {}},
  {"i,s", false, {}},
};
} // namespace

class VmValues : public VmFixture
{};

TEST_F(VmValues, HandleLayout)
{
  static_assert(sizeof(HSQOBJECT) == 16);
  static_assert(sizeof(SQObjectPtr) == 16);
  static_assert(sizeof(SQInteger) == 8 && sizeof(SQFloat) == 4 && sizeof(SQUnsignedInteger) == 8);
  EXPECT_EQ(offsetof(tagSQObject, _type), 0u);
  EXPECT_EQ(offsetof(tagSQObject, _flags), 4u);
  EXPECT_EQ(offsetof(tagSQObject, _unVal), 8u);
  EXPECT_EQ(SQOBJ_FLAG_IMMUTABLE, 1);

  // A zero-filled handle is null.
  tagSQObject zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(sq_type(zero), OT_NULL);
  EXPECT_STREQ(GetTypeName(zero), "null");
}

TEST_F(VmValues, TagValuesAndClassBits)
{
  for (const TagCase &c : tagValues)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag);
    EXPECT_EQ(c.tag, c.value);
    EXPECT_EQ(_RAW_TYPE(c.tag), c.rawBit);
    EXPECT_EQ((c.tag & SQOBJECT_REF_COUNTED) != 0, c.refCounted);
    EXPECT_EQ((c.tag & SQOBJECT_NUMERIC) != 0, c.numeric);
    EXPECT_EQ((c.tag & SQOBJECT_DELEGABLE) != 0, c.delegable);
  }
}

TEST_F(VmValues, TypeNames)
{
  for (const TypeNameCase &c : typeNames)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag);
    const char *n = IdType2Name(SQObjectType(c.tag));
    if (c.name)
      EXPECT_STREQ(n, c.name);
    else
      EXPECT_EQ(n, nullptr);
  }
  EXPECT_STREQ(GetTypeName(SQObjectPtr(SQInteger(3))), "integer");
  EXPECT_STREQ(GetTypeName(SQObjectPtr(1.5f)), "float");
  EXPECT_STREQ(GetTypeName(str("s")), "string");
}

TEST_F(VmValues, CompileTypemask)
{
  for (const MaskCase &c : typeMasks)
  {
    SCOPED_TRACE(c.text);
    sqvector<SQInteger> out(ctx);
    out.push_back(SQInteger(77)); // a failure leaves what was there
    const bool ok = CompileTypemask(out, c.text);
    EXPECT_EQ(ok, c.ok);
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], 77);
    std::vector<SQInteger> got(out.begin() + 1, out.end());
    EXPECT_EQ(got, c.masks);
  }
}

TEST_F(VmValues, ScalarHandles)
{
  SQObjectPtr n;
  EXPECT_EQ(sq_type(n), OT_NULL);
  EXPECT_EQ(_rawval(n), 0u);
  SQObjectPtr i(SQInteger(-5));
  EXPECT_EQ(sq_type(i), OT_INTEGER);
  EXPECT_EQ(_integer(i), -5);
  SQObjectPtr f(2.5f);
  EXPECT_EQ(sq_type(f), OT_FLOAT);
  EXPECT_EQ(_float(f), 2.5f);
  EXPECT_EQ(_rawval(f) >> 32, 0u) << "a fresh float has the upper half zero";
  SQObjectPtr b(true), nb(false);
  EXPECT_EQ(sq_type(b), OT_BOOL);
  EXPECT_EQ(_rawval(b), 1u);
  EXPECT_EQ(_rawval(nb), 0u);
  int x = 0;
  SQObjectPtr p((SQUserPointer)&x);
  EXPECT_EQ(sq_type(p), OT_USERPOINTER);
  EXPECT_EQ(_userpointer(p), &x);

  // A float assigned over an object handle still has the upper half zero; the object's reference is gone.
  SQObjectPtr s = str("float over string");
  SQString *sp = _string(s);
  EXPECT_EQ(sp->_uiRef, 1u);
  SQObjectPtr keep(sp);
  s = 0.25f;
  EXPECT_EQ(sp->_uiRef, 1u);
  EXPECT_EQ(_rawval(s) >> 32, 0u);
  for (const SQObjectPtr *o : {&n, &i, &f, &b, &nb, &p, &s})
    EXPECT_EQ(o->_flags, 0);
}

TEST_F(VmValues, ReferenceCounts)
{
  SQTable *t = SQTable::Create(ss, 0);
  EXPECT_EQ(t->_uiRef, 0u) << "a new object has no reference";
  {
    SQObjectPtr a(t);
    EXPECT_EQ(t->_uiRef, 1u);
    SQObjectPtr b(a);
    EXPECT_EQ(t->_uiRef, 2u);

    // Self-assignment keeps the object and its count.
    SQObjectPtr &alias = a;
    a = alias;
    EXPECT_EQ(t->_uiRef, 2u);
    EXPECT_EQ(_table(a), t);

    // A move transfers without counting and leaves the source null.
    SQObjectPtr c(std::move(b));
    EXPECT_EQ(t->_uiRef, 2u);
    EXPECT_EQ(sq_type(b), OT_NULL);
    SQObjectPtr d;
    d = std::move(c);
    EXPECT_EQ(t->_uiRef, 2u);
    EXPECT_EQ(sq_type(c), OT_NULL);
    SQObjectPtr &sameAsD = d;
    d = std::move(sameAsD);
    EXPECT_EQ(t->_uiRef, 2u);
    EXPECT_EQ(_table(d), t);

    // Move assignment over a value drops that value's reference.
    SQObjectPtr other = str("moved over");
    SQString *os = _string(other);
    SQObjectPtr keep(os);
    EXPECT_EQ(os->_uiRef, 2u);
    other = std::move(d);
    EXPECT_EQ(os->_uiRef, 1u);
    EXPECT_EQ(t->_uiRef, 2u);

    // A plain handle copy holds nothing; assigning from it takes a reference.
    HSQOBJECT raw = a;
    SQObjectPtr e;
    e = raw;
    EXPECT_EQ(t->_uiRef, 3u);
    e.Null();
    EXPECT_EQ(t->_uiRef, 2u);
    EXPECT_EQ(sq_type(e), OT_NULL);
    other.Null();
    EXPECT_EQ(t->_uiRef, 1u);
  }
  EXPECT_EQ(liveBlocks(), 0) << "the last reference freed the table";
}

TEST_F(VmValues, AssignmentFromValueTheOldOneOwns)
{
  // The only reference to the outer table sits in `h`; the inner table is held by the outer one alone.
  SQTable *outer = SQTable::Create(ss, 0);
  SQTable *inner = SQTable::Create(ss, 0);
  SQObjectPtr h(outer);
  outer->NewSlot(str("inner"), SQObjectPtr(inner));
  ASSERT_EQ(inner->_uiRef, 1u);
  SQTable::HashNode *n = outer->_Get(str("inner"));
  ASSERT_NE(n, nullptr);
  // Assigning the inner value (a handle inside the outer table) frees the outer table only afterwards.
  h = n->val;
  EXPECT_EQ(sq_type(h), OT_TABLE);
  EXPECT_EQ(_table(h), inner);
  EXPECT_EQ(inner->_uiRef, 1u);

  // The same through a raw handle copy and through a typed pointer.
  SQTable *outer2 = SQTable::Create(ss, 0);
  outer2->NewSlot(SQObjectPtr(SQInteger(1)), h);
  h = outer2;
  EXPECT_EQ(inner->_uiRef, 1u);
  h = static_cast<const tagSQObject &>(outer2->_Get(SQObjectPtr(SQInteger(1)))->val);
  EXPECT_EQ(_table(h), inner);
  h = inner;
  EXPECT_EQ(inner->_uiRef, 1u);
}

TEST_F(VmValues, FrozenFlagBelongsToTheReference)
{
  SQTable *t = SQTable::Create(ss, 0);
  SQObjectPtr plain(t);
  SQObjectPtr frozen(plain);
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;

  SQObjectPtr copy(frozen);
  EXPECT_EQ(copy._flags, SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr assigned;
  assigned = frozen;
  EXPECT_EQ(assigned._flags, SQOBJ_FLAG_IMMUTABLE);
  HSQOBJECT raw = frozen;
  EXPECT_EQ(raw._flags, SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr fromRaw(raw);
  EXPECT_EQ(fromRaw._flags, SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr moved(std::move(copy));
  EXPECT_EQ(moved._flags, SQOBJ_FLAG_IMMUTABLE);

  // A handle made from the object pointer starts clear, however other references are flagged.
  SQObjectPtr fromPtr(_table(frozen));
  EXPECT_EQ(fromPtr._flags, 0);
  SQObjectPtr s = str("frozen string");
  s._flags = SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr fromStringPtr(_string(s));
  EXPECT_EQ(fromStringPtr._flags, 0);
  assigned = _table(frozen);
  EXPECT_EQ(assigned._flags, 0);
  EXPECT_EQ(plain._flags, 0);
  EXPECT_EQ(t->_uiRef, 6u);
}

TEST_F(VmValues, NullStringPointerIsReported)
{
  SQObjectPtr p((SQString *)nullptr);
  EXPECT_EQ(sq_type(p), OT_NULL);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"p"});
}

TEST_F(VmValues, WeakReferenceReadsNullAfterItsObjectDied)
{
  SQObjectPtr w;
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    SQWeakRef *wr = _table(t)->GetWeakRef(ctx, OT_TABLE, SQOBJ_FLAG_IMMUTABLE);
    EXPECT_EQ(_table(t)->GetWeakRef(ctx, OT_TABLE, 0), wr) << "one weak reference per object";
    w = wr;
    EXPECT_EQ(wr->_uiRef, 1u);
    EXPECT_EQ(_table(t)->_uiRef, 1u) << "a weak reference holds no reference";
    EXPECT_EQ(sq_type(sq_realval(w)), OT_TABLE);
    EXPECT_EQ(_table(sq_realval(w)), _table(t));
    EXPECT_EQ(sq_realval(w)._flags, SQOBJ_FLAG_IMMUTABLE);
  }
  // The table died: the weak reference lives on and reads null. Releasing it must not touch the dead
  // table (the sanitizer build sees any such access).
  EXPECT_EQ(sq_type(_weakref(w)->_obj), OT_NULL);
  EXPECT_EQ(_rawval(_weakref(w)->_obj), 0u);
  EXPECT_EQ(liveBlocks(), 1);
  w.Null();
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(VmValues, WeakReferenceReleasedBeforeItsObject)
{
  SQObjectPtr s = str("weakly held");
  {
    SQObjectPtr w(_string(s)->GetWeakRef(ctx, OT_STRING, 0));
    EXPECT_NE(_string(s)->_weakref, nullptr);
  }
  EXPECT_EQ(_string(s)->_weakref, nullptr) << "the released weak reference unlinked itself";
  // A fresh one is made on the next request.
  SQObjectPtr w2(_string(s)->GetWeakRef(ctx, OT_STRING, 0));
  EXPECT_EQ(_string(s)->_weakref, _weakref(w2));
}

TEST_F(VmValues, DelegateChains)
{
  SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0)), c(SQTable::Create(ss, 0));
  SQTable *ta = _table(a), *tb = _table(b), *tc = _table(c);

  EXPECT_FALSE(ta->SetDelegate(ta)) << "a table cannot be its own delegate";
  EXPECT_EQ(ta->_delegate, nullptr);

  EXPECT_TRUE(ta->SetDelegate(tb));
  EXPECT_TRUE(tb->SetDelegate(tc));
  EXPECT_EQ(tb->_uiRef, 2u);
  EXPECT_EQ(tc->_uiRef, 2u);

  // Closing a loop of two or three is refused and changes nothing.
  EXPECT_FALSE(tc->SetDelegate(ta));
  EXPECT_FALSE(tb->SetDelegate(ta));
  EXPECT_EQ(tc->_delegate, nullptr);
  EXPECT_EQ(tb->_delegate, tc);
  EXPECT_EQ(ta->_uiRef, 1u);

  // The same delegate again is accepted and keeps the count.
  EXPECT_TRUE(ta->SetDelegate(tb));
  EXPECT_EQ(tb->_uiRef, 2u);
  EXPECT_EQ(ta->_delegate, tb);

  // Null removes the delegate and its reference.
  EXPECT_TRUE(ta->SetDelegate(nullptr));
  EXPECT_EQ(ta->_delegate, nullptr);
  EXPECT_EQ(tb->_uiRef, 1u);

  // A delegate held only by its table goes with it.
  EXPECT_TRUE(ta->SetDelegate(SQTable::Create(ss, 0)));
  EXPECT_EQ(ta->_delegate->_uiRef, 1u);
}

TEST_F(VmValues, CollectorChain)
{
  SQCollectable *startHead = ss->_gc_chain;
  SQObjectPtr a(SQTable::Create(ss, 0));
  EXPECT_EQ(ss->_gc_chain, _table(a)) << "a new collectable object goes to the head of the chain";
  SQObjectPtr b(SQTable::Create(ss, 0));
  EXPECT_EQ(ss->_gc_chain, _table(b));
  EXPECT_EQ(_table(b)->_next, _table(a));
  EXPECT_EQ(_table(a)->_prev, _table(b));

  SQCollectable *other = nullptr;
  SQCollectable::RemoveFromChain(&ss->_gc_chain, _table(a));
  SQCollectable::AddToChain(&other, _table(a));
  EXPECT_EQ(other, _table(a));
  EXPECT_EQ(_table(b)->_next, startHead);
  SQCollectable::RemoveFromChain(&other, _table(a));
  EXPECT_EQ(other, nullptr);
  SQCollectable::AddToChain(&ss->_gc_chain, _table(a));

  // UnMark keeps the low 31 bits of the count word.
  _table(a)->_uiRef |= MARK_FLAG;
  EXPECT_TRUE(_table(a)->IsMarked());
  _table(a)->UnMark();
  EXPECT_FALSE(_table(a)->IsMarked());
  EXPECT_EQ(_table(a)->_uiRef, 1u);
  b.Null();
  EXPECT_EQ(ss->_gc_chain, _table(a)) << "a freed object unlinks itself";
}

TEST_F(VmValues, VectorGrowth)
{
  sqvector<SQObjectPtr> v(ctx);
  EXPECT_EQ(v.capacity(), 0u);
  struct Step
  {
    uint32_t size, capacity;
  };
  // The first push makes room for 4; then the room doubles whenever it is full; nothing shrinks it.
  const Step steps[] = {{1, 4}, {2, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}};
  SQObjectPtr s = str("element");
  for (const Step &st : steps)
  {
    while (v.size() < st.size)
      v.push_back(s);
    EXPECT_EQ(v.capacity(), st.capacity) << "size " << st.size;
  }
  EXPECT_EQ(_string(s)->_uiRef, 18u);
  v.pop_back();
  EXPECT_EQ(_string(s)->_uiRef, 17u);
  EXPECT_EQ(v.capacity(), 32u);
  v.resize(2);
  EXPECT_EQ(_string(s)->_uiRef, 3u);
  EXPECT_EQ(v.capacity(), 32u);
  v.resize(5, SQObjectPtr(SQInteger(7)));
  EXPECT_EQ(_integer(v[4]), 7);
  EXPECT_EQ(_integer(v.top()), 7);

  // A copy holds references of its own; pushing an element of the vector itself survives the move.
  sqvector<SQObjectPtr> w(ctx);
  w.copy(v);
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(w.capacity(), 5u);
  EXPECT_EQ(_string(s)->_uiRef, 5u);
  w.push_back(w[0]);
  EXPECT_EQ(w.capacity(), 10u);
  EXPECT_EQ(_string(w[5]), _string(s));
  while (w.size() < 10)
    w.push_back(SQObjectPtr(SQInteger(w.size())));
  w.push_back(std::move(w[9]));
  EXPECT_EQ(w.capacity(), 20u);
  EXPECT_EQ(_integer(w[10]), 9);
  EXPECT_EQ(sq_type(w[9]), OT_NULL);
  EXPECT_EQ(_string(s)->_uiRef, 6u);
  w._releasedata();
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(w.capacity(), 0u);
  EXPECT_EQ(_string(s)->_uiRef, 3u);

  sqvector<SQInteger> ints(ctx);
  ints._realloc(3);
  EXPECT_EQ(ints.capacity(), 3u);
  for (SQInteger i = 0; i < 4; i++)
    ints.push_back(i);
  EXPECT_EQ(ints.capacity(), 6u) << "a full vector doubles its element count";
}

TEST_F(VmValues, SeedGenerator)
{
  // Different on successive calls and never 0.
  uint32_t prev = sq_generate_seed();
  for (int i = 0; i < 100; i++)
  {
    const uint32_t s = sq_generate_seed();
    EXPECT_NE(s, 0u);
    EXPECT_NE(s, prev);
    prev = s;
  }
  EXPECT_NE(ss->_table_iter_seed, 0u);
}

TEST_F(VmValues, MetaMethodLookupInTheDelegate)
{
  // The state's metamethod names come from its initialisation.
  SQObjectPtr t(SQTable::Create(ss, 0)), d(SQTable::Create(ss, 0));
  SQObjectPtr out;
  EXPECT_FALSE(_table(t)->GetMetaMethod(nullptr, MT_ADD, out)) << "no delegate";
  ASSERT_TRUE(_table(t)->SetDelegate(_table(d)));
  EXPECT_FALSE(_table(t)->GetMetaMethod(nullptr, MT_ADD, out)) << "the delegate has no such slot";
  _table(d)->NewSlot(str("_add"), SQObjectPtr(SQInteger(5)));
  ASSERT_TRUE(_table(t)->GetMetaMethod(nullptr, MT_ADD, out));
  EXPECT_EQ(_integer(out), 5);
  EXPECT_FALSE(_table(t)->GetMetaMethod(nullptr, MT_SUB, out)) << "another metamethod";
}
