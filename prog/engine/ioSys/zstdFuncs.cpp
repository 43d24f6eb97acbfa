/*
 * Wraps zstd for whole buffers, for streams between a reader and a writer, and for dictionaries.
 * The buffer calls return zstd's own size_t result, to be tested with ZSTD_isError; the stream
 * calls end up in stream_compress or stream_decompress and return the bytes written or a negative
 * value. Those two split one block between input, at the front, and output, behind it. Contexts
 * and dictionaries from the create functions belong to the caller, who releases them with the
 * matching destroy function.
 */
#include <ioSys/tmv_zstd.h>
#include "zstdAlloc.h"
#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>

namespace
{
// Owns one block of temporary memory for a scope; a size of 0 still gets 16 bytes.
struct TmpBlock
{
  char *p;
  explicit TmpBlock(size_t sz) : p(static_cast<char *>(tmpmem->alloc(sz < 16 ? 16 : sz))) {}
  ~TmpBlock() { tmpmem->free(p); }
  TmpBlock(const TmpBlock &) = delete;
  TmpBlock &operator=(const TmpBlock &) = delete;
};
struct CStream
{
  ZSTD_CCtx *s = ZSTD_createCStream_advanced(ZSTD_tamroCMem);
  ~CStream() { ZSTD_freeCStream(s); }
};
struct DStream
{
  ZSTD_DCtx *s = ZSTD_createDStream_advanced(ZSTD_framememCMem);
  ~DStream() { ZSTD_freeDStream(s); }
};
} // namespace

// Logs an error and hands the result on unchanged, so the caller still has to test it.
static size_t checked(const char *name, size_t r, size_t src_size)
{
  if (ZSTD_isError(r))
    logerr("%s err=%08X %s srcSz=%d", name, unsigned(r), ZSTD_getErrorName(r), int(src_size));
  return r;
}

size_t zstd_compress_bound(size_t size) { return ZSTD_compressBound(size); }

size_t zstd_compress(void *dst, size_t dst_cap, const void *src, size_t src_size, int level, unsigned window_log)
{
  ZSTD_CCtx *ctx = ZSTD_createCCtx_advanced(ZSTD_tamroCMem);
  // compress2 applies the window log (compressCCtx would ignore every parameter but the level)
  size_t r = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r) && window_log)
    r = ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, int(window_log));
  if (!ZSTD_isError(r))
    r = ZSTD_compress2(ctx, dst, dst_cap, src, src_size);
  ZSTD_freeCCtx(ctx);
  return checked("zstd_compress", r, src_size);
}

size_t zstd_decompress(void *dst, size_t dst_cap, const void *src, size_t src_size)
{
  return checked("zstd_decompress", ZSTD_decompress(dst, dst_cap, src, src_size), src_size);
}

// The compression level comes from `dict`, fixed when that was created.
size_t zstd_compress_with_dict(ZSTD_CCtx *ctx, void *dst, size_t dst_cap, const void *src, size_t src_size,
  const ZSTD_CDict *dict)
{
  return checked("zstd_compress_with_dict", ZSTD_compress_usingCDict(ctx, dst, dst_cap, src, src_size, dict), src_size);
}

size_t zstd_decompress_with_dict(ZSTD_DCtx *ctx, void *dst, size_t dst_cap, const void *src, size_t src_size,
  const ZSTD_DDict *dict)
{
  return checked("zstd_decompress_with_dict", ZSTD_decompress_usingDDict(ctx, dst, dst_cap, src, src_size, dict),
    src_size);
}

// Holds the whole source and the worst-case packed size in memory at once. If compression fails
// nothing is written, and the zstd error code comes back as a negative int.
int zstd_compress_data_solid(IGenSave &dest, IGenLoad &src, size_t size, int level, unsigned window_log)
{
  TmpBlock in(size);
  for (size_t done = 0; done < size;)
  {
    // read() takes an int, so a piece is at most 2^30 bytes, which fits.
    size_t n = size - done < (1u << 30) ? size - done : (1u << 30);
    src.read(in.p + done, int(n));
    done += n;
  }
  size_t bound = zstd_compress_bound(size);
  TmpBlock out(bound);
  size_t r = zstd_compress(out.p, bound, in.p, size, level, window_log);
  if (!ZSTD_isError(r))
    dest.write(out.p, int(r));
  return int(r);
}

// A negative size means unknown: the source is read until it gives less than asked. A size of 0
// skips the loop and still writes an empty frame. On an error the parts already drained stay in
// `dest`.
static int64_t stream_compress(IGenSave &dest, IGenLoad &src, int64_t size, int level, const ZSTD_CDict *dict,
  unsigned window_log)
{
  CStream strm;
  zstd_init_cstream(strm.s, level, size < 0 ? ZSTD_CONTENTSIZE_UNKNOWN : (unsigned long long)size);
  if (window_log)
    ZSTD_CCtx_setParameter(strm.s, ZSTD_c_windowLog, int(window_log));
  // Must follow zstd_init_cstream, which drops the dictionary; a null `dict` means none.
  size_t rr = ZSTD_CCtx_refCDict(strm.s, dict);
  G_ASSERT_TEXT(rr == 0, "ZSTD_CCtx_refCDict(strm, dict) == 0");

  const size_t outSz = ZSTD_CStreamOutSize();
  size_t piece = size >= 0 && size_t(size) < outSz ? size_t(size) : outSz;
  TmpBlock mem(piece + outSz);
  ZSTD_outBuffer out = {mem.p + piece, outSz, 0};
  int64_t written = 0, left = size;
  auto drain = [&]() {
    if (out.pos)
      dest.write(out.dst, int(out.pos));
    written += int64_t(out.pos);
    out.pos = 0;
  };

  for (bool last = false; !last;)
  {
    int want = int(size < 0 || left > int64_t(piece) ? piece : size_t(left));
    if (want <= 0)
      break;
    int rd = src.tryRead(mem.p, want);
    // A short read counts as the end of the source, even when size promised more; ZSTD_endStream
    // then reports the mismatch.
    last = rd < want;
    if (rd <= 0)
      break;
    left -= rd;
    if (size >= 0 && left <= 0)
      last = true;
    ZSTD_inBuffer in = {mem.p, size_t(rd), 0};
    while (in.pos < in.size)
    {
      size_t r = ZSTD_compressStream(strm.s, &out, &in);
      if (ZSTD_isError(r))
        return int64_t(r);
      if (out.pos == out.size)
        drain();
    }
    drain();
  }
  // ZSTD_endStream returns how much is still to be flushed, so it is repeated, with the buffer
  // emptied each time, until it gives 0.
  for (;;)
  {
    size_t r = ZSTD_endStream(strm.s, &out);
    if (ZSTD_isError(r))
    {
      // a source that gave fewer bytes than announced
      logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
      return -1;
    }
    drain();
    if (r == 0)
      break;
  }
  return written;
}

// With a 64-bit size_t, size_t(-1) turns into -1 and so selects the unknown size.
int64_t zstd_stream_compress_data(IGenSave &dest, IGenLoad &src, size_t size, int level, unsigned window_log)
{
  return stream_compress(dest, src, int64_t(size), level, nullptr, window_log);
}

int64_t zstd_stream_compress_data_with_dict(IGenSave &dest, IGenLoad &src, size_t size, int level,
  const ZSTD_CDict *dict, unsigned window_log)
{
  return stream_compress(dest, src, int64_t(size), level, dict, window_log);
}

// Unpacks one frame and stops at its end. A compr_size of 0 means unknown length; otherwise no
// more than that is read: 100000 bytes are fetched as 65536 and then 34464. Output already written
// stays in `dest` when -1 is returned.
static int64_t stream_decompress(IGenSave &dest, IGenLoad &src, size_t compr_size, const ZSTD_DDict *dict)
{
  DStream strm;
  ZSTD_initDStream(strm.s);
  ZSTD_DCtx_refDDict(strm.s, dict);

  const size_t piece = compr_size && compr_size < 65536 ? compr_size : 65536;
  const size_t outSz = ZSTD_DStreamOutSize();
  TmpBlock mem(piece + outSz);
  size_t left = compr_size;
  bool lastPiece = false;
  auto readPiece = [&]() -> size_t {
    size_t want = compr_size && left < piece ? left : piece;
    if (lastPiece || want == 0)
      return 0;
    int rd = src.tryRead(mem.p, int(want));
    if (rd <= 0)
      rd = 0;
    lastPiece = size_t(rd) < want;
    if (compr_size)
      left -= size_t(rd);
    return size_t(rd);
  };

  ZSTD_inBuffer in = {mem.p, readPiece(), 0};
  ZSTD_outBuffer out = {mem.p + piece, outSz, 0};
  int64_t total = 0;
  for (;;)
  {
    size_t r = ZSTD_decompressStream(strm.s, &out, &in);
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
      return -1;
    }
    if (r == 0)
      break;
    // Emptied before more input is fetched, as the decoder may hold further output.
    if (out.pos == out.size)
    {
      dest.write(out.dst, int(out.pos));
      total += int64_t(out.pos);
      out.pos = 0;
      continue;
    }
    if (in.pos == in.size)
    {
      in = {mem.p, readPiece(), 0};
      if (!in.size)
      {
        // the compressed data ended before its frame did
        logerr("zstd frame truncated after %d bytes of output", int(total + int64_t(out.pos)));
        return -1;
      }
    }
  }
  // Gives back what was read past the frame, so that the source stands right behind it.
  if (in.pos < in.size)
    src.seekrel(-int(in.size - in.pos));
  if (out.pos)
    dest.write(out.dst, int(out.pos));
  return total + int64_t(out.pos);
}

int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, size_t compr_size)
{
  // Refused here because stream_decompress would take zero as an unknown length.
  if (!compr_size)
  {
    logerr("compressed size can not be zero, that's an error");
    return -1;
  }
  return stream_decompress(dest, src, compr_size, nullptr);
}

int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src) { return stream_decompress(dest, src, 0, nullptr); }

int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, size_t compr_size, const ZSTD_DDict *dict)
{
  return stream_decompress(dest, src, compr_size, dict);
}

ZSTD_CCtx *zstd_create_cctx() { return ZSTD_createCCtx_advanced(ZSTD_tamroCMem); }
void zstd_destroy_cctx(ZSTD_CCtx *ctx) { ZSTD_freeCCtx(ctx); }
ZSTD_DCtx *zstd_create_dctx(bool tmp) { return ZSTD_createDCtx_advanced(tmp ? ZSTD_framememCMem : ZSTD_tamroCMem); }
void zstd_destroy_dctx(ZSTD_DCtx *ctx) { ZSTD_freeDCtx(ctx); }

// By reference, the bytes of `dict` are not copied and must outlive the result. An empty span
// gives null.
ZSTD_CDict *zstd_create_cdict(tmv::Span<const char> dict, int level, bool use_dict_by_ref)
{
  if (dict.empty())
    return nullptr;
  return use_dict_by_ref ? ZSTD_createCDict_byReference(dict.data(), dict.size(), level)
                         : ZSTD_createCDict(dict.data(), dict.size(), level);
}
void zstd_destroy_cdict(ZSTD_CDict *dict) { ZSTD_freeCDict(dict); }

ZSTD_DDict *zstd_create_ddict(tmv::Span<const char> dict, bool use_dict_by_ref)
{
  if (dict.empty())
    return nullptr;
  return use_dict_by_ref ? ZSTD_createDDict_byReference(dict.data(), dict.size())
                         : ZSTD_createDDict(dict.data(), dict.size());
}
void zstd_destroy_ddict(ZSTD_DDict *dict) { ZSTD_freeDDict(dict); }

// `samples` holds all samples back to back, with their lengths in `sample_sizes`. Returns how much
// of `dict_buf` the dictionary fills, or 0 on an error instead of an error code.
size_t zstd_train_dict_buffer(tmv::Span<char> dict_buf, int level, tmv::Span<const char> samples,
  tmv::Span<const size_t> sample_sizes)
{
  // Fields left at zero take the library defaults, while nonzero k and d pin these two instead of
  // having them searched.
  ZDICT_fastCover_params_t params = {};
  params.k = 1058;
  params.d = 8;
  params.steps = 40;
  params.zParams.compressionLevel = level;
  size_t r = ZDICT_optimizeTrainFromBuffer_fastCover(dict_buf.data(), dict_buf.size(), samples.data(),
    sample_sizes.data(), unsigned(sample_sizes.size()), &params);
  return ZDICT_isError(r) ? 0 : r;
}
