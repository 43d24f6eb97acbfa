/*
 * Checks a reader that is given a file, its claimed size and a starting position, then reads at
 * explicit offsets and counts its seeks. Each test writes small files into a temporary folder and
 * compares the bytes, the position and the seek count. A position of -1 stands for an unknown
 * place in the file, which makes the next read seek.
 */
#include "zvd_fileReader.h"
#include <debug/tmv_assertCapture.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zvd_testUtil.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;

TEST(ZvdFileReader, SeeksOnlyWhenReadsDoNotFollow)
{
  TempDir dir;
  dir.write("f", "0123456789");
  struct Case
  {
    int64_t openPos;
    // Reads at 0, 3 and 6 each begin where the last one ended. From position 0 that needs no seek;
    // from -1 only the first read seeks.
    unsigned seeksAfterThreeReads;
  } cases[] = {{0, 0}, {-1, 1}};
  for (const Case &c : cases)
  {
    ZvdFileReader r;
    ASSERT_TRUE(r.open(ZvPath(dir / "f"), 10, c.openPos));
    char buf[4] = {};
    ASSERT_TRUE(r.read(buf, 0, 3));
    ASSERT_TRUE(r.read(buf, 3, 3));
    ASSERT_TRUE(r.read(buf, 6, 4));
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(r.seeks(), c.seeksAfterThreeReads) << c.openPos;
    EXPECT_EQ(r.position(), 10);
  }
}

TEST(ZvdFileReader, ShortReadMakesTheNextReadSeek)
{
  TempDir dir;
  dir.write("f", "0123456789");
  ZvdFileReader r;
  ASSERT_TRUE(r.open(ZvPath(dir / "f"), 20, 0)); // the caller believes the file is longer than it is
  char buf[16];
  ASSERT_TRUE(r.read(buf, 0, 4));
  // Ten bytes from offset 4 fit the claimed 20, but the real file has six left, so the read fails.
  EXPECT_FALSE(r.read(buf, 4, 10));
  EXPECT_EQ(r.position(), -1);
  const unsigned before = r.seeks();
  ASSERT_TRUE(r.read(buf, 4, 6));
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(r.seeks(), before + 1);
}

TEST(ZvdFileReader, MissingFileThenExistingFile)
{
  TempDir dir;
  dir.write("ok", "abc");
  LogCapture log;
  ZvdFileReader r;
  EXPECT_FALSE(r.open(ZvPath(dir / "missing"), 3, 0));
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(log.has("Couldn't open file " + dir / "missing" + ", error 2"));
  {
    // This capture ends with the block, before the reader is reused.
    AssertCapture asserts;
    char c;
    EXPECT_FALSE(r.read(&c, 0, 1));
    ASSERT_FALSE(asserts.conditions().empty());
    EXPECT_EQ(asserts.conditions()[0], "file.valid()");
  }
  ASSERT_TRUE(r.open(ZvPath(dir / "ok"), 3, 0));
  EXPECT_FALSE(r.failed());
  char buf[3];
  EXPECT_TRUE(r.read(buf, 0, 3));
  r.closeLastFile();
  r.closeLastFile();
}

TEST(ZvdFileReader, SecondOpenClosesTheFirstFile)
{
  TempDir dir;
  dir.write("a", "aaaa");
  dir.write("b", "bbbb");
  // Counts the descriptors below 1024 that are open. A first file left open would give base + 2.
  auto openFds = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
      n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  const int base = openFds();
  ZvdFileReader r;
  ASSERT_TRUE(r.open(ZvPath(dir / "a"), 4, 0));
  ASSERT_TRUE(r.open(ZvPath(dir / "b"), 4, 0));
  EXPECT_EQ(openFds(), base + 1);
  char buf[4];
  ASSERT_TRUE(r.read(buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), "bbbb");
}

TEST(ZvdFileReader, PreconditionsReachTheAssertionHook)
{
  TempDir dir;
  dir.write("f", "abcd");
  AssertCapture asserts;
  ZvdFileReader r;
  // Position 4 equals the size, and a start must lie strictly below it.
  r.open(ZvPath(dir / "f"), 4, 4);
  EXPECT_EQ(asserts.last(), "read_pos == -1 || read_pos < file_size");
  ASSERT_TRUE(r.open(ZvPath(dir / "f"), 4, 2));
  char buf[4];
  asserts.clear();
  r.read(buf, 1, 1);
  EXPECT_EQ(asserts.last(), "file_pos >= cachePos");
  asserts.clear();
  r.read(buf, 4, 1);
  EXPECT_EQ(asserts.last(), "file_pos < fileSize");
}
