#include "diagRecorder.h"
#include <gtest/gtest.h>
#include <sqstring.h>
#include <sqvm.h>

namespace sqtest
{
namespace
{
thread_local DiagnosticsRecorder *current = nullptr;
}

DiagnosticsRecorder::DiagnosticsRecorder(SQVM *vm) : previous(current)
{
  sq_setcompilererrorhandler(vm, &onError);
  sq_setcompilerdiaghandler(vm, &onDiag);
  hostValue = SQCompilation::compiler_host_of(vm);
  vmSetLastError = hostValue.setLastError;
  hostValue.setLastError = &onLastError;
  current = this;
}

DiagnosticsRecorder::~DiagnosticsRecorder() { current = previous; }

void DiagnosticsRecorder::withoutErrorHandler()
{
  sq_setcompilererrorhandler(hostValue.vm, nullptr);
  hostValue.errorHandler = nullptr;
}

std::string DiagnosticsRecorder::lastError() const
{
  const SQObjectPtr &e = hostValue.vm->_lasterror;
  return sq_type(e) == OT_STRING ? std::string(_stringval(e), size_t(_string(e)->_len)) : std::string();
}

DiagnosticsRecorder *DiagnosticsRecorder::active(SQVM *vm)
{
  for (DiagnosticsRecorder *r = current; r; r = r->previous)
    if (r->hostValue.vm == vm)
      return r;
  ADD_FAILURE() << "a compiler hook was called for a VM that no recorder watches";
  return nullptr;
}

void DiagnosticsRecorder::onError(SQVM *vm, tagSQMessageSeverity severity, const char *message,
  const char *sourceName, SQInteger line, SQInteger column, const char *window)
{
  if (DiagnosticsRecorder *r = active(vm))
    r->errors.push_back({severity, message, sourceName ? sourceName : "", line, column, window != nullptr,
      window ? window : ""});
}

void DiagnosticsRecorder::onDiag(SQVM *vm, const SQCompilerDiagnostic *d)
{
  if (DiagnosticsRecorder *r = active(vm))
    r->diags.push_back({d->intId, d->textId, d->line, d->column, d->width, d->message,
      d->fileName ? d->fileName : "", d->isError});
}

void DiagnosticsRecorder::onLastError(SQVM *vm, const char *text, size_t length)
{
  if (DiagnosticsRecorder *r = active(vm))
  {
    r->vmSetLastError(vm, text, length);
    ++r->lastErrorSets;
  }
}

DisabledFlagsGuard::DisabledFlagsGuard()
{
  for (int i = 0; i < SQCompilation::DI_NUM_OF_DIAGNOSTICS; ++i)
    saved[i] = SQCompilation::diagnosticDescriptors[i].disabled;
}

DisabledFlagsGuard::~DisabledFlagsGuard()
{
  for (int i = 0; i < SQCompilation::DI_NUM_OF_DIAGNOSTICS; ++i)
    SQCompilation::diagnosticDescriptors[i].disabled = saved[i];
}
} // namespace sqtest
