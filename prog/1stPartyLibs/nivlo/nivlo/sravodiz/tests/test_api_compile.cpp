// The compile API over the real compiler: one-shot and split compilation of real scripts, the release of
// kept trees after a failure at any step, the dump of compiled code and the analyzer's doors.
#include "testlib/vm_fixture.h"
#include <compiler/parseapi.h>
#include <sqclosure.h>
#include <sqstring.h>
#include <cstring>
#include <sravodiz.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string lastError(HSRAVODIZVM v)
{
  return sq_type(v->_lasterror) == OT_STRING ? std::string(_stringval(v->_lasterror)) : std::string("<none>");
}

SQInteger callInteger(HSRAVODIZVM v)
{
  // The closure on top: called with the root table, its integer result answered (-1 on failure).
  sq_pushroottable(v);
  // A failed call pops its parameter and pushes no result, so only the closure is left to remove.
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)))
  {
    sq_poptop(v);
    return -1;
  }
  SQInteger r = -1;
  sq_getinteger(v, -1, &r);
  // Removes the result and the closure. Both ways out consume the closure, so callers can go on to
  // check for an empty stack.
  sq_pop(v, 2);
  return r;
}

// The split compilation as a module loader runs it; the tree is released whatever step fails. Answers the
// step that failed ("" on success, the closure then pushed) and the imports seen.
struct SplitResult
{
  std::string failedAt;
  std::vector<std::string> imports;
};

// Parses, lists the imports, translates and, if asked, analyzes, all on the same tree. A later
// step runs only if those before it succeeded.
SplitResult compileSplit(HSRAVODIZVM v, const std::string &src, const HSQOBJECT *bindings, bool analyze)
{
  SplitResult res;
  SQCompilation::SqASTData *ast =
    sq_parsetoast(v, src.data(), SQInteger(src.size()), "split.nut", analyze ? SQTrue : SQFalse, SQFalse);
  // Without a tree there is nothing to release, so this is the one exit that passes by
  // sq_releaseASTData.
  if (!ast)
  {
    res.failedAt = "parse";
    return res;
  }
  SQInteger num = 0;
  tagSQModuleImport *imports = nullptr;
  if (SQ_FAILED(sq_getimports(v, ast, &num, &imports)))
    res.failedAt = "imports";
  else
  {
    // The names are copied because sq_freeimports gives the list back right after, and it needs
    // the same count.
    for (SQInteger i = 0; i < num; i++)
      res.imports.push_back(imports[i].name);
    sq_freeimports(v, num, imports);
    // The analysis reads the tree again after the translation, so the release has to come after
    // both.
    if (SQ_FAILED(sq_translateasttobytecode(v, ast, bindings, src.data(), SQInteger(src.size()), SQFalse)))
      res.failedAt = "translate";
    else if (analyze)
      sq_analyzeast(v, ast, bindings, src.data(), SQInteger(src.size()));
  }
  sq_releaseASTData(v, ast);
  return res;
}
} // namespace

using VmApiCompile = VmFixture;

TEST_F(VmApiCompile, OneShotCompilePushesAClosure)
{
  const char *src = "return 1";
  ASSERT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "one.nut", SQFalse, nullptr), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE);
  // This also pops the closure, which is why the failed compilation below can expect a stack
  // height of 0.
  EXPECT_EQ(callInteger(v), 1);

  const char *bad = "return (1";
  EXPECT_EQ(sq_compile(v, bad, SQInteger(strlen(bad)), "bad.nut", SQFalse, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 0) << "nothing pushed";
  // rfind with position 0 tests only the start of the text, so the wording after the prefix is
  // left open.
  EXPECT_EQ(lastError(v).rfind("ERROR: ", 0), 0u) << lastError(v);
  sq_reseterror(v);
}

TEST_F(VmApiCompile, SplitFormRunsLikeTheOneShotForm)
{
  const std::string src = "#allow-auto-freeze\nimport \"a\"\nfrom \"b\" import x\n"
                          "::tick <- 1\nimport \"late\"\nlocal function twice(n) { return n * 2 }\n"
                          "return twice(answer) + ::tick\n";
  // The names of the bindings are known at compile time.
  sq_newtable(v);
  // The script's free name "answer" is bound to 20 through this table.
  sq_pushstring(v, "answer", -1);
  sq_pushinteger(v, 20);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT bindings;
  // The object is a plain handle that holds no reference; the table has to stay on the stack for
  // as long as the bindings are used.
  sq_getstackobj(v, -1, &bindings);

  const SplitResult res = compileSplit(v, src, &bindings, true);
  ASSERT_EQ(res.failedAt, "") << lastError(v);
  // The prologue stays open after an expression statement, and every import the parser accepted is listed;
  // after a declaration "import" is a plain name (see TreeIsReleasedAfterAFailureAtAnyStep).
  EXPECT_EQ(res.imports, (std::vector<std::string>{"a", "b", "late"}));
  // twice(20) is 40, and ::tick adds 1.
  EXPECT_EQ(callInteger(v), 41);

  ASSERT_EQ(sq_compile(v, src.data(), SQInteger(src.size()), "one.nut", SQFalse, &bindings), SQ_OK);
  EXPECT_EQ(callInteger(v), 41);
  // The script's ::tick slot stays in the root table after the closures are gone. It is deleted,
  // then the root table and the bindings are popped, before the blocks are counted.
  sq_pushroottable(v);
  sq_pushstring(v, "tick", -1);
  sq_deleteslot(v, -2, SQFalse);
  sq_poptop(v);
  sq_poptop(v);
  EXPECT_EQ(liveBlocks(), 0) << "trees, arenas and closures are gone";
}

TEST_F(VmApiCompile, OneTreeTranslatedTwiceGivesTwoClosuresAlike)
{
  const std::string src = "local a = 3\nreturn a * a\n";
  SQCompilation::SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), "twice.nut", SQFalse, SQFalse);
  ASSERT_NE(ast, nullptr);
  // Translating does not use up the tree, so the second call can start from the same one.
  ASSERT_EQ(sq_translateasttobytecode(v, ast, nullptr, src.data(), SQInteger(src.size()), SQFalse), SQ_OK);
  ASSERT_EQ(sq_translateasttobytecode(v, ast, nullptr, src.data(), SQInteger(src.size()), SQFalse), SQ_OK);
  ASSERT_EQ(sq_gettop(v), 2);
  HSQOBJECT first, second;
  sq_getstackobj(v, -2, &first);
  sq_getstackobj(v, -1, &second);
  EXPECT_NE(_closure(first), _closure(second));
  // The function prototypes differ too: the second translation builds its own instead of wrapping
  // the first one's.
  EXPECT_NE(_closure(first)->_function, _closure(second)->_function);
  // Each call consumes the closure on top, so these two lines run both closures, 3 * 3 each time,
  // and empty the stack.
  EXPECT_EQ(callInteger(v), 9);
  EXPECT_EQ(callInteger(v), 9);
  EXPECT_NE(ast->root, nullptr) << "the tree stays owned by the record";
  sq_releaseASTData(v, ast);
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(VmApiCompile, TreeIsReleasedAfterAFailureAtAnyStep)
{
  struct Case
  {
    const char *what;
    const char *src;
    const char *failedAt;
    const char *error; // the start of the last error
  };
  // The second "local a" passes the parser and is refused only in translation, so that row tests
  // the release of a complete tree.
  const Case cases[] = {
    {"a syntax error", "local a = (1\n", "parse", "ERROR: "},
    {"an import after a declaration", "local a = 1\nimport \"m\"\nreturn a\n", "parse", "ERROR: "},
    {"a code-generation error", "local a = 1\nlocal a = 2\nreturn a\n", "translate", "ERROR: "},
    {"success", "return 5\n", "", nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Analysis changes how the source is parsed and adds a last step, so each row runs both with
    // and without it.
    for (bool analyze : {false, true})
    {
      const SplitResult res = compileSplit(v, c.src, nullptr, analyze);
      EXPECT_EQ(res.failedAt, c.failedAt);
      if (c.error)
      {
        EXPECT_EQ(lastError(v).rfind(c.error, 0), 0u) << lastError(v);
        EXPECT_EQ(sq_gettop(v), 0) << "nothing pushed";
      }
      else
      {
        // Running the closure also removes it, so the block count below is not held up by it.
        EXPECT_EQ(callInteger(v), 5);
      }
      // Drops this round's error, so that the next one cannot pass on an old text.
      sq_reseterror(v);
      EXPECT_EQ(liveBlocks(), 0) << "no arena block and no record left";
    }
  }
}

TEST_F(VmApiCompile, NullTreesAreRefused)
{
  const std::string src = "return 1";
  EXPECT_EQ(sq_translateasttobytecode(v, nullptr, nullptr, src.data(), SQInteger(src.size()), SQFalse), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 0);
  // A record fresh from the allocator has no root yet, which is a case apart from a null record.
  SQCompilation::SqASTData *empty = sq_allocateASTData(v);
  EXPECT_EQ(sq_translateasttobytecode(v, empty, nullptr, src.data(), SQInteger(src.size()), SQFalse), SQ_ERROR);
  sq_analyzeast(v, empty, nullptr, src.data(), SQInteger(src.size()));
  sq_analyzeast(v, nullptr, nullptr, src.data(), SQInteger(src.size()));
  // The 5 is a marker: a refused query must leave the caller's count alone.
  SQInteger num = 5;
  tagSQModuleImport *imports = nullptr;
  EXPECT_EQ(sq_getimports(v, empty, &num, &imports), SQ_ERROR) << "a record without root";
  EXPECT_EQ(num, 5);
  sq_releaseASTData(v, empty);
  sq_releaseASTData(v, nullptr);
  // The count claims two imports but the list is null; the call has to return without reading any.
  sq_freeimports(v, 2, nullptr);
  // Four refusals assert: translating and analyzing, each with the null and the empty record.
  // sq_getimports fails without an assertion, and the releases accept null.
  EXPECT_EQ(takeAsserts(), std::vector<std::string>(4, "ast && ast->root"));
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(VmApiCompile, DumpOfACompiledClosure)
{
  const char *src = "local function inner() { return 2 }\nreturn inner() + 1";
  ASSERT_EQ(sq_compile(v, src, SQInteger(strlen(src)), "dump.nut", SQFalse, nullptr), SQ_OK);
  HSQOBJECT closure;
  sq_getstackobj(v, -1, &closure);
  std::vector<std::string> lines;
  // A lambda without captures converts to the plain callback type; the vector to fill comes in
  // through the user pointer.
  auto printer = [](const char *text, SQUserPointer user) { static_cast<std::vector<std::string> *>(user)->push_back(text); };
  sq_dumpbytecode(v, closure, printer, &lines, 0);
  // The pieces are joined first, so the searches do not depend on how the dump splits its text.
  std::string all;
  for (const std::string &l : lines)
    all += l;
  const size_t innerAt = all.find("inner"), mainAt = all.find("__main__");
  ASSERT_NE(innerAt, std::string::npos) << all;
  ASSERT_NE(mainAt, std::string::npos) << all;
  EXPECT_LT(innerAt, mainAt) << "nested functions first";
  EXPECT_NE(all.find("_OP_RETURN"), std::string::npos);

  // Emptied so that the one line for an object that is no closure can be compared exactly.
  lines.clear();
  const SQObjectPtr integer(SQInteger(3));
  sq_dumpbytecode(v, integer, printer, &lines, -1);
  EXPECT_EQ(lines, std::vector<std::string>{"Object is not a FunctionProto"});

  // Static memos of a compiled closure (and of an integer, ignored) are reset without harm.
  sq_reset_static_memos(v, closure);
  sq_reset_static_memos(v, integer);
  // The closure still works after the reset: inner() gives 2, plus 1.
  EXPECT_EQ(callInteger(v), 3);
}

TEST_F(VmApiCompile, AnalyzerDoorsForward)
{
  // The analysis passes come with the static analyzer; here the doors take their arguments and return.
  sq_resetanalyzerconfig();
  // A null path and a missing file both answer false; only the readable file below answers true.
  EXPECT_EQ(sq_loadanalyzerconfig(nullptr), SQFalse);
  EXPECT_EQ(sq_loadanalyzerconfig("/nonexistent/analyzer.cfg"), SQFalse);
  // The process id keeps test processes that run at the same time from sharing the file.
  const std::string cfg = testing::TempDir() + "api44_analyzer_" + std::to_string(::getpid()) + ".cfg";
  FILE *f = fopen(cfg.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("function_should_return_something_prefix = get\n", f);
  fclose(f);
  EXPECT_EQ(sq_loadanalyzerconfig(cfg.c_str()), SQTrue);
  remove(cfg.c_str());

  sq_mergeglobalnames(nullptr);
  const SQObjectPtr integer(SQInteger(1));
  // Null, an integer and an empty table are all accepted. The calls return nothing, so the test
  // relies on the null last error at its end.
  sq_mergeglobalnames(&integer);
  sq_newtable(v);
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  sq_mergeglobalnames(&table);
  sq_poptop(v);
  sq_checkglobalnames(v);
  // The first line ends in two spaces on purpose, so the check has something to find; even then no
  // error may be set on the VM.
  const char *text = "local a = 1  \nreturn a\n";
  sq_checktrailingspaces(v, "spaces.nut", text, SQInteger(strlen(text)));
  EXPECT_EQ(sq_type(v->_lasterror), OT_NULL);
}
