// The cross-file report over the process-wide name tables, which the tests fill place by place.
#include <arena.h>
#include <gtest/gtest.h>
#include <parseapi.h>
#include <static_analyzer/analyzer.h>
#include <static_analyzer/global_names.h>
#include <testlib/diagRecorder.h>
#include "../../../tests/testlib/vm_fixture.h"
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace SQCompilation;
using Lines = std::vector<std::string>;

// Checks the cross-file report that is built from process-wide tables of declared, used and known
// names. A test parses small sources and files chosen places in the tables under each source's
// compilation context; two tests run the analysis itself instead. The report call then turns the
// tables into error lines, which the fixture compares as text. Since the tables outlive the VM,
// the fixture empties them both before and after a test, and what was recorded stays there between
// two reports.
class GlobalNames : public VmFixture
{
protected:
  // The tables belong to the process and not to the VM, so a fresh VM alone would still see names
  // left by an earlier test.
  void SetUp() override
  {
    VmFixture::SetUp();
    resetGlobalNameTables();
    recorder = new sqtest::DiagnosticsRecorder(v);
  }
  // The recorder was built on the VM, so it is deleted before the base fixture's own teardown.
  void TearDown() override
  {
    delete recorder;
    resetGlobalNameTables();
    VmFixture::TearDown();
  }

  // A source parsed with its comments; `places` are (map, name, line, column) recorded in its context.
  struct Place
  {
    GlobalNamesMap *map;
    const char *name;
    int line, column;
  };
  // The text is parsed for its comments, which decide suppression; the names in `places` need not
  // occur in it. A failed ASSERT leaves this helper but not the calling test, which goes on with
  // nothing recorded for that file.
  void record(const char *file, const std::string &text, const std::vector<Place> &places)
  {
    SqASTData *ast = sq_parsetoast(v, text.data(), SQInteger(text.size()), file, SQTrue, SQTrue);
    ASSERT_NE(ast, nullptr);
    Arena arena(ctx, "test");
    {
      // The context borrows the source name and the comments from the AST, and takes the arena.
      // The inner scope ends its life before the arena is released and the AST is freed.
      SQCompilationContext cc(v, &arena, ast->sourceName, text.data(), text.size(), ast->comments, true);
      // The table decides which diagnostic a place is filed under, by comparing addresses:
      // `declaredGlobals` means a redefinition, any other table an undefined use. Suppression is
      // therefore looked up under the matching name or number.
      for (const Place &p : places)
        putIntoGlobalNamesMap(*p.map, p.map == &declaredGlobals ? DI_GLOBAL_ID_REDEF : DI_UNDEFINED_GLOBAL, cc,
          p.name, p.line, p.column);
    }
    arena.release();
    sq_releaseASTData(v, ast);
  }
  // The report as "file:line:column: message" lines; every call must come with severity 1 and "\n".
  Lines report()
  {
    // Old lines are dropped first, so a second call shows what the report itself repeats and not
    // leftovers of the first.
    recorder->errors.clear();
    sq_checkglobalnames(v);
    Lines out;
    for (const sqtest::ErrorHandlerRecord &r : recorder->errors)
    {
      EXPECT_EQ(r.severity, SEV_WARNING);
      EXPECT_EQ(r.window, "\n");
      out.push_back(r.sourceName + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) + ": " + r.message);
    }
    EXPECT_TRUE(recorder->diags.empty()) << "the cross-file report bypasses the diagnostic callback";
    return out;
  }
  static std::string redef(const char *where, const char *name)
  {
    return std::string(where) + ": WARNING: w307 (global-id-redef) Redefinition of existing global name '" + name + "'.";
  }
  static std::string undef(const char *where, const char *name)
  {
    return std::string(where) + ": WARNING: w295 (undefined-global) Undefined global identifier '" + name + "'.";
  }

  sqtest::DiagnosticsRecorder *recorder = nullptr;
  sqtest::DisabledFlagsGuard flags;
};

TEST_F(GlobalNames, DeclaredTwiceReportsEveryPlaceAndUsedOnceDeclaredNothing)
{
  // "g" has one declaration and one use, so it gives no line. "d" is declared in both files, and
  // each of its declarations is reported, the first one included; its use at 1:6 adds nothing.
  record("a.nut", "x\ny\n", {{&declaredGlobals, "g", 1, 0}, {&usedGlobals, "g", 2, 0}, {&declaredGlobals, "d", 2, 4}});
  record("b.nut", "z\n", {{&declaredGlobals, "d", 1, 2}, {&usedGlobals, "d", 1, 6}});
  EXPECT_EQ(report(), (Lines{redef("a.nut:2:4", "d"), redef("b.nut:1:2", "d")}));
  EXPECT_EQ(report(), (Lines{redef("a.nut:2:4", "d"), redef("b.nut:1:2", "d")})) << "a second call repeats it";
}

TEST_F(GlobalNames, SuppressedPlacesAreLeftOut)
{
  record("a.nut", "one\ntwo // -w307\nthree\n",
    {{&declaredGlobals, "x", 1, 0}, {&declaredGlobals, "x", 2, 0}, {&declaredGlobals, "x", 3, 0}});
  record("b.nut", "// -file:undefined-global\nu\n", {{&usedGlobals, "u", 2, 0}});
  record("c.nut", "u // -undefined-global\nu\n", {{&usedGlobals, "u", 1, 0}, {&usedGlobals, "u", 2, 0}});
  EXPECT_EQ(report(), (Lines{redef("a.nut:1:0", "x"), redef("a.nut:3:0", "x"), undef("c.nut:2:0", "u")}));
}

TEST_F(GlobalNames, TheRowSwitchCountsWhenThePlaceIsRecorded)
{
  // The warning is off just while the first place is recorded. It is on again by the time of the
  // report, yet 1:0 is missing there, so the switch acts in `putIntoGlobalNamesMap` and not in the
  // report.
  SQCompilationContext::enableWarning("undefined-global", false);
  record("a.nut", "q\n", {{&usedGlobals, "q", 1, 0}});
  SQCompilationContext::enableWarning("undefined-global", true);
  record("a.nut", "q\nq\n", {{&usedGlobals, "q", 2, 0}});
  EXPECT_EQ(report(), Lines{undef("a.nut:2:0", "q")});
}

TEST_F(GlobalNames, UndefinedUsesUntilTheNameIsKnown)
{
  record("a.nut", "w\n", {{&usedGlobals, "w", 1, 3}, {&usedGlobals, "k", 1, 5}});
  record("b.nut", "w\n", {{&usedGlobals, "w", 1, 7}});
  // Lines are grouped by name and not by file: both uses of "w" come before "k", although "k" was
  // recorded before the second "w".
  EXPECT_EQ(report(), (Lines{undef("a.nut:1:3", "w"), undef("b.nut:1:7", "w"), undef("a.nut:1:5", "k")}));

  // A null pointer and an object that is no table are both accepted and add no names, as the count
  // of known names further down confirms.
  sq_mergeglobalnames(nullptr);
  sq_pushinteger(v, 5);
  HSQOBJECT notTable;
  sq_getstackobj(v, -1, &notTable);
  sq_mergeglobalnames(&notTable);
  sq_pop(v, 1);
  sq_newtable(v);
  sq_pushinteger(v, 1); // keys of other types are passed over
  sq_pushstring(v, "w", -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "w", -1);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT known;
  sq_getstackobj(v, -1, &known);
  // The table is merged while it is still on the stack, because the object read from the slot
  // holds no reference of its own.
  sq_mergeglobalnames(&known);
  sq_pop(v, 1);
  // The table had two slots, 1 = "w" and "w" = null. One known name means that the key counts,
  // even with a null value, and that a string used as a value does not.
  EXPECT_EQ(knownBindings.size(), 1u);
  EXPECT_EQ(report(), Lines{undef("a.nut:1:5", "k")});
}

TEST_F(GlobalNames, BindingsOfAnAnalysisBecomeKnownNames)
{
  record("a.nut", "p\n", {{&usedGlobals, "printer", 1, 0}});
  const std::string src = "return 1\n";
  SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "m.nut", SQTrue, SQTrue);
  ASSERT_NE(ast, nullptr);
  sq_newtable(v);
  sq_pushstring(v, "printer", -1);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  // The bindings passed to the analysis of one file settle a use recorded earlier for another, so
  // "printer" is no longer undefined. The table stays on the stack until the call returns.
  sq_analyzeast(v, ast, &bindings, src.data(), SQInteger(src.size()));
  sq_pop(v, 1);
  sq_releaseASTData(v, ast);
  EXPECT_EQ(report(), Lines{});
}

// «(::x) <- 1» does not translate («can't 'create' a local slot»), so the tree goes to the analysis directly.
TEST_F(GlobalNames, ATargetInParenthesesDeclaresWithoutARead)
{
  for (const char *src : {"(::x) <- 1\n", "::x <- 2\n::a.b <- 3\n"})
  {
    SqASTData *ast = sq_parsetoast(v, src, SQInteger(strlen(src)), "p.nut", SQTrue, SQTrue);
    ASSERT_NE(ast, nullptr);
    sq_analyzeast(v, ast, nullptr, src, SQInteger(strlen(src)));
    sq_releaseASTData(v, ast);
  }
  // Each source declares "x" once, which makes two declarations; the first is placed at the name
  // inside the parentheses, column 1. In `::a.b <- 3` the slot is created in `a`, so `a` itself is
  // read and comes out undefined.
  EXPECT_EQ(report(), (Lines{redef("p.nut:1:1", "x"), redef("p.nut:1:0", "x"), undef("p.nut:2:0", "a")}));
}

TEST_F(GlobalNames, NoHandlerNoReportAndTheTablesStay)
{
  record("a.nut", "x\n", {{&usedGlobals, "nowhere", 1, 0}});
  recorder->withoutErrorHandler();
  sq_checkglobalnames(v);
  EXPECT_TRUE(recorder->errors.empty());
  // Replacing the recorder installs an error handler again. The report then still finds the place,
  // so the call without a handler did not use up the table.
  delete recorder;
  recorder = new sqtest::DiagnosticsRecorder(v);
  EXPECT_EQ(report(), Lines{undef("a.nut:1:0", "nowhere")});
}

TEST_F(GlobalNames, NamesComeInTheOrderOfTheirFirstRecording)
{
  // The names are deliberately not in alphabetical order, so a sorted table would fail here. The
  // later place of "zeta" joins its first one and does not move the name.
  const char *names[] = {"zeta", "alpha", "mid", "beta", "omega"};
  std::vector<Place> places;
  for (int i = 0; i < 5; ++i)
    places.push_back({&usedGlobals, names[i], 1, i});
  places.push_back({&usedGlobals, "zeta", 2, 0}); // a later place of the first name
  record("o.nut", "a\nb\n", places);
  EXPECT_EQ(report(), (Lines{undef("o.nut:1:0", "zeta"), undef("o.nut:2:0", "zeta"), undef("o.nut:1:1", "alpha"),
                        undef("o.nut:1:2", "mid"), undef("o.nut:1:3", "beta"), undef("o.nut:1:4", "omega")}));
}

TEST_F(GlobalNames, FileNamesAreKeptOncePerName)
{
  record("same.nut", "a\n", {{&usedGlobals, "n", 1, 0}});
  record("same.nut", "a\n", {{&usedGlobals, "n", 1, 1}});
  record("other.nut", "a\n", {{&usedGlobals, "n", 1, 2}});
  EXPECT_EQ(fileNames.size(), 2u);
  const std::vector<IdLocation> &places = usedGlobals["n"].locations;
  ASSERT_EQ(places.size(), 3u);
  // The names are C strings, so this compares pointers: both recordings of "same.nut" must share
  // one stored copy.
  EXPECT_EQ(places[0].filename, places[1].filename) << "one copy of a file name for the life of the process";
  EXPECT_STREQ(places[2].filename, "other.nut");
}
} // namespace
