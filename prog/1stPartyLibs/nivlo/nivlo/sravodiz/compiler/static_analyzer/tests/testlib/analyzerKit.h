// The analyzer's test kit: sources analysed the way a host does it, their reports as text lines.
//
//   analyze("local x = 1 \n") -> {"1:11: WARNING: w277 (space-at-eol) Whitespace at the end of line.", ...}
//
// Each call opens a fresh VM, resets the configuration to its built-in lists (then applies `config`, a
// configuration text, when given), switches every diagnostic row on, and for each source runs the whitespace
// check, the parse with comments kept, the translation and sq_analyzeast; the process-wide tables of global
// names are emptied before and after. The lines are what the VM's compiler error handler received, in order.
//
// The value flow is watched with a probe function: probe("local x = null\nprobe(x)\n") -> {"2: x=INITIAL?"}.
#pragma once
#include <sravodiz.h>
#include <static_analyzer/value_probe.h>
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
// A table whose keys are the names, each bound to a native that takes any arguments and returns null.
BindingsMaker names_table(std::vector<std::string> names);

struct SourceFile
{
  std::string name;
  std::string text;
};

// One source named "test.nut": "LINE:COLUMN: MESSAGE" lines.
std::vector<std::string> analyze(std::string_view source, const BindingsMaker &bindings = {},
  const char *config = nullptr);
// What runs in the VM after the last source in place of the one sq_checkglobalnames; `dropHandler` takes the
// VM's compiler error handler away for the rest of the run.
using CrossFileStep = std::function<void(HSRAVODIZVM v, const std::function<void()> &dropHandler)>;
// Several sources in one VM, one after the other, then sq_checkglobalnames (or `step`): "FILE:LINE:COLUMN:
// MESSAGE" lines.
std::vector<std::string> analyze_files(const std::vector<SourceFile> &files, const BindingsMaker &bindings = {},
  const char *config = nullptr, const CrossFileStep &step = {});

// One row of a rule table: a source (with bindings and a configuration text when needed) and the exact lines
// analyze() gives for it, in order.
struct RuleCase
{
  const char *what;
  const char *source;
  std::vector<std::string> lines;
  BindingsMaker bindings = {};
  const char *config = nullptr;
};
// Every row through analyze(), each mismatch reported with the row's name and source.
void run_rule_cases(const std::vector<RuleCase> &cases);
// Watches the value flow while it lives: each call of the named function (a plain identifier callee) gives
// one line "LINE: NAME=STATE ..." for its identifier arguments, or "LINE muted: ..." in the silent first pass
// over a loop body ("FILE:LINE..." with withFile). STATE is ASSIGNED, INITIAL, MIXED, UNKNOWN or DECLARED, "-"
// for a name without record; a host value follows in parentheses (its type name, or an integer's, string's or
// bool's value), and "?" marks an expression that may be null.
class ProbeRecorder : public SQCompilation::IValueProbe
{
public:
  explicit ProbeRecorder(std::string name = "probe", bool withFile = false);
  ~ProbeRecorder();
  ProbeRecorder(const ProbeRecorder &) = delete;
  ProbeRecorder &operator=(const ProbeRecorder &) = delete;

  const char *probeName() const override { return name.c_str(); }
  void onProbe(const char *sourceName, const SQCompilation::CallExpr *call, const SQCompilation::Id *argument,
    const SQCompilation::ValueRef *v, bool nullable, bool muted) override;

  std::vector<std::string> lines;

private:
  std::string name;
  bool withFile;
  SQCompilation::IValueProbe *previous;
};

// One source analysed as analyze() does, with `probe` known to its translation only (the analysis sees no
// record of it, so its calls change nothing): the probe's lines.
std::vector<std::string> probe(std::string_view source, const BindingsMaker &bindings = {},
  const char *config = nullptr);
} // namespace sqatest
