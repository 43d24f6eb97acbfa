/*
 * Writes a value tree as compact JSON by recursion, appending to the caller's string. Keys and
 * string values share one escaping routine. A failure below stops every level above it and leaves
 * partial text in the string; the path overload encodes into a local string first, so the file is
 * written only from a complete text.
 */
#include "zv_valueTree.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_json.h>
#include <stdio.h>

bool ZvJsoner::save(zv::string &out) const { return saveVal(out, root, 0); }

bool ZvJsoner::save(const ZvPath &path) const
{
  zv::string text;
  if (!saveVal(text, root, 0))
    return false;
  return ZvFs::saveFile(path, text);
}

namespace
{
// Alternates between copying a run of plain bytes and writing one escape. The slash is escaped
// too: a/b comes out as "a\/b" with its quotes. An empty text gives just the two quotes.
void append_quoted(zv::string &out, const char *p, size_t length)
{
  out.push_back('"');
  const char *end = p + length;
  while (p < end)
  {
    // Bytes that need no escape are appended in one run.
    const char *run = p;
    while (p < end && *p != '\b' && *p != '\t' && *p != '\n' && *p != '\f' && *p != '\r' && *p != '"' && *p != '/' &&
           *p != '\\')
      ++p;
    out.append(run, p - run);
    // The run ended at the end of the text, so there is no byte at p to escape.
    if (p == end)
      break;
    char e = 0;
    switch (*p)
    {
      case '\b': e = 'b'; break;
      case '\t': e = 't'; break;
      case '\n': e = 'n'; break;
      case '\f': e = 'f'; break;
      case '\r': e = 'r'; break;
      default: e = *p; break; // quote, slash and backslash stand for themselves
    }
    out.push_back('\\');
    out.push_back(e);
    ++p;
  }
  out.push_back('"');
}
} // namespace

bool ZvJsoner::saveStr(zv::string &out, const Bytes &bytes) const
{
  append_quoted(out, bytes.data(), bytes.size());
  return true;
}

bool ZvJsoner::saveVal(zv::string &out, const ZvParserVal &value, int depth) const
{
  if (value.isBool())
  {
    out.append(value.b() ? "true" : "false");
    return true;
  }
  if (value.isInt())
  {
    char buf[32];
    out.append(buf, snprintf(buf, sizeof(buf), "%lld", (long long)value.i()));
    return true;
  }
  if (value.isString())
  {
    const std::pair<const char *, size_t> text = ZvValueTree::bytes(value);
    append_quoted(out, text.first, text.second);
    return true;
  }
  // Checked before the opening bracket is written. Depth starts at 0, so MAX_DEPTH nested
  // containers are accepted and the next one is refused.
  if ((value.isArray() || value.isDict()) && depth >= ZvParserVal::MAX_DEPTH)
  {
    ZvDebug::out("Value nested deeper than %d levels for JSON", ZvParserVal::MAX_DEPTH);
    return false;
  }
  if (value.isArray())
  {
    out.push_back('[');
    bool first = true;
    for (const ZvParserVal &element : value.a())
    {
      if (!first)
        out.push_back(',');
      // Cleared before the element is written, so commas stand only between elements and none
      // trails before the bracket.
      first = false;
      if (!saveVal(out, element, depth + 1))
        return false;
    }
    out.push_back(']');
    return true;
  }
  if (value.isDict())
  {
    out.push_back('{');
    bool first = true;
    for (const auto &member : value.d())
    {
      if (!first)
        out.push_back(',');
      first = false;
      append_quoted(out, member.first.data(), member.first.size());
      out.push_back(':');
      if (!saveVal(out, member.second, depth + 1))
        return false;
    }
    out.push_back('}');
    return true;
  }
  ZvDebug::out("Value type incompatible with JSON");
  return false;
}
