// Break insertion for Chinese and Japanese text: a separator goes between two code points where a line may
// break. Malformed UTF-8 is copied through byte by byte and never read past its end.
#include <bindNivloEx/tamroLocalize.h>
#include <memory/tmv_memBase.h>
#include <algorithm>
#include <bitset>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace bindnivlo
{
const char *cant_break_after = "\r\n\t $(*,\u00A3\u00A5\u00B7\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u3016"
                               "\u301D\uFE57\uFE59\uFE5B\uFF04\uFF08\uFF0E\uFF3B\uFF5B\uFFE1\uFFE5";
const char *cant_break_before =
  "\r\n\t !%),.:;>?]}\u00A2\u00A8\u00B0\u00B7\u02C7\u02C9\u2015\u2016\u2019\u201D\u201E\u201F\u2020\u2021\u203A"
  "\u2103\u2236\u3001\u3002\u3003\u3006\u3008\u300A\u300C\u300E\u3015\u3017\u301E\uFE35\uFE39\uFE3D\uFE3F\uFE43"
  "\uFE58\uFE5A\uFE5C\uFF01\uFF02\uFF05\uFF07\uFF09\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF3D\uFF40\uFF5C\uFF5D\uFF5E";

const uint16_t cannot_be_at_start[78] = {0x0029, 0x005D, 0xFF5D, 0x3015, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011,
  0x3019, 0x3017, 0x301F, 0x2019, 0x201D, 0xFF60, 0x00BB, 0x30FD, 0x30FE, 0x30FC, 0x30A1, 0x30A3, 0x30A5, 0x30A7,
  0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063,
  0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096, 0x31F0, 0x31F1, 0x31F2, 0x31F3, 0x31F4, 0x31F5, 0x31F6, 0x31F7,
  0x31F8, 0x31F9, 0x31FA, 0x31FB, 0x31FC, 0x31FD, 0x31FE, 0x31FF, 0x3005, 0x303B, 0x2010, 0x30A0, 0x2013, 0x301C,
  0x003F, 0x0021, 0x203C, 0x2047, 0x2048, 0x2049, 0x30FB, 0x3001, 0x003A, 0x003B, 0x002C, 0x3002, 0x002E};

namespace
{
constexpr unsigned TAB = 0x09;
constexpr unsigned ZWSP = 0x200B;
// Six bytes per input byte cover a four-byte separator after every one-byte character.
constexpr size_t BYTES_PER_INPUT = 6;

// One code point of [cursor, end); its bytes are [start, cursor) afterwards. A sequence cut off by the end
// or with a bad continuation byte is its lead byte alone.
unsigned read_utf8(const char8_t *&cursor, const char8_t *end)
{
  const unsigned lead = *cursor;
  const size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  if (len == 1 || size_t(end - cursor) < len)
  {
    cursor++;
    return lead;
  }
  unsigned cp = lead & (0x7F >> len);
  for (size_t i = 1; i < len; i++)
  {
    if ((cursor[i] & 0xC0) != 0x80)
    {
      cursor++;
      return lead;
    }
    cp = (cp << 6) | (cursor[i] & 0x3F);
  }
  cursor += len;
  return cp;
}

void write_utf8(unsigned cp, char *&cursor)
{
  if (cp < 0x80)
    *cursor++ = char(cp);
  else if (cp < 0x800)
  {
    *cursor++ = char(0xC0 | (cp >> 6));
    *cursor++ = char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    *cursor++ = char(0xE0 | (cp >> 12));
    *cursor++ = char(0x80 | ((cp >> 6) & 0x3F));
    *cursor++ = char(0x80 | (cp & 0x3F));
  }
  else
  {
    *cursor++ = char(0xF0 | ((cp >> 18) & 0x07));
    *cursor++ = char(0x80 | ((cp >> 12) & 0x3F));
    *cursor++ = char(0x80 | ((cp >> 6) & 0x3F));
    *cursor++ = char(0x80 | (cp & 0x3F));
  }
}

// A list of code points read once into one bit per code point of the Basic Multilingual Plane (any past it
// kept aside): every pair of characters looks up several lists, each in one step.
class CodePointSet
{
public:
  explicit CodePointSet(const std::vector<unsigned> &cps)
  {
    for (const unsigned cp : cps)
      if (cp < PLANE)
        plane.set(cp);
      else
        beyond.push_back(cp);
  }
  bool contains(unsigned cp) const
  {
    return cp < PLANE ? plane.test(cp) : std::find(beyond.begin(), beyond.end(), cp) != beyond.end();
  }

private:
  static constexpr unsigned PLANE = 0x10000;
  std::bitset<PLANE> plane;
  std::vector<unsigned> beyond;
};

CodePointSet code_point_set(const char *list)
{
  std::vector<unsigned> cps;
  const char8_t *p = reinterpret_cast<const char8_t *>(list);
  const char8_t *end = p + strlen(list);
  while (p < end)
    cps.push_back(read_utf8(p, end));
  return CodePointSet(cps);
}

bool is_tab_or_zwsp(unsigned cp) { return cp == TAB || cp == ZWSP; }

enum JpClass
{
  DIGIT,
  LATIN,
  HIRAGANA,
  KATAKANA,
  KANJI,
  OTHER
};

JpClass jp_class(unsigned c)
{
  if ((c >= 0x30 && c <= 0x39) || (c >= 0xFF10 && c <= 0xFF19))
    return DIGIT;
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A))
    return LATIN;
  if (c >= 0x3040 && c <= 0x309F)
    return HIRAGANA;
  if (c >= 0x30A0 && c <= 0x30FF)
    return KATAKANA;
  if (c >= 0x4E00 && c <= 0x9FAF)
    return KANJI;
  return OTHER;
}

// Break between the classes of prev (row) and next (column).
const bool jp_class_breaks[6][6] = {
  {false, false, true, true, false, false},
  {false, false, false, true, true, false},
  {true, true, false, true, true, false},
  {true, true, false, false, true, false},
  {true, true, false, true, false, false},
  {false, false, false, false, false, false},
};

CodePointSet code_point_set(const uint16_t *list, size_t n) { return CodePointSet(std::vector<unsigned>(list, list + n)); }

// One code point with the bytes it came from, which are what is written back.
struct CodePoint
{
  unsigned cp;
  const char8_t *bytes;
  size_t len;
};

CodePoint next_code_point(const char8_t *&p, const char8_t *end)
{
  const char8_t *start = p;
  const unsigned cp = read_utf8(p, end);
  return {cp, start, size_t(p - start)};
}

void copy_bytes(const CodePoint &c, char *&out)
{
  memcpy(out, c.bytes, c.len);
  out += c.len;
}

template <bool (*ALLOWED)(unsigned, unsigned)>
char *process_string(const char *src, wchar_t separator)
{
  if (!src || !*src)
    return nullptr;
  const size_t len = strlen(src);
  if (len > max_break_input_len())
    return nullptr;
  const size_t size = len * BYTES_PER_INPUT;
  char *buf = static_cast<char *>(strmem->alloc(size));
  buf[0] = 0;
  buf[size - 1] = 0;
  const char8_t *p = reinterpret_cast<const char8_t *>(src);
  const char8_t *end = p + len;
  char *out = buf;
  CodePoint prev = next_code_point(p, end);
  // The last code point read ends the text, even when it was dropped from a run of TABs and ZWSPs.
  CodePoint last = prev;
  while (p < end)
  {
    const CodePoint next = next_code_point(p, end);
    last = next;
    if (is_tab_or_zwsp(prev.cp) && is_tab_or_zwsp(next.cp))
      continue;
    copy_bytes(prev, out);
    if (!is_tab_or_zwsp(prev.cp) && !is_tab_or_zwsp(next.cp) && ALLOWED(prev.cp, next.cp))
      write_utf8(unsigned(separator), out);
    prev = next;
  }
  copy_bytes(last, out);
  *out = 0;
  return buf;
}
} // namespace

size_t max_break_input_len() { return (SIZE_MAX - 1) / BYTES_PER_INPUT; }

bool chinese_break_allowed(unsigned prev, unsigned next)
{
  if (prev <= 0xFF && next <= 0xFF)
    return false;
  static const CodePointSet after = code_point_set(cant_break_after);
  static const CodePointSet before = code_point_set(cant_break_before);
  return !after.contains(prev) && !before.contains(next);
}

bool japanese_break_allowed(unsigned prev, unsigned next)
{
  static const uint16_t opening[] = {0x0028, 0x005B, 0x00AB, 0x2018, 0x201C, 0xFF5B, 0xFF5F, 0x3008, 0x300A, 0x300C,
    0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301D};
  static const uint16_t break_after[] = {0x3000, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015,
    0x3017, 0x3019, 0x301B, 0xFF01, 0xFF09, 0xFF1A};
  static const CodePointSet openingSet = code_point_set(opening, sizeof(opening) / sizeof(opening[0]));
  static const CodePointSet atStartSet = code_point_set(cannot_be_at_start, 78);
  static const CodePointSet breakAfterSet = code_point_set(break_after, sizeof(break_after) / sizeof(break_after[0]));
  if (openingSet.contains(prev))
    return false;
  if (atStartSet.contains(next))
    return false;
  if (breakAfterSet.contains(prev))
    return true;
  if (prev >= 0x3000 && prev <= 0x301B)
    return false;
  return jp_class_breaks[jp_class(prev)][jp_class(next)];
}

char *process_chinese_string(const char *src, wchar_t separator) { return process_string<chinese_break_allowed>(src, separator); }
char *process_japanese_string(const char *src, wchar_t separator) { return process_string<japanese_break_allowed>(src, separator); }
} // namespace bindnivlo
