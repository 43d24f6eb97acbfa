// SHA-1 digest over OpenSSL.
#pragma once
#include <openssl/sha.h>
#include <stdint.h>

struct sha1_context
{
  SHA_CTX ctx;
  uint32_t total[2]; // bytes fed: low half, then high half
};

extern "C"
{
  void sha1_starts(sha1_context *ctx);
  int sha1_update(sha1_context *ctx, const void *data, int count);
  int sha1_finish(sha1_context *ctx, unsigned char digest[20]);
  void sha1_csum(const void *data, int count, unsigned char digest[20]);
}
