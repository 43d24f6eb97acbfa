// SHA-256 digest over OpenSSL.
#pragma once
#include <openssl/sha.h>
#include <stdint.h>

struct sha256_context
{
  SHA256_CTX ctx;
  uint32_t total[2]; // bytes fed: low half, then high half
};

extern "C"
{
  void sha256_starts(sha256_context *ctx);
  int sha256_update(sha256_context *ctx, const void *data, int count);
  int sha256_finish(sha256_context *ctx, unsigned char digest[32]);
  void sha256_csum(const void *data, int count, unsigned char digest[32]);
}
