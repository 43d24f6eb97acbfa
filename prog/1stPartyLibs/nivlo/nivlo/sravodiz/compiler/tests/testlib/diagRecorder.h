// The compiler's road to the VM, watched: a recorder installed as a VM's two compiler hooks that also reads
// its last error, and a guard over the process-wide `disabled` flags of the diagnostics.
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

// Installs both hooks on vm with sq_setcompilererrorhandler / sq_setcompilerdiaghandler and keeps every
// report of the contexts made over the VM. The recorder must not outlive the VM; its destructor does not
// touch the VM (which may be closed already).
class DiagnosticsRecorder
{
public:
  explicit DiagnosticsRecorder(SQVM *vm);
  ~DiagnosticsRecorder();
  DiagnosticsRecorder(const DiagnosticsRecorder &) = delete;
  DiagnosticsRecorder &operator=(const DiagnosticsRecorder &) = delete;

  // compiler_host_of(vm), its last-error road counted by lastErrorSets.
  const SQCompilation::CompilerHost &host() const { return hostValue; }
  // Drops the error handler from the VM (the diagnostic handler stays), as a VM without one would.
  void withoutErrorHandler();
  // The VM's last error as text ("" when it is not a string).
  std::string lastError() const;

  std::vector<DiagRecord> diags;
  std::vector<ErrorHandlerRecord> errors;
  int lastErrorSets = 0;

private:
  static void onError(SQVM *vm, tagSQMessageSeverity severity, const char *message, const char *sourceName,
    SQInteger line, SQInteger column, const char *window);
  static void onDiag(SQVM *vm, const SQCompilerDiagnostic *diag);
  static void onLastError(SQVM *vm, const char *text, size_t length);
  static DiagnosticsRecorder *active(SQVM *vm);

  SQCompilation::CompilerHost hostValue;
  void (*vmSetLastError)(SQVM *vm, const char *text, size_t length) = nullptr;
  DiagnosticsRecorder *previous;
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
