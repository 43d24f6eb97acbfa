// The call rules: argument counts and positions against script functions and host closures, format strings,
// same arguments, callbacks, name-listed functions, persist ids and unused results.
#include <gtest/gtest.h>
#include <sqbaselib.h>
#include <string.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// One body serves the three natives, because the cases depend on the parameter check and the name
// set on each closure. Returning 0 means that no value was pushed.
SQInteger native_fn(HSRAVODIZVM) { return 0; }

// Bindings: script functions `closure` (a, ...), `withDefault` (a, b = 1) and `fixed` (my_a, b),
// and natives checking 0, 3 and -3 arguments.
sqatest::BindingsMaker host_functions()
{
  // The maker's result is the table it leaves on the stack. Both early returns keep that table
  // there, so a failing host script is recorded as a test failure and the caller still finds its
  // bindings, though without functions.
  return [](HSRAVODIZVM v) {
    sq_newtable(v);
    // The functions have no names of their own and share one line, so messages call each of them
    // (host.nut:1).
    const char *src = "return { closure = function(a, ...) {}, withDefault = function(a, b = 1) {}, fixed = function(my_a, b) {} }";
    // This is the absolute index of the bindings table. It stays valid while values are pushed
    // above it, unlike a negative index.
    const SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compile(v, src, SQInteger(strlen(src)), "host.nut", SQTrue, nullptr)))
    {
      ADD_FAILURE() << "the host script does not compile";
      return;
    }
    // The root table is passed as the script's "this", which is the one argument counted in the
    // call.
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)))
    {
      ADD_FAILURE() << "the host script fails";
      sq_settop(v, top);
      return;
    }
    for (const char *name : {"closure", "withDefault", "fixed"})
    {
      sq_pushstring(v, name, -1);
      sq_pushstring(v, name, -1);
      // The key is pushed twice because sq_get replaces the upper copy with the value and
      // sq_newslot needs the lower one. With both copies on the stack, the script's returned table
      // is at -3.
      sq_get(v, -3);
      sq_newslot(v, top, SQFalse);
    }
    // Drops the script closure and its returned table, so that the bindings table is on top again
    // and -3 finds it in the next loop.
    sq_settop(v, top);
    // The check counts the hidden "this": 3 allows exactly two written arguments. Zero switches
    // the check off, so anyArgs accepts both calls below.
    const struct { const char *name; SQInteger check; } natives[] = {{"anyArgs", 0}, {"exactly2", 3}, {"atLeast2", -3}};
    for (const auto &n : natives)
    {
      sq_pushstring(v, n.name, -1);
      sq_newclosure(v, native_fn, 0);
      // The check and the name are set while the closure is on top, because sq_newslot pops it
      // together with its key. The null type mask leaves argument types unchecked.
      sq_setparamscheck(v, n.check, nullptr);
      sq_setnativeclosurename(v, -1, n.name);
      sq_newslot(v, -3, SQFalse);
    }
  };
}

// A default widens the accepted range, here to 1..2, and a vararg function gets the largest 32-bit
// integer as its upper bound. Each count report is followed by a hint at the function: 1:8 for the
// script function f, but 1:0 for functions from the host.
TEST(AnalyzerRulesCalls, ArgumentCountsAndPositions)
{
  // A position is reported when an argument's name matches another parameter. In f(b, a),
  // parameter a is found at column 15 and b at column 12, so the list follows the parameters and
  // not the columns. Case and underscores are ignored: my_a matches myA, and B matches b. A callee
  // chosen by a condition is checked against both functions, and f(1) fails the one that takes
  // two. Callees without a name bring no report.
  sqatest::run_rule_cases({
    {"a let-bound function with a default", "let f = function(a, b = 1) { return a + b }\nreturn [f(), f(1), f(1, 2), f(1, 2, 3)]\n", {"2:8: WARNING: w288 (param-count) Function 'f' (1..2 parameters) is called with the wrong number of arguments (0).",
        "1:8: HINT: h314 (see-other) You can find the function here.",
        "2:28: WARNING: w288 (param-count) Function 'f' (1..2 parameters) is called with the wrong number of arguments (3).",
        "1:8: HINT: h314 (see-other) You can find the function here."}},
    {"a vararg function", "let f = function(a, ...) { return [a, vargv] }\nreturn [f(), f(1, 2, 3)]\n", {"2:8: WARNING: w288 (param-count) Function 'f' (1..2147483647 parameters) is called with the wrong number of arguments (0).",
        "1:8: HINT: h314 (see-other) You can find the function here."}},
    {"arguments in the wrong positions", "let f = function(a, b) { return a + b }\nlet g = function(myA, b) { return myA + b }\nlocal function h(a, b, B, my_a) {\n  return [f(b, a), g(B, my_a)]\n}\nreturn h\n", {"4:15: WARNING: w289 (param-pos) The function parameter 'a' seems to be in the wrong position.",
        "4:12: WARNING: w289 (param-pos) The function parameter 'b' seems to be in the wrong position.",
        "4:24: WARNING: w289 (param-pos) The function parameter 'mya' seems to be in the wrong position.",
        "4:21: WARNING: w289 (param-pos) The function parameter 'b' seems to be in the wrong position."}},
    {"a conditional callee", "local function h(c) {\n  let f = c ? @(a) a : @(a, b) a + b\n  return f(1)\n}\nreturn h\n", {"3:9: WARNING: w337 (conditional-arity-mismatch) Call with 1 arguments, but 'f' may hold a function taking 2 parameters."}},
    {"host closures and natives",
      "local function h(b, my_a) {\n  return [closure(), closure(1), closure(1, 2, 3, 4), withDefault(), withDefault(1, 2), fixed(1), fixed(b, my_a), anyArgs(), anyArgs(1, 2, 3),\n"
      "    exactly2(1), exactly2(1, 2), atLeast2(), atLeast2(1, 2, 3, 4)]\n}\nreturn h\n",
      {"2:10: WARNING: w288 (param-count) Function '(host.nut:1)' (1..2147483647 parameters) is called with the wrong number of arguments (0).",
        "1:0: HINT: h314 (see-other) You can find the function here.",
        "2:54: WARNING: w288 (param-count) Function '(host.nut:1)' (1..2 parameters) is called with the wrong number of arguments (0).",
        "1:0: HINT: h314 (see-other) You can find the function here.",
        "2:88: WARNING: w288 (param-count) Function '(host.nut:1)' (2..2 parameters) is called with the wrong number of arguments (1).",
        "1:0: HINT: h314 (see-other) You can find the function here.",
        "2:107: WARNING: w289 (param-pos) The function parameter 'my_a' seems to be in the wrong position.",
        "2:104: WARNING: w289 (param-pos) The function parameter 'b' seems to be in the wrong position.",
        "3:4: WARNING: w288 (param-count) Function 'exactly2' (2..2 parameters) is called with the wrong number of arguments (1).",
        "1:0: HINT: h314 (see-other) You can find the function here.",
        "3:33: WARNING: w288 (param-count) Function 'atLeast2' (1..2147483647 parameters) is called with the wrong number of arguments (0).",
        "1:0: HINT: h314 (see-other) You can find the function here."}, host_functions()},
    {"callees without a name", "local function h(f, a, b) {\n  return [f()(), (a ?? b)(), [f][0]()]\n}\nreturn h\n", {}},
  });
}

TEST(AnalyzerRulesCalls, FormatStringsAndSameArguments)
{
  // "%%" takes no argument, so "100%% of %d" fits one, while a lone trailing "%" is reported as a
  // mismatch. A first argument that isn't a literal can't be counted and is skipped. Same
  // arguments are compared by structure, so a.b equals (a.b); min with three arguments is left
  // alone even when two of them repeat.
  sqatest::run_rule_cases({
    {"format strings of a log function", "local function logWarn(...) {}\nlocal function h(a, b) {\n  logWarn(\"%d %s\", a)\n  logWarn(\"%d %s\", a, b)\n  logWarn(\"100%% of %d\", a)\n  logWarn(\"trailing %\")\n  logWarn(a)\n}\nreturn h\n", {"3:10: WARNING: w231 (format-arguments-count) Format string: arguments count mismatch.",
        "6:10: WARNING: w231 (format-arguments-count) Format string: arguments count mismatch."}},
    {"the same arguments", "local function h(math, Math, a, x, y, v, lo, min, clamp) {\n  return [math.min(x, x), Math.max(a.b, (a.b)), clamp(v, lo, lo), min(x, x, y), min(x, y)]\n}\nreturn h\n", {"2:10: WARNING: w338 (same-args-in-call) Both arguments of 'min' are the same expression.",
        "2:26: WARNING: w338 (same-args-in-call) Both arguments of 'max' are the same expression.",
        "2:48: WARNING: w338 (same-args-in-call) Both arguments of 'clamp' are the same expression."}},
  });
}

TEST(AnalyzerRulesCalls, CallbacksAndListedNames)
{
  // The map callback returns on one path only, so the callback rule and the general path rule both
  // report it at 3:11. For each, a computed value is reported but a call such as print(v) isn't. A
  // repeated persist id is reported at its later use, and persist without arguments is skipped.
  // Among unused results, assignments and increments count as effects, and isOk(a > 1) stays
  // silent although isOk(a) is reported.
  sqatest::run_rule_cases({
    {"callbacks", "local function h(list) {\n  list.filter(@(v) [v])\n  list.map(function(v) { if (v) return 1 })\n  list.each(@(v) v + 1)\n  list.each(@(v) print(v))\n  return list.filter(@(v) v > 1)\n}\nreturn h\n", {"2:14: WARNING: w308 (bool-lambda-required) Function 'filter' requires lambda which returns boolean.",
        "3:11: WARNING: w320 (callback-should-return-value) Callback passed to 'map' must return a value.",
        "3:11: WARNING: w225 (all-paths-return-value) Not all control paths return a value.",
        "4:12: WARNING: w322 (callback-should-not-return) Callback passed to 'each' should not return a value."}, sqatest::base_globals()},
    {"parent directories", "local a = require(\"../x.nut\")\nlocal b = require(\"..a/../y.nut\")\nreturn [a, b]\n", {"1:10: WARNING: w280 (forbidden-parent-dir) Access to the parent directory is forbidden in this function."}, sqatest::names_table({"require"})},
    {"persist ids", "let a = persist(\"id\", @() 1)\nlet b = persist(\"id\", @() 2)\nlet c = persist(\"other\", @() 3)\nlet d = persist()\nreturn [a, b, c, d]\n", {"2:16: WARNING: w293 (duplicate-persist-id) Duplicate id 'id' passed to 'persist'."}, sqatest::names_table({"persist"})},
    {"a function that must be called from the root", "keepref(1)\nlocal function h() { keepref(2) }\nreturn h\n", {"2:21: WARNING: w297 (call-from-root) Function 'keepref' must be called from the root scope."}, sqatest::names_table({"keepref"})},
    {"unused results", "local function h(a, list, isOk) {\n  a + 1\n  a = 2\n  a++\n  list.len()\n  isOk(a)\n  isOk(a > 1)\n}\nreturn h\n", {"2:2: WARNING: w221 (result-not-utilized) Result of operation is not used.",
        "5:2: WARNING: w238 (named-like-should-return) Function name 'len' implies a return value, but its result is never used.",
        "6:2: WARNING: w238 (named-like-should-return) Function name 'isOk' implies a return value, but its result is never used."}},
  });
}

TEST(AnalyzerRulesCalls, PersistIdsAreKeptPerFile)
{
  // Both files register the same id within one run. An id list carried over from a.nut would
  // report b.nut, so the empty result shows that it starts anew for each file.
  const char *src = "let a = persist(\"id\", @() 1)\nreturn a\n";
  EXPECT_EQ(sqatest::analyze_files({{"a.nut", src}, {"b.nut", src}}, sqatest::names_table({"persist"})),
    std::vector<std::string>{});
}
} // namespace
