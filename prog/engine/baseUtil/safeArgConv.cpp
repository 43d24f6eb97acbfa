#include "safeArgConv.h"
#include <string.h>

namespace safearg
{
// The characters that end a conversion, as a table: the test runs for every character of every conversion.
struct ConvChars
{
  bool of[256] = {};
  constexpr ConvChars()
  {
    for (const char *c = "diuoxXfFeEgGaAcsp% "; *c; c++)
      of[uint8_t(*c)] = true;
  }
};
static constexpr ConvChars conv_chars;

static bool is_conv_char(char c) { return conv_chars.of[uint8_t(c)]; }

int find_conversion_end(const char *p)
{
  for (int k = 1; k <= 30; k++)
  {
    if (!p[k])
      return 0;
    if (is_conv_char(p[k]))
      return k + 1;
  }
  return 0;
}

static ConvClass class_of(char c)
{
  switch (c)
  {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c': return ConvClass::INT;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': return ConvClass::FLOAT;
    case 's': return ConvClass::STR;
    case 'p': return ConvClass::PTR;
    default: return ConvClass::MARKER;
  }
}

// A width or precision: one star or a run of digits.
static const char *skip_count(const char *s, const char *end)
{
  if (s < end && *s == '*')
    return s + 1;
  while (s < end && *s >= '0' && *s <= '9')
    s++;
  return s;
}

// Accepts flags, width, precision and length modifier in C order; anything else (positional '$', '%n',
// 'L', 'q', repeated or misplaced stars) makes the conversion invalid.
static bool parse_spec(Conversion &c)
{
  const char *s = c.text + 1, *end = c.text + c.len - 1;
  while (s < end && strchr("-+ #0", *s))
    s++;
  s = skip_count(s, end);
  if (s < end && *s == '.')
    s = skip_count(s + 1, end);
  c.lenMod = LenMod::NONE;
  if (s < end)
    switch (*s)
    {
      case 'h':
        c.lenMod = (s + 1 < end && s[1] == 'h') ? LenMod::HH : LenMod::H;
        s += c.lenMod == LenMod::HH ? 2 : 1;
        break;
      case 'l':
        c.lenMod = (s + 1 < end && s[1] == 'l') ? LenMod::LL : LenMod::L;
        s += c.lenMod == LenMod::LL ? 2 : 1;
        break;
      case 'j': c.lenMod = LenMod::J, s++; break;
      case 'z': c.lenMod = LenMod::Z, s++; break;
      case 't': c.lenMod = LenMod::T, s++; break;
      default: break;
    }
  if (s != end)
    return false;
  // Length modifiers that C defines for the conversion; others would name no argument type.
  switch (c.cls)
  {
    case ConvClass::INT: return c.conv != 'c' || c.lenMod == LenMod::NONE || c.lenMod == LenMod::L;
    case ConvClass::FLOAT:
    case ConvClass::STR: return c.lenMod == LenMod::NONE || c.lenMod == LenMod::L;
    case ConvClass::PTR: return c.lenMod == LenMod::NONE;
    default: return false;
  }
}

void parse_conversion(Conversion &c, const char *p, int len)
{
  memcpy(c.text, p, len);
  c.text[len] = 0;
  c.len = len;
  c.conv = p[len - 1];
  c.cls = class_of(c.conv);
  c.stars = 0;
  for (int i = 1; i < len - 1; i++)
    if (p[i] == '*' && c.stars < 2)
      c.stars++;
  c.valid = c.cls != ConvClass::MARKER && parse_spec(c);
}
} // namespace safearg
