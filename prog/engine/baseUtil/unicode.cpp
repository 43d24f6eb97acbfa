// Strict conversions between UTF-8 and wide characters into caller buffers, and UTF-8 lengths.
#include <util/tmv_unicode.h>
#include <debug/tmv_fatal.h>
#include "utfConvertImpl.h"
#include <string.h>

// Running out of room is not a failure here: the converters stop between characters, so the
// shortened text is still valid.
static bool failed(int r) { return r == CVT_SOURCE_EXHAUSTED || r == CVT_SOURCE_ILLEGAL; }

// Converts [src, src + len) into at most wcs_buf_len - 1 characters and a terminator; -1 on invalid input.
static int utf8_to_wide(const char *src, int len, wchar_t *out, int wcs_buf_len)
{
  if (wcs_buf_len <= 0)
  {
    G_ASSERT(wcs_buf_len > 0);
    return -1;
  }
  const uint8_t *s = (const uint8_t *)src;
  wchar_t *t = out;
  // The end passed is one short of the buffer, which keeps a place for the terminator: a buffer of
  // 5 turns "0123456789" into "0123".
  if (failed(utfcvt::utf8_to_utf32(&s, s + (len > 0 ? len : 0), &t, out + wcs_buf_len - 1, CVT_STRICT)))
  {
    out[wcs_buf_len - 1] = 0;
    return -1;
  }
  *t = 0;
  return int(t - out);
}

static char *wide_to_utf8(const wchar_t *src, size_t len, char *out, int utf8_buf_len)
{
  if (utf8_buf_len <= 0)
  {
    G_ASSERT(utf8_buf_len > 0);
    return nullptr;
  }
  uint8_t *t = (uint8_t *)out;
  if (failed(utfcvt::utf32_to_utf8(&src, src + len, &t, t + utf8_buf_len - 1, CVT_STRICT)))
  {
    out[utf8_buf_len - 1] = 0;
    return nullptr;
  }
  *t = 0;
  return out;
}

wchar_t *utf8_to_wcs(const char *utf8, wchar_t *out, int out_len)
{
  return utf8_to_wide(utf8, utf8 ? int(strlen(utf8)) : 0, out, out_len) < 0 ? nullptr : out;
}

int utf8_to_wcs_ex(const char *utf8, int len, wchar_t *out, int out_len)
{
  int n = utf8_to_wide(utf8, utf8 ? len : 0, out, out_len);
  // Zero means empty text as well as invalid input or a bad buffer length.
  return n < 0 ? 0 : n;
}

char *wcs_to_utf8(const wchar_t *wide, char *out, int out_len)
{
  return wide_to_utf8(wide, wide ? wcslen(wide) : 0, out, out_len);
}

char *wchar_to_utf8(wchar_t c, char *out, int out_len) { return wide_to_utf8(&c, 1, out, out_len); }

char *wchar_to_acp(wchar_t c, char *out, int acp_buf_len)
{
  if (acp_buf_len < 2)
  {
    G_ASSERT(acp_buf_len >= 2);
    return nullptr;
  }
  // The unsigned cast turns a negative character into a large value, so -5 becomes '?' and not a
  // stray byte.
  out[0] = uint32_t(c) < 128 ? char(c) : '?';
  out[1] = 0;
  return out;
}

int utf8_to_utf16(const char *utf8, int len, unsigned short *out, int dst_len)
{
  if (dst_len <= 0)
  {
    G_ASSERT(dst_len > 0);
    return 0;
  }
  const uint8_t *s = (const uint8_t *)utf8;
  uint16_t *t = out;
  if (failed(cvt_UTF8toUTF16(&s, s + (utf8 && len > 0 ? len : 0), &t, out + dst_len - 1, CVT_STRICT)))
  {
    out[dst_len - 1] = 0;
    return 0;
  }
  *t = 0;
  return int(t - out);
}

static bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Counts the bytes that are not continuation bytes and validates nothing, so C3 A9 counts as 1.
int utf8_strlen(const char *s)
{
  if (!s)
    return 0;
  int n = 0;
  for (; *s; s++)
    n += is_continuation((unsigned char)*s) ? 0 : 1;
  return n;
}

int utf8_strlen(const char8_t *s) { return utf8_strlen((const char *)s); }

// Steps back from the last byte to the lead byte of its sequence and drops that sequence if it
// runs past len. For 61 62 E2 82 AC and len 4, i stops at 2, and 2 + 3 > 4 gives 2; with len 5 the
// whole text stays.
int utf8_truncate_len(const char *utf8, int len)
{
  if (len <= 0)
    return 0;
  const unsigned char *s = (const unsigned char *)utf8;
  int i = len - 1;
  while (i >= 0 && is_continuation(s[i]))
    i--;
  if (i < 0 || s[i] < 0x80)
    return len;
  int seq = s[i] < 0xE0 ? 2 : s[i] < 0xF0 ? 3 : 4;
  return i + seq > len ? i : len;
}
