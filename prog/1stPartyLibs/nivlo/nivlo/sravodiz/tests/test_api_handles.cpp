// The embedding API over value handles: conversions, sizes and tags, reads and writes, comparisons and the
// structural comparison.
#include "testlib/vm_fixture.h"
#include <cstring>
#include <sqarray.h>
#include <sqclass.h>
#include <sqtable.h>
#include <sravodiz.h>
#include <string>

namespace
{
// Checks the API calls that take value handles instead of stack positions, looking at the result,
// at what is pushed and at whether an error is raised. Handles are plain copies that own no
// reference, so the tests keep values on the stack through top and eval, or pin them explicitly.
// The comparison test shares a call counter and a list of pins with the native metamethod, which
// can drop those pins in mid-call. The tags serve through their addresses alone; their values are
// not read.
int tagA, tagB, tagC;

// Counts its calls; compares by the integer field "n" of the two instances.
int cmpCalls = 0;
// When set, the comparison drops the caller's pins of both operands (then the only references besides the
// comparison's own).
HSQOBJECT *pinsToDrop = nullptr;
// Serves as the "_cmp" metamethod: slot 1 is the left operand and slot 2 the right one, and the
// answer is -1, 0 or 1.
SQInteger natCmp(HSRAVODIZVM v)
{
  cmpCalls++;
  if (pinsToDrop)
  {
    // Both pins go before the fields are read, so the reads below work only if the comparison
    // holds references of its own.
    sq_release_refcounted(v, &pinsToDrop[0]);
    sq_release_refcounted(v, &pinsToDrop[1]);
    // Cleared so that the pins are dropped once; another call must not release them again.
    pinsToDrop = nullptr;
  }
  SQInteger a = 0, b = 0;
  sq_pushstring(v, "n", -1);
  // The lookup replaces the pushed key with the value, which is then on top for sq_getinteger.
  sq_get(v, 1);
  sq_getinteger(v, -1, &a);
  sq_pushstring(v, "n", -1);
  sq_get(v, 2);
  sq_getinteger(v, -1, &b);
  sq_pushinteger(v, a < b ? -1 : (a > b ? 1 : 0));
  return 1;
}
} // namespace

class VmApiHandles : public VmFixture
{
protected:
  // Copies the slot without taking a reference, so the handle is valid as long as something else,
  // usually the stack, holds the value.
  HSQOBJECT top(SQInteger idx = -1)
  {
    HSQOBJECT o;
    sq_getstackobj(v, idx, &o);
    return o;
  }
  // A compiled script's result, pinned on the stack.
  HSQOBJECT eval(const char *src)
  {
    // EXPECT is used because a function that returns a value cannot contain ASSERT, which returns
    // without one.
    EXPECT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "handles.nut", SQTrue, nullptr), SQ_OK);
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
    // Removes the compiled closure under the result, so each eval adds exactly one value to the
    // stack.
    sq_remove(v, -2);
    return top();
  }
};

TEST_F(VmApiHandles, ConversionsTable)
{
  struct Case
  {
    SQObjectPtr value;
    SQInteger asInt;
    SQFloat asFloat;
    SQBool asBool, isTrue;
  };
  // Conversion is strict about bools in both directions: true gives 0 as an integer, and the
  // integer 1 gives SQFalse as a bool. Truth is a separate question, in which 1 is true, 0 and
  // null are false, and the empty string is true. -2.75 is cut toward zero to -2.
  const Case cases[] = {
    {SQObjectPtr(SQInteger(1)), 1, 1.0f, SQFalse, SQTrue},
    {SQObjectPtr(SQInteger(0)), 0, 0.0f, SQFalse, SQFalse},
    {SQObjectPtr(-2.75f), -2, -2.75f, SQFalse, SQTrue},
    {SQObjectPtr(0.0f), 0, 0.0f, SQFalse, SQFalse},
    {SQObjectPtr(true), 0, 0.0f, SQTrue, SQTrue},
    {SQObjectPtr(false), 0, 0.0f, SQFalse, SQFalse},
    {SQObjectPtr(), 0, 0.0f, SQFalse, SQFalse},
    {str("12"), 0, 0.0f, SQFalse, SQTrue},
    {str(""), 0, 0.0f, SQFalse, SQTrue},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(GetTypeName(c.value));
    EXPECT_EQ(sq_objtointeger(&c.value), c.asInt);
    EXPECT_EQ(sq_objtofloat(&c.value), c.asFloat);
    EXPECT_EQ(sq_objtobool(&c.value), c.asBool);
    EXPECT_EQ(sq_obj_is_true(&c.value), c.isTrue);
    EXPECT_EQ(sq_objtouserpointer(&c.value), nullptr);
  }
  const SQObjectPtr s = str("abc"), up{SQUserPointer(&tagA)}, i(SQInteger(3));
  EXPECT_STREQ(sq_objtostring(&s), "abc");
  EXPECT_EQ(sq_objtostring(&i), nullptr);
  EXPECT_EQ(sq_objtouserpointer(&up), &tagA);
  EXPECT_STREQ(sq_objtypestr(OT_INTEGER), "integer");
  EXPECT_STREQ(sq_objtypestr(OT_NATIVECLOSURE), "function");
  EXPECT_STREQ(sq_objtypestr(SQObjectType(0x00800000)), "<unknown>");
}

TEST_F(VmApiHandles, SizesTagsAndUserPointers)
{
  // Class A (tag A, 16 bytes of user data) and B derived from it (tag B); an instance of B.
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &tagA);
  sq_setclassudsize(v, -1, 16);
  HSQOBJECT a = top();
  // Takes class A from the top of the stack as the base. The handle a stays usable because the
  // derived class keeps its base alive.
  sq_newclass(v, SQTrue);
  sq_settypetag(v, -1, &tagB);
  HSQOBJECT b = top();
  sq_createinstance(v, -1);
  sq_setinstanceup(v, -1, &tagC);
  HSQOBJECT inst = top();
  SQUserPointer ud = sq_newuserdata(v, 24);
  sq_settypetag(v, -1, &tagC);
  HSQOBJECT u = top();
  sq_newarray(v, 3);
  HSQOBJECT arr = top();
  const HSQOBJECT tab = eval("return { a = 1, b = 2 }");
  const SQObjectPtr s = str("four"), i(SQInteger(4));

  EXPECT_EQ(sq_obj_getsize(&s), 4);
  EXPECT_EQ(sq_obj_getsize(&arr), 3);
  EXPECT_EQ(sq_obj_getsize(&tab), 2);
  EXPECT_EQ(sq_obj_getsize(&u), 24 + 8) << "the user data's recorded size";
  EXPECT_EQ(sq_obj_getsize(&a), 16);
  EXPECT_EQ(sq_obj_getsize(&b), 16) << "inherited";
  EXPECT_EQ(sq_obj_getsize(&inst), 16);
  // A type without a size answers -1, so 0 remains free to mean an empty value.
  EXPECT_EQ(sq_obj_getsize(&i), -1);

  SQUserPointer p = nullptr, tag = nullptr;
  EXPECT_EQ(sq_obj_getuserdata(&u, &p, &tag), SQ_OK);
  EXPECT_EQ(p, ud);
  EXPECT_EQ(tag, &tagC);
  EXPECT_EQ(sq_obj_getuserdata(&u, &p, nullptr), SQ_OK);
  // The instance also has a user pointer, but this call accepts user data objects and nothing
  // else.
  EXPECT_EQ(sq_obj_getuserdata(&inst, &p, &tag), SQ_ERROR);

  p = nullptr;
  EXPECT_EQ(sq_obj_getinstanceup(&inst, &p, nullptr), SQ_OK);
  EXPECT_EQ(p, &tagC);
  // The instance's own class carries tag B; the match with tag A is found further up the chain of
  // bases.
  EXPECT_EQ(sq_obj_getinstanceup(&inst, &p, &tagA), SQ_OK) << "a base carries the tag";
  p = nullptr;
  EXPECT_EQ(sq_obj_getinstanceup(&inst, &p, &tagC), SQ_ERROR);
  // A caller must therefore look at the return code and not at whether the pointer was filled.
  EXPECT_EQ(p, &tagC) << "written before the tag test";
  p = &tagB;
  EXPECT_EQ(sq_obj_getinstanceup(&u, &p, nullptr), SQ_ERROR);
  EXPECT_EQ(p, &tagB) << "other types leave *p alone";

  EXPECT_EQ(sq_getobjtypetag(&b, &tag), SQ_OK);
  EXPECT_EQ(tag, &tagB);
  EXPECT_EQ(sq_getobjtypetag(&inst, &tag), SQ_OK);
  EXPECT_EQ(tag, &tagB) << "the instance's class's tag";
  EXPECT_EQ(sq_getobjtypetag(&u, &tag), SQ_OK);
  EXPECT_EQ(tag, &tagC);
  EXPECT_EQ(sq_getobjtypetag(&arr, &tag), SQ_ERROR);
  sq_settop(v, 0);
}

TEST_F(VmApiHandles, ReadsPushWhatTheyRead)
{
  const HSQOBJECT t = eval("return { a = 10 }");
  SQObjectPtr keyA = str("a"), keyZ = str("z"), keyLen = str("len");
  HSQOBJECT out;
  // A recognisable value set by hand, so the failed read below can be shown to leave the handle
  // untouched.
  out._type = OT_INTEGER;
  out._unVal.nInteger = 77;
  const SQInteger top0 = sq_gettop(v);
  EXPECT_EQ(sq_obj_get(v, &t, &keyZ, &out, SQTrue), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), top0) << "nothing pushed";
  EXPECT_EQ(out._unVal.nInteger, 77) << "out unchanged";
  EXPECT_EQ(sq_type(v->_lasterror), OT_NULL) << "no error raised";

  ASSERT_EQ(sq_obj_get(v, &t, &keyA, &out, SQTrue), SQ_OK);
  // The value is pushed as well as written to out, and the stack's reference keeps it alive while
  // the caller uses the handle.
  EXPECT_EQ(sq_gettop(v), top0 + 1);
  EXPECT_EQ(sq_objtointeger(&out), 10);
  sq_poptop(v);

  // Raw reads skip delegates and type methods; plain reads find the table's type method only when the
  // table type has one (none is registered here) and the delegate's slot.
  const HSQOBJECT withDelegate = eval("return { b = 1 }");
  sq_newtable(v);
  sq_pushstring(v, "len", -1);
  sq_pushinteger(v, 5);
  sq_newslot(v, -3, SQFalse);
  // Pops the second table and makes it the delegate of the first, so "len" can be reached from
  // withDelegate without being one of its own slots.
  ASSERT_EQ(sq_setdelegate(v, -2), SQ_OK);
  EXPECT_EQ(sq_obj_get(v, &withDelegate, &keyLen, &out, SQTrue), SQ_ERROR);
  ASSERT_EQ(sq_obj_get(v, &withDelegate, &keyLen, &out, SQFalse), SQ_OK);
  EXPECT_EQ(sq_objtointeger(&out), 5);
  sq_poptop(v);

  // A value read through a frozen reference is frozen.
  sq_push(v, 1);
  sq_freeze_inplace(v, -1);
  const HSQOBJECT frozen = top();
  const HSQOBJECT inner = eval("return { a = [] }");
  ASSERT_EQ(sq_obj_get(v, &inner, &keyA, &out, SQTrue), SQ_OK);
  // The control case: through an ordinary reference the inner array comes out without the flag.
  EXPECT_EQ(sq_objflags(out) & SQOBJ_FLAG_IMMUTABLE, 0);
  sq_poptop(v);
  sq_push(v, -1);
  // Freezes just the second copy on the stack. Both references name one table, so the different
  // result below comes from the reference used.
  sq_freeze_inplace(v, -1);
  const HSQOBJECT frozenInner = top();
  ASSERT_EQ(sq_obj_get(v, &frozenInner, &keyA, &out, SQTrue), SQ_OK);
  EXPECT_EQ(sq_objflags(out) & SQOBJ_FLAG_IMMUTABLE, SQOBJ_FLAG_IMMUTABLE);
  (void)frozen;
  sq_settop(v, 0);
}

TEST_F(VmApiHandles, RawSetRefusesSilently)
{
  const HSQOBJECT arr = eval("return [1, 2, 3]");
  const HSQOBJECT tab = eval("return { a = 1 }");
  sq_newclass(v, SQFalse);
  sq_setclassudsize(v, -1, 8);
  // The native field and the two members below have to be added before the instance is created,
  // since that locks the class.
  sq_registernativefield(v, -1, "nf", 0, 2);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "method", -1);
  sq_newclosure(v, natCmp, 0);
  sq_newslot(v, -3, SQFalse);
  const HSQOBJECT cls = top();
  sq_createinstance(v, -1);
  const HSQOBJECT inst = top();
  // Slot 2 is the table also held as tab, so a write that wrongly got through the frozen reference
  // would show up there.
  sq_push(v, 2);
  sq_freeze_inplace(v, -1);
  const HSQOBJECT frozenTab = top();

  const SQObjectPtr k0(SQInteger(0)), k2f(2.9f), kNeg(SQInteger(-1)), k3(SQInteger(3)), kA = str("a"),
    kNew = str("new"), kField = str("field"), kMethod = str("method"), kNf = str("nf"), kNone = str("none"),
    v9(SQInteger(9)), vText = str("text");
  struct Case
  {
    const char *what;
    const HSQOBJECT *self;
    const SQObjectPtr *key, *val;
    SQRESULT result;
  };
  const SQObjectPtr intVal(SQInteger(5));
  const HSQOBJECT intSelf = intVal;
  // A float key is cut to its integer part, so 2.9 writes element 2, while 3 equals the array's
  // size and is refused. Later checks depend on the order: the table holds 9 before the frozen
  // write tries a string, and the native field holds 9 before it refuses one.
  const Case cases[] = {
    {"array index 0", &arr, &k0, &v9, SQ_OK},
    {"array float key truncated", &arr, &k2f, &v9, SQ_OK},
    {"array key -1", &arr, &kNeg, &v9, SQ_ERROR},
    {"array key at size", &arr, &k3, &v9, SQ_ERROR},
    {"array string key", &arr, &kA, &v9, SQ_ERROR},
    {"table overwrite", &tab, &kA, &v9, SQ_OK},
    {"table insert", &tab, &kNew, &v9, SQ_OK},
    {"frozen table", &frozenTab, &kA, &vText, SQ_ERROR},
    {"instance field", &inst, &kField, &v9, SQ_OK},
    {"instance native field", &inst, &kNf, &v9, SQ_OK},
    {"native field refuses a string", &inst, &kNf, &vText, SQ_ERROR},
    {"instance method", &inst, &kMethod, &v9, SQ_ERROR},
    {"instance absent key", &inst, &kNone, &v9, SQ_ERROR},
    {"locked class", &cls, &kNew, &v9, SQ_ERROR},
    {"integer", &intSelf, &k0, &v9, SQ_ERROR},
  };
  for (const Case &c : cases)
  {
    // Names the row in failures, because the three checks in this loop report the same line for
    // each case.
    SCOPED_TRACE(c.what);
    const SQInteger top0 = sq_gettop(v);
    EXPECT_EQ(sq_obj_set(v, c.self, c.key, c.val, SQTrue), c.result);
    EXPECT_EQ(sq_gettop(v), top0) << "nothing pushed or popped";
    EXPECT_EQ(sq_type(v->_lasterror), OT_NULL) << "no error text";
  }
  EXPECT_EQ(_integer(_array(arr)->_values[0]), 9);
  EXPECT_EQ(_integer(_array(arr)->_values[2]), 9);
  SQObjectPtr got;
  ASSERT_TRUE(_table(tab)->Get(kA, got));
  EXPECT_EQ(_integer(got), 9) << "the frozen reference's write did not land";
  HSQOBJECT out;
  ASSERT_EQ(sq_obj_get(v, &inst, &kNf, &out, SQTrue), SQ_OK);
  EXPECT_EQ(sq_objtointeger(&out), 9) << "the refused string kept the old value";
  sq_poptop(v);

  // An unlocked class takes a raw set as a new slot.
  sq_newclass(v, SQFalse);
  const HSQOBJECT open = top();
  EXPECT_EQ(sq_obj_set(v, &open, &kNew, &v9, SQTrue), SQ_OK);

  // Not raw: the VM's set with its error.
  EXPECT_EQ(sq_obj_set(v, &frozenTab, &kA, &v9, SQFalse), SQ_ERROR);
  EXPECT_STREQ(_stringval(v->_lasterror), "trying to modify immutable 'table'");
  // The error stays set until it is reset, and the next checks ask for a null last error.
  sq_reseterror(v);
  EXPECT_EQ(sq_obj_set(v, &tab, &kA, &intVal, SQFalse), SQ_OK);

  // New slots: tables, classes and instances only, the last refused by the VM.
  EXPECT_EQ(sq_obj_newslot(v, &arr, &kA, &v9, SQFalse), SQ_ERROR);
  EXPECT_EQ(sq_type(v->_lasterror), OT_NULL) << "the type refusal sets no text";
  EXPECT_EQ(sq_obj_newslot(v, &tab, &kField, &v9, SQFalse), SQ_OK);
  // The class has no instance yet, so it still takes a static slot.
  EXPECT_EQ(sq_obj_newslot(v, &open, &kField, &v9, SQTrue), SQ_OK);
  EXPECT_EQ(sq_obj_newslot(v, &inst, &kNew, &v9, SQFalse), SQ_ERROR);
  EXPECT_NE(sq_type(v->_lasterror), OT_NULL) << "the VM's own error";
  sq_reseterror(v);
  sq_settop(v, 0);
}

TEST_F(VmApiHandles, ComparisonsHoldTheirOperands)
{
  const SQObjectPtr one(SQInteger(1)), oneF(1.0f), two(SQInteger(2)), s = str("x");
  SQInteger res = 99;
  EXPECT_EQ(sq_obj_cmp(v, &one, &two, &res), SQTrue);
  EXPECT_LT(res, 0);
  EXPECT_EQ(sq_cmpraw(v, &two, &one, &res), SQTrue);
  EXPECT_GT(res, 0);
  // An integer and a string have no order, so the call itself fails and res is not to be used.
  EXPECT_EQ(sq_obj_cmp(v, &one, &s, &res), SQFalse);
  EXPECT_NE(sq_type(v->_lasterror), OT_NULL) << "the comparison's error";
  sq_reseterror(v);
  // Integer 1 and float 1.0 are equal by value although their types differ.
  EXPECT_TRUE(sq_obj_is_equal(v, &one, &oneF));
  EXPECT_FALSE(sq_obj_is_equal(v, &one, &two));

  // Two instances of a class with a "_cmp" metamethod, the handles held only by the caller's copies:
  // the operands stay alive through the call.
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "n", -1);
  sq_pushinteger(v, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "_cmp", -1);
  sq_newclosure(v, natCmp, 0);
  sq_newslot(v, -3, SQFalse);
  sq_createinstance(v, -1);
  sq_pushstring(v, "n", -1);
  sq_pushinteger(v, 3);
  sq_set(v, -3);
  // The class is at -2 now, under the first instance. The first has n = 3 and this one keeps the
  // default 0, so x sorts after y.
  sq_createinstance(v, -2);
  HSQOBJECT x = top(-2), y = top(-1);
  sq_addref_refcounted(v, &x);
  sq_addref_refcounted(v, &y);
  // Drops both instances from the stack and keeps the class in slot 1; from here on the two added
  // references hold them.
  sq_settop(v, 1);
  cmpCalls = 0;
  EXPECT_EQ(sq_cmpraw(v, &x, &y, &res), SQTrue);
  // 3 against 0 gives 1, and the swapped call below gives -1.
  EXPECT_GT(res, 0);
  EXPECT_EQ(cmpCalls, 1);
  EXPECT_EQ(sq_obj_cmp(v, &y, &x, &res), SQTrue);
  EXPECT_LT(res, 0);
  EXPECT_FALSE(sq_obj_is_equal(v, &x, &y)) << "instances by identity";
  sq_release_refcounted(v, &x);
  sq_release_refcounted(v, &y);

  // The comparison drops the last outside references: the operands live on until it is done.
  sq_createinstance(v, 1);
  sq_createinstance(v, 1);
  HSQOBJECT pins[2] = {top(-2), top(-1)};
  sq_addref_refcounted(v, &pins[0]);
  sq_addref_refcounted(v, &pins[1]);
  // Each instance is replaced by a weak reference. With the class C and instances A and B, the
  // stack goes from C A B to C B wA and then to C wA wB, so the pins are the last strong
  // references.
  sq_weakref(v, -2);
  sq_remove(v, -3);
  sq_weakref(v, -2);
  sq_remove(v, -3);
  // Copies of the handles that hold no reference, so the comparison is called with operands that
  // nothing but the pins keeps alive.
  const HSQOBJECT a = pins[0], b = pins[1];
  pinsToDrop = pins;
  cmpCalls = 0;
  EXPECT_EQ(sq_cmpraw(v, &a, &b, &res), SQTrue);
  // Both instances have the default n = 0. A correct answer also shows that the fields could still
  // be read after the pins were gone.
  EXPECT_EQ(res, 0);
  EXPECT_EQ(cmpCalls, 1);
  for (SQInteger idx : {-2, -1})
  {
    // Pushes the target, or null if it is gone. The pop at the end of the loop body keeps -2 and
    // -1 pointing at the two weak references.
    ASSERT_EQ(sq_getweakrefval(v, idx), SQ_OK);
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "freed once the comparison let go";
    sq_poptop(v);
  }
  sq_settop(v, 0);
}

TEST_F(VmApiHandles, DeepEqualityDepthAndSizeRules)
{
  const HSQOBJECT a = eval("return [1, [2]]");
  const HSQOBJECT b = eval("return [1, [2]]");
  const HSQOBJECT c = eval("return [1, [3]]");
  const HSQOBJECT ta = eval("return { x = [1], y = \"s\" }");
  const HSQOBJECT tb = eval("return { y = \"s\", x = [1] }");
  const HSQOBJECT tc = eval("return { y = \"s\", z = [1] }");
  const SQObjectPtr one(SQInteger(1)), oneF(1.0f), oneHalf(1.5f), s1 = str("q"), s2 = str("q");
  struct Case
  {
    const char *what;
    const HSQOBJECT *x, *y;
    int depth;
    bool equal;
  };
  // Each level of nesting uses up one unit of depth: [1, [2]] needs one for the outer array and
  // one for the inner, so depth 1 answers false although the contents match. Identity and plain
  // values need no depth, which is why 0 and negative depths can still give true.
  const Case cases[] = {
    {"nested arrays at depth 2", &a, &b, 2, true},
    {"nested arrays at depth 1", &a, &b, 1, false},
    {"nested arrays at depth 0", &a, &b, 0, false},
    {"the same array at a negative depth", &a, &a, -1, true},
    {"another inner value", &a, &c, 5, false},
    {"integer and float", &one, &oneF, 0, true},
    {"float and integer, negative depth", &oneF, &one, -3, true},
    {"integer and another float", &one, &oneHalf, 3, false},
    {"interned strings", &s1, &s2, 0, true},
    {"tables in another order", &ta, &tb, 2, true},
    {"tables at depth 1", &ta, &tb, 1, false},
    {"tables with another key", &ta, &tc, 2, false},
    {"array and table", &a, &ta, 3, false},
  };
  for (const Case &cs : cases)
    EXPECT_EQ(sq_fast_equal_by_value_deep(cs.x, cs.y, cs.depth), cs.equal) << cs.what;

  // 1024 elements are compared; 1025 never, unless the same object.
  auto filled = [&](int n, bool table) {
    // Fills a table with the keys 0 to n - 1 or an array with n elements, each holding 7, so two
    // results of one size are equal in content.
    if (table)
      sq_newtableex(v, n);
    else
      sq_newarray(v, 0);
    for (int k = 0; k < n; k++)
    {
      if (table)
      {
        sq_pushinteger(v, k);
        sq_pushinteger(v, 7);
        sq_newslot(v, -3, SQFalse);
      }
      else
      {
        sq_pushinteger(v, 7);
        sq_arrayappend(v, -2);
      }
    }
    // The container stays on the stack, which keeps the returned handle valid until the test
    // clears the stack at its end.
    return top();
  };
  for (bool table : {false, true})
  {
    SCOPED_TRACE(table ? "tables" : "arrays");
    const HSQOBJECT x1024 = filled(1024, table), y1024 = filled(1024, table);
    const HSQOBJECT x1025 = filled(1025, table), y1025 = filled(1025, table);
    EXPECT_TRUE(sq_fast_equal_by_value_deep(&x1024, &y1024, 1));
    // The contents are equal here too, so the element count alone turns the answer to false.
    EXPECT_FALSE(sq_fast_equal_by_value_deep(&x1025, &y1025, 1));
    // The same object is recognised before its size is looked at.
    EXPECT_TRUE(sq_fast_equal_by_value_deep(&x1025, &x1025, 1));
  }
  sq_settop(v, 0);
}
