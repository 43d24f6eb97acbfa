/*
 * Signs a zip archive in place with an RSA key. zipsign_sign finds the position of the
 * comment-length field, hashes the bytes before it, has the hash signed and writes the signature
 * as the new comment. Since the hash stops before that field, replacing the comment leaves the
 * signed bytes alone, and signing again covers the same bytes. The key is read and the signature
 * made before the first write, so a wrong key or pass phrase leaves the archive as it was.
 */
#include "zipSignWriter.h"
#include <signRsa.h>
#include <zipsignBase64.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <errno.h>
#include <memory>
#include <unistd.h>

namespace
{
struct FileCloser
{
  void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The pass phrase travels only through this buffer, which is wiped when it goes; it is never logged.
struct PassPhrase
{
  zv::bytes text;
  bool given = false;
  ~PassPhrase() { OPENSSL_cleanse(text.data(), text.size()); }

  // The file's first line, without its line end.
  bool load(const ZvPath &file)
  {
    // No file is not an error: given stays false, and a key that is not encrypted still loads.
    if (file.empty())
      return true;
    if (!ZvFs::loadFile(file, text))
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't read pass phrase file %s", file.c_str());
      return false;
    }
    size_t n = 0;
    while (n < text.size() && text[n] != '\n' && text[n] != '\r')
      n++;
    // The rest of the file is wiped before the resize, because the destructor clears just the
    // bytes within the final size. For "abc\r\nxyz" n is 3, and the five bytes after "abc" are
    // wiped here.
    OPENSSL_cleanse(text.data() + n, text.size() - n);
    text.resize(n);
    given = true;
    return true;
  }

  // OpenSSL's pass phrase callback: without a pass phrase an encrypted key fails instead of prompting.
  static int callback(char *buf, int size, int, void *self)
  {
    const PassPhrase *pp = static_cast<const PassPhrase *>(self);
    // A pass phrase longer than OpenSSL's buffer is refused rather than cut, since a shortened one
    // would be a different phrase.
    if (!pp->given || pp->text.size() > size_t(size))
      return -1;
    memcpy(buf, pp->text.data(), pp->text.size());
    return int(pp->text.size());
  }
};

void log_openssl_failure(const char *what)
{
  // ERR_get_error takes the oldest queued error, which belongs to this attempt because the queue
  // was cleared before the key was read.
  const unsigned long err = ERR_get_error();
  logmessage(LOGLEVEL_DEBUG, "Couldn't verify %s, OpenSSL error %u %s", what, (unsigned)err,
    sign_error_text(err).c_str());
  ERR_clear_error();
}
} // namespace

bool zipsign_sign_hash(const zv::bytes &hash, const ZvPath &keyPath, const ZvPath &passFile, const char *what,
  zv::bytes &sign)
{
  File kf(fopen(keyPath.c_str(), "rb"));
  if (!kf)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open file %s, error %d", keyPath.c_str(), errno);
    return false;
  }
  PassPhrase pass;
  if (!pass.load(passFile))
    return false;
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(PEM_read_PrivateKey(kf.get(), nullptr, PassPhrase::callback, &pass),
    EVP_PKEY_free);
  if (!key)
  {
    log_openssl_failure(what);
    return false;
  }
  // PEM_read_PrivateKey accepts other key types too, and the padding set below applies to RSA.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't sign %s: %s is not an RSA key", what, keyPath.c_str());
    return false;
  }
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  size_t len = 0;
  const unsigned char *tbs = reinterpret_cast<const unsigned char *>(hash.data());
  // The call with a null output buffer signs nothing; it sets len to the largest size the
  // signature can have, for which sign is then allocated.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, tbs, hash.size()) <= 0)
  {
    log_openssl_failure(what);
    return false;
  }
  sign.resize(len);
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(sign.data()), &len, tbs, hash.size()) <= 0)
  {
    log_openssl_failure(what);
    return false;
  }
  // The second call stores the real length in len, so sign is trimmed to it.
  sign.resize(len);
  return true;
}

bool zipsign_make_sign(FILE *zip, size_t commentLenPos, const zv::bytes &hash, const ZvPath &keyPath,
  const ZvPath &zipPath, const ZvPath &passFile)
{
  zv::bytes sign;
  if (!zipsign_sign_hash(hash, keyPath, passFile, zipPath.c_str(), sign))
    return false;
  return zipsign_write_sign(zip, commentLenPos, sign, zipPath);
}

bool zipsign_write_sign(FILE *zip, size_t commentLenPos, const zv::bytes &sign, const ZvPath &zipPath)
{
  // Besides finding the place, this seek is what lets a stream that was just read for the hash be
  // written to.
  if (fseeko(zip, off_t(commentLenPos), SEEK_SET) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't set file pos in %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  const size_t textLen = base64_encoded_size(sign.size());
  // The zip format stores the comment length in 16 bits, so prefix and Base64 text together may
  // take at most 65535 bytes.
  if (ZIPSIGN_PREFIX_LEN + textLen > 0xFFFF)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't write .zip file %s: a %d bytes sign doesn't fit a comment", zipPath.c_str(),
      int(sign.size()));
    return false;
  }
  zv::bytes comment(2 + ZIPSIGN_PREFIX_LEN + textLen);
  const size_t commentLen = ZIPSIGN_PREFIX_LEN + textLen;
  // The length goes low byte first, as zip requires: 352 is 0x160 and is stored as 0x60, 0x01.
  comment[0] = char(commentLen & 0xFF);
  comment[1] = char(commentLen >> 8);
  memcpy(comment.data() + 2, ZIPSIGN_PREFIX, ZIPSIGN_PREFIX_LEN);
  base64_encode(sign.data(), sign.size(), comment.data() + 2 + ZIPSIGN_PREFIX_LEN, textLen);
  if (fwrite(comment.data(), 1, comment.size(), zip) != comment.size() || fflush(zip) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't write .zip file %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  // Cuts off what is left of a longer old comment. If 500 bytes are replaced by 352, 148 stale
  // bytes would otherwise follow the end that the length field gives. The flush above has already
  // put the new comment into the file.
  const off_t end = ftello(zip);
  if (end < 0 || ftruncate(fileno(zip), end) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't truncate %s after comment written", zipPath.c_str());
    return false;
  }
  return true;
}

bool zipsign_sign(const ZvPath &zipPath, const ZvPath &keyPath, const ZvPath &passFile)
{
  File zip(fopen(zipPath.c_str(), "r+b"));
  if (!zip)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open file %s, error %d", zipPath.c_str(), errno);
    return false;
  }
  size_t pos = 0;
  // The position is that of the length field itself, so it serves both as the number of bytes to
  // hash and as the place to write. The old comment is not needed, hence the null.
  if (!zipsign_get_comment_pos(zip.get(), pos, zipPath, nullptr))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't find comment chunk in %s", zipPath.c_str());
    return false;
  }
  zv::bytes hash;
  if (!zipsign_zip_hash(zip.get(), pos, hash, zipPath))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't calculate hash from %s\n", zipPath.c_str());
    return false;
  }
  return zipsign_make_sign(zip.get(), pos, hash, keyPath, zipPath, passFile);
}
