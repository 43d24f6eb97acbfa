/*
 * Checks the memory-backed load and save streams through the bytes, positions and errors they
 * give. Save tests write into a DynamicMemGeneralSaveCB; the string and block tests then hand its
 * buffer and size to a MemGeneralLoadCB and read the same layout back. Failures are compared as
 * text of the form "message@position", which load_error and save_error make from a thrown
 * exception. The fixture records assertions, so a test can end by showing that none fired or that
 * an expected one did.
 */
#include <ioSys/tmv_memIo.h>
#include <util/tmv_string.h>
#include "streamTestUtil.h"
#include <memory/tmv_memBase.h>
#include <limits.h>
#include <string.h>
#include <string>

using namespace streamtest;

namespace
{
struct MemStreams : AssertRecorder
{
};

// Catches LoadException alone; another exception type passes through to the test. The result is
// empty if nothing was thrown, so comparing with a non-empty text also proves that the call
// failed.
template <typename F>
std::string load_error(F &&f)
{
  try
  {
    f();
  }
  catch (const IGenLoad::LoadException &e)
  {
    return std::string(e.message()) + "@" + std::to_string(e.filePos);
  }
  return "";
}
template <typename F>
std::string save_error(F &&f)
{
  try
  {
    f();
  }
  catch (const IGenSave::SaveException &e)
  {
    return std::string(e.message()) + "@" + std::to_string(e.filePos);
  }
  return "";
}

// A buffer that cannot grow: the stream gets memory but no allocator.
struct FixedSave : DynamicMemGeneralSaveCB
{
  char storage[8];
  FixedSave() : DynamicMemGeneralSaveCB(nullptr)
  {
    dataptr = storage;
    dataAvail = sizeof(storage);
  }
  // Runs before the base destructor, which then no longer finds a pointer to storage, an array
  // that no allocator handed out.
  ~FixedSave() override { dataptr = nullptr; }
};
} // namespace

TEST_F(MemStreams, LoadReadsExactlyAndReportsPositions)
{
  const char src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemGeneralLoadCB ld(src, 10);
  EXPECT_NE(ld.data(), src); // a private copy
  char buf[16];
  ld.read(buf, 10);
  EXPECT_EQ(memcmp(buf, src, 10), 0);
  // The failed read leaves the position at 10, the end. There tryRead gives 0 instead of throwing,
  // and a read of 0 bytes still succeeds.
  EXPECT_EQ(load_error([&] { ld.read(buf, 1); }), "read error@10");
  EXPECT_EQ(ld.tryRead(buf, 5), 0);
  ld.read(buf, 0);
  EXPECT_EQ(ld.getTargetDataSize(), 10);
  EXPECT_STREQ(ld.getTargetName(), "(mem)");
  EXPECT_EQ(ld.getTargetRomData().size(), 10u);
  EXPECT_EQ(ld.getTargetRomData().data(), ld.data());

  // A position equal to the size is valid, so 10 is accepted and 11 is not. A refused seek reports
  // and keeps the old position, here 0.
  ld.seekto(10);
  ld.seekto(0);
  EXPECT_EQ(load_error([&] { ld.seekto(11); }), "seek ofs out of range@0");
  EXPECT_EQ(load_error([&] { ld.seekrel(-1); }), "seek ofs out of range@0");
  EXPECT_EQ(load_error([&] { ld.seekto(-5); }), "seek ofs out of range@0");
  EXPECT_EQ(load_error([&] { ld.read(buf, -3); }), "read error@0");
  EXPECT_EQ(ld.tell(), 0);
  ld.seekrel(7);
  // From position 7 only 10 - 7 = 3 bytes are left, so the request for 5 is cut to 3.
  EXPECT_EQ(ld.tryRead(buf, 5), 3);
  EXPECT_EQ(buf[0], 7);

  ld.seekto(8);
  ld.resize(4); // shrinking keeps the front and moves the position inside
  EXPECT_EQ(ld.tell(), 4);
  EXPECT_EQ(ld.size(), 4);
  char *c = ld.copy();
  EXPECT_EQ(memcmp(c, src, 4), 0);
  // The copy belongs to the caller and goes back to globmem.
  globmem->free(c);
  ld.clear();
  EXPECT_EQ(ld.copy(), nullptr);
  EXPECT_EQ(ld.data(), nullptr);
  EXPECT_TRUE(asserts().empty());
}

// A size of 0 or less makes an empty stream, whatever the data pointer.
TEST_F(MemStreams, LoadOfNoBytesIsEmpty)
{
  const char src[4] = {1, 2, 3, 4};
  struct Row
  {
    const void *data;
    int size;
  };
  for (const Row &r : {Row{src, 0}, Row{nullptr, 0}, Row{src, -1}, Row{nullptr, -4}, Row{src, INT_MIN}})
  {
    MemGeneralLoadCB ld(r.data, r.size);
    EXPECT_EQ(ld.data(), nullptr) << r.size;
    EXPECT_EQ(ld.size(), 0) << r.size;
    EXPECT_EQ(ld.tell(), 0) << r.size;
    char buf[4];
    EXPECT_EQ(ld.tryRead(buf, 4), 0) << r.size;
    EXPECT_EQ(load_error([&] { ld.read(buf, 1); }), "read error@0") << r.size;
  }
  EXPECT_TRUE(asserts().empty());
}

TEST_F(MemStreams, InPlaceReaderLeavesCallerMemoryAlone)
{
  std::string mine = "in place data";
  {
    // Unlike MemGeneralLoadCB, this reader works on the caller's own pointer, so the string must
    // outlive it. The inner scope ends the reader first, so the last comparison also covers its
    // destructor.
    InPlaceMemLoadCB ld(mine.data(), int(mine.size()));
    EXPECT_EQ(ld.data(), mine.data());
    char buf[5];
    ld.read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "in pl");
  }
  EXPECT_EQ(mine, "in place data");
}

TEST_F(MemStreams, ReadStringPaddingAndBadLengths)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 64);
  // Writes a 4-byte length, the characters without a NUL, then zeros up to a multiple of 4.
  // "hello" takes 4 + 5 + 3 = 12 bytes, "abcd" needs no padding and takes 8, and an empty string
  // is just its length.
  auto put_str = [&](const char *s) {
    int n = int(strlen(s));
    cwr.writeInt(n);
    cwr.write(s, n);
    static const char pad[3] = {};
    if (n & 3)
      cwr.write(pad, 4 - (n & 3));
  };
  put_str("hello");
  put_str("");
  put_str("abcd");
  EXPECT_EQ(cwr.size(), 12 + 4 + 8);

  MemGeneralLoadCB ld(cwr.data(), cwr.size());
  String s;
  ld.readString(s);
  EXPECT_STREQ(s.str(), "hello");
  EXPECT_EQ(ld.tell(), 12);
  std::string ss = "old";
  ld.readString(ss);
  EXPECT_EQ(ss, "");
  EXPECT_EQ(ld.tell(), 16);
  ld.readString(s);
  EXPECT_STREQ(s.str(), "abcd");
  EXPECT_EQ(s.length(), 4);

  // lengths that cannot be true are refused before anything is allocated
  for (int bad : {-1, 1 << 30, 9})
  {
    // Behind the length there are 8 more bytes, so 9 is the smallest length that cannot be true.
    int hdr[3] = {bad, 0x41414141, 0x41414141};
    MemGeneralLoadCB bl(hdr, sizeof(hdr));
    std::string r;
    EXPECT_NE(load_error([&] { bl.readString(r); }), "") << bad;
    EXPECT_EQ(r.capacity() < 1024u, true);
  }
}

TEST_F(MemStreams, SaveGrowthRules)
{
  struct Case
  {
    // The expected capacities fit max(need, cap + max(step, cap / 2)): 100 + 50 = 150, 10 + 64 =
    // 74, 0 + 16 = 16, and 2000 because 1000 + 500 is still too small.
    int64_t cap, step, need, expect;
  } cases[] = {{100, 16, 101, 150}, {10, 64, 11, 74}, {0, 16, 5, 16}, {1000, 16, 2000, 2000}};
  for (auto &c : cases)
  {
    DynamicMemGeneralSaveCB cwr(tmpmem, size_t(c.cap), size_t(c.step));
    EXPECT_EQ(cwr.capacity(), c.cap);
    std::string d(size_t(c.need), 'x');
    cwr.write(d.data(), int(d.size()));
    EXPECT_EQ(cwr.capacity(), c.expect) << c.cap << "+" << c.need;
    EXPECT_EQ(cwr.size(), c.need);
    EXPECT_EQ(memcmp(cwr.data(), d.data(), d.size()), 0);
  }
}

TEST_F(MemStreams, SavePositioningAndSize)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.write("abcd", 4);
  cwr.seekto(0);
  // Writing at the front replaces bytes in place; the size stays at the furthest end reached, 4.
  cwr.write("XY", 2);
  EXPECT_EQ(cwr.size(), 4);
  EXPECT_EQ(std::string(cwr.data(), 4), "XYcd");
  EXPECT_EQ(save_error([&] { cwr.seekto(5); }), "seek pos out of range@2");
  EXPECT_EQ(save_error([&] { cwr.seektoend(1); }), "seek pos out of range@2");
  EXPECT_EQ(save_error([&] { cwr.seektoend(-5); }), "seek pos out of range@2");
  cwr.seektoend(-1);
  EXPECT_EQ(cwr.tell(), 3);
  // Here the number after the @ is the refused size, not the stream position, which is 3.
  EXPECT_EQ(save_error([&] { cwr.setsize(-1); }), "size out of range@-1");
  // Shrinking below the position pulls it back from 3 to the new end at 2.
  cwr.setsize(2);
  EXPECT_EQ(cwr.tell(), 2);
  EXPECT_EQ(cwr.size(), 2);
  cwr.setsize(100);
  EXPECT_EQ(cwr.size(), 100);
  EXPECT_GE(cwr.capacity(), 100);
  char *c = cwr.copy();
  EXPECT_EQ(memcmp(c, "XY", 2), 0);
  // The copy came from the stream's own allocator, tmpmem, and has to be freed there.
  tmpmem->free(c);
  EXPECT_TRUE(asserts().empty());
}

TEST_F(MemStreams, SaveWithoutAllocatorRefusesToGrow)
{
  FixedSave cwr;
  cwr.write("12345678", 8);
  EXPECT_EQ(save_error([&] { cwr.write("9", 1); }), "cannot enlarge dest data size@8");
  EXPECT_EQ(cwr.size(), 8);
  // Without an allocator there is nothing to make a copy with, so the result is null although 8
  // bytes are stored.
  EXPECT_EQ(cwr.copy(), nullptr);
}

TEST_F(MemStreams, BlocksNestAndCarryFlags)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 64);
  cwr.beginBlock();
  cwr.write("0123456789", 10);
  cwr.endBlock(2);
  EXPECT_EQ(cwr.tell(), 14);
  uint32_t hdr;
  memcpy(&hdr, cwr.data(), 4);
  // The header keeps the length in the low 30 bits and the flags in the top two: 2 << 30 is
  // 0x80000000, plus length 10 gives 0x8000000A.
  EXPECT_EQ(hdr, 0x8000000Au);

  cwr.beginBlock(); // empty block
  cwr.endBlock();
  cwr.beginBlock(); // A
  cwr.write("ab", 2);
  cwr.beginBlock(); // B
  cwr.write("cde", 3);
  cwr.endBlock(1);
  cwr.write("f", 1);
  cwr.endBlock(3);
  EXPECT_EQ(cwr.getBlockLevel(), 0);

  MemGeneralLoadCB ld(cwr.data(), cwr.size());
  // A start value that no block can carry, so the check below shows that beginBlock wrote the
  // flags.
  unsigned flags = 9;
  EXPECT_EQ(ld.beginBlock(&flags), 10);
  EXPECT_EQ(flags, 2u);
  char buf[16];
  ld.read(buf, 3);
  EXPECT_EQ(ld.getBlockRest(), 7);
  EXPECT_EQ(ld.getBlockLength(), 10);
  // Ending a block skips what was not read: 7 bytes are left, and the position moves from 7 to 14.
  ld.endBlock();
  EXPECT_EQ(ld.tell(), 14);
  EXPECT_EQ(ld.beginBlock(&flags), 0);
  EXPECT_EQ(flags, 0u);
  ld.endBlock();
  // The outer length counts the whole inner block, its 4-byte header included.
  EXPECT_EQ(ld.beginBlock(&flags), 2 + 4 + 3 + 1);
  EXPECT_EQ(flags, 3u);
  ld.read(buf, 2);
  EXPECT_EQ(ld.beginBlock(&flags), 3);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(ld.getBlockLevel(), 2);
  // None of B's 3 bytes were read; endBlock steps over them, so the next byte is the 'f' that
  // follows B in A.
  ld.endBlock();
  ld.read(buf, 1);
  EXPECT_EQ(buf[0], 'f');
  ld.endBlock();
  EXPECT_EQ(ld.tell(), ld.size());
  // truncated stream: the header read fails
  EXPECT_EQ(load_error([&] { ld.beginBlock(); }), "read error@" + std::to_string(ld.size()));
}

TEST_F(MemStreams, UnbalancedBlocksThrow)
{
  DynamicMemGeneralSaveCB cwr(tmpmem);
  EXPECT_EQ(save_error([&] { cwr.endBlock(); }), "block not begun@0");
  MemGeneralLoadCB ld("abcd", 4);
  EXPECT_EQ(load_error([&] { ld.endBlock(); }), "endBlock without beginBlock@0");
  EXPECT_EQ(load_error([&] { ld.getBlockLength(); }), "block not begun@0");
  EXPECT_EQ(load_error([&] { ld.getBlockRest(); }), "block not begun@0");

  cwr.beginBlock();
  cwr.endBlock(5); // flag bits beyond two are reported and cut
  EXPECT_TRUE(asserted("block_flags <= 0x3"));
  uint32_t hdr;
  memcpy(&hdr, cwr.data(), 4);
  // 5 & 3 is 1, which lands in bit 30; the length part is 0 because the block is empty.
  EXPECT_EQ(hdr, 1u << 30);
}
