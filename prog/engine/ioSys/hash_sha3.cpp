// SHA3 (FIPS 202) sponge over Keccak-f[1600]; with the Keccak flag, the pre-standard Keccak padding.
#include <hash/tmv_sha3.h>
#include <string.h>

namespace
{
constexpr uint32_t KECCAK_FLAG = 0x80000000u;
constexpr int ROUNDS = 24;

constexpr uint64_t RC[ROUNDS] = {0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull,
  0x8000000080008000ull, 0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
  0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull, 0x000000008000808Bull,
  0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull, 0x8000000000008002ull, 0x8000000000000080ull,
  0x000000000000800Aull, 0x800000008000000Aull, 0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull,
  0x8000000080008008ull};

// Rho offsets and pi destinations along the lane walk starting at lane 1.
constexpr int ROTC[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int PILN[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccakf(uint64_t s[25])
{
  for (int round = 0; round < ROUNDS; round++)
  {
    uint64_t bc[5];
    // theta
    for (int i = 0; i < 5; i++)
      bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
    for (int i = 0; i < 5; i++)
    {
      uint64_t t = bc[(i + 4) % 5] ^ rotl64(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5)
        s[j + i] ^= t;
    }
    // rho and pi
    uint64_t t = s[1];
    for (int i = 0; i < 24; i++)
    {
      int j = PILN[i];
      uint64_t next = s[j];
      s[j] = rotl64(t, ROTC[i]);
      t = next;
    }
    // chi
    for (int j = 0; j < 25; j += 5)
    {
      for (int i = 0; i < 5; i++)
        bc[i] = s[j + i];
      for (int i = 0; i < 5; i++)
        s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    // iota
    s[0] ^= RC[round];
  }
}

inline unsigned rate_words(const sha3_context *ctx) { return 25 - (ctx->capacityWords & ~KECCAK_FLAG); }

inline void absorb_lane(sha3_context *ctx, uint64_t lane)
{
  ctx->s[ctx->wordIndex] ^= lane;
  if (++ctx->wordIndex == rate_words(ctx))
  {
    keccakf(ctx->s);
    ctx->wordIndex = 0;
  }
}

inline bool supported_bits(unsigned bits) { return bits == 256 || bits == 384 || bits == 512; }
} // namespace

int sha3_Init(sha3_context *ctx, unsigned bits)
{
  if (!supported_bits(bits))
    return 1;
  memset(ctx, 0, sizeof(*ctx));
  ctx->capacityWords = 2 * bits / 64;
  return 0;
}

int sha3_Init256(sha3_context *ctx) { return sha3_Init(ctx, 256); }
int sha3_Init384(sha3_context *ctx) { return sha3_Init(ctx, 384); }
int sha3_Init512(sha3_context *ctx) { return sha3_Init(ctx, 512); }

unsigned sha3_SetFlags(sha3_context *ctx, unsigned flags)
{
  flags &= SHA3_FLAGS_KECCAK;
  if (flags)
    ctx->capacityWords |= KECCAK_FLAG;
  else
    ctx->capacityWords &= ~KECCAK_FLAG;
  return flags;
}

void sha3_Update(sha3_context *ctx, const void *data, size_t count)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Finish a partly filled lane first.
  while (count && ctx->byteIndex)
  {
    ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex);
    count--;
    if (++ctx->byteIndex == 8)
    {
      absorb_lane(ctx, ctx->saved);
      ctx->saved = 0;
      ctx->byteIndex = 0;
    }
  }
  for (; count >= 8; p += 8, count -= 8)
  {
    uint64_t lane = 0;
    for (int i = 7; i >= 0; i--)
      lane = lane << 8 | p[i];
    absorb_lane(ctx, lane);
  }
  for (; count; count--)
    ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex++);
}

const void *sha3_Finalize(sha3_context *ctx)
{
  uint64_t domain = (ctx->capacityWords & KECCAK_FLAG) ? 0x01 : 0x06;
  ctx->s[ctx->wordIndex] ^= ctx->saved ^ (domain << (8 * ctx->byteIndex));
  ctx->s[rate_words(ctx) - 1] ^= 0x8000000000000000ull;
  keccakf(ctx->s);

  // Lanes are read out little-endian.
  uint8_t *bytes = reinterpret_cast<uint8_t *>(ctx->s);
  for (int i = 0; i < 25; i++)
  {
    uint64_t v = ctx->s[i];
    for (int k = 0; k < 8; k++)
      bytes[i * 8 + k] = uint8_t(v >> (8 * k));
  }
  return ctx->s;
}

int sha3_HashBuffer(unsigned bits, unsigned flags, const void *in, unsigned in_size, void *out, unsigned out_size)
{
  if (!supported_bits(bits) || flags >= 2)
    return 1;
  sha3_context ctx;
  sha3_Init(&ctx, bits);
  sha3_SetFlags(&ctx, flags);
  sha3_Update(&ctx, in, in_size);
  const void *h = sha3_Finalize(&ctx);
  unsigned n = bits / 8;
  memcpy(out, h, out_size < n ? out_size : n);
  return 0;
}

void sha3_256_starts(sha3_256_context *ctx)
{
  sha3_Init256(&ctx->sha3);
  ctx->digestBits = 256;
}

void sha3_update(sha3_256_context *ctx, const void *data, int count)
{
  if (count > 0)
    sha3_Update(&ctx->sha3, data, size_t(count));
}

void sha3_256_finish(sha3_256_context *ctx, unsigned char digest[32]) { memcpy(digest, sha3_Finalize(&ctx->sha3), 32); }

void sha3_256_csum(const void *data, int count, unsigned char digest[32])
{
  sha3_HashBuffer(256, SHA3_FLAGS_NONE, data, count > 0 ? unsigned(count) : 0, digest, 32);
}
