/*
 * Converts between type names and bit masks through one table, in both directions. The lookup
 * takes the first row whose name matches exactly and falls back to a case-blind search that only
 * fills the suggestion. The writer walks the same rows from the top and clears the bits it has
 * named, so the row order decides both the text and its grouping.
 */
#include "sqtypeparser.h"
#include "arena.h"
#include <string.h>
#include <strings.h>

const SQTypeDecl rawTypeDecls[SQ_RAW_TYPE_DECL_COUNT] = {
  {"bool", {"boolean", nullptr}, 0x8},
  {"number", {"num", nullptr}, 0x6},
  {"int", {"integer", nullptr}, 0x2},
  {"float", {"double", "real"}, 0x4},
  {"string", {"str", nullptr}, 0x10},
  {"table", {"dict", "map"}, 0x20},
  {"array", {"list", "vector"}, 0x40},
  {"userdata", {"user", "object"}, 0x80},
  {"function", {"func", "closure"}, 0x300},
  {"generator", {"gen", "yield"}, 0x400},
  {"userpointer", {"ptr", "pointer"}, 0x800},
  {"thread", {"coroutine", "fiber"}, 0x1000},
  {"instance", {"inst", "object"}, 0x8000},
  {"class", {nullptr, nullptr}, 0x4000},
  {"weakref", {"reference", "ref"}, 0x10000},
  {"null", {"nil", "none"}, 0x1},
  {"any", {nullptr, nullptr}, 0xFFFFFFFFu},
};

namespace SQCompilation
{
const char *const runtimeTypeNames[16] = {"null", "integer", "float", "bool", "string", "table", "array",
  "generator", "function", "userdata", "thread", "class", "instance", "weakref", "outer", nullptr};
} // namespace SQCompilation

namespace
{
constexpr uint32_t FUNCTION_BITS = 0x300;
}

bool sq_type_string_to_mask(const char *name, uint32_t &mask, const char *&suggestion)
{
  suggestion = nullptr;
  for (const SQTypeDecl &d : rawTypeDecls)
    if (strcmp(d.name, name) == 0)
    {
      mask = d.mask;
      return true;
    }
  // Reached only when no name matched exactly, and it leaves `mask` untouched. "Int" suggests
  // "int"; "object" is an alias of two rows, so the later one, "instance", remains.
  for (const SQTypeDecl &d : rawTypeDecls)
  {
    bool match = strcasecmp(d.name, name) == 0;
    for (const char *alias : d.aliases)
      match = match || (alias && strcasecmp(alias, name) == 0);
    if (match)
      suggestion = d.name;
  }
  return false;
}

void sq_stringify_type_mask(char *buffer, size_t buffer_length, uint32_t mask)
{
  SQ_COMPILER_CHECK(buffer_length > 128, "buffer_length > 128");
  // The "function" row needs both bits of 0x300, so a mask holding just one of them, such as
  // 0x100, is widened first; otherwise it would give no text.
  if (mask & FUNCTION_BITS)
    mask |= FUNCTION_BITS;
  if (mask == 0xFFFFFFFFu)
  {
    strcpy(buffer, "any");
    return;
  }
  size_t len = 0;
  buffer[0] = 0;
  auto append = [&](const char *text) {
    // One byte is kept back for the terminator, so long text is cut and not overrun.
    for (; *text && len + 1 < buffer_length; ++text)
      buffer[len++] = *text;
    buffer[len] = 0;
  };
  for (const SQTypeDecl &d : rawTypeDecls)
  {
    // A row is written only when all its bits are still set. With 0x7, "number" (0x6) comes before
    // "int" and "float" and clears their bits, then "null" follows: "number|null".
    if (d.mask == 0xFFFFFFFFu || (mask & d.mask) != d.mask)
      continue;
    if (len)
      append("|");
    append(d.name);
    mask &= ~d.mask;
  }
}
