/*
 * Judges names by their spelling alone, without looking at types or values. The checks look for
 * word boundaries in camelCase and snake_case names, so that a marker inside a longer word does
 * not count. Expressions are first reduced to the text that names them, and those without such
 * text give false.
 */
#include "naming.h"
#include "predicates.h"
#include <ctype.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The name an element count would be read from: an identifier's, a field's, a slot key's or a callee's.
const char *count_name(const Expr *e)
{
  // Each `break` leaves only the switch, and the loop then strips parentheses from the new
  // expression. So `a.len()` goes from call to callee and yields `len`, while `a[n]` yields `n`.
  for (e = deparenStatic(e); e; e = deparenStatic(e))
    switch (e->op())
    {
      case TO_ID: return static_cast<const Id *>(e)->name();
      case TO_GETFIELD: return static_cast<const GetFieldExpr *>(e)->_fieldName;
      case TO_GETSLOT: e = static_cast<const GetSlotExpr *>(e)->_key; break;
      case TO_CALL: e = static_cast<const CallExpr *>(e)->_callee; break;
      default: return nullptr;
    }
  return nullptr;
}
} // namespace

bool hasAnyPrefix(const char *name, const std::vector<std::string> &prefixes)
{
  if (!name)
    return false;
  for (const std::string &p : prefixes)
  {
    if (strncmp(name, p.c_str(), p.size()) != 0)
      continue;
    // Readable because the match proved the name is at least this long. With prefix `is`,
    // `isReady` and `is_ok` pass, but `island` and `is2` do not; a failed boundary moves on to the
    // next prefix.
    const char next = name[p.size()];
    if (next == 0 || next == '_' || tolower((unsigned char)next) != (unsigned char)next)
      return true;
  }
  return false;
}

bool looksLikeElementCount(const Expr *e)
{
  const char *name = count_name(e);
  if (!name)
    return false;
  static const char *const markers[] = {"len", "Len", "length", "Length", "count", "Count", "cnt", "Cnt", "size",
    "Size", "Num", "Number"};
  for (const char *marker : markers)
  {
    const char *at = strstr(name, marker);
    if (!at)
      continue;
    // `itemCount` passes through its capital, whereas `discount` fails because a lower-case marker
    // needs the name's start or "_" before it.
    const bool startsWell =
      at == name || at[-1] == '_' || (is_lower(at[-1]) && is_upper(marker[0]));
    // In `length` the marker `len` fails on the following `g`, which is why the longer form is
    // listed separately.
    const char after = at[strlen(marker)];
    if (startsWell && (after == 0 || after == '_' || is_upper(after)))
      return true;
  }
  return false;
}

bool looksLikeIdentifier(std::string_view name)
{
  if (name.empty() || !(is_lower(name[0]) || is_upper(name[0]) || name[0] == '_'))
    return false;
  for (char c : name)
    if (!(is_lower(c) || is_upper(c) || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool isUpperCaseIdentifier(const Expr *e)
{
  if (!e)
    return false;
  const char *text = nullptr;
  size_t length = 0;
  if (e->op() == TO_ID)
    text = static_cast<const Id *>(e)->name();
  else if (e->op() == TO_GETFIELD)
    text = static_cast<const GetFieldExpr *>(e)->_fieldName;
  else if (e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING)
  {
    const LiteralExpr *l = static_cast<const LiteralExpr *>(e);
    text = l->s();
    // A string literal brings its own length, so a zero byte inside it does not end the test.
    length = l->_length;
  }
  if (!text)
    return false;
  if (e->op() != TO_LITERAL)
    length = strlen(text);
  // Only lower-case letters disqualify: `MAX_2` passes, and so does an empty string.
  for (size_t i = 0; i < length; ++i)
    if (is_lower(text[i]))
      return false;
  return true;
}
} // namespace SQCompilation
