/*
 * Walks localisation CSV text one field at a time, without changing the source. scan_field
 * unescapes a field and says how it ended; to_next_field turns that ending into a step within the
 * row, and skip_row and count_line_ends run the same scan with no output. Sharing one scanner
 * keeps the passes agreed on which line breaks lie inside quotes.
 */
#include "locCsvScan.h"
#include "locTable.h"
#include <debug/tmv_log.h>

namespace loccsv
{
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v'; }
static bool ends_unquoted(char c) { return c == ';' || c == '\r' || c == '\n' || c == 0; }
static char escaped(char c) { return c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : 0; }

const char *file_name_for_messages() { return LocalizationTable::lastFileNameForDebug.str(); }

void skip_bom(const char *&text, int &len)
{
  if (len > 2 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
  {
    text += 3;
    len -= 3;
  }
}

Field scan_field(const char *p, const char *end, char *out, bool report)
{
  const char *q = p;
  int n = 0;
  bool unterminated = false;
  // The length counts even with no output, so a call with a null out gives the size that a second,
  // writing call needs.
  auto put = [&](char c) {
    if (out)
      out[n] = c;
    n++;
  };
  auto put_escaped = [&]() {
    // The bound keeps a backslash at the very last byte from reading past the text; it is then
    // copied as itself.
    const char e = q + 1 < end ? escaped(q[1]) : 0;
    put(e ? e : *q);
    q += e ? 2 : 1;
  };

  if (q < end && *q == '"')
  {
    for (q++;;)
    {
      if (q >= end || !*q)
      {
        unterminated = true;
        if (report)
          logwarn("missing terminating quote in CSV item (%s):\n%.*s", file_name_for_messages(), int(q - p), p);
        break;
      }
      if (*q == '"')
      {
        if (q + 1 < end && q[1] == '"')
        {
          put('"');
          q += 2;
          continue;
        }
        q++;
        break;
      }
      if (*q == '\\')
        put_escaped();
      else
        put(*q++);
    }
    if (!unterminated)
    {
      while (q < end && is_blank(*q))
        q++;
      if (q < end && !ends_unquoted(*q))
      {
        if (report)
        {
          const char *shown = end - q > 17 ? q + 17 : end;
          logerr("parse error at <%.*s>, missing ';' or <CR> after field", int(shown - p), p);
        }
        // For "ab"x the scan stops at x with length 2, and x is left unread as the next field's
        // first byte.
        return {q, n, FieldEnd::NEXT_FIELD, false};
      }
    }
  }
  else
    while (q < end && !ends_unquoted(*q))
    {
      if (*q == '\\')
        put_escaped();
      else
        put(*q++);
    }

  const FieldEnd e = q >= end ? FieldEnd::TEXT_END
                     : *q == ';' ? FieldEnd::SEPARATOR
                     : (*q == '\r' || *q == '\n') ? FieldEnd::LINE_END
                                                  : FieldEnd::STOP;
  return {q, n, e, unterminated};
}

bool to_next_field(const char *&p, FieldEnd e)
{
  if (e == FieldEnd::SEPARATOR)
  {
    p++;
    return true;
  }
  return e == FieldEnd::NEXT_FIELD;
}

const char *skip_row(const char *p, const char *end, bool &in_quotes)
{
  in_quotes = false;
  while (p < end)
  {
    if (*p == '\r' || *p == '\n')
      return p;
    // These bytes are stepped over here because scan_field would stop on them without moving, and
    // the loop would never end.
    if (*p == ';' || !*p)
    {
      p++;
      continue;
    }
    const Field f = scan_field(p, end, nullptr, false);
    if (f.unterminated && f.next >= end)
    {
      in_quotes = true;
      return end;
    }
    p = f.next;
  }
  return p;
}

const char *step_line_end(const char *p, const char *end)
{
  return (*p == '\r' && p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
}

int count_line_ends(const char *p, const char *end)
{
  int n = 0;
  bool in_quotes;
  while (p < end)
  {
    p = skip_row(p, end, in_quotes);
    // A last row without a line end is not counted: a, LF, b gives 1.
    if (p >= end)
      break;
    p = step_line_end(p, end);
    n++;
  }
  return n;
}
} // namespace loccsv
