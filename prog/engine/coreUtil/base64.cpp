// Base64 text holder (RFC 4648 sections 4 and 5).
#include <util/tmv_base64.h>
#include <util/tmv_string.h>
#include <memory/tmv_memBase.h>
#include <debug/tmv_log.h>
#include <limits.h>
#include <string.h>

static const char sixtet_to_base64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of every alphabet character; every other byte decodes as 0.
static const struct Base64ToSixtet
{
  unsigned char v[256] = {};
  constexpr Base64ToSixtet()
  {
    for (int i = 0; i < 64; i++)
      v[(unsigned char)sixtet_to_base64[i]] = (unsigned char)i;
  }
} base64_to_sixtet;

Base64::~Base64() { memfree_anywhere(data); }

// Makes room for need bytes, terminator included. Growing discards the old text, so callers must
// write the whole text afterwards; on false the object is left empty.
bool Base64::reserve(size_t need)
{
  if (need > size_t(INT_MAX))
  {
    logerr("Base64: %d MB of text exceed the 2 GB limit", int(need >> 20));
    if (data)
      data[0] = 0;
    len = 0;
    return false;
  }
  if (int(need) > cap)
  {
    memfree_anywhere(data);
    data = (char *)memalloc(need);
    cap = int(need);
  }
  return true;
}

Base64 &Base64::operator=(const char *text)
{
  size_t n = text ? strlen(text) : 0;
  if (reserve(n + 1))
  {
    memcpy(data, text ? text : "", n + 1);
    len = int(n);
  }
  return *this;
}

// Each 3 bytes become 4 characters, and a rest of one or two bytes is padded with '='. The single
// byte 77 gives sextets 19 and 16, hence "TQ==".
void Base64::encode(const unsigned char *bytes, int n)
{
  if (n <= 0)
  {
    if (data)
      data[0] = 0;
    len = 0;
    return;
  }
  if (!reserve((size_t(n) * 4 + 12) / 3 + 2))
    return;
  char *o = data;
  int i = 0;
  for (; i + 3 <= n; i += 3, o += 4)
  {
    unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    o[0] = sixtet_to_base64[b0 >> 2];
    o[1] = sixtet_to_base64[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = sixtet_to_base64[((b1 & 15) << 2) | (b2 >> 6)];
    o[3] = sixtet_to_base64[b2 & 63];
  }
  if (int rest = n - i)
  {
    unsigned b0 = bytes[i], b1 = rest > 1 ? bytes[i + 1] : 0;
    o[0] = sixtet_to_base64[b0 >> 2];
    o[1] = sixtet_to_base64[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = rest > 1 ? sixtet_to_base64[(b1 & 15) << 2] : '=';
    o[3] = '=';
    o += 4;
  }
  *o = 0;
  len = int(o - data);
}

void Base64::encode_urlsafe(const unsigned char *bytes, int n)
{
  // encode leaves len at 0 when it has no text to give, so the loops below then never touch data.
  encode(bytes, n);
  for (int i = 0; i < len; i++)
    if (data[i] == '+')
      data[i] = '-';
    else if (data[i] == '/')
      data[i] = '_';
  while (len > 0 && data[len - 1] == '=')
    data[--len] = 0;
}

// An upper bound for what decode writes, since skipped spaces and line ends count here too: "TQ=="
// gives 2 * 3 / 4 = 1.
int Base64::decodeLength() const
{
  int n = len;
  while (n > 0 && data[n - 1] == '=')
    n--;
  return int(size_t(n) * 3 / 4);
}

int Base64::decode(unsigned char *out) const
{
  if (!len || data[0] == '=')
    return 0;
  unsigned char *o = out;
  unsigned char v[4];
  int pending = 0;
  for (const char *p = data; *p && *p != '='; p++)
  {
    if (*p == ' ' || *p == '\n')
      continue;
    v[pending++] = base64_to_sixtet.v[(unsigned char)*p];
    if (pending == 4)
    {
      o[0] = (unsigned char)((v[0] << 2) | (v[1] >> 4));
      o[1] = (unsigned char)(((v[1] & 15) << 4) | (v[2] >> 2));
      o[2] = (unsigned char)(((v[2] & 3) << 6) | v[3]);
      o += 3;
      pending = 0;
    }
  }
  // In a short last group two characters carry one byte, three carry two, and a lone one is
  // dropped. "TWE" has the values 19, 22, 4 and gives 77 and 97.
  if (pending >= 2)
    *o++ = (unsigned char)((v[0] << 2) | (v[1] >> 4));
  if (pending == 3)
    *o++ = (unsigned char)(((v[1] & 15) << 4) | (v[2] >> 2));
  return int(o - out);
}

void Base64::decode(String &out) const
{
  size_t n = size_t(decodeLength());
  unsigned char *buf = (unsigned char *)memalloc(n + 1);
  // decode fills buf and its count places the terminator, for which the extra byte was allocated.
  buf[decode(buf)] = 0;
  out.setStr((const char *)buf);
  memfree_anywhere(buf);
}

// Rewrites the held text itself to the standard alphabet, so a later call finds nothing to
// replace. Missing padding needs no repair, as decode accepts a short last group.
void Base64::decode_urlsafe(String &out) const
{
  for (int i = 0; i < len; i++)
    if (data[i] == '-')
      data[i] = '+';
    else if (data[i] == '_')
      data[i] = '/';
  decode(out);
}
