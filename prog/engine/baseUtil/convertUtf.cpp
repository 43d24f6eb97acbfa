// Converters between UTF-8, UTF-16 and UTF-32. UTF-8 is checked for legality before it is decoded: no
// overlong forms, no encoded surrogates, nothing above U+10FFFF.
#include <util/tmv_unicode.h>
#include "utfConvertImpl.h"

namespace
{
constexpr uint32_t REPLACEMENT_CHAR = 0xFFFD;
constexpr uint32_t MAX_BMP = 0xFFFF;
constexpr uint32_t MAX_UTF16 = 0x10FFFF;
constexpr uint32_t MAX_LEGAL_UTF32 = 0x10FFFF;
constexpr uint32_t SUR_HIGH_START = 0xD800, SUR_HIGH_END = 0xDBFF;
constexpr uint32_t SUR_LOW_START = 0xDC00, SUR_LOW_END = 0xDFFF;
constexpr int HALF_SHIFT = 10;
constexpr uint32_t HALF_BASE = 0x10000, HALF_MASK = 0x3FF;

// Number of continuation bytes announced by each lead byte.
const uint8_t trailingBytesForUTF8[256] = {
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, //
  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Subtracted after the lead and continuation bytes are summed, removing their marker bits.
const uint32_t offsetsFromUTF8[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};

// Marker bits of the lead byte by sequence length.
const uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Walks back from the last byte, each case falling through to the next, so a sequence of 4 checks
// its fourth, third, second and lead byte in turn. The caller must make sure that length bytes are
// readable. Lengths 5 and 6, which the table gives for leads from 0xF8 up, end in the default
// case.
bool is_legal_utf8(const uint8_t *source, int length)
{
  uint8_t a;
  const uint8_t *p = source + length;
  switch (length)
  {
    default: return false;
    case 4:
      if ((a = *--p) < 0x80 || a > 0xBF)
        return false;
      [[fallthrough]];
    case 3:
      if ((a = *--p) < 0x80 || a > 0xBF)
        return false;
      [[fallthrough]];
    case 2:
      // Only the upper bound is common to all leads; the lower one is left to the switch. 0xE0
      // 0x80 is refused as overlong, while 0xE1 0x80 reaches the default case and passes.
      if ((a = *--p) > 0xBF)
        return false;
      switch (*source)
      {
        case 0xE0: // overlong three-byte forms
          if (a < 0xA0)
            return false;
          break;
        case 0xED: // encoded surrogates
          if (a > 0x9F)
            return false;
          break;
        case 0xF0: // overlong four-byte forms
          if (a < 0x90)
            return false;
          break;
        case 0xF4: // above U+10FFFF
          if (a > 0x8F)
            return false;
          break;
        default:
          if (a < 0x80)
            return false;
      }
      [[fallthrough]];
    case 1:
      // A lead in 0x80..0xBF is a stray continuation byte, and 0xC0 or 0xC1 could only start an
      // overlong form of an ASCII character.
      if (*source >= 0x80 && *source < 0xC2)
        return false;
  }
  // Leads 0xF5 to 0xF7 announce three continuation bytes but could only encode values above
  // U+10FFFF.
  return *source <= 0xF4;
}

// One range test covers both halves, since the low range starts right after the high one ends.
bool is_surrogate(uint32_t ch) { return ch >= SUR_HIGH_START && ch <= SUR_LOW_END; }

// Decodes one legal sequence of extra+1 bytes and advances the source.
uint32_t decode_utf8(const uint8_t *&source, int extra)
{
  // The marker bits are shifted along with the payload and taken off in one subtraction at the
  // end. For 0xC3 0xA9: 0xC3 << 6 is 0x30C0, plus 0xA9 is 0x3169, minus 0x3080 is 0xE9.
  uint32_t ch = 0;
  for (int i = 0; i < extra; i++)
    ch = (ch + *source++) << 6;
  ch += *source++;
  return ch - offsetsFromUTF8[extra];
}

// write_utf8 replaces anything above U+10FFFF before asking, so four bytes are enough.
int utf8_sequence_length(uint32_t ch)
{
  if (ch < 0x80)
    return 1;
  if (ch < 0x800)
    return 2;
  if (ch < 0x10000)
    return 3;
  return 4;
}

void encode_utf8(uint8_t *target, uint32_t ch, int bytes)
{
  constexpr uint32_t byteMask = 0xBF, byteMark = 0x80;
  // Fills from the last byte backwards, six bits at a time; what is left goes into the lead. For
  // 0xE9 in two bytes, target[1] is 0xA9, the shift leaves 3, and 3 | 0xC0 gives 0xC3.
  for (int i = bytes - 1; i > 0; i--)
  {
    target[i] = uint8_t((ch | byteMark) & byteMask);
    ch >>= 6;
  }
  target[0] = uint8_t(ch | firstByteMark[bytes]);
}

// Readers take one code point from the source and advance it; writers store one code point and advance the
// target. Both return CVT_CONVERSION_OK or the result that stops the conversion.
int read_utf8(const uint8_t *&source, const uint8_t *source_end, uint32_t &ch, int)
{
  int extra = trailingBytesForUTF8[*source];
  // Checked before legality, so that the legality test never reads past the end. A truncated tail
  // therefore counts as exhausted, not illegal: 0xE2 with one byte after it announces 2, and 2 >=
  // 2 stops here.
  if (extra >= source_end - source)
    return CVT_SOURCE_EXHAUSTED;
  // A legal sequence is never a surrogate nor above U+10FFFF, so nothing more needs checking.
  if (!is_legal_utf8(source, extra + 1))
    return CVT_SOURCE_ILLEGAL;
  ch = decode_utf8(source, extra);
  return CVT_CONVERSION_OK;
}

int read_utf16(const uint16_t *&source, const uint16_t *source_end, uint32_t &ch, int flags)
{
  ch = *source++;
  if (ch >= SUR_HIGH_START && ch <= SUR_HIGH_END)
  {
    // A high half at the very end is reported as exhausted even in lenient mode, because its
    // partner may come with the next chunk.
    if (source >= source_end)
      return CVT_SOURCE_EXHAUSTED;
    // Only peeked at: if it is not a low half, lenient mode returns the lone high half as it is,
    // and this unit is read next on its own.
    uint32_t ch2 = *source;
    if (ch2 >= SUR_LOW_START && ch2 <= SUR_LOW_END)
    {
      // 0xD83D 0xDE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      ch = ((ch - SUR_HIGH_START) << HALF_SHIFT) + (ch2 - SUR_LOW_START) + HALF_BASE;
      ++source;
    }
    else if (flags == CVT_STRICT)
      return CVT_SOURCE_ILLEGAL;
  }
  else if (flags == CVT_STRICT && ch >= SUR_LOW_START && ch <= SUR_LOW_END)
    return CVT_SOURCE_ILLEGAL;
  return CVT_CONVERSION_OK;
}

template <typename S>
int read_utf32(const S *&source, const S *, uint32_t &ch, int)
{
  // No end check is needed, as convert calls a reader only while at least one unit is left.
  // Surrogates and out-of-range values are left to the writer.
  ch = uint32_t(*source++);
  return CVT_CONVERSION_OK;
}

// A code point above U+10FFFF becomes U+FFFD and marks the whole conversion illegal; lenient conversion
// keeps surrogates in their three-byte form.
int write_utf8(uint8_t *&target, uint8_t *target_end, uint32_t ch, int flags, bool &out_of_range)
{
  if (flags == CVT_STRICT && is_surrogate(ch))
    return CVT_SOURCE_ILLEGAL;
  // This holds in strict mode too: the replacement is written and the conversion goes on to the
  // next code point.
  bool illegal = ch > MAX_LEGAL_UTF32;
  if (illegal)
    ch = REPLACEMENT_CHAR;
  int bytes = utf8_sequence_length(ch);
  if (bytes > target_end - target)
    return CVT_TARGET_EXHAUSTED;
  encode_utf8(target, ch, bytes);
  target += bytes;
  // Set only after the write, so a value that found no room is not counted now; it is met again
  // when the caller resumes.
  out_of_range |= illegal;
  return CVT_CONVERSION_OK;
}

int write_utf16(uint16_t *&target, uint16_t *target_end, uint32_t ch, int flags, bool &)
{
  if (target >= target_end)
    return CVT_TARGET_EXHAUSTED;
  if (ch <= MAX_BMP)
  {
    if (is_surrogate(ch))
    {
      if (flags == CVT_STRICT)
        return CVT_SOURCE_ILLEGAL;
      // Unlike write_utf8, lenient mode lets no surrogate through here; written as they are, two
      // in a row could read back as one pair.
      ch = REPLACEMENT_CHAR;
    }
    *target++ = uint16_t(ch);
  }
  else if (ch > MAX_UTF16)
  {
    if (flags == CVT_STRICT)
      return CVT_SOURCE_ILLEGAL;
    *target++ = uint16_t(REPLACEMENT_CHAR);
  }
  else
  {
    // Both units must fit before either is written, so the target never ends in half a pair.
    if (target + 1 >= target_end)
      return CVT_TARGET_EXHAUSTED;
    // 0x1F600 becomes 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give
    // 0xDE00.
    ch -= HALF_BASE;
    *target++ = uint16_t((ch >> HALF_SHIFT) + SUR_HIGH_START);
    *target++ = uint16_t((ch & HALF_MASK) + SUR_LOW_START);
  }
  return CVT_CONVERSION_OK;
}

// The UTF-32 sources (UTF-8 and UTF-16) never yield an out-of-range code point; unpaired surrogates of
// lenient UTF-16 input pass through.
template <typename T>
int write_utf32(T *&target, T *target_end, uint32_t ch, int, bool &)
{
  if (target >= target_end)
    return CVT_TARGET_EXHAUSTED;
  *target++ = T(ch);
  return CVT_CONVERSION_OK;
}

// Moves one code point at a time through a reader and a writer. On a stop the source goes back to
// the start of the failing code point, and the writers check for room before they move the target,
// so the caller can resume from both pointers. An empty source returns CVT_CONVERSION_OK and
// leaves both where they were.
template <typename S, typename T, typename Read, typename Write>
int convert(const S **source_start, const S *source_end, T **target_start, T *target_end, int flags, Read read,
  Write write)
{
  int result = CVT_CONVERSION_OK;
  bool outOfRange = false;
  const S *source = *source_start;
  T *target = *target_start;
  while (source < source_end)
  {
    const S *start = source;
    uint32_t ch = 0;
    if ((result = read(source, source_end, ch, flags)) != CVT_CONVERSION_OK ||
        (result = write(target, target_end, ch, flags, outOfRange)) != CVT_CONVERSION_OK)
    {
      source = start;
      break;
    }
  }
  *source_start = source;
  *target_start = target;
  // A replaced value outranks a later stop: if the target also ran out of room, the result is
  // still CVT_SOURCE_ILLEGAL.
  return outOfRange ? int(CVT_SOURCE_ILLEGAL) : result;
}
} // namespace

namespace utfcvt
{
int utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, uint32_t **dst, uint32_t *dst_end, int flags)
{
  return convert(src, src_end, dst, dst_end, flags, read_utf8, write_utf32<uint32_t>);
}
// Stores one code point per wchar_t, so it relies on wchar_t being 32 bits wide, as on Linux.
int utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, wchar_t **dst, wchar_t *dst_end, int flags)
{
  return convert(src, src_end, dst, dst_end, flags, read_utf8, write_utf32<wchar_t>);
}
int utf32_to_utf8(const uint32_t **src, const uint32_t *src_end, uint8_t **dst, uint8_t *dst_end, int flags)
{
  return convert(src, src_end, dst, dst_end, flags, read_utf32<uint32_t>, write_utf8);
}
int utf32_to_utf8(const wchar_t **src, const wchar_t *src_end, uint8_t **dst, uint8_t *dst_end, int flags)
{
  return convert(src, src_end, dst, dst_end, flags, read_utf32<wchar_t>, write_utf8);
}
} // namespace utfcvt

int cvt_UTF8toUTF32(const uint8_t **source_start, const uint8_t *source_end, uint32_t **target_start,
  uint32_t *target_end, int flags)
{
  return utfcvt::utf8_to_utf32(source_start, source_end, target_start, target_end, flags);
}

int cvt_UTF32toUTF8(const uint32_t **source_start, const uint32_t *source_end, uint8_t **target_start,
  uint8_t *target_end, int flags)
{
  return utfcvt::utf32_to_utf8(source_start, source_end, target_start, target_end, flags);
}

int cvt_UTF8toUTF16(const uint8_t **source_start, const uint8_t *source_end, uint16_t **target_start,
  uint16_t *target_end, int flags)
{
  return convert(source_start, source_end, target_start, target_end, flags, read_utf8, write_utf16);
}

// A lone surrogate let through in lenient mode does not convert back: 0xD800 becomes 0xED 0xA0
// 0x80, which read_utf8 refuses.
int cvt_UTF16toUTF8(const uint16_t **source_start, const uint16_t *source_end, uint8_t **target_start,
  uint8_t *target_end, int flags)
{
  return convert(source_start, source_end, target_start, target_end, flags, read_utf16, write_utf8);
}

int cvt_UTF16toUTF32(const uint16_t **source_start, const uint16_t *source_end, uint32_t **target_start,
  uint32_t *target_end, int flags)
{
  return convert(source_start, source_end, target_start, target_end, flags, read_utf16, write_utf32<uint32_t>);
}

// For a value above U+10FFFF strict mode stops, while lenient mode writes U+FFFD and, unlike the
// conversion to UTF-8, does not report it in the result.
int cvt_UTF32toUTF16(const uint32_t **source_start, const uint32_t *source_end, uint16_t **target_start,
  uint16_t *target_end, int flags)
{
  return convert(source_start, source_end, target_start, target_end, flags, read_utf32<uint32_t>, write_utf16);
}
