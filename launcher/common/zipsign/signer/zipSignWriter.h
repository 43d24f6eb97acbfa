// The signing side of signed zip archives: an RSA private key (PEM, PKCS#1 or PKCS#8, optionally encrypted
// with a pass phrase read from a file) signs the archive's bytes up to its comment-length field, and the
// signature replaces the archive comment. Only tools and tests link this; the launcher checks, never signs.
#pragma once
#include <zipSign.h>

// Signs the archive in place; passFile empty: the key is not encrypted.
bool zipsign_sign(const ZvPath &zipPath, const ZvPath &keyPath, const ZvPath &passFile = ZvPath());
// Signs hash with the key and writes the comment at commentLenPos.
bool zipsign_make_sign(FILE *zip, size_t commentLenPos, const zv::bytes &hash, const ZvPath &keyPath,
  const ZvPath &zipPath, const ZvPath &passFile = ZvPath());
// Writes "zipsign:" and the Base64 of sign as the comment at commentLenPos and ends the file after it.
bool zipsign_write_sign(FILE *zip, size_t commentLenPos, const zv::bytes &sign, const ZvPath &zipPath);
// The RSA signature of a SHA-256 hash (the bytes RSA_sign makes for it); `what` names the file in messages.
bool zipsign_sign_hash(const zv::bytes &hash, const ZvPath &keyPath, const ZvPath &passFile, const char *what,
  zv::bytes &sign);
