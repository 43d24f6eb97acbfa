/*
 * Splits, joins, trims and replaces strings, and parses two text formats: key=value lines and
 * tables with ';' between cells. The explode, implode and replace overloads are thin wrappers that
 * turn their delimiter into a view or string and pass it to shared templates, so a change in
 * split, join or replace_all reaches the overloads for the different containers and character
 * types. Results are new values; no state is carried from one call to the next.
 */
#include <zovix2/zv_str.h>
#include <ctype.h>
#include <string.h>

// Texts that differ only in case are equal under this order, so a set using it keeps one of them.
// When one text is the start of the other, the shorter comes first. tolower needs the unsigned
// char cast, as negative values are not valid arguments.
bool ZvStrILess::operator()(const zv::string &a, const zv::string &b) const
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++)
  {
    const unsigned char ca = (unsigned char)tolower((unsigned char)a[i]);
    const unsigned char cb = (unsigned char)tolower((unsigned char)b[i]);
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}

namespace
{
// Inner and leading empty pieces are kept, a trailing one is not: "a,,b" gives "a", "", "b", and
// "a," gives only "a". Empty text gives nothing, and an empty delimiter gives the whole text as
// one piece.
template <typename Add>
void split(zv::string_view s, zv::string_view delim, Add add)
{
  if (s.empty())
    return;
  if (delim.empty())
  {
    add(zv::string(s));
    return;
  }
  size_t pos = 0;
  while (pos < s.size())
  {
    size_t at = s.find(delim, pos);
    if (at == zv::string_view::npos)
      at = s.size();
    add(zv::string(s.substr(pos, at - pos)));
    // With no delimiter left, at is the size, so pos passes the end and the loop stops.
    pos = at + delim.size();
  }
}

zv::string_vector split_vector(zv::string_view s, zv::string_view delim)
{
  zv::string_vector out;
  split(s, delim, [&](zv::string &&p) { out.push_back(std::move(p)); });
  return out;
}

zv::string_set split_set(zv::string_view s, zv::string_view delim)
{
  zv::string_set out;
  split(s, delim, [&](zv::string &&p) { out.insert(std::move(p)); });
  return out;
}

// The separator is written only once out holds something, so leading empty pieces vanish: "", "a",
// "b" joined by '/' give "a/b", while "a", "", "b" give "a//b". ZvPath::simplify depends on this.
template <typename It>
zv::string join(It begin, It end, zv::string_view sep)
{
  zv::string out;
  for (It it = begin; it != end; ++it)
  {
    if (!out.empty())
      out.append(sep);
    out.append(*it);
  }
  return out;
}

zv::string join_range(const zv::string_vector &v, zv::string_view sep, uint32_t first, uint32_t count)
{
  if (first >= v.size())
    return zv::string();
  // count is compared with what remains and so cut to the end: 5 pieces, first 3 and count 4 give
  // the last two.
  const size_t end = (count == ZvStr::ALL || size_t(count) >= v.size() - first) ? v.size() : size_t(first) + count;
  return join(v.begin() + first, v.begin() + end, sep);
}

template <typename S, typename V>
S replace_all(const S &s, const V &what, const V &with)
{
  S out(s);
  // An empty search text would be found at every position and the loop would not end.
  if (what.empty())
    return out;
  size_t pos = 0;
  while ((pos = out.find(what, pos)) != S::npos)
  {
    out.replace(pos, what.size(), with);
    // Skips the inserted text, so a replacement that contains the search text is not replaced
    // again: 'a' to "aa" turns "ba" into "baa".
    pos += with.size();
  }
  return out;
}
} // namespace

zv::string_vector ZvStr::explode(const zv::string &s, char delim) { return split_vector(s, zv::string_view(&delim, 1)); }
zv::string_vector ZvStr::explode(zv::string_view s, char delim) { return split_vector(s, zv::string_view(&delim, 1)); }
zv::string_vector ZvStr::explode(const zv::string &s, const zv::string &delim) { return split_vector(s, delim); }
zv::string_set ZvStr::explodeSet(const zv::string &s, char delim) { return split_set(s, zv::string_view(&delim, 1)); }
zv::string_set ZvStr::explodeSet(const zv::string &s, const zv::string &delim) { return split_set(s, delim); }

zv::string ZvStr::implode(const zv::string_vector &v, const zv::string &sep) { return join(v.begin(), v.end(), sep); }
zv::string ZvStr::implode(const zv::string_vector &v, char sep) { return join(v.begin(), v.end(), zv::string_view(&sep, 1)); }
zv::string ZvStr::implode(const zv::string_vector &v, const zv::string &sep, uint32_t first, uint32_t count)
{
  return join_range(v, sep, first, count);
}
zv::string ZvStr::implode(const zv::string_vector &v, char sep, uint32_t first, uint32_t count)
{
  return join_range(v, zv::string_view(&sep, 1), first, count);
}
zv::string ZvStr::implode(const zv::string_list &v, const zv::string &sep) { return join(v.begin(), v.end(), sep); }
zv::string ZvStr::implode(const zv::string_list &v, char sep) { return join(v.begin(), v.end(), zv::string_view(&sep, 1)); }
zv::string ZvStr::implode(const zv::string_set &v, const zv::string &sep) { return join(v.begin(), v.end(), sep); }
zv::string ZvStr::implode(const zv::string_set &v, char sep) { return join(v.begin(), v.end(), zv::string_view(&sep, 1)); }
zv::string ZvStr::implode(const ZvStrISet &v, const zv::string &sep) { return join(v.begin(), v.end(), sep); }
zv::string ZvStr::implode(const ZvStrISet &v, char sep) { return join(v.begin(), v.end(), zv::string_view(&sep, 1)); }

zv::string ZvStr::trim(const zv::string &s) { return trim(zv::string_view(s)); }

zv::string ZvStr::trim(zv::string_view s)
{
  static const zv::string_view headSpace("\t\n\r ", 4);
  // The explicit length is needed because the set starts with a zero byte. Trailing zero bytes are
  // trimmed, leading ones are not.
  static const zv::string_view tailSpace("\0\t\n\r ", 5);
  const size_t b = s.find_first_not_of(headSpace);
  if (b == zv::string_view::npos)
    return zv::string();
  const size_t e = s.find_last_not_of(tailSpace);
  // Text made up of a single zero byte has a start but no end, so it gives an empty string here.
  if (e == zv::string_view::npos || e < b)
    return zv::string();
  return zv::string(s.substr(b, e - b + 1));
}

zv::string ZvStr::replace(const zv::string &s, char c, const zv::string &with) { return replace_all(s, zv::string(1, c), with); }
zv::string ZvStr::replace(const zv::string &s, char c, char with) { return replace_all(s, zv::string(1, c), zv::string(1, with)); }
zv::string ZvStr::replace(const zv::string &s, const zv::string &what, const zv::string &with) { return replace_all(s, what, with); }
zv::string16 ZvStr::replace(const zv::string16 &s, char16_t c, const zv::string16 &with)
{
  return replace_all(s, zv::string16(1, c), with);
}
zv::string16 ZvStr::replace(const zv::string16 &s, char16_t c, char16_t with)
{
  return replace_all(s, zv::string16(1, c), zv::string16(1, with));
}
zv::string16 ZvStr::replace(const zv::string16 &s, const zv::string16 &what, const zv::string16 &with)
{
  return replace_all(s, what, with);
}

// The size is checked before memcmp, as data need not be terminated. Empty data gives false even
// for an empty prefix.
bool ZvStr::begins(const zv::bytes &data, const char *prefix)
{
  if (data.empty() || !prefix)
    return false;
  const size_t n = strlen(prefix);
  return data.size() >= n && memcmp(data.data(), prefix, n) == 0;
}

bool ZvStr::begins(const char *text, const char *prefix)
{
  if (!text || !prefix)
    return false;
  // strncmp stops at the terminator, so a text shorter than the prefix is not read past its end.
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The first '=' divides a line, so "a=b=c" maps "a" to "b=c". Lines without one are ignored, and a
// repeated key keeps its last value. Spaces are not trimmed.
zv::string_map ZvStr::strMap(const zv::bytes &data)
{
  zv::string_map out;
  if (data.size() < 2)
    return out;
  const char *p = data.data();
  const size_t n = data.size();
  size_t lineStart = 0;
  size_t eq = zv::string::npos;
  // i runs up to n so that a last line without a newline is closed too; i == n is tested before
  // p[i] is read.
  for (size_t i = 1; i <= n; i++)
  {
    if (i == n || p[i] == '\n')
    {
      // A last line whose '=' is the very last byte gives nothing.
      if (eq != zv::string::npos && !(i == n && eq == n - 1))
      {
        size_t valueEnd = i;
        // Cuts the '\r' of a Windows line end: "k=v\r\n" gives "v".
        if (valueEnd > eq + 1 && p[valueEnd - 1] == '\r')
          valueEnd--;
        out[zv::string(p + lineStart, eq - lineStart)] = zv::string(p + eq + 1, valueEnd - eq - 1);
      }
      lineStart = i + 1;
      eq = zv::string::npos;
    }
    else if (p[i] == '=' && eq == zv::string::npos)
      eq = i;
  }
  return out;
}

// "a;b\nc" gives the rows "a", "b" and "c". A ';' as the very last byte ends the row without
// adding an empty cell, whereas "a;\n" does give a second, empty one.
zv::vector<zv::string_vector> ZvStr::strTable(const zv::bytes &data)
{
  zv::vector<zv::string_vector> out;
  zv::string_vector row;
  zv::string cell;
  const size_t n = data.size();
  for (size_t i = 0; i < n; i++)
  {
    const char c = data[i];
    if (c == '\n' || (c == ';' && i == n - 1))
    {
      row.push_back(std::move(cell));
      out.push_back(std::move(row));
      // A moved-from row or cell has unspecified contents, so both are cleared before reuse.
      row.clear();
      cell.clear();
    }
    else if (c == ';')
    {
      row.push_back(std::move(cell));
      cell.clear();
    }
    else
      cell.push_back(c);
  }
  // Stores the last row when the data ends in the middle of a cell.
  if (n && data[n - 1] != '\n' && data[n - 1] != ';')
  {
    row.push_back(std::move(cell));
    out.push_back(std::move(row));
  }
  return out;
}
