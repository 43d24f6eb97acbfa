#include "zv_textShare.h"
#include "zv_valueRead.h"
#include <zovix2/zv_json.h>
#include <stdlib.h>
#include <string.h>
#include <tuple>
#include <util/tmv_cLocale.h>
#include <util/tmv_hexDigit.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using zv_read::advance;
using zv_read::NestLevel;
using zv_read::StackTail;

namespace
{
// isspace of the C locale, which the process keeps.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The first bytes of the values doDecode reads; it passes over every other byte.
inline bool starts_value(char c)
{
  return c == '"' || c == '-' || is_digit(c) || c == '[' || c == 't' || c == 'f' || c == 'n' || c == '{';
}

// Skips white space and the given separator; false when the input runs out.
inline bool skip_separators(const char *&cursor, unsigned int &remaining, char separator)
{
  while (remaining && (is_space(*cursor) || *cursor == separator))
    advance(cursor, remaining, 1);
  return remaining != 0;
}
inline bool skip_space(const char *&cursor, unsigned int &remaining)
{
  while (remaining && is_space(*cursor))
    advance(cursor, remaining, 1);
  return remaining != 0;
}

// Bytes before the first quote or backslash among the n at p.
inline unsigned int plain_run(const char *p, unsigned int n)
{
  unsigned int k = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; k + 16 <= n; k += 16)
  {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (hits)
      return k + (unsigned int)__builtin_ctz((unsigned)hits);
  }
#endif
  while (k < n && p[k] != '"' && p[k] != '\\')
    ++k;
  return k;
}
} // namespace

bool ZvJson::doDecode(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (!cursor || !remaining)
    return false;
  while (remaining)
  {
    switch (*cursor)
    {
      case '"': return decodeString(cursor, remaining, out);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return decodeNumber(cursor, remaining, out);
      case '[': return decodeArray(cursor, remaining, out);
      case 't':
      case 'f': return decodeBool(cursor, remaining, out);
      case 'n': return decodeNull(cursor, remaining, out);
      case '{': return decodeObject(cursor, remaining, out);
      default: advance(cursor, remaining, 1); // a byte that starts no value
    }
  }
  return true;
}

bool ZvJson::decodeNull(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (remaining < 4 || memcmp(cursor, "null", 4) != 0)
    return false;
  advance(cursor, remaining, 4);
  out.clear();
  return true;
}

bool ZvJson::decodeBool(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (remaining >= 4 && memcmp(cursor, "true", 4) == 0)
  {
    advance(cursor, remaining, 4);
    out.assign(true);
    return true;
  }
  if (remaining >= 5 && memcmp(cursor, "false", 5) == 0)
  {
    advance(cursor, remaining, 5);
    out.assign(false);
    return true;
  }
  return false;
}

bool ZvJson::decodeNumber(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (!remaining)
    return false;
  unsigned int n = 0;
  bool dot = false;
  for (; n < remaining; ++n)
  {
    char c = cursor[n];
    if (is_digit(c) || (c == '-' && n == 0))
      continue;
    if (c == '.' && !dot)
    {
      dot = true;
      continue;
    }
    break;
  }
  const char *text = cursor;
  advance(cursor, remaining, n);

  if (dot)
  {
    out.assign((float)tmv_strtod_c_n(text, n, nullptr));
    return true;
  }

  // Base-10 integer saturated at the int64 limits, as strtoll gives it; a lone '-' is 0.
  const char *p = text, *end = text + n;
  bool neg = p < end && *p == '-';
  if (neg)
    ++p;
  uint64_t v = 0;
  if (end - p <= 18) // below 10^18: no limit to reach
    for (; p < end; ++p)
      v = v * 10 + (unsigned)(*p - '0');
  else
  {
    const uint64_t limit = neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    for (; p < end; ++p)
    {
      unsigned digit = *p - '0';
      v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
  }
  ZvValueTree::assignInt(out, neg ? (int64_t)(0 - v) : (int64_t)v);
  return true;
}

bool ZvJson::decodeUnicode(const char *&cursor, unsigned int &remaining, Bytes &out)
{
  if (remaining < 5)
    return false;
  unsigned u = 0;
  for (int k = 1; k <= 4; ++k)
  {
    int h = tmv_hex_digit_value(cursor[k]);
    if (h < 0)
      return false;
    u = (u << 4) | (unsigned)h;
  }
  advance(cursor, remaining, 5);
  if (u < 0x80)
    out.push_back((char)u);
  else if (u < 0x800)
  {
    out.push_back((char)(0xC0 | (u >> 6)));
    out.push_back((char)(0x80 | (u & 0x3F)));
  }
  else
  {
    out.push_back((char)(0xE0 | (u >> 12)));
    out.push_back((char)(0x80 | ((u >> 6) & 0x3F)));
    out.push_back((char)(0x80 | (u & 0x3F)));
  }
  return true;
}

bool ZvJson::readString(const char *&cursor, unsigned int &remaining, const char *&data, size_t &length)
{
  advance(cursor, remaining, 1);
  // The common string without escapes is taken straight from the input.
  unsigned int run = plain_run(cursor, remaining);
  if (run < remaining && cursor[run] == '"')
  {
    data = cursor;
    length = run;
    advance(cursor, remaining, run + 1);
    return true;
  }
  scratch.clear();
  for (;;)
  {
    scratch.insert(scratch.end(), cursor, cursor + run);
    advance(cursor, remaining, run);
    if (!remaining)
      break;
    if (*cursor == '"')
    {
      advance(cursor, remaining, 1);
      break;
    }
    // A backslash.
    if (remaining < 2)
      return false;
    char e = cursor[1];
    if (e == 'u')
    {
      advance(cursor, remaining, 1);
      if (!decodeUnicode(cursor, remaining, scratch))
        return false;
    }
    else
    {
      switch (e)
      {
        case '"':
        case '\'':
        case '/':
        case '\\': scratch.push_back(e); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'v': scratch.push_back('\v'); break;
        default: break; // an unknown escape is dropped with its backslash
      }
      advance(cursor, remaining, 2);
    }
    run = plain_run(cursor, remaining);
  }
  // Also where the input ended inside the string: what was collected counts as its text.
  data = scratch.data();
  length = scratch.size();
  return true;
}

bool ZvJson::decodeString(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (!remaining || *cursor != '"')
    return false;
  const char *data = nullptr;
  size_t length = 0;
  if (!readString(cursor, remaining, data, length))
    return false;
  // Text with escapes was put together in scratch: only text that stands as it is in the input is shared.
  if (data != scratch.data() && zv_read::share_text(data, length, out))
    return true;
  if (ZvValueTree::empty(out))
    ZvValueTree::adopt(out, ZvValueTree::Text::make(data, length));
  else
    out.assign(data, length); // a string there is written in place, as any assignment does
  return true;
}

bool ZvJson::readKey(const char *&cursor, unsigned int &remaining, const char *&data, size_t &length)
{
  // As for any value, bytes that start none are passed over first.
  for (; remaining; advance(cursor, remaining, 1))
  {
    if (*cursor == '"')
      return readString(cursor, remaining, data, length);
    if (starts_value(*cursor))
    {
      // Not a string: read the value for its effects on the cursor and the log only.
      ZvParserVal other;
      ZvJson::doDecode(cursor, remaining, other);
      return false;
    }
  }
  return false;
}

bool ZvJson::decodeArray(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  NestLevel level(depth, cursor, remaining, '[', "JSON nested deeper than %d levels");
  if (!level.ok())
    return false;
  if (!skip_space(cursor, remaining))
    return false;
  StackTail<ZvParserVal> tail(items);
  if (*cursor != ']')
  {
    for (;;)
    {
      ZvParserVal element;
      if (!ZvJson::doDecode(cursor, remaining, element))
        return false;
      items.push_back(std::move(element));
      if (!remaining || !skip_separators(cursor, remaining, ','))
        return false;
      if (*cursor == ']')
        break;
    }
  }
  advance(cursor, remaining, 1);
  ZvValueTree::adopt(out, tail.takeArray());
  return true;
}

bool ZvJson::decodeObject(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  NestLevel level(depth, cursor, remaining, '{', "JSON nested deeper than %d levels");
  if (!level.ok())
    return false;
  if (!skip_space(cursor, remaining))
    return false;
  StackTail<zv::pair<zv::string, ZvParserVal>> tail(members);
  if (*cursor != '}')
  {
    for (;;)
    {
      const char *key = nullptr;
      size_t keyLength = 0;
      if (!readKey(cursor, remaining, key, keyLength))
        return false;
      // The name is taken before the value is read: it may stand in scratch, which the value's text reuses.
      // The value is moved in by index, since members nested in it grow the stack.
      const size_t member = members.size();
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key, keyLength), std::forward_as_tuple());
      if (!remaining || !skip_separators(cursor, remaining, ':'))
        return false;
      ZvParserVal value;
      if (!ZvJson::doDecode(cursor, remaining, value))
        return false;
      members[member].second = std::move(value);
      if (!remaining || !skip_separators(cursor, remaining, ','))
        return false;
      if (*cursor == '}')
        break;
    }
  }
  advance(cursor, remaining, 1);
  ZvValueTree::adopt(out, tail.takeDict()); // the last duplicate wins
  return true;
}
