// The code generator: instruction patterns of sources, the errors of bad sources, and sources run on the VM.
#include "testlib/codegenFixture.h"
#include "testlib/testFiles.h"
#include <codegen.h>
#include <sqclosure.h>
#include <sqcompile.h>
#include <sqdump.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqarray.h>
#include <sqclass.h>

namespace
{
using namespace sqtest;

// ---- instruction patterns

struct PatternCase
{
  // The whole script handed to the compiler. The same text is printed on failure, since the
  // parametrised test's own name only carries an index.
  const char *source;
  // An index of 0 picks the first function declared in the source. Cases that need run-time
  // operands wrap their expression in such a function and look at its code instead of the main
  // function's.
  int nested; // -1: the main function
  // Each text must be found in the listing. The leading number is often the target register: in
  // f(t, x), `this` has register 0, t has 1 and x has 2, so the first temporary is 3. `x + 1`
  // therefore gives "_OP_ADDI 3 1 2 0", with target 3, immediate 1 and source 2. In the main
  // function, `this` and `vargv` come first and the first free register is 2.
  std::vector<const char *> present;
  // Texts that must not be found. A trailing space matters here: "_OP_ADD " does not match
  // "_OP_ADDI", so `x + 1` can require the immediate form and forbid the general one.
  std::vector<const char *> absent;
};

// Joins the compiler fixture to a table row, so that each row runs as a test of its own with a
// newly built fixture.
class CodegenPatterns : public CodegenTest, public ::testing::WithParamInterface<PatternCase>
{};

// Compiles the source once and checks both lists against that one listing. The checks are EXPECTs,
// so a failing row reports all its missing and unexpected instructions together with the full
// listing.
TEST_P(CodegenPatterns, EmitsTheInstructions)
{
  const PatternCase &c = GetParam();
  // This has to come before the compile. It makes "len" a type method's name, which is why `t.len`
  // is expected as _OP_GETK with flag 1 while `t.abc`, an ordinary name, is expected as
  // _OP_GET_LITERAL.
  withTableTypeMethod("len");
  const std::vector<std::string> lines = code(c.source, c.nested);
  for (const char *p : c.present)
    EXPECT_TRUE(has_line(lines, p)) << c.source << "\nmissing: " << p << "\n" << joined(lines);
  for (const char *p : c.absent)
    EXPECT_FALSE(has_line(lines, p)) << c.source << "\nunexpected: " << p << "\n" << joined(lines);
}

// Sources run inside "local function f(t, x) { ... }" (t in r1, x in r2) so that nothing folds away.
const PatternCase patternCases[] = {
  {"return 2147483647", -1, {"_OP_LOADINT 2 2147483647"}, {"_OP_LOAD "}},
  {"return -2147483647", -1, {"_OP_LOADINT 2 -2147483647"}, {}},
  {"return -2147483648", -1, {"_OP_LOAD 2 int(-2147483648)"}, {"_OP_LOADINT"}},
  {"return 1.5", -1, {"_OP_LOADFLOAT 2"}, {}},
  {"return true", -1, {"_OP_LOADBOOL 2 1"}, {}},
  {"return null", -1, {"_OP_LOADNULLS 2 1"}, {}},
  {"return \"s\"", -1, {"_OP_LOAD 2 string(\"s\")"}, {}},
  {"local function f(t, x) { return t.len }", 0, {"_OP_GETK 3 string(\"len\") 1 1"}, {"_OP_GET_LITERAL"}},
  {"local function f(t, x) { return t.abc }", 0, {"_OP_GET_LITERAL 3 0 1 0", "HINT (0x0)"}, {"_OP_GETK"}},
  {"#forbid-implicit-type-methods\nlocal function f(t, x) { return t.len }", 0, {"_OP_GET_LITERAL 3 0 1 0"}, {"_OP_GETK"}},
  {"local function f(t, x) { return t?.abc }", 0, {"_OP_GETK 3 string(\"abc\") 1 2"}, {}},
  {"local function f(t, x) { return t.$abc }", 0, {"_OP_GETK 3 string(\"abc\") 1 8"}, {}},
  {"local function f(t, x) { return t.g(1) }", 0, {"_OP_PREPCALLK 3 string(\"g\") 1 4", "_OP_TAILCALL 3 3 4 2"}, {"_OP_GET "}},
  {"local function f(t, x) { return t[x](1) }", 0, {"_OP_PREPCALL 3 2 1 4"}, {"_OP_GET "}},
  {"local function f(t, x) { return t?.g(1) }", 0, {"_OP_GET ", "_OP_MOVE"}, {"_OP_PREPCALL"}},
  {"local function f(t, x) { return t.g?(1) }", 0, {"_OP_NULLCALL"}, {"_OP_PREPCALL"}},
  {"local function f(t, x) { return t.$g(1) }", 0, {"_OP_GET "}, {"_OP_PREPCALL"}},
  {"local function f(t, x) { return x + 1 }", 0, {"_OP_ADDI 3 1 2 0"}, {"_OP_ADD "}},
  {"local function f(t, x) { return x - 1 }", 0, {"_OP_ADDI 3 -1 2 1"}, {"_OP_SUB"}},
  {"local function f(t, x) { return 1 + x }", 0, {"_OP_ADD "}, {"_OP_ADDI"}},
  {"local function f(t, x) { return x - -2147483648 }", 0, {"_OP_SUB"}, {"_OP_ADDI"}},
  {"local function f(t, x) { return x * 2 }", 0, {"_OP_MUL"}, {}},
  {"function f() { return f }", 0, {"_OP_LOADCALLEE"}, {}},
  {"local function g(a, b = 5, c = 6) { return a }\nreturn g", -1, {"_OP_CLOSURE"}, {}},
  {"local function f(t, x) { return { a = 1, [2] = 3, \"b\": 4 } }", 0, {"_OP_NEWOBJ 3 3 0 0", "_OP_NEWSLOTK 255"}, {"_OP_NEWSLOT "}},
  {"local function f(t, x) { return { [x] = 3 } }", 0, {"_OP_NEWSLOT 255"}, {}},
  {"local c = class { static s = 1\n m = 2 }\nreturn c", -1, {"_OP_NEWSLOTA 2", "_OP_NEWSLOTA 0"}, {}},
  {"local function f(t, x) { t.y <- 1 }", 0, {"_OP_NEWSLOTK"}, {}},
  {"local function f(t, x) { t[x] <- 1 }", 0, {"_OP_NEWSLOT "}, {}},
  {"local function f(t, x) { t.y = 1 }", 0, {"_OP_SET_LITERAL"}, {}},
  {"local function f(t, x) { t[x] = 1 }", 0, {"_OP_SET"}, {}},
  {"local function f(t, x) { t.y += 1 }", 0, {"_OP_COMPARITH_K"}, {}},
  {"local function f(t, x) { t[x] += 1 }", 0, {"_OP_COMPARITH "}, {}},
  {"local function f(t, x) { t.y++ }", 0, {"_OP_PINC "}, {}},
  {"local function f(t, x) { ++t.y }", 0, {"_OP_INC "}, {}},
  {"local function f(t, x) { ++x\n return x }", 0, {"_OP_INCL 2 2 0 1"}, {}},
  {"local function f(t, x) { local y = x--\n return y }", 0, {"_OP_PINCL 3 2 0 255"}, {}},
  {"local x = 1\nlocal function f() { return ++x }", 0, {"_OP_GETOUTER", "_OP_PINCL", "_OP_SETOUTER"}, {}},
  {"local x = 1\nlocal function f() { x = 5 }", 0, {"_OP_SETOUTER"}, {}},
  {"local function f(t, x) { return [t, x] }", 0, {"_OP_NEWOBJ 3 2 0 1", "_OP_APPENDARRAY 3"}, {}},
  {"#allow-delete-operator\nlocal function f(t, x) { delete t.y }", 0, {"_OP_DELETE"}, {}},
  {"local function f(t, x) { return t && x }", 0, {"_OP_AND"}, {}},
  {"local function f(t, x) { return t || x }", 0, {"_OP_OR"}, {}},
  {"local function f(t, x) { return t ?? x }", 0, {"_OP_NULLCOALESCE"}, {}},
  {"local function f(t, x) { return t ? 2 : 3 }", 0, {"_OP_JZ", "_OP_JMP"}, {}},
  {"local function f(t, x) { return t == x }", 0, {"_OP_EQ"}, {}},
  {"local function f(t, x) { return t <=> x }", 0, {"_OP_CMP"}, {}},
  {"local function f(t, x) { return t & x }", 0, {"_OP_BITW"}, {}},
  {"local function f(t, x) { return t in x }", 0, {"_OP_EXISTS"}, {}},
  {"local function f(t, x) { return -t }", 0, {"_OP_NEG"}, {}},
  {"local function f(t, x) { return typeof t }", 0, {"_OP_TYPEOF"}, {}},
  {"local function f(t, x) { return base.y }", 0, {"_OP_GETBASE", "_OP_GETK"}, {}},
  {"return ::x", -1, {"_OP_LOADROOT"}, {}},
  {"local function f(t, x) { local {a, b = 2} = t\n return a }", 0, {"_OP_GETK 3 string(\"a\") 1 0", "_OP_GETK 4 string(\"b\") 1 6"}, {}},
  {"local function f(t, x) { local [a, b] = t\n return a }", 0, {"_OP_GETK 3 int(0)", "_OP_GETK 4 int(1)"}, {}},
  {"local function f(t, x) { local y: int = x\n return y }", 0, {"_OP_CHECK_TYPE 3"}, {}},
  {"enum E { A = 5 }\nreturn E.A", -1, {"_OP_LOADINT 2 5"}, {"_OP_GET"}},
  {"const C = 7\nreturn C", -1, {"_OP_LOADINT 2 7"}, {}},
  {"local function f(t, x) { t(1)\n x.y = 2 }", 0, {"_OP_CALL 255"}, {}},
};

// Tests are numbered by position in the table, so a row put in the middle shifts the numbers of
// the rows after it.
INSTANTIATE_TEST_SUITE_P(Codegen, CodegenPatterns, ::testing::ValuesIn(patternCases));

// A long function looks its field names up in the names gathered from the delegates: the reads keep the
// forms the first reads take, a type method's name at either end among many plain ones.
TEST_F(CodegenTest, ManyFieldReadsKeepTheirTypeMethodForms)
{
  // Registers the one name that should take the type method form; the generated names a0 to a199
  // and abc must stay plain.
  withTableTypeMethod("len");
  // The first read of the type method's name comes before the plain names. Assigning to the
  // parameter x gives each read a destination without using up a new local slot.
  std::string src = "local function f(t, x) {\n  x = t.len\n";
  // Two hundred distinct names, so that the name lookup is exercised well beyond the first few
  // reads.
  for (int i = 0; i < 200; i++)
    src += "  x = t.a" + std::to_string(i) + "\n";
  // The same type method name is read again after all the plain ones, and then one more plain name
  // is read in the return.
  src += "  x = t.len\n  return t.abc\n}";
  const std::vector<std::string> lines = code(src, 0);
  int typeMethodReads = 0, literalReads = 0;
  for (const std::string &l : lines)
  {
    // rfind with position 0 tests only the start of the line, so this is a prefix check and not a
    // search through the line.
    if (l.rfind("_OP_GETK", 0) == 0)
    {
      // Each _OP_GETK must be a read of "len" from register 1 with flag 1. A plain name that
      // slipped into this form would fail here with its own line shown.
      EXPECT_NE(l.find("string(\"len\") 1 1"), std::string::npos) << l;
      typeMethodReads++;
    }
    // The comparison gives a bool, which adds 1 for a matching line and 0 for another.
    literalReads += l.rfind("_OP_GET_LITERAL", 0) == 0;
  }
  // The two reads of `t.len`, one at each end of the function.
  EXPECT_EQ(typeMethodReads, 2) << joined(lines);
  // The 200 generated names plus `t.abc` make 201.
  EXPECT_EQ(literalReads, 201) << joined(lines);
}

// Sibling functions are built in one reused function state: a function compiled after another one (with its
// locals, literals, captures, nested functions and directives) comes out as when it is compiled first.
TEST_F(CodegenTest, FunctionAfterASiblingIsBuiltAsAlone)
{
  // Each first function leaves a different kind of state behind: literals and locals, captures
  // through two nested levels, a directive inside the body, and default parameters with a try
  // block. The second function is then one whose code could show such leftovers.
  const std::pair<const char *, const char *> cases[] = {
    {"function(a, b) { local x = a * 3 + \"s\", y = [1, 2.5, \"t\"]; return x + y.len() + b }",
      "function(p) { local q = p + 0.5; return \"u\" + q }"},
    {"function() { local k = 1; return function() { return function() { return k + 2 } } }",
      "function(z) { return function(w) { return z + w + 3 } }"},
    {"function() {\n#disable-optimizer\n local n = 1 + 2; return n }", "function() { local m = 3 + 4; return m }"},
    {"function(a = 1, b = \"x\") { try { return a } catch (e) { return b } }",
      "function(c = 2.5) { for (local i = 0; i < 3; i++) c += i; return c }"},
  };
  // Collects the listing in a string. The callback is a plain function pointer and so cannot
  // capture, which is why the string travels through the user pointer.
  const auto dump = [](SQFunctionProto *p) {
    std::string out;
    Dump([](const char *text, void *user) { *static_cast<std::string *>(user) += text; }, &out, p,
      true, -1);
    return out;
  };
  for (const auto &[first, second] : cases)
  {
    // Returning both values in an array keeps A and B in use, with the function under test
    // declared second.
    SQFunctionProto *both = compile(std::string("local A = ") + first + "\nlocal B = " + second + "\nreturn [A, B]");
    ASSERT_NE(both, nullptr) << first << ": " << error.message;
    const int lines = int(std::count(first, first + strlen(first), '\n'));
    SQFunctionProto *alone = compile(std::string(size_t(lines) + 1, '\n') + "local B = " + second + "\nreturn B");
    ASSERT_NE(alone, nullptr) << second << ": " << error.message;
    // Only directly nested functions are counted: the capture case has more functions further
    // down, yet the count is still 2. The assertions also guard the indexing below.
    ASSERT_EQ(both->_nfunctions, 2);
    ASSERT_EQ(alone->_nfunctions, 1);
    // B is entry 1 when compiled after A and entry 0 when compiled alone. Comparing the whole
    // listings also catches differences in literals, line entries and nested functions.
    EXPECT_EQ(dump(_funcproto(both->_functions[1])), dump(_funcproto(alone->_functions[0]))) << first;
  }
}

TEST_F(CodegenTest, RootFunctionIsMainWithThisAndVargv)
{
  SQFunctionProto *p = compile("return 1");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(_stringval(p->_name), "__main__");
  // The vararg array is counted as a parameter next to `this`. These two take registers 0 and 1,
  // so the main function's first local or temporary lands in register 2.
  ASSERT_EQ(p->_nparameters, 2);
  EXPECT_STREQ(_stringval(p->_parameters[0]), "this");
  EXPECT_STREQ(_stringval(p->_parameters[1]), "vargv");
  EXPECT_TRUE(p->_varparams);
}

TEST_F(CodegenTest, ClosureReadsItsDefaultRegisters)
{
  // Parameter a has no default, so only b and c are counted. The main function loads 5 into
  // register 2 and 6 into register 3, its first two free ones, before the closure is created.
  SQFunctionProto *p = compile("local function g(a, b = 5, c = 6) { return a }\nreturn g");
  ASSERT_NE(p, nullptr);
  SQFunctionProto *g = _funcproto(p->_functions[0]);
  ASSERT_EQ(g->_ndefaultparams, 2);
  const std::vector<std::string> lines = sqtest::code_lines(p);
  EXPECT_TRUE(has_line(lines, "_OP_LOADINT 2 5")) << joined(lines);
  EXPECT_TRUE(has_line(lines, "_OP_LOADINT 3 6")) << joined(lines);
  // The entries are register numbers of the enclosing function, not the default values: 2 is where
  // 5 was loaded and 3 is where 6 was loaded.
  EXPECT_EQ(g->_defaultparams[0], 2);
  EXPECT_EQ(g->_defaultparams[1], 3);
}

TEST_F(CodegenTest, ArrayElementsBeyondTheHundredthAddNoLines)
{
  std::string src = "local a = [\n";
  for (int i = 0; i < 150; i++)
    src += std::to_string(i) + ",\n";
  src += "]\nreturn a";
  SQFunctionProto *p = compile(src);
  ASSERT_NE(p, nullptr);
  SQFunctionProto *q = compile("local a = [\n" + std::string("0,\n") + "]\nreturn a");
  ASSERT_NE(q, nullptr);
  // Lines 2..101 hold the first 100 elements; none of lines 102..151 has an entry.
  std::string text = sqtest::dump_text(p);
  for (int line = 102; line <= 151; line++)
  {
    char needle[32];
    snprintf(needle, sizeof needle, "line [%d]", line);
    EXPECT_EQ(text.find(needle), std::string::npos) << needle;
  }
  // Confirms that the last counted element still has its entry. It also shows that the searched
  // text fits the listing's format; otherwise the loop above could pass just because the format
  // had changed.
  EXPECT_NE(text.find("line [101]"), std::string::npos);
}

TEST_F(CodegenTest, BindingsActAsConstantsOfTheOutermostScope)
{
  // The local object holds the table for the whole test, as several compiles use it in turn.
  SQObjectPtr table(SQTable::Create(ss, 0));
  _table(table)->NewSlot(str("answer"), SQObjectPtr(SQInteger(42)));
  _table(table)->NewSlot(str("name"), str("nivlo"));
  const std::vector<std::string> lines = code("return answer", -1, &table);
  // The binding's value is placed in the code itself: 42 is loaded as an immediate, with no lookup
  // of the name at run time.
  EXPECT_TRUE(has_line(lines, "_OP_LOADINT 2 42")) << joined(lines);
  EXPECT_TRUE(has_line(code("return name", -1, &table), "_OP_LOAD 2 string(\"nivlo\")"));
  // A binding's name is taken in the same way as that of a declared constant, so a local cannot
  // reuse it, and the error is the one given for constants, enums and imports.
  EXPECT_EQ(compile("local answer = 1", &table), nullptr);
  EXPECT_EQ(error.message, "Local variable name 'answer' conflicts with existing constant/enum/import");
}

TEST_F(CodegenTest, BindingsOfEveryKindLoadAsConstants)
{
  SQObjectPtr table(SQTable::Create(ss, 0));
  // A default-constructed object is null, so this is a binding that exists and has the value null.
  // It must load as null and not be reported as an unknown variable.
  _table(table)->NewSlot(str("n"), SQObjectPtr());
  _table(table)->NewSlot(str("b"), SQObjectPtr(true));
  // This value is above 2147483647, the largest one the pattern cases load with _OP_LOADINT, so it
  // must come from the literals through _OP_LOAD.
  _table(table)->NewSlot(str("i"), SQObjectPtr(SQInteger(3000000000LL)));
  _table(table)->NewSlot(str("f"), SQObjectPtr(SQFloat(2.5f)));
  _table(table)->NewSlot(str("s"), str("text"));
  _table(table)->NewSlot(str("t"), SQObjectPtr(SQTable::Create(ss, 0)));
  const std::pair<const char *, const char *> loads[] = {{"return n", "_OP_LOADNULLS 2 1"},
    {"return b", "_OP_LOADBOOL 2 1"}, {"return i", "_OP_LOAD 2 int(3000000000)"}, {"return f", "_OP_LOADFLOAT 2"},
    {"return s", "_OP_LOAD 2 string(\"text\")"}, {"return t", "_OP_LOAD 2 table("}};
  // The text for the table ends at the opening parenthesis, which leaves the rest of its printed
  // form unchecked. The second compile, in the message, runs only when a check fails.
  for (const auto &[src, op] : loads)
    EXPECT_TRUE(has_line(code(src, -1, &table), op)) << src << "\n" << joined(code(src, -1, &table));
}

TEST_F(CodegenTest, BindingsThatAreNeitherNullNorATableFailTheCompile)
{
  SQObjectPtr notATable(SQInteger(5));
  EXPECT_EQ(compile("return 1", &notATable), nullptr);
  // The expected text is the checked condition itself with its macros expanded, so rewording that
  // condition in the compiler changes what has to be searched for here.
  EXPECT_NE(lastError().find("((*bindings)._type) == OT_TABLE || ((*bindings)._type) == OT_NULL"), std::string::npos)
    << lastError();
  // A pointer to a null object is accepted; it is the object's type that is checked.
  SQObjectPtr null;
  EXPECT_NE(compile("return 1", &null), nullptr);
}

TEST_F(CodegenTest, FastcallOnlyWhenTheCountPassesTheCheck)
{
  // The body is never run, since this test only lists the code of the calls.
  SQNativeClosure *nc = SQNativeClosure::Create(ss, [](HSRAVODIZVM) -> SQInteger { return 0; }, 0);
  // The count includes `this`: `nat(1)` passes 1 + 1 = 2 values and matches, while `nat(1, 2)`
  // passes 3 and does not.
  nc->_nparamscheck = 2;
  nc->_fastcall = 1;
  SQObjectPtr table(SQTable::Create(ss, 0));
  _table(table)->NewSlot(str("nat"), SQObjectPtr(nc));
  EXPECT_TRUE(has_line(code("return nat(1)", -1, &table), "_OP_FASTCALL"));
  // A count that does not match is no compile error here. The call is emitted in its ordinary
  // form, which leaves the count to be dealt with when the call runs.
  const std::vector<std::string> two = code("return nat(1, 2)", -1, &table);
  EXPECT_FALSE(has_line(two, "_OP_FASTCALL"));
  EXPECT_TRUE(has_line(two, "_OP_CALL"));
}

TEST_F(CodegenTest, FailedAndSucceededCompilesLeaveNoMemoryBehind)
{
  const int64_t before = liveBlocks();
  // The sources stop at different depths: in the parser, at an unknown name in the main function,
  // inside a function nested in another, at an assignment to an outer binding and at a missing
  // enum field. One source compiles, so the release of a finished result is covered too.
  for (const char *src : {"return 1 +", "local x = y", "local function f(a) { return a + 1 }\nreturn f(2)",
         "local function f(a) { local function g() { return q } }", "let x\nlocal function f() { x = 1 }",
         "enum E { A = 1 }\nreturn E.B"})
  {
    // Declared inside the loop, so that the result of each compile is released before the next one
    // and before the blocks are counted.
    SQObjectPtr out;
    SQCompilation::Compile(v, src, SQInteger(strlen(src)), nullptr, "m.nut", out, false);
  }
  // The last error string stays; nothing else does.
  v->_lasterror.Null();
  // The comparison leaves room for one extra block and also accepts a lower count than before.
  EXPECT_LE(liveBlocks(), before + 1);
}

TEST_F(CodegenTest, DefaultDirectiveReachesTheVmOnlyOnSuccess)
{
  // The default features belong to the shared state and outlive a compile, so the old value is
  // needed both for the comparisons and for putting the state back at the end.
  const SQUnsignedInteger before = ss->_default_lang_features;
  // The directive is read before the unknown variable y makes the compile fail, so its effect must
  // be held back until the outcome is known.
  EXPECT_EQ(compile("#default:forbid-root-table\nlocal x = y"), nullptr);
  EXPECT_EQ(ss->_default_lang_features, before);
  EXPECT_NE(compile("#default:forbid-root-table\nreturn 1"), nullptr);
  // The directive adds its bit to the features already set and leaves the others as they were.
  EXPECT_EQ(ss->_default_lang_features, before | 0x1);
  ss->_default_lang_features = before;
}

// The hook is a plain function pointer without captures, so it reaches the test's vector through
// this global. It is null except while the hook test is running.
std::vector<SQInteger> *g_lines = nullptr;

TEST_F(CodegenTest, CompileLineHookSeesEveryStatementLine)
{
  std::vector<SQInteger> lines;
  g_lines = &lines;
  v->_compile_line_hook = [](SQVM *, const char *, SQInteger line) { g_lines->push_back(line); };
  EXPECT_NE(compile("local a = 1\n\nlocal function f() {\n  return a\n}\nreturn f()"), nullptr);
  // The hook is removed before the pointer is cleared, because the hook uses the pointer without
  // checking it for null.
  v->_compile_line_hook = nullptr;
  g_lines = nullptr;
  for (SQInteger line : {1, 3, 4, 6})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_F(CodegenTest, LineInfoInExpressionsAddsEntriesForOperands)
{
  const std::string src = "local function f(a, b) {\n  return a +\n    b\n}";
  SQFunctionProto *plain = compile(src);
  ASSERT_NE(plain, nullptr);
  // Taken before the flag is turned on, as the baseline for the same source.
  const SQInteger before = _funcproto(plain->_functions[0])->_nlineinfos;
  ss->_lineInfoInExpressions = 1;
  SQFunctionProto *withLines = compile(src);
  // Reset before the assertion below, which would leave the test early on failure and skip a later
  // reset.
  ss->_lineInfoInExpressions = 0;
  ASSERT_NE(withLines, nullptr);
  EXPECT_GT(_funcproto(withLines->_functions[0])->_nlineinfos, before);
}

TEST_F(CodegenTest, CodeBlockExpressionReturnsIntoItsTarget)
{
  // The return inside the block ends only the block: 4 + 1 = 5 becomes the value of x, and the
  // last line returns it from the main function.
  EXPECT_EQ(run("#allow-compiler-internals\nlocal x = $${ local y = 4\n return y + 1 }\nreturn x"), "5")
    << error.message;
}

// ---- errors

struct ErrorCase
{
  const char *source;
  // The full text, compared exactly with what the error handler received. A null message marks a
  // source that is not expected to fail.
  const char *message;
  // Counted from 1; -1 leaves the place unchecked.
  int line;
  // Counted from 0; -1 leaves it unchecked. It is looked at only when a line is given too.
  int column;
};

class CodegenErrors : public CodegenTest, public ::testing::WithParamInterface<ErrorCase>
{};

TEST_P(CodegenErrors, ReportsTheMessageAtThePlace)
{
  const ErrorCase &c = GetParam();
  EXPECT_EQ(compile(c.source), nullptr) << c.source;
  EXPECT_EQ(error.message, c.message) << c.source;
  // The message reaches two places, the handler and the VM's last error. The last error may hold
  // more text around the message, so it is only searched.
  EXPECT_NE(lastError().find(c.message), std::string::npos) << lastError();
  if (c.line >= 0)
  {
    EXPECT_EQ(error.line, c.line) << c.source;
    if (c.column >= 0)
    {
      EXPECT_EQ(error.column, c.column) << c.source;
    }
  }
}

// Places point at the offending token. In `return { a = 1, a = 2 }` the second `a` is at column
// 16, counted from 0, and it is the repeated key that is reported, not the first one.
const ErrorCase errorCases[] = {
  {"const C = 1\nC = 2", "can't assign to expression", 2, 0},
  {"local function f() {}\nf() = 2", "can't assign to expression", -1, -1},
  {"class A { function f() { base.x = 1 } }", "can't assign to expression", -1, -1},
  {"local x = 1\nx <- 2", "can't 'create' a local slot", 2, 0},
  {"const C = 1\nC++", "argument of inc/dec operation is not assignable", 2, 0},
  {"let x = 1\nx += 2", "can't assign to binding 'x' (probably declaring using 'local' was intended, but 'let' was used)", 2, 0},
  {"let x = 1\nx = 2", "can't assign to binding 'x' (probably declaring using 'local' was intended, but 'let' was used)", 2, 0},
  {"#allow-delete-operator\nlocal x = 1\ndelete x", "can't delete an (outer) local", 3, 7},
  {"#allow-delete-operator\nclass A { function f() { delete base.x } }", "can't delete 'base'", -1, -1},
  {"#allow-delete-operator\nlocal a = 1\nlocal b = 2\ndelete (a + b)", "can't delete an expression", -1, -1},
  {"return { a = 1, a = 2 }", "duplicate key 'a'", 1, 16},
  {"return { \"a\": 1, \"a\": 2 }", "duplicate key 'a'", -1, -1},
  {"return { [1] = 1, [1] = 2 }", "duplicate key '1'", -1, -1},
  {"return y", "Unknown variable [y]", 1, 7},
  {"y = 1", "Unknown variable [y]", 1, 0},
  {"local x = 1\nlocal x = 2", "Local variable name 'x' conflicts with existing local variable", 2, -1},
  {"function f() { local f = 1 }", "Local variable name 'f' conflicts with function name", -1, -1},
  {"function f() { local g = 1\n return f }", nullptr, -1, -1},
  {"let x\nreturn x", "binding 'x' cannot be used before its definition", 2, 7},
  {"let x\nx()", "binding 'x' cannot be used before its definition", 2, 0},
  {"let x\nx = 1\nx = 2", "binding 'x' is already defined; a 'let' binding accepts a single assignment (declare it with 'local' to allow more)", 3, 0},
  {"let x\n{ x = 1 }", "forward declaration 'x' must be initialized in its declaring scope", 2, 2},
  {"let x\nlocal function f() { x = 1 }", "forward declaration 'x' must be initialized in its declaring scope", -1, -1},
  {"let x", "forward declaration 'x' is never defined", 1, -1},
  {"local x: int", "Assigned null type differs from the declared type", 1, -1},
  {"return await 1", "'await' can only be used inside an async function", 1, 7},
  // A value position evaluates the read at compile time; a plain visit of the read checks the enum itself.
  {"enum E { A = 1 }\nreturn E.B", "Field 'B' not found in constant object", 2, 7},
  {"enum E { A = 1 }\nE.B", "invalid enum [no 'B' field in 'enum']", 2, -1},
  {"function f(f) { return f }", "variable name 'f' conflicts with function name", 1, 23},
  {"local a = 1\nlocal function g() { const a = 2 }", "Constant name 'a' conflicts with outer local variable", 2, -1},
  {"const C = 1\nlocal C = 2", "Local variable name 'C' conflicts with existing constant/enum/import", 2, -1},
  {"local x = 1\nlocal function f() { x <- 2 }", "can't 'create' a local slot", 2, -1},
  {"local function f() { return 1 }\nf()++", "argument of inc/dec operation is not assignable", 2, -1},
  {"class A { function f() { base.x++ } }", "argument of inc/dec operation is not assignable", -1, -1},
  {"let x = 1\nlocal function f() { x = 2 }", "can't assign to binding 'x' (probably declaring using 'local' was intended, but 'let' was used)", 2, -1},
  {"let x = 1\nlocal function f() { x += 2 }", "can't assign to binding 'x' (probably declaring using 'local' was intended, but 'let' was used)", 2, -1},
  {"local function f(): int { return }", "Return type differs from the declared type", 1, -1},
  {"y += 1", "Unknown variable [y]", 1, 0},
  {"local function f() { local function g() { const x = 1 } }\nlocal q = 1", nullptr, -1, -1},
};

// Rows with a null message are dropped, since null can be neither compared with a string nor
// searched for. Test numbers count only the rows kept, so after the first dropped row they no
// longer equal the position in the table.
INSTANTIATE_TEST_SUITE_P(Codegen, CodegenErrors, ::testing::ValuesIn([] {
  std::vector<ErrorCase> cases;
  for (const ErrorCase &c : errorCases)
    if (c.message)
      cases.push_back(c);
  return cases;
}()));

TEST_F(CodegenTest, AllowedFormsCompile)
{
  // These are close neighbours of failing sources. `{ a = 1, "a": 2 }` compiles though two keys
  // written alike do not, `let x` may be assigned once in its own scope, and `int|null` accepts
  // the missing initial value that `int` refuses.
  for (const char *src : {"return { a = 1, \"a\": 2 }", "let x\nx = 1\nreturn x", "local x: int|null\nreturn x",
         "local {a: int} = {a = 1}\nreturn a", "function f() { local g = 1\n return f }", "local x = 1\nx = 2",
         "#allow-delete-operator\nlocal t = {}\ndelete t.x"})
    EXPECT_NE(compile(src), nullptr) << src << ": " << error.message;
}

TEST_F(CodegenTest, SlotLimitAt255)
{
  // "this", "vargv" and 252 locals fill slots 0..253; the next local takes 254 and one more fails at 255.
  std::string src;
  for (int i = 0; i < 253; i++)
    src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  EXPECT_NE(compile(src), nullptr) << error.message;
  EXPECT_EQ(compile(src + "local extra = v0\n"), nullptr);
  // The value's slot comes first: the function state refuses it before the local is declared.
  EXPECT_EQ(error.message, "too many function stack slots: bytecode supports at most 255 slots per function; slot 255 "
                           "cannot be encoded because 0xFF is reserved");

  std::string params;
  // Here `this` takes slot 0, so parameter p(i) needs slot i + 1 and p254 would need slot 255. The
  // function fails on the parameter itself, which has its own message.
  for (int i = 0; i < 255; i++)
    params += (i ? ", p" : "p") + std::to_string(i);
  EXPECT_EQ(compile("function f(" + params + ") {}"), nullptr);
  EXPECT_EQ(error.message, "too many function stack slots: cannot allocate parameter 'p254' at slot 255; bytecode "
                           "supports at most 255 slots per function");
}

// ---- running on the VM

struct RunCase
{
  const char *source;
  // The printed form of the value: strings keep their quotes, and a run-time error appears as text
  // starting with "error: ", so a failing run can be an expected result as well.
  const char *result;
};

class CodegenRun : public CodegenTest, public ::testing::WithParamInterface<RunCase>
{};

// Runs the source from compile to result, so these cases check what the code does and leave the
// choice of instructions free.
TEST_P(CodegenRun, GivesTheResult) { EXPECT_EQ(run(GetParam().source), GetParam().result) << GetParam().source; }

// Several results combine two values so that one number shows both. With x = 5, `y = x++` gives y
// = 5 and x = 6, so y * 10 + x is 56. `C() - 4` gives 40 and not -40, because _sub must receive 4
// even though the instruction carries -4.
const RunCase runCases[] = {
  {"return 1", "1"},
  {"return", "null"},
  {"", "null"},
  {"// nothing but a comment", "null"},
  {";;", "null"},
  {"local a = 2\nlocal b = 3\nreturn a * b + 1", "7"},
  {"local a = 7\nreturn a - 2", "5"},
  {"local a = 7.5\nreturn a / 2.5", "3"},
  {"local function sum(n) { return n ? n + sum(n - 1) : 0 }\nreturn sum(10)", "55"},
  {"local x = 1\nlocal function inc() { x++\n return x }\ninc()\nreturn inc()", "3"},
  {"local function add(a, b = 10) { return a + b }\nreturn add(1)", "11"},
  {"local function add(a, b = 10) { return a + b }\nreturn add(1, 2)", "3"},
  {"local a = null\nreturn a ?? 4", "4"},
  {"local a = false\nreturn a || 9", "9"},
  {"local x = 5\n++x\nreturn x", "6"},
  {"local x = 5\nlocal y = x++\nreturn y * 10 + x", "56"},
  {"local function mk() { local c = 0\n return function() { c += 2\n return c } }\nlocal f = mk()\nf()\nreturn f()", "4"},
  {"return !true", "false"},
  {"local x = 1\nlocal function f() { return ++x }\nf()\nreturn f()", "3"},
  {"local x = 1\nlocal function f() { return x-- }\nlocal a = f()\nreturn a * 10 + x", "10"},
  {"local x = 1\nlocal function f() { x += 4\n return x }\nreturn f()", "5"},
  {"local x = 1\nlocal function f() { x = 9 }\nf()\nreturn x", "9"},
  {"local function f(...) { return vargv }\nreturn f(1, 2) ? 1 : 0", "1"},
  {"local function outer() { local function self() { return self }\n return self() == null }\nreturn 1", "1"},
  {"let x\nx = 8\nreturn x", "8"},
  {"enum E { A = 5, B = 6 }\nreturn E.B", "6"},
  // Comparisons, slots, strings and classes run on the VM's full instruction set.
  {"local a = 3\nreturn a < 5", "true"},
  {"local a = 3\nreturn a == 3.0", "true"},
  {"local function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\nreturn fib(15)", "610"},
  {"local t = {x = 1, y = 2}\nreturn t.x + t.y", "3"},
  {"local t = {}\nt.z <- 7\nt.z += 1\nreturn t.z", "8"},
  {"local t = {a = 1}\nreturn (\"a\" in t) && !(\"b\" in t)", "true"},
  {"local arr = [1, 2, 3]\nreturn arr[1] + arr[2]", "5"},
  {"local s = \"a\"\nreturn s + 1", "\"a1\""},
  {"local s = \"a\"\nreturn 1 + s", "\"1a\""},
  {"local C = class { v = 3\n function get() { return this.v } }\nreturn C().get()", "3"},
  {"local t = {f = @(x) x * 2}\nreturn t.f(21)", "42"},
  // A name key and a quoted key whose bytes go on past a zero byte are two keys.
  {"local t = {\"a\\0b\": 1, a = 2}\nreturn t.a * 10 + t[\"a\\0b\"]", "21"},
  // `x - k` is ADDI with -k; its slow path still subtracts k, as written.
  {"local s = \"a\"\nreturn s - 1", "error: arith op - between 'string' and 'integer'"},
  {"local C = class { function _sub(o) { return o * 10 } }\nreturn C() - 4", "40"},
  {"local C = class { function _add(o) { return o * 10 } }\nreturn C() + 4", "40"},
};

INSTANTIATE_TEST_SUITE_P(Codegen, CodegenRun, ::testing::ValuesIn(runCases));

TEST_F(CodegenTest, SqCompileOfASyntaxErrorPushesNothing)
{
  // The stack height is kept because a failed compile must leave nothing for the caller to pop.
  const SQInteger top = v->_top;
  EXPECT_EQ(sq_compile(v, "return +", 8, "bad.nut", 0, nullptr), SQ_ERROR);
  EXPECT_EQ(v->_top, top);
  EXPECT_EQ(lastError().rfind("ERROR: ", 0), 0u) << lastError();
}

TEST_F(CodegenTest, SqCompileReportsThroughTheHandlerOnlyWithRaiseError)
{
  const SQInteger top = v->_top;
  // Clears what the handler recorded, so that an empty message after the quiet compile shows that
  // the handler was not called.
  error = CompileError();
  // With the raise flag at 0 the handler stays silent, but the VM's last error is still set.
  EXPECT_EQ(sq_compile(v, "return q", 8, "quiet.nut", 0, nullptr), SQ_ERROR);
  EXPECT_TRUE(error.message.empty()) << error.message;
  EXPECT_NE(lastError().find("Unknown variable [q]"), std::string::npos) << lastError();
  EXPECT_EQ(sq_compile(v, "return q", 8, "loud.nut", 1, nullptr), SQ_ERROR);
  EXPECT_EQ(error.message, "Unknown variable [q]");
  EXPECT_EQ(v->_top, top);
  EXPECT_EQ(sq_compile(v, "return 1", 8, "ok.nut", 1, nullptr), SQ_OK);
  // Success pushes exactly one value, the closure. This is an assertion because the next lines
  // read and pop the top of the stack.
  ASSERT_EQ(v->_top, top + 1);
  EXPECT_EQ(sq_type(v->GetUp(-1)), OT_CLOSURE);
  v->Pop();
}

// ---- the script corpus: the first comment line gives "// result: X" or "// error: message"

TEST_F(CodegenTest, ScriptCorpus)
{
  const std::string dir = NIVLO_SCRIPT_DIR;
  const std::vector<std::string> names = nut_files(dir);
  // Without this check, a wrong or empty directory would pass, as the loop would have nothing to
  // run.
  EXPECT_FALSE(names.empty()) << dir;
  for (const std::string &n : names)
  {
    const std::string src = read_text(dir + "/" + n);
    // If the file has no newline, find returns npos and the whole text is taken as the first line.
    const std::string first = src.substr(0, src.find('\n'));
    const std::string got = run(src);
    // A result must match exactly, while an error need only contain the given text. The offsets 11
    // and 10 are the lengths of the two prefixes. A script with neither prefix fails instead of
    // being skipped, and the loop goes on to the next file.
    if (first.rfind("// result: ", 0) == 0)
      EXPECT_EQ(got, first.substr(11)) << n;
    else if (first.rfind("// error: ", 0) == 0)
      EXPECT_NE(got.find(first.substr(10)), std::string::npos) << n << ": " << got;
    else
      ADD_FAILURE() << n << ": the first line gives no expectation";
  }
}

// ---- listing goldens: one small source each

struct GoldenCase
{
  // Used both in the golden file's name and as the test's suffix, so it must be unique in the
  // table and consist of letters, digits and underscores.
  const char *name;
  const char *source;
};

class CodegenGolden : public CodegenTest, public ::testing::WithParamInterface<GoldenCase>
{};

// Compares the complete listing with a stored one. Unlike the pattern cases, which look for single
// instructions, this notices a change anywhere in the listing.
TEST_P(CodegenGolden, BytecodeGoldenOfSource)
{
  withTableTypeMethod("len");
  SQFunctionProto *p = compile(GetParam().source);
  ASSERT_NE(p, nullptr) << error.message;
  EXPECT_TRUE(sqtest::matches_golden(std::string("codegen_") + GetParam().name + ".txt", sqtest::dump_text(p)));
}

// Sources are kept small so that a changed listing is easy to read. In "addi", for instance, `x +
// 5` and `x - 3` have their constant on the right, while `1 + y` has it on the left and needs the
// general addition.
const GoldenCase goldenCases[] = {
  {"getk_len", "local function f(t) {\n  return t.len\n}"},
  {"get_literal", "local function f(t) {\n  return t.abc\n}"},
  {"forbid_type_methods", "#forbid-implicit-type-methods\nlocal function f(t) {\n  return t.len\n}"},
  {"nullsafe_typemethod", "local t = {}\nlocal a = t?.x\nreturn t.$y"},
  {"prepcall_and_get", "local function f(t) {\n  t.g(1)\n  t?.g(2)\n  t.$g(3)\n}"},
  {"nullcall", "local function f(g) {\n  g?(1)\n}"},
  {"array_lines", "local a = [\n1,\n2,\n3\n]\nreturn a"},
  {"outer_inc", "local x = 1\nlocal function f() {\n  ++x\n  return x--\n}\nreturn f"},
  {"newslots", "local c = class { static s = 1\n m = 2 }\nlocal k = 3\nlocal t = { a = 1, [k] = 2 }\nreturn t"},
  {"loadint_limits", "local a = 2147483647\nlocal b = -2147483647\nlocal c = -2147483648\nreturn a"},
  {"addi", "local function f(x) {\n  local y = x + 5\n  return x - 3 + (1 + y)\n}"},
  {"loadcallee", "function f(n) { return f }\nreturn f"},
  {"closure_defaults", "local function g(a, b = 5, c = \"s\") { return a }\nreturn g"},
};

// Names each test after its row instead of its index, so a failure leads straight to the golden
// file with the same name.
INSTANTIATE_TEST_SUITE_P(Codegen, CodegenGolden, ::testing::ValuesIn(goldenCases),
  [](const ::testing::TestParamInfo<GoldenCase> &i) { return std::string(i.param.name); });
} // namespace
