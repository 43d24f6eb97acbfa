// The analyzer on the host's road: with the static-analysis switch on, every module the manager loads is
// analysed after it ran, and its requires are resolved through its own require_optional, which loads (and
// runs) the required module in the middle of the walk. The fixture checks the stack top after each require.
#include <modules_fixture.h>
#include <gtest/gtest.h>
#include <static_analyzer/analyzer.h>
#include <static_analyzer/config.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
} // namespace

class SqModulesAnalysis : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    sq_resetanalyzerconfig();
  }
  void TearDown() override
  {
    sq_resetanalyzerconfig();
    sq_setcompilationoption(v, SQCompilation::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION, SQFalse);
    ModulesFixture::TearDown();
  }

  // The manager over the files, analysing; the require of `entry` and the analyzer's reports as
  // "FILE:LINE:COLUMN TEXT-ID" (the whitespace check is off, as the manager leaves it).
  Lines analyze(const sqmtest::FileList &files, const char *entry = "main", std::string *outcome = nullptr)
  {
    useMemory(files);
    manager().staticAnalysis = true;
    sqtest::DiagnosticsRecorder recorder(v);
    const std::string got = require(entry);
    if (outcome)
      *outcome = got;
    Lines found;
    for (const sqtest::DiagRecord &d : recorder.diags)
      found.push_back(d.fileName + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.textId);
    return found;
  }
};

TEST_F(SqModulesAnalysis, MissingModulesAreHintedOnlyWhenConfigured)
{
  const sqmtest::FileList files = {{"main", "let a = require_optional(\"gone.nut\")\n"
                                            "let b = require_optional(\"also_gone.nut\") // -skip-require\n"
                                            "let c = require(\"b.nut\")\n"
                                            "return [a, b, c]\n"},
    {"b.nut", "return 2\n"}};
  std::string outcome;
  EXPECT_EQ(analyze(files, "main", &outcome), Lines{});
  EXPECT_EQ(outcome, "[null, null, 2]");
  SQCompilation::do_report_missing_modules = true;
  EXPECT_EQ(analyze(files), Lines{"main:1:8 missing-module"}) << "the -skip-require line is not resolved";

  // Option 4: no require is resolved, nothing is run for the analysis.
  sq_setcompilationoption(v, SQCompilation::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION, SQTrue);
  EXPECT_EQ(analyze(files), Lines{});
}

TEST_F(SqModulesAnalysis, ASecondRequireAtFileLevelIsReportedSkippedLinesIncluded)
{
  const Lines got = analyze({{"main", "let a = require(\"b.nut\") // -skip-require\n"
                                      "let b = require(\"b.nut\")\n"
                                      "let f = @() require(\"b.nut\")\n"
                                      "if (a == null) require(\"b.nut\")\n"
                                      "return [a, b, f]\n"},
    {"b.nut", "return {}\n"}});
  EXPECT_EQ(got, Lines{"main:2:8 already-required"}) << "requires inside functions and statements do not count";
}

TEST_F(SqModulesAnalysis, AResolvedRequireHoldsTheModuleExports)
{
  sqatest::ProbeRecorder probe("check");
  const sqmtest::FileList files = {{"main", "let check = @(...) null\n"
                                            "let b = require(\"b.nut\")\n"
                                            "let n = require(\"n.nut\")\n"
                                            "check(b, n)\n"
                                            "return b\n"},
    {"b.nut", "return {x = 1}\n"}, {"n.nut", "return 7\n"}};
  EXPECT_EQ(analyze(files), Lines{});
  EXPECT_EQ(probe.lines, Lines{"4: b=INITIAL(table) n=INITIAL(7)"});

  probe.lines.clear();
  sq_setcompilationoption(v, SQCompilation::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION, SQTrue);
  EXPECT_EQ(analyze(files), Lines{});
  EXPECT_EQ(probe.lines, Lines{"4: b=INITIAL n=INITIAL"}) << "unresolved: the call itself";
}

// A module analysed while it is still the running script, requiring itself; two modules requiring each other,
// one of them only from a function, so that the analysis of the first loads the second, whose analysis asks
// for the first again.
TEST_F(SqModulesAnalysis, RequiresDuringAnAnalysisNestAndCyclesEnd)
{
  SQCompilation::do_report_missing_modules = true;
  std::string outcome;
  Lines got = analyze({{"main", "local me = null\n"
                                "try { me = require_optional(\"main\") } catch (e) {}\n"
                                "return me\n"}},
    "main", &outcome);
  EXPECT_EQ(outcome, "null");
  EXPECT_EQ(got, Lines{"main:2:11 missing-module"}) << "a running module cannot be required, also by its analysis";

  got = analyze({{"a.nut", "let later = @() require(\"b.nut\")\nreturn {later}\n"},
                  {"b.nut", "let a = require_optional(\"a.nut\")\nreturn {a}\n"}},
    "a.nut", &outcome);
  EXPECT_EQ(outcome, "{\"later\": <function>}");
  EXPECT_EQ(got, Lines{"a.nut:1:16 missing-module"}) << "b.nut, loaded by the analysis of a.nut, cannot require a.nut";
  EXPECT_NE(takeErrors().find("currently being executed"), std::string::npos);
}
