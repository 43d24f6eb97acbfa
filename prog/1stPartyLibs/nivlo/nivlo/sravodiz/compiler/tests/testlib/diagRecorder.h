// Test doubles for the compiler's road to the VM: a recorder that stands in for the VM's two compiler hooks
// and its last error, and a guard over the process-wide `disabled` flags of the diagnostics.
#pragma once
#include <compilationcontext.h>
#include <string>
#include <vector>

namespace sqtest
{
struct DiagRecord
{
  int intId;
  std::string textId;
  int line, column, width;
  std::string message;
  std::string fileName;
  bool isError;
};

struct ErrorHandlerRecord
{
  tagSQMessageSeverity severity;
  std::string message;
  std::string sourceName;
  SQInteger line, column;
  bool hasWindow;
  std::string window;
};

// Keeps every report of the contexts made over host(). One recorder is active at a time per thread; the
// newest one receives the calls.
class DiagnosticsRecorder
{
public:
  explicit DiagnosticsRecorder(SQAllocContextT *alloc);
  ~DiagnosticsRecorder();
  DiagnosticsRecorder(const DiagnosticsRecorder &) = delete;
  DiagnosticsRecorder &operator=(const DiagnosticsRecorder &) = delete;

  const SQCompilation::CompilerHost &host() const { return hostValue; }
  // Drops the error handler (the diagnostic handler stays), as a VM without one would.
  void withoutErrorHandler() { hostValue.errorHandler = nullptr; }

  std::vector<DiagRecord> diags;
  std::vector<ErrorHandlerRecord> errors;
  std::string lastError;
  int lastErrorSets = 0;

private:
  static void onError(SQVM *vm, tagSQMessageSeverity severity, const char *message, const char *sourceName,
    SQInteger line, SQInteger column, const char *window);
  static void onDiag(SQVM *vm, const SQCompilerDiagnostic *diag);
  static void onLastError(SQVM *vm, const char *text, size_t length);
  static DiagnosticsRecorder *active(SQVM *vm);

  SQCompilation::CompilerHost hostValue;
  DiagnosticsRecorder *previous;
  char vmToken = 0; // stands for the VM until the VM core is there: its address is the host's vm
};

// Saves all 113 `disabled` flags and puts them back: every test that switches them uses one.
class DisabledFlagsGuard
{
public:
  DisabledFlagsGuard();
  ~DisabledFlagsGuard();
  DisabledFlagsGuard(const DisabledFlagsGuard &) = delete;
  DisabledFlagsGuard &operator=(const DisabledFlagsGuard &) = delete;

private:
  bool saved[SQCompilation::DI_NUM_OF_DIAGNOSTICS];
};
} // namespace sqtest
