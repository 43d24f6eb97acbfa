// Signed zip archives: the archive comment is "zipsign:" and the Base64 text of an RSA signature (PKCS#1 v1.5,
// SHA-256) over the archive's bytes up to the comment-length field of its end record. The checks use the
// built-in public key; the hashing and RSA helpers are shared with the signed manifest check.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <stdint.h>
#include <stdio.h>

// The PEM public key (SubjectPublicKeyInfo) archives are checked with; the build compiles it in.
extern const char *const zipsign_public_key;

// True when the archive carries a valid signature; one log line names the reason otherwise.
bool zipsign_check(const ZvPath &zipPath);
// The same for an archive held in memory (named ".zip" in messages); no line for 22 bytes or fewer.
bool zipsign_check_mem(const zv::bytes &data);

// The offset of the end record's comment-length field, and the comment's bytes (everything after the field up
// to the end) when comment is not null.
bool zipsign_get_comment_pos(FILE *zip, size_t &commentLenPos, const ZvPath &zipPath, zv::bytes *comment);
bool zipsign_get_comment_pos_mem(const zv::bytes &data, size_t &commentLenPos, zv::bytes *comment);

// SHA-256: of all the data, of the next len bytes of a file, of the first len bytes of an archive.
void sign_hash(const zv::bytes &data, zv::bytes &hash);
void sign_hash(const char *data, size_t len, zv::bytes &hash);
bool sign_file_hash(FILE *f, uint64_t len, zv::bytes &hash, const ZvPath &path);
bool zipsign_zip_hash(FILE *zip, uint64_t len, zv::bytes &hash, const ZvPath &zipPath);
void zipsign_zip_hash_mem(const zv::bytes &data, size_t len, zv::bytes &hash);
// RSA check of a SHA-256 hash against a PEM public key given by the caller.
bool sign_valid(const zv::bytes &sign, const zv::bytes &hash, const char *publicKeyPem);

// The ends of the archive format, shared with the signer.
constexpr size_t ZIPSIGN_EOCD_SIZE = 22;
constexpr size_t ZIPSIGN_TAIL_MAX = 65536 + ZIPSIGN_EOCD_SIZE;
constexpr char ZIPSIGN_PREFIX[] = "zipsign:";
constexpr size_t ZIPSIGN_PREFIX_LEN = 8;
