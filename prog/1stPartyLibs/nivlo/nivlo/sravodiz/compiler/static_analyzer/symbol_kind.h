// The kinds of named things the analyzer's passes tell apart, and the name each kind has in messages.
#pragma once
#include <stdint.h>

namespace SQCompilation
{
enum SymbolKind : int32_t
{
  SK_EXCEPTION = 0,
  SK_FUNCTION = 1,
  SK_CLASS = 2,
  SK_TABLE = 3,
  SK_VARIABLE = 4,
  SK_BINDING = 5,
  SK_CONST = 6,
  SK_ENUM = 7,
  SK_ENUM_CONST = 8,
  SK_PARAMETER = 9,
  SK_ITERATION_VARIABLE = 10,
  SK_IMPORT = 11,
  SK_SYNTHETIC = 12,
};

// "exception", "function", ... "synthetic"; "<unknown>" for any other value.
const char *symbolContextName(SymbolKind kind);
} // namespace SQCompilation
