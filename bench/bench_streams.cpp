// zstd and zlib stream classes against the plain library calls on the same data: packing through
// ZstdSaveCB/ZlibSaveCB in 4 KiB writes and unpacking through ZstdLoadFromMemCB/ZlibLoadCB in 4 KiB reads.
#include <benchmark/benchmark.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_zlibIo.h>
#include <ioSys/tmv_zstdIo.h>
#include <memory/tmv_memBase.h>
#include <random>
#include <string>
#include <zstd.h>

// The size of the caller's reads and writes on both sides of each pair, so that they differ in the
// wrapping and not in the number of pieces.
static constexpr int PIECE = 4096;
// Shared by each stream class and its library peer, since another level would change the work and
// not just the path to it.
static constexpr int ZSTD_LEVEL = 3, ZLIB_LEVEL = 6;

// Builds the text once, on the first call. The fixed seed and the plain remainders of mt19937 make
// it the same on every run, and the few repeated words with a digit now and then make it compress
// well.
static const std::string &plain()
{
  static std::string s = [] {
    static const char *words[] = {"stream ", "block ", "zstd ", "deflate ", "engine ", "file ", "data ", "launcher "};
    std::mt19937 rng(1);
    std::string r;
    // Stops at the first size of 4 MiB or more, so the text can run over by a few bytes and the
    // last piece is then shorter than PIECE.
    while (r.size() < (4u << 20))
    {
      r += words[rng() % 8];
      if (rng() % 5 == 0)
        r += char('0' + rng() % 10);
    }
    return r;
  }();
  return s;
}

static std::string zstd_packed()
{
  // ZSTD_compressBound gives room for the worst case; the resize then cuts the string to the bytes
  // really written.
  std::string out(ZSTD_compressBound(plain().size()), 0);
  out.resize(ZSTD_compress(out.data(), out.size(), plain().data(), plain().size(), ZSTD_LEVEL));
  return out;
}

static std::string zlib_packed()
{
  // Goes in as the room in `out` and comes back from compress2 as the packed length, hence the
  // second resize.
  uLongf n = compressBound(uLong(plain().size()));
  std::string out(n, 0);
  compress2((Bytef *)out.data(), &n, (const Bytef *)plain().data(), uLong(plain().size()), ZLIB_LEVEL);
  out.resize(n);
  return out;
}

static void BM_ZstdSaveCB(benchmark::State &state)
{
  const std::string &d = plain();
  for (auto _ : state)
  {
    // The memory stream is made anew in each iteration with the same arguments as in the peer, so
    // its growth costs both sides alike.
    DynamicMemGeneralSaveCB out(tmpmem, 2 << 20, 1 << 20);
    ZstdSaveCB z(out, ZSTD_LEVEL);
    for (size_t pos = 0; pos < d.size(); pos += PIECE)
      z.write(d.data() + pos, int(std::min<size_t>(PIECE, d.size() - pos)));
    // Must come before the output is used: the compressor holds back input, and the end of the
    // frame is written only now.
    z.finish();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// The same job by hand: one context per iteration, fed in pieces, each bit of output passed on to
// the memory stream.
static void BM_ZstdLibraryCompress(benchmark::State &state)
{
  const std::string &d = plain();
  std::string outBuf(ZSTD_CStreamOutSize(), 0);
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB out(tmpmem, 2 << 20, 1 << 20);
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, ZSTD_LEVEL);
    // With `<=` even an empty text would get one pass that ends the frame.
    for (size_t pos = 0; pos <= d.size(); pos += PIECE)
    {
      // For 10000 bytes the pieces start at 0, 4096 and 8192, and the third is the last, with 1808
      // bytes.
      bool last = pos + PIECE >= d.size();
      ZSTD_inBuffer in = {d.data() + pos, std::min<size_t>(PIECE, d.size() - pos), 0};
      size_t left;
      do
      {
        ZSTD_outBuffer o = {outBuf.data(), outBuf.size(), 0};
        // While continuing, the result is only a hint, so the loop watches for the input to be
        // used up. With ZSTD_e_end it is what is still to be flushed, and 0 means the frame is
        // complete.
        left = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        out.write(outBuf.data(), int(o.pos));
      } while (last ? left != 0 : in.pos < in.size);
      // Needed when the size is a multiple of PIECE: with 8192 bytes the piece at 4096 is the
      // last, yet 8192 would still pass the loop test and begin a second, empty frame.
      if (last)
        break;
    }
    ZSTD_freeCCtx(c);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

static void BM_ZstdLoadCB(benchmark::State &state)
{
  std::string packed = zstd_packed();
  std::string buf(PIECE, 0);
  for (auto _ : state)
  {
    ZstdLoadFromMemCB ld(tmv::make_span_const(packed.data(), packed.size()));
    // The reads ask for exactly the size of the text in all, the last one only for what remains.
    for (size_t done = 0; done < plain().size(); done += PIECE)
      ld.read(buf.data(), int(std::min<size_t>(PIECE, plain().size() - done)));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}

static void BM_ZstdLibraryDecompress(benchmark::State &state)
{
  std::string packed = zstd_packed();
  std::string buf(PIECE, 0);
  for (auto _ : state)
  {
    ZSTD_DCtx *dc = ZSTD_createDCtx();
    // The whole packed text is offered at once; `in.pos` keeps the place from one piece to the
    // next.
    ZSTD_inBuffer in = {packed.data(), packed.size(), 0};
    for (size_t done = 0; done < plain().size();)
    {
      ZSTD_outBuffer o = {buf.data(), std::min<size_t>(PIECE, plain().size() - done), 0};
      // One call may give less than was asked for, so it is repeated until the piece is full, as a
      // read of PIECE bytes would be.
      while (o.pos < o.size)
        ZSTD_decompressStream(dc, &o, &in);
      done += o.pos;
    }
    ZSTD_freeDCtx(dc);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}

static void BM_ZlibSaveCB(benchmark::State &state)
{
  const std::string &d = plain();
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB out(tmpmem, 2 << 20, 1 << 20);
    ZlibSaveCB z(out, ZLIB_LEVEL);
    for (size_t pos = 0; pos < d.size(); pos += PIECE)
      z.write(d.data() + pos, int(std::min<size_t>(PIECE, d.size() - pos)));
    // Ends the deflate stream, which has to happen before the output is complete.
    z.finish();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

static void BM_ZlibLibraryDeflate(benchmark::State &state)
{
  const std::string &d = plain();
  std::string outBuf(65536, 0);
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB out(tmpmem, 2 << 20, 1 << 20);
    // The zeroed fields tell zlib to use its own allocator and must be set before deflateInit.
    z_stream s = {};
    deflateInit(&s, ZLIB_LEVEL);
    // No break is needed here, unlike in the zstd loop: after the last piece `pos` is at or past
    // the end.
    for (size_t pos = 0; pos < d.size(); pos += PIECE)
    {
      bool last = pos + PIECE >= d.size();
      s.next_in = (Bytef *)d.data() + pos;
      s.avail_in = uInt(std::min<size_t>(PIECE, d.size() - pos));
      int r;
      do
      {
        s.next_out = (Bytef *)outBuf.data();
        s.avail_out = uInt(outBuf.size());
        r = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        // What deflate wrote is the room it was given less the room left, which can be 0 while it
        // gathers input.
        out.write(outBuf.data(), int(outBuf.size() - s.avail_out));
      } while (last ? r != Z_STREAM_END : s.avail_in > 0);
    }
    deflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

static void BM_ZlibLoadCB(benchmark::State &state)
{
  std::string packed = zlib_packed();
  std::string buf(PIECE, 0);
  for (auto _ : state)
  {
    MemGeneralLoadCB src(packed.data(), int(packed.size()));
    ZlibLoadCB ld(src, int(packed.size()));
    for (size_t done = 0; done < plain().size(); done += PIECE)
      ld.read(buf.data(), int(std::min<size_t>(PIECE, plain().size() - done)));
    // Called while `src` still exists, as `ld` reads from it.
    ld.ceaseReading();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}

static void BM_ZlibLibraryInflate(benchmark::State &state)
{
  std::string packed = zlib_packed();
  std::string buf(PIECE, 0);
  for (auto _ : state)
  {
    z_stream s = {};
    inflateInit(&s);
    // Bytes of `packed` handed to inflate so far, whether or not it has used them yet.
    size_t fed = 0;
    for (size_t done = 0; done < plain().size();)
    {
      s.next_out = (Bytef *)buf.data();
      s.avail_out = uInt(std::min<size_t>(PIECE, plain().size() - done));
      uInt want = s.avail_out;
      while (s.avail_out)
      {
        // Refills only when the previous input is used up, since moving next_in earlier would lose
        // bytes. A packed size of 40000 goes in as 16384, 16384 and 7232.
        if (!s.avail_in && fed < packed.size())
        {
          size_t n = std::min<size_t>(16384, packed.size() - fed);
          s.next_in = (Bytef *)packed.data() + fed;
          s.avail_in = uInt(n);
          fed += n;
        }
        if (inflate(&s, Z_SYNC_FLUSH) == Z_STREAM_END)
          break;
      }
      // Counts what was really unpacked, so the outer loop ends on the size of the text and not on
      // the end of the stream.
      done += want - s.avail_out;
    }
    inflateEnd(&s);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}

// Each class stands next to its library peer to be compared by eye. The rates count unpacked bytes
// per second of CPU time, the default when UseRealTime is not set.
BENCHMARK(BM_ZstdSaveCB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdLibraryCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdLoadCB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdLibraryDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibSaveCB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLibraryDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLoadCB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLibraryInflate)->Unit(benchmark::kMillisecond);
