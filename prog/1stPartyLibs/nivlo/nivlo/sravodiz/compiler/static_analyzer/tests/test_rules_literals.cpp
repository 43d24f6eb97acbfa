// The literal, call and naming rules: forgotten substitutions, placeholder indexes, well-known method calls,
// strings compared with type names, and functions stored under a different name.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
// Braces in a string are harmless when something will fill them in, so the rule has to judge both
// the text and the place where the string stands.
TEST(AnalyzerRulesLiterals, ForgottenSubstitution)
{
  // A subst call on the string quiets the rule, with or without parentheses, but split or len on
  // it does not. As an argument, the string is accepted as the second one of loc and reported as
  // the first. In the second row a name directly between braces counts, even a single underscore,
  // while digits, inner spaces and a missing brace do not. The typed {p:tm=1} quiets its whole
  // text, so the {q} beside it is not reported.
  sqatest::run_rule_cases({
    {"where a braced name may stand", "local function h(x, loc) {\n  return [\"Hello {name}\", \"Hello {name}\".subst(x), \"Hello {name}\".split(x), x.split(\"Hello {name}\"),\n    loc(x, \"Hello {name}\"), loc(\"Hello {name}\"), (\"Hello {name}\").subst(x), \"Hello {name}\".len()]\n}\nreturn h\n", {"2:10: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?).",
        "2:51: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?).",
        "3:32: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?).",
        "3:76: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?)."}},
    {"texts that are not placeholders", "return [\"{1}\", \"{ name }\", \"a {b:i=1}\", \"{x\", \"{x}\", \"x{\", \"{_}\", \"t {p:tm=1} {q}\"]\n", {"1:46: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?).",
        "1:59: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?)."}},
    {"inside a function inside a call", "local function h(f) {\n  return f(function() { return \"{a}\" })\n}\nreturn h\n", {"2:31: WARNING: w271 (forgot-subst) '{}' found inside string (forgot 'subst' or '$' ?)."}},
  });
}

// Placeholders count from 0, so one argument fills {0} and leaves {1} without a value. Extra or
// exactly matching arguments are fine.
TEST(AnalyzerRulesLiterals, SubstitutionArguments)
{
  // The reported entries are those where a placeholder number equals the argument count: {1} with
  // one argument, {0} with none. Numbers further out, {2} with one argument or {30} with none, are
  // expected to stay quiet. A repeated {0}{0} gives one report, and {00} is read as 0 and named
  // {0} in the message. Without a call, "{0}".subst has no arguments to count.
  sqatest::run_rule_cases({
    {"placeholders and argument counts", "local function h(x, y) {\n  return [\"{0} and {1}\".subst(x), \"{0} and {2}\".subst(x), \"{30}\".subst(), \"{0} and {1}\".subst(x, y),\n    \"a {}\".subst(), \"{0\".subst(), \"{0}{0}\".subst(), \"{{0}}\".subst(), \"{ 1 }\".subst(), \"{00}\".subst()]\n}\nreturn h\n", {"2:10: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{1}' but only 1 argument(s) passed; it will be left as literal text.",
        "3:34: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{0}' but only 0 argument(s) passed; it will be left as literal text.",
        "3:52: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{0}' but only 0 argument(s) passed; it will be left as literal text.",
        "3:86: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{0}' but only 0 argument(s) passed; it will be left as literal text."}},
    {"the receiver in parentheses, and short texts", "local function h(x) {\n  return [(\"{0}{1}\").subst(x), \"{}\".subst(), x.subst(), \"{0}\".subst]\n}\nreturn h\n", {"2:11: WARNING: w334 (subst-argument-index) Substitution references positional placeholder '{1}' but only 1 argument(s) passed; it will be left as literal text."}},
  });
}

// These suggestions depend on the literal form of the argument or receiver, since that is where
// the cheaper equivalent is certain.
TEST(AnalyzerRulesLiterals, WellKnownCalls)
{
  // A literal array passed to extend gets the hint, but a variable, or the same literal in extra
  // parentheses, does not. __merge({}) is reported for a single empty table, not for two.
  // [].resize(10) has nothing to keep, whereas [1].resize(10) must preserve its element and is
  // left alone.
  sqatest::run_rule_cases({
    {"extend, __merge and resize", "local function h(a, b, x) {\n  a.extend([1, 2])\n  a.extend(b)\n  a.extend(([1]))\n  return [x.__merge({}), x.__merge({k = 1}), x.__merge({}, {}), [].resize(10), [1].resize(10)]\n}\nreturn h\n", {"2:2: HINT: h270 (extent-to-append) It is better to use 'append(A, B, ...)' instead of 'extend([A, B, ...])'.",
        "5:10: WARNING: w318 (merge-empty-table) '__merge({})' with an empty table is equivalent to 'clone'. Use 'clone' instead.",
        "5:64: WARNING: w319 (empty-array-resize) '[].resize(...)' is slower than 'array(...)'. Use 'array(...)' instead."}},
  });
}

// The columns point at the string rather than at the comparison: "  return [type(x) == " is 21
// characters long, hence "2:21".
TEST(AnalyzerRulesLiterals, TypeStrings)
{
  // A near miss such as "integr" brings a suggestion, and "xyz" is reported without one because no
  // type name is close. With typeof, "strng" is reported but "MyClass" is accepted, as a class can
  // answer typeof with a name of its own.
  sqatest::run_rule_cases({
    {"type() and typeof", "local function h(x) {\n  return [type(x) == \"integr\", type(x) == \"xyz\", typeof x == \"strng\", typeof x == \"MyClass\"]\n}\nreturn h\n", {"2:21: WARNING: w325 (invalid-type-string) Result of type() can never be 'integr'. Did you mean 'integer'?",
        "2:42: WARNING: w325 (invalid-type-string) Result of type() can never be 'xyz'.",
        "2:61: WARNING: w326 (invalid-typeof-string) Result of typeof can never be 'strng'. Did you mean 'string'?"}, sqatest::base_globals()},
  });
}

// A function stored under one name while carrying another shows the second in its own name, which
// misleads a reader. Functions without a name, including lambdas, have nothing to disagree with
// their key.
TEST(AnalyzerRulesLiterals, FunctionNames)
{
  // A computed key is compared too when it is a string that could be a function name: ["key"]
  // holding quux is reported, while "my-key" cannot be an identifier and is skipped. New slots
  // treat t.foo and t["foo"] alike. A local binding has its own warning, w346, and function foo2()
  // {} declares one name for both, so it cannot differ.
  sqatest::run_rule_cases({
    {"table members", "return {\n  foo = function bar() {},\n  baz = @() 1,\n  [\"my-key\"] = function qux() {},\n  [\"key\"] = function quux() {},\n  same = function same() {},\n  anon = function() {}\n}\n", {"2:8: WARNING: w256 (key-and-function-name) Key and function name are not the same ('foo' and 'bar').",
        "5:12: WARNING: w256 (key-and-function-name) Key and function name are not the same ('key' and 'quux')."}},
    {"class members", "return class {\n  foo = function bar() {}\n  function baz() {}\n}\n", {"2:8: WARNING: w256 (key-and-function-name) Key and function name are not the same ('foo' and 'bar')."}},
    {"new slots", "local t = {}\nt.foo <- function bar() {}\nt[\"foo\"] <- function bar() {}\nt.baz <- function baz() {}\nreturn t\n", {"2:9: WARNING: w256 (key-and-function-name) Key and function name are not the same ('foo' and 'bar').",
        "3:12: WARNING: w256 (key-and-function-name) Key and function name are not the same ('foo' and 'bar')."}},
    {"bindings", "local foo = function bar() {}\nfunction foo2() {}\nreturn [foo, foo2]\n", {"1:12: WARNING: w346 (binding-and-function-name) Binding and function name are not the same ('foo' and 'bar')."}},
  });
}
} // namespace
