// The call-stack text: frames, native frames, every type of local, credentials hidden, long texts; printed
// through the error print function or returned as one string.
#include "sqstd_test_fixture.h"
#include <gtest/gtest.h>
#include <sqarray.h>
#include <sqstdlib/sqstdaux.h>
#include <sqtable.h>
#include <regex>

namespace
{
// Scripts run with small natives bound as functions, so the call-stack text is made while chosen
// frames and locals are live. One native returns the text as a string, another sends it to the
// error print function, and two more supply values that a script cannot write as literals. The
// tests compare the text with frames, line numbers and order spelled out, so moving a line or a
// declaration inside a snippet changes what has to be expected.
SQInteger native_stack(HSRAVODIZVM v)
{
  if (SQ_FAILED(sqstd_formatcallstackstring(v)))
    return SQ_ERROR;
  return 1;
}

SQInteger native_print_stack(HSRAVODIZVM v)
{
  // The text leaves through the error print function, so the script gets no value back.
  sqstd_printcallstack(v);
  return 0;
}

SQInteger native_userpointer(HSRAVODIZVM v)
{
  // The function's own address serves as a pointer; the expected text names only the type, so its
  // value does not matter.
  sq_pushuserpointer(v, SQUserPointer(&native_userpointer));
  return 1;
}

SQInteger native_userdata(HSRAVODIZVM v)
{
  sq_newuserdata(v, 8);
  return 1;
}
} // namespace

class SqStdCallStack : public SqStdFixture
{
protected:
  void SetUp() override
  {
    SqStdFixture::SetUp();
    // Bound after the base set-up, which prepares the VM and the bindings these go into.
    bind("stack", &native_stack);
    bind("printstack", &native_print_stack);
    bind("uptr", &native_userpointer);
    bind("udata", &native_userdata);
  }
  // Runs src (named "cs.nut") with an empty table as `this`; the returned value.
  SQObjectPtr run(const std::string &src)
  {
    const SQObjectPtr b = bindings();
    const SQInteger top = sq_gettop(v);
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning an object cannot do.
    EXPECT_EQ(sq_compile(v, src.data(), SQInteger(src.size()), "cs.nut", SQTrue, &b), SQ_OK);
    sq_newtable(v);
    // Holding the table here keeps it alive after the pop, which brings the compiled closure back
    // to the top for the call below.
    const SQObjectPtr self = v->Top();
    v->Pop();
    const MethodResult r = call_value(v, v->Top(), {}, self);
    EXPECT_TRUE(r.ok) << r.error;
    // Drops the closure; the returned object holds its own reference to the value.
    sq_settop(v, top);
    return r.value;
  }
  // "k=v" pieces of a table in the VM's iteration order, as the text writes them.
  static std::string entries(const SQObjectPtr &table)
  {
    std::string s;
    SQObjectPtr pos, key, val;
    // The position starts as null and each round passes back the index that Next() gave, until it
    // is negative. Keys must be strings and values integers, since neither type is checked.
    for (SQInteger p; (p = _table(table)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
      s += (s.empty() ? "" : ", ") + std::string(_stringval(key)) + "=" + std::to_string(_integer(val));
    return s;
  }
};

TEST_F(SqStdCallStack, EveryTypeOfLocalAndEveryFrame)
{
  const SQObjectPtr r = run(
    "class C { function _tostring() { return \"C-inst\" } }\n"
    "function gen() { yield 1 }\n"
    "function inner(n, f, arr4, arr5, t3, t4) {\n"
    "  local b = true, fl = 1.5, s = \"str\", nul = null, np = print, up = uptr(), ud = udata()\n"
    "  local g = gen(), th = newthread(gen), cls = C, inst = C(), w = arr4.weakref()\n"
    "  local r = stack(); return [r, t3, t4]\n"
    "}\n"
    "function outer() {\n"
    "  local t = {a = \"x\"}, refs = [t.weakref(), outer, print]\n"
    "  local r = inner(5, outer, [1, \"two\", {}, [3]], [1, 2, 3, 4, 5], {a = 1, b = 2, c = 3}, {a = 1, b = 2, c = 3, d = 4}); return r\n"
    "}\n"
    "local res = outer(); return res\n");
  // A fatal check, because the lines below read the value as an array without testing it again.
  ASSERT_EQ(sq_type(r), OT_ARRAY);
  const SQObjectPtr &text = _array(r)->_values[0];
  ASSERT_EQ(sq_type(text), OT_STRING);
  // The script returns the tables themselves so that their entries can be listed in the order the
  // text used, which depends on the hashing and cannot be written down here.
  const std::string t3 = entries(_array(r)->_values[1]), t4 = entries(_array(r)->_values[2]);
  // Arrays show up to four elements and tables up to three entries, then "..." and the full count.
  // That is why arr4 is complete and arr5 ends in "(5)", and why t4 is cut at its last ", ",
  // leaving three of four entries. Containers inside a container appear by type only.
  const std::string want =
    "\nCALLSTACK\n"
    "*FUNCTION [inner()] cs.nut:6\n"
    "*FUNCTION [outer()] cs.nut:10\n"
    "*FUNCTION [__main__()] cs.nut:12\n"
    "\nLOCALS\n"
    // A frame's captured variables come first, then its locals from the innermost declared out. A frame is at
    // the call it makes, so a local that takes the call's result is not live yet and is not listed.
    "[gen] CLOSURE=FN:gen\n"
    "[C] CLASS\n"
    "[w] WEAKREF\n"
    "[inst] INSTANCE=C-inst\n"
    "[cls] CLASS\n"
    "[th] THREAD\n"
    "[g] GENERATOR\n"
    "[ud] USERDATA\n"
    "[up] USERPOINTER\n"
    "[np] NATIVECLOSURE=FN:print\n"
    "[nul] NULL\n"
    "[s] \"str\"\n"
    "[fl] 1.5\n"
    "[b] true\n"
    "[t4] TABLE={" + t4.substr(0, t4.rfind(", ")) + ", ...} (4)\n"
    "[t3] TABLE={" + t3 + "}\n"
    "[arr5] ARRAY=[1, 2, 3, 4, ...] (5)\n"
    "[arr4] ARRAY=[1, \"two\", TABLE, ARRAY]\n"
    "[f] CLOSURE=FN:outer\n"
    "[n] 5\n"
    "[this] TABLE={}\n"
    "[inner] CLOSURE=FN:inner\n"
    "[refs] ARRAY=[TABLE, FN:outer, FN:print]\n"
    "[t] TABLE={a=\"x\"}\n"
    "[this] TABLE={}\n"
    "[outer] CLOSURE=FN:outer\n"
    "[inner] CLOSURE=FN:inner\n"
    "[gen] CLOSURE=FN:gen\n"
    "[C] CLASS\n"
    "[vargv] ARRAY=[]\n"
    "[this] TABLE={}\n";
  EXPECT_EQ(std::string(_stringval(text)), want);
}

TEST_F(SqStdCallStack, NativeFramesFurtherOutAreListed)
{
  const SQObjectPtr r = run("function cb(x) { local r = stack(); return r }\n"
                            "local res = [1].map(cb); return res[0]\n");
  ASSERT_EQ(sq_type(r), OT_STRING);
  const std::string text = _stringval(r);
  // The text is split at the locals heading, so each half can be compared by itself. The map()
  // frame between the two script frames has no source line and shows "NATIVE:-1".
  EXPECT_EQ(text.substr(0, text.find("\nLOCALS\n")),
    "\nCALLSTACK\n"
    "*FUNCTION [cb()] cs.nut:1\n"
    "*FUNCTION [map()] NATIVE:-1\n"
    "*FUNCTION [__main__()] cs.nut:2\n");
  EXPECT_EQ(text.substr(text.find("\nLOCALS\n")),
    "\nLOCALS\n"
    "[x] 1\n"
    "[this] NULL\n"
    "[cb] CLOSURE=FN:cb\n"
    "[vargv] ARRAY=[]\n"
    "[this] TABLE={}\n")
    << "the native frame has no locals";
}

TEST_F(SqStdCallStack, PrintedPieceByPieceThroughTheErrorPrintFunction)
{
  // Strings are hidden by the name of the local or of the table key that holds them, as with jwt
  // inside creds, while the plain note and the integer in token are still printed.
  run("function f(password, token) {\n"
      "  local note = \"plain\", apiToken = \"abc\", creds = {jwt = \"x\"}\n"
      "  printstack(); return null\n"
      "}\n"
      "local res = f(\"hunter2\", 5); return res\n");
  EXPECT_EQ(PrintRecord::errorText(),
    "\nCALLSTACK\n"
    "*FUNCTION [f()] cs.nut:3\n"
    "*FUNCTION [__main__()] cs.nut:5\n"
    "\nLOCALS\n"
    "[creds] TABLE={jwt=<hidden>}\n"
    "[apiToken] <hidden>\n"
    "[note] \"plain\"\n"
    "[token] 5\n"
    "[password] <hidden>\n"
    "[this] TABLE={}\n"
    "[f] CLOSURE=FN:f\n"
    "[vargv] ARRAY=[]\n"
    "[this] TABLE={}\n");
  // The recorder keeps one entry for each call, so more than ten entries show that the text was
  // not sent in one go.
  EXPECT_GT(PrintRecord::errors.size(), 10u) << "one call per piece";
  EXPECT_EQ(PrintRecord::errorText().find("hunter2"), std::string::npos);
}

// A text of several KB: long strings, deep recursion, and only ten levels of locals.
TEST_F(SqStdCallStack, LongTextsGrowTheBuffer)
{
  const SQObjectPtr r = run("function deep(n, big) {\n"
                            "  if (n == 0) { local r = stack(); return r }\n"
                            "  local r = deep(n - 1, big); return r\n"
                            "}\n"
                            "local big = \"\"\n"
                            "for (local i = 0; i < 3000; i++) big += \"ab\"\n"
                            "local res = deep(30, big); return res\n");
  ASSERT_EQ(sq_type(r), OT_STRING);
  std::string want = "\nCALLSTACK\n*FUNCTION [deep()] cs.nut:2\n";
  for (int i = 0; i < 30; i++)
    want += "*FUNCTION [deep()] cs.nut:3\n";
  want += "*FUNCTION [__main__()] cs.nut:7\n\nLOCALS\n";
  std::string bigText;
  for (int i = 0; i < 3000; i++)
    bigText += "ab";
  const std::string bigLine = "[big] \"" + bigText + "\"\n";
  want += bigLine + "[n] 0\n[this] TABLE={}\n";
  // The frame with n = 0 was added above; levels 2 to 9 add n = 1 to 8, so nine frames list their
  // locals although all 31 appear in the call stack.
  for (int level = 2; level <= 9; level++)
    want += bigLine + "[n] " + std::to_string(level - 1) + "\n[this] TABLE={}\n";
  // Built from the stored length, so the comparison does not stop at a zero byte.
  EXPECT_EQ(std::string(_stringval(r), size_t(_string(r)->_len)), want);
  // Nine copies of the 6000-character string come to 54000 characters.
  EXPECT_GT(_string(r)->_len, 50000);
}

// The natives are called straight from C++, so no script function is on the call stack.
TEST_F(SqStdCallStack, WithoutScriptFramesOnlyTheHeadings)
{
  sq_newclosure(v, &native_stack, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
  const char *text = nullptr;
  ASSERT_EQ(sq_getstring(v, -1, &text), SQ_OK);
  EXPECT_STREQ(text, "\nCALLSTACK\n\nLOCALS\n");
  // Removes the result and the closure. It has to follow the comparison, as text points into the
  // string on the stack.
  sq_pop(v, 2);
  // Without an error print function nothing is printed.
  sq_setprintfunc(v, nullptr, nullptr);
  sq_newclosure(v, &native_print_stack, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  // No result was asked for, so only the closure is left to remove.
  sq_pop(v, 1);
  EXPECT_EQ(PrintRecord::errorText(), "");
}
