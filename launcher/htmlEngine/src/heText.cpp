/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and holds the small ASCII and HTML
 * string helpers. Bad input is no error: a broken sequence or lone surrogate becomes U+FFFD, and
 * reading goes on right after the offending byte or unit.
 */
#include "heText.h"
#include <glib.h>

namespace htmlengine
{
namespace
{
// The lead byte gives the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// The caller must pass a valid code point, as nothing is checked here.
void append_utf8(std::string &out, char32_t c)
{
  if (c < 0x80)
    out += char(c);
  else if (c < 0x800)
  {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  }
  else if (c < 0x10000)
  {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  else
  {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `i`; an invalid one gives U+FFFD and advances by one byte.
char32_t decode_utf8(std::string_view s, size_t &i)
{
  const unsigned char b0 = (unsigned char)s[i];
  if (b0 < 0x80)
  {
    i++;
    return b0;
  }
  int len = 0;
  char32_t c = 0, min = 0;
  // min is the smallest code point that needs this length. It refuses overlong forms: C0 80
  // decodes to 0, which is below 0x80.
  if ((b0 & 0xE0) == 0xC0)
    len = 2, c = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, c = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, c = b0 & 0x07, min = 0x10000;
  if (len == 0 || i + len > s.size())
  {
    i++;
    return 0xFFFD;
  }
  for (int k = 1; k < len; k++)
  {
    const unsigned char b = (unsigned char)s[i + k];
    if ((b & 0xC0) != 0x80)
    {
      // Only the lead byte is skipped, so what follows is still read: E2 41 42 gives U+FFFD, "A",
      // "B".
      i++;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
  {
    i++;
    return 0xFFFD;
  }
  i += len;
  return c;
}
} // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++)
  {
    char32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The ++i takes in
    // the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();)
  {
    const char32_t c = decode_utf8(text, i);
    if (c >= 0x10000)
    {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    else
      out += char16_t(c);
  }
  return out;
}

std::string utf16z_to_utf8(const char16_t *text)
{
  return text ? utf16_to_utf8(std::u16string_view(text)) : std::string();
}

std::string utf8_repair(std::string_view bytes)
{
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();)
  {
    const size_t start = i;
    const char32_t c = decode_utf8(bytes, i);
    // A real U+FFFD in the input takes three bytes, so a length of one marks a failed decode.
    if (c == 0 || (c == 0xFFFD && i - start == 1 && (unsigned char)bytes[start] >= 0x80))
      append_utf8(out, 0xFFFD);
    else
      out.append(bytes.data() + start, i - start);
  }
  return out;
}

void html_escape_append(std::string &out, std::string_view text, bool attribute)
{
  for (char c : text)
    switch (c)
    {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        // A quote can end only an attribute value, so in content it stays as it is.
        if (attribute)
          out += "&quot;";
        else
          out += c;
        break;
      default: out += c;
    }
}

std::string ascii_lower(std::string_view text)
{
  // GLib's ASCII functions ignore the locale and leave bytes above 127 alone, so UTF-8 text stays
  // intact.
  gchar *lower = g_ascii_strdown(text.data(), gssize(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

size_t utf8_prefix(std::string_view s, size_t limit)
{
  // Reads s[limit], so limit must be below the size. For the bytes 61 C3 A9 and limit 2, s[2] is a
  // continuation byte, so take steps back to 1 and the split character is left out.
  size_t take = limit;
  while (take > 0 && ((unsigned char)s[take] & 0xC0) == 0x80)
    take--;
  return take;
}

bool ascii_iequals(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}
} // namespace htmlengine
