#include "blk_parser.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <fast_float/fast_float.h>
#include <math.h>
#include <osApiWrappers/tmv_localConv.h>

namespace
{
// The common short decimals: an optional '-', up to seven digits in all with an optional fraction of at least
// one digit, and no exponent. The digits as an integer and the power of ten are both exact floats, so the one
// rounding of their quotient gives the nearest float, the value the general reader gives. Null for any other
// form, which goes to the general reader.
const char *read_short_decimal(const char *s, const char *end, float &out)
{
  static const float pow10[8] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  const char *p = s;
  const bool neg = p < end && *p == '-';
  p += neg;
  uint32_t m = 0;
  int digits = 0;
  for (; p < end && uint8_t(*p - '0') < 10; p++)
  {
    if (++digits > 7)
      return nullptr;
    m = m * 10 + uint32_t(*p - '0');
  }
  if (!digits)
    return nullptr;
  int frac = 0;
  if (p < end && *p == '.')
  {
    for (p++; p < end && uint8_t(*p - '0') < 10; p++, frac++)
    {
      if (++digits > 7)
        return nullptr;
      m = m * 10 + uint32_t(*p - '0');
    }
    if (!frac)
      return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E'))
    return nullptr;
  const float v = float(m) / pow10[frac];
  out = neg ? -v : v;
  return p;
}

// The general reader of read_float, out of line so that the short decimals do not set up its frame. fast_float
// 3.9 gives +-inf for a number beyond the float range without saying so; such a number is refused here, while
// the words inf, infinity and nan keep their meaning.
[[gnu::noinline]] const char *read_general_float(const char *s, const char *end, float &out)
{
  float v = 0;
  const fast_float::from_chars_result r = fast_float::from_chars(s, end, v, fast_float::chars_format::general);
  if (r.ec != std::errc() || r.ptr == s)
    return nullptr;
  if (isinf(v))
  {
    const char *w = s < end && *s == '-' ? s + 1 : s;
    if (w >= end || (*w != 'i' && *w != 'I'))
      return nullptr;
  }
  out = v;
  return r.ptr;
}

// A float in general format after one optional '+'.
const char *read_float(const char *s, const char *end, float &out)
{
  if (s < end && *s == '+')
    s++;
  if (const char *p = read_short_decimal(s, end, out))
    return p;
  return read_general_float(s, end, out);
}

const char *skip_spaces(const char *s, const char *end)
{
  while (s < end && *s == ' ')
    s++;
  return s;
}

// Components of a vector value: spaces (only the space character) may stand around each ','.
template <typename T, typename Read>
bool read_components(const char *s, const char *end, T *out, int n, Read &&read, const char **after = nullptr)
{
  for (int i = 0; i < n; i++)
  {
    if (i)
    {
      s = skip_spaces(s, end);
      if (s >= end || *s != ',')
        return false;
      s = skip_spaces(s + 1, end);
    }
    s = read(s, end, out[i]);
    if (!s)
      return false;
  }
  if (after)
    *after = s;
  return true;
}

const char *read_i32(const char *s, const char *end, int32_t &out)
{
  int v;
  s = parse_naive_int_templ(s, end, v);
  if (s)
    out = v;
  return s;
}

bool read_color(const char *s, const char *end, uint32_t &out)
{
  int32_t c[3];
  const char *p = nullptr;
  if (!read_components(s, end, c, 3, read_i32, &p))
    return false;
  for (int32_t v : c)
    if (uint32_t(v) > 255)
      return false;
  uint32_t alpha = 255;
  const char *q = skip_spaces(p, end);
  if (q < end && *q == ',')
  {
    int32_t a;
    if (!read_i32(skip_spaces(q + 1, end), end, a))
      return false;
    alpha = uint32_t(a) & 0xFF;
  }
  out = (alpha << 24) | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
  return true;
}

bool read_matrix(const char *s, const char *end, float (&m)[12])
{
  if (s >= end || *s != '[')
    return false;
  s++;
  for (int row = 0; row < 4; row++)
  {
    s = skip_spaces(s, end);
    if (s >= end || *s != '[')
      return false;
    const char *p = nullptr;
    if (!read_components(s + 1, end, m + row * 3, 3, read_float, &p))
      return false;
    const char *close = static_cast<const char *>(memchr(p, ']', end - p));
    if (!close)
      return false;
    s = close + 1;
  }
  s = skip_spaces(s, end);
  return s < end && *s == ']';
}

// The value's bytes as the param stores them; false when the text does not convert.
bool convert_value(int type, const char *value, const char *end, void *out)
{
  switch (type)
  {
    case DataBlock::TYPE_STRING: return true;
    case DataBlock::TYPE_INT:
    {
      int32_t i;
      const char *p = read_i32(value, end, i);
      if (!p || p < end)
        return false;
      memcpy(out, &i, 4);
      return true;
    }
    case DataBlock::TYPE_INT64:
    {
      int64_t v;
      if (!parse_naive_number(value, end, v))
        return false;
      memcpy(out, &v, 8);
      return true;
    }
    case DataBlock::TYPE_REAL:
    {
      float f;
      const char *p = read_float(value, end, f);
      if (!p || p < end)
        return false;
      memcpy(out, &f, 4);
      return true;
    }
    case DataBlock::TYPE_POINT2:
    case DataBlock::TYPE_POINT3:
    case DataBlock::TYPE_POINT4:
      return read_components(value, end, static_cast<float *>(out), int(type - DataBlock::TYPE_POINT2) + 2, read_float);
    case DataBlock::TYPE_IPOINT2:
    case DataBlock::TYPE_IPOINT3:
      return read_components(value, end, static_cast<int32_t *>(out), int(type - DataBlock::TYPE_IPOINT2) + 2,
        read_i32);
    case DataBlock::TYPE_IPOINT4: return read_components(value, end, static_cast<int32_t *>(out), 4, read_i32);
    case DataBlock::TYPE_BOOL:
    {
      uint8_t b;
      if (!dd_stricmp(value, "yes") || !dd_stricmp(value, "on") || !dd_stricmp(value, "true") || !strcmp(value, "1"))
        b = 1;
      else if (!dd_stricmp(value, "no") || !dd_stricmp(value, "off") || !dd_stricmp(value, "false") ||
               !strcmp(value, "0"))
        b = 0;
      else
        return false;
      memcpy(out, &b, 1);
      return true;
    }
    case DataBlock::TYPE_E3DCOLOR: return read_color(value, end, *static_cast<uint32_t *>(out));
    case DataBlock::TYPE_MATRIX: return read_matrix(value, end, *static_cast<float(*)[12]>(out));
    default: return false;
  }
}
} // namespace

int DataBlock::addParam(const char *name, int type, const char *value, const char *value_end, int line,
  const char *fname, int at)
{
  return addParamNamed(name, -2, type, value, value_end, line, fname, at);
}

// name_id -2 (only from addParam): the id is taken here, at the point where addParam takes it.
int DataBlock::addParamNamed(const char *name, int name_id, int type, const char *value, const char *value_end,
  int line, const char *fname, int at)
{
  G_ASSERT(this != &emptyBlock);
  if (!shared || this == &emptyBlock)
    return -1;
  if (!isOwned())
    convertToOwned();
  if (at < 0 || at > int(numParams))
    at = numParams;
  const int nameId = name_id == -2 ? addNameId(name) : name_id;
  if (nameId < 0)
    return -1;
  // The first param of the name decides the type: findParam's scan with the type read in the same pass (the
  // two calls cost a text parse about 1.4 %). The block is owned here: its records open its buffer.
  const Param *params = numParams ? reinterpret_cast<const Param *>(data->buf()) : nullptr;
  for (uint32_t i = 0; i < numParams; i++)
    if (params[i].nameId == uint32_t(nameId))
    {
      if (int(params[i].type) != type)
      {
        issue_error_bad_type(name, type, int(params[i].type), fname);
        return -1;
      }
      break;
    }
  // The value text ends at its zero byte.
  const char *end = value_end > value ? value_end - 1 : value;
  alignas(8) char buf[48];
  if (!convert_value(type, value, end, buf))
  {
    issue_error_bad_value(name, value, type, fname, line);
    return -1;
  }
  if (type == TYPE_STRING && end - value >= 8192)
    issue_warning_huge_string(name, value, fname, line);
  if (numParams >= maxParamsCount)
  {
    String detail(0, "%s (type %s) value %f", name, typeName(uint32_t(type)), value);
    issue_error_parsing(fname, line, "parameters count exceeds maximum value", detail.str());
    return -1;
  }
  const void *stored = type == TYPE_STRING ? static_cast<const void *>(value) : buf;
  // The converted type is one with a value; an id given by the caller is still checked against the names.
  if (uint32_t(nameId) >= shared->nameCount())
    return insertParamAt(uint32_t(at), uint32_t(nameId), uint32_t(type), stored);
  return storeParamAt(uint32_t(at), uint32_t(nameId), uint32_t(type), stored);
}
