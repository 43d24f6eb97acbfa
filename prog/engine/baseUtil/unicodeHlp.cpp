// Conversions between UTF-8 and wide characters into engine vectors.
#include <util/tmv_unicode.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include "utfConvertImpl.h"
#include <limits.h>
#include <string.h>

const char *convert_to_utf8(tmv::Vector<char> &buf, const wchar_t *wide, int len)
{
  if (len < 0)
    len = wide ? int(wcslen(wide)) : 0;
  // Every code point takes at most 4 bytes of UTF-8 (one out of range would become the 3-byte U+FFFD).
  size_t room = size_t(len) * 4 + 1;
  if (room > size_t(INT_MAX))
  {
    logerr("convert_to_utf8: %d wide characters are beyond the 2 GB limit", len);
    return nullptr;
  }
  buf.resize_noinit(uint32_t(room));
  const wchar_t *s = wide;
  uint8_t *out = (uint8_t *)buf.data(), *t = out;
  if (utfcvt::utf32_to_utf8(&s, wide + len, &t, out + room - 1, CVT_STRICT) != CVT_CONVERSION_OK)
  {
    buf.resize_noinit(1);
    buf.data()[0] = 0;
    return nullptr;
  }
  *t = 0;
  buf.resize_noinit(uint32_t(t - out + 1));
  return buf.data();
}

const wchar_t *convert_utf8_to_u16_buf(tmv::Vector<wchar_t> &buf, const char *utf8, int len)
{
  len = !utf8 ? 0 : len < 0 ? int(strlen(utf8)) : int(strnlen(utf8, size_t(len)));
  if (len == 0)
    return nullptr;
  buf.resize_noinit(uint32_t(len) + 1);
  int used = utf8_to_wcs_ex(utf8, len, buf.data(), len + 1);
  G_ASSERT(used <= len);
  buf.data()[used] = 0;
  buf.resize_noinit(uint32_t(used) + 1);
  return buf.data();
}

const wchar_t *convert_path_to_u16(tmv::Vector<wchar_t> &buf, const char *path, int len)
{
  if (len < 0)
    len = path ? int(strlen(path)) : 0;
  buf.resize_noinit(uint32_t(len) + 1);
  int used = utf8_to_wcs_ex(path, len, buf.data(), len + 1);
  // The terminator stays in the buffer behind the counted characters.
  buf.resize_noinit(uint32_t(used));
  return buf.data();
}

wchar_t *convert_path_to_u16_c(wchar_t *out, int out_len, const char *path, int len)
{
  if (len < 0)
    len = path ? int(strlen(path)) : 0;
  if (len == 0 && out_len > 0)
  {
    out[0] = 0;
    return out;
  }
  return utf8_to_wcs_ex(path, len, out, out_len) > 0 ? out : nullptr;
}

const char *acp_to_utf8(const char *text, tmv::Vector<char> &buf, int /*code_page: the local encoding is UTF-8*/)
{
  if (!text)
    text = "";
  size_t n = strlen(text) + 1;
  buf.resize_noinit(uint32_t(n));
  memcpy(buf.data(), text, n);
  return buf.data();
}
