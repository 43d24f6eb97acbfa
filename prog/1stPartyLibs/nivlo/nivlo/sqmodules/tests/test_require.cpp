// require, require_optional and import: loading, reuse, the module's bindings, every failure of loading
// and importing, over the three script sources of the fixture.
#include <modules_fixture.h>
#include <gtest/gtest.h>
#include <string.h>

using sqmtest::ModuleCase;
using sqmtest::Source;

namespace
{
const Source ALL_SOURCES[] = {Source::Memory, Source::Folder, Source::Vromfs};

// Returns false for the one name to be forbidden. The filter sees the name as the script wrote it,
// without a folder.
bool refuse_x(SqModules *, const char *name) { return strcmp(name, "x.nut") != 0; }
} // namespace

class SqModulesRequire : public ModulesFixture
{};

// Loading and its failures, identical from memory, from a folder and from a mounted image.
TEST_F(SqModulesRequire, LoadingCasesFromEverySource)
{
  // Each case gives a description, the files, the entry to require and the expected text. "{root}"
  // stands for the path prefix of the source: a.nut resolves to plain a.nut in memory but to the
  // temporary folder plus a.nut on disk, so one table serves every source.
  const std::vector<ModuleCase> cases = {
    {"exports of a table", {{"a.nut", "return {x = 1, y = \"t\"}"}}, "a.nut", "{\"x\": 1, \"y\": \"t\"}"},
    {"nothing returned: null exports", {{"a.nut", "local x = 1"}}, "a.nut", "null"},
    {"an empty file", {{"a.nut", ""}}, "a.nut", "null"},
    {"a byte-order mark is skipped", {{"a.nut", "\xEF\xBB\xBFreturn 5"}}, "a.nut", "5"},
    {"a file of only the mark is an empty module", {{"a.nut", "\xEF\xBB\xBF"}}, "a.nut", "null"},
    {"nested requires", {{"a.nut", "return require(\"b.nut\").v + 1"}, {"b.nut", "return {v = 41}"}}, "a.nut", "42"},
    {"the same exports twice",
      {{"a.nut", "let b1 = require(\"b.nut\")\nlet b2 = require(\"b.nut\")\nreturn b1 == b2 && b1.n == 1"},
        {"b.nut", "return {n = 1}"}},
      "a.nut", "true"},
    {"require_optional of a missing file", {{"a.nut", "return require_optional(\"gone.nut\")"}}, "a.nut", "null"},
    {"__name__ and __filename__",
      {{"a.nut", "let b = require(\"b.nut\")\nreturn [__name__, __filename__, b[0] == b[1], __static_analysis__]"},
        {"b.nut", "return [__name__, __filename__]"}},
      "a.nut", "[\"__main__\", \"{root}a.nut\", true, false]"},
    {"a missing entry", {}, "gone.nut", "error: Script file gone.nut (gone.nut) not found"},
    {"a missing dependency", {{"a.nut", "return require(\"gone.nut\")"}}, "a.nut",
      "error: Failed to run script a.nut ({root}a.nut)"},
    {"top-level code that throws", {{"a.nut", "throw \"boom\""}}, "a.nut", "error: Failed to run script a.nut ({root}a.nut)"},
    {"a syntax error", {{"a.nut", "local x =\n"}}, "a.nut", "error: Failed to compile file a.nut ({root}a.nut)"},
    {"a zero byte inside the text", {{"a.nut", std::string("return 1\0 + 2", 13)}}, "a.nut",
      "error: Failed to compile file a.nut ({root}a.nut)"},
    {"a circular require, caught in the inner module",
      {{"a.nut", "return require(\"b.nut\")"},
        {"b.nut", "try { require(\"a.nut\") } catch (e) { return e }\nreturn null"}},
      "a.nut",
      "\"Required script a.nut ({root}a.nut) is currently being executed, possible circular require() "
      "call.\\x0arequire() stack:\\x0a * {root}a.nut\\x0a * {root}b.nut\""},
    {"a require inside a thread of the VM is the script's error",
      {{"a.nut", "try { return newthread(@() require(\"b.nut\")).call() } catch (e) { return e }"},
        {"b.nut", "return 1"}},
      "a.nut", "\"require: modules are loaded only on the VM that owns the module manager, not in a thread\""},
    {"a circular require fails both", {{"a.nut", "return require(\"b.nut\")"}, {"b.nut", "return require(\"a.nut\")"}},
      "a.nut", "error: Failed to run script a.nut ({root}a.nut)"},
    {"circular imports",
      {{"a.nut", "import \"b.nut\" as b\nreturn 1"}, {"b.nut", "import \"a.nut\" as a\nreturn 2"}}, "a.nut",
      "error: Failed to compile file a.nut ({root}a.nut): Import error at {root}a.nut:1:7: Failed to compile file b.nut "
      "({root}b.nut): Import error at {root}b.nut:1:7: Required script a.nut ({root}a.nut) is currently being "
      "executed, possible circular require() call.\nrequire() stack:\n * {root}a.nut\n * {root}b.nut"},
  };
  // The same table runs once per source, so a difference in how a source handles marks, zero bytes
  // or missing files shows up as a failing case.
  for (Source s : ALL_SOURCES)
    runCases(cases, s);
}

TEST_F(SqModulesRequire, AModuleRunsOncePerGenerationAndAFailedOneAgain)
{
  // Each module prints when its code runs, so the printed text counts the runs.
  useMemory({{"a.nut", "println(\"a runs\")\nreturn require(\"b.nut\")"}, {"b.nut", "println(\"b runs\")\nreturn {}"},
    {"bad.nut", "println(\"bad runs\")\nrequire(\"b.nut\")\nthrow \"no\""}});
  Sqbind::Object first(v), second(v);
  std::string err;
  ASSERT_TRUE(require("a.nut", first, err)) << err;
  ASSERT_TRUE(require("b.nut", second, err)) << err;
  // One table came through a.nut and the other from a direct require; equal addresses show that
  // the exports are shared and not copied.
  EXPECT_EQ(first.GetObject()._unVal.pTable, second.GetObject()._unVal.pTable) << "the identical object";
  EXPECT_EQ(PrintRecord::printedText(), "a runs\nb runs\n");

  // A module whose code failed is not kept; what it required stays loaded.
  EXPECT_EQ(require("bad.nut"), "error: Failed to run script bad.nut (bad.nut)");
  // The second attempt runs the code again, which gives the second "bad runs" below. A kept
  // failure would have printed nothing.
  EXPECT_EQ(require("bad.nut"), "error: Failed to run script bad.nut (bad.nut)");
  EXPECT_EQ(PrintRecord::printedText(), "a runs\nb runs\nbad runs\nbad runs\n");
  std::vector<std::string> loaded;
  manager().getLoadedModules(loaded);
  // bad.nut is absent and b.nut appears once, although three requires asked for it.
  EXPECT_EQ(loaded, (std::vector<std::string>{"b.nut", "a.nut"})) << "dependencies first";
  const std::string errors = takeErrors();
  EXPECT_NE(errors.find("AN ERROR HAS OCCURRED [no]"), std::string::npos) << errors;
}

TEST_F(SqModulesRequire, ScriptErrorsReachTheHandlers)
{
  // The length 13 is given because a plain literal would end at the zero byte: 8 characters of
  // "return 1", the zero, then 4 more.
  useMemory({{"syntax.nut", "let a = 1\nlet b = )\n"}, {"zero.nut", std::string("return 1\0 + 2", 13)},
    {"user.nut", "require(\"gone.nut\")"}});
  EXPECT_EQ(require("syntax.nut"), "error: Failed to compile file syntax.nut (syntax.nut)");
  std::string errors = takeErrors();
  // Lines count from 1 and columns from 0: in "let b = )" the bracket has 8 characters before it,
  // hence 2:8.
  EXPECT_NE(errors.find("syntax.nut:2:8\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("let b = )"), std::string::npos) << "the excerpt:\n" << errors;

  EXPECT_EQ(require("zero.nut"), "error: Failed to compile file zero.nut (zero.nut)");
  errors = takeErrors();
  // The zero byte is reported as a control character at column 8, right after "return 1", so the
  // text is not silently cut there and run as "return 1".
  EXPECT_NE(errors.find("unexpected character '(control)'\nzero.nut:1:8\n"), std::string::npos) << errors;

  EXPECT_EQ(require("user.nut"), "error: Failed to run script user.nut (user.nut)");
  errors = takeErrors();
  // rfind with position 0 tests for a prefix, so the missing file must be the first thing
  // reported, ahead of the call stack.
  EXPECT_EQ(errors.rfind("\nAN ERROR HAS OCCURRED [Script file gone.nut (gone.nut) not found]\n", 0), 0u) << errors;
  EXPECT_NE(errors.find("*FUNCTION [__main__()] user.nut:1\n"), std::string::npos) << errors;
}

// Every import form and every import error, from memory.
TEST_F(SqModulesRequire, ImportCases)
{
  // The field print has the name of a base function. Imports that list x or y do not touch it,
  // while a star import brings it in and collides.
  const std::string m = "return {x = 1, y = 2, print = @() 0}";
  // Columns count from 0. For a plain import the position is the module string: import "bad.nut"
  // gives 1:7. For a from import it is an imported name: in from "m.nut" import x, nope the
  // missing field is at 1:23. A star import has no name to point at, so its message carries the
  // line alone.
  const std::vector<ModuleCase> cases = {
    {"import binds the module name as written", {{"main", "import \"modules\"\nreturn type(modules)"}}, "main",
      "\"table\""},
    {"import as", {{"main", "import \"m.nut\" as mm\nreturn mm.x"}, {"m.nut", m}}, "main", "1"},
    {"from import with aliases",
      {{"main", "from \"m.nut\" import x, y as why\nreturn x * 10 + why"}, {"m.nut", m}}, "main", "12"},
    {"from import of a class's member",
      {{"main", "from \"c.nut\" import k\nreturn k"}, {"c.nut", "return class { static k = 7 }"}}, "main", "7"},
    {"star import of a table", {{"main", "from \"s.nut\" import *\nreturn p + q"}, {"s.nut", "return {p = 1, q = 2}"}},
      "main", "3"},
    {"the same object imported twice is accepted",
      {{"main", "from \"m.nut\" import x\nfrom \"n.nut\" import x\nreturn x"}, {"m.nut", "return {x = {}}"},
        {"n.nut", "return {x = require(\"m.nut\").x}"}},
      "main", "{}"},
    {"imports are resolved before the importer runs",
      {{"main", "import \"a.nut\" as a\nprintln(\"main\")\nreturn a"}, {"a.nut", "println(\"a\")\nreturn 5"}}, "main",
      "5"},
    {"the imported module fails", {{"main", "import \"bad.nut\" as b\nreturn b"}, {"bad.nut", "throw \"x\""}}, "main",
      "error: Failed to compile file main (main): Import error at main:1:7: Failed to run script bad.nut (bad.nut)"},
    {"the imported module is missing", {{"main", "\nfrom \"gone.nut\" import a\nreturn a"}}, "main",
      "error: Failed to compile file main (main): Import error at main:2:23: Script file gone.nut (gone.nut) not "
      "found"},
    {"slots on an array", {{"main", "from \"arr.nut\" import a\nreturn a"}, {"arr.nut", "return [1]"}}, "main",
      "error: Failed to compile file main (main): main:1:22: module 'arr.nut' export is not a table or class"},
    {"a missing field", {{"main", "from \"m.nut\" import x, nope\nreturn x"}, {"m.nut", m}}, "main",
      "error: Failed to compile file main (main): main:1:23 no field 'nope' in module 'm.nut' exports"},
    {"star import of a base function's name", {{"main", "from \"m.nut\" import *\nreturn x"}, {"m.nut", m}}, "main",
      "error: Failed to compile file main (main): main:1: Duplicate field 'print' in imported bindings"},
    {"an alias taken by a base function", {{"main", "from \"m.nut\" import x as print\nreturn 0"}, {"m.nut", m}},
      "main", "error: Failed to compile file main (main): main:1:20: Duplicate field 'print' in imported bindings"},
    {"a module alias taken by a base function", {{"main", "import \"m.nut\" as print\nreturn 0"}, {"m.nut", m}},
      "main", "error: Failed to compile file main (main): main:1:7: Duplicate field 'print' in imported bindings"},
  };
  // Memory has an empty root, so the expected texts can name the files without "{root}".
  runCases(cases, Source::Memory);
}

TEST_F(SqModulesRequire, ModuleFilterRefusesRequiresAndImports)
{
  useMemory({{"x.nut", "return 1"}, {"req.nut", "return require(\"x.nut\")"},
    {"imp.nut", "\n  import \"x.nut\" as x\nreturn x"}, {"catch.nut", "try { require(\"x.nut\") } catch (e) { return e }"}});
  // Set after useMemory(), because the filter belongs to the manager and each use call makes a new
  // one.
  manager().moduleFilter = &refuse_x;
  // The host gets the refusal directly, and a script can catch the same text, as the next check
  // shows.
  EXPECT_EQ(require("x.nut"), "error: Module 'x.nut' is forbidden");
  EXPECT_EQ(require("catch.nut"), "\"Module 'x.nut' is forbidden\"");
  EXPECT_EQ(require("imp.nut"), "error: Failed to compile file imp.nut (imp.nut): imp.nut:2:9: Module 'x.nut' is forbidden");
  // Uncaught in req.nut, the refusal becomes a general run failure, and its text is found in the
  // handler's output instead.
  EXPECT_EQ(require("req.nut"), "error: Failed to run script req.nut (req.nut)");
  EXPECT_NE(takeErrors().find("AN ERROR HAS OCCURRED [Module 'x.nut' is forbidden]"), std::string::npos);
}

TEST_F(SqModulesRequire, NativeModulesAndSearchTargets)
{
  // Memory access: both targets; a native module wins over a script of the same name.
  useMemory({{"shared", "return \"script\""}, {"main", "return [require(\"shared\"), require(\"nivlo.native_modules\")]"}});
  // The script named "shared" returns a string and the native module a table, so the result tells
  // which of them was chosen.
  Sqbind::Table shared(v);
  shared.BindValue("from", -1, "native");
  ASSERT_TRUE(manager().addNativeModule("shared", shared));
  // "nivlo.native_modules" gives the sorted list of names, which includes the module just added.
  EXPECT_EQ(require("main"), "[{\"from\": \"native\"}, [\"modules\", \"shared\", \"types\"]]");

  // The engine's access: a name without ".nut" is native only, a ".nut" name script only.
  useFolder({{"main.nut", "return [require_optional(\"nope\"), require(\"modules\").len() > 0]"},
    {"strict.nut", "return require(\"nope\")"}, {"modules.nut", "return 1"}, {"types.nut", "return require(\"types\")"}});
  // require_optional() turns the missing native module into null, whereas strict.nut below asks
  // for the same name with require() and fails.
  EXPECT_EQ(require("main.nut"), "[null, true]");
  EXPECT_EQ(require("strict.nut"), expand("error: Failed to run script strict.nut ({root}strict.nut)"));
  EXPECT_NE(takeErrors().find("AN ERROR HAS OCCURRED [Script module 'nope' not found]"), std::string::npos);
  // Only the first character is compared: the native table renders with "{", while picking up
  // types.nut again would be a circular require and give a text starting with "error".
  EXPECT_EQ(require("types.nut").substr(0, 1), "{") << "the native module, not the script";
}

// A chain of requires deeper than the VM's native-call limit fails at its far end; every level fails in turn
// and leaves the stacks as they were.
TEST_F(SqModulesRequire, RequireChainDeeperThanTheNativeCallLimit)
{
  sqmtest::FileList files;
  // m0 requires m1 and so on up to m79, which returns 79 without requiring anything. The chain is
  // 80 modules deep.
  for (int i = 0; i < 80; i++)
    files.push_back({"m" + std::to_string(i) + ".nut",
      i == 79 ? "return 79" : "return require(\"m" + std::to_string(i + 1) + ".nut\")"});
  useMemory(files);
  // The host sees the message for the module it asked for; the failure further down is looked up
  // in the handler's output.
  EXPECT_EQ(require("m0.nut"), "error: Failed to run script m0.nut (m0.nut)");
  const std::string errors = takeErrors();
  // The VM refuses the call of the module's code before it starts, so no handler saw the reason: the
  // manager's message carries it.
  EXPECT_NE(errors.find("AN ERROR HAS OCCURRED [Failed to run script m50.nut (m50.nut): Native stack overflow]"),
    std::string::npos)
    << errors.substr(0, 300);
  std::vector<std::string> loaded;
  manager().getLoadedModules(loaded);
  // m49 failed because its require threw, m48 because m49 failed, and so on up to m0, so no module
  // of the chain is kept.
  EXPECT_TRUE(loaded.empty());
  // A shorter chain from the middle loads.
  EXPECT_EQ(require("m70.nut"), "79");
}

namespace
{
// Shared by the hooks: two of them reach it through the user pointer, while the file hook has no
// such argument and uses the static object directly.
struct HookLog
{
  std::vector<std::string> events;
};
} // namespace

// The compile hooks see every module in compile order; without raised errors a syntax error is only a
// failed compile.
TEST_F(SqModulesRequire, CompileHooksAndRaisedErrors)
{
  // Static so that a lambda without captures can use it; cleared because it would keep its events
  // if the test ran twice in one process.
  static HookLog log;
  log.events.clear();
  useMemory({{"main", "import \"a.nut\" as a\nreturn a + 1"}, {"a.nut", "return 1"}, {"bad.nut", "return )"}});
  SqModules &m = manager();
  // This pointer is handed to the AST and bytecode hooks as their last argument.
  m.callbackUserPointer = &log;
  m.onCompileFileCallback = [](HSRAVODIZVM, const char *fileName) { log.events.push_back(std::string("file ") + fileName); };
  m.onAstCallback = [](HSRAVODIZVM, SQCompilation::SqASTData *ast, void *user) {
    static_cast<HookLog *>(user)->events.push_back(ast ? "ast" : "no ast");
  };
  m.onBytecodeCallback = [](HSRAVODIZVM, HSQOBJECT closure, void *user) {
    static_cast<HookLog *>(user)->events.push_back(sq_type(closure) == OT_CLOSURE ? "closure" : "?");
  };
  EXPECT_EQ(require("main"), "2");
  // main is parsed first, then its import makes a.nut go through file, ast and closure, and only
  // then does main get its own bytecode. So the first "closure" belongs to a.nut and the second to
  // main.
  EXPECT_EQ(log.events, (std::vector<std::string>{"file main", "ast", "file a.nut", "ast", "closure", "closure"}));

  // The returned message is the same as with raised errors; what changes is that the handler is
  // not called.
  m.compileRaiseError = false;
  EXPECT_EQ(require("bad.nut"), "error: Failed to compile file bad.nut (bad.nut)");
  EXPECT_EQ(takeErrors(), "") << "the compiler-error handler was not called";
}

// With static analysis each module is checked after it ran; the manager switched the syntax warnings off,
// so the test switches them on again (the fixture restores them).
TEST_F(SqModulesRequire, StaticAnalysisChecksEveryModule)
{
  useMemory({{"main", "let b = require(\"b.nut\")\nreturn [__static_analysis__, b] \n"}, {"b.nut", "return 2  \n"}});
  manager().staticAnalysis = true;
  {
    // The recorder lives in its own block, so it is gone before the second one is made for the
    // same VM.
    sqtest::DiagnosticsRecorder quiet(v);
    EXPECT_EQ(require("main"), "[true, 2]");
    EXPECT_TRUE(quiet.diags.empty()) << "syntax warnings are off after the manager was made";
  }
  useMemory({{"main", "let b = require(\"b.nut\")\nreturn [__static_analysis__, b] \n"}, {"b.nut", "return 2  \n"}});
  // Set again because useMemory() made a new manager, and the flag belongs to the manager.
  manager().staticAnalysis = true;
  // Must come after useMemory(): making a manager switches these warnings off, so an earlier call
  // would be undone.
  sq_enablesyntaxwarnings(SQTrue);
  sqtest::DiagnosticsRecorder recorder(v);
  EXPECT_EQ(require("main"), "[true, 2]");
  std::vector<std::string> found;
  for (const sqtest::DiagRecord &d : recorder.diags)
    found.push_back(d.fileName + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.textId);
  // The column is that of the last space: "return 2" fills columns 0 to 7, the spaces are at 8 and
  // 9, and 9 is reported. main comes first because b.nut is not required until main's code runs.
  EXPECT_EQ(found, (std::vector<std::string>{"main:2:31 space-at-eol", "b.nut:1:9 space-at-eol"}))
    << "each file is checked before it is compiled";
}
