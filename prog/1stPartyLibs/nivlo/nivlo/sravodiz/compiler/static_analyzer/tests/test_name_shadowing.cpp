// The name-shadowing pass through the kit: which declarations hide a visible name, and where it says so.
#include <arena.h>
#include <gtest/gtest.h>
#include <static_analyzer/name_shadowing_checker.h>
#include <testlib/analyzerKit.h>
#include <testlib/treeLine.h>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// Checks which declarations are reported for hiding a visible name, and at which position. Most
// cases go through the kit, which translates and analyses the source, so lines from other rules
// can stand before those of this pass. Declarations that the code generator refuses do not get
// that far; for them `shadowing_of` parses the source and runs the checker on the tree by itself.
// The small builders make the expected lines, so a row gives just the place, the two kinds and the
// name.
std::string hides(const char *where, const char *what, const char *name, const char *hidden)
{
  return std::string(where) + ": WARNING: w227 (ident-hides-ident) " + what + " '" + name + "' hides " + hidden +
    " with the same name.";
}

// The rule pass runs first: its reports of names never read come before those of this pass.
std::string unused(const char *where, const char *what, const char *name)
{
  return std::string(where) + ": WARNING: w228 (declared-never-used) " + what + " '" + name +
    "' was declared but never used.";
}

// The place is that of the inner, hiding declaration, and the message names the kinds of both.
// Locals and functions are reported at their keyword, so `  local t = 2` gives column 2, while
// parameters, loop variables and exceptions are reported at the name. Names with a leading
// underscore, `vargv`, and table or class members give no report.
TEST(NameShadowing, DeclarationsThatHideAVisibleName)
{
  const struct
  {
    const char *source;
    // The order matters, as the lists are compared element by element. In the `foreach` row the
    // two unused loop variables come first and the hidden `i` after them, although the latter
    // shares a position with the first line.
    Lines expected;
  } cases[] = {
    {"local x = 1\nlocal function f(x) { return x }\nreturn f(x)\n",
      {hides("2:17", "parameter", "x", "variable")}},
    {"local e = 1\ntry { throw 1 } catch (e) { }\nreturn e\n", {hides("2:23", "exception", "e", "variable")}},
    {"local i = 0\nforeach (i, v in [1]) { }\nreturn i\n",
      {unused("2:9", "iteration variable", "i"), unused("2:12", "iteration variable", "v"),
        hides("2:9", "iteration variable", "i", "variable")}},
    {"local t = 1\nlocal function g() {\n  local t = 2\n  return t\n}\nreturn g() + t\n",
      {hides("3:2", "variable", "t", "variable")}},
    {"local v = 1\nlocal function g() {\n  let v = 2\n  return v\n}\nreturn g() + v\n",
      {hides("3:2", "binding", "v", "variable")}},
    {"local function f(a) {\n  return function(a) { return a }\n}\nreturn f\n",
      {unused("1:17", "parameter", "a"), hides("2:18", "parameter", "a", "parameter")}},
    {"local function f(...) {\n  return function(...) { return vargv }\n}\nreturn f\n", {}},
    {"local function f(_a) {\n  return function(_a) { return _a }\n}\nreturn f\n",
      {"2:18: WARNING: w291 (invalid-underscore) The name of parameter '_a' is invalid. The identifier is marked as "
       "unused with a prefix underscore, but it is used."}},
    // A destructured parameter is a hidden parameter named "@arg" and its position.
    {"local function f({a}) {\n  return function({b}) { return a + b }\n}\nreturn f\n", {}},
    {"local _tmp = 1\nlocal function f() { local _tmp = 2; return _tmp }\nreturn f() + _tmp\n", {}},
    {"local a = @() @() 1\nreturn a\n", {}}, // nested anonymous functions of one line
    {"local x = 1\nlocal tbl = { x = 2, function y() { return 3 } }\nlocal function y() {}\nreturn [tbl, y, x]\n", {}},
    {"local m = 1\nclass C { m = 1; function m2() {} }\nlocal function h() { return C }\nreturn [h, m]\n", {}},
    // A function declaration is checked once, as the function's own name.
    {"local t = 1\nlocal function g() {\n  local function t() { return 2 }\n  return t()\n}\nreturn [g, t]\n",
      {hides("3:8", "function", "t", "variable")}},
    {"local t = 1\nlocal function g() {\n  function t() { return 2 }\n  return t()\n}\nreturn [g, t]\n",
      {hides("3:2", "function", "t", "variable")}},
    {"local t = 1\nlocal function g() {\n  local u = function t() { return 2 }\n  return u\n}\nreturn [g, t]\n",
      {"3:12: WARNING: w346 (binding-and-function-name) Binding and function name are not the same ('u' and 't').",
        hides("3:12", "function", "t", "variable")}},
    {"local x = 1\nlocal function f(x) { return x } // -w227\nreturn f(x)\n", {}},
    {"local x = 1\nlocal function f(x) { return x } // -ident-hides-ident\nreturn f(x)\n", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sqatest::analyze(c.source), c.expected) << c.source;
}

// A name supplied by the host counts as an import, and hiding it is reported just like hiding a
// local.
TEST(NameShadowing, HostBindingsAreImports)
{
  // The code generator refuses a local or a function named like a binding; parameters, loop and exception
  // variables reach the analysis.
  const char *source = "local function f(print) { return print }\n"
                       "foreach (print in [1]) {}\n"
                       "try { throw 1 } catch (print) {}\n"
                       "return f\n";
  // This line does not depend on the bindings. The parameter is read, and an unread exception
  // variable is not reported, so the loop variable is the one unused name.
  const std::string loopVariable = unused("2:9", "iteration variable", "print");
  // The bindings hold a different name, so nothing is hidden and the unused line stands alone.
  // With `print` among them, the parameter, the loop variable and the exception add one line each.
  EXPECT_EQ(sqatest::analyze(source, sqatest::names_table({"other"})), Lines{loopVariable});
  EXPECT_EQ(sqatest::analyze(source, sqatest::names_table({"print"})),
    (Lines{loopVariable, hides("1:17", "parameter", "print", "import"), hides("2:9", "iteration variable", "print", "import"),
      hides("3:23", "exception", "print", "import")}));
  // The base globals contain `print` too, which gives the same total: one unused line and three
  // hidden imports.
  EXPECT_EQ(sqatest::analyze(source, sqatest::base_globals()).size(), 4u);
}

// The pass alone over a parsed tree: declarations the code generator refuses still reach it from a host that
// analyses a tree it did not translate.
Lines shadowing_of(const char *source)
{
  sqtest::ParseHarness h(source, true);
  SQCompilation::RootBlock *root = h.parse();
  // ASSERT cannot be used in a function that returns a value, so the failure is noted here and the
  // null root is handled by the early return.
  EXPECT_NE(root, nullptr) << source;
  if (!root)
    return {};
  // Messages from parsing are dropped, so what is collected below comes from this pass alone.
  h.recorder.diags.clear();
  Lines out;
  {
    Arena arena(h.alloc, "Analyzer");
    // The context receives the comments of the parse, from which suppressions are read, and
    // reports through the harness's own VM, so the messages end up in its recorder.
    SQCompilation::SQCompilationContext ctx(h.recorder.host(), &arena, "test.nut", h.source.data(), h.source.size(),
      h.comments, true);
    SQCompilation::NameShadowingChecker checker(ctx);
    root->visit(&checker);
    // The messages are copied into strings of their own before the arena is released.
    for (const sqtest::DiagRecord &d : h.recorder.diags)
      out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message);
    arena.release();
  }
  return out;
}

// Two declarations in the same scope count as hiding as well, not just an inner one over an outer
// one. No unused lines appear here, because the rule pass does not run.
TEST(NameShadowing, DeclarationsTheCodeGeneratorRefuses)
{
  const struct
  {
    const char *source;
    // An enum is compared as a whole and then by its constants under their qualified names. `Color
    // { Red, Blue }` inside a scope that already has `Color { Red }` therefore gives two lines,
    // for `Color` and for `Color.Red`, and none for `Blue`. The underscore exemption holds here
    // too.
    Lines expected;
  } cases[] = {
    {"local x = 1\n{\n  local x = 2\n}\n", {hides("3:2", "variable", "x", "variable")}},
    {"local x\nlocal x\n", {hides("2:0", "variable", "x", "variable")}},
    {"function f(a) { local a = 1 }\n", {hides("1:16", "variable", "a", "parameter")}},
    {"function f() { local e = 1; try { g() } catch (e) {} }\n", {hides("1:47", "exception", "e", "variable")}},
    {"enum Color { Red }\n{ enum Color { Red, Blue } }\n",
      {hides("2:2", "enum", "Color", "enum"), hides("2:15", "enum const", "Color.Red", "enum const")}},
    {"const C = 1\n{ const C = 2 }\n", {hides("2:2", "const", "C", "const")}},
    {"function foo() {}\nfunction foo() {}\n", {hides("2:0", "function", "foo", "function")}},
    {"let f = 1\nlet f = 2\n", {hides("2:0", "binding", "f", "binding")}},
    {"local _a = 1\nlocal _a = 2\n", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(shadowing_of(c.source), c.expected) << c.source;
}
} // namespace
