// MD5 as RFC 1321 defines it.
#include <hash/tmv_md5.h>
#include <string.h>

namespace
{
constexpr uint32_t K[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
  0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6,
  0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681,
  0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa, 0xd4ef3085,
  0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
  0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82,
  0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int R[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_process(md5_state_t *ctx, const uint8_t *block)
{
  uint32_t x[16];
  for (int i = 0; i < 16; i++)
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;

  uint32_t a = ctx->abcd[0], b = ctx->abcd[1], c = ctx->abcd[2], d = ctx->abcd[3];
  for (int i = 0; i < 64; i++)
  {
    uint32_t f;
    int g;
    switch (i >> 4)
    {
      case 0: f = (b & c) | (~b & d), g = i; break;
      case 1: f = (d & b) | (~d & c), g = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d, g = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d), g = (7 * i) & 15; break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + x[g], R[i >> 4][i & 3]);
    a = t;
  }
  ctx->abcd[0] += a;
  ctx->abcd[1] += b;
  ctx->abcd[2] += c;
  ctx->abcd[3] += d;
}
} // namespace

void md5_init(md5_state_t *ctx)
{
  ctx->count[0] = ctx->count[1] = 0;
  ctx->abcd[0] = 0x67452301;
  ctx->abcd[1] = 0xefcdab89;
  ctx->abcd[2] = 0x98badcfe;
  ctx->abcd[3] = 0x10325476;
}

void md5_append(md5_state_t *ctx, const void *data, int count)
{
  if (count <= 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  unsigned left = unsigned(count);
  unsigned offset = (ctx->count[0] >> 3) & 63;

  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(left) << 3);
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);

  if (offset)
  {
    unsigned copy = offset + left > 64 ? 64 - offset : left;
    memcpy(ctx->buf + offset, p, copy);
    if (offset + copy < 64)
      return;
    p += copy;
    left -= copy;
    md5_process(ctx, ctx->buf);
  }
  for (; left >= 64; p += 64, left -= 64)
    md5_process(ctx, p);
  if (left)
    memcpy(ctx->buf, p, left);
}

void md5_finish(md5_state_t *ctx, unsigned char digest[16])
{
  static const uint8_t pad[64] = {0x80};
  uint8_t len[8];
  for (int i = 0; i < 8; i++)
    len[i] = uint8_t(ctx->count[i >> 2] >> ((i & 3) * 8));
  // Complete the message with 0x80 and zeros up to 56 bytes mod 64, then the bit length.
  unsigned used = (ctx->count[0] >> 3) & 63;
  md5_append(ctx, pad, int(((55 - used) & 63) + 1));
  md5_append(ctx, len, 8);
  for (int i = 0; i < 16; i++)
    digest[i] = uint8_t(ctx->abcd[i >> 2] >> ((i & 3) * 8));
}
