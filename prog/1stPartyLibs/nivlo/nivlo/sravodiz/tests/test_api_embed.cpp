// The embedding API's watchdog, owner-thread check, frozen references, pure flags, native fields,
// docstrings, table-iteration seed and declared natives, through sq_* calls and compiled scripts.
#include "testlib/vm_fixture.h"
#include <cstdarg>
#include <cstring>
#include <sqapi.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqtable.h>
#include <sravodiz.h>
#include <string>
#include <vector>

namespace
{
// Drives the embedding API on a fixture VM and compares return codes, error texts, stack heights
// and internal VM fields with what each call should leave behind. Hooks and natives write what
// they see into the file-level variables here, and the tests read them afterwards; these outlive
// one test, so the kick log and the id counter are cleared before use. Scripts go through run,
// which leaves a result on the stack on success and nothing on failure, so callers pop only after
// SQ_OK. The docstring tests read the shared state's table through docOf. The death tests come
// last and rely on output written to stderr.
struct WatchdogLog
{
  // Keeps the VM handle of each kick beside its flag, so a test can tell a kick on a new thread
  // from one on the main VM.
  std::vector<std::pair<HSRAVODIZVM, SQBool>> kicks;
} watchdog;

SQBool watchdogHook(HSRAVODIZVM v, SQBool kick)
{
  watchdog.kicks.push_back({v, kick});
  return SQTrue;
}
// A second hook with its own address: the setter returns the previous hook, and two different
// hooks show that it is really the replaced one.
SQBool otherWatchdogHook(HSRAVODIZVM, SQBool) { return SQFalse; }

// The thread ids the test hands out: the id answered now, and how often it was asked.
SQInteger currentId = 7;
int idCalls = 0;
SQInteger threadId()
{
  // Counting the calls lets a test prove that the access check gave its answer without asking for
  // an id at all.
  idCalls++;
  return currentId;
}

// What a native saw of the owner-thread check while a script ran it.
SQBool accessInside = 2;
// Asks from inside a running call, the state in which ids are compared. The variable starts at 2,
// neither SQTrue nor SQFalse, so a native that did not run cannot pass for either answer.
SQInteger natChecksAccess(HSRAVODIZVM v)
{
  accessInside = sq_canaccessfromthisthread(v);
  sq_pushinteger(v, 1);
  return 1;
}

// A native that calls a script closure (its argument) from another "thread".
SQInteger natCallsBackFromAnotherThread(HSRAVODIZVM v)
{
  // The id changes before the nested sq_call, so the VM sees an entry from 8 while its outermost
  // entry was recorded under 7.
  currentId = 8;
  // Slot 1 holds "this", so the closure argument is in slot 2. The root table pushed next is the
  // callee's own "this" and is the one parameter counted in sq_call.
  sq_push(v, 2);
  sq_pushroottable(v);
  const SQRESULT r = sq_call(v, 1, SQTrue, SQTrue);
  // Restored before the result is tested, so a failing callback does not leave 8 behind for later
  // checks.
  currentId = 7;
  if (SQ_FAILED(r))
    return SQ_ERROR;
  // The callback's result is on top of the stack and becomes this native's result.
  return 1;
}

// Parameters start at slot 2, after "this". Several tests register this one function more than
// once, because docstrings, declarations and pure flags differ in whether they belong to the
// function or to the closure.
SQInteger natAdd(HSRAVODIZVM v)
{
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}
SQInteger natOther(HSRAVODIZVM) { return 0; }
// Pushes a string whatever its declaration says, so that the result type check of a declared
// native has something to refuse.
SQInteger natAnswersString(HSRAVODIZVM v)
{
  sq_pushstring(v, "text", -1);
  return 1;
}
// Returning 0 means that nothing was pushed and the caller receives null, which a declared result
// of int|null admits.
SQInteger natAnswersNull(HSRAVODIZVM) { return 0; }

// Reads the error through the stack and leaves the stack height as it was. A last error that is
// not a string gives a placeholder, so a comparison fails with a readable text instead of using a
// null pointer.
std::string lastErrorText(HSRAVODIZVM v)
{
  sq_getlasterror(v);
  const char *s = nullptr;
  // The characters belong to the VM's string, so they are copied into the std::string before the
  // pop drops the stack's reference.
  std::string text = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "<not a string>";
  sq_poptop(v);
  return text;
}

std::vector<std::string> errorPrints;
// Formats into a fixed buffer; vsnprintf cuts longer messages at 511 characters and still
// terminates them.
void errorPrint(HSRAVODIZVM, const char *format, ...)
{
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  errorPrints.push_back(buf);
  // A death test matches its pattern against the child process's stderr. What the child adds to
  // the vector is not visible to the parent, so the message has to be written here too.
  fputs(buf, stderr);
}
} // namespace

class VmApiEmbed : public VmFixture
{
protected:
  // Compiles a script and calls it with the root table as "this"; the result (or null) stays pushed.
  SQRESULT run(const char *src)
  {
    if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), "embed.nut", SQTrue, nullptr)))
    {
      // Recorded as a test failure of its own, so a test that expects SQ_ERROR from running a
      // script does not pass because of a syntax error.
      ADD_FAILURE() << "compile: " << lastErrorText(v);
      return SQ_ERROR;
    }
    sq_pushroottable(v);
    // Asks for a result but not for the error handler; a failed call is examined afterwards
    // through lastErrorText.
    const SQRESULT r = sq_call(v, 1, SQTrue, SQFalse);
    // After success the closure lies under the result, at -2. After a failure no result was pushed
    // and the closure itself is on top, at -1.
    sq_remove(v, SQ_SUCCEEDED(r) ? -2 : -1);
    return r;
  }
  void rootNative(const char *name, SQFUNCTION f)
  {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    // Name and closure lie above the root table, hence -3. The new slot pops both, and the single
    // pop below then removes the table.
    ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    sq_poptop(v);
  }
  // Looks the key up as a user pointer, the form in which the API stores it. A key without an
  // entry leaves the result null, which callers test as OT_NULL.
  SQObjectPtr docOf(SQUserPointer key)
  {
    SQObjectPtr doc;
    _table(ss->_doc_objects)->Get(SQObjectPtr(key), doc);
    return doc;
  }
};

TEST_F(VmApiEmbed, WatchdogKicksOnlyThroughTheTwoCalls)
{
  watchdog.kicks.clear();
  sq_kick_watchdog(v); // no hook: nothing happens
  // The setter answers the previous timeout, here the initial 0. With no hook installed yet, this
  // call leaves no entry in the log.
  EXPECT_EQ(sq_set_watchdog_timeout_msec(v, 250), 0);
  EXPECT_EQ(ss->_watchdog_timeout_msec, 250u);
  EXPECT_EQ(ss->_watchdog_last_kick_msec, 0u);

  EXPECT_EQ(sq_set_watchdog_hook(v, watchdogHook), nullptr);
  EXPECT_EQ(sq_set_watchdog_timeout_msec(v, -5), 250) << "the previous timeout";
  EXPECT_EQ(ss->_watchdog_timeout_msec, 0u) << "a negative timeout is stored as 0";
  // Setting a timeout with a hook installed kicks at once. The earlier kick and the earlier
  // timeout had no hook to call, so this is the first entry.
  ASSERT_EQ(watchdog.kicks.size(), 1u);
  EXPECT_EQ(watchdog.kicks[0].first, v);
  EXPECT_EQ(watchdog.kicks[0].second, SQTrue);
  EXPECT_EQ(sq_set_watchdog_timeout_msec(v, 0x1'0000'0010), 0);
  EXPECT_EQ(ss->_watchdog_timeout_msec, 0x10u) << "the low 32 bits";
  sq_kick_watchdog(v);
  // The three kicks are the timeouts set to -5 and to 0x1'0000'0010, then the explicit call.
  EXPECT_EQ(watchdog.kicks.size(), 3u);

  // Running a script never kicks; a new thread inherits the hook.
  ASSERT_EQ(run("local a = 1\nlocal b = a + 2\nreturn b"), SQ_OK);
  sq_poptop(v);
  EXPECT_EQ(watchdog.kicks.size(), 3u);
  HSRAVODIZVM t = sq_newthread(v, 1024);
  EXPECT_EQ(t->_watchdog_hook, watchdogHook);
  sq_kick_watchdog(t);
  ASSERT_EQ(watchdog.kicks.size(), 4u);
  // The hook receives the thread that was kicked, not the VM that created it.
  EXPECT_EQ(watchdog.kicks[3].first, t);
  // Drops the stack's reference to the new thread, so t must not be used after this line.
  sq_poptop(v);
  EXPECT_EQ(sq_set_watchdog_hook(v, otherWatchdogHook), watchdogHook);
  // Passing null removes the hook, and the return value still names the one it replaced.
  EXPECT_EQ(sq_set_watchdog_hook(v, nullptr), otherWatchdogHook);
}

TEST_F(VmApiEmbed, OwnerThreadIsRecordedAndCheckedOnNestedEntries)
{
  currentId = 7;
  idCalls = 0;
  EXPECT_EQ(sq_canaccessfromthisthread(v), SQTrue) << "no function set";
  EXPECT_EQ(sq_set_thread_id_function(v, threadId), nullptr);
  currentId = 99;
  EXPECT_EQ(sq_canaccessfromthisthread(v), SQTrue) << "no execution in progress, whatever thread asks";
  // With nothing running the check answers before it needs an id, which is why id 99 was accepted
  // above.
  EXPECT_EQ(idCalls, 0);
  currentId = 7;
  EXPECT_EQ(sq_limitthreadaccess(v, 3), SQ_OK);
  EXPECT_EQ(v->_threadaccesslimit, 3);

  // Registered in the root table so the scripts below can reach them as ::check and ::callback.
  rootNative("check", natChecksAccess);
  rootNative("callback", natCallsBackFromAnotherThread);
  ASSERT_EQ(run("return ::check()"), SQ_OK);
  sq_poptop(v);
  // The script was entered while the id was 7, and the native inside it asked under the same 7, so
  // access was granted.
  EXPECT_EQ(v->_current_thread, 7) << "recorded at the outermost entry";
  EXPECT_EQ(accessInside, SQTrue);

  // The native asks while another id is current: refused.
  ASSERT_EQ(run("return ::callback(function() { return ::check() })"), SQ_OK);
  sq_poptop(v);
  // The outer entry recorded 7, the callback native switched to 8, and the inner check compared 8
  // with 7.
  EXPECT_EQ(accessInside, SQFalse);
  // The nested entry from id 8 was reported and went on.
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"_current_thread == _get_current_thread_id_func()"});
  EXPECT_EQ(v->_current_thread, 7) << "a nested entry records nothing";

  // A new thread copies both the id function and the recorded owner from its parent, so its checks
  // start from the same owner.
  HSRAVODIZVM t = sq_newthread(v, 1024);
  EXPECT_EQ(t->_get_current_thread_id_func, threadId);
  EXPECT_EQ(t->_current_thread, 7);
  sq_poptop(v);
  EXPECT_EQ(sq_set_thread_id_function(v, nullptr), threadId);
}

TEST_F(VmApiEmbed, FreezingMakesAFrozenReference)
{
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_freeze(v, -1), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "Cannot freeze integer");
  EXPECT_EQ(sq_freeze_inplace(v, -1), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "Cannot freeze integer");
  sq_pushstring(v, "s", -1);
  EXPECT_EQ(sq_freeze(v, -1), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "Cannot freeze string");
  // The refused freezes pushed nothing, so just the integer and the string are left to remove.
  sq_pop(v, 2);

  // Table at 1, its frozen copy at 2.
  sq_newtable(v);
  ASSERT_EQ(sq_freeze(v, 1), SQ_OK);
  // sq_freeze pushes a second reference and leaves slot 1 as it was. Immutability is a flag on the
  // reference, not a state of the table.
  ASSERT_EQ(sq_gettop(v), 2);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_rawset(v, 2), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "trying to modify immutable 'table'");
  // Cuts the stack back to the two references, whatever the refused write left above them.
  sq_settop(v, 2);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 2);
  EXPECT_EQ(sq_rawset(v, 1), SQ_OK) << "the first reference still accepts writes";
  // The size is asked through the frozen reference, and the key written through slot 1 is counted
  // there.
  EXPECT_EQ(sq_getsize(v, 2), 1) << "the same table";

  // In place: the slot itself, for each type that can be frozen.
  sq_newarray(v, 1);
  sq_newclass(v, SQFalse);
  sq_newuserdata(v, 8);
  // Walks the array, the class and the user data, in that order from -3 to -1. Freezing in place
  // pushes nothing, so these indexes stay valid through the loop.
  for (SQInteger idx = -3; idx <= -1; idx++)
  {
    EXPECT_EQ(sq_freeze_inplace(v, idx), SQ_OK);
    HSQOBJECT o;
    sq_getstackobj(v, idx, &o);
    EXPECT_EQ(sq_objflags(o) & SQOBJ_FLAG_IMMUTABLE, SQOBJ_FLAG_IMMUTABLE);
  }
  sq_pushinteger(v, 0);
  sq_pushinteger(v, 9);
  // With key and value pushed, the array that was at -3 is at -5. Index 0 exists in a one-element
  // array, so the refusal comes from the flag and not from the range.
  EXPECT_EQ(sq_set(v, -5), SQ_ERROR) << "the array slot is frozen";
  sq_settop(v, 0);
}

TEST_F(VmApiEmbed, PureFlagsOfClosuresAndNatives)
{
  // A function the compiler does not find pure by itself: it calls.
  ASSERT_EQ(run("return function(f) { return f() }"), SQ_OK);
  // Two closures of the same prototype.
  HSQOBJECT first;
  // The handle is a plain copy that owns no reference; it is valid while the closure stays on the
  // stack.
  sq_getstackobj(v, -1, &first);
  SQObjectPtr second(SQClosure::Create(ss, _closure(first)->_function));
  EXPECT_FALSE(sq_is_pure_function(&first));
  EXPECT_EQ(sq_mark_pure_inplace(v, -1), SQ_OK);
  EXPECT_TRUE(sq_is_pure_function(&first));
  EXPECT_TRUE(sq_is_pure_function(&second)) << "the flag belongs to the prototype";
  sq_poptop(v);

  sq_newclosure(v, natAdd, 0);
  sq_newclosure(v, natAdd, 0);
  // Marks the lower of two closures over the same C function, so the upper one shows whether the
  // flag spreads.
  EXPECT_EQ(sq_mark_pure_inplace(v, -2), SQ_OK);
  HSQOBJECT a, b;
  sq_getstackobj(v, -2, &a);
  sq_getstackobj(v, -1, &b);
  EXPECT_TRUE(sq_is_pure_function(&a));
  EXPECT_FALSE(sq_is_pure_function(&b)) << "a native closure's own flag";
  sq_pop(v, 2);

  EXPECT_FALSE(sq_is_pure_function(nullptr));
  sq_newtable(v);
  HSQOBJECT t;
  sq_getstackobj(v, -1, &t);
  EXPECT_FALSE(sq_is_pure_function(&t));
  EXPECT_EQ(sq_mark_pure_inplace(v, -1), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "Type 'table' cannot be marked as a pure function");
  sq_poptop(v);
}

TEST_F(VmApiEmbed, NativeFieldRegistrationChecksInOrder)
{
  struct Case
  {
    const char *what;
    bool isClass, locked;
    SQInteger udsize;
    const char *name;
    SQUnsignedInteger offset, type;
    const char *error; // null: accepted
  };
  // Rows that break two rules show which check comes first: type 5 with offset 70000 reports the
  // type. Sizes decide the rows near the end of 8 bytes: the 8-byte type 3 at 4 would reach 12 and
  // is refused, the 4-byte type 2 at 4 ends exactly at 8, and the one-byte type 4 at 7 does too.
  const Case cases[] = {
    {"not a class", false, false, 8, "f", 0, 0, "the object is not a class"},
    {"type 5", true, false, 8, "f", 0, 5, "invalid native field type"},
    {"type before offset", true, false, 8, "f", 70000, 5, "invalid native field type"},
    {"offset 70000", true, false, 8, "f", 70000, 0, "native field offset out of range"},
    {"locked class", true, true, 8, "f", 0, 0, "native field cannot be registered on a locked class"},
    {"no user data", true, false, 0, "f", 0, 0, "native field requires inline userdata (call sq_setclassudsize first)"},
    {"past the end", true, false, 8, "f", 4, 3, "failed to register native field"},
    {"existing member", true, false, 8, "m", 0, 2, "failed to register native field"},
    {"fits", true, false, 8, "f", 4, 2, nullptr},
    {"a byte at the end", true, false, 8, "f", 7, 4, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.isClass)
    {
      sq_newclass(v, SQFalse);
      sq_setclassudsize(v, -1, c.udsize);
      // An ordinary member "m" exists in each class, so that the row reusing this name collides
      // with it.
      sq_pushstring(v, "m", -1);
      sq_pushinteger(v, 1);
      ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
      if (c.locked)
      {
        // Creating an instance is what locks the class; the instance itself is not needed
        // afterwards.
        ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
        sq_poptop(v);
      }
    }
    else
      sq_newtable(v);
    // Taken before the call so that a refused registration can be shown to have added no entry to
    // the field list.
    const SQInteger fieldsBefore = c.isClass ? _class(stack_get(v, -1))->_nativefields.size() : 0;
    const SQRESULT r = sq_registernativefield(v, -1, c.name, c.offset, c.type);
    if (c.error)
    {
      EXPECT_EQ(r, SQ_ERROR);
      EXPECT_EQ(lastErrorText(v), c.error);
      if (c.isClass)
      {
        EXPECT_EQ(_class(stack_get(v, -1))->_nativefields.size(), fieldsBefore) << "the class is unchanged";
      }
    }
    else
    {
      EXPECT_EQ(r, SQ_OK);
      SQObjectPtr idx;
      // A native field is entered in the same member table as ordinary members, with its kind and
      // its list index packed into one integer.
      ASSERT_TRUE(_class(stack_get(v, -1))->_members->Get(str(c.name), idx));
      EXPECT_EQ(_integer(idx), SQInteger(SQ_MEMBER_TYPE_NATIVE_FIELD | 0)) << "member kind 3, first field";
    }
    sq_poptop(v);
  }
}

TEST_F(VmApiEmbed, NativeFieldsConvertOnStoreAndRead)
{
  // A class with a field of each type in an inline block of 32 bytes.
  sq_newclass(v, SQFalse);
  ASSERT_EQ(sq_setclassudsize(v, -1, 32), SQ_OK);
  const char *names[] = {"f32", "f64", "i32", "i64", "flag"};
  // The position in both arrays is the field's type number. The offsets keep each field aligned to
  // its size, and the byte field fills the gap at 20 between the i32 ending there and the i64 at
  // 24.
  const SQUnsignedInteger offsets[] = {0, 8, 16, 24, 20};
  for (SQUnsignedInteger t = 0; t < 5; t++)
    ASSERT_EQ(sq_registernativefield(v, -1, names[t], offsets[t], t), SQ_OK) << names[t];
  sq_pushstring(v, "i32", -1);
  HSQMEMBERHANDLE second;
  // Pops the key, so the class is on top again. The instance created next lands in slot 2, which
  // the rest of the test relies on.
  ASSERT_EQ(sq_getmemberhandle(v, -2, &second), SQ_OK);
  EXPECT_EQ(second._index, 2) << "the next index of the class's native-field list";
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  HSQOBJECT inst;
  sq_getstackobj(v, -1, &inst);
  SQUserPointer up = nullptr;
  ASSERT_EQ(sq_obj_getinstanceup(&inst, &up, nullptr), SQ_OK);
  const char *block = static_cast<char *>(up);

  struct Case
  {
    const char *field;
    SQObjectPtr value;
    bool accepted;
    const char *readBack; // the value read back, through the VM's string conversion
  };
  // The order of rows matters: a refused row expects the value of the accepted row before it, as
  // "text" into i32 still reads -2. Floats lose their fraction toward zero, so -3.9 gives -3.
  // 0x1'0000'0005 keeps its low 32 bits, 5, in i32 but stays 4294967301 in i64.
  const Case cases[] = {
    {"flag", SQObjectPtr(SQInteger(7)), true, "true"},
    {"flag", SQObjectPtr(SQInteger(0)), true, "false"},
    {"flag", SQObjectPtr(true), true, "true"},
    {"flag", SQObjectPtr(1.5f), false, "true"},
    {"i32", SQObjectPtr(3.9f), true, "3"},
    {"i32", SQObjectPtr(-3.9f), true, "-3"},
    {"i32", SQObjectPtr(SQInteger(0x1'0000'0005)), true, "5"},
    {"i32", SQObjectPtr(SQInteger(-2)), true, "-2"},
    {"i32", str("text"), false, "-2"},
    {"i64", SQObjectPtr(SQInteger(0x1'0000'0005)), true, "4294967301"},
    {"i64", SQObjectPtr(-7.5f), true, "-7"},
    {"f32", SQObjectPtr(SQInteger(3)), true, "3"},
    {"f32", SQObjectPtr(0.25f), true, "0.25"},
    {"f64", SQObjectPtr(0.5f), true, "0.5"},
    {"f64", SQObjectPtr(SQInteger(-4)), true, "-4"},
    {"f64", SQObjectPtr(true), false, "-4"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.field) + " <- " + std::string(GetTypeName(c.value)));
    sq_pushstring(v, c.field, -1);
    sq_pushobj(v, c.value);
    EXPECT_EQ(sq_rawset(v, -3), c.accepted ? SQ_OK : SQ_ERROR);
    // An accepted write pops key and value; after a refusal they are cut off by hand so that the
    // instance is on top for the read.
    if (!c.accepted)
      sq_settop(v, 2);
    sq_pushstring(v, c.field, -1);
    ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
    const char k = c.field[0];
    // The first letter separates integers from the rest, and the second tells "flag" from f32 and
    // f64. A field reads back in its own type, whatever type was stored.
    EXPECT_EQ(sq_gettype(v, -1), k == 'f' && c.field[1] != 'l' ? OT_FLOAT : (k == 'i' ? OT_INTEGER : OT_BOOL));
    ASSERT_EQ(sq_tostring(v, -1), SQ_OK);
    const char *s = nullptr;
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, c.readBack);
    // Removes the value and the string that sq_tostring pushed. The comparison has to come first,
    // because s points into that string.
    sq_pop(v, 2);
  }
  // The bytes lie at the block's start plus the offset.
  int32_t i32;
  // Copying the bytes out reads the block without casting its char pointer to another type.
  memcpy(&i32, block + 16, 4);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(block[20], 1) << "the byte field was last stored from true";
  int64_t i64;
  memcpy(&i64, block + 24, 8);
  EXPECT_EQ(i64, -7);

  // The flag set from 7 is stored as 1 and read as a bool whose payload is the byte.
  sq_pushstring(v, "flag", -1);
  sq_pushinteger(v, 7);
  ASSERT_EQ(sq_rawset(v, -3), SQ_OK);
  EXPECT_EQ(block[20], 1);
  HSQOBJECT key, out;
  sq_pushstring(v, "flag", -1);
  sq_getstackobj(v, -1, &key);
  ASSERT_EQ(sq_obj_get(v, &inst, &key, &out, SQTrue), SQ_OK);
  EXPECT_EQ(sq_type(out), OT_BOOL);
  EXPECT_EQ(sq_objtobool(&out), SQTrue);
  // sq_obj_get pushes the value besides filling out, so the key and that value are both removed.
  sq_pop(v, 2);

  // Through the member handle: the same conversions, and a refused value keeps the old one.
  ASSERT_EQ(sq_gettop(v), 2);
  sq_pushfloat(v, 9.75f);
  ASSERT_EQ(sq_setbyhandle(v, 2, &second), SQ_OK);
  ASSERT_EQ(sq_getbyhandle(v, 2, &second), SQ_OK);
  SQInteger got = 0;
  sq_getinteger(v, -1, &got);
  // The handle refers to the i32 field, so 9.75 is cut to 9 just as in a store by name.
  EXPECT_EQ(got, 9);
  sq_poptop(v);
  sq_pushstring(v, "nine", -1);
  EXPECT_EQ(sq_setbyhandle(v, 2, &second), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "type mismatch in native field assignment");
  sq_settop(v, 2);
  memcpy(&i32, block + 16, 4);
  EXPECT_EQ(i32, 9);
  // The raw set refuses with the index error.
  sq_pushstring(v, "i32", -1);
  sq_pushstring(v, "nine", -1);
  EXPECT_EQ(sq_rawset(v, 2), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "the index 'i32' (type='string') does not exist");
  sq_settop(v, 0);
}

TEST_F(VmApiEmbed, DocstringsByKey)
{
  sq_newclosure(v, natAdd, 0);
  sq_newclosure(v, natAdd, 0);
  EXPECT_EQ(sq_setnativeclosuredocstring(v, -1, "adds two numbers"), SQ_OK);
  HSQOBJECT first;
  sq_getstackobj(v, -2, &first);
  // The key is the C function's address, not the closure's, although the docstring was set through
  // a closure.
  SQObjectPtr doc = docOf(reinterpret_cast<SQUserPointer>(natAdd));
  ASSERT_EQ(sq_type(doc), OT_STRING);
  EXPECT_STREQ(_stringval(doc), "adds two numbers");
  // The other closure of the same native function shares it; a later store replaces it.
  EXPECT_EQ(sq_setobjectdocstring(v, &first, "adds"), SQ_OK);
  EXPECT_STREQ(_stringval(docOf(reinterpret_cast<SQUserPointer>(natAdd))), "adds");
  sq_pop(v, 2);

  ASSERT_EQ(run("return function() { return 1 }"), SQ_OK);
  HSQOBJECT closure;
  sq_getstackobj(v, -1, &closure);
  EXPECT_EQ(sq_setobjectdocstring(v, &closure, "one"), SQ_OK);
  EXPECT_STREQ(_stringval(docOf(_closure(closure)->_function)), "one") << "keyed by the prototype";
  // A script closure is a function too, but this call takes native closures alone;
  // sq_setobjectdocstring accepted the same object above.
  EXPECT_EQ(sq_setnativeclosuredocstring(v, -1, "x"), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "the object is not a nativeclosure");
  sq_poptop(v);

  sq_newtable(v);
  sq_newclass(v, SQFalse);
  HSQOBJECT t, c;
  sq_getstackobj(v, -2, &t);
  sq_getstackobj(v, -1, &c);
  EXPECT_EQ(sq_setobjectdocstring(v, &t, "a table"), SQ_OK);
  EXPECT_EQ(sq_setobjectdocstring(v, &c, "a class"), SQ_OK);
  // Tables and classes are keyed by their own address, so the entry belongs to this one object.
  EXPECT_STREQ(_stringval(docOf(_table(t))), "a table");
  EXPECT_STREQ(_stringval(docOf(_class(c))), "a class");
  sq_pushinteger(v, 1);
  HSQOBJECT i;
  sq_getstackobj(v, -1, &i);
  EXPECT_EQ(sq_setobjectdocstring(v, &i, "x"), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "the object is not a table, class or function");
  sq_settop(v, 0);
}

TEST_F(VmApiEmbed, TableIterationSeedOrdersEqualTablesAlikeInTwoFamilies)
{
  // Builds a table of 40 string keys under the given seed and returns the values in the order
  // sq_next visits them. Each value equals its insertion number, so the list is the visiting order
  // itself.
  auto order = [](HSRAVODIZVM vm, SQInt32 seed) {
    sq_set_table_iter_seed(vm, seed);
    sq_newtable(vm);
    for (int k = 0; k < 40; k++)
    {
      sq_pushstring(vm, ("key" + std::to_string(k)).c_str(), -1);
      sq_pushinteger(vm, k);
      sq_newslot(vm, -3, SQFalse);
    }
    std::vector<SQInteger> seen;
    // A null iterator starts the walk. Each step updates it in place and pushes key and value, so
    // popping two leaves the iterator on top for the next step.
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2)))
    {
      SQInteger value = -1;
      sq_getinteger(vm, -1, &value);
      seen.push_back(value);
      sq_pop(vm, 2);
    }
    sq_pop(vm, 2);
    return seen;
  };
  // sq_open makes a separate family with its own shared state, so an equal order comes from the
  // seed and the keys and not from shared data.
  HSRAVODIZVM other = sq_open(1024);
  const std::vector<SQInteger> a = order(v, 12345), b = order(other, 12345);
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(a, b);
  const std::vector<SQInteger> c = order(v, 777);
  EXPECT_NE(a, c) << "another seed visits in another order";
  EXPECT_EQ(ss->_table_iter_seed, 777u);
  sq_close(other);
}

TEST_F(VmApiEmbed, DeclaredNativesTakeCountsMasksAndFlags)
{
  sq_pushroottable(v);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natAdd, 0, "pure add(a: int, b: int): int", "adds"), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1) << "name and closure were popped";
  // Declares natAdd a second time under another name; the lookups in the doc table further down
  // depend on this coming after add.
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natAdd, 0, "f(a: int, [b: int]): int", nullptr), SQ_OK);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natOther, 0, "nodiscard fastcall g(x, ...: string)", nullptr),
    SQ_OK);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natAnswersString, 0, "s()", nullptr), SQ_OK);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natAnswersNull, 0, "n(): int|null", nullptr), SQ_OK);
  // A free variable is taken from the top of the stack.
  sq_pushinteger(v, 42);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, natOther, 1, "(table).h(): any", nullptr), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);

  SQTable *root = _table(v->_roottable);
  SQObjectPtr add, f, g, h;
  ASSERT_TRUE(root->Get(str("add"), add));
  ASSERT_TRUE(root->Get(str("f"), f));
  ASSERT_TRUE(root->Get(str("g"), g));
  ASSERT_TRUE(root->Get(str("h"), h));
  SQNativeClosure *nadd = _nativeclosure(add), *nf = _nativeclosure(f), *ng = _nativeclosure(g), *nh = _nativeclosure(h);
  EXPECT_STREQ(_stringval(nadd->_name), "add");
  // Counts include "this": 1 + a + b = 3. A positive count is exact, a negative one is a minimum.
  EXPECT_EQ(nadd->_nparamscheck, 3);
  ASSERT_EQ(nadd->_typecheck.size(), 3u);
  EXPECT_EQ(nadd->_typecheck[0], -1) << "any this";
  EXPECT_EQ(nadd->_typecheck[1], _RT_INTEGER);
  EXPECT_EQ(nadd->_typecheck[2], _RT_INTEGER);
  EXPECT_EQ(nadd->_result_type_mask, _RT_INTEGER);
  EXPECT_EQ(nadd->_purefunction, 1);
  EXPECT_EQ(nadd->_nodiscard, 0);
  EXPECT_EQ(nf->_nparamscheck, -2) << "at least 2: one optional parameter";
  EXPECT_EQ(nf->_purefunction, 0);
  EXPECT_EQ(ng->_nparamscheck, -2) << "at least 2: variable arguments";
  EXPECT_EQ(ng->_nodiscard, 1);
  EXPECT_EQ(ng->_fastcall, 1);
  EXPECT_EQ(ng->_result_type_mask, _RT_NULL) << "no result type: null only";
  EXPECT_EQ(nh->_typecheck[0], _RT_TABLE);
  EXPECT_EQ(nh->_nparamscheck, 1);
  EXPECT_EQ(_integer(nh->_outervalues[0]), 42);

  // The doc table: the docstring under the function, the declaration under its complement.
  EXPECT_STREQ(_stringval(docOf(reinterpret_cast<SQUserPointer>(natAdd))), "adds");
  // The complement of the address gives the declaration a key of its own, so both texts of one
  // function fit in the same table.
  const SQUserPointer declKey = reinterpret_cast<SQUserPointer>(~reinterpret_cast<uintptr_t>(natAdd));
  // f replaced the declaration stored for add, yet "adds" survived, so a null docstring leaves an
  // earlier one in place.
  EXPECT_STREQ(_stringval(docOf(declKey)), "f(a: int, [b: int]): int") << "the later declaration of natAdd";
  EXPECT_EQ(sq_type(docOf(reinterpret_cast<SQUserPointer>(natOther))), OT_NULL) << "no docstring given";

  // The checks at work in compiled scripts.
  ASSERT_EQ(run("return ::add(2, 3)"), SQ_OK);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 5);
  sq_poptop(v);
  EXPECT_EQ(run("return ::add(2)"), SQ_ERROR);
  EXPECT_EQ(lastErrorText(v), "wrong number of parameters passed to native closure 'add' (2 passed, 3 required)");
  // With "this" the call passes 2, which meets the minimum of f, while the same call to add fell
  // short of 3.
  EXPECT_EQ(run("return ::f(2)"), SQ_OK);
  sq_poptop(v);
  EXPECT_EQ(run("return ::s()"), SQ_ERROR) << "a declaration without a result type admits only null";
  EXPECT_EQ(lastErrorText(v), "Function 's' returned invalid type 'string', expected 'null'");
  EXPECT_EQ(run("return ::n()"), SQ_OK);
  sq_poptop(v);
  sq_poptop(v);

  // A slot that cannot be made leaves name and closure on the stack.
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, natOther, 0, "k()", nullptr), SQ_ERROR);
  // The integer that cannot take a slot, the name and the closure are the three values; a caller
  // has to clean up after this failure.
  EXPECT_EQ(sq_gettop(v), 3);
  EXPECT_EQ(sq_gettype(v, -2), OT_STRING);
  EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
  sq_settop(v, 0);
}

using VmApiEmbedDeathTest = VmApiEmbed;

// The suite is an alias of the fixture with a name ending in DeathTest, which GoogleTest runs
// before the other suites.
TEST_F(VmApiEmbedDeathTest, PreconditionsStopTheProgram)
{
  // In this style the child starts the test binary again and runs the test from its beginning,
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sq_newclosure(v, natAdd, 0);
  // The statement runs in the child process, so the parent's VM and the closure on its stack are
  // untouched and serve the next checks.
  EXPECT_DEATH(sq_setnativeclosuredocstring(v, -1, nullptr), "docstring");
  HSQOBJECT nc;
  sq_getstackobj(v, -1, &nc);
  EXPECT_DEATH(sq_setobjectdocstring(v, nullptr, "x"), "obj");
  EXPECT_DEATH(sq_setobjectdocstring(v, &nc, nullptr), "docstring");
  sq_poptop(v);

  sq_pushroottable(v);
  // The declaration is malformed, since b has no default after a parameter with one. Without an
  // error print function the program stops over that missing function first.
  EXPECT_DEATH(sq_new_closure_slot_from_decl_string(v, natAdd, 0, "f(a = 1, b)", nullptr),
    "set 'print error function' using sq_setprintfunc\\(\\)");
  sq_setprintfunc(v, nullptr, errorPrint);
  // With a print function set, the parser's message comes out through errorPrint and the final one
  // follows; the middle of the pattern also matches the line breaks between them.
  EXPECT_DEATH(sq_new_closure_slot_from_decl_string(v, natAdd, 0, "f(a = 1, b)", nullptr),
    "Default value expected after optional argument at position 11 of type 'f\\(a = 1, b\\)'(.|\n)*"
    "Invalid function type string, see error message in the log");
  sq_setprintfunc(v, nullptr, nullptr);
  sq_poptop(v);
}
