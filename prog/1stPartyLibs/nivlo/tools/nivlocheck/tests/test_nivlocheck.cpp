// nivlocheck as a program: its output, its complaints and its exit status.
#include "../../nivloToolRun.h"
#include "../hostBindings.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Gives each test a new scratch folder, which is also the program's working folder, so scripts and
// configurations are named by bare file names and the expected messages hold no changing path.
class NivloCheck : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp writes the folder's final name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/nivlocheck_test_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  void write(const std::string &name, const std::string &text)
  {
    // Binary mode keeps the bytes exactly as given, which the byte order mark and trailing blank
    // tests depend on. The temporary stream closes at the end of the statement, so the text is on
    // disk before the program starts.
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  // Runs the program in the scratch folder.
  ToolRunResult run(const std::vector<std::string> &args) { return run_tool(NIVLOCHECK_PATH, args, dir, dir.c_str()); }
  std::string dir;
};

// The one report for the script that several tests write as a.nut. Lines count from 1 and columns
// from 0: "local function f(" is 17 characters long, so the parameter x stands at column 17.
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
  // The clean file comes first and adds no output, and the report from the second file alone makes
  // the status 1.
  const ToolRunResult both = run({"clean.nut", "a.nut"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, HIDES);
}

// Global constants and enums of all the files named reach one cross-file report at the end.
TEST_F(NivloCheck, GlobalNamesAreCheckedAcrossFiles)
{
  // Kind is declared in both files, so both places are reported; LIMIT is declared once and only
  // read after that, so it stays out of the report.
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
  // The trailing -w307 silences the report at this declaration of q only. The declaration still
  // counts, which is why c.nut is reported for declaring q again.
  write("b.nut", "::x <- 4\n::q <- 5 // -w307\nreturn [::y, ::w, ::a.b]\n");
  // `::a.b <- 1` declares b inside a, not a root slot, so it counts as a read of the undeclared a.
  write("c.nut", "::q <- 6\nfor (local i = 0; i < 2; i++)\n  print(::w)\n::a.b <- 1\nreturn null\n");
  const ToolRunResult r = run({"a.nut", "b.nut", "c.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The redefinitions come first, then the undefined names grouped by name and not by file: w in
  // b.nut and c.nut, then a in both. y is absent because a.nut declares it and b.nut only reads
  // it.
  EXPECT_EQ(r.out, "a.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.\n"
                   "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.\n"
                   "c.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'q'.\n"
                   "b.nut:3:13: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                   "c.nut:3:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                   "b.nut:3:18: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n"
                   "c.nut:4:0: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n");
  // Without b.nut, x and q have one declaration each, so only the reads of w and a remain.
  const ToolRunResult two = run({"a.nut", "c.nut"});
  EXPECT_EQ(two.out, "c.nut:3:8: WARNING: w295 (undefined-global) Undefined global identifier 'w'.\n"
                     "c.nut:4:0: WARNING: w295 (undefined-global) Undefined global identifier 'a'.\n");
  EXPECT_EQ(run({"a.nut"}).status, 0) << "declared once, never read";
}

// Running this script would print "ran" and then loop forever, so an empty output and a normal
// exit show that it was only analysed.
TEST_F(NivloCheck, NothingIsRun)
{
  write("busy.nut", "print(\"ran\\n\")\nwhile (true) {}\nreturn 1\n");
  const ToolRunResult r = run({"busy.nut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The checker skips the three bytes of the mark before parsing, so columns count from the visible
// text: "local a = 1" fills columns 0 to 10 and the trailing blank is at 11.
TEST_F(NivloCheck, TextPastAByteOrderMarkAndTrailingBlanks)
{
  write("bom.nut", "\xEF\xBB\xBFlocal a = 1 \nreturn a\n");
  const ToolRunResult r = run({"bom.nut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "bom.nut:1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.\n");
}

// None of the modules named here exists in the scratch folder. Without --bindings the requires are
// not resolved, and the imported names are bound to empty tables for the translation, so the file
// compiles without reports.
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

// A failure outranks a report: a.nut comes last and still gives its warning, but the status is 2
// and not 1. The three failures differ in kind: a file that is not there, one that does not parse,
// and one that parses but uses an unbound name.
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
  // a.nut never calls dofile, so a configuration that loads leaves its output unchanged.
  write("good.cfg", "; the analyzer's lists\nforbidden_function = dofile\n");
  write("bad.cfg", "forbidden_function = dofile\nbroken\n");
  const ToolRunResult good = run({"--config", "good.cfg", "a.nut"});
  EXPECT_EQ(good.status, 1);
  EXPECT_EQ(good.out, HIDES);
  EXPECT_EQ(good.err, "");
  // A configuration that does not load sets the failure status but does not stop the run: a.nut is
  // still analysed and its report still printed.
  const ToolRunResult bad = run({"--config", "bad.cfg", "a.nut"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, HIDES);
  EXPECT_EQ(bad.err, "ERROR: Expected '=' at file 'bad.cfg' line 2\nnivlocheck: the configuration 'bad.cfg' does not load\n");
  // The lists from the file reach the rules; without it the built-in lists alone apply.
  write("calls.nut", "print(\"x\")\nreturn type(1) + 1\n");
  // The second list marks type as able to return a string, which is what turns `type(1) + 1` into
  // a suspected concatenation.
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

// A bad option gets its own line before the usage text. A valid option with no script after it
// gets the usage alone, and x.cfg need not exist because the command line is refused before any
// configuration is opened.
TEST_F(NivloCheck, BadCommandLines)
{
  const std::string usage = "usage: nivlocheck [--config FILE] [--bindings FILE] FILE...\n";
  const struct
  {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
    {{}, usage},
    {{"--config", "x.cfg"}, usage},
    {{"--config"}, "nivlocheck: '--config' needs a file\n" + usage},
    {{"--bindings"}, "nivlocheck: '--bindings' needs a file\n" + usage},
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

// The body is never called; only the name and the parameter check of a native reach the bindings
// file.
SQInteger host_native(HSRAVODIZVM) { return 0; }

// Slots of the table or class on top: a native that checks `params` arguments, an integer, an empty table.
void bind_native(HSRAVODIZVM v, const char *name, SQInteger params)
{
  // The key and then the value are pushed above the container, which therefore sits at -3 when the
  // slot is made. The other two helpers rely on the same layout.
  sq_pushstring(v, name, -1);
  sq_newclosure(v, &host_native, 0);
  // The count includes the hidden `this`: 2 means one argument in a script call, and a negative
  // number sets a minimum instead of an exact count.
  sq_setparamscheck(v, params, nullptr);
  sq_newslot(v, -3, SQFalse);
}
void bind_integer(HSRAVODIZVM v, const char *name, SQInteger value)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}
void bind_table(HSRAVODIZVM v, const char *name)
{
  sq_pushstring(v, name, -1);
  sq_newtable(v);
  sq_newslot(v, -3, SQFalse);
}

// A host VM with constants, a root function and two modules, written as a bindings file.
bool write_host_bindings(const std::string &path)
{
  HSRAVODIZVM v = sq_open(1024);
  sq_pushconsttable(v);
  bind_integer(v, "LIMIT", 3);
  sq_pushstring(v, "RATE", -1);
  sq_pushfloat(v, 0.5f);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "TITLE", -1);
  // The quotes and the line break make the writer escape the value and the reader restore it.
  sq_pushstring(v, "say \"hi\"\n", -1);
  sq_newslot(v, -3, SQFalse);
  // The key stays on the stack below the new table while the table is filled, and the final
  // newslot takes both.
  sq_pushstring(v, "Kind", -1);
  sq_newtable(v);
  bind_integer(v, "A", 1);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  sq_pushroottable(v);
  bind_native(v, "hostFn", 1);
  sq_pop(v, 1);

  sq_newtable(v);
  bind_native(v, "run", 2);
  bind_integer(v, "COUNT", 7);
  bind_table(v, "sub");
  HSQOBJECT mod;
  // The handle adds no reference, so the table is left on the stack to stay alive until the file
  // is written. The same holds for the class below.
  sq_getstackobj(v, -1, &mod);
  sq_newclass(v, SQFalse);
  bind_native(v, "go", -1);
  HSQOBJECT cls;
  sq_getstackobj(v, -1, &cls);
  FILE *out = fopen(path.c_str(), "w");
  bool ok = out && nivlo_bindings_write(v, {{"host.mod", mod}, {"host.cls", cls}}, out);
  // The file is closed even when writing failed, and the result of the close counts too, since
  // buffered output may fail only at that point.
  ok = out && fclose(out) == 0 && ok;
  // The VM closes last because the handles given to the writer refer to its objects.
  sq_close(v);
  return ok;
}

TEST_F(NivloCheck, HostBindings)
{
  // Everything below needs this file, so a failed write ends the test here.
  ASSERT_TRUE(write_host_bindings(dir + "/host.bindings"));
  const std::string file = tool_read_all(dir + "/host.bindings");
  // A nested table inside a module is written only as "other", without its contents, which is why
  // `m.sub.anything` gives no report further down.
  for (const char *line : {"const \"Kind\" table\nslot \"A\" integer 1\n", "const \"LIMIT\" integer 3\n",
         "const \"RATE\" float 0.5\n", "const \"TITLE\" string \"say \\\"hi\\\"\\n\"\n", "global \"hostFn\"\n",
         "module \"host.cls\" class\nslot \"go\" native -1\n",
         "module \"host.mod\" table\nslot \"COUNT\" integer 7\nslot \"run\" native 2\nslot \"sub\" other\n"})
    EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;

  // This file is no host module, so `require` finds it as a script on disk and gives a table of
  // unknown content; reading `o.x` is then accepted.
  write("other.nut", "return {}\n");
  write("ok.nut", "let m = require(\"host.mod\")\nlet C = require(\"host.cls\")\nlet o = require(\"other.nut\")\n"
                  "return [LIMIT + RATE, TITLE, Kind.A, ::hostFn(), m.run(1), m.COUNT, m.sub.anything, C.go, o.x]\n");
  const ToolRunResult ok = run({"--bindings", "host.bindings", "ok.nut"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out + ok.err, "");
  // Without the host's constants the file does not compile.
  const ToolRunResult plain = run({"ok.nut"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err, "ok.nut:4:8: ERROR: Unknown variable [LIMIT]\n");

  // A field the module lacks, a call with the wrong count, a root name the host has not, a module it has not.
  write("bad.nut", "let m = require(\"host.mod\")\nlet n = require(\"host.none\")\n"
                   "return [m.runs(1), m.run(), ::absent, n]\n");
  // Turns on the hint for a require that gives null, here host.none, which is neither a host
  // module nor a script file.
  write("missing.cfg", "report_missing_modules = yes\n");
  const ToolRunResult bad = run({"--config", "missing.cfg", "--bindings", "host.bindings", "bad.nut"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "");
  // run was bound with a count of 2, which becomes "1..1 parameters" once `this` is taken off, so
  // a call with no arguments is reported.
  EXPECT_EQ(bad.out,
    "bad.nut:2:8: HINT: h313 (missing-module) Module 'host.none' not found, or it returns null.\n"
    "bad.nut:3:8: WARNING: w312 (missing-field) No field 'runs' in table.\n"
    "bad.nut:1:8: HINT: h314 (see-other) You can find source of table here.\n"
    "bad.nut:3:19: WARNING: w288 (param-count) Function 'run' (1..1 parameters) is called with the wrong number of "
    "arguments (0).\n"
    "bad.nut:3:19: HINT: h314 (see-other) You can find the function here.\n"
    "bad.nut:3:28: WARNING: w295 (undefined-global) Undefined global identifier 'absent'.\n");
}

TEST_F(NivloCheck, BadBindingsFiles)
{
  // Reading A shows whether a rejected file left its constant behind: if it had, the unknown
  // variable error would be absent.
  write("a.nut", "return A\n");
  const struct
  {
    const char *text, *err;
  } cases[] = {
    {"const \"A\" integer\n", "b:1: a value is missing or extra"},
    {"# A\n\nconst \"A\" integer 1 2\n", "b:3: a value is missing or extra"},
    {"const \"A\" integer 1x\n", "b:1: a bad value"},
    {"const \"A\" string x\n", "b:1: a bad value"},
    {"const \"A\" bool yes\n", "b:1: a bad value"},
    {"const \"A\" null 1\n", "b:1: a value after a type that takes none"},
    {"const \"A\" word 1\n", "b:1: unknown type"},
    {"const \"A\"\n", "b:1: a type is missing"},
    {"const A integer 1\n", "b:1: a name in quotes is missing"},
    {"const \"A\" string \"x\n", "b:1: an unterminated string or an unknown escape"},
    {"const \"A\" string \"\\q\"\n", "b:1: an unterminated string or an unknown escape"},
    {"global \"g\" integer 1\n", "b:1: extra tokens"},
    {"thing \"A\"\n", "b:1: unknown entry"},
    {"slot \"A\" integer 1\n", "b:1: a slot without a table or class before it"},
    {"const \"A\" integer 1\nslot \"B\" integer 1\n", "b:2: a slot without a table or class before it"},
    {"module \"m\" table\nslot \"t\" table\n", "b:2: a slot without a table or class before it"},
  };
  for (const auto &c : cases)
  {
    write("b", c.text);
    const ToolRunResult r = run({"--bindings", "b", "a.nut"});
    EXPECT_EQ(r.status, 2) << c.text;
    // The constants of a file that does not load are not added.
    EXPECT_EQ(r.err, std::string("nivlocheck: bindings ") + c.err + "\na.nut:1:7: ERROR: Unknown variable [A]\n") << c.text;
  }
  // A file that cannot be opened has no line to name, so the message carries only its name.
  const ToolRunResult none = run({"--bindings", "none", "a.nut"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "nivlocheck: bindings none: cannot be read\na.nut:1:7: ERROR: Unknown variable [A]\n");
}
} // namespace
