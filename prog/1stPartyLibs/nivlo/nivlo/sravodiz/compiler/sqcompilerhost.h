// What the compiler needs of the VM that runs it: the two compiler hooks with their record, and the host seam
// through which a compilation context reaches the VM (hooks, last error, allocator).
#pragma once
#include <nivlo/sqmem_tamro.h>
#include <sravodiz.h>
#include <stddef.h>
#include <stdint.h>

enum tagSQMessageSeverity
{
  SEV_HINT = 0,
  SEV_WARNING = 1,
  SEV_ERROR = 2,
};

// Given to the compiler diagnostic handler; the record and its strings are valid only during the call.
struct SQCompilerDiagnostic
{
  int32_t intId;
  const char *textId;
  int32_t line;
  int32_t column;
  int32_t width;
  const char *message;
  const char *fileName;
  bool isError;
};

typedef void (*SQCOMPILERERROR)(SQVM *vm, tagSQMessageSeverity severity, const char *message, const char *sourceName,
  SQInteger line, SQInteger column, const char *window);
typedef void (*SQ_COMPILER_DIAG_CB)(SQVM *vm, const SQCompilerDiagnostic *diag);

namespace SQCompilation
{
// The VM as a compilation sees it. The VM core fills one from its shared state; tests fill one by hand.
struct CompilerHost
{
  SQVM *vm = nullptr;
  SQAllocContextT *allocContext = nullptr;
  SQCOMPILERERROR errorHandler = nullptr;
  SQ_COMPILER_DIAG_CB diagHandler = nullptr;
  // Stores the text (length bytes, no terminator needed) as the VM's last error, releasing the previous one.
  void (*setLastError)(SQVM *vm, const char *text, size_t length) = nullptr;
};
} // namespace SQCompilation
