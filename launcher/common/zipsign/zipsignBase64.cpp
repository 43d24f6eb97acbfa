/*
 * Base64 with the standard alphabet and mandatory padding, written into buffers the caller
 * provides. Callers size the buffer with the matching size function first; encoder and decoder
 * return 0 and write nothing when it is too small. Decoding doesn't validate, so base64_isvalid
 * must have accepted text from outside beforehand.
 */
#include "zipsignBase64.h"

namespace
{
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> make_decode_table()
{
  std::array<unsigned char, 256> t{};
  for (unsigned char &c : t)
    c = 0x80;
  for (int i = 0; i < 64; i++)
    t[(unsigned char)ALPHABET[i]] = (unsigned char)i;
  // Padding adds no bits when decoded, but this makes it look like an A, which is why
  // alphabet_char excludes it by name.
  t[(unsigned char)'='] = 0;
  return t;
}
} // namespace

const std::array<unsigned char, 256> base64_decode_table = make_decode_table();

namespace
{
bool alphabet_char(char c) { return c != '=' && !(base64_decode_table[(unsigned char)c] & 0x80); }
} // namespace

size_t base64_encoded_size(size_t n) { return 4 * ((n + 2) / 3); }

size_t base64_encode(const void *in, size_t inLen, char *out, size_t outLen)
{
  const size_t need = base64_encoded_size(inLen);
  if (outLen < need)
    return 0;
  const unsigned char *p = static_cast<const unsigned char *>(in);
  char *o = out;
  size_t i = 0;
  for (; i + 3 <= inLen; i += 3)
  {
    const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = ALPHABET[(v >> 6) & 63];
    *o++ = ALPHABET[v & 63];
  }
  if (i < inLen)
  {
    const bool two = i + 1 < inLen;
    // The absent bytes count as zero: 0x41 0x42 becomes 0x414200, the values 16, 20 and 8, and so
    // "QUI=".
    const unsigned v = (unsigned(p[i]) << 16) | (two ? unsigned(p[i + 1]) << 8 : 0u);
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = two ? ALPHABET[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  if (outLen > need)
    *o = 0;
  return need;
}

size_t base64_decoded_size(const char *text, size_t len)
{
  if (len == 0 || len % 4)
    return 0;
  size_t n = len / 4 * 3;
  if (text[len - 1] == '=')
    n -= text[len - 2] == '=' ? 2 : 1;
  return n;
}

bool base64_isvalid(const char *text, size_t len)
{
  if (len == 0 || len % 4)
    return false;
  // Leaves out the last two characters, the only places where = may stand.
  for (size_t i = 0; i + 2 < len; i++)
    if (!alphabet_char(text[i]))
      return false;
  const char a = text[len - 2], b = text[len - 1];
  if (a == '=')
    return b == '=';
  return alphabet_char(a) && (b == '=' || alphabet_char(b));
}

size_t base64_decode(const char *text, size_t len, void *out, size_t outLen)
{
  const size_t n = base64_decoded_size(text, len);
  if (n == 0 || outLen < n)
    return 0;
  unsigned char *o = static_cast<unsigned char *>(out);
  size_t w = 0;
  for (size_t i = 0; i < len; i += 4)
  {
    const unsigned v = (unsigned(base64_decode_table[(unsigned char)text[i]]) << 18) |
                       (unsigned(base64_decode_table[(unsigned char)text[i + 1]]) << 12) |
                       (unsigned(base64_decode_table[(unsigned char)text[i + 2]]) << 6) |
                       base64_decode_table[(unsigned char)text[i + 3]];
    const unsigned char bytes[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
    // w < n drops the bytes that come from padding: "QQ==" gives 0x410000, but n is 1 and only
    // 0x41 is written.
    for (int k = 0; k < 3 && w < n; k++)
      o[w++] = bytes[k];
  }
  return w;
}
