// What the rule engine itself reports: unused names, binding styles, destructured host values, imports,
// requires, and global constants and enums across files; and what it survives.
#include <gtest/gtest.h>
#include <sqbaselib.h>
#include <string.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// The table a script returns, as the bindings: host values of every kind.
sqatest::BindingsMaker script_bindings(const char *source)
{
  // The lambda keeps only the pointer, so the text must outlive the returned maker; the callers
  // here pass literals. Whatever happens, it leaves exactly one new value on the stack: the
  // script's result, or null after a failed compile or run.
  return [source](HSRAVODIZVM v) {
    const SQInteger top = sq_gettop(v);
    // The new table gets the base library and then serves as the compile-time bindings, so the
    // script can call base functions by name. It stays on the stack until the script has run,
    // because sq_getstackobj adds no reference of its own.
    sq_newtable(v);
    sq_registerbaselib(v);
    HSQOBJECT base;
    sq_getstackobj(v, -1, &base);
    // A failed compile leaves only the base table to drop, so the stack goes back to top and null
    // takes the place of the result.
    if (SQ_FAILED(sq_compile(v, source, SQInteger(strlen(source)), "bindings.nut", SQTrue, &base)))
    {
      ADD_FAILURE() << "the bindings script does not compile";
      sq_settop(v, top);
      sq_pushnull(v);
      return;
    }
    // The root table is the call's one argument and becomes the script's `this`. A successful call
    // pushes the result above the closure; a failed one pushes nothing, which is why a null is
    // added at the end.
    sq_pushroottable(v);
    const bool ran = SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue));
    if (!ran)
      ADD_FAILURE() << "the bindings script fails";
    // The base table, the closure, the result: the result alone stays.
    sq_remove(v, top + 1);
    // The same index serves twice because the first removal shifts the rest down. With top = 0 the
    // slots are base 1, closure 2, result 3; after both removals the result sits in slot 1.
    sq_remove(v, top + 1);
    if (!ran)
      sq_pushnull(v);
  };
}

// Pins two things at once: which names count as unused, and the order of the reports. Each name in
// the script is a separate case, so adding or moving a script line shifts the expected positions.
TEST(AnalyzerReports, UnusedNamesInSourceOrderPerScope)
{
  // In `f`, x is unread and has no underscore, _y is read in spite of its underscore, and _z is
  // unread and silent. `n = 1` only writes, so n stays unused, while `m = m + 1` reads m and
  // clears it. The unread catch variable err gives no report either.
  const Lines got = sqatest::analyze("local b = 1\n"
                                     "local a = 2\n"
                                     "local _c = 3\n"
                                     "local function f(x, _y, _z) { return _y }\n"
                                     "local function unusedFn() {}\n"
                                     "enum E { A = 1 }\n"
                                     "local n = 0\n"
                                     "n = 1\n"
                                     "local m = 0\n"
                                     "m = m + 1\n"
                                     "local function g() {\n"
                                     "  foreach (_i, v in [1]) { print(_i) }\n"
                                     "  try { g() } catch (err) {}\n"
                                     "}\n"
                                     "return [f, g]\n",
    sqatest::names_table({"print"}));
  EXPECT_EQ(got,
    (Lines{"4:17: WARNING: w228 (declared-never-used) parameter 'x' was declared but never used.",
      "4:20: WARNING: w291 (invalid-underscore) The name of parameter '_y' is invalid. The identifier is marked as "
      "unused with a prefix underscore, but it is used.",
      "12:11: WARNING: w291 (invalid-underscore) The name of iteration variable '_i' is invalid. The identifier is "
      "marked as unused with a prefix underscore, but it is used.",
      "12:15: WARNING: w228 (declared-never-used) iteration variable 'v' was declared but never used.",
      "1:6: WARNING: w228 (declared-never-used) variable 'b' was declared but never used.",
      "2:6: WARNING: w228 (declared-never-used) variable 'a' was declared but never used.",
      "5:15: WARNING: w228 (declared-never-used) variable 'unusedFn' was declared but never used.",
      "6:0: WARNING: w228 (declared-never-used) enum 'E' was declared but never used.",
      "7:6: WARNING: w228 (declared-never-used) variable 'n' was declared but never used."}));
  EXPECT_EQ(sqatest::analyze("return 1\n", sqatest::names_table({"unused_binding"})), Lines{})
    << "host bindings are never reported";
  // Inside a loop the muted pass reports nothing: one report per place.
  EXPECT_EQ(sqatest::analyze("local function f(c) {\n  while (c) {\n    local t = 1\n  }\n}\nreturn f\n"),
    Lines{"3:10: WARNING: w228 (declared-never-used) variable 't' was declared but never used."});
}

// Both checks depend on how the declaration is written: the first on the words after `let`, the
// second on the two names a function ends up with.
TEST(AnalyzerReports, BindingStyles)
{
  // The tab in the second line shows that any blank may separate `let` from `class`. `functionx`
  // and `classy` merely begin with a keyword and must pass. `g` takes a nameless function, so
  // there is no second name to compare.
  const Lines got = sqatest::analyze("let function foo() {}\n"
                                     "let\tclass Foo {}\n"
                                     "let functionx = 1\n"
                                     "let classy = 2\n"
                                     "let f = function bar() {}\n"
                                     "let g = function() {}\n"
                                     "let h = (function baz() {})\n"
                                     "return [foo, Foo, functionx, classy, f, g, h]\n");
  // Columns count from zero: in `let f = function bar` the function starts at column 8. For `h`
  // the column is 9, one past the parenthesis, so the check looks through the parentheses to the
  // function itself.
  EXPECT_EQ(got, (Lines{"1:0: WARNING: w344 (let-function-style) 'let function' is legacy style; the plain form "
                        "already declares a non-reassignable binding.",
                   "2:0: WARNING: w344 (let-function-style) 'let class' is legacy style; the plain form already "
                   "declares a non-reassignable binding.",
                   "5:8: WARNING: w346 (binding-and-function-name) Binding and function name are not the same ('f' "
                   "and 'bar').",
                   "7:9: WARNING: w346 (binding-and-function-name) Binding and function name are not the same ('h' "
                   "and 'baz')."}));
  // A position directive can put a declaration on a line the text does not have: nothing to read there.
  EXPECT_EQ(sqatest::analyze("local x = 1\n#pos:900:3\nlet function late() {}\nreturn [x, late]\n"), Lines{});
}

// Imports and requires both look for repeated modules, but with different memory: imports are
// compared by field and by form, requires by module name alone.
TEST(AnalyzerReports, ImportsAndRequires)
{
  // Every imported name except q is left unread, and q is also listed twice. The names are in the
  // host table as well, which neither silences the unused-import reports nor adds any about
  // hiding.
  const Lines imports = sqatest::analyze("from \"m\" import p as y, q, q\n"
                                         "from \"mod\" import *\n"
                                         "from \"mod\" import r\n"
                                         "from \"mod2\" import *\n"
                                         "from \"mod2\" import *\n"
                                         "import \"whole\" as w\n"
                                         "return q\n",
    sqatest::names_table({"y", "q", "r", "w"}));
  EXPECT_EQ(imports,
    (Lines{"1:27: WARNING: w332 (duplicate-import) Imported field 'q' is listed more than once.",
      "3:18: WARNING: w333 (wildcard-and-named-import) Module 'mod' is imported both with '*' and by explicit names.",
      "5:19: WARNING: w333 (wildcard-and-named-import) Module 'mod2' is imported both with '*' and by explicit names.",
      "1:16: WARNING: w230 (imported-never-used) Imported field 'y' was never used.",
      "3:18: WARNING: w230 (imported-never-used) Imported field 'r' was never used.",
      "6:18: WARNING: w230 (imported-never-used) Imported field 'w' was never used."}));

  // No require_optional among the bindings: nothing is resolved, a second top-level require is still noted.
  const Lines required = sqatest::analyze("let a = require(\"m\")\n"
                                          "let b = require(\"m\")\n"
                                          "let c = require(\"n\") // -skip-require\n"
                                          "let d = require(\"n\")\n"
                                          "let inner = @() require(\"m\")\n"
                                          "return [a, b, c, d, inner]\n",
    sqatest::names_table({"require"}));
  EXPECT_EQ(required, (Lines{"2:8: WARNING: w241 (already-required) Module 'm' has been required already.",
                        "4:8: WARNING: w241 (already-required) Module 'n' has been required already."}));
}

// The host's require_optional answering badly: an error, null, or no function at all. Each is a missing
// module (with the hint on), and the stack is left as it was (the kit checks it).
TEST(AnalyzerReports, ARequireOptionalThatFailsIsAMissingModule)
{
  // One script serves all the cases; only the host's require_optional and the configuration
  // change, so any difference in the reports comes from those two.
  const char *source = "let a = require_optional(\"m\")\nreturn a\n";
  const char *config = "report_missing_modules = yes\n";
  // Null, a thrown error and a value that cannot be called all lead to this single line. The
  // host's own error text must not appear beside it.
  const Lines missing{"1:8: HINT: h313 (missing-module) Module 'm' not found, or it returns null."};
  EXPECT_EQ(sqatest::analyze(source, script_bindings("return {require_optional = @(n) null}"), config), missing);
  EXPECT_EQ(sqatest::analyze(source, script_bindings("return {require_optional = function(n) { throw \"no\" }}"),
              config),
    missing);
  EXPECT_EQ(sqatest::analyze(source, script_bindings("return {require_optional = 5}"), config), missing);
  EXPECT_EQ(sqatest::analyze(source, script_bindings("return {require_optional = @(n) null}")), Lines{})
    << "the hint is off by default";
  // Here the call succeeds and the probe shows a table, the real return value of the host
  // function. The question mark is the possible null, kept even though this particular call
  // returned a table.
  EXPECT_EQ(sqatest::probe("let a = require_optional(\"m\")\nprobe(a)\n",
              script_bindings("return {require_optional = @(n) {name = n}}")),
    Lines{"2: a=INITIAL(table)?"})
    << "the value is the module; require_optional is among the functions that can return null";
}

TEST(AnalyzerReports, DestructuredHostValues)
{
  // `keep` is also a member of the returned table, so the weak references to it stay alive. The
  // table behind `d` has no other holder and is gone at once, which makes `d` a dead reference.
  // `probe` takes any number of arguments because the functions below pass from two to five.
  const char *hostValues = "let C = class { a = 1; function m() {} }\n"
                           "let keep = {}\n"
                           "return {\n"
                           "  tbl = {a = 1, w = keep.weakref(), d = {}.weakref()}, arr = [1], cls = C, inst = C(),\n"
                           "  int = 5, nul = null, weak = keep.weakref(), keep, probe = @(...) null\n"
                           "}\n";
  // Each function destructures one kind of host value: t1 a table, t2 an array that is too short,
  // t3 a class, t4 an instance. t5 collects the mismatches, such as an array pattern on a table.
  // Its last pattern reads null but has a default, so i takes the default and no report is
  // expected for it.
  const char *source = "local function t1() { let {a, w, d, z = 3} = tbl; probe(a, w, d, z) }\n"
                       "local function t2() { let [x, y = 2, u] = arr; probe(x, y, u) }\n"
                       "local function t3() { let {a = 0, m} = cls; probe(a, m) }\n"
                       "local function t4() { let {a, m = null} = inst; probe(a, m) }\n"
                       "local function t5() {\n"
                       "  let [e] = tbl\n"
                       "  let {f} = arr\n"
                       "  let {g} = int\n"
                       "  let [h] = weak\n"
                       "  let {i = 1} = nul\n"
                       "  probe(e, f, g, h, i)\n"
                       "}\n"
                       "return [t1, t2, t3, t4, t5]\n";
  // Found members carry their values (a dead weak reference is null); missing ones take their defaults, and
  // one without a default is reported.
  EXPECT_EQ(sqatest::probe(source, script_bindings(hostValues)),
    (Lines{"1: a=INITIAL(1) w=INITIAL(table) d=INITIAL(null)? z=INITIAL", "2: x=INITIAL(1) y=INITIAL u=UNKNOWN",
      "3: a=INITIAL(1) m=INITIAL(function)", "4: a=INITIAL(1) m=INITIAL(function)?",
      "11: e=UNKNOWN f=UNKNOWN g=UNKNOWN h=UNKNOWN i=INITIAL"}));
  // A weak reference read from the bindings is its target already.
  EXPECT_EQ(sqatest::analyze(source, script_bindings(hostValues)),
    (Lines{"2:22: WARNING: w309 (missing-destructured-value) No value for 'u' in destructured declaration.",
      "6:2: WARNING: w310 (destructured-type) Destructured type mismatch, right side is table.",
      "7:2: WARNING: w310 (destructured-type) Destructured type mismatch, right side is array.",
      "8:2: WARNING: w310 (destructured-type) Destructured type mismatch, right side is integer.",
      "9:2: WARNING: w310 (destructured-type) Destructured type mismatch, right side is table."}));
}

// The repeated name lies in two files, so it can be found only once the globals of both have been
// gathered.
TEST(AnalyzerReports, GlobalConstantsAndEnumsReachTheCrossFileReport)
{
  // LIMIT is defined in both files and Kind in one, so the enum acts as the control: a global name
  // defined once must stay silent.
  const Lines got = sqatest::analyze_files({{"a.nut", "global const LIMIT = 1\nglobal enum Kind { A }\nreturn LIMIT\n"},
    {"b.nut", "global const LIMIT = 2\nreturn LIMIT\n"}});
  // Both places are reported, the first definition as well as the second, each under its own file
  // name.
  EXPECT_EQ(got, (Lines{"a.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'LIMIT'.",
                   "b.nut:1:0: WARNING: w307 (global-id-redef) Redefinition of existing global name 'LIMIT'."}));
}

// Covers inputs whose size or shape could defeat a fixed buffer, a recursive walk or a walk that
// does not notice it has been somewhere before.
TEST(AnalyzerReports, LongNamesChainsAndCyclesAreWalked)
{
  // Dotted names around the 128-byte buffer and far beyond it find the enumerator they name.
  for (size_t length : {size_t(127 - 2), size_t(128 - 2), size_t(10000)})
  {
    // The prefix `E.` adds two characters, so the three dotted names are 127, 128 and 10,002 long.
    // With the closing zero byte the first just fills 128 bytes and the second needs one more.
    const std::string entry(length, 'n');
    // The named enumerator is null and its neighbour M is 1, so the question mark appears only if
    // the full name was matched. A name cut short would find no entry and lose the mark.
    EXPECT_EQ(sqatest::probe("enum E { " + entry + " = null, M = 1 }\nlet x = E." + entry + "\nprobe(x)\nreturn x\n"),
      Lines{"3: x=INITIAL?"})
      << length;
  }
  // 100,000 constants each naming the previous one.
  std::string chain = "const c0 = null\n";
  for (int i = 1; i < 100000; ++i)
    chain += "const c" + std::to_string(i) + " = c" + std::to_string(i - 1) + "\n";
  chain += "let last = c99999\nprobe(last)\nreturn last\n";
  // Only c0 is null, so the question mark shows that the walk went through the whole chain. A walk
  // using one call frame per link would need about 100,000 of them.
  EXPECT_EQ(sqatest::probe(chain), Lines{"100002: last=INITIAL?"});
  // Cycles of assignments, breaks and continues deep in nested functions and loops, try/catch in loops.
  EXPECT_EQ(sqatest::analyze("#allow-switch-statement\n"
                             "local function f(a, c) {\n"
                             "  local b = a\n"
                             "  local d = b\n"
                             "  a = b; b = a; a = d; d = a\n"
                             "  while (c) {\n"
                             "    let g = function() {\n"
                             "      for (local i = 0; i < 3; i++) {\n"
                             "        switch (i) {\n"
                             "          case 1: break\n"
                             "          case 2: continue\n"
                             "        }\n"
                             "        try { a = b } catch (e) { continue }\n"
                             "      }\n"
                             "    }\n"
                             "    g()\n"
                             "  }\n"
                             "  return [a, b, d]\n"
                             "}\n"
                             "return f\n"),
    (Lines{"5:9: WARNING: w330 (assigned-back) Assignment writes back the value that was just copied from this expression.",
      "5:23: WARNING: w330 (assigned-back) Assignment writes back the value that was just copied from this expression.",
      "6:2: WARNING: w315 (invalid-indentation) Invalid indentation. Pay attention to lines 5 and 6."}));
}
} // namespace
