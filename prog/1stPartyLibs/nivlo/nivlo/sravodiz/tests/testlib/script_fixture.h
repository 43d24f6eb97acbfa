// Scripts in tests: values rendered as text (so that expectations can state them), a recorder of what the
// VM's print functions write, a fixture that compiles and runs source against a bindings table filled by
// the base library (as the script runner does), and a runner of ".nut" case files whose first lines state
// the expected outcome.
#pragma once
#include "method_call.h"
#include "vm_fixture.h"
#include <functional>
#include <string>
#include <vector>

// Integers as digits, floats as "%g" in the "C" locale with a trailing f, strings quoted with C escapes
// (other bytes as \xNN), arrays in brackets, tables in braces sorted by rendered key, anything else as
// "<type>".
std::string render_value(const SQObjectPtr &o);

// Each call of the VM's print and error-print functions, as the text it wrote. The VM's print hooks carry
// no user pointer: one record serves the process, and a fixture clears it at its start.
struct PrintRecord
{
  static std::vector<std::string> printed, errors;
  // Makes v print into the record.
  static void install(HSRAVODIZVM v);
  static void clear();
  static std::string printedText();
  static std::string errorText();
};

// Runs every ".nut" file of dir, in name order, through run(path, source), which answers the outcome: the
// returned value rendered, or "error: " and the error text. The file's first line states it: "// result: X"
// (the outcome is "X"), or "// error: message" (the error text is exactly "message"). An optional second
// line "// prints: TEXT" states what the print functions wrote meanwhile, "\n" standing for a newline.
// Each mismatch fails the test with the file's name.
void run_case_files(const std::string &dir,
  const std::function<std::string(const std::string &path, const std::string &source)> &run);

class ScriptFixture : public VmFixture
{
public:
  static std::string render(const SQObjectPtr &o) { return render_value(o); }

protected:
  void TearDown() override;

  // From now on the VM prints into PrintRecord (cleared).
  void recordPrints();
  // A table of the base library's globals, made on first use; tests add what they bind to it.
  const SQObjectPtr &bindings();
  // The value the script returns, compiled without bindings and run with the root table as `this` (a
  // failure fails the test and gives null).
  SQObjectPtr script(const char *src);
  // The outcome of src compiled against bindings() and run with the root table as `this`: the returned
  // value rendered, or "error: " and the compile or run-time error.
  std::string runSource(const std::string &src, const char *name);
  // The value src returns when compiled against bindings() and run so (a failure fails the test and gives
  // null).
  SQObjectPtr evalSource(const std::string &src, const char *name = "eval.nut");
  // The case files of dir through runSource.
  void runCaseFiles(const std::string &dir);

private:
  // Compiles against bindings() and runs; false with the error text in `error`.
  bool runBound(const std::string &src, const char *name, SQObjectPtr &result, std::string &error);

  SQObjectPtr bindingsTable;
};
