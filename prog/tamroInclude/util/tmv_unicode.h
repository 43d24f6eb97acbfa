// Conversions between UTF-8, UTF-16, UTF-32 and wide characters (wchar_t, one 32-bit code point each).
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <generic/tmv_vector.h>

// Results of the cvt_ converters.
enum
{
  CVT_CONVERSION_OK = 0,
  CVT_SOURCE_EXHAUSTED = 1, // the source ends inside a character
  CVT_TARGET_EXHAUSTED = 2, // the next character does not fit
  CVT_SOURCE_ILLEGAL = 3,
};
// Flags of the cvt_ converters. Lenient conversion writes U+FFFD for surrogates and code points above
// U+10FFFF (UTF-16 and UTF-32 targets) and passes unpaired surrogates of UTF-16 input through.
enum
{
  CVT_STRICT = 0,
  CVT_LENIENT = 1,
};

// Each converter advances *source_start and *target_start past what it converted; on an error or a full
// target both stop in front of the offending character, so only whole characters are written.
int cvt_UTF8toUTF16(const uint8_t **source_start, const uint8_t *source_end, uint16_t **target_start,
  uint16_t *target_end, int flags);
int cvt_UTF16toUTF8(const uint16_t **source_start, const uint16_t *source_end, uint8_t **target_start,
  uint8_t *target_end, int flags);
int cvt_UTF8toUTF32(const uint8_t **source_start, const uint8_t *source_end, uint32_t **target_start,
  uint32_t *target_end, int flags);
// A code point above U+10FFFF is written as U+FFFD and the result is CVT_SOURCE_ILLEGAL.
int cvt_UTF32toUTF8(const uint32_t **source_start, const uint32_t *source_end, uint8_t **target_start,
  uint8_t *target_end, int flags);
int cvt_UTF16toUTF32(const uint16_t **source_start, const uint16_t *source_end, uint32_t **target_start,
  uint32_t *target_end, int flags);
int cvt_UTF32toUTF16(const uint32_t **source_start, const uint32_t *source_end, uint16_t **target_start,
  uint16_t *target_end, int flags);

// Strict conversions into caller buffers. A text that does not fit is cut at a character boundary and still
// succeeds; invalid or incomplete input gives null (or 0) with the buffer's last element set to 0.
// A buffer length below 1 is reported through the assertion hook and nothing is written.
wchar_t *utf8_to_wcs(const char *utf8, wchar_t *out, int out_len);
// Converts exactly len bytes; returns the number of wide characters written (terminator excluded), 0 on error.
int utf8_to_wcs_ex(const char *utf8, int len, wchar_t *out, int out_len);
char *wcs_to_utf8(const wchar_t *wide, char *out, int out_len);
char *wchar_to_utf8(wchar_t c, char *out, int out_len);
// The local single-byte form: c below 128 as it is, anything else '?'; out_len must be at least 2.
char *wchar_to_acp(wchar_t c, char *out, int out_len);
// Returns the number of UTF-16 units written (terminator excluded), 0 on error.
int utf8_to_utf16(const char *utf8, int len, unsigned short *out, int out_len);

// Number of code points: the bytes that are not continuation bytes. 0 for null.
int utf8_strlen(const char *s);
int utf8_strlen(const char8_t *s);
// The largest length not above len that does not end inside a multi-byte sequence.
int utf8_truncate_len(const char *utf8, int len);

// Conversions into engine vectors.
// The wide string (len < 0: up to its terminator) as UTF-8; null when it holds an invalid code point.
const char *convert_to_utf8(tmv::Vector<char> &buf, const wchar_t *wide, int len = -1);
// The text up to len bytes or its first NUL (len < 0: up to the NUL) as wide characters; null for an empty
// text (the vector is left alone), an empty wide string for invalid UTF-8.
const wchar_t *convert_utf8_to_u16_buf(tmv::Vector<wchar_t> &buf, const char *utf8, int len);
// The same into one buffer shared by main-thread callers: valid until the next call; "???" on other threads.
const wchar_t *convert_utf8_to_u16(const char *utf8, int len);
// The vector's count becomes the number of converted characters; the terminator stays behind them.
const wchar_t *convert_path_to_u16(tmv::Vector<wchar_t> &buf, const char *path, int len);
// out, or null when nothing could be converted (an empty path gives an empty string in out).
wchar_t *convert_path_to_u16_c(wchar_t *out, int out_len, const char *path, int len);
// The local multi-byte encoding is UTF-8: the text is copied (code_page is not used).
const char *acp_to_utf8(const char *text, tmv::Vector<char> &buf, int code_page);
