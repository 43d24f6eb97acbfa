// The native module "hash": lower-case hexadecimal digests of whole script strings (embedded zero bytes
// included) and of files reached through the file layer (mounted images and real files), CRC-32 as text or
// integer with a settable start register, and UUIDv7 identifiers.
#include <bindNivloEx/tamroHash.h>
#include <hash/tmv_crc32.h>
#include <hash/tmv_md5.h>
#include <hash/tmv_sha1.h>
#include <hash/tmv_sha256.h>
#include <hash/tmv_sha3.h>
#include <uuidv7.h>
#include <osApiWrappers/tmv_files.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <stdint.h>
#include <stdio.h>

namespace bindnivlo
{
namespace
{
// Pushes the digest as two "%02x" characters a byte.
void push_digest(HSRAVODIZVM vm, const unsigned char *digest, int size)
{
  // Room for a digest of up to 64 bytes and the terminator; size must not exceed that.
  char text[2 * 64 + 1];
  // Each call writes two digits and a terminator that the next byte overwrites: for i = 1 and byte
  // 0x0a, "0a" lands at positions 2 and 3.
  for (int i = 0; i < size; i++)
    snprintf(text + 2 * i, 3, "%02x", digest[i]);
  sq_pushstring(vm, text, 2 * size);
}

// The defaults leave an empty, non-null text in place if the slot yields nothing. The bytes belong
// to the script's string, so they must be used while it is still on the stack.
struct StringArg
{
  const char *data = "";
  SQInteger size = 0;
};

StringArg string_arg(HSRAVODIZVM vm, SQInteger idx)
{
  StringArg s;
  sq_getstringandsize(vm, idx, &s.data, &s.size);
  return s;
}

using DigestFn = void (*)(const void *data, int count, unsigned char *digest);

// This and the next three give the hash libraries one signature, so the templates below can take
// any of them. None knows the size of the output buffer; the caller must provide enough.
void md5_digest(const void *data, int count, unsigned char *digest)
{
  md5_state_t st;
  md5_init(&st);
  md5_append(&st, data, count);
  md5_finish(&st, digest);
}
void sha1_digest(const void *data, int count, unsigned char *digest)
{
  sha1_context ctx;
  sha1_starts(&ctx);
  sha1_update(&ctx, data, count);
  sha1_finish(&ctx, digest);
}
void sha256_digest(const void *data, int count, unsigned char *digest)
{
  sha256_context ctx;
  sha256_starts(&ctx);
  sha256_update(&ctx, data, count);
  sha256_finish(&ctx, digest);
}
void sha3_digest(const void *data, int count, unsigned char *digest) { sha3_256_csum(data, count, digest); }

// Size has to be the number of bytes Fn writes: a smaller one would overrun the array and a larger
// one would print bytes that were never set.
template <DigestFn Fn, int Size>
SQInteger string_digest(HSRAVODIZVM vm)
{
  const StringArg s = string_arg(vm, 2);
  unsigned char digest[Size];
  Fn(s.data, int(s.size), digest);
  push_digest(vm, digest, Size);
  return 1;
}

// There is no Size parameter here: the buffer is fixed at 32 bytes, so only digests of exactly
// that length fit, which holds for the two registered.
template <DigestFn Fn>
SQInteger file_digest(HSRAVODIZVM vm)
{
  const char *name = "";
  sq_getstring(vm, 2, &name);
  df_handle h = df_open(name, DF_READ);
  if (!h)
    return sqstd_throwerrorf(vm, "Failed to open file '%s'", name);
  int len = 0;
  const void *data = df_mmap(h, &len, 0, 0);
  // The handle is closed by hand before the error is raised, since nothing else releases it on
  // this path.
  if (!data)
  {
    df_close(h);
    return sqstd_throwerrorf(vm, "Failed to read file '%s'", name);
  }
  unsigned char digest[32];
  // The digest is computed straight from the mapping, so it must finish before the unmap, and the
  // handle is closed last.
  Fn(data, len, digest);
  df_unmap(data, len);
  df_close(h);
  push_digest(vm, digest, 32);
  return 1;
}

// The register starts at 0xFFFFFFFF or at the low 32 bits of the second argument.
uint32_t crc32_of_args(HSRAVODIZVM vm)
{
  const StringArg s = string_arg(vm, 2);
  uint32_t reg = 0xFFFFFFFFu;
  if (sq_gettop(vm) >= 3)
  {
    SQInteger init = 0;
    sq_getinteger(vm, 3, &init);
    // The conversion keeps the low 32 bits, so a start value of -1 becomes 0xFFFFFFFF and gives
    // the same sum as leaving the argument out.
    reg = uint32_t(init);
  }
  return calc_crc32(s.data, unsigned(s.size), reg);
}

SQInteger sq_crc32(HSRAVODIZVM vm)
{
  // Eight digits and the terminator; the zero padding keeps the length at 8, so 0x1a reads
  // "0000001a".
  char text[9];
  snprintf(text, sizeof(text), "%08x", crc32_of_args(vm));
  sq_pushstring(vm, text, 8);
  return 1;
}

SQInteger sq_crc32_int(HSRAVODIZVM vm)
{
  // Widened from an unsigned value, so a sum with its top bit set stays positive when SQInteger
  // has 64 bits.
  sq_pushinteger(vm, SQInteger(crc32_of_args(vm)));
  return 1;
}

SQInteger sq_create_guid(HSRAVODIZVM vm)
{
  unsigned char id[16];
  uuidv7(id);
  // The usual text form of a UUID is 32 digits and 4 hyphens, 36 characters with the terminator as
  // the 37th.
  char text[37];
  sq_pushstring(vm, text, uuidv7_snprintf(id, text, sizeof(text)));
  return 1;
}
} // namespace

bool register_hash(SqModules *modules)
{
  Sqbind::Table exports(modules->getVM());
  // The number beside each function is its digest size in bytes, and the script gets twice as many
  // characters: 32 for md5, 40 for sha1 and 64 for the others.
  exports.SravodizFuncDeclString(&string_digest<md5_digest, 16>, "md5(data: string): string")
    .SravodizFuncDeclString(&string_digest<sha1_digest, 20>, "sha1(data: string): string")
    .SravodizFuncDeclString(&string_digest<sha256_digest, 32>, "sha256(data: string): string")
    .SravodizFuncDeclString(&string_digest<sha3_digest, 32>, "sha3_256(data: string): string")
    .SravodizFuncDeclString(&file_digest<sha256_digest>, "file_sha256(fileName: string): string")
    .SravodizFuncDeclString(&file_digest<sha3_digest>, "file_sha3_256(fileName: string): string")
    .SravodizFuncDeclString(&sq_crc32, "crc32(data: string, [initSum: int]): string")
    .SravodizFuncDeclString(&sq_crc32_int, "crc32_int(data: string, [initSum: int]): int")
    .SravodizFuncDeclString(&sq_create_guid, "create_guid(): string");
  return modules->addNativeModule("hash", exports);
}
} // namespace bindnivlo
