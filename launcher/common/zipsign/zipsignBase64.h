// Base64 over byte buffers (standard alphabet, "=" padding, no line breaks) for archive signatures.
#pragma once
#include <array>
#include <stddef.h>

// 256 entries: the 6-bit value of each alphabet character, 0 for "=", 0x80 for every other byte.
extern const std::array<unsigned char, 256> base64_decode_table;

size_t base64_encoded_size(size_t n);
// Characters written; nothing and 0 when outLen is below the encoded size. A zero byte follows only when
// outLen leaves room for it.
size_t base64_encode(const void *in, size_t inLen, char *out, size_t outLen);
// 0 when len is 0 or not a multiple of 4; else len / 4 * 3 less the padding.
size_t base64_decoded_size(const char *text, size_t len);
// Bytes written; 0 for a length base64_decoded_size refuses or an outLen below the decoded size. Reads only
// texts base64_isvalid accepts.
size_t base64_decode(const char *text, size_t len, void *out, size_t outLen);
bool base64_isvalid(const char *text, size_t len);
