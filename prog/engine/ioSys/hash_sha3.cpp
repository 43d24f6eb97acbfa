// SHA3 (FIPS 202) sponge over Keccak-f[1600]; with the Keccak flag, the pre-standard Keccak padding.
#include <hash/tmv_sha3.h>
#include "hashWords.h"
#include <string.h>

namespace
{
// Stored in the top bit of capacityWords, next to the capacity itself, so code that needs the
// number must mask this bit off, as rate_words does.
constexpr uint32_t KECCAK_FLAG = 0x80000000u;
constexpr int ROUNDS = 24;

// Iota constants, one per round. keccakf takes them in pairs, an even index for the A to E round
// and the next odd one for the way back.
constexpr uint64_t RC[ROUNDS] = {0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull,
  0x8000000080008000ull, 0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
  0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull, 0x000000008000808Bull,
  0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull, 0x8000000000008002ull, 0x8000000000000080ull,
  0x000000000000800Aull, 0x800000008000000Aull, 0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull,
  0x8000000080008008ull};

// n must lie in 1..63, since n = 0 would shift right by 64, which is undefined. The one lane with
// no rotation, ba, is therefore used in the round without this call.
inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// Lanes are named by row (b g k m s, y = 0..4) and column (a e i o u, x = 0..4): lane 5y + x.
// One round reads the lanes A.. and writes E..: theta into the D values, then for each output row the
// five input lanes that rho and pi bring there, chi across them, and iota on the first lane.
#define KECCAK_CHI_ROW(E, r)                 \
  E##r##a = Ba ^ (~Be & Bi);                 \
  E##r##e = Be ^ (~Bi & Bo);                 \
  E##r##i = Bi ^ (~Bo & Bu);                 \
  E##r##o = Bo ^ (~Bu & Ba);                 \
  E##r##u = Bu ^ (~Ba & Be)
// A and E must be different sets of lanes: input lanes are still read for the last output row,
// after the earlier rows have been written. As an example of the moves, ge (lane 6) is rotated by
// 44 and becomes the second chi input of output row b. The C, D and B locals are scratch that each
// round overwrites.
#define KECCAK_ROUND(A, E, rc)                                         \
  Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                          \
  Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                          \
  Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                          \
  Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                          \
  Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                          \
  Da = Cu ^ rotl64(Ce, 1);                                             \
  De = Ca ^ rotl64(Ci, 1);                                             \
  Di = Ce ^ rotl64(Co, 1);                                             \
  Do = Ci ^ rotl64(Cu, 1);                                             \
  Du = Co ^ rotl64(Ca, 1);                                             \
  Ba = A##ba ^ Da;                                                     \
  Be = rotl64(A##ge ^ De, 44);                                         \
  Bi = rotl64(A##ki ^ Di, 43);                                         \
  Bo = rotl64(A##mo ^ Do, 21);                                         \
  Bu = rotl64(A##su ^ Du, 14);                                         \
  KECCAK_CHI_ROW(E, b);                                                \
  E##ba ^= (rc);                                                       \
  Ba = rotl64(A##bo ^ Do, 28);                                         \
  Be = rotl64(A##gu ^ Du, 20);                                         \
  Bi = rotl64(A##ka ^ Da, 3);                                          \
  Bo = rotl64(A##me ^ De, 45);                                         \
  Bu = rotl64(A##si ^ Di, 61);                                         \
  KECCAK_CHI_ROW(E, g);                                                \
  Ba = rotl64(A##be ^ De, 1);                                          \
  Be = rotl64(A##gi ^ Di, 6);                                          \
  Bi = rotl64(A##ko ^ Do, 25);                                         \
  Bo = rotl64(A##mu ^ Du, 8);                                          \
  Bu = rotl64(A##sa ^ Da, 18);                                         \
  KECCAK_CHI_ROW(E, k);                                                \
  Ba = rotl64(A##bu ^ Du, 27);                                         \
  Be = rotl64(A##ga ^ Da, 36);                                         \
  Bi = rotl64(A##ke ^ De, 10);                                         \
  Bo = rotl64(A##mi ^ Di, 15);                                         \
  Bu = rotl64(A##so ^ Do, 56);                                         \
  KECCAK_CHI_ROW(E, m);                                                \
  Ba = rotl64(A##bi ^ Di, 62);                                         \
  Be = rotl64(A##go ^ Do, 55);                                         \
  Bi = rotl64(A##ku ^ Du, 39);                                         \
  Bo = rotl64(A##ma ^ Da, 41);                                         \
  Bu = rotl64(A##se ^ De, 2);                                          \
  KECCAK_CHI_ROW(E, s)

#define KECCAK_LANES(X, r) uint64_t X##r##a, X##r##e, X##r##i, X##r##o, X##r##u
// Binds lane names to state indexes: row k (y = 2), column e gives 5 * 2 + 1 = 11. Load and store
// both expand through this table, so a lane goes back to the index it came from.
#define KECCAK_ROW_IO(op, r, y) \
  op(r##a, 5 * y);              \
  op(r##e, 5 * y + 1);          \
  op(r##i, 5 * y + 2);          \
  op(r##o, 5 * y + 3);          \
  op(r##u, 5 * y + 4)
#define KECCAK_ALL_IO(op)  \
  KECCAK_ROW_IO(op, b, 0); \
  KECCAK_ROW_IO(op, g, 1); \
  KECCAK_ROW_IO(op, k, 2); \
  KECCAK_ROW_IO(op, m, 3); \
  KECCAK_ROW_IO(op, s, 4)
#define KECCAK_LOAD(lane, i) A##lane = s[i]
#define KECCAK_STORE(lane, i) s[i] = A##lane

// Keccak-f[1600]: the 24 rounds two at a time, the state in 25 locals and back. A second build for CPUs with
// and-not and three-operand rotates is picked when the program loads. Not under ThreadSanitizer: the picker
// runs during relocation, before the sanitizer's runtime that its instrumented code calls.
#if defined(__SANITIZE_THREAD__)
#define KECCAK_CLONES
#else
#define KECCAK_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#endif
KECCAK_CLONES void keccakf(uint64_t s[25])
{
  KECCAK_LANES(A, b);
  KECCAK_LANES(A, g);
  KECCAK_LANES(A, k);
  KECCAK_LANES(A, m);
  KECCAK_LANES(A, s);
  KECCAK_LANES(E, b);
  KECCAK_LANES(E, g);
  KECCAK_LANES(E, k);
  KECCAK_LANES(E, m);
  KECCAK_LANES(E, s);
  uint64_t Ba, Be, Bi, Bo, Bu, Ca, Ce, Ci, Co, Cu, Da, De, Di, Do, Du;
  KECCAK_ALL_IO(KECCAK_LOAD);
  // The second round of a pair writes back into A, so no copy between the sets is needed and the
  // result ends in A, where the store expects it. This needs ROUNDS to be even.
  for (int round = 0; round < ROUNDS; round += 2)
  {
    KECCAK_ROUND(A, E, RC[round]);
    KECCAK_ROUND(E, A, RC[round + 1]);
  }
  KECCAK_ALL_IO(KECCAK_STORE);
}
#undef KECCAK_STORE
#undef KECCAK_LOAD
#undef KECCAK_ALL_IO
#undef KECCAK_ROW_IO
#undef KECCAK_LANES
#undef KECCAK_ROUND
#undef KECCAK_CHI_ROW

// Number of lanes of input per block, the rest of the 25 being capacity. For 256 bits the capacity
// is 8 lanes, leaving 17 (136 bytes); for 512 bits it is 16, leaving 9 (72 bytes).
inline unsigned rate_words(const sha3_context *ctx) { return 25 - (ctx->capacityWords & ~KECCAK_FLAG); }

// Permutes as soon as the block is full, so wordIndex is below the rate on return and
// sha3_Finalize has a free lane for its padding.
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

// Returns 1 for an unsupported size and leaves the context as it was; 0 means ready for
// sha3_Update.
int sha3_Init(sha3_context *ctx, unsigned bits)
{
  if (!supported_bits(bits))
    return 1;
  // Also clears the Keccak flag, so sha3_SetFlags has to come after the init, not before.
  memset(ctx, 0, sizeof(*ctx));
  // The capacity is twice the digest size, in 64-bit lanes: 2 * 384 / 64 = 12.
  ctx->capacityWords = 2 * bits / 64;
  return 0;
}

int sha3_Init256(sha3_context *ctx) { return sha3_Init(ctx, 256); }
int sha3_Init384(sha3_context *ctx) { return sha3_Init(ctx, 384); }
int sha3_Init512(sha3_context *ctx) { return sha3_Init(ctx, 512); }

// Bits other than the Keccak one are dropped, and the return value tells which were accepted. The
// flag is read for its value only in sha3_Finalize, so it changes the padding and not how data is
// absorbed.
unsigned sha3_SetFlags(sha3_context *ctx, unsigned flags)
{
  flags &= SHA3_FLAGS_KECCAK;
  if (flags)
    ctx->capacityWords |= KECCAK_FLAG;
  else
    ctx->capacityWords &= ~KECCAK_FLAG;
  return flags;
}

// May be called any number of times, and the way the message is split does not affect the digest.
// Between calls, saved holds the byteIndex (0..7) bytes that do not yet fill a lane, the first
// byte lowest, and wordIndex is the lane they will go to.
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
  // Whole lanes up to the end of the block being filled.
  for (; count >= 8 && ctx->wordIndex; p += 8, count -= 8)
    absorb_lane(ctx, hash_load_le<uint64_t>(p));
  // Whole blocks straight into the state.
  const unsigned rate = rate_words(ctx);
  // The loop above stops with either wordIndex at 0 or fewer than 8 bytes left, so a full block
  // here always starts at lane 0, and wordIndex can stay untouched.
  for (; count >= rate * 8u; p += rate * 8u, count -= rate * 8u)
  {
    for (unsigned i = 0; i < rate; i++)
      ctx->s[i] ^= hash_load_le<uint64_t>(p + i * 8);
    keccakf(ctx->s);
  }
  // Less than a block is left, so these lanes never complete one.
  for (; count >= 8; p += 8, count -= 8)
    absorb_lane(ctx, hash_load_le<uint64_t>(p));
  // At most 7 bytes remain, and byteIndex is 0 if there are any. The bytes 61 62 63 (hex) leave
  // saved = 0x636261 and byteIndex = 3.
  for (; count; count--)
    ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex++);
}

const void *sha3_Finalize(sha3_context *ctx)
{
  // Both values hold the first padding bit. SHA3 puts its two domain bits 0, 1 before it, and read
  // from the lowest bit up 0, 1, 1 is 0x06.
  uint64_t domain = (ctx->capacityWords & KECCAK_FLAG) ? 0x01 : 0x06;
  // byteIndex is at most 7, so the domain byte always fits in the pending lane. With saved =
  // 0x636261 and byteIndex = 3, the SHA3 lane to mix in is 0x06636261.
  ctx->s[ctx->wordIndex] ^= ctx->saved ^ (domain << (8 * ctx->byteIndex));
  // The closing padding bit is the top bit of the block's last byte. If the message stops one byte
  // short of the block, both paddings share that byte: 0x06 ^ 0x80 = 0x86.
  ctx->s[rate_words(ctx) - 1] ^= 0x8000000000000000ull;
  keccakf(ctx->s);

  // Lanes are read out little-endian.
  uint8_t *bytes = reinterpret_cast<uint8_t *>(ctx->s);
  for (int i = 0; i < 25; i++)
  {
    // The lane is copied before its own bytes are overwritten in place.
    uint64_t v = ctx->s[i];
    for (int k = 0; k < 8; k++)
      bytes[i * 8 + k] = uint8_t(v >> (8 * k));
  }
  // Points into the context, so the digest lasts only as long as the context does and must be
  // copied out. The state is now used up: another message needs a new init.
  return ctx->s;
}

int sha3_HashBuffer(unsigned bits, unsigned flags, const void *in, unsigned in_size, void *out, unsigned out_size)
{
  // Stricter than sha3_SetFlags, which would drop unknown bits silently. On refusal, out is not
  // written.
  if (!supported_bits(bits) || flags >= 2)
    return 1;
  sha3_context ctx;
  sha3_Init(&ctx, bits);
  sha3_SetFlags(&ctx, flags);
  sha3_Update(&ctx, in, in_size);
  const void *h = sha3_Finalize(&ctx);
  unsigned n = bits / 8;
  // A smaller out receives the leading bytes of the digest; in a larger one the bytes past n are
  // left alone.
  memcpy(out, h, out_size < n ? out_size : n);
  return 0;
}

void sha3_256_starts(sha3_256_context *ctx)
{
  sha3_Init256(&ctx->sha3);
  ctx->digestBits = 256;
}

// A negative count converted to size_t would become a huge length, so counts of zero or less feed
// nothing.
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
