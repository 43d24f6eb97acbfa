// The UTF converters as templates over the unit types, so that wchar_t strings are converted without
// reinterpreting them as another type.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace utfcvt
{
int utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, uint32_t **dst, uint32_t *dst_end, int flags);
int utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, wchar_t **dst, wchar_t *dst_end, int flags);
int utf32_to_utf8(const uint32_t **src, const uint32_t *src_end, uint8_t **dst, uint8_t *dst_end, int flags);
int utf32_to_utf8(const wchar_t **src, const wchar_t *src_end, uint8_t **dst, uint8_t *dst_end, int flags);
} // namespace utfcvt
