// MD5 digest (RFC 1321).
#pragma once
#include <stdint.h>

struct md5_state_t
{
  uint32_t count[2]; // message length in bits, low word first
  uint32_t abcd[4];  // chaining words A, B, C, D
  uint8_t buf[64];   // pending bytes of the current block
};

extern "C"
{
  void md5_init(md5_state_t *ctx);
  // A count of 0 or less adds nothing.
  void md5_append(md5_state_t *ctx, const void *data, int count);
  // The same bytes appended to two states (each as md5_append would), both chains computed side by side.
  void md5_append_two(md5_state_t *ctx1, md5_state_t *ctx2, const void *data, int count);
  void md5_finish(md5_state_t *ctx, unsigned char digest[16]);
}
