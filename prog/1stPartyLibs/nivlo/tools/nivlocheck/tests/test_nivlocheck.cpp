// nivlocheck as a program: its output, its complaints and its exit status.
#include "../../nivloToolRun.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
class NivloCheck : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/nivlocheck_test_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  void write(const std::string &name, const std::string &text)
  {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  // Runs the program in the scratch folder.
  ToolRunResult run(const std::vector<std::string> &args) { return run_tool(NIVLOCHECK_PATH, args, dir, dir.c_str()); }
  std::string dir;
};

const char *const HIDES = "a.nut:2:17: WARNING: w227 (ident-hides-ident) parameter 'x' hides variable with the same name.\n";

TEST_F(NivloCheck, ReportsGoToStandardOutputAndSetTheStatus)
{
  write("a.nut", "local x = 1\nlocal function f(x) { return x }\nreturn f(x)\n");
  write("clean.nut", "local y = 2\nprint(y)\nreturn y\n");
  const ToolRunResult one = run({"a.nut"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, HIDES);
  EXPECT_EQ(one.err, "");
  const ToolRunResult clean = run({"clean.nut"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "");
  const ToolRunResult both = run({"clean.nut", "a.nut"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, HIDES);
}

// Global constants and enums of all the files named reach one cross-file report at the end.
TEST_F(NivloCheck, GlobalNamesAreCheckedAcrossFiles)
{
  write("a.nut", "global const LIMIT = 1\nglobal enum Kind { A }\nreturn LIMIT\n");
  write("b.nut", "global enum Kind { B }\nreturn Kind.B\n");
  const ToolRunResult r = run({"a.nut", "b.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.nut:2:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'Kind'.\n"
                   "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'Kind'.\n");
  EXPECT_EQ(run({"a.nut"}).out, "") << "one file declares each name once";
}

// Root-table slots: `<-` declares, every other access reads; the report covers all the files named.
TEST_F(NivloCheck, RootTableNamesAcrossThreeFiles)
{
  write("a.nut", "::x <- 1\n::y <- 2\nreturn null\n");
  write("b.nut", "::x <- 4\n::q <- 5 // -w307\nreturn [::y, ::w, ::a.b]\n");
  write("c.nut", "::q <- 6\nfor (local i = 0; i < 2; i++)\n  print(::w)\n::a.b <- 1\nreturn null\n");
  const ToolRunResult r = run({"a.nut", "b.nut", "c.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.\n"
                   "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.\n"
                   "c.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'q'.\n"
                   "b.nut:3:13: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                   "c.nut:3:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                   "b.nut:3:18: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n"
                   "c.nut:4:0: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n");
  const ToolRunResult two = run({"a.nut", "c.nut"});
  EXPECT_EQ(two.out, "c.nut:3:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                     "c.nut:4:0: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n");
  EXPECT_EQ(run({"a.nut"}).status, 0) << "declared once, never read";
}

TEST_F(NivloCheck, NothingIsRun)
{
  write("busy.nut", "print(\"ran\\n\")\nwhile (true) {}\nreturn 1\n");
  const ToolRunResult r = run({"busy.nut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(NivloCheck, TextPastAByteOrderMarkAndTrailingBlanks)
{
  write("bom.nut", "\xEF\xBB\xBFlocal a = 1 \nreturn a\n");
  const ToolRunResult r = run({"bom.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "bom.nut:1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.\n");
}

TEST_F(NivloCheck, ModuleNamesAndImportsAreKnown)
{
  write("mod.nut", "from \"lib\" import a, b as c\n"
                   "import \"other\" as M\n"
                   "import \"plain\"\n"
                   "local m = require(\"x\")\n"
                   "local n = require_optional(\"y\")\n"
                   "persist(\"k\", @() {})\n"
                   "keepref(m)\n"
                   "return [a, c, M, plain, m, n, __name__, __filename__, __static_analysis__]\n");
  const ToolRunResult r = run({"mod.nut"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(NivloCheck, FailuresGiveStatusTwoAndTheOtherFilesAreStillChecked)
{
  write("a.nut", "local x = 1\nlocal function f(x) { return x }\nreturn f(x)\n");
  write("broken.nut", "local = 1\n");
  write("unknown.nut", "return nowhere\n");
  const ToolRunResult r = run({"missing.nut", "broken.nut", "unknown.nut", "a.nut"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, HIDES);
  EXPECT_EQ(r.err, "nivlocheck: cannot read 'missing.nut'\n"
                   "broken.nut:1:6: ERROR: expected 'IDENTIFIER'\n"
                   "unknown.nut:1:7: ERROR: Unknown variable [nowhere]\n");
  EXPECT_EQ(run({"."}).status, 2) << "a folder is not a readable file";
}

TEST_F(NivloCheck, Configuration)
{
  write("a.nut", "local x = 1\nlocal function f(x) { return x }\nreturn f(x)\n");
  write("good.cfg", "; the analyzer's lists\nforbidden_function = dofile\n");
  write("bad.cfg", "forbidden_function = dofile\nbroken\n");
  const ToolRunResult good = run({"--config", "good.cfg", "a.nut"});
  EXPECT_EQ(good.status, 1);
  EXPECT_EQ(good.out, HIDES);
  EXPECT_EQ(good.err, "");
  const ToolRunResult bad = run({"--config", "bad.cfg", "a.nut"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, HIDES);
  EXPECT_EQ(bad.err, "ERROR: Expected '=' at file 'bad.cfg' line 2\nnivlocheck: the configuration 'bad.cfg' does not load\n");
  // The lists from the file reach the rules; without it the built-in lists alone apply.
  write("calls.nut", "print(\"x\")\nreturn type(1) + 1\n");
  write("lists.cfg", "forbidden_function = print\nfunction_can_return_string = type\n");
  const ToolRunResult listed = run({"--config", "lists.cfg", "calls.nut"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "calls.nut:1:0: WARNING: w278 (forbidden-function) It is forbidden to call 'print' function.\n"
                        "calls.nut:2:7: WARNING: w264 (plus-string) Usage of '+' for string concatenation.\n");
  const ToolRunResult unlisted = run({"calls.nut"});
  EXPECT_EQ(unlisted.status, 0) << unlisted.out << unlisted.err;
  const ToolRunResult missing = run({"--config", "none.cfg", "a.nut"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "ERROR: Cannot open file 'none.cfg'\nnivlocheck: the configuration 'none.cfg' does not load\n");
}

TEST_F(NivloCheck, BadCommandLines)
{
  const std::string usage = "usage: nivlocheck [--config FILE] FILE...\n";
  const struct
  {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
    {{}, usage},
    {{"--config", "x.cfg"}, usage},
    {{"--config"}, "nivlocheck: '--config' needs a file\n" + usage},
    {{"--verbose", "a.nut"}, "nivlocheck: unknown option '--verbose'\n" + usage},
  };
  for (const auto &c : cases)
  {
    const ToolRunResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}
} // namespace
