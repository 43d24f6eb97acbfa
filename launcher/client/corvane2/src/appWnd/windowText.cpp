/*
 * Converts text between UTF-8 and UTF-16 with GLib, clearing `out` first, so empty input leaves it
 * empty.
 */
#include "windowText.h"
#include <glib.h>

void window_utf8_to_utf16(const char *text, zv::string16 &out)
{
  out.clear();
  if (!text || !*text)
    return;
  // g_utf8_to_utf16 fails on malformed input, so the text is repaired first.
  gchar *valid = g_utf8_make_valid(text, -1);
  glong n = 0;
  gunichar2 *wide = g_utf8_to_utf16(valid, -1, nullptr, &n, nullptr);
  if (wide)
    out.assign(reinterpret_cast<const char16_t *>(wide), size_t(n));
  g_free(wide);
  g_free(valid);
}

void window_utf16_to_utf8(const char16_t *text, size_t length, zv::string &out)
{
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length; i++)
  {
    uint32_t c = text[i];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; `++i` skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    char buf[6];
    out.append(buf, size_t(g_unichar_to_utf8(c, buf)));
  }
}
