// Classes and instances: member encoding, every refusal of NewSlot and RegisterNativeField, inheritance and
// locking with the class type ids, instances' blocks, their zero-filled user data and release hooks.
#include "testlib/vm_fixture.h"
#include <nivlo/sqmemtrace.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <cstring>
#include <set>
#include <vector>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
SQInteger nativeFn(HSRAVODIZVM) { return 0; }

// Counts the "_lock" calls; fails them when asked to.
struct LockCalls
{
  // Static state, because _lockCaller is a plain function pointer with nowhere to carry an object.
  // SetUp clears it, so no test sees the calls of another.
  static inline std::vector<SQClass *> calls;
  static inline bool fail = false;
  static bool call(SQVM *, SQClass *c, const SQObjectPtr &)
  {
    // Recorded before the result is chosen, so a call made to fail is counted too.
    calls.push_back(c);
    return !fail;
  }
};

struct KeepInstance
{
  // A counted reference that outlives the hook's return. The test must null it itself, while the
  // state still exists.
  static inline SQObjectPtr kept;
  static inline int calls = 0;
  // A raw, uncounted pointer: a counted one would keep the instance alive and its release hook
  // would not run.
  static inline SQInstance *which = nullptr;
  static SQInteger hook(HSRAVODIZVM, SQUserPointer, SQInteger)
  {
    // Stores the instance the first time only.
    if (calls++ == 0)
      kept = SQObjectPtr(which);
    return 0;
  }
};

struct MarkHookLog
{
  static inline std::vector<SQUserPointer> calls;
  static void hook(SQUserPointer p, SQCollectable **) { calls.push_back(p); }
};
} // namespace

// Runs the class tests with the "_lock" caller replaced by LockCalls::call. The closures stored
// under "_lock" are thus only recorded, not executed, which is why the tests can pass a null VM to
// Create, Lock and CreateInstance.
class VmClasses : public VmFixture
{
protected:
  void SetUp() override
  {
    VmFixture::SetUp();
    LockCalls::calls.clear();
    LockCalls::fail = false;
    // The caller is a static of SQClass and outlasts the test, so TearDown has to put the old one
    // back.
    previousLockCaller = SQClass::_lockCaller;
    SQClass::_lockCaller = LockCalls::call;
  }
  void TearDown() override
  {
    SQClass::_lockCaller = previousLockCaller;
    // The classes belong to the state, so the references to them go before the base fixture takes
    // it down.
    held.clear();
    VmFixture::TearDown();
  }
  bool (*previousLockCaller)(SQVM *, SQClass *, const SQObjectPtr &) = nullptr;
  // Returns a raw pointer that stays valid for the whole test because held keeps one reference.
  // Reference counts checked below include that one: a class with one subclass and no instances
  // shows 2.
  SQClass *newClass(SQClass *base = nullptr)
  {
    SQObjectPtr err;
    SQClass *c = SQClass::Create(nullptr, ss, base, err);
    EXPECT_TRUE(c) << (sq_isstring(err) ? _stringval(err) : "");
    if (c)
      held.push_back(SQObjectPtr(c));
    return c;
  }
  // Each call builds its own prototype, so two results differ both as closures and in their
  // _function.
  SQObjectPtr closure()
  {
    SQObjectPtr f(SQFunctionProto::Create(ss, 0, 1, 0, 0, 0, 0, 1, true, 0, 0, 0));
    return SQObjectPtr(SQClosure::Create(ss, _funcproto(f)));
  }
  // Gives the encoded integer from the member table, not the member's value. A missing name fails
  // the test but does not stop it, and null is returned.
  SQObjectPtr member(SQClass *c, const char *name)
  {
    SQObjectPtr v;
    EXPECT_TRUE(c->_members->Get(str(name), v)) << name;
    return v;
  }
  std::vector<SQObjectPtr> held;
};

// A member's entry is a kind plus an index. The kind sits above the low 22 bits: 0x400000 for a
// field, 0x800000 for a method or static, 0xC00000 for a native field. The rest indexes
// _defaultvalues, _methods or _nativefields.
TEST_F(VmClasses, MemberEncoding)
{
  SQClass *c = newClass();
  // Set before the native field is registered: an INT64 at offset 0 needs all 8 bytes of user
  // data.
  c->_udsize = 8;
  ASSERT_TRUE(c->NewSlot(ss, str("x"), I(1), false));
  ASSERT_TRUE(c->NewSlot(ss, str("y"), I(2), false));
  ASSERT_TRUE(c->NewSlot(ss, str("m"), closure(), false));
  // Statics share _methods with functions. "m" took index 0, so "s" becomes 0x800000 + 1.
  ASSERT_TRUE(c->NewSlot(ss, str("s"), I(3), true));
  ASSERT_TRUE(c->RegisterNativeField(ss, str("n"), 0, SQ_NATIVE_FIELD_INT64));
  const std::pair<const char *, SQInteger> expected[] = {
    {"x", 0x400000}, {"y", 0x400001}, {"m", 0x800000}, {"s", 0x800001}, {"n", 0xC00000}};
  for (const auto &e : expected)
    EXPECT_EQ(_integer(member(c, e.first)), e.second) << e.first;
  EXPECT_EQ(c->_defaultvalues.size(), 2u);
  EXPECT_EQ(c->_methods.size(), 2u);
  ASSERT_EQ(c->_nativefields.size(), 1u);
  EXPECT_EQ(c->_nativefields[0].offset, 0);
  EXPECT_EQ(c->_nativefields[0].type, SQ_NATIVE_FIELD_INT64);
  // Replacing keeps the index.
  ASSERT_TRUE(c->NewSlot(ss, str("x"), I(10), false));
  EXPECT_EQ(_integer(c->_defaultvalues[0].val), 10);
  ASSERT_TRUE(c->NewSlot(ss, str("s"), I(30), true));
  EXPECT_EQ(_integer(c->_methods[1].val), 30);
  EXPECT_EQ(c->_methods.size(), 2u);
  // A static value under a field's name replaces the field's default.
  ASSERT_TRUE(c->NewSlot(ss, str("y"), I(20), true));
  // The existing entry decides where the value goes, not the static flag of the new call: "y"
  // stays field 1 and its default is overwritten.
  EXPECT_EQ(_integer(member(c, "y")), 0x400001);
  EXPECT_EQ(_integer(c->_defaultvalues[1].val), 20);
}

TEST_F(VmClasses, NewSlotRefusals)
{
  SQClass *c = newClass();
  c->_udsize = 4;
  ASSERT_TRUE(c->RegisterNativeField(ss, str("n"), 0, SQ_NATIVE_FIELD_INT32));
  EXPECT_FALSE(c->NewSlot(ss, str("n"), I(1), false)) << "a native field";
  EXPECT_FALSE(c->NewSlot(ss, str("n"), closure(), false)) << "a native field, even for a method";
  // The member table is full (more than 0x3FFFFE keys): counted, not filled, here.
  const SQUnsignedInteger32 used = c->_members->_usednodes;
  c->_members->_usednodes = SQ_MAX_CLASS_MEMBER_KEYS + 1;
  EXPECT_FALSE(c->NewSlot(ss, str("f"), I(1), false));
  EXPECT_FALSE(c->NewSlot(ss, str("g"), closure(), false));
  EXPECT_FALSE(c->RegisterNativeField(ss, str("h"), 0, SQ_NATIVE_FIELD_BOOL));
  // Exactly at the limit the insertion still succeeds, so the refusal begins one key above it.
  c->_members->_usednodes = SQ_MAX_CLASS_MEMBER_KEYS;
  EXPECT_TRUE(c->NewSlot(ss, str("f"), I(1), false)) << "at 0x3FFFFE keys one more is taken";
  // "f" really went in, so the true count is one more than the saved one. The table needs a
  // correct count again before the insertions that follow.
  c->_members->_usednodes = used + 1;

  // After the first instance: fields are refused, methods and statics still go in.
  SQObjectPtr inst(c->CreateInstance(nullptr));
  ASSERT_TRUE(sq_type(inst) == OT_INSTANCE);
  EXPECT_TRUE(c->IsLocked());
  EXPECT_FALSE(c->NewSlot(ss, str("late"), I(1), false));
  EXPECT_FALSE(c->NewSlot(ss, str("f"), I(2), false)) << "not even replacing a field's default";
  EXPECT_TRUE(c->NewSlot(ss, str("method"), closure(), false));
  EXPECT_TRUE(c->NewSlot(ss, str("stat"), I(5), true));
  // A native closure counts as a function as well, so it is taken as a method although the static
  // flag is false.
  EXPECT_TRUE(c->NewSlot(ss, str("native"), SQObjectPtr(SQNativeClosure::Create(ss, nativeFn, 0)), false));
}

// A field must have a known type, end inside the user data and start no higher than 0xFFFF. A
// FLOAT64 at 12 would end at 20, past 16, while a BOOL at 15 ends exactly at 16. Offset 0x10000 is
// refused even in a block of 0x20000 bytes.
TEST_F(VmClasses, RegisterNativeFieldRules)
{
  struct Case
  {
    SQInteger udsize, offset, type;
    bool ok;
  } cases[] = {
    {16, 8, SQ_NATIVE_FIELD_INT64, true}, {16, 12, SQ_NATIVE_FIELD_FLOAT64, false},
    {16, 12, SQ_NATIVE_FIELD_FLOAT32, true}, {16, 15, SQ_NATIVE_FIELD_BOOL, true},
    {16, 16, SQ_NATIVE_FIELD_BOOL, false}, {16, 0, 5, false}, {16, 0, -1, false}, {0, 0, SQ_NATIVE_FIELD_BOOL, false},
    {16, -1, SQ_NATIVE_FIELD_BOOL, false}, {0x20000, 0x10000, SQ_NATIVE_FIELD_BOOL, false},
    {0x20000, 0xFFFF, SQ_NATIVE_FIELD_BOOL, true}, {4, 0, SQ_NATIVE_FIELD_INT32, true},
    {4, 1, SQ_NATIVE_FIELD_INT32, false},
  };
  for (const Case &k : cases)
  {
    // A fresh class for each case, so that "v" is never refused as an existing member.
    SQClass *c = newClass();
    c->_udsize = k.udsize;
    EXPECT_EQ(c->RegisterNativeField(ss, str("v"), k.offset, k.type), k.ok)
      << k.udsize << " " << k.offset << " " << k.type;
  }
  SQClass *c = newClass();
  c->_udsize = 8;
  ASSERT_TRUE(c->NewSlot(ss, str("taken"), I(1), false));
  EXPECT_FALSE(c->RegisterNativeField(ss, str("taken"), 0, SQ_NATIVE_FIELD_BOOL)) << "an existing member";
  // Locks without creating an instance. The class has no "_lock" metamethod, so there is nothing
  // to call.
  ASSERT_TRUE(c->Lock(nullptr));
  EXPECT_FALSE(c->RegisterNativeField(ss, str("late"), 0, SQ_NATIVE_FIELD_BOOL)) << "a locked class";
}

TEST_F(VmClasses, MetamethodsConstructorAndNext)
{
  SQClass *c = newClass();
  SQObjectPtr ts = closure(), ctor = closure();
  // A function under a metamethod name goes to _metamethods and uses up no index in _methods.
  ASSERT_TRUE(c->NewSlot(ss, str("_tostring"), ts, false));
  EXPECT_EQ(_closure(c->_metamethods[MT_TOSTRING]), _closure(ts));
  SQObjectPtr v;
  EXPECT_FALSE(c->_members->Get(str("_tostring"), v)) << "not a member";
  // A metamethod name with a non-function value is an ordinary static member.
  ASSERT_TRUE(c->NewSlot(ss, str("_add"), I(1), true));
  EXPECT_TRUE(sq_isnull(c->_metamethods[MT_ADD]));
  ASSERT_TRUE(c->NewSlot(ss, str("f"), I(7), false));
  c->_udsize = 4;
  ASSERT_TRUE(c->RegisterNativeField(ss, str("nf"), 0, SQ_NATIVE_FIELD_FLOAT32));
  EXPECT_EQ(c->_constructoridx, -1);
  ASSERT_TRUE(c->NewSlot(ss, str("constructor"), ctor, false));
  // "_add" took _methods[0] as a static and "_tostring" took no index, so the constructor lands at
  // 1.
  EXPECT_EQ(c->_constructoridx, 1);

  std::set<std::string> listed;
  // A null position starts the walk. Next returns the following position, or a negative number at
  // the end.
  SQObjectPtr pos, key, val;
  SQInteger next;
  while ((next = c->Next(pos, key, val)) >= 0)
  {
    const std::string k = _stringval(key);
    // Collected in a set because the walk's order is not part of the check.
    listed.insert(k);
    if (k == "f")
    {
      EXPECT_EQ(_integer(val), 7);
    }
    else if (k == "_add")
    {
      EXPECT_EQ(_integer(val), 1);
    }
    else if (k == "constructor")
    {
      EXPECT_EQ(_closure(val), _closure(ctor));
    }
    else if (k == "nf")
    {
      EXPECT_TRUE(sq_isnull(val)) << "a native field has no class value";
    }
    // Without handing the position back, Next would return the same member again and the loop
    // would not end.
    pos = next;
  }
  EXPECT_EQ(listed, (std::set<std::string>{"f", "_add", "constructor", "nf"}));

  SQClass *sub = newClass(c);
  EXPECT_EQ(sub->_constructoridx, 1) << "inherited";
  EXPECT_EQ(sub->_udsize, 4);
  // The inherited metamethod is the same closure, not a copy.
  EXPECT_EQ(_closure(sub->_metamethods[MT_TOSTRING]), _closure(ts));
  EXPECT_NE(sub->_members, c->_members) << "a clone of the base's members";
  EXPECT_EQ(_integer(member(sub, "nf")), 0xC00000);
  EXPECT_EQ(c->_uiRef, 2u) << "the subclass holds its base";
}

// A method added to a class with a base is stored as a clone whose _base is that base. The clone
// shares the prototype, and the closure passed in stays unchanged, so it can be added to another
// class afterwards.
TEST_F(VmClasses, MethodsOfASubclassCarryTheBase)
{
  SQClass *base = newClass();
  SQClass *sub = newClass(base);
  SQObjectPtr m = closure();
  ASSERT_TRUE(sub->NewSlot(ss, str("m"), m, false));
  // A reference into the vector, valid only while no further method is added to sub.
  const SQObjectPtr &stored = sub->_methods[0].val;
  ASSERT_EQ(sq_type(stored), OT_CLOSURE);
  EXPECT_NE(_closure(stored), _closure(m)) << "a copy";
  EXPECT_EQ(_closure(stored)->_function, _closure(m)->_function);
  EXPECT_EQ(_closure(stored)->_base, base);
  EXPECT_EQ(_closure(m)->_base, nullptr);
  ASSERT_TRUE(base->NewSlot(ss, str("m"), m, false));
  EXPECT_EQ(_closure(base->_methods[0].val), _closure(m)) << "no base: stored as given";
}

// A class is locked by its first subclass or its first instance, whichever comes first. Locking
// gives it a type id and calls its "_lock", own or inherited, once.
TEST_F(VmClasses, LockingAndTypeIds)
{
  SQClass *base = newClass();
  ASSERT_TRUE(base->NewSlot(ss, str("_lock"), closure(), false));
  // Zero marks a class that has not been locked yet.
  EXPECT_EQ(base->_lockedTypeId, 0u);
  SQClass *sub1 = newClass(base);
  EXPECT_TRUE(base->IsLocked());
  EXPECT_EQ(LockCalls::calls, std::vector<SQClass *>{base}) << "inheriting locks the base once";
  newClass(base);
  EXPECT_EQ(LockCalls::calls.size(), 1u) << "a second subclass does not lock it again";
  EXPECT_FALSE(sub1->IsLocked());
  EXPECT_EQ(_closure(sub1->_metamethods[MT_LOCK]), _closure(base->_metamethods[MT_LOCK]));
  // The first instance locks sub1, which brings in its inherited "_lock" and makes the second
  // recorded call.
  SQObjectPtr inst(sub1->CreateInstance(nullptr));
  EXPECT_EQ(LockCalls::calls.size(), 2u);
  // Ids come from the state's counter: distinct, never 0, and not reused when a class goes.
  std::set<SQUnsignedInteger> ids = {base->_lockedTypeId, sub1->_lockedTypeId};
  EXPECT_EQ(ids.size(), 2u);
  // Consecutive although another subclass was created in between: that one was never locked and so
  // drew no id.
  EXPECT_EQ(sub1->_lockedTypeId, base->_lockedTypeId + 1);
  for (int i = 0; i < 5; i++)
  {
    SQObjectPtr err;
    // Not put into held, so the class dies at the end of each round. A recycled id would then make
    // the insertion below fail.
    SQObjectPtr c(SQClass::Create(nullptr, ss, nullptr, err));
    ASSERT_TRUE(_class(c)->Lock(nullptr));
    EXPECT_TRUE(ids.insert(_class(c)->_lockedTypeId).second);
    EXPECT_LE(_class(c)->_lockedTypeId, 0xFFFFFFFFFFull);
  }
  // The largest 40-bit value. One more is 0x10000000000, whose low 40 bits are 0; as 0 means
  // unlocked, the counter moves on to 1.
  ss->_last_class_type_id = 0xFFFFFFFFFFull;
  EXPECT_EQ(ss->NewClassTypeId(), 1u) << "40 bits, never 0";
}

// A failing "_lock" makes the operation that caused the locking return null, but the class stays
// locked.
TEST_F(VmClasses, FailingLockMetamethod)
{
  SQClass *base = newClass();
  ASSERT_TRUE(base->NewSlot(ss, str("_lock"), closure(), false));
  LockCalls::fail = true;
  SQObjectPtr err;
  EXPECT_EQ(SQClass::Create(nullptr, ss, base, err), nullptr);
  EXPECT_TRUE(base->IsLocked()) << "locked even when the metamethod failed";
  SQClass *other = newClass();
  ASSERT_TRUE(other->NewSlot(ss, str("_lock"), closure(), false));
  EXPECT_EQ(other->CreateInstance(nullptr), nullptr);
  EXPECT_TRUE(other->IsLocked());
  // Succeeds although LockCalls::fail is still set, because a locked class does not call "_lock"
  // again.
  SQObjectPtr inst(other->CreateInstance(nullptr));
  EXPECT_EQ(sq_type(inst), OT_INSTANCE) << "locked now";
  EXPECT_EQ(LockCalls::calls.size(), 2u) << "no second call";
}

TEST_F(VmClasses, BuiltInBaseRefused)
{
  SQClass *builtin = newClass();
  // Turns an ordinary class into a built-in one by hand; the name in the message comes from
  // _builtintype.
  builtin->_builtin = 1;
  builtin->_builtintype = OT_INTEGER;
  SQObjectPtr err;
  EXPECT_EQ(SQClass::Create(nullptr, ss, builtin, err), nullptr);
  ASSERT_TRUE(sq_isstring(err));
  EXPECT_STREQ(_stringval(err), "Cannot inherit from built-in type 'integer'");
  // The refusal comes before the step that would lock the base.
  EXPECT_FALSE(builtin->IsLocked());
}

// An instance is one block: the SQInstance, then its value slots, then _udsize bytes of user data.
TEST_F(VmClasses, InstanceBlocks)
{
  SQClass *empty = newClass();
  // Read after the class exists, so the difference below is the instance alone.
  const uint32_t bytes = sqmemtrace::mem_used.load();
  SQObjectPtr i0(empty->CreateInstance(nullptr));
  EXPECT_EQ(_instance(i0)->_memsize, SQInteger(sizeof(SQInstance) + sizeof(SQObjectPtr)));
  EXPECT_EQ(_instance(i0)->_nvalues, 1u) << "one slot without fields";
  EXPECT_TRUE(sq_isnull(_instance(i0)->_values[0]));
  EXPECT_EQ(_instance(i0)->_userpointer, nullptr);
  EXPECT_EQ(sqmemtrace::mem_used.load() - bytes, sizeof(SQInstance) + sizeof(SQObjectPtr));
  EXPECT_EQ(static_cast<void *>(_instance(i0)->_values), static_cast<void *>(_instance(i0) + 1)) << "one block";
  i0.Null();
  EXPECT_EQ(sqmemtrace::mem_used.load(), bytes);

  SQClass *c = newClass();
  ASSERT_TRUE(c->NewSlot(ss, str("a"), I(1), false));
  ASSERT_TRUE(c->NewSlot(ss, str("b"), str("two"), false));
  ASSERT_TRUE(c->NewSlot(ss, str("c"), I(3), false));
  c->_udsize = 12;
  SQObjectPtr i1(c->CreateInstance(nullptr));
  SQInstance *inst = _instance(i1);
  EXPECT_EQ(inst->GetType(), OT_INSTANCE);
  EXPECT_EQ(inst->_memsize, SQInteger(sizeof(SQInstance) + 3 * sizeof(SQObjectPtr) + 12));
  // User data takes the last 12 bytes of the block, behind the three values.
  EXPECT_EQ(static_cast<char *>(inst->_userpointer), reinterpret_cast<char *>(inst) + inst->_memsize - 12);
  EXPECT_EQ(_integer(inst->_values[0]), 1);
  // The same string object as the class default: the value is shared, not duplicated.
  EXPECT_EQ(_string(inst->_values[1]), _string(c->_defaultvalues[1].val));
  EXPECT_EQ(_integer(inst->_values[2]), 3);
  // This pointer does not keep the table alive. The instance's counted reference to its class
  // does, which is the second reference checked next.
  EXPECT_EQ(inst->_delegate, c->_members) << "the member table, not counted";
  EXPECT_EQ(c->_uiRef, 2u);
  EXPECT_TRUE(inst->InstanceOf(c));
  SQClass *sub = newClass(c);
  SQObjectPtr i2(sub->CreateInstance(nullptr));
  EXPECT_TRUE(_instance(i2)->InstanceOf(c) && _instance(i2)->InstanceOf(sub));
  EXPECT_FALSE(inst->InstanceOf(sub));
  EXPECT_FALSE(inst->InstanceOf(empty));

  SQObjectPtr mm = closure();
  SQObjectPtr out;
  EXPECT_FALSE(inst->GetMetaMethod(nullptr, MT_CALL, out));
  // The class is locked by now, yet it takes a metamethod, and the instance made earlier finds it
  // because the lookup goes through the class.
  ASSERT_TRUE(c->NewSlot(ss, str("_call"), mm, false));
  ASSERT_TRUE(inst->GetMetaMethod(nullptr, MT_CALL, out));
  EXPECT_EQ(_closure(out), _closure(mm));

  // Drops the values and the class reference, while i1 still holds the block itself, so its fields
  // can be read.
  inst->Finalize();
  EXPECT_EQ(inst->_class, nullptr);
  EXPECT_TRUE(sq_isnull(inst->_values[1]));
  EXPECT_EQ(c->_uiRef, 2u) << "the subclass and the test hold it";
}

// The constructors must clear the user data themselves, because memory from the allocator may hold
// anything. Each is run on a block filled with 0xAA, where a byte left alone would show.
TEST_F(VmClasses, UserDataBlockStartsZeroed)
{
  SQClass *c = newClass();
  ASSERT_TRUE(c->NewSlot(ss, str("a"), I(1), false));
  c->_udsize = 24;
  // The constructors are called directly here, without CreateInstance, which would otherwise have
  // locked the class.
  ASSERT_TRUE(c->Lock(nullptr));
  const SQInteger memsize = SQInstance::AllocSize(1, 24);
  // Both constructors, on blocks full of old bytes.
  void *b1 = sq_vm_malloc(ctx, size_t(memsize));
  memset(b1, 0xAA, size_t(memsize));
  SQObjectPtr i1(new (b1) SQInstance(ss, c, memsize));
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<uint8_t *>(b1)[memsize - 24 + i], 0) << "byte " << i;
  void *b2 = sq_vm_malloc(ctx, size_t(memsize));
  memset(b2, 0xAA, size_t(memsize));
  // Pointed at the block's last 24 bytes by hand, as CreateInstance is not there to do it.
  _instance(i1)->_userpointer = static_cast<char *>(b1) + memsize - 24;
  // A pattern different from both 0 and 0xAA: if the copy form took over the source's user data,
  // 0x55 would turn up in b2.
  memset(_instance(i1)->_userpointer, 0x55, 24);
  SQObjectPtr i2(new (b2) SQInstance(ss, _instance(i1), memsize));
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<uint8_t *>(b2)[memsize - 24 + i], 0) << "the copy form, byte " << i;
  EXPECT_EQ(_integer(_instance(i2)->_values[0]), 1) << "the copy takes the source's values";
  // The source's pointer leads into b1, so the copy must not take it over.
  EXPECT_EQ(_instance(i2)->_userpointer, nullptr);
  EXPECT_EQ(_instance(i2)->_hook, nullptr);
  SQObjectPtr i3(c->CreateInstance(nullptr));
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<uint8_t *>(_instance(i3)->_userpointer)[i], 0) << i;
  void *b4 = sq_vm_malloc(ctx, size_t(memsize));
  memset(b4, 0xAA, size_t(memsize));
  SQObjectPtr i4(new (b4) SQInstance(ss, c, memsize));
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<uint8_t *>(b4)[memsize - 24 + i], 0) << i;
}

// A hook may store the instance while it is being released. The release must then notice the new
// reference and leave the block alone.
TEST_F(VmClasses, ReleaseHookThatStoresTheInstanceKeepsIt)
{
  SQClass *c = newClass();
  ASSERT_TRUE(c->NewSlot(ss, str("v"), I(4), false));
  SQObjectPtr i(c->CreateInstance(nullptr));
  KeepInstance::calls = 0;
  KeepInstance::which = _instance(i);
  _instance(i)->_hook = KeepInstance::hook;
  const int64_t blocks = liveBlocks();
  // Drops the last reference. The hook runs and adds one of its own, so the count ends at 1 and no
  // block is freed.
  i.Null();
  EXPECT_EQ(KeepInstance::calls, 1);
  ASSERT_EQ(sq_type(KeepInstance::kept), OT_INSTANCE);
  EXPECT_EQ(_instance(KeepInstance::kept)->_uiRef, 1u);
  EXPECT_EQ(_integer(_instance(KeepInstance::kept)->_values[0]), 4) << "alive and whole";
  EXPECT_EQ(liveBlocks(), blocks);
  // The hook is still set and runs a second time, but now stores nothing, so the block goes.
  KeepInstance::kept.Null();
  EXPECT_EQ(KeepInstance::calls, 2);
  EXPECT_EQ(liveBlocks(), blocks - 1);
}

TEST_F(VmClasses, MarkAndClassRelease)
{
  MarkHookLog::calls.clear();
  // Created directly rather than by newClass, so that cls is the only holder and nulling it at the
  // end releases the class.
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  SQClass *c = _class(cls);
  SQObjectPtr def(SQTable::Create(ss, 0)), meth = closure(), mm = closure();
  ASSERT_TRUE(c->NewSlot(ss, str("d"), def, false));
  ASSERT_TRUE(c->NewSlot(ss, str("m"), meth, false));
  ASSERT_TRUE(c->NewSlot(ss, str("_get"), mm, false));
  c->_markhook = MarkHookLog::hook;
  c->_udsize = 8;
  SQObjectPtr i(c->CreateInstance(nullptr));
  SQObjectPtr fieldVal(SQArray::Create(ss, 0));
  // Replaces the default in the instance's slot. The table def can then be reached only through
  // the class, which shows that marking covers the class defaults too.
  _instance(i)->_values[0] = fieldVal;
  SQCollectable *chain = nullptr;
  _instance(i)->Mark(&chain);
  EXPECT_TRUE(c->IsMarked() && c->_members->IsMarked() && _table(def)->IsMarked());
  EXPECT_TRUE(_closure(meth)->IsMarked() && _closure(mm)->IsMarked() && _array(fieldVal)->IsMarked());
  EXPECT_EQ(MarkHookLog::calls, std::vector<SQUserPointer>{_instance(i)->_userpointer});
  // Marking moved the objects to the local chain. They go back unmarked to the state's chain,
  // where later releases expect them, and the second Mark starts from a clean state.
  while (SQCollectable *x = chain)
  {
    SQCollectable::RemoveFromChain(&chain, x);
    x->UnMark();
    SQCollectable::AddToChain(&ss->_gc_chain, x);
  }
  // Without a user pointer the mark hook is not called.
  _instance(i)->_userpointer = nullptr;
  _instance(i)->Mark(&chain);
  EXPECT_EQ(MarkHookLog::calls.size(), 1u);
  while (SQCollectable *x = chain)
  {
    SQCollectable::RemoveFromChain(&chain, x);
    x->UnMark();
    SQCollectable::AddToChain(&ss->_gc_chain, x);
  }
  // Released before the class is finalized, because the instance's _delegate points uncounted at
  // the member table.
  i.Null();

  // Static because a lambda passed as a plain function pointer cannot capture locals. They are
  // reset below, as they keep their values if the test is repeated.
  static SQUserPointer hookArg;
  static int hookCalls;
  hookArg = nullptr;
  hookCalls = 0;
  c->_typetag = &hookCalls;
  c->_hook = [](HSRAVODIZVM, SQUserPointer p, SQInteger) -> SQInteger {
    hookArg = p;
    hookCalls++;
    return 0;
  };
  c->Finalize();
  EXPECT_EQ(c->_members, nullptr);
  EXPECT_TRUE(c->_methods.empty());
  EXPECT_TRUE(sq_isnull(c->_metamethods[MT_GET]));
  // The default slots remain with null values, whereas _methods is emptied altogether.
  EXPECT_TRUE(sq_isnull(c->_defaultvalues[0].val));
  // Only the test's own reference is left: the class gave up its hold on the default.
  EXPECT_EQ(_table(def)->_uiRef, 1u);
  cls.Null();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookArg, &hookCalls) << "the hook gets the type tag";
}

namespace
{
// Documentation is looked up by function address, so the two need distinct ones. Different bodies
// also keep a linker that folds identical functions from merging them.
SQInteger rowFnA(HSRAVODIZVM) { return 1; }
SQInteger rowFnB(HSRAVODIZVM) { return 0; }
} // namespace

TEST_F(VmClasses, BuiltInTypeClasses)
{
  // The row with a null name ends the list. The other columns are the function, parameter check,
  // type mask, documentation, and the pure and nodiscard flags.
  const SQRegFunction rows[] = {{"len", rowFnA, 1, "s", "the length", true, false},
    {"dump", rowFnB, -2, nullptr, nullptr, false, true}, {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
  const SQUnsignedInteger lastId = ss->_last_class_type_id;
  SQObjectPtr cls = CreateBuiltInTypeClass(ss, rows, OT_STRING);
  ASSERT_EQ(sq_type(cls), OT_CLASS);
  SQClass *c = _class(cls);
  EXPECT_TRUE(c->_builtin);
  EXPECT_EQ(c->_builtintype, OT_STRING);
  EXPECT_EQ(c->_lockedTypeId, lastId + 1) << "locked, with the next id";
  // The class was locked without any call to the "_lock" caller.
  EXPECT_TRUE(LockCalls::calls.empty());
  ASSERT_EQ(c->_methods.size(), 2u);
  EXPECT_EQ(_integer(member(c, "len")), 0x800000);
  EXPECT_EQ(_integer(member(c, "dump")), 0x800001);
  SQNativeClosure *len = _nativeclosure(c->_methods[0].val);
  EXPECT_EQ(len->_function, &rowFnA);
  EXPECT_EQ(len->_nparamscheck, 1);
  EXPECT_STREQ(_stringval(len->_name), "len");
  ASSERT_EQ(len->_typecheck.size(), 1u);
  EXPECT_EQ(len->_typecheck[0], SQInteger(_RT_STRING));
  EXPECT_TRUE(len->_purefunction && !len->_nodiscard);
  SQNativeClosure *dump = _nativeclosure(c->_methods[1].val);
  EXPECT_EQ(dump->_nparamscheck, -2);
  EXPECT_TRUE(dump->_typecheck.empty());
  EXPECT_TRUE(!dump->_purefunction && dump->_nodiscard);
  SQObjectPtr doc;
  ASSERT_TRUE(_table(ss->_doc_objects)->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(&rowFnA)), doc));
  EXPECT_STREQ(_stringval(doc), "the length");
  // A row without documentation leaves no entry.
  EXPECT_FALSE(_table(ss->_doc_objects)->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(&rowFnB)), doc));
  SQObjectPtr err;
  EXPECT_EQ(SQClass::Create(nullptr, ss, c, err), nullptr);
  EXPECT_STREQ(_stringval(err), "Cannot inherit from built-in type 'string'");
  _table(ss->_doc_objects)->Clear(false);

  // The state's own 14, made by Init from the (still empty) method tables.
  const std::pair<const SQObjectPtr *, SQObjectType> own[] = {{&ss->_null_default_type_methods, OT_NULL},
    {&ss->_integer_default_type_methods, OT_INTEGER}, {&ss->_array_default_type_methods, OT_ARRAY},
    {&ss->_weakref_default_type_methods, OT_WEAKREF}, {&ss->_userdata_default_type_methods, OT_USERDATA}};
  for (const auto &o : own)
  {
    ASSERT_EQ(sq_type(*o.first), OT_CLASS);
    EXPECT_TRUE(_class(*o.first)->_builtin && _class(*o.first)->IsLocked());
    EXPECT_EQ(_class(*o.first)->_builtintype, o.second);
  }
  EXPECT_EQ(_class(ss->_null_default_type_methods)->_lockedTypeId, 1u) << "the first ids go to the built-in classes";
  // Userdata comes last of the 14, so its id equals their number.
  EXPECT_EQ(_class(ss->_userdata_default_type_methods)->_lockedTypeId, 14u);
}
