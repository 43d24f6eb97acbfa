// The rule families' name lists read from a configuration file: each list the file extends gives its rule
// the new name, on top of the built-in entries, and the same source with the built-in lists alone stays quiet.
#include <gtest/gtest.h>
#include <testlib/analyzerKit.h>
#include <string>
#include <vector>

namespace
{
struct ConfiguredCase
{
  // Shared by both rows built from the case, so the expected lists tell which of the two failed.
  const char *what;
  // One setting in the form "list = names", with names separated by spaces: "other compute" adds
  // two entries and the source calls the second.
  const char *config;
  const char *source;
  std::vector<std::string> configured; // with the file
  std::vector<std::string> builtIn;    // after sq_resetanalyzerconfig() alone
};

// Each case is run twice with the same source and the same bindings, so the configuration text is
// the one thing that can explain a difference between the two results.
TEST(AnalyzerRulesConfigured, ListsFromAFile)
{
  // The sources call these functions without declaring them, so the table supplies the names in
  // both runs. The method push is missing from it because the script reaches push through a value,
  // not as a global name.
  const auto names = sqatest::names_table({"dofile", "fetch", "compute", "describe", "open_file", "register",
    "each_kept", "visit", "checkReady", "keepref"});
  // The root scope row is the one with a built-in result: keepref is reported with and without the
  // file, which shows that a configured list adds to the built-in entries and does not replace
  // them. The prefix row lists "check" and is matched by checkReady.
  const ConfiguredCase cases[] = {
    {"forbidden function", "forbidden_function = dofile\n", "dofile(\"x.nut\")\nreturn null\n", {"1:0: WARNING: w278 (forbidden-function) It is forbidden to call 'dofile' function."}, {}},
    {"result can be null", "function_can_return_null = fetch\n", "return fetch().x\n", {"1:7: WARNING: w248 (access-potentially-nulled) 'expression' can be null, but is used as a container without checking."}, {}},
    {"result must be used", "function_result_must_be_utilized = other compute\n", "compute(1)\nreturn null\n", {"1:0: WARNING: w238 (named-like-should-return) Function name 'compute' implies a return value, but its result is never used."}, {}},
    {"result can be a string", "function_can_return_string = describe\n", "return describe(1) + 1\n", {"1:7: WARNING: w264 (plus-string) Usage of '+' for string concatenation."}, {}},
    {"boolean prefix", "function_should_return_bool_prefix = check\n", "checkReady(5)\nreturn null\n", {"1:0: WARNING: w238 (named-like-should-return) Function name 'checkReady' implies a return value, but its result is never used."}, {}},
    {"parent folder", "function_forbidden_parent_dir = open_file\n", "open_file(\"../x\")\nreturn null\n", {"1:0: WARNING: w280 (forbidden-parent-dir) Access to the parent directory is forbidden in this function."}, {}},
    {"modifies its object", "function_modifies_object = push\n", "local function h(a) { (a ?? []).push(1) }\nreturn h\n", {"1:22: WARNING: w281 (unwanted-modification) Function 'push' modifies the object. You probably didn't want to modify the object here."}, {}},
    {"root scope only", "function_must_be_called_from_root = register\n", "local function h() { register(1); keepref(2) }\nreturn h\n", {"1:21: WARNING: w297 (call-from-root) Function 'register' must be called from the root scope.",
        "1:34: WARNING: w297 (call-from-root) Function 'keepref' must be called from the root scope."},
      {"1:34: WARNING: w297 (call-from-root) Function 'keepref' must be called from the root scope."}},
    {"callback must return", "function_requires_result_from_callback = each_kept\n", "each_kept(function(v) { v++ })\nreturn null\n", {"1:10: WARNING: w320 (callback-should-return-value) Callback passed to 'each_kept' must return a value."}, {}},
    {"callback result ignored", "function_ignores_callback_result = visit\n", "visit(@(v) v + 1)\nreturn null\n", {"1:6: WARNING: w322 (callback-should-not-return) Callback passed to 'visit' should not return a value."}, {}},
  };
  std::vector<sqatest::RuleCase> rows;
  for (const ConfiguredCase &c : cases)
  {
    // The configuration is the last member of the row and is given just for this run.
    rows.push_back({c.what, c.source, c.configured, names, c.config});
    // Leaving out the last member means no configuration text. With this row right behind the
    // configured one, a name that outlived its run would appear here as an unexpected report.
    rows.push_back({c.what, c.source, c.builtIn, names});
  }
  sqatest::run_rule_cases(rows);
}
} // namespace
