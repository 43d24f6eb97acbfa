/*
 * Computes the SHA-256 digests that archive signatures cover, from memory or an open file, and
 * checks a signature against such a digest. The archive functions take a length and hash just that
 * many bytes from the start, so what follows, such as the comment, can change without changing the
 * digest.
 */
#include "signRsa.h"
#include "zipSign.h"
#include <debug/tmv_log.h>
#include <openssl/evp.h>
#include <errno.h>
#include <memory>

namespace
{
constexpr size_t HASH_CHUNK = 65536;
constexpr size_t SHA256_SIZE = 32;
} // namespace

void sign_hash(const char *data, size_t len, zv::bytes &hash)
{
  hash.resize(SHA256_SIZE);
  unsigned n = 0;
  EVP_Digest(data, len, reinterpret_cast<unsigned char *>(hash.data()), &n, EVP_sha256(), nullptr);
}

void sign_hash(const zv::bytes &data, zv::bytes &hash) { sign_hash(data.data(), data.size(), hash); }

// Hashes len bytes from the current file position, so the caller seeks first. A file that ends
// early is a failure, and hash holds a digest only when the result is true.
bool sign_file_hash(FILE *f, uint64_t len, zv::bytes &hash, const ZvPath &path)
{
  hash.resize(SHA256_SIZE);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return false;
  std::unique_ptr<char[]> buf(new char[HASH_CHUNK]);
  while (len > 0)
  {
    // A len of 150000 is read as 65536, 65536 and 18928 bytes.
    const size_t n = size_t(std::min<uint64_t>(len, HASH_CHUNK));
    if (fread(buf.get(), 1, n, f) != n)
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't read file %s, error %d", path.c_str(), errno);
      return false;
    }
    EVP_DigestUpdate(ctx.get(), buf.get(), n);
    len -= n;
  }
  unsigned n = 0;
  return EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(hash.data()), &n) == 1;
}

bool zipsign_zip_hash(FILE *zip, uint64_t len, zv::bytes &hash, const ZvPath &zipPath)
{
  if (fseeko(zip, 0, SEEK_SET) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't set file pos in %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  return sign_file_hash(zip, len, hash, zipPath);
}

void zipsign_zip_hash_mem(const zv::bytes &data, size_t len, zv::bytes &hash)
{
  // A len beyond the data is cut to its size, so the read stays inside the buffer.
  sign_hash(data.data(), std::min(len, data.size()), hash);
}

bool sign_valid(const zv::bytes &sign, const zv::bytes &hash, const char *publicKeyPem)
{
  unsigned long err = 0;
  if (sign_rsa_verify(sign, hash, publicKeyPem, err))
  {
    logmessage(LOGLEVEL_DEBUG, "Sign match");
    return true;
  }
  logmessage(LOGLEVEL_DEBUG, "Couldn't verify sign, error %u %s", (unsigned)err, sign_error_text(err).c_str());
  return false;
}
