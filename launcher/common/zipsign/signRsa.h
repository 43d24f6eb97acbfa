// The RSA side of archive and manifest signatures (PKCS#1 v1.5 over a SHA-256 digest), on OpenSSL's EVP
// interface. The error queue is cleared before each use and left empty after it.
#pragma once
#include <zovix2/zv_types.h>

// True when sign verifies the 32-byte hash under the PEM public key; otherwise err is the first OpenSSL error
// code of the attempt (0 when OpenSSL queued none, for example for a key that is not RSA).
bool sign_rsa_verify(const zv::bytes &sign, const zv::bytes &hash, const char *publicKeyPem, unsigned long &err);
// OpenSSL's text of an error code.
zv::string sign_error_text(unsigned long err);
