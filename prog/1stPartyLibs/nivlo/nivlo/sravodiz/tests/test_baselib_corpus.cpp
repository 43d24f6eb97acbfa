// The base library from scripts: every file of the corpus is compiled against a bindings table filled by
// sq_registerbaselib and run with a print recorder; its first lines state the outcome (the test library's
// case-file runner).
#include "baselib_fixture.h"
#include <testLocale/decimal_comma_locale.h>

class VmBaseCorpus : public VmBaseFixture
{
protected:
  void SetUp() override
  {
    VmBaseFixture::SetUp();
    recordPrints();
  }
};

TEST_F(VmBaseCorpus, EveryScriptGivesItsStatedOutcome) { runCaseFiles(NIVLO_BASELIB_SCRIPT_DIR); }

TEST_F(VmBaseCorpus, PrintWritesEachPieceAsACallOfItsOwn)
{
  const std::vector<std::string> &printed = PrintRecord::printed;
  EXPECT_EQ(runSource("print(1, null, \"x\")", "p.nut"), "null");
  EXPECT_EQ(printed, (std::vector<std::string>{"1", " ", "null", " ", "x"}));
  PrintRecord::clear();
  runSource("println()", "p.nut");
  EXPECT_EQ(printed, (std::vector<std::string>{"\n"}));
  PrintRecord::clear();
  runSource("print()", "p.nut");
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(PrintRecord::errors.empty());

  runSource("error(\"a\", 2)\nerrorln(\"b\")", "e.nut");
  EXPECT_EQ(PrintRecord::errors, (std::vector<std::string>{"a", " ", "2", "b", "\n"}));
  EXPECT_TRUE(printed.empty()) << "errors go to the error-print function only";

  // A failing _tostring prints a marker in its place and printing goes on.
  PrintRecord::clear();
  EXPECT_EQ(runSource("class C { function _tostring() { throw \"no\" } }\nprintln(1, C(), 3)", "t.nut"), "null");
  EXPECT_EQ(printed.back(), "\n");
  EXPECT_EQ(PrintRecord::printedText(), "1 < _tostring() call error > 3\n");

  // Without print functions nothing is written and nothing fails.
  sq_setprintfunc(v, nullptr, nullptr);
  PrintRecord::clear();
  EXPECT_EQ(runSource("println(1)\nerrorln(2)\nreturn 5", "n.nut"), "5");
  EXPECT_TRUE(printed.empty());
}

// A host that takes the user's locale, one with a decimal comma, compiles and runs scripts whose numbers are
// still written and read with a dot: printed, joined to strings, parsed and shown in error messages.
TEST_F(VmBaseCorpus, NumbersKeepTheirDotInAHostLocaleWithADecimalComma)
{
  testlocale::DecimalCommaLocale locale;
  TMV_REQUIRE_DECIMAL_COMMA(locale);
  EXPECT_EQ(runSource("print(0.5 + 1)\nreturn [2.5 * 1, \"\" + 0.25, \"0.75\".tofloat()]", "n.nut"),
    "[2.5f, \"0.25\", 0.75f]");
  EXPECT_EQ(PrintRecord::printedText(), "1.5");
  EXPECT_EQ(runSource("local t = {}\nreturn t[0.5]", "e.nut"), "error: the index '0.5' (type='float') does not exist");
}
