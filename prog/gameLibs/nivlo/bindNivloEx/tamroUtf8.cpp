// The native module "utf8". The object's text is validated once, so every walk over it may step by lead
// bytes alone; arguments that come from scripts (search texts, translation tables) are bounded by their own
// lengths. Case conversion goes through two maps built once for the process from the case table.
#include "sqbindSelf.h"
#include <bindNivloEx/tamroUtf8.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <sqmodules/sqmodules.h>
#include <mutex>
#include <string.h>
#include <unordered_map>
#include <vector>

namespace
{
#include "tamroUtf8Case.inc"

using CaseMap = std::unordered_map<uint32_t, uint32_t>;

CaseMap make_case_map()
{
  CaseMap m;
  m.max_load_factor(1.0f);
  return m;
}
CaseMap upperToLowerMap = make_case_map();
CaseMap lowerToUpperMap = make_case_map();
std::once_flag caseMapsInitFlag;

// The maps again as direct tables below U+2000, where most of their keys lie (Latin, Greek, Cyrillic,
// Armenian, Georgian and Greek extended): each code point there to itself or to its mapped value.
const uint32_t DENSE_CASE_LIMIT = 0x2000;
uint32_t toLowerDense[DENSE_CASE_LIMIT], toUpperDense[DENSE_CASE_LIMIT];

void fill_dense(uint32_t *dense, const CaseMap &map)
{
  for (uint32_t cp = 0; cp < DENSE_CASE_LIMIT; cp++)
    dense[cp] = cp;
  for (const auto &[from, to] : map)
    if (from < DENSE_CASE_LIMIT)
      dense[from] = to;
}

void init_case_maps()
{
  const char *upper = UTF8_UPPER_CASE, *lower = UTF8_LOWER_CASE;
  const char *upperEnd = UTF8_UPPER_CASE + sizeof(UTF8_UPPER_CASE) - 1;
  while (upper < upperEnd)
  {
    const uint32_t u = utf8::next(upper), l = utf8::next(lower);
    upperToLowerMap[u] = l;
    lowerToUpperMap[l] = u;
  }
  fill_dense(toLowerDense, upperToLowerMap);
  fill_dense(toUpperDense, lowerToUpperMap);
}

void ensure_case_maps() { std::call_once(caseMapsInitFlag, &init_case_maps); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Sequence length by lead byte (the object's text holds valid sequences only).
int sequence_length(unsigned char lead)
{
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  return 4;
}

// The length of the valid UTF-8 sequence at s (with n bytes left), 0 when it is not valid.
int valid_sequence(const unsigned char *s, size_t n)
{
  const unsigned char c = s[0];
  int len;
  uint32_t cp, min;
  if (c < 0x80)
    return 1;
  else if (c >= 0xC0 && c <= 0xDF)
    len = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF7)
    len = 4, cp = c & 0x07, min = 0x10000;
  else
    return 0;
  if (n < size_t(len))
    return 0;
  for (int i = 1; i < len; i++)
  {
    if (!is_continuation(s[i]))
      return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// The byte length of the longest valid prefix of s[0, n).
size_t valid_prefix(const char *s, size_t n)
{
  size_t at = 0;
  while (at < n)
  {
    const int len = valid_sequence(reinterpret_cast<const unsigned char *>(s) + at, n - at);
    if (!len)
      break;
    at += size_t(len);
  }
  return at;
}

void append_code_point(std::string &out, uint32_t cp)
{
  if (cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
  {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  else
  {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The code points of the valid prefix of a NUL-terminated text.
std::vector<uint32_t> decode_valid(const char *s)
{
  std::vector<uint32_t> out;
  const char *end = s + valid_prefix(s, strlen(s));
  while (s < end)
    out.push_back(utf8::next(s));
  return out;
}

void reserve_result(std::string &result, size_t bytes) { result.reserve(bytes < 16 ? 16 : bytes); }
} // namespace

namespace utf8
{
unsigned next(const char *&cursor)
{
  const unsigned char c = static_cast<unsigned char>(*cursor++);
  int extra;
  unsigned cp;
  if (c < 0x80)
    return c;
  else if ((c & 0xE0) == 0xC0)
    extra = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    extra = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    extra = 3, cp = c & 0x07;
  else
    return c;
  for (int i = 0; i < extra; i++)
    cp = (cp << 6) | (static_cast<unsigned char>(*cursor++) & 0x3F);
  return cp;
}
} // namespace utf8

namespace bindnivlo
{
Utf8::Utf8(const char *src)
{
  G_ASSERT_TEXT(src != nullptr, "text != NULL");
  if (!src)
    return;
  text.assign(src, valid_prefix(src, strlen(src)));
}

// The text is valid UTF-8, so its code points are exactly its bytes that are not continuation bytes.
int Utf8::charCount() const
{
  int n = 0;
  for (char c : text)
    n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

int Utf8::indexof(std::string_view sub, int start) const
{
  if (start < 0 || sub.empty() || text.empty())
    return -1;
  const char *p = text.data(), *end = text.data() + text.size();
  for (int i = 0; i < start; i++)
  {
    if (p >= end)
      return -1;
    p += sequence_length(static_cast<unsigned char>(*p));
  }
  for (int index = start; p < end; index++, p += sequence_length(static_cast<unsigned char>(*p)))
  {
    if (*p != sub[0] || size_t(end - p) < sub.size() || memcmp(p, sub.data(), sub.size()) != 0)
      continue;
    // The match must end on a code-point boundary.
    if (p + sub.size() == end || !is_continuation(static_cast<unsigned char>(p[sub.size()])))
      return index;
  }
  return -1;
}

const char *Utf8::slice(int from, bool hasTo, int to)
{
  result.clear();
  int64_t lo = from, hi = hasTo ? to : 0;
  if (!hasTo || from < 0 || to < 0)
  {
    const int n = charCount();
    if (!hasTo)
      hi = n;
    else if (hi < 0)
      hi += n;
    if (lo < 0)
      lo += n;
  }
  if (hi > lo)
    reserve_result(result, std::min<size_t>(size_t(2 * (hi - lo)), text.size()));
  // Code points [lo, hi) are one run of bytes: find where it starts and ends, then copy it once.
  const char *p = text.data(), *end = text.data() + text.size(), *runStart = nullptr;
  for (int64_t i = 0; p < end && i < hi; i++)
  {
    if (i == lo || (i == 0 && lo < 0))
      runStart = p;
    p += sequence_length(static_cast<unsigned char>(*p));
  }
  if (runStart && p > runStart)
    result.append(runStart, size_t(p - runStart));
  return result.c_str();
}

const char *Utf8::convertCase(bool lower)
{
  ensure_case_maps();
  result.clear();
  reserve_result(result, text.size());
  const CaseMap &map = lower ? upperToLowerMap : lowerToUpperMap;
  const uint32_t *dense = lower ? toLowerDense : toUpperDense;
  const char first = lower ? 'A' : 'a', last = lower ? 'Z' : 'z', shift = lower ? 0x20 : -0x20;
  const char *p = text.data(), *end = text.data() + text.size();
  while (p < end)
  {
    // A run of ASCII is converted in place after one copy.
    const char *run = p;
    while (p < end && static_cast<unsigned char>(*p) < 0x80)
      p++;
    if (p > run)
    {
      const size_t at = result.size();
      result.append(run, size_t(p - run));
      for (char *c = result.data() + at, *e = result.data() + result.size(); c < e; c++)
        if (*c >= first && *c <= last)
          *c = char(*c + shift);
      continue;
    }
    uint32_t cp = utf8::next(p);
    if (cp < DENSE_CASE_LIMIT)
      cp = dense[cp];
    else if (auto it = map.find(cp); it != map.end())
      cp = it->second;
    append_code_point(result, cp);
  }
  return result.c_str();
}

const char *Utf8::toLower() { return convertCase(true); }
const char *Utf8::toUpper() { return convertCase(false); }

const char *Utf8::strtr(const char *from, const char *to)
{
  result.clear();
  reserve_result(result, text.size());
  const std::vector<uint32_t> fromCps = decode_valid(from ? from : ""), toCps = decode_valid(to ? to : "");
  const char *p = text.data(), *end = text.data() + text.size();
  while (p < end)
  {
    uint32_t cp = utf8::next(p);
    for (size_t k = 0; k < fromCps.size(); k++)
      if (fromCps[k] == cp)
      {
        if (k < toCps.size())
          cp = toCps[k];
        break;
      }
    append_code_point(result, cp);
  }
  return result.c_str();
}

size_t utf8_case_map_size(bool upperToLower)
{
  ensure_case_maps();
  return (upperToLower ? upperToLowerMap : lowerToUpperMap).size();
}

uint32_t utf8_case_map_get(bool upperToLower, uint32_t cp)
{
  ensure_case_maps();
  const CaseMap &map = upperToLower ? upperToLowerMap : lowerToUpperMap;
  auto it = map.find(cp);
  return it == map.end() ? 0 : it->second;
}

namespace
{
SQInteger utf8_indexof(HSRAVODIZVM vm)
{
  Utf8 *self = bound_self<Utf8>(vm);
  if (!self)
    return SQ_ERROR;
  const SQInteger top = sq_gettop(vm);
  const char *sub = nullptr;
  SQInteger subLen = 0;
  SQInteger start = 0;
  if (top < 2 || SQ_FAILED(sq_getstringandsize(vm, 2, &sub, &subLen)) ||
      (top >= 3 && (sq_gettype(vm, 3) != OT_INTEGER || SQ_FAILED(sq_getinteger(vm, 3, &start)))))
  {
    logerr("utf8.indexof expected params: (substring [, startIndex])");
    sq_pushnull(vm);
    return 1;
  }
  const int r = self->indexof(std::string_view(sub, size_t(subLen)), int(int32_t(start)));
  if (r < 0)
    sq_pushnull(vm);
  else
    sq_pushinteger(vm, r);
  return 1;
}

SQInteger utf8_slice(HSRAVODIZVM vm)
{
  Utf8 *self = bound_self<Utf8>(vm);
  if (!self)
    return SQ_ERROR;
  const SQInteger top = sq_gettop(vm);
  SQInteger from = 0, to = 0;
  const char *error = nullptr;
  if (top < 2)
    error = "utf8.slice: expected one or 2 params";
  else if (sq_gettype(vm, 2) != OT_INTEGER)
    error = "utf8.slice: expected integer as first param";
  else if (top >= 3 && sq_gettype(vm, 3) != OT_INTEGER)
    error = "utf8.slice: expected integer as second param";
  if (error)
  {
    logerr("%s", error);
    sq_pushstring(vm, "", 0);
    return 1;
  }
  sq_getinteger(vm, 2, &from);
  if (top >= 3)
    sq_getinteger(vm, 3, &to);
  sq_pushstring(vm, self->slice(int(int32_t(from)), top >= 3, int(int32_t(to))), -1);
  return 1;
}
} // namespace

bool register_utf8(SqModules *modules)
{
  Sqbind::Class<Utf8> cls(modules->getVM(), "utf8");
  cls.Ctor<const char *>()
    .Func("_tostring", &Utf8::str)
    .Func("str", &Utf8::str)
    .Func("charCount", &Utf8::charCount)
    .Func("strtr", &Utf8::strtr)
    .Func("toLower", &Utf8::toLower)
    .Func("toUpper", &Utf8::toUpper);
  cls.SravodizFuncDeclString(&utf8_slice, "instance.slice(from: int, [to: int]): string")
    .SravodizFuncDeclString(&utf8_indexof, "instance.indexof(substring: string, [startIndex: int]): int|null");
  return modules->addNativeModule("utf8", cls);
}
} // namespace bindnivlo
