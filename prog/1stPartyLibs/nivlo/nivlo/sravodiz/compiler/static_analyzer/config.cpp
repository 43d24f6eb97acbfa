/*
 * Holds the name lists by which the analyzer's rules pick out functions, and fills them in two
 * stages. A reset overwrites the lists with built-in names; a load then appends the words of a
 * configuration file to those lists that have a key. The order matters, because a reset after a
 * load drops the loaded words. Loading does not reset the lists, so a second file adds to what the
 * first one left, while the switch starts again from false with each applied file.
 */
#include "config.h"
#include "key_value_file.h"

namespace SQCompilation
{
AnalyzerNameList function_must_be_called_from_root;
AnalyzerNameList function_modifies_object;
AnalyzerNameList function_forbidden_parent_dir;
AnalyzerNameList function_ignores_callback_result;
AnalyzerNameList function_requires_result_from_callback;
AnalyzerNameList function_takes_boolean_lambda;
AnalyzerNameList function_can_return_null;
AnalyzerNameList function_result_must_be_utilized;
AnalyzerNameList function_should_return_something_prefix;
AnalyzerNameList function_should_return_bool_prefix;
AnalyzerNameList function_can_return_string;
AnalyzerNameList format_function_name;
AnalyzerNameList function_forbidden;

bool do_report_missing_modules = false;

namespace
{
// The built-in lists, made once: a reset copies them into the lists in use, whose strings keep their room.
struct DefaultList
{
  AnalyzerNameList *list;
  AnalyzerNameList names;
};

// The table stores the addresses of the lists in use and is built on the first call. Each later
// reset copies from the same names, so words loaded from a file never reach it.
const std::vector<DefaultList> &default_lists()
{
  static const std::vector<DefaultList> lists = {
    {&format_function_name, {"prn", "print", "form", "fmt", "log", "dbg", "assert"}},
    {&function_can_return_string, {"subst", "concat", "tostring", "toupper", "tolower", "slice", "trim", "join",
      "format", "replace"}},
    {&function_should_return_bool_prefix, {"has", "Has", "have", "Have", "should", "Should", "need", "Need", "is",
      "Is", "was", "Was", "will", "Will", "contains", "match", "startswith", "endswith"}},
    {&function_should_return_something_prefix, {"get", "Get"}},
    {&function_result_must_be_utilized, {"__merge", "indexof", "findindex", "findvalue", "len", "reduce", "tostring",
      "tointeger", "tofloat", "slice", "tolower", "toupper"}},
    {&function_can_return_null, {"indexof", "findindex", "findvalue", "require_optional"}},
    {&function_takes_boolean_lambda, {"findvalue", "findindex", "filter"}},
    {&function_ignores_callback_result, {"each", "mutate"}},
    {&function_requires_result_from_callback, {"filter", "findindex", "findvalue", "map", "reduce", "sort", "apply",
      "modify"}},
    {&function_forbidden_parent_dir, {"require", "require_optional"}},
    {&function_modifies_object, {"extend", "append", "__update", "insert", "apply", "clear", "sort", "reverse",
      "resize", "rawdelete", "rawset", "remove"}},
    {&function_must_be_called_from_root, {"keepref"}},
  };
  return lists;
}
} // namespace

void resetAnalyzerConfig()
{
  // This list has no built-in names and so no entry in default_lists(); without its own clear it
  // would keep the words of an earlier configuration.
  function_forbidden.clear();
  for (const DefaultList &d : default_lists())
    *d.list = d.names;
}

bool loadAnalyzerConfigFile(const char *path)
{
  KeyValueFile cfg;
  if (!cfg.loadFromFile(path))
    return false;
  return loadAnalyzerConfigFile(cfg);
}

bool loadAnalyzerConfigFile(const KeyValueFile &cfg)
{
  static const char *const SWITCH_KEY = "report_missing_modules";
  // Cleared before the search, so a file without the key, or with a bad value, leaves the switch
  // off even if an earlier file turned it on.
  do_report_missing_modules = false;
  for (const KeyValueFile::StringKeyValue &e : cfg.entries)
  {
    if (e.key != SWITCH_KEY)
      continue;
    // The comparison is exact: "true" turns the switch on, while "True" is reported as invalid and
    // leaves it off. A bad value does not stop the load; the lists below are still filled.
    const std::string &v = e.value;
    if (v.empty())
      cfg.errorParam("Value is empty", SWITCH_KEY);
    else if (v == "1" || v == "yes" || v == "true")
      do_report_missing_modules = true;
    else if (v != "0" && v != "no" && v != "false")
      cfg.errorParam("Invalid boolean value, expected yes,true,1 or no,false,0", SWITCH_KEY);
    break; // only the first entry of the key counts
  }

  static const struct
  {
    const char *key;
    AnalyzerNameList *list;
  } keyed[] = {
    {"forbidden_function", &function_forbidden},
    {"function_can_return_null", &function_can_return_null},
    {"function_result_must_be_utilized", &function_result_must_be_utilized},
    {"function_can_return_string", &function_can_return_string},
    {"function_should_return_bool_prefix", &function_should_return_bool_prefix},
    {"function_should_return_something_prefix", &function_should_return_something_prefix},
    {"function_forbidden_parent_dir", &function_forbidden_parent_dir},
    {"function_modifies_object", &function_modifies_object},
    {"function_must_be_called_from_root", &function_must_be_called_from_root},
    {"function_requires_result_from_callback", &function_requires_result_from_callback},
    {"function_ignores_callback_result", &function_ignores_callback_result},
  };
  // One pass over the pairs: each list gets its key's words in file order, as a walk per key would give.
  for (const KeyValueFile::StringKeyValue &e : cfg.entries)
    for (const auto &k : keyed)
      if (e.key == k.key)
      {
        // A key that appears twice adds the words of both entries, unlike the switch above. The
        // keys in the table differ, so no later row can match this entry.
        KeyValueFile::appendValueWords(e.value, *k.list);
        break;
      }
  return true;
}
} // namespace SQCompilation
