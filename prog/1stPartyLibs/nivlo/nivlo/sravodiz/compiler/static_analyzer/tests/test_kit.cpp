// The test kit itself: several files in one VM, what each call resets, and compile errors among the lines.
#include <gtest/gtest.h>
#include <static_analyzer/config.h>
#include <static_analyzer/global_names.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// Tests the kit that the other analyzer tests are built on: it analyses one or more sources in a
// single VM and returns the messages as lines. File names are put before the lines when several
// files are given. The name tables are emptied after a call, whereas the configuration stays
// readable until the next call resets it.
TEST(AnalyzerKit, SeveralFilesNameTheirFilesAndEndWithTheCrossFileReport)
{
  const Lines got = sqatest::analyze_files({{"a.nut", "local a = 1 \nreturn a\n"},
    {"b.nut", "local b = 1\nlocal function f(b) { return b }\nreturn f\n"}});
  EXPECT_EQ(got, (Lines{"a.nut:1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.",
                   "b.nut:1:6: WARNING: w228 (declared-never-used) variable 'b' was declared but never used.",
                   "b.nut:2:17: WARNING: w227 (ident-hides-ident) parameter 'b' hides variable with the same name."}));
  EXPECT_TRUE(SQCompilation::knownBindings.empty()) << "the name tables are emptied after each call";
  EXPECT_TRUE(SQCompilation::fileNames.empty());
}

TEST(AnalyzerKit, EveryCallStartsFromTheBuiltInListsAndAllRowsOn)
{
  // The row is switched off on purpose: the two lines expected below include the shadowing one, so
  // the call must have turned it on again.
  sq_setdiagnosticstatebyname("ident-hides-ident", SQFalse);
  const char *source = "local b = 1\nlocal function f(b) { return b }\nreturn f\n";
  // The unused `b` and the parameter hiding it.
  EXPECT_EQ(sqatest::analyze(source, {}, "forbidden_function = dofile\nreport_missing_modules = yes\n").size(), 2u);
  EXPECT_EQ(SQCompilation::function_forbidden, SQCompilation::AnalyzerNameList{"dofile"});
  EXPECT_TRUE(SQCompilation::do_report_missing_modules);
  // A call without a configuration drops the settings of the previous one and brings back the
  // built-in lists.
  sqatest::analyze(source);
  EXPECT_TRUE(SQCompilation::function_forbidden.empty());
  EXPECT_FALSE(SQCompilation::do_report_missing_modules);
  EXPECT_EQ(SQCompilation::function_modifies_object.size(), 12u);
  sq_setdiagnosticstatebyname("ident-hides-ident", SQTrue);
}

TEST(AnalyzerKit, CompileErrorsAreLinesAndStopTheAnalysis)
{
  // The translation fails: no shadowing report although the parameter hides `x`.
  EXPECT_EQ(sqatest::analyze("local x = 1 \nlocal function f(x) { return x }\nreturn y\n"),
    (Lines{"1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.", "3:7: ERROR: Unknown variable [y]"}));
  // A parse error leaves no tree to analyse, so it is the one line.
  EXPECT_EQ(sqatest::analyze("local = 1\n"), Lines{"1:6: ERROR: expected 'IDENTIFIER'"});
  // With the base globals as bindings `print` resolves, so there is neither an error nor a
  // warning.
  EXPECT_EQ(sqatest::analyze("return print\n", sqatest::base_globals()), Lines{});
}
} // namespace
