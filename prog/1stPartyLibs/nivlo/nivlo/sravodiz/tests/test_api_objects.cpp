// The embedding API's arrays, slots, delegates, weak references, native closures, classes and member
// handles through sq_* calls: each case gives the call, the stack before and after, the result and the
// last error.
#include "testlib/vm_fixture.h"
#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sravodiz.h>
#include <string>

// Runs sq_* calls on the fixture's VM and checks what they leave behind: the stack, the result
// code and the last error. The helpers turn the whole frame into one short string, so a single
// comparison covers both the values and their order. Table-driven tests set a known last error
// before the call, so text from an earlier case cannot pass for a new one. Many calls name their
// target by absolute index, such as 1, so the stack has to be emptied between groups or the next
// target would land in another slot.
class VmApiObjects : public VmFixture
{
protected:
  // Pushes the error, reads it and pops it, so the stack depth is unchanged and the helper can be
  // called in the middle of a sequence. The placeholder text comes back when the error is not a
  // string.
  std::string lastError()
  {
    sq_getlasterror(v);
    const char *s = "<not a string>";
    sq_getstring(v, -1, &s);
    // Copied before the pop, because the characters belong to the string object on the stack and
    // may be freed with it.
    std::string r = s;
    sq_poptop(v);
    return r;
  }
  // The frame as text: integers as digits, null as n, arrays as [..], other values by type letter.
  std::string frame()
  {
    std::string s;
    // Indexes count from 1 at the bottom of the frame, so the text reads bottom to top: an array
    // holding 1 with 5 and 6 pushed above it gives "[1] 5 6".
    for (SQInteger i = 1; i <= sq_gettop(v); i++)
      s += (i > 1 ? " " : "") + valueText(i);
    return s;
  }
  // Accepts absolute or negative indexes and leaves the stack as it found it. Arrays are rendered
  // by recursion, one call per element.
  std::string valueText(SQInteger idx)
  {
    SQInteger n = 0;
    switch (sq_gettype(v, idx))
    {
      case OT_NULL: return "n";
      case OT_INTEGER: sq_getinteger(v, idx, &n); return std::to_string(n);
      case OT_STRING:
      {
        const char *s = nullptr;
        sq_getstring(v, idx, &s);
        // The quotes tell a string from a number: '1' is text, a bare 1 is an integer.
        return std::string("'") + s + "'";
      }
      case OT_ARRAY:
      {
        std::string s = "[";
        // Read before the push below, which would make a negative idx point at a different slot.
        const SQInteger size = sq_getsize(v, idx);
        // A copy of the array on top gives the loop a fixed place for it: once a key is pushed the
        // array is at -2, whatever idx was.
        sq_push(v, idx);
        for (SQInteger i = 0; i < size; i++)
        {
          sq_pushinteger(v, i);
          // Replaces the key with the element, so one pop per turn is enough to bring the array
          // back to the top.
          sq_rawget(v, -2);
          s += (i ? "," : "") + valueText(-1);
          sq_poptop(v);
        }
        sq_poptop(v);
        return s + "]";
      }
      case OT_TABLE: return "T";
      case OT_CLASS: return "C";
      case OT_INSTANCE: return "I";
      default: return "?";
    }
  }
  // Leaves the new array on top of the stack. Each append pops its item, so the array is at -2
  // again for the next one.
  void pushArray(std::initializer_list<SQInteger> items)
  {
    sq_newarray(v, 0);
    for (SQInteger i : items)
    {
      sq_pushinteger(v, i);
      sq_arrayappend(v, -2);
    }
  }
};

TEST_F(VmApiObjects, ArrayOperationsTable)
{
  // Each call starts with the array alone at index 1. The rows also fix what a failure consumes: a
  // refused insert still pops its value (the 9 is gone from "[1]"), while an append to a non-array
  // leaves both integers in place ("[1] 5 6").
  struct Case
  {
    const char *name;
    std::initializer_list<SQInteger> array;
    // A plain function pointer, so the lambdas cannot capture and must reach everything through v.
    SQRESULT (*call)(HSRAVODIZVM);
    const char *after;
    SQRESULT result;
    const char *error;
  } cases[] = {
    {"append", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 2); return sq_arrayappend(v, 1); }, "[1,2]", SQ_OK, ""},
    {"pop pushval", {1, 2}, [](HSRAVODIZVM v) { return sq_arraypop(v, 1, SQTrue); }, "[1] 2", SQ_OK, ""},
    {"pop", {1, 2}, [](HSRAVODIZVM v) { return sq_arraypop(v, -1, SQFalse); }, "[1]", SQ_OK, ""},
    {"pop empty", {}, [](HSRAVODIZVM v) { return sq_arraypop(v, -1, SQTrue); }, "[]", SQ_ERROR, "empty array"},
    {"remove 0", {1, 2, 3}, [](HSRAVODIZVM v) { return sq_arrayremove(v, 1, 0); }, "[2,3]", SQ_OK, ""},
    {"remove -1", {1}, [](HSRAVODIZVM v) { return sq_arrayremove(v, 1, -1); }, "[1]", SQ_ERROR, "index out of range"},
    {"remove size", {1}, [](HSRAVODIZVM v) { return sq_arrayremove(v, 1, 1); }, "[1]", SQ_ERROR, "index out of range"},
    {"insert at size", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 9); return sq_arrayinsert(v, 1, 1); }, "[1,9]", SQ_OK, ""},
    {"insert at 0", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 9); return sq_arrayinsert(v, 1, 0); }, "[9,1]", SQ_OK, ""},
    {"insert past size", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 9); return sq_arrayinsert(v, 1, 2); }, "[1]",
      SQ_ERROR, "index out of range"},
    {"insert -1", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 9); return sq_arrayinsert(v, 1, -1); }, "[1]", SQ_ERROR,
      "index out of range"},
    {"resize 0 then 3", {1, 2}, [](HSRAVODIZVM v) { sq_arrayresize(v, 1, 0); return sq_arrayresize(v, 1, 3); },
      "[n,n,n]", SQ_OK, ""},
    {"resize negative", {1}, [](HSRAVODIZVM v) { return sq_arrayresize(v, 1, -1); }, "[1]", SQ_ERROR, "negative size"},
    {"reverse", {1, 2, 3}, [](HSRAVODIZVM v) { return sq_arrayreverse(v, 1); }, "[3,2,1]", SQ_OK, ""},
    {"clear", {1, 2, 3}, [](HSRAVODIZVM v) { return sq_clear(v, 1, SQFalse); }, "[]", SQ_OK, ""},
    {"append alone", {1}, [](HSRAVODIZVM v) { return sq_arrayappend(v, 1); }, "[1]", SQ_ERROR,
      "not enough params in the stack"},
    {"append to int", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 5); sq_pushinteger(v, 6); return sq_arrayappend(v, -2); },
      "[1] 5 6", SQ_ERROR, "wrong argument type, expected 'array' got ''5' (type='integer')'"},
    {"clear int", {1}, [](HSRAVODIZVM v) { sq_pushinteger(v, 5); return sq_clear(v, -1, SQFalse); }, "[1] 5", SQ_ERROR,
      "clear only works on table and array"},
  };
  for (const Case &c : cases)
  {
    pushArray(c.array);
    // Gives the last error a known text, which a successful call is expected to leave alone.
    sq_throwerror(v, "");
    EXPECT_EQ(c.call(v), c.result) << c.name;
    EXPECT_EQ(frame(), c.after) << c.name;
    EXPECT_EQ(lastError(), c.error) << c.name;
    // Drops the array and anything a call pushed, such as the popped 2 in "[1] 2", so the next
    // array is at index 1 again.
    sq_settop(v, 0);
  }
  EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(VmApiObjects, ArrayStorageGrowsAndShrinksByItsRules)
{
  sq_newarray(v, 0);
  // The pointer stays usable because the array remains on the stack throughout. Growing the
  // storage reallocates the values, not the array object.
  SQArray *a = _array(v->GetAt(v->_top - 1));
  for (SQInteger i = 0; i < 5; i++)
  {
    sq_pushinteger(v, i);
    sq_arrayappend(v, -2);
  }
  // Storage goes from 0 to 4 on the first append, and the fifth finds it full and doubles it to 8.
  EXPECT_EQ(a->_values.capacity(), 8u) << "4 for the first, then doubled";
  sq_pushinteger(v, 5);
  sq_pushinteger(v, 6);
  // With 5 and 6 both pushed, the array is at -3. The insert pops the 6, so the next one finds it
  // at -2.
  sq_arrayinsert(v, -3, 0);
  sq_arrayinsert(v, -2, 0);
  sq_pushinteger(v, 7);
  sq_arrayinsert(v, -2, 0);
  // Five appended plus three inserted makes 8 values, which fill the storage exactly without
  // growing it.
  EXPECT_EQ(a->_values.capacity(), 8u);
  sq_pushinteger(v, 8);
  sq_arrayinsert(v, -2, 0);
  EXPECT_EQ(a->_values.capacity(), 9u) << "a full vector grows by one";
  sq_arrayresize(v, -1, 40);
  EXPECT_EQ(a->_values.capacity(), 40u);
  // Shrinking depends on the ratio of capacity to new size: 4 x 11 = 44 is more than 40, so the
  // storage is kept, while 4 x 10 = 40 reaches it and the next resize trims to 10.
  sq_arrayresize(v, -1, 11);
  EXPECT_EQ(a->_values.capacity(), 40u) << "not four times the size";
  sq_arrayresize(v, -1, 10);
  EXPECT_EQ(a->_values.capacity(), 10u);
  sq_arrayresize(v, -1, 1);
  EXPECT_EQ(a->_values.capacity(), 10u) << "sizes up to 4 keep their storage";
  sq_poptop(v);
}

TEST_F(VmApiObjects, RawSetAndSlotsTable)
{
  // The target is at index 1, then the key, then the value 7. A float key is truncated, so 1.9
  // writes slot 1. A bad array index leaves key and value on the stack, but an unsupported target
  // such as a string has both popped.
  struct Case
  {
    const char *name;
    void (*target)(HSRAVODIZVM);
    void (*key)(HSRAVODIZVM);
    SQRESULT result;
    const char *after; // the target, then what is left above it
    const char *error;
  } cases[] = {
    {"array 1.9", [](HSRAVODIZVM v) { sq_newarray(v, 3); }, [](HSRAVODIZVM v) { sq_pushfloat(v, 1.9f); }, SQ_OK,
      "[n,7,n]", ""},
    {"array -1", [](HSRAVODIZVM v) { sq_newarray(v, 3); }, [](HSRAVODIZVM v) { sq_pushinteger(v, -1); }, SQ_ERROR,
      "[n,n,n] -1 7", "the index '-1' (type='integer') does not exist"},
    {"array size", [](HSRAVODIZVM v) { sq_newarray(v, 3); }, [](HSRAVODIZVM v) { sq_pushinteger(v, 3); }, SQ_ERROR,
      "[n,n,n] 3 7", "the index '3' (type='integer') does not exist"},
    {"string", [](HSRAVODIZVM v) { sq_pushstring(v, "s", -1); }, [](HSRAVODIZVM v) { sq_pushinteger(v, 0); }, SQ_ERROR,
      "'s'", "rawset works only on array/table/class and instance"},
    {"table", [](HSRAVODIZVM v) { sq_newtable(v); }, [](HSRAVODIZVM v) { sq_pushstring(v, "k", -1); }, SQ_OK, "T", ""},
  };
  for (const Case &c : cases)
  {
    sq_throwerror(v, "");
    c.target(v);
    c.key(v);
    sq_pushinteger(v, 7);
    EXPECT_EQ(sq_rawset(v, 1), c.result) << c.name;
    EXPECT_EQ(frame(), c.after) << c.name;
    EXPECT_EQ(lastError(), c.error) << c.name;
    sq_settop(v, 0);
  }

  // Table slots: new, read, overwrite, delete.
  sq_newtable(v);
  // The key is pushed afresh before each call in this sequence that consumes it.
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 1);
  ASSERT_EQ(sq_newslot(v, 1, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pushstring(v, "k", -1);
  ASSERT_EQ(sq_get(v, 1), SQ_OK);
  EXPECT_EQ(frame(), "T 1");
  sq_poptop(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 2);
  ASSERT_EQ(sq_set(v, 1), SQ_OK);
  // Still one slot, so the set replaced the value and added nothing.
  EXPECT_EQ(sq_getsize(v, 1), 1);
  sq_pushstring(v, "missing", -1);
  // A marker text: had the failing get set an error of its own, the marker would be overwritten.
  sq_throwerror(v, "kept");
  EXPECT_EQ(sq_get(v, 1), SQ_ERROR);
  EXPECT_EQ(frame(), "T") << "the key is popped";
  EXPECT_EQ(lastError(), "kept") << "a missing key sets no error";
  sq_pushstring(v, "missing", -1);
  EXPECT_EQ(sq_rawget(v, 1), SQ_ERROR);
  sq_pushstring(v, "absent", -1);
  // Deleting an absent key succeeds on this raw path, whereas sq_deleteslot further down reports
  // it as an error.
  EXPECT_EQ(sq_rawdeleteslot(v, 1, SQTrue), SQ_OK);
  EXPECT_EQ(frame(), "T n") << "an absent key gives null";
  sq_poptop(v);
  sq_pushstring(v, "k", -1);
  EXPECT_EQ(sq_deleteslot(v, 1, SQTrue), SQ_OK);
  EXPECT_EQ(frame(), "T 2");
  sq_poptop(v);
  sq_pushstring(v, "k", -1);
  EXPECT_EQ(sq_deleteslot(v, 1, SQFalse), SQ_ERROR);
  EXPECT_EQ(frame(), "T");
  EXPECT_EQ(lastError(), "the index 'k' (type='string') does not exist");
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  // Index -3 is the integer 1, taken as the target with 2 as key and 3 as value. The refusal pops
  // nothing, so the table and all three integers remain.
  EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot add slot to 'integer'");
  EXPECT_EQ(sq_gettop(v), 4);
  sq_settop(v, 1);
  sq_pushstring(v, "k", -1);
  // Only the table and a key are on the stack, so there is no value to store.
  EXPECT_EQ(sq_newslot(v, 1, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "not enough params in the stack");
  sq_settop(v, 0);
  sq_pushinteger(v, 4);
  // The error code comes back in place of a size, so callers must test for it before using the
  // number.
  EXPECT_EQ(sq_getsize(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "unexpected type integer");
  sq_settop(v, 0);
}

// Tables 1 and 2 stay at the bottom of the stack while delegates are set, refused, read and
// cleared. The weak reference part relies on that clearing, since a remaining delegate link would
// keep table 2 alive.
TEST_F(VmApiObjects, DelegatesAndWeakReferences)
{
  sq_newtable(v);
  sq_newtable(v);
  // A second reference to table 2 is pushed because a successful sq_setdelegate pops the delegate,
  // and index 2 is still needed.
  sq_push(v, 2);
  EXPECT_EQ(sq_setdelegate(v, 1), SQ_OK) << "2 delegates for 1";
  sq_push(v, 1);
  // Table 1 already delegates to 2, so making 1 the delegate of 2 would close a loop and lookups
  // could go round forever.
  EXPECT_EQ(sq_setdelegate(v, 2), SQ_ERROR);
  EXPECT_EQ(lastError(), "delegate cycle");
  EXPECT_EQ(sq_gettop(v), 3) << "nothing popped";
  sq_poptop(v);
  sq_pushinteger(v, 3);
  EXPECT_EQ(sq_setdelegate(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "unexpected type table") << "names the target's type";
  sq_poptop(v);
  EXPECT_EQ(sq_getdelegate(v, 1), SQ_OK);
  // These are bare copies that add no reference. Comparing their table pointers checks identity,
  // not equal contents.
  HSQOBJECT d, t2;
  sq_getstackobj(v, -1, &d);
  sq_getstackobj(v, 2, &t2);
  EXPECT_EQ(d._unVal.pTable, t2._unVal.pTable);
  sq_poptop(v);
  // Null as the delegate removes the link.
  sq_pushnull(v);
  EXPECT_EQ(sq_setdelegate(v, 1), SQ_OK);
  sq_getdelegate(v, 1);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_poptop(v);
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_getdelegate(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong type");
  EXPECT_EQ(sq_weakref(v, -1), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER) << "not ref-counted: the value itself";
  EXPECT_EQ(sq_getweakrefval(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object must be a weakref");
  sq_settop(v, 2);
  sq_weakref(v, 2);
  EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  sq_getweakrefval(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_poptop(v);
  // Only the weak reference is left after this: the delegate link was cleared and the value read
  // back was popped. Reference counting frees the table at once, and the weak reference moves down
  // but is still at -1.
  sq_remove(v, 2); // the table's last strong reference
  sq_getweakrefval(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "the target is gone";
  sq_settop(v, 0);
}

namespace
{
// A stand-alone native body for the closures below, which are inspected but not called. Returning
// 0 tells the VM there is no return value.
SQInteger freeVars(HSRAVODIZVM) { return 0; }
} // namespace

TEST_F(VmApiObjects, NativeClosuresParamChecksAndFreeVariables)
{
  sq_pushstring(v, "a", -1);
  sq_pushstring(v, "b", -1);
  // Pops the two strings and leaves the closure in their place at index 1. They are taken from the
  // top, so 'b' comes before 'a'.
  sq_newclosure(v, freeVars, 2);
  EXPECT_EQ(sq_gettop(v), 1);
  // Pushes the value and returns the variable's name. Native free variables have no names, so a
  // fixed text is returned. An index out of range gives nullptr and pushes nothing.
  EXPECT_STREQ(sq_getfreevariable(v, -1, 0), "@NATIVE");
  EXPECT_EQ(valueText(-1), "'b'") << "the topmost is free variable 0";
  sq_poptop(v);
  sq_getfreevariable(v, -1, 1);
  EXPECT_EQ(valueText(-1), "'a'");
  sq_poptop(v);
  EXPECT_EQ(sq_getfreevariable(v, -1, 2), nullptr);
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pushinteger(v, 9);
  EXPECT_EQ(sq_setfreevariable(v, 1, 1), SQ_OK);
  sq_getfreevariable(v, 1, 1);
  EXPECT_EQ(valueText(-1), "9");
  sq_poptop(v);
  sq_pushinteger(v, 9);
  // A refused set leaves the 9 on the stack, unlike the successful one above, hence the pop that
  // follows.
  EXPECT_EQ(sq_setfreevariable(v, 1, 2), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid free var index");
  sq_poptop(v);

  // The rows run in order on the same closure, so state carries over. "t|yn" describes two
  // parameters, one of either t or y and one of n, so the count becomes 2. The rejected "ti|"
  // still replaces that count. A null mask clears the type list, and a negative count such as -2
  // means at least two parameters.
  struct Case
  {
    SQInteger nparamscheck;
    const char *mask;
    SQRESULT result;
    SQInteger check;
    size_t masks;
    const char *error;
  } cases[] = {{SQ_MATCHTYPEMASKSTRING, "t|yn", SQ_OK, 2, 2, ""}, {SQ_MATCHTYPEMASKSTRING, "ti|", SQ_ERROR, -99999, 2, "invalid typemask"},
    {3, nullptr, SQ_OK, 3, 0, ""}, {-2, ".s", SQ_OK, -2, 2, ""}};
  for (const Case &c : cases)
  {
    sq_throwerror(v, "");
    EXPECT_EQ(sq_setparamscheck(v, c.nparamscheck, c.mask), c.result) << c.mask;
    SQNativeClosure *nc = _nativeclosure(v->GetAt(v->_top - 1));
    EXPECT_EQ(nc->_nparamscheck, c.check) << c.mask;
    EXPECT_EQ(nc->_typecheck.size(), c.masks) << c.mask;
    EXPECT_EQ(lastError(), c.error);
  }
  SQInteger np = 0, nf = 0;
  EXPECT_EQ(sq_getclosureinfo(v, 1, &np, &nf), SQ_OK);
  // Left by the last row of the table above.
  EXPECT_EQ(np, -2);
  EXPECT_EQ(nf, 2);
  sq_getclosurename(v, 1);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_poptop(v);
  EXPECT_EQ(sq_setnativeclosurename(v, 1, "nat"), SQ_OK);
  sq_getclosurename(v, 1);
  EXPECT_EQ(valueText(-1), "'nat'");
  sq_poptop(v);
  sq_newtable(v);
  // Pops the environment table and pushes a new closure, so the depth stays at 2.
  EXPECT_EQ(sq_bindenv(v, 1), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_NE(_nativeclosure(v->GetAt(v->_top - 1)), _nativeclosure(v->GetAt(v->_top - 2))) << "a copy";
  EXPECT_NE(_nativeclosure(v->GetAt(v->_top - 1))->_env, nullptr);
  EXPECT_EQ(_nativeclosure(v->GetAt(v->_top - 2))->_env, nullptr) << "the source is unchanged";
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_bindenv(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid environment");
  EXPECT_EQ(sq_bindenv(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "the target is not a closure");
  EXPECT_EQ(sq_getclosureinfo(v, -1, &np, &nf), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a closure");
  // sq_setparamscheck takes no index and works on the top value, which is the integer here.
  EXPECT_EQ(sq_setparamscheck(v, 1, nullptr), SQ_ERROR);
  EXPECT_EQ(lastError(), "native closure expected");
  sq_settop(v, 0);
}

// The first three slots stay fixed for most of the test: 1 is the base class, 2 the derived class
// and 3 an instance of the derived one. Later steps return to a depth of 3 so that these indexes
// hold.
TEST_F(VmApiObjects, ClassesInstancesTagsAndHandles)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newclass(v, SQTrue), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid base type");
  EXPECT_EQ(frame(), "1");
  sq_settop(v, 0);

  // Only the addresses matter: they are distinct, which makes them usable as type tags.
  int tagA = 0, tagB = 0;
  ASSERT_EQ(sq_newclass(v, SQFalse), SQ_OK); // 1: base
  sq_settypetag(v, 1, &tagA);
  sq_pushstring(v, "x", -1);
  sq_pushinteger(v, 10);
  ASSERT_EQ(sq_newslot(v, 1, SQFalse), SQ_OK);
  sq_pushstring(v, "m", -1);
  sq_newclosure(v, freeVars, 0);
  ASSERT_EQ(sq_newslot(v, 1, SQFalse), SQ_OK);
  // sq_newclass consumes the base from the top, so a second reference is pushed to keep the base
  // at index 1.
  sq_push(v, 1);
  ASSERT_EQ(sq_newclass(v, SQTrue), SQ_OK); // 2: derived
  EXPECT_EQ(sq_gettop(v), 2);
  sq_getbase(v, 2);
  EXPECT_EQ(_class(v->GetAt(v->_top - 1)), _class(v->GetAt(v->_stackbase)));
  sq_poptop(v);
  EXPECT_EQ(sq_setclassudsize(v, 1, 8), SQ_ERROR);
  EXPECT_EQ(lastError(), "the class is locked") << "deriving locked the base";
  // Has to come before the instance is created, as that locks the derived class too.
  EXPECT_EQ(sq_setclassudsize(v, 2, 16), SQ_OK);
  EXPECT_EQ(sq_getsize(v, 2), 16);
  ASSERT_EQ(sq_createinstance(v, 2), SQ_OK); // 3: instance
  EXPECT_EQ(sq_getsize(v, 3), 16);
  SQUserPointer up = nullptr;
  // The tag test climbs from the derived class, which has no tag, to the base. sq_gettypetag below
  // does not climb.
  EXPECT_EQ(sq_getinstanceup(v, 3, &up, &tagA), SQ_OK) << "the base carries the tag";
  EXPECT_NE(up, nullptr) << "the inline user-data block";
  // Replaces the pointer to the inline block with another address, so the next read can be
  // recognised.
  sq_setinstanceup(v, 3, &tagB);
  EXPECT_EQ(sq_getinstanceup(v, 3, &up, &tagB), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid type tag");
  EXPECT_EQ(up, &tagB) << "written before the tag test";
  SQUserPointer tag = nullptr;
  EXPECT_EQ(sq_gettypetag(v, 3, &tag), SQ_OK);
  EXPECT_EQ(tag, nullptr) << "the instance's own class has none";
  sq_pushinteger(v, 0);
  EXPECT_EQ(sq_gettypetag(v, -1, &tag), SQ_ERROR);
  EXPECT_EQ(sq_settypetag(v, -1, &tag), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid object type");
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, nullptr), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a class instance");
  sq_poptop(v);

  // Member handles: a field and a method; a handle taken from another class fails.
  HSQMEMBERHANDLE hx, hm;
  sq_pushstring(v, "x", -1);
  ASSERT_EQ(sq_getmemberhandle(v, 2, &hx), SQ_OK);
  EXPECT_EQ(hx._static, 0);
  sq_pushstring(v, "m", -1);
  ASSERT_EQ(sq_getmemberhandle(v, 2, &hm), SQ_OK);
  // Methods are kept with the class's static members, so the handle is marked static although the
  // slot was not added as one.
  EXPECT_EQ(hm._static, 1);
  EXPECT_EQ(hm._nativefield, 0);
  sq_pushstring(v, "nope", -1);
  // A failed lookup leaves the key on the stack. It must also leave hx alone, because the reads
  // below still use the handle for "x".
  EXPECT_EQ(sq_getmemberhandle(v, 2, &hx), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong index");
  sq_poptop(v);
  // A handle obtained from the class works on its instances, where it reaches the instance's own
  // value.
  ASSERT_EQ(sq_getbyhandle(v, 3, &hx), SQ_OK);
  EXPECT_EQ(valueText(-1), "10");
  sq_poptop(v);
  sq_pushinteger(v, 11);
  ASSERT_EQ(sq_setbyhandle(v, 3, &hx), SQ_OK);
  sq_getbyhandle(v, 3, &hx);
  EXPECT_EQ(valueText(-1), "11");
  sq_poptop(v);
  sq_getbyhandle(v, 2, &hx);
  EXPECT_EQ(valueText(-1), "10") << "the class's default value is apart from the instance's";
  sq_poptop(v);
  // Filled in by hand with 5, while the class has a single field, so it matches no member.
  HSQMEMBERHANDLE foreign{5, 0, 0};
  EXPECT_EQ(sq_getbyhandle(v, 3, &foreign), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong index");
  sq_pushinteger(v, 1);
  // The refused set keeps the integer on the stack, and the next call uses it as a target that is
  // neither class nor instance.
  EXPECT_EQ(sq_setbyhandle(v, 3, &foreign), SQ_ERROR);
  EXPECT_EQ(sq_getbyhandle(v, -1, &hx), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong type(expected class or instance)");
  // A native field lives in an instance's memory, so a class alone cannot supply it.
  HSQMEMBERHANDLE native{0, 0, 1};
  EXPECT_EQ(sq_getbyhandle(v, 2, &native), SQ_ERROR);
  EXPECT_EQ(lastError(), "expected instance for native field");
  sq_poptop(v);

  // Raw sets on classes and instances.
  sq_pushstring(v, "m", -1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_rawset(v, 3), SQ_ERROR) << "a method is not an instance slot";
  EXPECT_EQ(lastError(), "the index 'm' (type='string') does not exist");
  EXPECT_EQ(sq_gettop(v), 5);
  // Reuses the key and value left by the refusal above. This refusal pops both, bringing the depth
  // from 5 back to 3.
  EXPECT_EQ(sq_rawset(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "trying to modify a class that has already been instantiated, inherited or is locked manually");
  EXPECT_EQ(sq_gettop(v), 3);

  // instanceof
  sq_push(v, 1);
  sq_push(v, 3);
  // The class goes below and the object on top. The instance counts as one of the base because its
  // class derives from it.
  EXPECT_EQ(sq_instanceof(v), 1);
  sq_settop(v, 3);
  sq_newclass(v, SQFalse);
  sq_push(v, 3);
  EXPECT_EQ(sq_instanceof(v), 0);
  sq_settop(v, 3);
  sq_pushobj(v, ss->_closure_default_type_methods);
  sq_newclosure(v, freeVars, 0);
  EXPECT_EQ(sq_instanceof(v), 1) << "the built-in class of functions takes a native closure";
  sq_poptop(v);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_instanceof(v), 0);
  sq_settop(v, 3);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 1);
  // With no class in the lower slot the result is an error code, distinct from the 0 that means
  // "not an instance".
  EXPECT_EQ(sq_instanceof(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid param type");
  sq_settop(v, 0);
}

TEST_F(VmApiObjects, ReleaseHooksOnObjects)
{
  // Static so that the lambda can reach it without a capture, which the hook's function pointer
  // type would not allow. It is reset below because a repeated run in the same process would keep
  // the old count.
  static int released = 0;
  released = 0;
  SQRELEASEHOOK hook = [](HSRAVODIZVM, SQUserPointer, SQInteger) -> SQInteger {
    released++;
    return 1;
  };
  sq_newuserdata(v, 4);
  sq_setreleasehook(v, -1, hook);
  EXPECT_EQ(sq_getreleasehook(v, -1), hook);
  sq_pushinteger(v, 1);
  // An integer carries no hook: the set has no effect and the getter returns null.
  sq_setreleasehook(v, -1, hook);
  EXPECT_EQ(sq_getreleasehook(v, -1), nullptr);
  // Drops the only reference to the userdata, which frees it and runs the hook once.
  sq_settop(v, 0);
  EXPECT_EQ(released, 1);
}

TEST_F(VmApiObjects, CompareTypeofToStringCloneAndIterate)
{
  struct Cmp
  {
    SQInteger a, b;
    int sign;
  } cmps[] = {{1, 2, -1}, {2, 2, 0}, {3, 2, 1}};
  for (const Cmp &c : cmps)
  {
    // b goes first because sq_cmp compares the top value with the one below it, so a must be on
    // top.
    sq_pushinteger(v, c.b);
    sq_pushinteger(v, c.a);
    const SQInteger r = sq_cmp(v);
    // Reduces the result to -1, 0 or 1, since only its sign is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(sq_gettop(v), 2) << "nothing popped";
    sq_settop(v, 0);
  }
  sq_newtable(v);
  sq_pushinteger(v, 1);
  // Zero is also the result for equal values, so the last error is what shows that the comparison
  // failed.
  EXPECT_EQ(sq_cmp(v), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // ignores the rest of the message.
  EXPECT_EQ(lastError().rfind("comparison between", 0), 0u);
  EXPECT_EQ(sq_typeof(v, -2), SQ_OK);
  EXPECT_EQ(valueText(-1), "'table'");
  sq_poptop(v);
  EXPECT_EQ(sq_tostring(v, -1), SQ_OK);
  EXPECT_EQ(valueText(-1), "'1'");
  sq_settop(v, 0);

  pushArray({4, 5});
  EXPECT_EQ(sq_clone(v, 1), SQ_OK);
  EXPECT_EQ(frame(), "[4,5] [4,5]");
  // Equal text but different objects, so the clone is a separate array.
  EXPECT_NE(_array(v->GetAt(v->_top - 1)), _array(v->GetAt(v->_top - 2)));
  sq_poptop(v);
  // A null iterator starts the walk. Each sq_next updates it in place and pushes key and value, so
  // popping two brings it back to the top. At the end nothing is pushed.
  sq_pushnull(v);
  std::string pairs;
  while (sq_next(v, 1) == SQ_OK)
  {
    pairs += valueText(-2) + "=" + valueText(-1) + ";";
    sq_pop(v, 2);
  }
  EXPECT_EQ(pairs, "0=4;1=5;");
  EXPECT_EQ(sq_gettop(v), 2) << "the container and the iterator";
  sq_settop(v, 0);
  sq_pushinteger(v, 1);
  sq_pushnull(v);
  EXPECT_EQ(sq_next(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot iterate integer");
  sq_settop(v, 0);
}

TEST_F(VmApiObjects, FrozenReferencesAndNewMemberRefusals)
{
  sq_newtable(v);
  // The flag is set on the stack slot's reference, not in the table object, and the calls below
  // reach the table through that slot.
  v->GetAt(v->_top - 1)._flags |= SQOBJ_FLAG_IMMUTABLE; // a frozen reference to the table
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_rawset(v, 1), SQ_ERROR);
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_EQ(sq_gettop(v), 3);
  // Removes only the value, leaving the key that the delete call expects on top.
  sq_poptop(v);
  EXPECT_EQ(sq_rawdeleteslot(v, 1, SQTrue), SQ_ERROR);
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_EQ(frame(), "T 'k'") << "the key stays";
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newmember(v, 1, SQFalse), SQ_ERROR);
  EXPECT_EQ(lastError(), "new member only works with classes");
  EXPECT_EQ(sq_gettop(v), 3) << "nothing popped";
  sq_settop(v, 0);

  sq_newclass(v, SQFalse);
  sq_createinstance(v, 1); // locks the class
  sq_pushstring(v, "late", -1);
  sq_pushinteger(v, 1);
  // The locked class consumes key and value when it refuses, unlike the table target above, so
  // only the class and the instance remain.
  EXPECT_EQ(sq_newmember(v, 1, SQFalse), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 2) << "a refusal pops key and value";
  sq_settop(v, 0);
}
