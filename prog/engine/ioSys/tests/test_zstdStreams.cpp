/*
 * Exercises the zstd save and load streams, the whole-buffer and stream-to-stream helpers,
 * dictionaries and the allocator pair handed to zstd. Most tests build input with sample_data,
 * compress it through pack or a library call, then decode it by one or more routes and compare
 * bytes, return codes and source positions. Failures are expected as exceptions, -1 or zstd error
 * codes depending on the interface, while misuse shows up in the recorded asserts. The allocator
 * tests swap the global tmpmem for a counting wrapper and must put it back before they end.
 */
#include <memory/tmv_physMem.h>
#include <ioSys/tmv_zstd.h>
#include <ioSys/tmv_memIo.h>
#include "../zstdAlloc.h"
#include "streamTestUtil.h"
#include <memory/tmv_framemem.h>
#include <memory/tmv_memBase.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

using namespace streamtest;

namespace
{
struct ZstdStreams : TempDirTest
{
};

struct Out : DynamicMemGeneralSaveCB
{
  Out() : DynamicMemGeneralSaveCB(tmpmem, 0, 4096) {}
  std::string str() const { return std::string(data(), size()); }
};

// Exposes the staging counters.
struct StagingSave : ZstdSaveCB
{
  using ZstdSaveCB::ZstdSaveCB;
  uint32_t staged() const { return stagedBytes; }
};

// Compresses d in uneven pieces so that writes of many sizes meet the staging buffer: 5, 38, 269,
// 1886, 13205, 42438 bytes and so on. The last piece is cut to what remains, and an empty d goes
// straight to finish().
std::string pack(const std::string &d, int level = 3)
{
  Out out;
  ZstdSaveCB z(out, level);
  for (size_t pos = 0, step = 5; pos < d.size(); pos += step, step = step * 7 % 50000 + 3)
    z.write(d.data() + pos, int(std::min(step, d.size() - pos)));
  z.finish();
  return out.str();
}


// Counts how the temporary pair asks for memory.
struct CountingAlloc final : IMemAlloc
{
  // Not owned: destroy() does nothing. Calls are forwarded to this heap, so a block obtained
  // through the wrapper can also be freed through the heap directly.
  IMemAlloc *real;
  int allocs = 0, tryAllocs = 0;
  // Makes tryAlloc alone fail, while alloc keeps working, so a caller that falls back to alloc is
  // caught by the allocs count.
  bool refuseTry = false;
  explicit CountingAlloc(IMemAlloc *r) : real(r) {}
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t s) override { return allocs++, real->alloc(s); }
  void *tryAlloc(size_t s) override { return tryAllocs++, refuseTry ? nullptr : real->tryAlloc(s); }
  void *allocAligned(size_t s, size_t a) override { return real->allocAligned(s, a); }
  bool resizeInplace(void *p, size_t s) override { return real->resizeInplace(p, s); }
  void *realloc(void *p, size_t s) override { return real->realloc(p, s); }
  void free(void *p) override { real->free(p); }
  void freeAligned(void *p) override { real->freeAligned(p); }
};

// Yields 400 short records with the same field names and varying values, the kind of repetition a
// trained dictionary can exploit.
std::vector<std::string> dict_samples()
{
  std::vector<std::string> v;
  for (unsigned i = 0; i < 400; i++)
    v.push_back("settings{ name:t=\"item" + std::to_string(i) + "\"; weight:r=" + std::to_string(i * 3 % 17) +
                "; visible:b=yes; color:c=" + std::to_string(i % 255) + ",10,20,255; }\n" + sample_data(60, i));
  return v;
}
} // namespace

TEST_F(ZstdStreams, RoundTripKnownAndOpenEndedSizes)
{
  std::string d = sample_data(400000);
  std::string packed = pack(d);
  std::string file = packed + "NEXT";
  // The loader gets either the exact packed size or a huge bound that also covers the trailing
  // "NEXT", so in the second case it must find the end of the frame by itself.
  for (int inSize : {int(packed.size()), 0x7FFFFFFF})
  {
    MemGeneralLoadCB src(file.data(), int(file.size()));
    ZstdLoadCB ld(src, inSize);
    std::string back(d.size(), 0);
    ld.read(back.data(), int(back.size()));
    EXPECT_EQ(back, d);
    // Has to come before the position check: once reading has ceased, the source must stand right
    // behind the frame, whatever bound was given, or the "NEXT" read below would start in the
    // wrong place.
    EXPECT_TRUE(ld.ceaseReading());
    EXPECT_EQ(src.tell(), int(packed.size())) << inSize;
    ld.close();
    char tail[4];
    src.read(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "NEXT");
  }
  ZstdLoadFromMemCB mem(tmv::make_span_const(packed.data(), packed.size()));
  std::string back(d.size(), 0);
  mem.read(back.data(), int(back.size()));
  EXPECT_EQ(back, d);
  char c;
  // At the end of the data tryRead reports 0 bytes, whereas read, which must deliver the full
  // count, throws.
  EXPECT_EQ(mem.tryRead(&c, 1), 0);
  EXPECT_THROW(mem.read(&c, 1), IGenLoad::LoadException);
  EXPECT_TRUE(asserts().empty());
}

TEST_F(ZstdStreams, TwoFramesReadAsOneStream)
{
  std::string a = sample_data(5000, 1), b = sample_data(7000, 2);
  std::string packed = pack(a) + pack(b);
  {
    ZstdLoadFromMemCB ld(tmv::make_span_const(packed.data(), packed.size()));
    std::string back(a.size() + b.size(), 0);
    ld.read(back.data(), int(back.size()));
    EXPECT_EQ(back, a + b);
  }
  {
    MemGeneralLoadCB src(packed.data(), int(packed.size()));
    ZstdLoadCB ld(src, int(packed.size()));
    std::string back(a.size() + 100, 0);
    // Asks for 5100 bytes and gets 5000, because tryRead does not cross into the next frame. The
    // following seekrel(100) then skips the first 100 bytes of b, so the next read returns
    // b[100..110).
    EXPECT_EQ(ld.tryRead(back.data(), int(back.size())), int(a.size())); // stops at the frame end
    ld.seekrel(100);
    ld.read(back.data(), 10);
    EXPECT_EQ(back.substr(0, 10), b.substr(100, 10));
    // Backward seeks only raise an assert. The position must stay at 110 within b, which the read
    // of the remaining 6890 bytes confirms.
    ld.seekrel(-1);
    EXPECT_TRUE(asserted("restricted by design"));
    std::string rest(b.size() - 110, 0);
    ld.read(rest.data(), int(rest.size()));
    EXPECT_EQ(rest, b.substr(110));
    ld.close();
  }
  {
    Out out;
    ZstdDecompressSaveCB one(out);
    one.write(packed.data(), int(packed.size()));
    one.finish();
    EXPECT_EQ(out.str(), a); // the second frame is not accepted
    EXPECT_TRUE(one.stopped());
  }
  {
    Out out;
    // The last argument lets decoding go on into further frames. Pieces of 333 bytes make the
    // frame header and the boundary between frames arrive at arbitrary places in a write.
    ZstdDecompressSaveCB many(out, nullptr, false, true);
    for (size_t pos = 0; pos < packed.size(); pos += 333)
      many.write(packed.data() + pos, int(std::min<size_t>(333, packed.size() - pos)));
    many.finish();
    EXPECT_EQ(out.str(), a + b);
    EXPECT_FALSE(many.failed());
    Out out2;
    ZstdDecompressSaveCB many2(out2, nullptr, false, true);
    many2.write(packed.data(), int(packed.size())); // both frames in one write
    many2.finish();
    EXPECT_EQ(out2.str(), a + b);
  }
}

TEST_F(ZstdStreams, SaveStagesSmallWrites)
{
  Out out;
  StagingSave z(out, 3);
  z.write("0123456789", 10);
  // A flush does not force staged bytes into the compressor, so the output stays empty and the ten
  // bytes remain counted.
  z.flush();
  EXPECT_EQ(out.size(), 0);
  EXPECT_EQ(z.staged(), 10u);
  std::string big = sample_data(40000);
  z.write(big.data(), 30000);
  EXPECT_EQ(z.staged(), 30010u);
  // The stage holds 32768 bytes: 30010 + 10000 = 40010 fills it once, and the 7242 bytes left over
  // stay staged. The 40000-byte write below, made on an empty stage, bypasses it and leaves
  // nothing behind.
  z.write(big.data(), 10000);
  EXPECT_EQ(z.staged(), 30010u + 10000u - 32768u);
  StagingSave direct(out, 3);
  direct.write(big.data(), 40000);
  EXPECT_EQ(direct.staged(), 0u);
  direct.finish();
  z.finish();
  EXPECT_EQ(z.staged(), 0u);
  // Seeking and blocks are not supported on a compressed stream; each of the two calls must raise
  // exactly one assert.
  z.seekto(0);
  z.beginBlock();
  EXPECT_EQ(asserts().size(), 2u);
}

// An announced content size goes into the frame; writing another amount fails when the frame is completed.
TEST_F(ZstdStreams, AnnouncedContentSize)
{
  const std::string d = sample_data(100000);
  Out out;
  {
    ZstdSaveCB z(out, 18, int64_t(d.size()));
    z.write(d.data(), int(d.size()));
    z.finish();
  }
  EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), size_t(out.size())), d.size());
  std::string back(d.size(), 0);
  EXPECT_EQ(zstd_decompress(back.data(), back.size(), out.data(), size_t(out.size())), d.size());
  EXPECT_EQ(back, d);
  // One byte too many and one too few. Both calls sit inside the expectation because the mismatch
  // may surface in write or only in finish.
  for (int64_t announced : {int64_t(d.size()) + 1, int64_t(d.size()) - 1})
  {
    Out other;
    ZstdSaveCB z(other, 3, announced);
    EXPECT_THROW(
      {
        z.write(d.data(), int(d.size()));
        z.finish();
      },
      IGenSave::SaveException)
      << announced;
  }
}

TEST_F(ZstdStreams, WholeBufferAndStreamFunctions)
{
  std::string d = sample_data(1 << 20, 7);
  std::string packed(zstd_compress_bound(d.size()), 0);
  size_t n = zstd_compress(packed.data(), packed.size(), d.data(), d.size(), 3, 0);
  ASSERT_FALSE(ZSTD_isError(n));
  ZSTD_frameHeader fh;
  ASSERT_EQ(ZSTD_getFrameHeader(&fh, packed.data(), n), 0u);
  EXPECT_EQ(fh.windowSize, d.size()); // the level's window, cut to the content
  std::string w12(zstd_compress_bound(d.size()), 0);
  // The last argument is the window log: 12 gives 1 << 12 = 4096 bytes, while the 0 used above
  // keeps the level's own choice.
  size_t n12 = zstd_compress(w12.data(), w12.size(), d.data(), d.size(), 3, 12);
  ASSERT_FALSE(ZSTD_isError(n12));
  ASSERT_EQ(ZSTD_getFrameHeader(&fh, w12.data(), n12), 0u);
  EXPECT_EQ(fh.windowSize, 4096u);
  std::string back(d.size(), 0);
  EXPECT_EQ(zstd_decompress(back.data(), back.size(), w12.data(), n12), d.size());
  EXPECT_EQ(back, d);
  EXPECT_TRUE(ZSTD_isError(zstd_decompress(back.data(), 100, packed.data(), n)));

  // solid and stream packing of a stretch of a source
  MemGeneralLoadCB src(d.data(), int(d.size()));
  Out solid;
  int sn = zstd_compress_data_solid(solid, src, 300000, 5);
  EXPECT_EQ(sn, solid.size());
  EXPECT_EQ(src.tell(), 300000);
  Out framed;
  // Continues where the solid call left the source, so it packs bytes 300000 to 799999.
  int64_t fn = zstd_stream_compress_data(framed, src, 500000, 3);
  EXPECT_EQ(fn, framed.size());
  EXPECT_EQ(src.tell(), 800000);

  std::string both = solid.str() + framed.str() + "rest";
  MemGeneralLoadCB in(both.data(), int(both.size()));
  Out o1, o2;
  // Without a dictionary argument a size of 0 is refused, and neither input nor output may be
  // touched, since the next call decodes the first frame from the same two streams. The dictionary
  // test passes 0 together with a dictionary and gets the whole frame.
  EXPECT_EQ(zstd_stream_decompress_data(o1, in, 0), -1);
  EXPECT_EQ(zstd_stream_decompress_data(o1, in), 300000);
  EXPECT_EQ(in.tell(), sn); // right after the first frame
  // The limit reaches over the four bytes of "rest", yet they must be left unread in the source.
  EXPECT_EQ(zstd_stream_decompress_data(o2, in, size_t(fn) + 4), 500000);
  EXPECT_EQ(in.tell(), int(both.size()) - 4);
  EXPECT_EQ(o1.str() + o2.str(), d.substr(0, 800000));

  // a source shorter than announced, and one read until it runs dry
  MemGeneralLoadCB shortSrc(d.data(), 1000);
  Out bad;
  EXPECT_EQ(zstd_stream_compress_data(bad, shortSrc, 5000, 3), -1);
  shortSrc.seekto(0);
  Out dry;
  // A size of size_t(-1) means until the source ends, so running dry is success here, unlike the
  // announced 5000 above.
  EXPECT_GT(zstd_stream_compress_data(dry, shortSrc, size_t(-1), 3), 0);
  MemGeneralLoadCB dryIn(dry.data(), dry.size());
  Out dryOut;
  EXPECT_EQ(zstd_stream_decompress_data(dryOut, dryIn), 1000);
  EXPECT_EQ(dryOut.str(), d.substr(0, 1000));
}

TEST_F(ZstdStreams, DictionariesByCopyAndByReference)
{
  auto samples = dict_samples();
  std::string all;
  std::vector<size_t> sizes;
  for (auto &s : samples)
    all += s, sizes.push_back(s.size());
  std::vector<char> dictBuf(8192);
  size_t dsz = zstd_train_dict_buffer(tmv::make_span(dictBuf), 19, tmv::make_span_const(all.data(), all.size()),
    tmv::make_span_const(sizes.data(), sizes.size()));
  ASSERT_GT(dsz, 0u);
  dictBuf.resize(dsz);
  // The first sample is longer than the 10 bytes supplied, so training must fail, which is
  // reported as size 0.
  EXPECT_EQ(zstd_train_dict_buffer(tmv::make_span(dictBuf), 19, tmv::make_span_const(all.data(), 10),
              tmv::make_span_const(sizes.data(), 1)),
    0u);
  EXPECT_EQ(zstd_create_cdict({}, 3), nullptr);
  EXPECT_EQ(zstd_create_ddict({}), nullptr);

  std::string msg = samples[7] + samples[300];
  for (bool byRef : {false, true})
  {
    // Declared inside the loop but before the dictionaries: in the by-reference round they point
    // into this buffer, so it has to stay alive and unchanged until both are destroyed at the end
    // of the body.
    std::vector<char> dictCopy = dictBuf;
    ZSTD_CDict *cd = zstd_create_cdict(tmv::make_span_const(dictCopy.data(), dictCopy.size()), 19, byRef);
    ZSTD_DDict *dd = zstd_create_ddict(tmv::make_span_const(dictCopy.data(), dictCopy.size()), byRef);
    ASSERT_TRUE(cd && dd);
    if (!byRef)
      std::fill(dictCopy.begin(), dictCopy.end(), 0); // the copies do not need the bytes any more

    MemGeneralLoadCB src(msg.data(), int(msg.size()));
    Out withDict;
    int64_t n = zstd_stream_compress_data_with_dict(withDict, src, msg.size(), 19, cd);
    ASSERT_GT(n, 0);
    Out plain;
    src.seekto(0);
    zstd_stream_compress_data(plain, src, msg.size(), 19);
    EXPECT_LT(withDict.size(), plain.size());

    MemGeneralLoadCB in(withDict.data(), withDict.size());
    Out back;
    EXPECT_EQ(zstd_stream_decompress_data(back, in, 0, dd), int64_t(msg.size()));
    EXPECT_EQ(back.str(), msg);
    // Decoding the same frame without its dictionary must fail rather than return wrong bytes.
    MemGeneralLoadCB noDict(withDict.data(), withDict.size());
    Out fail;
    EXPECT_EQ(zstd_stream_decompress_data(fail, noDict), -1);

    ZstdLoadFromMemCB ldm(tmv::make_span_const(withDict.data(), size_t(withDict.size())), dd, false);
    std::string r(msg.size(), 0);
    ldm.read(r.data(), int(r.size()));
    EXPECT_EQ(r, msg);

    Out viaSave;
    {
      ZstdDecompressSaveCB ds(viaSave, dd);
      ds.write(withDict.data(), withDict.size());
      ds.finish();
    }
    EXPECT_EQ(viaSave.str(), msg);

    ZSTD_CCtx *cc = zstd_create_cctx();
    ZSTD_DCtx *dc = zstd_create_dctx(false);
    std::string buf(zstd_compress_bound(msg.size()), 0);
    size_t cn = zstd_compress_with_dict(cc, buf.data(), buf.size(), msg.data(), msg.size(), cd);
    ASSERT_FALSE(ZSTD_isError(cn));
    std::string b2(msg.size(), 0);
    EXPECT_EQ(zstd_decompress_with_dict(dc, b2.data(), b2.size(), buf.data(), cn, dd), msg.size());
    EXPECT_EQ(b2, msg);
    zstd_destroy_cctx(cc);
    zstd_destroy_dctx(dc);
    zstd_destroy_cdict(cd);
    zstd_destroy_ddict(dd);
  }
}

TEST_F(ZstdStreams, CorruptAndTruncatedInputIsReported)
{
  std::string d = sample_data(200000, 11);
  std::string packed = pack(d);
  // Order matters: the first three entries are the ones that must fail outright, which strict = 3
  // relies on. The flipped copies appended below start at index 3.
  std::vector<std::string> bad = {packed.substr(0, packed.size() / 2), packed.substr(0, packed.size() - 1),
    random_bytes(3000)};
  for (size_t at : {size_t(1), size_t(8), packed.size() / 2, packed.size() - 2})
  {
    std::string f = packed;
    f[at] ^= 0x24;
    bad.push_back(f);
  }
  // Frames carry no checksum: a flipped bit may decode into wrong bytes, which must differ from the original;
  // truncated and random input always fails.
  const size_t strict = 3;
  for (size_t i = 0; i < bad.size(); i++)
  {
    const std::string &b = bad[i];
    auto failed = [&](bool threw, const std::string &o) { return threw || (i >= strict && o != d); };
    std::string out(d.size(), 0);
    {
      MemGeneralLoadCB src(b.data(), int(b.size()));
      bool threw = false;
      try
      {
        // The announced size is that of the undamaged data, so with the truncated entries the
        // source runs out before the loader expects it to.
        ZstdLoadCB ld(src, int(packed.size()), nullptr, i % 2 == 0);
        ld.read(out.data(), int(out.size()));
        ld.ceaseReading();
      }
      catch (const IGenLoad::LoadException &)
      {
        threw = true;
      }
      EXPECT_TRUE(failed(threw, out)) << i;
    }
    {
      bool threw = false;
      try
      {
        ZstdLoadFromMemCB ld(tmv::make_span_const(b.data(), b.size()));
        ld.read(out.data(), int(out.size()));
      }
      catch (const IGenLoad::LoadException &)
      {
        threw = true;
      }
      EXPECT_TRUE(failed(threw, out)) << i;
    }
    {
      MemGeneralLoadCB src(b.data(), int(b.size()));
      Out o;
      EXPECT_TRUE(failed(zstd_stream_decompress_data(o, src) == -1, o.str())) << i;
      MemGeneralLoadCB src2(b.data(), int(b.size()));
      Out o2;
      EXPECT_TRUE(failed(zstd_stream_decompress_data(o2, src2, packed.size()) == -1, o2.str())) << i;
    }
    {
      Out o;
      ZstdDecompressSaveCB ds(o);
      ds.write(b.data(), int(b.size()));
      ds.finish();
      // Truncated input need not be an error for a push decoder, which merely waits for more;
      // never having reached the end of the frame therefore counts as failure too.
      EXPECT_TRUE(failed(ds.failed() || !ds.stopped(), o.str())) << i;
    }
  }
  EXPECT_TRUE(asserts().empty());
}

TEST_F(ZstdStreams, FrameMemoryDecoderOnItsThread)
{
  std::string d = sample_data(300000, 13);
  std::string packed = pack(d, 9);
  std::string back;
  std::thread t([&] {
    alloc_thread_framemem(4 << 20);
    {
      // Declared first and so destroyed last, after the decoder and streams in this scope have
      // given back their frame memory. The isEmpty check needs the scope closed, and the thread's
      // block may be freed only after that.
      FramememScopedRegion region;
      ZstdLoadFromMemCB ld(tmv::make_span_const(packed.data(), packed.size()), nullptr, true);
      back.resize(d.size());
      ld.read(back.data(), int(back.size()));
      Out o;
      MemGeneralLoadCB src(packed.data(), int(packed.size()));
      EXPECT_EQ(zstd_stream_decompress_data(o, src), int64_t(d.size()));
      ZSTD_DCtx *dc = zstd_create_dctx(true);
      zstd_destroy_dctx(dc);
    }
    EXPECT_TRUE(as_framemem()->isEmpty());
    free_thread_framemem();
  });
  t.join();
  EXPECT_EQ(back, d);
}

TEST_F(ZstdStreams, TemporaryPairTriesLargeBlocksFirst)
{
  CountingAlloc counting(tmpmem);
  IMemAlloc *saved = tmpmem;
  tmpmem = &counting;
  // 524271 and 524272 bytes lie on either side of the limit, which is 16 bytes below 512 KiB: the
  // smaller goes to alloc, the larger to tryAlloc. The pair looks up tmpmem at call time, so the
  // swap is enough to count both.
  void *small = ZSTD_tamroCMem.customAlloc(nullptr, 524271);
  void *large = ZSTD_tamroCMem.customAlloc(nullptr, 524272);
  tmpmem = saved;
  EXPECT_EQ(counting.allocs, 1);
  EXPECT_EQ(counting.tryAllocs, 1);
  memset(large, 1, 524272);
  ZSTD_tamroCMem.customFree(nullptr, small);
  ZSTD_tamroCMem.customFree(nullptr, large);
}

TEST_F(ZstdStreams, LargeBlocksFallBackToPageMemoryWhenTheHeapRefuses)
{
  CountingAlloc counting(tmpmem);
  counting.refuseTry = true;
  IMemAlloc *saved = tmpmem;
  tmpmem = &counting;
  size_t pagesBefore = tamro_phys_memory::get_allocated_phys_mem();
  // With tryAlloc refusing, the block must come from page memory and not from a plain alloc.
  // customFree has to recognise such a block and return its pages, so the total falls back to its
  // starting value.
  void *large = ZSTD_tamroCMem.customAlloc(nullptr, 1 << 20);
  EXPECT_GE(tamro_phys_memory::get_allocated_phys_mem(), pagesBefore + (1 << 20));
  EXPECT_EQ(counting.allocs, 0);
  memset(large, 1, 1 << 20);
  ZSTD_tamroCMem.customFree(nullptr, large);
  tmpmem = saved;
  EXPECT_EQ(tamro_phys_memory::get_allocated_phys_mem(), pagesBefore);
}

TEST_F(ZstdStreams, InteroperatesWithZstdTool)
{
  if (system("zstd --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the zstd tool is not installed";
  std::string d = sample_data(250000, 17);
  write_file(dir + "/plain", d);
  // Two frames back to back; the tool must decode them into one output.
  write_file(dir + "/ours.zst", pack(d, 5) + pack("second", 1));
  std::string cmd = "cd '" + dir + "' && zstd -q -d -c ours.zst > ours.out && zstd -q -19 -c plain > theirs.zst";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir + "/ours.out"), d + "second");
  std::string theirs = read_file(dir + "/theirs.zst");
  MemGeneralLoadCB src(theirs.data(), int(theirs.size()));
  ZstdLoadCB ld(src, 0x7FFFFFFF);
  std::string back(d.size(), 0);
  ld.read(back.data(), int(back.size()));
  EXPECT_EQ(back, d);
  // The tool adds a checksum behind the last block by default, so all content can be delivered
  // before the frame is over. Ceasing must still leave the source at the end of the file.
  ld.ceaseReading();
  EXPECT_EQ(src.tell(), int(theirs.size()));
}
