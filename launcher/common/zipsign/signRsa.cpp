#include "signRsa.h"
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <mutex>
#include <string>

namespace
{
// The last RSA key read, with its PEM text: a program checks with one or two keys for its whole life, and
// reading a PEM key costs far more than a verification. The key is kept to the end of the program.
std::mutex keyLock;
std::string keyPem;
EVP_PKEY *keyRead = nullptr;

// The RSA public key of the PEM text, a reference of the caller's own; null when the text holds none.
EVP_PKEY *rsa_public_key(const char *publicKeyPem)
{
  {
    std::lock_guard<std::mutex> g(keyLock);
    if (keyRead && keyPem == publicKeyPem)
    {
      EVP_PKEY_up_ref(keyRead);
      return keyRead;
    }
  }
  BIO *bio = BIO_new_mem_buf(publicKeyPem, -1);
  EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
  {
    EVP_PKEY_free(key);
    return nullptr;
  }
  if (key)
  {
    std::lock_guard<std::mutex> g(keyLock);
    EVP_PKEY_free(keyRead);
    EVP_PKEY_up_ref(key);
    keyRead = key;
    keyPem = publicKeyPem;
  }
  return key;
}
} // namespace

bool sign_rsa_verify(const zv::bytes &sign, const zv::bytes &hash, const char *publicKeyPem, unsigned long &err)
{
  ERR_clear_error();
  err = 0;
  bool ok = false;
  EVP_PKEY *key = publicKeyPem ? rsa_public_key(publicKeyPem) : nullptr;
  if (key)
  {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ok = ctx && EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 &&
         EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char *>(sign.data()), sign.size(),
           reinterpret_cast<const unsigned char *>(hash.data()), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  if (!ok)
    err = ERR_get_error();
  ERR_clear_error();
  return ok;
}

zv::string sign_error_text(unsigned long err)
{
  char text[256];
  ERR_error_string_n(err, text, sizeof(text));
  return text;
}
