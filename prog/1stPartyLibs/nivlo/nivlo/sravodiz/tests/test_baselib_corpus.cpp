// The base library from scripts: every file of the corpus is compiled against a bindings table filled by
// sq_registerbaselib and run with a print recorder. Its first line states "// result: X" (the returned value
// rendered) or "// error: message" (a part of the error); an optional second line "// prints: TEXT" gives
// what print/println wrote, with "\n" for a newline.
#include "baselib_fixture.h"
#include <dirent.h>
#include <testLocale/decimal_comma_locale.h>
#include <stdarg.h>
#include <fstream>
#include <sstream>

namespace
{
// Each call of a print function, as the text it wrote.
std::vector<std::string> g_printed, g_errors;

void record(std::vector<std::string> &to, const char *format, va_list args)
{
  char buf[4096];
  vsnprintf(buf, sizeof(buf), format, args);
  to.push_back(buf);
}

void record_print(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  record(g_printed, format, args);
  va_end(args);
}

void record_error(HSRAVODIZVM, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  record(g_errors, format, args);
  va_end(args);
}

std::string joined(const std::vector<std::string> &calls)
{
  std::string s;
  for (const std::string &c : calls)
    s += c;
  return s;
}

std::string escaped(const std::string &s)
{
  std::string r;
  for (char c : s)
    r += c == '\n' ? std::string("\\n") : std::string(1, c);
  return r;
}
} // namespace

class VmBaseCorpus : public VmBaseFixture
{
protected:
  void SetUp() override
  {
    VmBaseFixture::SetUp();
    g_printed.clear();
    g_errors.clear();
    sq_setprintfunc(v, record_print, record_error);
  }

  SQObjectPtr baseBindings()
  {
    sq_newtable(v);
    sq_registerbaselib(v);
    SQObjectPtr b = v->Top();
    v->Pop();
    return b;
  }

  // The script's result rendered, or "error: " and the error.
  std::string runSource(const std::string &src, const char *name)
  {
    const SQObjectPtr bindings = baseBindings();
    const SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compile(v, src.data(), SQInteger(src.size()), name, SQFalse, &bindings)))
      return "error: " + std::string(sq_type(v->_lasterror) == OT_STRING ? _stringval(v->_lasterror) : "?");
    const SQObjectPtr fn = v->Top();
    sq_settop(v, top);
    const MethodResult r = call_value(v, fn, {}, v->_roottable);
    return r.ok ? render(r.value) : "error: " + r.error;
  }
};

TEST_F(VmBaseCorpus, EveryScriptGivesItsStatedOutcome)
{
  const std::string dir = NIVLO_BASELIB_SCRIPT_DIR;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
  {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nut") == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_FALSE(names.empty());
  for (const std::string &n : names)
  {
    std::ifstream in(dir + "/" + n);
    std::stringstream s;
    s << in.rdbuf();
    const std::string src = s.str();
    std::istringstream lines(src);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    g_printed.clear();
    const std::string got = runSource(src, n.c_str());
    if (first.rfind("// result: ", 0) == 0)
    {
      EXPECT_EQ(got, first.substr(11)) << n;
    }
    else if (first.rfind("// error: ", 0) == 0)
    {
      EXPECT_NE(got.find(first.substr(10)), std::string::npos) << n << ": " << got;
    }
    else
      ADD_FAILURE() << n << ": the first line gives no expectation";
    if (second.rfind("// prints: ", 0) == 0)
    {
      EXPECT_EQ(escaped(joined(g_printed)), second.substr(11)) << n;
    }
  }
}

TEST_F(VmBaseCorpus, PrintWritesEachPieceAsACallOfItsOwn)
{
  EXPECT_EQ(runSource("print(1, null, \"x\")", "p.nut"), "null");
  EXPECT_EQ(g_printed, (std::vector<std::string>{"1", " ", "null", " ", "x"}));
  g_printed.clear();
  runSource("println()", "p.nut");
  EXPECT_EQ(g_printed, (std::vector<std::string>{"\n"}));
  g_printed.clear();
  runSource("print()", "p.nut");
  EXPECT_TRUE(g_printed.empty());
  EXPECT_TRUE(g_errors.empty());

  runSource("error(\"a\", 2)\nerrorln(\"b\")", "e.nut");
  EXPECT_EQ(g_errors, (std::vector<std::string>{"a", " ", "2", "b", "\n"}));
  EXPECT_TRUE(g_printed.empty()) << "errors go to the error-print function only";

  // A failing _tostring prints a marker in its place and printing goes on.
  g_errors.clear();
  EXPECT_EQ(runSource("class C { function _tostring() { throw \"no\" } }\nprintln(1, C(), 3)", "t.nut"), "null");
  EXPECT_EQ(g_printed.back(), "\n");
  EXPECT_EQ(joined(g_printed), "1 < _tostring() call error > 3\n");

  // Without print functions nothing is written and nothing fails.
  sq_setprintfunc(v, nullptr, nullptr);
  g_printed.clear();
  EXPECT_EQ(runSource("println(1)\nerrorln(2)\nreturn 5", "n.nut"), "5");
  EXPECT_TRUE(g_printed.empty());
}

// A host that takes the user's locale, one with a decimal comma, compiles and runs scripts whose numbers are
// still written and read with a dot: printed, joined to strings, parsed and shown in error messages.
TEST_F(VmBaseCorpus, NumbersKeepTheirDotInAHostLocaleWithADecimalComma)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  EXPECT_EQ(runSource("print(0.5 + 1)\nreturn [2.5 * 1, \"\" + 0.25, \"0.75\".tofloat()]", "n.nut"),
    "[2.5f, \"0.25\", 0.75f]");
  EXPECT_EQ(joined(g_printed), "1.5");
  EXPECT_EQ(runSource("local t = {}\nreturn t[0.5]", "e.nut"), "error: the index '0.5' (type='float') does not exist");
}
