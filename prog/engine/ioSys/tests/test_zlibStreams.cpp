/*
 * Checks zlib compression and decompression in both stream directions. Most tests pack sample data
 * with ZlibSaveCB and read it back through ZlibLoadCB or its buffered variant, watching the
 * content, where the source is left, and what happens at the end or on damaged input. Others
 * unpack through a save stream, compress in one call, or trade data with Python's zlib. Failed
 * asserts collect in asserts(), so a test can require that there were none.
 */
#include <ioSys/tmv_zlibIo.h>
#include <ioSys/tmv_memIo.h>
#include "streamTestUtil.h"
#include <memory/tmv_memBase.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

using namespace streamtest;

namespace
{
struct ZlibStreams : TempDirTest
{
};

std::string deflate_with_stream(const std::string &d, bool raw, int level = 6)
{
  // The steps grow as 1, 4, 13, 40 and so on, kept at or below 70001 by the modulo, so writes both
  // tiny and large reach the packer.
  DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
  ZlibSaveCB z(out, level, raw);
  EXPECT_EQ(z.getCompressionRatio(), 0.f);
  // uneven pieces
  for (size_t pos = 0, step = 1; pos < d.size(); pos += step, step = step * 3 % 70001 + 1)
    z.write(d.data() + pos, int(std::min(step, d.size() - pos)));
  // finish writes out what the packer still holds, so out is complete only after it.
  z.finish();
  EXPECT_GT(z.getCompressionRatio(), 0.f);
  return std::string(out.data(), out.size());
}


template <typename L>
std::string inflate_all(L &ld, size_t n)
{
  // read throws when it cannot deliver all n bytes, so a returned string is always full.
  std::string r(n, 0);
  ld.read(r.data(), int(n));
  return r;
}
} // namespace

TEST_F(ZlibStreams, RoundTripLeavesSourceAfterPackedData)
{
  std::string d = sample_data(300000);
  for (bool raw : {false, true})
  {
    std::string packed = deflate_with_stream(d, raw);
    if (!raw)
    {
      EXPECT_EQ((unsigned char)packed[0], 0x78); // zlib header
    }
    // The bytes after the packed data make reading too far visible in src.tell().
    std::string file = packed + "TAIL";
    for (int sizeMode = 0; sizeMode < 2; sizeMode++)
    {
      MemGeneralLoadCB src(file.data(), int(file.size()));
      // 0x7FFFFFFF stands for a packed size that is not known in advance; the reader then has to
      // find the end from the stream itself.
      int inSize = sizeMode == 0 ? int(packed.size()) : 0x7FFFFFFF;
      ZlibLoadCB ld(src, inSize, raw);
      EXPECT_EQ(inflate_all(ld, d.size()), d);
      char c;
      // Asking for one more byte takes the reader through the end of the stream, after which
      // finished() holds. Input fetched beyond that point must be given back, or the position
      // check below fails.
      EXPECT_EQ(ld.tryRead(&c, 1), 0);
      EXPECT_TRUE(ld.finished());
      EXPECT_EQ(src.tell(), int(packed.size())) << raw << sizeMode;
      ld.close();
    }
    // stopping early: ceaseReading still positions the source
    for (int inSize : {int(packed.size()), 0x7FFFFFFF})
    {
      MemGeneralLoadCB src(file.data(), int(file.size()));
      BufferedZlibLoadCB ld(src, inSize, raw);
      EXPECT_EQ(inflate_all(ld, 1000), d.substr(0, 1000));
      EXPECT_TRUE(ld.ceaseReading());
      // With a known size the source can be moved exactly behind the packed data even though only
      // 1000 bytes were read. Without it, only the end of the source limits the position.
      if (inSize != 0x7FFFFFFF)
        EXPECT_EQ(src.tell(), int(packed.size()));
      else
        EXPECT_LE(src.tell(), int(file.size()));
    }
  }
  EXPECT_TRUE(asserts().empty());
}

TEST_F(ZlibStreams, BufferedReaderMixesSmallAndLargeReads)
{
  std::string d = sample_data(200000, 5);
  std::string packed = deflate_with_stream(d, false, 9);
  MemGeneralLoadCB src(packed.data(), int(packed.size()));
  BufferedZlibLoadCB ld(src, int(packed.size()));
  std::string got;
  // The list is used in turn through i % 8, so its length and that number must stay equal. 2048
  // and 2049 sit next to each other to cover both sides of that size.
  int sizes[] = {1, 7, 3000, 2048, 2049, 4096, 10000, 13};
  for (size_t i = 0; got.size() < d.size(); i++)
  {
    // The last piece is cut to what is left, as asking for more would throw before the contents
    // are compared.
    int n = std::min<int>(sizes[i % 8], int(d.size() - got.size()));
    std::string piece(n, 0);
    ld.read(piece.data(), n);
    got += piece;
  }
  EXPECT_EQ(got, d);
  char c;
  EXPECT_THROW(ld.read(&c, 1), IGenLoad::LoadException);
  EXPECT_TRUE(asserts().empty());
}

TEST_F(ZlibStreams, ReadingPastTheEndAndSkipping)
{
  std::string d = sample_data(20000);
  std::string packed = deflate_with_stream(d, false);
  MemGeneralLoadCB src(packed.data(), int(packed.size()));
  ZlibLoadCB ld(src, int(packed.size()));
  // A forward seek works by unpacking and dropping the bytes, so the next read starts at 10000.
  ld.seekrel(10000);
  char buf[16];
  ld.read(buf, 16);
  EXPECT_EQ(std::string(buf, 16), d.substr(10000, 16));
  ld.seekrel(-1);
  EXPECT_TRUE(asserted("issueFatal:0 && \"restricted by design\""));
  // The list is emptied so that the count of 3 below covers just tell, seekto and beginBlock, each
  // of which asserts.
  asserts().clear();
  EXPECT_EQ(ld.tell(), 0);
  ld.seekto(0);
  EXPECT_EQ(ld.beginBlock(), 0);
  EXPECT_EQ(asserts().size(), 3u);
  // 10016 bytes are used up by now, so 9984 remain of the 20000 requested. The read must throw,
  // yet leave those 9984 at the start of the buffer.
  std::string rest(20000, 0);
  try
  {
    ld.read(rest.data(), int(rest.size()));
    FAIL();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.message(), "ZLIB read error");
    EXPECT_EQ(e.filePos, -1);
  }
  EXPECT_EQ(rest.substr(0, 20000 - 10016), d.substr(10016));
  EXPECT_TRUE(ld.finished());
  EXPECT_EQ(ld.tryRead(buf, 4), 0);
}

TEST_F(ZlibStreams, CorruptAndTruncatedInputThrows)
{
  std::string d = sample_data(100000, 9);
  std::string packed = deflate_with_stream(d, false);
  std::vector<std::string> bad;
  bad.push_back(packed.substr(0, packed.size() / 2));
  // Only part of the four-byte checksum at the end is lost here: all the data still unpacks, and
  // the error shows when the end is reached.
  bad.push_back(packed.substr(0, packed.size() - 3));
  for (size_t at : {size_t(0), size_t(5), packed.size() / 3, packed.size() - 2})
  {
    std::string f = packed;
    // The XOR value is not zero, so the byte always changes. At offset 0, 0x78 becomes 0x2D, which
    // is no valid zlib header; at size - 2 only the checksum is hit.
    f[at] ^= 0x55;
    bad.push_back(f);
  }
  bad.push_back(random_bytes(5000));
  for (size_t i = 0; i < bad.size(); i++)
  {
    for (int buffered = 0; buffered < 2; buffered++)
    {
      MemGeneralLoadCB src(bad[i].data(), int(bad[i].size()));
      std::string out(d.size(), 0);
      bool threw = false;
      // reading everything, then asking for the end: a damaged or missing trailer shows there at the latest
      auto readAll = [&](ZlibLoadCB &ld) {
        ld.read(out.data(), int(out.size()));
        char c;
        EXPECT_EQ(ld.tryRead(&c, 1), 0);
      };
      try
      {
        if (buffered)
        {
          BufferedZlibLoadCB ld(src, int(packed.size())); // the announced size is more than the source holds
          readAll(ld);
        }
        else
        {
          ZlibLoadCB ld(src, 0x7FFFFFFF);
          readAll(ld);
        }
      }
      catch (const IGenLoad::LoadException &)
      {
        threw = true;
      }
      EXPECT_TRUE(threw) << i;
    }
  }
  EXPECT_TRUE(asserts().empty());
}

TEST_F(ZlibStreams, DecompressSaveStream)
{
  std::string d = sample_data(150000, 3);
  std::string packed = deflate_with_stream(d, true);
  {
    DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
    ZlibDecompressSaveCB z(out, true);
    // Input arrives in pieces of 777 bytes that take no account of the stream's structure, so the
    // unpacker must carry its state from one write to the next.
    for (size_t pos = 0; pos < packed.size(); pos += 777)
      z.write(packed.data() + pos, int(std::min<size_t>(777, packed.size() - pos)));
    z.write("ignored after the end", 21);
    z.finish();
    EXPECT_TRUE(z.finished());
    EXPECT_EQ(std::string(out.data(), out.size()), d);
  }
  {
    DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
    ZlibDecompressSaveCB z(out, true);
    z.write(packed.data(), int(packed.size() / 2));
    // Half a stream is no error while writing, since more could follow; only finish can tell that
    // the end is missing.
    EXPECT_THROW(z.finish(), IGenSave::SaveException);
  }
  {
    // This stream is packed with the zlib header and checksum. A raw stream has no checksum, so
    // changed bytes could unpack to wrong data unnoticed.
    std::string flipped = deflate_with_stream(d, false);
    flipped[flipped.size() / 2] ^= 0x40;
    flipped[flipped.size() / 2 + 1] ^= 0x11;
    DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
    ZlibDecompressSaveCB z(out, false);
    // Whether write or finish meets the damage depends on where it shows, so either may throw.
    bool threw = false;
    try
    {
      z.write(flipped.data(), int(flipped.size()));
      z.finish();
    }
    catch (const IGenSave::SaveException &)
    {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(z.failed());
  }
  {
    DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
    ZlibDecompressSaveCB z(out, false, false); // errors only mark the stream failed
    z.write("garbage!", 8);
    z.finish();
    EXPECT_TRUE(z.failed());
  }
}

TEST_F(ZlibStreams, CompressDataAndShortSource)
{
  std::string d = sample_data(200000, 4);
  MemGeneralLoadCB src(d.data(), int(d.size()));
  DynamicMemGeneralSaveCB out(tmpmem, 0, 4096);
  // A size of 0 writes nothing at all, not even an empty zlib stream, and leaves src at its start
  // for the next call.
  EXPECT_EQ(zlib_compress_data(out, 6, src, 0), 0);
  EXPECT_EQ(out.size(), 0);
  int n = zlib_compress_data(out, 6, src, int(d.size()));
  EXPECT_EQ(n, out.size());
  std::string back(d.size(), 0);
  // uncompress takes the buffer's capacity in backLen and replaces it with the number of bytes
  // written.
  uLongf backLen = uLongf(back.size());
  ASSERT_EQ(uncompress((Bytef *)back.data(), &backLen, (const Bytef *)out.data(), uLong(out.size())), Z_OK);
  EXPECT_EQ(back, d);

  // The source holds 1000 of the 5000 bytes announced, which must give -1 and not a shorter
  // stream.
  MemGeneralLoadCB shortSrc(d.data(), 1000);
  DynamicMemGeneralSaveCB out2(tmpmem);
  EXPECT_EQ(zlib_compress_data(out2, 6, shortSrc, 5000), -1);
}

TEST_F(ZlibStreams, InteroperatesWithPythonZlib)
{
  if (system("python3 -c 'import zlib' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 with zlib is not installed";
  std::string d = sample_data(120000, 6);
  write_file(dir + "/plain", d);
  write_file(dir + "/ours.z", deflate_with_stream(d, false, 9));
  write_file(dir + "/ours.raw", deflate_with_stream(d, true, 1));
  // The directory is passed as sys.argv[1], in single quotes for the shell. The -15 makes Python
  // expect raw deflate data without header, and a failed assert there gives a non-zero exit code,
  // which the ASSERT below catches.
  std::string py = "python3 -c \"import zlib,sys; d=sys.argv[1]; p=open(d+'/plain','rb').read(); "
                   "assert zlib.decompress(open(d+'/ours.z','rb').read())==p; "
                   "assert zlib.decompress(open(d+'/ours.raw','rb').read(), -15)==p; "
                   "open(d+'/py.z','wb').write(zlib.compress(p, 9))\" '" +
                   dir + "'";
  ASSERT_EQ(system(py.c_str()), 0);
  std::string theirs = read_file(dir + "/py.z");
  MemGeneralLoadCB src(theirs.data(), int(theirs.size()));
  // The other direction: a stream packed by Python has to unpack here to the same plain data.
  ZlibLoadCB ld(src, int(theirs.size()));
  EXPECT_EQ(inflate_all(ld, d.size()), d);
  ld.close();
}
