// The analyzer's test kit: sources analysed the way a host does it, their reports as text lines.
//
//   analyze("local x = 1 \n") -> {"1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.", ...}
//
// Each call opens a fresh VM, resets the configuration to its built-in lists (then applies `config`, a
// configuration text, when given), switches every diagnostic row on, and for each source runs the whitespace
// check, the parse with comments kept, the translation and sq_analyzeast; the process-wide tables of global
// names are emptied before and after. The lines are what the VM's compiler error handler received, in order.
#pragma once
#include <sravodiz.h>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sqatest
{
// Pushes exactly one value onto the VM's stack: the bindings handed to the translation and the analysis
// (normally a table). An empty maker means no bindings (a null pointer).
using BindingsMaker = std::function<void(HSRAVODIZVM v)>;

// The base library's globals, as a host compiles scripts against them.
BindingsMaker base_globals();
// A table whose keys are the names (values null).
BindingsMaker names_table(std::vector<std::string> names);

struct SourceFile
{
  std::string name;
  std::string text;
};

// One source named "test.nut": "LINE:COLUMN: MESSAGE" lines.
std::vector<std::string> analyze(std::string_view source, const BindingsMaker &bindings = {},
  const char *config = nullptr);
// Several sources in one VM, one after the other, then sq_checkglobalnames: "FILE:LINE:COLUMN: MESSAGE" lines.
std::vector<std::string> analyze_files(const std::vector<SourceFile> &files, const BindingsMaker &bindings = {},
  const char *config = nullptr);
} // namespace sqatest
