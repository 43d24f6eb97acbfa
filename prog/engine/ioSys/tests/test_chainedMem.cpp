/*
 * Checks in-memory streams that keep their data in a linked chain of chunks. MemorySaveCB grows
 * the chain while writing, and MemoryLoadCB reads it back as one continuous stream. A chain
 * usually travels from writer to reader through takeMem, which leaves the writer empty, while
 * HandChain supplies one with known chunk borders. The last test covers the helpers that copy
 * between streams and write zeros, using a recorder to see how they split the work.
 */
#include <ioSys/tmv_chainedMemIo.h>
#include <ioSys/tmv_ioUtils.h>
#include <ioSys/tmv_memIo.h>
#include "streamTestUtil.h"
#include <memory/tmv_memBase.h>
#include <string.h>

using namespace streamtest;

namespace
{
struct ChainedMem : AssertRecorder
{
};

// Lists the capacity of each chunk, not the bytes used in it; a null chain gives an empty list.
std::vector<int64_t> chunk_sizes(const MemoryChainedData *m)
{
  std::vector<int64_t> v;
  for (; m; m = m->next)
    v.push_back(m->size);
  return v;
}

// Records the size of every write.
struct PieceRecorder : DynamicMemGeneralSaveCB
{
  std::vector<int> pieces;
  PieceRecorder() : DynamicMemGeneralSaveCB(tmpmem) {}
  void write(const void *p, int n) override
  {
    pieces.push_back(n);
    DynamicMemGeneralSaveCB::write(p, n);
  }
};

// A chain built by hand: a full 10-byte chunk and one holding 5 bytes.
struct HandChain
{
  MemoryChainedData *a = MemoryChainedData::make(10, 0);
  // Nothing here frees the chain: each test hands it to a stream, passing true with it.
  HandChain()
  {
    // Setting size equal to used makes this chunk full, so anything past byte 10 has to come from
    // the next chunk.
    a->size = 10;
    a->used = 10;
    memcpy(a->data, "0123456789", 10);
    a->next = MemoryChainedData::make(10, 10);
    a->next->used = 5;
    memcpy(a->next->data, "abcde", 5);
  }
};
} // namespace

TEST_F(ChainedMem, FirstChunkAndGrowthSizes)
{
  MemorySaveCB cwr(100);
  ASSERT_NE(cwr.getMem(), nullptr);
  // The chunk may be larger than the 100 bytes asked for, so its real size is read back and then
  // filled exactly. Only the byte after that may add a second chunk.
  int64_t first = cwr.getMem()->size;
  EXPECT_GE(first, 100);
  std::string d = sample_data(size_t(first));
  cwr.write(d.data(), int(d.size()));
  EXPECT_EQ(chunk_sizes(cwr.getMem()).size(), 1u);
  cwr.write("!", 1);
  auto sizes = chunk_sizes(cwr.getMem());
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_GE(sizes[1], 16384);
  EXPECT_EQ(cwr.getMem()->next->offset, first);
  EXPECT_EQ(cwr.getSize(), first + 1);

  // 20 MiB in one write: 8 MiB pieces while more than 8 MiB is missing, then the rest
  std::string big(20 << 20, 'z');
  cwr.write(big.data(), int(big.size()));
  sizes = chunk_sizes(cwr.getMem());
  // The second chunk takes the first part of the 20 MiB. If it has about 16 KiB, a little under 20
  // MiB is still to place, then under 12, then under 4, which gives three more chunks and five in
  // total.
  ASSERT_EQ(sizes.size(), 5u);
  EXPECT_GE(sizes[2], 8 << 20);
  EXPECT_LT(sizes[2], (8 << 20) + 4096);
  EXPECT_GE(sizes[3], 8 << 20);
  EXPECT_GE(sizes[4], 16384);
  EXPECT_EQ(cwr.tell(), first + 1 + (20 << 20));

  MemoryLoadCB rd(cwr.takeMem(), true);
  EXPECT_EQ(cwr.getMem(), nullptr);
  EXPECT_EQ(rd.getTargetDataSize(), first + 1 + (20 << 20));
  std::string back(d.size() + 1, 0);
  rd.read(back.data(), int(back.size()));
  EXPECT_EQ(back, d + "!");
  std::string bigBack(big.size(), 0);
  rd.read(bigBack.data(), int(bigBack.size()));
  // A plain comparison keeps a failure from printing both 20 MiB strings.
  EXPECT_TRUE(bigBack == big);
}

// A first chunk asked for with no room still holds data: what is written after it is part of the chain.
TEST_F(ChainedMem, FirstChunkOfNoSizeKeepsTheChainReadable)
{
  for (int first : {0, -5})
  {
    MemorySaveCB cwr(first);
    ASSERT_GT(cwr.getMem()->size, 0);
    const std::string d = sample_data(100);
    cwr.write(d.data(), int(d.size()));
    EXPECT_EQ(cwr.getSize(), 100);
    // The writer still holds this chain, so the reader gets it with false instead of through
    // takeMem.
    MemoryLoadCB rd(cwr.getMem(), false);
    std::string back(d.size(), 0);
    rd.read(back.data(), int(back.size()));
    EXPECT_EQ(back, d);
  }
}

TEST_F(ChainedMem, WritePastTheRangeThrowsAndWritesNothingAndSeeksGrow)
{
  MemorySaveCB cwr(64);
  cwr.setRange(0, 10);
  std::string d(20, 'r');
  try
  {
    cwr.write(d.data(), 20);
    ADD_FAILURE() << "a write past the range must throw";
  }
  catch (const IGenSave::SaveException &e)
  {
    // The reported position is where the refused write began, and neither the position nor the
    // size has moved.
    EXPECT_EQ(e.filePos, 0);
  }
  EXPECT_EQ(cwr.tell(), 0);
  EXPECT_EQ(cwr.getSize(), 0);
  cwr.write(d.data(), 6);
  // Six bytes are in place, so five more would reach 11, past the range end of 10; the four
  // written below fit exactly.
  EXPECT_THROW(cwr.write(d.data(), 5), IGenSave::SaveException);
  EXPECT_EQ(cwr.tell(), 6);
  EXPECT_EQ(cwr.getSize(), 6) << "the stream still holds what it held before";
  cwr.write(d.data(), 4); // exactly up to the range's end
  EXPECT_EQ(cwr.tell(), 10);
  cwr.setRange(0, 1 << 20);
  cwr.seekto(50000); // past the end: grows the chain
  EXPECT_EQ(cwr.tell(), 50000);
  cwr.write("end", 3);
  cwr.seekto(2);
  cwr.write("XY", 2);
  cwr.seektoend(-3);
  // The end is the furthest byte written, not the current position: the stream stood at 4 after
  // "XY", yet 50003 - 3 gives 50000.
  EXPECT_EQ(cwr.tell(), 50000);

  MemoryLoadCB rd(cwr.takeMem(), true);
  EXPECT_EQ(rd.getTargetDataSize(), 50003);
  char buf[4];
  rd.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "rrXY");
  rd.seekto(50000);
  rd.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "end");
}

TEST_F(ChainedMem, LoadStopsAtDataEnd)
{
  HandChain ch;
  MemoryLoadCB rd(ch.a, true);
  EXPECT_EQ(rd.getTargetDataSize(), 15);
  char buf[16];
  memset(buf, 'Q', sizeof(buf));
  try
  {
    rd.read(buf, 16);
    FAIL();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.message(), "read error");
    EXPECT_EQ(e.filePos, 15);
  }
  EXPECT_EQ(std::string(buf, 15), "0123456789abcde");
  // The byte was 'Q' before the call: a failed read delivers the 15 bytes there are and zeroes the
  // rest of the buffer.
  EXPECT_EQ(buf[15], 0);
  EXPECT_EQ(rd.tryRead(buf, 4), 0);

  // An absolute seek past the end stops quietly at the end. A relative one throws and reports the
  // position it started from, 3, but still leaves the stream at the nearest end: 15 going forward,
  // 0 going back.
  rd.seekto(1000);
  EXPECT_EQ(rd.tell(), 15);
  rd.seekto(3);
  try
  {
    rd.seekrel(1000);
    FAIL();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.message(), "seek error");
    EXPECT_EQ(e.filePos, 3);
  }
  EXPECT_EQ(rd.tell(), 15);
  EXPECT_THROW(rd.seekrel(-100), IGenLoad::LoadException);
  EXPECT_EQ(rd.tell(), 0);
  // Offset 12 is index 2 of the second chunk, so this seek crosses the border between the chunks.
  rd.seekrel(12);
  rd.read(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_THROW(rd.read(buf, -1), IGenLoad::LoadException);
}

TEST_F(ChainedMem, BlocksBoundReadsAndSurviveTakeMem)
{
  MemorySaveCB cwr;
  cwr.beginBlock();
  cwr.write("abcd", 4);
  cwr.endBlock(1);
  cwr.beginBlock();
  cwr.write("efghij", 6); // left open: takeMem closes it
  MemoryLoadCB rd(cwr.takeMem(), true);
  char buf[8];
  unsigned fl;
  EXPECT_EQ(rd.beginBlock(&fl), 4);
  EXPECT_EQ(fl, 1u);
  // Eight bytes are asked for, but the open block holds four, so the read must not run on into the
  // next block's header.
  EXPECT_EQ(rd.tryRead(buf, 8), 4);
  rd.endBlock();
  EXPECT_EQ(rd.beginBlock(), 6);
  rd.read(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "efghij");
  rd.endBlock();
}

TEST_F(ChainedMem, ReuseAfterTakeAndDelete)
{
  MemorySaveCB cwr(16);
  cwr.write("first", 5);
  cwr.deleteMem();
  EXPECT_EQ(cwr.getMem(), nullptr);
  HandChain ch;
  cwr.setMem(ch.a, true);
  // The writer starts at offset 0 of the chain it was given, so these bytes replace "012" and the
  // size stays 15.
  cwr.write("ABC", 3);
  EXPECT_EQ(cwr.getSize(), 15);
  // With no chain set the reader reports size -1, tryRead gives 0 and read throws.
  MemoryLoadCB rd;
  EXPECT_EQ(rd.getTargetDataSize(), -1);
  char buf[4];
  EXPECT_EQ(rd.tryRead(buf, 4), 0);
  EXPECT_THROW(rd.read(buf, 1), IGenLoad::LoadException);
  rd.setMem(cwr.takeMem(), true);
  rd.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "ABC3");
  // Taking the chain back leaves the reader empty, and the test has to delete the chain itself.
  const MemoryChainedData *m = rd.takeMem();
  EXPECT_EQ(rd.getTargetDataSize(), -1);
  MemoryChainedData::deleteChain(m);
}

TEST_F(ChainedMem, CopyHelpers)
{
  std::string d = sample_data(70000);
  MemGeneralLoadCB src(d.data(), int(d.size()));
  PieceRecorder dst;
  copy_stream_to_stream(src, dst, 70000);
  // The copy goes through pieces of 32768 bytes: 70000 = 2 * 32768 + 4464.
  EXPECT_EQ(dst.pieces, (std::vector<int>{32768, 32768, 4464}));
  EXPECT_EQ(std::string(dst.data(), dst.size()), d);
  src.seekto(69990);
  // Only ten bytes are left from 69990, so asking for 20 throws; the negative count below must
  // return without an exception.
  EXPECT_THROW(copy_stream_to_stream(src, dst, 20), IGenLoad::LoadException);
  copy_stream_to_stream(src, dst, -5);

  PieceRecorder z;
  write_zeros(z, 65537);
  EXPECT_EQ(z.pieces, (std::vector<int>{32768, 32768, 1}));
  EXPECT_EQ(std::string(z.data(), z.size()), std::string(65537, '\0'));
  write_zeros(z, 0);
  write_zeros(z, -3);
  // Zero and negative counts make no write at all, so the three earlier pieces are still the whole
  // list.
  EXPECT_EQ(z.pieces.size(), 3u);
}
