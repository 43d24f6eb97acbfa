// The embedding API's stack and values through sq_* calls on a VM opened with sq_open: pushes, reads,
// stack operations, reservation, pins and the root table; the precondition stops are death tests.
#include "testlib/vm_fixture.h"
#include <math.h>
#include <sqstring.h>
#include <sravodiz.h>
#include <string>

namespace
{
// Its address is what matters: EmbedderFieldsAndScratchPad registers it as the print function and
// compares the getter's result with it.
void ignore_print(HSRAVODIZVM, const char *, ...) {}
} // namespace

class VmApiStack : public VmFixture
{
protected:
  // Copies the text into a std::string before the pop, because the pointer belongs to a string
  // held by the VM and the pop may release it. The error is read by a call that can fail itself:
  // when the last error is not a string, sq_getstring leaves s alone and the caller gets the
  // preset text.
  std::string lastError()
  {
    sq_getlasterror(v);
    const char *s = "<not a string>";
    sq_getstring(v, -1, &s);
    std::string r = s;
    sq_poptop(v);
    return r;
  }
};

TEST_F(VmApiStack, OpenedVmHasAnEmptyIdleFrame)
{
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  // ReserveStackChecksItsRequest builds on this starting size: a request for 100 slots must leave
  // it at 1536.
  EXPECT_EQ(v->_stack.size(), 1536u);
  sq_pushroottable(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 1);
}

TEST_F(VmApiStack, PushedStringsAreInterned)
{
  // A null pointer with a length of 5 gives null, but with a length of 0 it gives an empty string.
  // A length of -1 means the text is measured up to its terminator; an explicit length wins over
  // the terminator in both directions, cutting "abcdef" to "abc" and keeping the zero byte inside
  // "a\0b".
  struct Case
  {
    const char *s;
    SQInteger len;
    SQObjectType type;
    const char *text;
  } cases[] = {{nullptr, 5, OT_NULL, nullptr}, {nullptr, 0, OT_STRING, ""}, {"abc", -1, OT_STRING, "abc"},
    {"abcdef", 3, OT_STRING, "abc"}, {"a\0b", 3, OT_STRING, "a"}};
  for (const Case &c : cases)
  {
    sq_pushstring(v, c.s, c.len);
    ASSERT_EQ(sq_gettype(v, -1), c.type);
    if (c.text)
    {
      const char *got = nullptr;
      SQInteger size = -1;
      ASSERT_EQ(sq_getstringandsize(v, -1, &got, &size), SQ_OK);
      EXPECT_STREQ(got, c.text);
      // The row with the embedded zero has length 3 although strlen sees 1. The "abcdef" row also
      // passes 3, but its second character is not zero, so strlen of "abc" applies. Testing c.len
      // first keeps the null-pointer row with length 0 from reading c.s.
      EXPECT_EQ(size, c.len == 3 && c.s[1] == 0 ? 3 : SQInteger(strlen(c.text)));
    }
    sq_poptop(v);
  }
  // The same three characters arrive once measured and once cut from a longer text. Both pushes
  // must end at one string object, so comparing the pointers is enough, and the API's hash is the
  // one stored in that object.
  sq_pushstring(v, "abc", -1);
  sq_pushstring(v, "abcdef", 3);
  HSQOBJECT a, b;
  sq_getstackobj(v, -1, &a);
  sq_getstackobj(v, -2, &b);
  EXPECT_EQ(a._unVal.pString, b._unVal.pString) << "one interned string";
  EXPECT_EQ(sq_gethash(v, -1), SQUnsignedInteger(a._unVal.pString->_hash));
  sq_pop(v, 2);
}

TEST_F(VmApiStack, ReadsConvertOrRefuse)
{
  // (push, sq_getinteger result/value, sq_getfloat result/value, sq_getbool result/value)
  struct Case
  {
    // Each out-variable starts at 9, so a refused read is expected to leave 9 behind. Floats are
    // cut toward zero for integers (2.9 gives 2, -2.9 gives -2), while NaN and 1e30 give INT64_MIN
    // and still succeed. A bool reads as an integer but not as a float, and pushing 7 as a bool
    // stores 1.
    void (*push)(HSRAVODIZVM);
    SQRESULT ir;
    SQInteger i;
    SQRESULT fr;
    SQFloat f;
    SQRESULT br;
    SQBool b;
  } cases[] = {
    {[](HSRAVODIZVM v) { sq_pushfloat(v, 2.9f); }, SQ_OK, 2, SQ_OK, 2.9f, SQ_ERROR, 9},
    {[](HSRAVODIZVM v) { sq_pushfloat(v, -2.9f); }, SQ_OK, -2, SQ_OK, -2.9f, SQ_ERROR, 9},
    {[](HSRAVODIZVM v) { sq_pushfloat(v, NAN); }, SQ_OK, INT64_MIN, SQ_OK, NAN, SQ_ERROR, 9},
    {[](HSRAVODIZVM v) { sq_pushfloat(v, 1e30f); }, SQ_OK, INT64_MIN, SQ_OK, 1e30f, SQ_ERROR, 9},
    {[](HSRAVODIZVM v) { sq_pushbool(v, 7); }, SQ_OK, 1, SQ_ERROR, 9.0f, SQ_OK, 1},
    {[](HSRAVODIZVM v) { sq_pushbool(v, 0); }, SQ_OK, 0, SQ_ERROR, 9.0f, SQ_OK, 0},
    {[](HSRAVODIZVM v) { sq_pushinteger(v, 3); }, SQ_OK, 3, SQ_OK, 3.0f, SQ_ERROR, 9},
    {[](HSRAVODIZVM v) { sq_pushstring(v, "7", -1); }, SQ_ERROR, 9, SQ_ERROR, 9.0f, SQ_ERROR, 9},
  };
  // Plants an error before the refused reads, so that finding it unchanged after the loop shows
  // that none of them replaced it.
  sq_throwerror(v, "before");
  for (const Case &c : cases)
  {
    c.push(v);
    SQInteger i = 9;
    SQFloat f = 9.0f;
    SQBool b = 9;
    EXPECT_EQ(sq_getinteger(v, -1, &i), c.ir);
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(sq_getfloat(v, -1, &f), c.fr);
    // NaN is unequal to itself, so that row needs its own test.
    if (isnan(c.f))
      EXPECT_TRUE(isnan(f));
    else
      EXPECT_EQ(f, c.f);
    EXPECT_EQ(sq_getbool(v, -1, &b), c.br);
    EXPECT_EQ(b, c.b);
    sq_poptop(v);
  }
  EXPECT_EQ(lastError(), "before") << "the untyped reads set no error";
}

TEST_F(VmApiStack, TypedReadsNameTheWantedAndTheFoundValue)
{
  // The 70 characters exceed what an error message quotes: the text is cut to 58 characters
  // followed by three dots, as the user pointer check below expects.
  const std::string longText(70, 'q');
  struct Case
  {
    // The found value appears in the message together with its type for numbers, while a table or
    // null is named by type alone. The quotes are doubled in the first form because the quoted
    // value sits inside the quoted description.
    void (*push)(HSRAVODIZVM, const std::string &);
    std::string error;
  } cases[] = {
    {[](HSRAVODIZVM v, const std::string &) { sq_pushinteger(v, 5); },
      "wrong argument type, expected 'string' got ''5' (type='integer')'"},
    {[](HSRAVODIZVM v, const std::string &) { sq_pushfloat(v, 1.5f); },
      "wrong argument type, expected 'string' got ''1.5' (type='float')'"},
    {[](HSRAVODIZVM v, const std::string &) { sq_newtable(v); }, "wrong argument type, expected 'string' got 'table'"},
    {[](HSRAVODIZVM v, const std::string &) { sq_pushnull(v); }, "wrong argument type, expected 'string' got 'null'"},
  };
  for (const Case &c : cases)
  {
    c.push(v, longText);
    // A typed read that fails must set the error and leave the caller's variable alone; lastError
    // relies on the same behaviour.
    const char *s = "unchanged";
    EXPECT_EQ(sq_getstring(v, -1, &s), SQ_ERROR);
    EXPECT_STREQ(s, "unchanged");
    EXPECT_EQ(lastError(), c.error);
    sq_poptop(v);
  }
  sq_pushstring(v, longText.c_str(), -1);
  SQUserPointer p = nullptr;
  EXPECT_EQ(sq_getuserpointer(v, -1, &p), SQ_ERROR);
  EXPECT_EQ(lastError(), "wrong argument type, expected 'userdata' got ''" + std::string(58, 'q') +
                           "...' (type='string')'");
  HSRAVODIZVM t = nullptr;
  EXPECT_EQ(sq_getthread(v, -1, &t), SQ_ERROR);
  sq_poptop(v);
}

TEST_F(VmApiStack, UserDataPointersThreadsAndHashes)
{
  SQUserPointer payload = sq_newuserdata(v, 10);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
  // The tag starts as a non-null address, so reading null afterwards proves that sq_getuserdata
  // wrote it.
  SQUserPointer p = nullptr, tag = &p;
  ASSERT_EQ(sq_getuserdata(v, -1, &p, &tag), SQ_OK);
  EXPECT_EQ(p, payload);
  EXPECT_EQ(tag, nullptr);
  EXPECT_EQ(sq_getsize(v, -1), 18) << "the recorded size is 8 more";
  // Here the address of a local serves as the raw pointer value; the read must return the same
  // address.
  sq_pushuserpointer(v, &tag);
  ASSERT_EQ(sq_getuserpointer(v, -1, &p), SQ_OK);
  EXPECT_EQ(p, &tag);
  sq_pushthread(v, v);
  HSRAVODIZVM t = nullptr;
  ASSERT_EQ(sq_getthread(v, -1, &t), SQ_OK);
  EXPECT_EQ(t, v);
  // Drops the user data, the raw pointer and the thread. The payload address must not be used
  // after this point.
  sq_pop(v, 3);

  // The integer 0, false and null share the hash 0, so a hash alone does not tell types apart.
  // True hashes to plain 1, unlike the integer 1 checked after the loop.
  struct Hash
  {
    void (*push)(HSRAVODIZVM);
    SQUnsignedInteger hash;
  } hashes[] = {{[](HSRAVODIZVM v) { sq_pushinteger(v, 0); }, 0}, {[](HSRAVODIZVM v) { sq_pushbool(v, 1); }, 1},
    {[](HSRAVODIZVM v) { sq_pushbool(v, 0); }, 0}, {[](HSRAVODIZVM v) { sq_pushnull(v); }, 0}};
  for (const Hash &h : hashes)
  {
    h.push(v);
    EXPECT_EQ(sq_gethash(v, -1), h.hash);
    sq_poptop(v);
  }
  sq_pushinteger(v, 1);
  // Repeats the mixing that the VM applies to integer keys. For 1 the first shift changes nothing,
  // the multiplication gives 0x045d9f3b, and folding in the upper half gives 0x045d9b66. Zero
  // passes through these steps unchanged, which agrees with the integer row above.
  uint32_t h = 1;
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  EXPECT_EQ(sq_gethash(v, -1), SQUnsignedInteger(h));
  sq_poptop(v);
}

TEST_F(VmApiStack, SetTopRemoveAndMove)
{
  // Raising the top exposes three slots, and they must read as null rather than as whatever the
  // stack held before. Positive indexes start at 1 at the bottom of the frame.
  sq_settop(v, 3);
  EXPECT_EQ(sq_gettop(v), 3);
  for (SQInteger i = 1; i <= 3; i++)
    EXPECT_EQ(sq_gettype(v, i), OT_NULL);
  sq_settop(v, 0);
  EXPECT_EQ(sq_gettop(v), 0);

  // Spells the frame as letters from the bottom up, so the integers 0, 1, 2 read "abc". A slot
  // that is not an integer leaves n at 0 and would also show as "a".
  auto frame = [&] {
    std::string s;
    for (SQInteger i = 1; i <= sq_gettop(v); i++)
    {
      SQInteger n = 0;
      sq_getinteger(v, i, &n);
      s += char('a' + n);
    }
    return s;
  };
  // Each row starts from "abc". Index 1 and index -3 both name the bottom slot and leave "bc"; -1
  // removes the top and 2 the middle. The slots above the removed one move down, so their positive
  // indexes change.
  struct Case
  {
    SQInteger idx;
    const char *after;
  } cases[] = {{1, "bc"}, {-1, "ab"}, {2, "ac"}, {-3, "bc"}};
  for (const Case &c : cases)
  {
    for (SQInteger n = 0; n < 3; n++)
      sq_pushinteger(v, n);
    sq_remove(v, c.idx);
    EXPECT_EQ(frame(), c.after) << c.idx;
    sq_settop(v, 0);
  }

  sq_pushinteger(v, 1);
  // Copies the top and then the bottom slot. Both hold 1, so the frame becomes three equal
  // letters.
  sq_push(v, -1);
  sq_push(v, 1);
  EXPECT_EQ(frame(), "bbb");
  HSRAVODIZVM t = sq_newthread(v, 16);
  EXPECT_EQ(sq_gettop(v), 4) << "exactly one thread value pushed";
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  EXPECT_EQ(_table(t->_roottable), _table(v->_roottable)) << "the friend's root table";
  // Copies slot 1 of v to the top of the other thread's stack. The thread is read before sq_settop
  // below drops the value that was pushed for it.
  sq_move(t, v, 1);
  SQInteger n = 0;
  ASSERT_EQ(sq_getinteger(t, -1, &n), SQ_OK);
  EXPECT_EQ(n, 1);
  sq_settop(v, 0);
}

TEST_F(VmApiStack, ReserveStackChecksItsRequest)
{
  // Covers both ends of the accepted range: negative requests are refused, 100001 is one above the
  // limit, and the last call shows that 100000 itself is accepted. The frame is empty, so a
  // growing request ends at exactly the requested size.
  EXPECT_EQ(sq_reservestack(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "stack reservation size must not be negative");
  EXPECT_EQ(sq_reservestack(v, 100001), SQ_ERROR);
  EXPECT_EQ(lastError(), "stack overflow, cannot resize stack");
  EXPECT_EQ(sq_reservestack(v, 100), SQ_OK);
  EXPECT_EQ(v->_stack.size(), 1536u) << "enough room already";
  EXPECT_EQ(sq_reservestack(v, 5000), SQ_OK);
  EXPECT_EQ(v->_stack.size(), 5000u);
  // Sets the metamethod counter by hand to act as if a metamethod were running. From 5000 slots a
  // request for 6000 would have to grow and is refused, while 4000 already fits and succeeds. The
  // counter has to return to 0 before the final growth.
  v->_nmetamethodscall = 1;
  EXPECT_EQ(sq_reservestack(v, 6000), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot resize stack while in a metamethod");
  EXPECT_EQ(sq_reservestack(v, 4000), SQ_OK) << "no growth needed";
  v->_nmetamethodscall = 0;
  EXPECT_EQ(sq_reservestack(v, 100000), SQ_OK);
  EXPECT_EQ(v->_stack.size(), 100000u);
}

TEST_F(VmApiStack, PushesGrowAFullStack)
{
  // Taken before the loop, since the pushes themselves change the size. From 1536 slots the loop
  // leaves 1546 values, the last of them 1545.
  const SQInteger size = SQInteger(v->_stack.size());
  for (SQInteger i = 0; i < size + 10; i++)
    sq_pushinteger(v, i);
  EXPECT_EQ(sq_gettop(v), size + 10);
  EXPECT_GE(SQInteger(v->_stack.size()), size + 10);
  SQInteger n = 0;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, size + 9);
  sq_settop(v, 0);
}

TEST_F(VmApiStack, RootConstAndRegistryTables)
{
  // A refused setter leaves its argument on the stack, so the same integer serves both setters and
  // needs one explicit pop. A successful setter takes its argument off; the final check for an
  // empty frame depends on that.
  sq_pushinteger(v, 4);
  EXPECT_EQ(sq_setroottable(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid type");
  EXPECT_EQ(sq_gettop(v), 1) << "the integer stays";
  EXPECT_EQ(sq_setconsttable(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid type, expected table");
  sq_poptop(v);
  sq_newtable(v);
  HSQOBJECT consts;
  sq_getstackobj(v, -1, &consts);
  EXPECT_EQ(sq_setconsttable(v), SQ_OK);
  sq_pushconsttable(v);
  HSQOBJECT got;
  sq_getstackobj(v, -1, &got);
  EXPECT_EQ(got._unVal.pTable, consts._unVal.pTable);
  sq_poptop(v);
  // Null is accepted as a root, and pushing the root afterwards gives null. Code that runs later
  // in this test cannot count on a root table.
  sq_pushnull(v);
  EXPECT_EQ(sq_setroottable(v), SQ_OK);
  sq_pushroottable(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_poptop(v);
  sq_pushregistrytable(v);
  HSQOBJECT reg;
  sq_getregistrytableobj(v, &reg);
  sq_getstackobj(v, -1, &got);
  EXPECT_EQ(reg._unVal.pTable, got._unVal.pTable);
  sq_poptop(v);
  EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(VmApiStack, PinsCountSeparatelyFromReferences)
{
  // The array starts with one VM reference, from the stack slot, and no pins. Two pins raise the
  // pin count to 2 but the VM count only from 1 to 2, so the pins together hold a single
  // reference. The plain handle a counts for neither.
  sq_newarray(v, 2);
  HSQOBJECT a;
  sq_getstackobj(v, -1, &a);
  EXPECT_EQ(sq_getrefcount(v, &a), 0u);
  EXPECT_EQ(sq_getvmrefcount(v, &a), 1u) << "the stack slot";
  sq_addref_refcounted(v, &a);
  sq_addref_refcounted(v, &a);
  EXPECT_EQ(sq_getrefcount(v, &a), 2u);
  EXPECT_EQ(sq_getvmrefcount(v, &a), 2u);
  // From here the pins alone keep the array alive. The first release leaves one pin and answers
  // false; the second gives up the last, after which the handle must not be used.
  sq_poptop(v);
  EXPECT_EQ(sq_release_refcounted(v, &a), SQFalse);
  EXPECT_EQ(sq_release_refcounted(v, &a), SQTrue) << "the last pin";
  // Integers carry no reference count, so both counters answer 0 even while the value is on the
  // stack. Asking is allowed, unlike pinning, which PreconditionsStopTheProgram shows to be fatal.
  HSQOBJECT i;
  sq_pushinteger(v, 3);
  sq_getstackobj(v, -1, &i);
  EXPECT_EQ(sq_getrefcount(v, &i), 0u);
  EXPECT_EQ(sq_getvmrefcount(v, &i), 0u);
  sq_pushobj(v, i);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 0);
}

TEST_F(VmApiStack, EmbedderFieldsAndScratchPad)
{
  int mark = 0;
  sq_setforeignptr(v, &mark);
  sq_setsharedforeignptr(v, &v);
  EXPECT_EQ(sq_getforeignptr(v), &mark);
  EXPECT_EQ(sq_getsharedforeignptr(v), static_cast<void *>(&v));
  // The hook only has to be a distinct address for the getters. Both registrations are set back to
  // null before the fixture closes the VM.
  SQRELEASEHOOK hook = [](HSRAVODIZVM, SQUserPointer, SQInteger) -> SQInteger { return 0; };
  sq_setvmreleasehook(v, hook);
  EXPECT_EQ(sq_getvmreleasehook(v), hook);
  sq_setvmreleasehook(v, nullptr);
  sq_setsharedreleasehook(v, hook);
  EXPECT_EQ(sq_getsharedreleasehook(v), hook);
  sq_setsharedreleasehook(v, nullptr);
  SQPRINTFUNCTION pf = ignore_print;
  sq_setprintfunc(v, pf, nullptr);
  EXPECT_EQ(sq_getprintfunc(v), pf);
  EXPECT_EQ(sq_geterrorfunc(v), nullptr);
  // The pad may be larger than requested. Asking for 0 bytes returns the current pad without
  // moving it.
  char *pad = sq_getscratchpad(v, 300);
  ASSERT_NE(pad, nullptr);
  EXPECT_GE(ss->_scratchpadsize, 300);
  EXPECT_EQ(sq_getscratchpad(v, 0), pad);
  EXPECT_EQ(sq_getallocctx(v), ctx);
  // The caller supplies the old size on reallocation and on freeing, so the 64 given to sq_free
  // has to match the size last requested.
  void *blk = sq_malloc(ctx, 16);
  blk = sq_realloc(ctx, blk, 16, 64);
  sq_free(ctx, blk, 64);
}

using VmApiStackDeathTest = VmApiStack;

TEST_F(VmApiStackDeathTest, PreconditionsStopTheProgram)
{
  // In this style the child process runs the test binary anew up to the statement under test,
  // instead of continuing from a plain fork. The statements die in the child, so the parent's
  // stack keeps its state between the checks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(sq_pop(v, 1), "sq_pop: stack underflow");
  EXPECT_DEATH(sq_poptop(v), "sq_poptop: stack underflow");
  sq_pushinteger(v, 1);
  HSQOBJECT i;
  sq_getstackobj(v, -1, &i);
  // The pattern is matched as a regular expression against the failed assertion's text, hence the
  // escaped parentheses and star. An integer is not reference counted, so both pinning and
  // releasing it stop the program.
  EXPECT_DEATH(sq_addref_refcounted(v, &i), "\\(\\(\\(\\(\\*po\\)._type\\)\\)&0x08000000\\)");
  EXPECT_DEATH(sq_release_refcounted(v, &i), "0x08000000");
  // Only the integer is on the stack; one parameter leaves no slot for the function to be called.
  EXPECT_DEATH(sq_call(v, 1, SQFalse, SQFalse), "sq_call: params exceed stack");
  // Reserving almost up to the limit first makes the loop short. The loop has no exit of its own
  // and ends when a push cannot grow the stack further.
  EXPECT_DEATH(
    {
      sq_reservestack(v, 100000 - 1);
      for (;;)
        sq_pushnull(v);
    },
    "stack overflow");
  sq_poptop(v);
}
