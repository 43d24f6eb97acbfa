// MD5 as RFC 1321 defines it.
#include <hash/tmv_md5.h>
#include "hashWords.h"
#include <string.h>

namespace
{
// One additive constant per step, indexed by the step number i that the macros pass along.
constexpr uint32_t K[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
  0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6,
  0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681,
  0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa, 0xd4ef3085,
  0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
  0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82,
  0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// n must stay within 1 to 31, as a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions in forms that need no more than two dependent operations on b.
inline uint32_t fn_f(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
// Here d selects: where its bit is 1 the result takes b, otherwise c. fn_f does the same with b
// selecting between c and d.
inline uint32_t fn_g(uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); }
inline uint32_t fn_h(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t fn_i(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// Uses x and K from the surrounding code and overwrites only its first state argument, so the
// steps must run in order.
#define MD5_STEP(fn, a, b, c, d, i, g, r) a = b + rotl(a + fn(b, c, d) + x[g] + K[i], r)
// The roles rotate by one word per step instead of the values being moved. After four steps each
// name is back in its place, so the next group can start with a again.
#define MD5_FOUR(fn, i, g0, g1, g2, g3, r0, r1, r2, r3) \
  MD5_STEP(fn, a, b, c, d, i, g0, r0);                  \
  MD5_STEP(fn, d, a, b, c, i + 1, g1, r1);              \
  MD5_STEP(fn, c, d, a, b, i + 2, g2, r2);              \
  MD5_STEP(fn, b, c, d, a, i + 3, g3, r3)

// Whole 64-byte blocks; the chaining words stay in registers from one block to the next.
void md5_blocks(md5_state_t *ctx, const uint8_t *block, size_t count)
{
  // A count of 0 is allowed and stores the same state back. The message length is not touched
  // here; callers account for it through add_length.
  uint32_t a = ctx->abcd[0], b = ctx->abcd[1], c = ctx->abcd[2], d = ctx->abcd[3];
  for (; count; count--, block += 64)
  {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
      x[i] = hash_load_le<uint32_t>(block + i * 4);
    // The state from before the block is added back after the 64 steps, so it has to be saved now.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_FOUR(fn_f, 0, 0, 1, 2, 3, 7, 12, 17, 22);
    MD5_FOUR(fn_f, 4, 4, 5, 6, 7, 7, 12, 17, 22);
    MD5_FOUR(fn_f, 8, 8, 9, 10, 11, 7, 12, 17, 22);
    MD5_FOUR(fn_f, 12, 12, 13, 14, 15, 7, 12, 17, 22);

    // From here on the message words are taken in another order: (5i + 1) mod 16 in this round, so
    // step 17 uses word 6. The next round uses (3i + 5) mod 16 and the last 7i mod 16.
    MD5_FOUR(fn_g, 16, 1, 6, 11, 0, 5, 9, 14, 20);
    MD5_FOUR(fn_g, 20, 5, 10, 15, 4, 5, 9, 14, 20);
    MD5_FOUR(fn_g, 24, 9, 14, 3, 8, 5, 9, 14, 20);
    MD5_FOUR(fn_g, 28, 13, 2, 7, 12, 5, 9, 14, 20);

    MD5_FOUR(fn_h, 32, 5, 8, 11, 14, 4, 11, 16, 23);
    MD5_FOUR(fn_h, 36, 1, 4, 7, 10, 4, 11, 16, 23);
    MD5_FOUR(fn_h, 40, 13, 0, 3, 6, 4, 11, 16, 23);
    MD5_FOUR(fn_h, 44, 9, 12, 15, 2, 4, 11, 16, 23);

    MD5_FOUR(fn_i, 48, 0, 7, 14, 5, 6, 10, 15, 21);
    MD5_FOUR(fn_i, 52, 12, 3, 10, 1, 6, 10, 15, 21);
    MD5_FOUR(fn_i, 56, 8, 15, 6, 13, 6, 10, 15, 21);
    MD5_FOUR(fn_i, 60, 4, 11, 2, 9, 6, 10, 15, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  ctx->abcd[0] = a;
  ctx->abcd[1] = b;
  ctx->abcd[2] = c;
  ctx->abcd[3] = d;
}

// Whole blocks of two independent messages at once. One MD5 is a single chain of dependent steps that leaves
// most of the processor idle; the second chain's steps fill the gaps, so two digests cost little more than one.
#define MD5_STEP2(fn, a, b, c, d, i, g, r)            \
  a##1 = b##1 + rotl(a##1 + fn(b##1, c##1, d##1) + x1[g] + K[i], r); \
  a##2 = b##2 + rotl(a##2 + fn(b##2, c##2, d##2) + x2[g] + K[i], r)
// The state arguments are name stems: MD5_STEP2 pastes 1 or 2 onto them, so a stands for a1 and a2
// and both chains advance in step.
#define MD5_FOUR2(fn, i, g0, g1, g2, g3, r0, r1, r2, r3) \
  MD5_STEP2(fn, a, b, c, d, i, g0, r0);                  \
  MD5_STEP2(fn, d, a, b, c, i + 1, g1, r1);              \
  MD5_STEP2(fn, c, d, a, b, i + 2, g2, r2);              \
  MD5_STEP2(fn, b, c, d, a, i + 3, g3, r3)

// Both messages supply the same number of blocks, and the two states must be distinct because each
// is loaded once and stored at the end. Like md5_blocks, it leaves the lengths to the caller.
void md5_blocks_two(md5_state_t *ctx1, const uint8_t *block1, md5_state_t *ctx2, const uint8_t *block2, size_t count)
{
  uint32_t a1 = ctx1->abcd[0], b1 = ctx1->abcd[1], c1 = ctx1->abcd[2], d1 = ctx1->abcd[3];
  uint32_t a2 = ctx2->abcd[0], b2 = ctx2->abcd[1], c2 = ctx2->abcd[2], d2 = ctx2->abcd[3];
  for (; count; count--, block1 += 64, block2 += 64)
  {
    uint32_t x1[16], x2[16];
    for (int i = 0; i < 16; i++)
    {
      x1[i] = hash_load_le<uint32_t>(block1 + i * 4);
      x2[i] = hash_load_le<uint32_t>(block2 + i * 4);
    }
    // a10 is the saved a1 and a20 the saved a2, and likewise for b, c and d.
    const uint32_t a10 = a1, b10 = b1, c10 = c1, d10 = d1, a20 = a2, b20 = b2, c20 = c2, d20 = d2;

    MD5_FOUR2(fn_f, 0, 0, 1, 2, 3, 7, 12, 17, 22);
    MD5_FOUR2(fn_f, 4, 4, 5, 6, 7, 7, 12, 17, 22);
    MD5_FOUR2(fn_f, 8, 8, 9, 10, 11, 7, 12, 17, 22);
    MD5_FOUR2(fn_f, 12, 12, 13, 14, 15, 7, 12, 17, 22);

    MD5_FOUR2(fn_g, 16, 1, 6, 11, 0, 5, 9, 14, 20);
    MD5_FOUR2(fn_g, 20, 5, 10, 15, 4, 5, 9, 14, 20);
    MD5_FOUR2(fn_g, 24, 9, 14, 3, 8, 5, 9, 14, 20);
    MD5_FOUR2(fn_g, 28, 13, 2, 7, 12, 5, 9, 14, 20);

    MD5_FOUR2(fn_h, 32, 5, 8, 11, 14, 4, 11, 16, 23);
    MD5_FOUR2(fn_h, 36, 1, 4, 7, 10, 4, 11, 16, 23);
    MD5_FOUR2(fn_h, 40, 13, 0, 3, 6, 4, 11, 16, 23);
    MD5_FOUR2(fn_h, 44, 9, 12, 15, 2, 4, 11, 16, 23);

    MD5_FOUR2(fn_i, 48, 0, 7, 14, 5, 6, 10, 15, 21);
    MD5_FOUR2(fn_i, 52, 12, 3, 10, 1, 6, 10, 15, 21);
    MD5_FOUR2(fn_i, 56, 8, 15, 6, 13, 6, 10, 15, 21);
    MD5_FOUR2(fn_i, 60, 4, 11, 2, 9, 6, 10, 15, 21);

    a1 += a10, b1 += b10, c1 += c10, d1 += d10;
    a2 += a20, b2 += b20, c2 += c20, d2 += d20;
  }
  ctx1->abcd[0] = a1, ctx1->abcd[1] = b1, ctx1->abcd[2] = c1, ctx1->abcd[3] = d1;
  ctx2->abcd[0] = a2, ctx2->abcd[1] = b2, ctx2->abcd[2] = c2, ctx2->abcd[3] = d2;
}
#undef MD5_FOUR2
#undef MD5_STEP2
#undef MD5_FOUR
#undef MD5_STEP

void add_length(md5_state_t *ctx, uint64_t bytes)
{
  // The length is kept in bits as one 64-bit number split over two words, low word first. Joining
  // them carries correctly: a low word of 0xFFFFFFF8 plus one byte gives low 0 and high 1.
  const uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (bytes << 3);
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);
}
} // namespace

void md5_init(md5_state_t *ctx)
{
  // A zero length also means no pending bytes in buf, so the buffer needs no clearing.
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
  // The number of pending bytes follows from the bit length, so it must be read before add_length
  // changes it.
  unsigned offset = (ctx->count[0] >> 3) & 63;

  add_length(ctx, left);

  if (offset)
  {
    // Tops up the pending block first. With 60 bytes pending and 100 new ones, 4 complete the
    // block, 64 are hashed straight from the input and 32 wait in buf.
    unsigned copy = offset + left > 64 ? 64 - offset : left;
    memcpy(ctx->buf + offset, p, copy);
    if (offset + copy < 64)
      return;
    p += copy;
    left -= copy;
    md5_blocks(ctx, ctx->buf, 1);
  }
  md5_blocks(ctx, p, left / 64);
  p += left & ~63u;
  left &= 63;
  if (left)
    memcpy(ctx->buf, p, left);
}

// Feeds the same data to two states, which may have different amounts pending. The result equals
// two md5_append calls, with the shared whole blocks done in pairs.
void md5_append_two(md5_state_t *ctx1, md5_state_t *ctx2, const void *data, int count)
{
  if (count <= 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Each state first fills its pending block; from there on both take whole blocks, side by side.
  const unsigned head1 = (64 - ((ctx1->count[0] >> 3) & 63)) & 63, head2 = (64 - ((ctx2->count[0] >> 3) & 63)) & 63;
  const unsigned n = unsigned(count);
  // If the data does not reach past both pending blocks there is nothing to pair up, so each state
  // takes the plain path.
  if (head1 >= n || head2 >= n)
  {
    md5_append(ctx1, p, count);
    md5_append(ctx2, p, count);
    return;
  }
  md5_append(ctx1, p, int(head1));
  md5_append(ctx2, p, int(head2));
  // With 10 and 0 bytes pending and 200 new ones, the heads are 54 and 0, leaving 2 and 3 whole
  // blocks. Two are done in pairs; the plain calls below then take the last 18 and 72 bytes.
  const unsigned blocks1 = (n - head1) / 64, blocks2 = (n - head2) / 64;
  const unsigned both = blocks1 < blocks2 ? blocks1 : blocks2;
  md5_blocks_two(ctx1, p + head1, ctx2, p + head2, both);
  // The paired blocks bypass md5_append, so they are counted here, before the tail calls derive
  // their buffer offset from the length.
  add_length(ctx1, uint64_t(both) * 64);
  add_length(ctx2, uint64_t(both) * 64);
  const unsigned done1 = head1 + both * 64, done2 = head2 + both * 64;
  md5_append(ctx1, p + done1, int(n - done1));
  md5_append(ctx2, p + done2, int(n - done2));
}

// Padding goes through the state itself, so md5_init is needed before the state can take another
// message.
void md5_finish(md5_state_t *ctx, unsigned char digest[16])
{
  static const uint8_t pad[64] = {0x80};
  // The length is saved before padding, because md5_append counts the padding bytes too.
  uint8_t len[8];
  for (int i = 0; i < 8; i++)
    len[i] = uint8_t(ctx->count[i >> 2] >> ((i & 3) * 8));
  // Complete the message with 0x80 and zeros up to 56 bytes mod 64, then the bit length.
  unsigned used = (ctx->count[0] >> 3) & 63;
  // Adds 1 to 64 bytes: with 10 pending it adds 46 to reach 56, with 60 pending it adds 60 to
  // reach 120, which is 56 in the next block. The 8 length bytes then complete that block and
  // trigger its hashing.
  md5_append(ctx, pad, int(((55 - used) & 63) + 1));
  md5_append(ctx, len, 8);
  // Shifting the bytes out low end first gives the same digest whatever the machine's byte order.
  for (int i = 0; i < 16; i++)
    digest[i] = uint8_t(ctx->abcd[i >> 2] >> ((i & 3) * 8));
}
