/*
 * Maps symbol kinds to message text through a table indexed by enumerator value.
 */
#include "symbol_kind.h"

namespace SQCompilation
{
const char *symbolContextName(SymbolKind kind)
{
  // The order must follow SymbolKind: SK_CONST is 6 and picks "const".
  static const char *const names[] = {"exception", "function", "class", "table", "variable", "binding", "const",
    "enum", "enum const", "parameter", "iteration variable", "import", "synthetic"};
  // Negative values become large here and fail the bound check too.
  const uint32_t k = uint32_t(kind);
  return k < sizeof(names) / sizeof(names[0]) ? names[k] : "<unknown>";
}
} // namespace SQCompilation
