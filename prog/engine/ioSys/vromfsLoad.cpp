// Loading vromfs dumps from files and from memory.
#include "zstdAlloc.h"
#include "vromfsInternal.h"
#include <debug/tmv_log.h>
#include <hash/tmv_md5.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_files.h>

using namespace vromfsload;

namespace
{
// Turns a dump, from a file or from the caller's bytes, into one allocated block: a prefix of
// FS_OFFS bytes followed by the unpacked body. Both loaders parse the headers and check the sizes,
// then allocate, fill and verify the body, and only then let finish_image() patch it, because the
// hashes are taken over unpatched bytes. Shared storage, when it can be used, is tried first, with
// a private block as the fallback. Small guards own the file handle and the memory, so an early
// return leaks nothing. Other functions read just a version or digest, or release an image.
struct FileCloser
{
  df_handle h;
  ~FileCloser()
  {
    if (h)
      df_close(h);
  }
};
// Owns one block and gives it back to `mem` on scope exit. The loaders hand their image out
// through release() as the last step, so a failure before that point frees it. `mem` must be set
// whenever `p` is.
struct MemBlock
{
  IMemAlloc *mem;
  void *p = nullptr;
  ~MemBlock()
  {
    if (p)
      mem->free(p);
  }
  void *release() { return std::exchange(p, nullptr); }
};

// Succeeds only when the full size arrives; a short read gives false and may leave `buf` partly
// written. A size of 0 succeeds without touching the file.
bool read_exact(df_handle h, void *buf, size_t size)
{
  char *p = (char *)buf;
  while (size)
  {
    // Lengths are passed as int, so big reads are cut at 1 GiB: 2.5 GiB is read as 1, 1 and 0.5
    // GiB.
    int piece = size > (1u << 30) ? (1 << 30) : int(size);
    if (df_read(h, p, piece) != piece)
      return false;
    p += piece;
    size -= size_t(piece);
  }
  return true;
}

// Cuts the data like read_exact(), since md5_append() is given an int length. The cuts do not
// change the digest.
void md5_append_big(md5_state_t *st, const void *data, size_t size)
{
  const char *p = (const char *)data;
  while (size)
  {
    int piece = size > (1u << 30) ? (1 << 30) : int(size);
    md5_append(st, p, piece);
    p += piece;
    size -= size_t(piece);
  }
}

// A path ending in a slash gives an empty string, which load_vromfs_dump() takes as having no key
// for the shared storage.
const char *base_name(const char *fname)
{
  const char *s = strrchr(fname, '/');
  return s ? s + 1 : fname;
}

// The bytes of a body are copied and hashed in pieces of this size, so that each piece is hashed while it is
// still in the cache.
constexpr size_t COPY_PIECE = 64 << 10;

// A stored body copied into `body` while the MD5 of the whole dump (and, with a digest, of the body) is taken
// in the same pass over the caller's bytes.
void copy_stored_hashed(tmv::Span<const char> dump, size_t body_at, size_t body_size, char *body,
  unsigned char dump_md5[16], md5_state_t *body_md5)
{
  md5_state_t ms;
  md5_init(&ms);
  // The dump's MD5 starts with the headers in front of the body; the body's own digest does not
  // cover them.
  md5_append_big(&ms, dump.data(), body_at);
  const char *src = dump.data() + body_at;
  for (size_t done = 0; done < body_size;)
  {
    // A body of 150000 bytes goes through as 65536, 65536 and 18928.
    const size_t n = body_size - done < COPY_PIECE ? body_size - done : COPY_PIECE;
    memcpy(body + done, src + done, n);
    // Hashing reads the copy, not the source, so the digest covers the very bytes that the image
    // will use.
    if (body_md5)
      md5_append_two(&ms, body_md5, body + done, int(n));
    else
      md5_append(&ms, body + done, int(n));
    done += n;
  }
  // Whatever follows the body still counts for the dump's MD5. The subtraction relies on the
  // caller having checked that the body lies inside the dump.
  md5_append_big(&ms, src + body_size, dump.size() - body_at - body_size);
  md5_finish(&ms, dump_md5);
}

// Decompresses a scrambled zstd body straight from the caller's bytes, which stay unchanged: only the two
// masked 16-byte pieces are unscrambled, in copies. True when the frames gave exactly dst_size bytes and used
// all the input; on false nothing is reported and the caller takes the one-shot path, whose answer and log
// lines are the loader's.
bool zstd_unpack_scrambled_in_place(char *dst, size_t dst_size, const char *stored, size_t stored_size)
{
  // Below 32 bytes the two masked pieces would overlap.
  if (stored_size < 32)
    return false;
  char head[16], tail[16];
  // The tail piece ends at the last multiple of 4. For 101 stored bytes it starts at 84, so the
  // pieces hold 16, 68, 16 and 1 bytes.
  const size_t tailAt = (stored_size & ~size_t(3)) - 16;
  memcpy(head, stored, 16);
  memcpy(tail, stored + tailAt, 16);
  for (int i = 0; i < 16; i++)
    head[i] ^= VROMFS_ZSTD_MASK_HEAD[i], tail[i] ^= VROMFS_ZSTD_MASK_TAIL[i];
  ZSTD_DCtx *ctx = ZSTD_createDCtx_advanced(ZSTD_tamroCMem);
  if (!ctx)
    return false;
  // With a stable output buffer zstd writes straight into dst and looks back into it for matches,
  // so `out` must keep the same pointer and size through all calls.
  bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_stableOutBuffer, 1));
  ZSTD_outBuffer out{dst, dst_size, 0};
  const struct
  {
    const char *p;
    size_t n;
  } pieces[] = {{head, 16}, {stored + 16, tailAt - 16}, {tail, 16}, {stored + tailAt + 16, stored_size - tailAt - 16}};
  // Starts as non-zero, so that success needs a decoder call that reported a finished frame.
  size_t last = 1;
  for (const auto &pc : pieces)
  {
    ZSTD_inBuffer in{pc.p, pc.n, 0};
    while (ok && in.pos < in.size)
    {
      const size_t inWas = in.pos, outWas = out.pos;
      last = ZSTD_decompressStream(ctx, &out, &in);
      // A call that moves neither the input nor the output counts as a failure; otherwise surplus
      // input with a full dst could loop forever.
      ok = !ZSTD_isError(last) && (in.pos != inWas || out.pos != outWas);
    }
  }
  ZSTD_freeDCtx(ctx);
  // A last result of 0 means that the frame is complete and flushed, so input cut short inside a
  // frame fails even when dst is already full.
  return ok && last == 0 && out.pos == dst_size;
}

// The most bytes one packed byte can stand for: deflate codes a 258-byte match in 2 bits at best (1032 to 1),
// and the smallest zstd block, 3 header bytes and 1 byte repeated, stands for at most 128 KiB (32768 to 1).
constexpr uint64_t ZLIB_MAX_EXPANSION = 1032, ZSTD_MAX_EXPANSION = 32768;

// The header checks common to the file and memory loaders, after the headers were parsed. They come before
// the image is allocated: a packed body whose full size it could never unpack to allocates nothing.
bool check_sizes(const DumpHeaders &h, const char **why)
{
  if (h.hdr.fullSz > VROMFS_MAX_BODY_SIZE)
    return *why = "full size too large", false;
  if (h.hdr.fullSz < VROMFS_BODY_HDR_SIZE)
    return *why = "body too short", false;
  const uint64_t expansion = h.hdr.zstdPacked ? ZSTD_MAX_EXPANSION : ZLIB_MAX_EXPANSION;
  // Compared in 64 bits so the product cannot wrap. With 100 packed bytes the limit is 103200
  // bytes for zlib and 3276800 for zstd. A packed size of 0 means a stored body, which has no
  // ratio to check.
  if (h.hdr.packedSz && uint64_t(h.hdr.fullSz) > uint64_t(h.hdr.packedSz) * expansion)
    return *why = "full size beyond what the packed body unpacks to", false;
  return true;
}
} // namespace

// Returns an image that the caller owns and gives back with release_vromfs(), or null on any
// failure. A null `mem` selects defaultmem. The lambdas below share the file position, so readBody
// must run from the start of the body and readTail straight after it.
VirtualRomFsData *load_vromfs_dump(const char *fname, IMemAlloc *mem, VromfsSignatureCheckerFactory factory,
  const tmv::Span<const uint8_t> *extraSigned, int dfFlags, bool allowSharedMem)
{
  logdbg("%s <%s>", "load_vromfs_dump", fname);
  if (!fname)
    return nullptr;
  if (!mem)
    mem = defaultmem;
  std::unique_ptr<VromfsSignatureChecker> checker = factory ? factory() : nullptr;

  FileCloser fc{df_open(fname, dfFlags | DF_READ)};
  if (!fc.h)
    return nullptr;
  DfStat st;
  // A modification time of -1 stands for unknown.
  int64_t mtime = df_fstat(fc.h, &st) == 0 ? st.mtime : -1;
  const int64_t fileLen = df_length(fc.h);

  char hdr16[16];
  if (!read_exact(fc.h, hdr16, 16))
    return nullptr;
  DumpHeaders h;
  const char *why = nullptr;
  MemBlock extCopy{midmem};
  uint32_t extSize = 0;
  if (rd<uint32_t>(hdr16) == VROMFS_MAGIC_EXT)
  {
    char ext8[8];
    if (!read_exact(fc.h, ext8, 8))
      return nullptr;
    extSize = rd<uint16_t>(ext8);
    // The first 8 bytes are already read, so they are copied in front and only the other extSize -
    // 8 are fetched. That leaves the file at the start of the body.
    if (extSize >= 8)
    {
      extCopy.p = midmem->tryAlloc(extSize < 16 ? 16 : extSize);
      if (!extCopy.p)
        return nullptr;
      memcpy(extCopy.p, ext8, 8);
      if (!read_exact(fc.h, (char *)extCopy.p + 8, extSize - 8))
        return nullptr;
    }
  }
  if (!parse_headers(h, hdr16, (const char *)extCopy.p, extSize, &why) || !check_sizes(h, &why))
    return log_rejected(fname, why), nullptr;

  const uint32_t fullSz = h.hdr.fullSz, storedSz = h.hdr.storedSize();
  // Refuses a truncated file before the body is allocated. A negative length skips this test, and
  // a short body is then caught by read_exact().
  if (fileLen >= 0 && uint64_t(fileLen) < h.bodyStart() + uint64_t(storedSz))
    return log_rejected(fname, "file shorter than its body"), nullptr;

  // Reads the stored body: straight into `body` when it is not packed, else into `packed`.
  MemBlock packed{mem};
  auto readBody = [&](char *body) -> bool {
    if (!h.hdr.packedSz)
      return read_exact(fc.h, body, fullSz);
    // The packed bytes stay allocated after unpacking because verify hashes them and may check the
    // signature over them.
    packed.p = mem->tryAlloc(storedSz);
    if (!packed.p || !read_exact(fc.h, packed.p, storedSz))
      return false;
    return unpack_body(h, (char *)packed.p, storedSz, body, fname);
  };

  uint8_t digest[16];
  char sig[VROMFS_MAX_SIGNATURE_SIZE];
  int sigSize = 0;
  bool hasDigest = false;
  auto readTail = [&]() {
    // A file may end right behind its body. Fewer than 16 bytes there count as no digest, and then
    // no signature is looked for either.
    hasDigest = df_read(fc.h, digest, 16) == 16;
    if (hasDigest)
    {
      sigSize = df_read(fc.h, sig, sizeof(sig));
      if (sigSize < 0)
        sigSize = 0;
    }
  };
  // Digest and signature decide whether the unpacked body may be used.
  auto verify = [&](const char *body) -> bool {
    const char *stored = h.hdr.packedSz ? (const char *)packed.p : body;
    bool ok;
    // Three outcomes: a signature that is present is checked, a missing one is refused unless the
    // checker allows that, and otherwise the digest decides. With neither a checker nor a digest
    // the body is accepted as it is.
    if (checker && hasDigest && sigSize > 0)
    {
      VromfsDumpSections sec;
      sec.header = {hdr16, 16};
      if (h.ext)
        sec.headerExt = {h.ext, h.extSize};
      // The signedPlain flag selects whether the signature is checked over the unpacked body or
      // over the bytes as stored in the file.
      sec.body = h.hdr.signedPlain ? tmv::Span<const char>(body, fullSz) : tmv::Span<const char>(stored, storedSz);
      sec.md5 = {(const char *)digest, 16};
      sec.signature = {sig, size_t(sigSize)};
      ok = check_vromfs_dump_signature(*checker, sec, extraSigned);
      if (!ok)
        log_rejected(fname, "signature check failed");
    }
    else if (checker && !checker->allowAbsentSignature())
    {
      ok = false;
      log_rejected(fname, "signature absent");
    }
    else
    {
      ok = !hasDigest || md5_matches(body, fullSz, digest);
      if (!ok)
        log_rejected(fname, "MD5 digest mismatch");
    }
    if (ok)
    {
      // This MD5 is for the log only. It covers the parts in file order, with the body as stored,
      // so it needs `packed` still alive.
      md5_state_t ms;
      md5_init(&ms);
      md5_append(&ms, hdr16, 16);
      if (h.ext)
        md5_append(&ms, h.ext, int(h.extSize));
      md5_append_big(&ms, stored, storedSz);
      if (hasDigest)
        md5_append(&ms, digest, 16);
      md5_append(&ms, sig, sigSize);
      unsigned char m[16];
      md5_finish(&ms, m);
      log_loaded_md5(fname, m);
    }
    return ok;
  };

  if (allowSharedMem && shared_mem_installed() && *base_name(fname))
  {
    // The key needs the stored digest, which lies behind the body.
    if (df_seek_to(fc.h, int(h.bodyStart() + storedSz)) == 0 && df_read(fc.h, digest, 16) == 16 &&
        df_seek_to(fc.h, int(h.bodyStart())) == 0)
    {
      struct Filler : SharedFill
      {
        decltype(readBody) &rb;
        decltype(readTail) &rt;
        decltype(verify) &vf;
        Filler(decltype(readBody) &a, decltype(readTail) &b, decltype(verify) &c) : rb(a), rt(b), vf(c) {}
        // The comma keeps the order: the body first, then the tail that follows it in the file,
        // then the check that needs both.
        bool fill(char *body) override { return rb(body) && (rt(), vf(body)); }
      } filler(readBody, readTail, verify);
      if (VirtualRomFsData *fs = load_through_shared_mem(base_name(fname), h, digest, mem, mtime, filler))
        return fs;
      // The filler may have run already. Its packed buffer is freed here because readBody would
      // overwrite the pointer, and the file goes back to the start of the body for the second
      // attempt.
      if (packed.p)
        mem->free(packed.release());
      if (df_seek_to(fc.h, int(h.bodyStart())) != 0)
        return nullptr;
    }
    else if (df_seek_to(fc.h, int(h.bodyStart())) != 0)
      return nullptr;
  }

  MemBlock image{mem, mem->tryAlloc(size_t(fullSz) + VirtualRomFsData::FS_OFFS)};
  if (!image.p)
    return log_rejected(fname, "out of memory"), nullptr;
  auto *fs = (VirtualRomFsData *)image.p;
  init_image_prefix(fs, mtime, h);
  char *body = (char *)image.p + VirtualRomFsData::FS_OFFS;
  if (!readBody(body))
    return nullptr;
  readTail();
  if (!verify(body))
    return nullptr;
  // Nothing needs the packed bytes after verify, so they are dropped before the image is finished.
  if (packed.p)
    mem->free(packed.release());
  // The handle is swapped for null so that the guard does not close it a second time.
  df_close(std::exchange(fc.h, nullptr));
  if (!finish_image(fs, fullSz, fullSz, nullptr, h, fname))
    return nullptr;
  return (VirtualRomFsData *)image.release();
}

// Follows the same steps as the file loader, but checks the digest only and takes no signature
// checker. `sharedName` is the key for the shared storage; null keeps the image private.
VirtualRomFsData *load_vromfs_dump_from_mem(tmv::Span<const char> dump, IMemAlloc *mem, const char *sharedName,
  int64_t mtime)
{
  const char *name = "mem://";
  if (!mem)
    mem = defaultmem;
  if (dump.size() < 16)
    return nullptr;
  const char *p = dump.data();
  const char *why = nullptr;
  DumpHeaders h;
  uint32_t extSize = 0;
  if (rd<uint32_t>(p) == VROMFS_MAGIC_EXT)
  {
    if (dump.size() < 24)
      return log_rejected(name, "dump too short"), nullptr;
    extSize = rd<uint16_t>(p + 16);
    // The size at offset 16 counts the whole extended header, its own 2 bytes included, so the
    // body starts at 16 + extSize.
    if (16 + size_t(extSize) > dump.size())
      return log_rejected(name, "dump too short"), nullptr;
  }
  if (!parse_headers(h, p, p + 16, extSize, &why) || !check_sizes(h, &why))
    return log_rejected(name, why), nullptr;
  const uint32_t fullSz = h.hdr.fullSz, storedSz = h.hdr.storedSize();
  const size_t bodyAt = h.bodyStart();
  if (bodyAt + size_t(storedSz) > dump.size())
    return log_rejected(name, "dump shorter than its body"), nullptr;
  // The digest is optional and is used only when all 16 bytes are there. With the body at 24 and
  // 1000 stored bytes, the dump must have at least 1040.
  const bool hasDigest = bodyAt + size_t(storedSz) + 16 <= dump.size();
  const uint8_t *digest = hasDigest ? (const uint8_t *)p + bodyAt + storedSz : nullptr;
  const bool viaShared = sharedName && hasDigest && shared_mem_installed();
  auto logDumpMd5 = [&] {
    md5_state_t ms;
    md5_init(&ms);
    md5_append_big(&ms, p, dump.size());
    unsigned char m[16];
    md5_finish(&ms, m);
    log_loaded_md5(name, m);
  };

  // A stored body is read once: copied while both digests are taken, with the lines in the usual order.
  if (!h.hdr.packedSz && !viaShared)
  {
    MemBlock image{mem, mem->tryAlloc(size_t(fullSz) + VirtualRomFsData::FS_OFFS)};
    if (!image.p)
      return logDumpMd5(), log_rejected(name, "out of memory"), nullptr;
    auto *fs = (VirtualRomFsData *)image.p;
    init_image_prefix(fs, mtime, h);
    md5_state_t bodyMd5;
    md5_init(&bodyMd5);
    unsigned char m[16];
    copy_stored_hashed(dump, bodyAt, fullSz, (char *)image.p + VirtualRomFsData::FS_OFFS, m, digest ? &bodyMd5 : nullptr);
    // Logged before the comparison, so a dump refused for its digest has its MD5 in the log as
    // well.
    log_loaded_md5(name, m);
    if (digest)
    {
      unsigned char d[16];
      md5_finish(&bodyMd5, d);
      if (memcmp(d, digest, 16) != 0)
        return log_rejected(name, "MD5 digest mismatch"), nullptr;
    }
    if (!finish_image(fs, fullSz, fullSz, nullptr, h, name))
      return nullptr;
    return (VirtualRomFsData *)image.release();
  }
  logDumpMd5();

  // The caller's bytes are never changed: a zstd body is unscrambled in a copy.
  auto fillBody = [&](char *body) -> bool {
    bool ok;
    if (h.hdr.packedSz && h.hdr.zstdPacked && zstd_unpack_scrambled_in_place(body, fullSz, p + bodyAt, storedSz))
      ok = true;
    else if (h.hdr.packedSz && h.hdr.zstdPacked)
    {
      // The slower path, taken when streaming failed. It needs a writable copy because
      // unpack_body() unscrambles a zstd body in place.
      size_t tail = dump.size() - bodyAt;
      char *tmp = (char *)midmem->tryAlloc(tail < 16 ? 16 : tail);
      if (!tmp)
        return false;
      memcpy(tmp, p + bodyAt, tail);
      ok = unpack_body(h, tmp, storedSz, body, name);
      midmem->free(tmp);
    }
    else
      ok = unpack_body(h, const_cast<char *>(p + bodyAt), storedSz, body, name);
    if (!ok)
      return false;
    // The digest covers the unpacked body, so it can be compared only after unpacking.
    if (digest && !md5_matches(body, fullSz, digest))
      return log_rejected(name, "MD5 digest mismatch"), false;
    return true;
  };

  if (viaShared)
  {
    struct Filler : SharedFill
    {
      decltype(fillBody) &fb;
      explicit Filler(decltype(fillBody) &f) : fb(f) {}
      bool fill(char *body) override { return fb(body); }
    } filler(fillBody);
    if (VirtualRomFsData *fs = load_through_shared_mem(sharedName, h, digest, mem, mtime, filler))
      return fs;
  }

  MemBlock image{mem, mem->tryAlloc(size_t(fullSz) + VirtualRomFsData::FS_OFFS)};
  if (!image.p)
    return log_rejected(name, "out of memory"), nullptr;
  auto *fs = (VirtualRomFsData *)image.p;
  init_image_prefix(fs, mtime, h);
  if (!fillBody((char *)image.p + VirtualRomFsData::FS_OFFS))
    return nullptr;
  if (!finish_image(fs, fullSz, fullSz, nullptr, h, name))
    return nullptr;
  return (VirtualRomFsData *)image.release();
}

VirtualRomFsData *load_crypted_vromfs_dump(const char *, IMemAlloc *) { return nullptr; }

// Returns 0 both for a file that cannot be read and for one without a version, such as a dump with
// the plain magic or with an extended header under 8 bytes.
unsigned get_vromfs_dump_version(const char *fname)
{
  FileCloser fc{df_open(fname, DF_READ)};
  if (!fc.h)
    return 0;
  char buf[24];
  if (!read_exact(fc.h, buf, 16) || rd<uint32_t>(buf) != VROMFS_MAGIC_EXT || !vromfs_known_target(rd<uint32_t>(buf + 4)))
    return 0;
  if (!read_exact(fc.h, buf + 16, 8) || rd<uint16_t>(buf + 16) < 8)
    return 0;
  // Offset 20 is 4 bytes into the extended header, the same field that DumpHeaders::version()
  // reads.
  return rd<uint32_t>(buf + 20);
}

// Reads the stored digest without loading or checking the body. False also when the file ends
// before 16 digest bytes.
bool get_vromfs_dump_digest(const char *fname, uint8_t digest[16])
{
  FileCloser fc{df_open(fname, DF_READ)};
  if (!fc.h)
    return false;
  char hdr[16];
  if (!read_exact(fc.h, hdr, 16))
    return false;
  VirtualRomFsDataHdr hd = rd<VirtualRomFsDataHdr>(hdr);
  if (!vromfs_known_magic(hd.label) || !vromfs_known_target(hd.target))
    return false;
  uint64_t at = 16;
  if (hd.label == VROMFS_MAGIC_EXT)
  {
    uint16_t extSz;
    if (!read_exact(fc.h, &extSz, 2))
      return false;
    at += extSz;
  }
  at += hd.storedSize();
  // The seek takes an int, so the 64-bit sum is limited first. Headers of 16 and 8 bytes with 1000
  // stored bytes put the digest at 1024.
  if (at > 0x7FFFFFFF || df_seek_to(fc.h, int(at)) != 0)
    return false;
  return read_exact(fc.h, digest, 16);
}

// Clears the caller's pointer in each case, so a second call does nothing.
void release_vromfs(VirtualRomFsData *&fs, IMemAlloc *mem)
{
  if (!fs)
    return;
  // Shared storage is asked first, because an image that came from it must not be passed to an
  // allocator.
  if (shared_mem_installed() && release_shared_image(fs))
  {
    fs = nullptr;
    return;
  }
  if (mem)
    mem->free(fs);
  else
    memfree_anywhere(fs);
  fs = nullptr;
}
