// SHA-1 and SHA-256 over OpenSSL's plain context calls. The contexts embed OpenSSL's own structures,
// so the calls that OpenSSL 3 marks deprecated are the ones that fit them.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <hash/tmv_sha1.h>
#include <hash/tmv_sha256.h>

namespace
{
// One wrapper for both digests: OpenSSL's context plus a 64-bit count of the bytes fed.
template <typename Ctx, auto Init, auto Update, auto Final>
struct ShaWrap
{
  static void starts(Ctx *c)
  {
    Init(&c->ctx);
    c->total[0] = c->total[1] = 0;
  }
  static int update(Ctx *c, const void *data, int count)
  {
    // A negative count would turn into a huge size: it feeds nothing.
    uint32_t n = count > 0 ? uint32_t(count) : 0;
    uint32_t lo = c->total[0] + n;
    if (lo < c->total[0])
      c->total[1]++;
    c->total[0] = lo;
    return Update(&c->ctx, data, size_t(n));
  }
  static int finish(Ctx *c, unsigned char *digest) { return Final(digest, &c->ctx); }
  static void csum(const void *data, int count, unsigned char *digest)
  {
    Ctx c;
    starts(&c);
    update(&c, data, count);
    finish(&c, digest);
  }
};
using Sha1 = ShaWrap<sha1_context, SHA1_Init, SHA1_Update, SHA1_Final>;
using Sha256 = ShaWrap<sha256_context, SHA256_Init, SHA256_Update, SHA256_Final>;
} // namespace

void sha1_starts(sha1_context *ctx) { Sha1::starts(ctx); }
int sha1_update(sha1_context *ctx, const void *data, int count) { return Sha1::update(ctx, data, count); }
int sha1_finish(sha1_context *ctx, unsigned char digest[20]) { return Sha1::finish(ctx, digest); }
void sha1_csum(const void *data, int count, unsigned char digest[20]) { Sha1::csum(data, count, digest); }

void sha256_starts(sha256_context *ctx) { Sha256::starts(ctx); }
int sha256_update(sha256_context *ctx, const void *data, int count) { return Sha256::update(ctx, data, count); }
int sha256_finish(sha256_context *ctx, unsigned char digest[32]) { return Sha256::finish(ctx, digest); }
void sha256_csum(const void *data, int count, unsigned char digest[32]) { Sha256::csum(data, count, digest); }
