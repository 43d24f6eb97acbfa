// SHA3 (FIPS 202) and the pre-standard Keccak hash over the Keccak-f[1600] sponge.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct sha3_context
{
  uint64_t s[25];         // the 1600-bit state as 25 lanes
  uint64_t saved;         // bytes of the lane being filled
  uint32_t byteIndex;     // count of bytes in `saved` (0-7)
  uint32_t wordIndex;     // next lane to absorb into
  uint32_t capacityWords; // capacity in lanes; the top bit selects Keccak padding
};

// The fixed-size SHA3-256 form.
struct sha3_256_context
{
  sha3_context sha3;
  uint32_t digestBits;
};

enum
{
  SHA3_FLAGS_NONE = 0,
  SHA3_FLAGS_KECCAK = 1,
};

extern "C"
{
  // Returns 1 for a digest size other than 256, 384 or 512 bits, else 0.
  int sha3_Init(sha3_context *ctx, unsigned bits);
  int sha3_Init256(sha3_context *ctx);
  int sha3_Init384(sha3_context *ctx);
  int sha3_Init512(sha3_context *ctx);
  // Bit 0 selects the Keccak padding; returns flags & 1.
  unsigned sha3_SetFlags(sha3_context *ctx, unsigned flags);
  void sha3_Update(sha3_context *ctx, const void *data, size_t count);
  // Returns the state bytes; the digest is their first bits / 8 bytes.
  const void *sha3_Finalize(sha3_context *ctx);
  // Returns 1 for an unsupported size or flags of 2 or more; copies min(out_size, bits / 8) bytes.
  int sha3_HashBuffer(unsigned bits, unsigned flags, const void *in, unsigned in_size, void *out, unsigned out_size);

  void sha3_256_starts(sha3_256_context *ctx);
  void sha3_update(sha3_256_context *ctx, const void *data, int count);
  void sha3_256_finish(sha3_256_context *ctx, unsigned char digest[32]);
  void sha3_256_csum(const void *data, int count, unsigned char digest[32]);
}
