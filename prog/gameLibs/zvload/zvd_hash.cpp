// Hashes of files and buffers: SHA-1 through OpenSSL's EVP interface, CRC-32 through zlib.
#include "zvd_constants.h"
#include "zvd_fileReader.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_fs.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace
{
class CrcHasher final : public FileHasher
{
public:
  // Carries on from the value so far, so a file fed in steps gives the same CRC as in one go.
  void update(const char *data, size_t n) override { value = crc32(value, (const Bytef *)data, uInt(n)); }
  unsigned long value = crc32(0, nullptr, 0);
};

// Zeros for the tails of pieces; one buffer per thread, so that checks of several projects never share it.
thread_local zv::bytes zeroFilled;
} // namespace

ZvdSha1::ZvdSha1() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr); }

ZvdSha1::~ZvdSha1() { EVP_MD_CTX_free(ctx); }

void ZvdSha1::update(const char *data, size_t n) { EVP_DigestUpdate(ctx, data, n); }

// The thread's buffer only grows here and is only read, so its bytes stay zero: after a call for
// 1000, a call for 300 hashes the first 300 without allocating.
void ZvdSha1::updateZeros(size_t n)
{
  if (zeroFilled.size() < n)
    zeroFilled.resize(n, 0);
  update(zeroFilled.data(), n);
}

// Ends the digest; the context is not set up again, so each object makes one hash.
zv::bytes ZvdSha1::finish()
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  return zv::bytes((const char *)md, (const char *)md + len);
}

// An empty file succeeds with nothing fed, which gives the hash of no data. After a false the
// hasher may hold part of the file, so its result must be dropped.
bool hash_file(const ZvPath &path, FileHasher &hasher)
{
  const int64_t size = ZvFs::getFileSize(path);
  if (size < 0)
    return false;
  if (size == 0)
    return true;
  ZvdFileReader reader;
  if (!reader.open(path, size, 0))
    return false;
  zv::bytes buf(ZVD_IO_STEP, 0);
  for (int64_t offset = 0; offset < size;)
  {
    // The last step is cut to what is left: with a step of 4, a file of 10 bytes is read as 4, 4
    // and 2.
    const int64_t n = std::min<int64_t>(size - offset, int64_t(ZVD_IO_STEP));
    if (!reader.read(buf.data(), offset, n))
      return false;
    hasher.update(buf.data(), size_t(n));
    offset += n;
  }
  return true;
}

zv::string zvd_sha1_file(const ZvPath &path)
{
  ZvdSha1 h;
  if (!hash_file(path, h))
    return zv::string();
  return zvd_hex_string(h.finish());
}

// Gives 0 when the file cannot be read, which is also the CRC of an empty file.
unsigned long zvd_crc32_file(const ZvPath &path)
{
  CrcHasher h;
  return hash_file(path, h) ? h.value : 0;
}

zv::bytes zvd_sha1(const char *data, size_t n)
{
  ZvdSha1 h;
  h.update(data, n);
  return h.finish();
}

zv::string zvd_sha1_string(const char *data, size_t n) { return zvd_hex_string(zvd_sha1(data, n)); }

zv::string zvd_hex_string(const zv::bytes &bytes)
{
  static const char digits[] = "0123456789abcdef";
  zv::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes)
  {
    // Without the cast a byte from 0x80 up could be negative and index before the table; 0xAF
    // gives "af".
    out += digits[(unsigned char)c >> 4];
    out += digits[(unsigned char)c & 15];
  }
  return out;
}

// Hashes the data as if zeros followed it up to total: 3 bytes with a total of 8 get 5 zeros. Data
// longer than total is hashed whole.
zv::bytes zvd_zero_filled_sha1(const char *data, size_t n, size_t total)
{
  ZvdSha1 h;
  h.update(data, n);
  h.updateZeros(total > n ? total - n : 0);
  return h.finish();
}

// Frees the calling thread's buffer only.
void zvd_clear_zero_filled_sha1_buf() { zv::bytes().swap(zeroFilled); }

size_t zvd_zero_filled_buf_size() { return zeroFilled.size(); }
