// Error traces rendered as text, line for line: the frame lines, a line per recorded variable and the
// count of those left out.
#include "sqarray.h"
#include "sqtable.h"
#include "sqtrace.h"
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <util/tmv_cLocale.h>

namespace
{
// Adds no terminating zero, so pieces can follow each other; the printing function adds one at the
// end.
void append_text(sqvector<char> &out, const char *text)
{
  for (const char *p = text; *p; p++)
    out.push_back(*p);
}

void append_fmt(sqvector<char> &out, size_t room, const char *format, ...) __attribute__((format(printf, 3, 4)));
void append_fmt(sqvector<char> &out, size_t room, const char *format, ...)
{
  // A piece is cut to room - 1 characters and never exceeds 319.
  char buf[320];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, room < sizeof(buf) ? room : sizeof(buf), format, args);
  va_end(args);
  append_text(out, buf);
}

// The value under a trace key (nothing when absent).
bool field(SQTable *t, const SQObjectPtr &key, SQObjectPtr &out) { return t->Get(key, out); }

// The pointer returned borrows from the string in the table, so it holds only while the table
// keeps that entry.
const char *text_field(SQTable *t, const SQObjectPtr &key, const char *fallback)
{
  SQObjectPtr o;
  return field(t, key, o) && sq_type(o) == OT_STRING ? _stringval(o) : fallback;
}

// An absent key and a value of another type both read as 0.
SQInteger int_field(SQTable *t, const SQObjectPtr &key)
{
  SQObjectPtr o;
  return field(t, key, o) && sq_type(o) == OT_INTEGER ? _integer(o) : 0;
}

bool true_field(SQTable *t, const SQObjectPtr &key)
{
  SQObjectPtr o;
  return field(t, key, o) && sq_type(o) == OT_BOOL && _rawval(o);
}

void value_text(SQSharedState *ss, SQTable *local, const char *name, char *buf, size_t size)
{
  SQObjectPtr value;
  // summarize stores a value only for null, bool, integer, float and string; other kinds are
  // worded from their type name further down.
  if (field(local, ss->_trace_key_value, value))
  {
    switch (sq_type(value))
    {
      case OT_NULL: snprintf(buf, size, "null"); return;
      case OT_BOOL: snprintf(buf, size, "%s", _rawval(value) ? "true" : "false"); return;
      case OT_INTEGER: snprintf(buf, size, "%ld", long(_integer(value))); return;
      case OT_FLOAT:
      {
        CLocaleScope cLocale;
        snprintf(buf, size, "%.14g", double(_float(value)));
        return;
      }
      case OT_STRING:
        // The name decides before any of the text is copied. It affects strings only: a number
        // under such a name is still shown. Otherwise up to 120 bytes appear whole, and a string
        // of 121 shows its first 120 and three dots, which still fits the caller's 160-byte
        // buffer.
        if (sq_is_secret_name(name))
          snprintf(buf, size, "<hidden>");
        else if (_string(value)->_len <= 120)
          snprintf(buf, size, "'%s'", _stringval(value));
        else
          snprintf(buf, size, "'%.*s...'", 120, _stringval(value));
        return;
      default: snprintf(buf, size, "%s", GetTypeName(value)); return;
    }
  }
  const char *type = text_field(local, ss->_trace_key_type, "?");
  if (strcmp(type, "array") == 0)
    snprintf(buf, size, "array(%d)", int(int_field(local, ss->_trace_key_count)));
  else if (strcmp(type, "table") == 0)
    snprintf(buf, size, "table(%d keys)", int(int_field(local, ss->_trace_key_count)));
  else if (strcmp(type, "function") == 0)
  {
    const char *func = text_field(local, ss->_trace_key_func, "?");
    // Native closures are summarised without a source, so they show only a name.
    const char *source = text_field(local, ss->_trace_key_source, nullptr);
    if (source)
      snprintf(buf, size, "function %s (%s:%d)", func, source, int(int_field(local, ss->_trace_key_line)));
    else
      snprintf(buf, size, "function %s", func);
  }
  else if (strcmp(type, "generator") == 0)
    snprintf(buf, size, "generator(%s)", text_field(local, ss->_trace_key_gstate, "?"));
  else
    snprintf(buf, size, "%s", type);
}

void frame_lines(SQSharedState *ss, SQTable *frame, sqvector<char> &out)
{
  const char *source = text_field(frame, ss->_trace_key_source, "?");
  const int line = int(int_field(frame, ss->_trace_key_line));
  const char *kind = text_field(frame, ss->_trace_key_kind, "");
  // Frames captured from a stack or a generator carry no kind, so they fall through to the last
  // form, such as "at f (a.nut:12)" or "awaited at f (a.nut:12)".
  if (strcmp(kind, "launched") == 0)
  {
    const char *func = text_field(frame, ss->_trace_key_func, "");
    // A launch point without a function name is shown as "<root>".
    append_fmt(out, 320, "    launched at %s:%d %s\n", source, line, *func ? func : "<root>");
  }
  else if (strcmp(kind, "taskroot") == 0)
    append_fmt(out, 320, "    task root: %s (%s:%d)\n", text_field(frame, ss->_trace_key_func, "?"), source, line);
  else
    append_fmt(out, 320, "    %s%s (%s:%d)\n", true_field(frame, ss->_trace_key_awaited) ? "awaited at " : "at ",
      text_field(frame, ss->_trace_key_func, "?"), source, line);

  SQObjectPtr locals;
  if (field(frame, ss->_trace_key_locals, locals) && sq_type(locals) == OT_ARRAY)
  {
    for (const SQObjectPtr &l : _array(locals)->_values)
    {
      if (sq_type(l) != OT_TABLE)
        continue;
      SQTable *local = _table(l);
      const char *name = text_field(local, ss->_trace_key_name, "?");
      // The value is cut to this buffer before the line is put together, which leaves room for the
      // name.
      char value[160];
      value_text(ss, local, name, value, sizeof(value));
      append_fmt(out, 320, "      %s%s = %s\n", name, true_field(local, ss->_trace_key_captured) ? " (captured)" : "",
        value);
    }
  }
  SQObjectPtr more;
  if (field(frame, ss->_trace_key_localsMore, more) && sq_type(more) == OT_INTEGER && _integer(more) >= 1)
    append_fmt(out, 64, "      ... (%d more)\n", int(_integer(more)));
}
} // namespace

// Matches a word anywhere in the name, so "authToken" is caught at offset 4, and so is
// "tokens_left". The bound is written as a sum because len - wl would wrap around for names
// shorter than the word.
bool sq_is_secret_name(const char *name)
{
  static const char *const words[] = {"password", "passwd", "token", "secret", "jwt", "gsid"};
  const size_t len = strlen(name);
  for (const char *w : words)
  {
    const size_t wl = strlen(w);
    for (size_t i = 0; i + wl <= len; i++)
      if (strncasecmp(name + i, w, wl) == 0)
        return true;
  }
  return false;
}

bool sq_append_error_trace(SQVM *v, const SQObjectPtr &trace, sqvector<char> &out)
{
  if (sq_type(trace) != OT_ARRAY)
    return false;
  SQSharedState *ss = v->_sharedstate;
  const SQArray *frames = _array(trace);
  const auto before = out.size();
  // 64 bytes a frame is only a first estimate; the buffer still grows as needed.
  out.reserve(out.size() + 64 * frames->_values.size());
  for (const SQObjectPtr &e : frames->_values)
  {
    // An entry may be a weak reference to a frame table; whatever does not resolve to a table is
    // skipped.
    const tagSQObject &frame = sq_realval(e);
    if (sq_type(frame) == OT_TABLE)
      frame_lines(ss, frame._unVal.pTable, out);
  }
  // Compared with the size on entry, because out may already hold text from the caller.
  return out.size() > before;
}

void sq_print_error_trace(SQVM *v, const SQObjectPtr &trace, SQPRINTFUNCTION print)
{
  if (!print)
    return;
  sqvector<char> text(v->_sharedstate->_alloc_ctx);
  // Rendered before the heading is printed, so an empty trace prints nothing at all.
  if (!sq_append_error_trace(v, trace, text))
    return;
  text.push_back(0);
  print(v, "\nERROR TRACE\n");
  // Passed as an argument, not as the format, since script strings may contain percent signs.
  print(v, "%s", text.begin());
}
