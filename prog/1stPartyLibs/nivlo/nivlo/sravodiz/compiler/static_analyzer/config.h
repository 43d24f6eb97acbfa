// The analyzer's process-wide name lists and its one switch: which library functions the rules recognise by
// name. Empty until resetAnalyzerConfig() gives them their built-in content; a configuration file extends them.
// Not guarded: configure only while no analysis runs.
#pragma once
#include <string>
#include <vector>

class KeyValueFile;

namespace SQCompilation
{
using AnalyzerNameList = std::vector<std::string>;

extern AnalyzerNameList function_must_be_called_from_root;
extern AnalyzerNameList function_modifies_object;
extern AnalyzerNameList function_forbidden_parent_dir;
extern AnalyzerNameList function_ignores_callback_result;
extern AnalyzerNameList function_requires_result_from_callback;
extern AnalyzerNameList function_takes_boolean_lambda; // built-in content only
extern AnalyzerNameList function_can_return_null;
extern AnalyzerNameList function_result_must_be_utilized;
extern AnalyzerNameList function_should_return_something_prefix;
extern AnalyzerNameList function_should_return_bool_prefix;
extern AnalyzerNameList function_can_return_string;
extern AnalyzerNameList format_function_name; // built-in content only
extern AnalyzerNameList function_forbidden;   // key "forbidden_function"

// Lets require resolution report modules that cannot be found (key "report_missing_modules").
extern bool do_report_missing_modules;

// Every list back to its built-in content; the switch is left as it is.
void resetAnalyzerConfig();
// Loads the file (no error printer) and applies it; false, nothing applied, when it does not load.
bool loadAnalyzerConfigFile(const char *path);
// Appends the words of the known keys to the lists and sets the switch; always true.
bool loadAnalyzerConfigFile(const KeyValueFile &cfg);
} // namespace SQCompilation
