// Slot access on every value type: string and array indexes, tables with delegates and the _get/_set/
// _newslot/_delslot metamethods, classes and instances with native fields, type methods, immutability.
#include "vm_call_fixture.h"
#include <math.h>
#include <sqarray.h>
#include <sqclass.h>
#include <sqtable.h>

namespace
{
SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
SQObjectPtr F(float f) { return SQObjectPtr(SQFloat(f)); }
} // namespace

// Every test calls the VM's slot functions directly from C++ through v, with no script involved,
// and compares lastError() with the full text, so the wording and the printed key and type are
// part of what is checked.
class VmSlots : public VmCallFixture
{
protected:
  SQObjectPtr table() { return SQObjectPtr(SQTable::Create(ss, 0)); }
  SQObjectPtr withDelegate(const SQObjectPtr &t, const SQObjectPtr &d)
  {
    EXPECT_TRUE(_table(t)->SetDelegate(_table(d)));
    return t;
  }
  // "expect" null: the read fails with the message.
  void expectGet(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &expect, const char *error,
    SQInteger flags = 0)
  {
    SQObjectPtr out;
    const bool ok = v->Get(self, key, out, flags);
    if (error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), error);
    }
    else
    {
      // ASSERT_TRUE returns from this helper only; the calling test carries on with its next step.
      ASSERT_TRUE(ok) << lastError();
      // The types are compared beside the values, so a float 98.0 read where the integer 98 is
      // expected fails here whatever IsEqual makes of the pair.
      EXPECT_TRUE(SQVM::IsEqual(out, expect) && sq_type(out) == sq_type(expect))
        << GetTypeName(out) << " " << (sq_type(out) == OT_INTEGER ? _integer(out) : 0);
    }
  }
};

TEST_F(VmSlots, StringAndArrayIndexes)
{
  // A string index yields a signed byte: 0xE9 is 233, which reads as 233 - 256 = -23.
  SQObjectPtr abc = str("abc"), high = str("\xE9");
  SQArray *a = SQArray::Create(ss, 0);
  // This handle keeps the array alive for the whole test, so the raw pointer a stays usable beside
  // it.
  SQObjectPtr arr(a);
  a->_values.push_back(I(10));
  a->_values.push_back(I(20));
  struct Case
  {
    // A non-null error means the read must fail, and expect is then ignored. Float keys are cut
    // toward zero: 1.9 becomes 1 and reads 'b', 98. Negative keys count from the end of a string,
    // so -1 reads 'c', 99, while -4 lies before the first of three bytes. Arrays have no such
    // rule: -1 is simply a missing index.
    SQObjectPtr self, key, expect;
    const char *error;
  } cases[] = {
    {abc, I(-1), I(99), nullptr},
    {abc, I(0), I(97), nullptr},
    {abc, F(1.9f), I(98), nullptr},
    {abc, I(3), {}, "the index '3' (type='integer') does not exist"},
    {abc, I(-4), {}, "the index '-4' (type='integer') does not exist"},
    {abc, I(INT64_MIN), {}, "the index '-9223372036854775808' (type='integer') does not exist"},
    {abc, F(NAN), {}, "the index 'nan' (type='float') does not exist"},
    {abc, F(INFINITY), {}, "the index 'inf' (type='float') does not exist"},
    {abc, F(1e30f), {}, "the index '1.0000000150475e+30' (type='float') does not exist"},
    {high, I(0), I(-23), nullptr},
    {arr, I(1), I(20), nullptr},
    {arr, F(1.7f), I(20), nullptr},
    {arr, I(-1), {}, "the index '-1' (type='integer') does not exist"},
    {arr, I(2), {}, "the index '2' (type='integer') does not exist"},
    {arr, F(NAN), {}, "the index 'nan' (type='float') does not exist"},
    {arr, str("x"), {}, "the index 'x' (type='string') does not exist"},
    {I(5), str("x"), {}, "the index 'x' (type='string') does not exist"},
  };
  for (const Case &c : cases)
  {
    // The trace names only the two types, so rows that share them, such as the string with its
    // integer keys, are told apart by the message in the failure.
    SCOPED_TRACE(testing::Message() << GetTypeName(c.self) << "[" << GetTypeName(c.key) << "]");
    expectGet(c.self, c.key, c.expect, c.error);
  }
  // Writes.
  EXPECT_TRUE(v->Set(arr, F(0.5f), I(7)));
  // The key 0.5 was cut to 0, so the first element went from 10 to 7.
  EXPECT_EQ(_integer(a->_values[0]), 7);
  // A key of the wrong type is reported differently by the two directions: the read above calls it
  // a missing index, the write names the type it was given.
  EXPECT_FALSE(v->Set(arr, str("k"), I(1)));
  EXPECT_EQ(lastError(), "indexing array with string");
  EXPECT_FALSE(v->Set(arr, I(-1), I(1)));
  EXPECT_EQ(lastError(), "the index '-1' (type='integer') does not exist");
  EXPECT_FALSE(v->Set(abc, I(0), I(1)));
  EXPECT_EQ(lastError(), "trying to set 'string'");
  // Index 0 exists, so it is the new slot operator on an array that is refused, not the range. The
  // deletion below uses the same index for the same reason.
  EXPECT_FALSE(v->NewSlot(arr, I(0), I(1), false));
  EXPECT_EQ(lastError(), "indexing array with integer");
  SQObjectPtr removed;
  EXPECT_FALSE(v->DeleteSlot(arr, I(0), removed));
  EXPECT_EQ(lastError(), "attempt to delete a slot from a array");
}

TEST_F(VmSlots, TablesDelegatesAndWrites)
{
  SQObjectPtr d = table(), t = withDelegate(table(), d);
  // Going through SQTable directly fills the delegate without involving the VM's own rules for new
  // slots.
  _table(d)->NewSlot(str("x"), I(1));
  expectGet(t, str("x"), I(1), nullptr);
  // GET_RAW looks at the table alone, so the key held by the delegate is missing.
  expectGet(t, str("x"), {}, "the index 'x' (type='string') does not exist", GET_RAW);
  // A write of a key only the delegate has lands in the delegate.
  ASSERT_TRUE(v->Set(t, str("x"), I(2)));
  SQObjectPtr out;
  // SQTable::Get does not follow the delegate, so this pair of lookups shows which of the two
  // tables took the write.
  EXPECT_FALSE(_table(t)->Get(str("x"), out));
  ASSERT_TRUE(_table(d)->Get(str("x"), out));
  EXPECT_EQ(_integer(out), 2);
  // Set only changes a key that exists in the table or its delegate; adding "y" takes NewSlot,
  // which puts it in t itself.
  EXPECT_FALSE(v->Set(t, str("y"), I(3)));
  EXPECT_EQ(lastError(), "the index 'y' (type='string') does not exist");
  ASSERT_TRUE(v->NewSlot(t, str("y"), I(3), false));
  expectGet(t, str("y"), I(3), nullptr);
  // Deleting an absent key beside a delegate without _delslot is an index error.
  SQObjectPtr removed;
  // The delegate does hold "x", but a deletion does not reach through to it.
  EXPECT_FALSE(v->DeleteSlot(t, str("x"), removed));
  EXPECT_EQ(lastError(), "the index 'x' (type='string') does not exist");
  ASSERT_TRUE(v->DeleteSlot(t, str("y"), removed));
  EXPECT_EQ(_integer(removed), 3);
  // With "y" deleted nothing is left, which also shows that "x" was never copied into t.
  EXPECT_EQ(_table(t)->CountUsed(), 0);
}

TEST_F(VmSlots, ImmutabilitySpreadsThroughReads)
{
  SQObjectPtr f = table(), inner = table();
  _table(f)->NewSlot(str("a"), inner);
  _table(inner)->NewSlot(str("b"), I(1));
  // The flag belongs to this handle, not to the table behind it, so inner stays a writable handle
  // to the nested table.
  f._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr a;
  ASSERT_TRUE(v->Get(f, str("a"), a, 0));
  // The result takes the flag from the handle it was read through; without that, a nested table
  // could be changed by way of a frozen outer one.
  EXPECT_TRUE(a._flags & SQOBJ_FLAG_IMMUTABLE);
  const char *frozen = "trying to modify immutable 'table'";
  EXPECT_FALSE(v->Set(a, str("b"), I(2)));
  EXPECT_EQ(lastError(), frozen);
  EXPECT_FALSE(v->Set(f, str("a"), I(2)));
  EXPECT_EQ(lastError(), frozen);
  EXPECT_FALSE(v->NewSlot(f, str("z"), I(2), false));
  EXPECT_EQ(lastError(), frozen);
  SQObjectPtr removed;
  // The key is present, so the refusal comes from the flag and not from a missing slot.
  EXPECT_FALSE(v->DeleteSlot(f, str("a"), removed));
  EXPECT_EQ(lastError(), frozen);
  SQObjectPtr res;
  EXPECT_FALSE(v->DerefInc('+', res, a, str("b"), I(1), false));
  EXPECT_EQ(lastError(), frozen);
  // The unfrozen reference still writes.
  EXPECT_TRUE(v->Set(inner, str("b"), I(5)));
  // A string character read through a frozen reference is a plain integer.
  SQObjectPtr s = str("q"), ch;
  s._flags |= SQOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(v->Get(s, I(0), ch, 0));
  EXPECT_EQ(ch._flags, 0);
}

namespace
{
SQInteger get_answers_key(HSRAVODIZVM vm)
{
  // Slot 0 of the frame is the object and slot 1 the first argument, which for _get is the key.
  // Returning 1 tells the VM that a result was pushed.
  vm->Push(vm->_stack[uint32_t(vm->_stackbase + 1)]);
  return 1;
}
SQInteger throws_null(HSRAVODIZVM vm)
{
  // An error return with a null error is how a metamethod says "no such slot", so any earlier
  // error has to be cleared first.
  vm->_lasterror.Null();
  return SQ_ERROR;
}
SQInteger throws_boom(HSRAVODIZVM vm) { return sq_throwerror(vm, "boom"); }
// A native function gets only the VM, so the nested object is handed over in a global. The test
// that sets it must also null it, or the reference would outlive the VM that owns the table.
SQObjectPtr g_inner;
// A _get that reads from another object with a failing _get.
SQInteger get_nested(HSRAVODIZVM vm)
{
  SQObjectPtr out;
  // The inner failure leaves its error in the VM, and SQ_ERROR passes it on unchanged.
  if (!vm->Get(g_inner, vm->_stack[uint32_t(vm->_stackbase + 1)], out, 0))
    return SQ_ERROR;
  vm->Push(out);
  return 1;
}
} // namespace

TEST_F(VmSlots, GetAndSetMetamethods)
{
  struct Case
  {
    SQFUNCTION mm;
    bool found;
    const char *error;
  } cases[] = {
    {get_answers_key, true, nullptr},
    {throws_null, false, "the index 'k' (type='string') does not exist"},
    {throws_boom, false, "Error in '_get' metamethod: boom"},
    {get_nested, false, "Error in '_get' metamethod: boom"},
  };
  SQObjectPtr innerd = table();
  _table(innerd)->NewSlot(str("_get"), native(throws_boom));
  g_inner = withDelegate(table(), innerd);
  for (const Case &c : cases)
  {
    SQObjectPtr d = table(), t = withDelegate(table(), d);
    _table(d)->NewSlot(str("_get"), native(c.mm));
    SQObjectPtr out;
    const bool ok = v->Get(t, str("k"), out, 0);
    EXPECT_EQ(ok, c.found);
    if (c.found)
      EXPECT_EQ(std::string(_stringval(out)), "k");
    else
      EXPECT_EQ(lastError(), c.error) << "wrapped once, at the outermost level";
    // The count of running metamethods must come back to zero after failed calls as well.
    EXPECT_EQ(v->_nmetamethodscall, 0);
  }
  // _set: null is a missing slot, a string is wrapped.
  for (SQFUNCTION mm : {throws_null, throws_boom})
  {
    SQObjectPtr d = table(), t = withDelegate(table(), d);
    _table(d)->NewSlot(str("_set"), native(mm));
    EXPECT_FALSE(v->Set(t, str("k"), I(1)));
    EXPECT_EQ(lastError(), mm == throws_null ? "the index 'k' (type='string') does not exist"
                                             : "Error in '_set' metamethod: boom");
  }
  g_inner.Null();
}

TEST_F(VmSlots, ClassesInstancesAndNativeFields)
{
  SQObjectPtr cls(sq_vm_new<SQClass>(ctx, ss, nullptr));
  SQClass *c = _class(cls);
  // Native storage of one instance: flag at byte 0, i32 in bytes 4 to 7 and i64 in bytes 8 to 15,
  // which ends exactly at 16.
  c->_udsize = 16;
  ASSERT_TRUE(v->NewSlot(cls, str("x"), I(5), false));
  ASSERT_TRUE(c->RegisterNativeField(ss, str("flag"), 0, SQ_NATIVE_FIELD_BOOL));
  ASSERT_TRUE(c->RegisterNativeField(ss, str("i32"), 4, SQ_NATIVE_FIELD_INT32));
  ASSERT_TRUE(c->RegisterNativeField(ss, str("i64"), 8, SQ_NATIVE_FIELD_INT64));
  // Creating an instance locks the class, so every member has to be added before this line.
  SQObjectPtr inst(c->CreateInstance(v));
  EXPECT_FALSE(v->NewSlot(cls, str("y"), I(1), false));
  EXPECT_EQ(lastError(), "trying to modify a class that has already been instantiated, inherited or is locked manually");
  EXPECT_FALSE(v->NewSlot(inst, str("y"), I(1), false));
  EXPECT_EQ(lastError(), "class instances do not support the new slot operator");
  SQObjectPtr removed;
  EXPECT_FALSE(v->DeleteSlot(inst, str("x"), removed));
  EXPECT_EQ(lastError(), "cannot delete a slot from instance");
  expectGet(inst, str("x"), I(5), nullptr);
  // The class itself has no instance storage to read from, so a native field reads as null there.
  expectGet(cls, str("flag"), SQObjectPtr(), nullptr);
  struct Case
  {
    // Values are converted to the field's type. For i32 the low 32 bits count: 0x1FFFFFFFF keeps
    // 0xFFFFFFFF, which is -1. Floats are cut toward zero, -2.7 to -2, and those that do not fit
    // i64 give INT64_MIN, whose low 32 bits are 0, the value i32 shows for NaN.
    const char *field;
    SQObjectPtr value, expect;
  } cases[] = {
    {"flag", I(2), SQObjectPtr(true)},
    {"flag", SQObjectPtr(false), SQObjectPtr(false)},
    {"i32", I(0x1FFFFFFFFll), I(-1)},
    {"i32", F(-2.7f), I(-2)},
    {"i32", F(NAN), I(0)},
    {"i64", F(NAN), I(INT64_MIN)},
    {"i64", F(-INFINITY), I(INT64_MIN)},
    {"i64", F(1e30f), I(INT64_MIN)},
    {"i64", F(-3.5f), I(-3)},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.field);
    // All rows write to the same instance, and the last one leaves i64 at -3, which the increments
    // below start from.
    ASSERT_TRUE(v->Set(inst, str(k.field), k.value)) << lastError();
    expectGet(inst, str(k.field), k.expect, nullptr);
  }
  EXPECT_FALSE(v->Set(inst, str("i64"), str("s")));
  EXPECT_EQ(lastError(), "type mismatch in native field assignment");
  EXPECT_FALSE(_instance(inst)->Set(str("i64"), str("s")));
  EXPECT_TRUE(_instance(inst)->Set(str("x"), I(8)));
  expectGet(inst, str("x"), I(8), nullptr);
  EXPECT_FALSE(v->Set(inst, str("nope"), I(1)));
  EXPECT_EQ(lastError(), "the index 'nope' (type='string') does not exist");
  // Increments through a native field.
  SQObjectPtr res;
  ASSERT_TRUE(v->DerefInc('+', res, inst, str("i64"), I(10), true));
  // The last argument asks for the postfix form: the result is the old -3, while the field becomes
  // -3 + 10 = 7.
  EXPECT_EQ(_integer(res), -3);
  expectGet(inst, str("i64"), I(7), nullptr);
  EXPECT_FALSE(v->DerefInc('+', res, inst, str("i64"), str("s"), false));
  EXPECT_EQ(lastError(), "type mismatch in native field assignment");
}

TEST_F(VmSlots, TypeMethodsOnlyThroughTheBuiltInClass)
{
  // The empty entry ends the list. The function body does not matter here, since the method is
  // looked up but never called.
  const SQRegFunction methods[] = {{"len", get_answers_key, 0, nullptr, nullptr, false, false}, {}};
  ss->_string_default_type_methods = CreateBuiltInTypeClass(ss, methods, OT_STRING);
  ASSERT_EQ(sq_type(ss->_string_default_type_methods), OT_CLASS);
  SQObjectPtr out;
  EXPECT_TRUE(v->Get(str("abc"), str("len"), out, 0));
  EXPECT_EQ(sq_type(out), OT_NATIVECLOSURE);
  // GET_RAW and GET_NO_TYPE_METHODS each shut the type methods out, so the same lookup fails
  // twice.
  EXPECT_FALSE(v->Get(str("abc"), str("len"), out, GET_RAW));
  EXPECT_FALSE(v->Get(str("abc"), str("len"), out, GET_NO_TYPE_METHODS));
  EXPECT_TRUE(v->Get(str("abc"), str("len"), out, GET_TYPE_METHODS_ONLY));
  // A _get that throws null falls through to the type methods.
  SQObjectPtr d = table(), t = withDelegate(table(), d);
  _table(d)->NewSlot(str("_get"), native(throws_null));
  // A list of only the end entry makes a class without methods, so the next lookup fails although
  // the string class still has "len".
  const SQRegFunction none[] = {{}};
  ss->_table_default_type_methods = CreateBuiltInTypeClass(ss, none, OT_TABLE);
  EXPECT_FALSE(v->Get(t, str("len"), out, 0)) << "the table type class has no len";
  ss->_table_default_type_methods = CreateBuiltInTypeClass(ss, methods, OT_TABLE);
  EXPECT_TRUE(v->Get(t, str("len"), out, 0)) << lastError();
  EXPECT_EQ(sq_type(out), OT_NATIVECLOSURE);
  ss->_string_default_type_methods.Null();
  ss->_table_default_type_methods.Null();
}

namespace
{
SQInteger answers_float(HSRAVODIZVM vm)
{
  vm->Push(SQObjectPtr(SQFloat(1.5f)));
  return 1;
}
SQInteger answers_key_count(HSRAVODIZVM vm)
{
  // Counts the slots of the call's frame, the object in slot 0 included, so a call with the object
  // and one key answers 2.
  vm->Push(SQObjectPtr(vm->_top - vm->_stackbase));
  return 1;
}
} // namespace

TEST_F(VmSlots, NewSlotDeleteAndCompareMetamethods)
{
  SQObjectPtr d = table(), t = withDelegate(table(), d);
  _table(d)->NewSlot(str("_newslot"), native(answers_key_count));
  _table(d)->NewSlot(str("_delslot"), native(answers_key_count));
  _table(d)->NewSlot(str("_cmp"), native(answers_float));
  // _newslot takes the new key; a key the table has is overwritten in place.
  ASSERT_TRUE(v->NewSlot(t, str("k"), I(1), false));
  // The metamethod ran in place of the store, so the table is still empty.
  EXPECT_EQ(_table(t)->CountUsed(), 0);
  // Stored directly, past _newslot, so that the table owns a key for the next call to overwrite.
  _table(t)->NewSlot(str("own"), I(1));
  ASSERT_TRUE(v->NewSlot(t, str("own"), I(2), false));
  SQObjectPtr out;
  ASSERT_TRUE(_table(t)->Get(str("own"), out));
  EXPECT_EQ(_integer(out), 2);
  SQObjectPtr removed;
  ASSERT_TRUE(v->DeleteSlot(t, str("own"), removed));
  EXPECT_EQ(_integer(removed), 2) << "_delslot's answer: its two arguments";
  SQInteger r;
  SQObjectPtr other = withDelegate(table(), d);
  // Both tables share the delegate and so its _cmp, whose answer 1.5 is a float and makes the
  // comparison fail; r is not read afterwards.
  EXPECT_FALSE(v->ObjCmp(t, other, r));
  EXPECT_EQ(lastError(), "_cmp must return an integer");
}
