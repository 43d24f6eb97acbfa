/*
 * Tests the asynchronous file writer against real files: buffering and flushing, append mode,
 * misuse, failed opens, a full device and large offsets. The fixture gives each test its own
 * folder and replaces the global assertion handler with one that records, so a test can check
 * which assertions were raised, or that none were. File contents are compared only after a flush,
 * close or delete, since earlier the bytes may still be pending.
 */
#include <ioSys/tmv_asyncWrite.h>
#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<std::string> asserts;
bool record_assert(bool, const char *, int, const char *, const char *cond, const char *fmt, const TamroSafeArg *, int)
{
  // Keeps the condition and the unformatted message, joined by a bar, so that tests can search for
  // either.
  asserts.push_back(std::string(cond) + "|" + (fmt ? fmt : ""));
  return false;
}

struct AsyncWriter : testing::Test
{
  std::string dir, path;
  tsg_assertion_handler_t prev;
  void SetUp() override
  {
    char tmpl[] = "/tmp/awXXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/out.bin";
    asserts.clear();
    prev = tsg_assertion_handler;
    tsg_assertion_handler = &record_assert;
  }
  // rmdir removes only an empty folder, so a test that creates files other than path has to unlink
  // them itself.
  void TearDown() override
  {
    tsg_assertion_handler = prev;
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string contents()
  {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};
} // namespace

TEST_F(AsyncWriter, WritesCollectWhileInFlightAndFlushCompletes)
{
  AsyncWriterCB *w = create_async_writer(path.c_str(), 1024, AsyncWriterMode::TRUNC);
  ASSERT_NE(w, nullptr);
  w->write("hello ", 6);
  w->write("world", 5);
  // The position counts bytes accepted so far, whether or not they have reached the file.
  EXPECT_EQ(w->tell(), 11);
  std::string big(5000, 'b'); // above the limit: waits, then goes out whole with what collected
  w->write(big.data(), int(big.size()));
  EXPECT_EQ(w->tell(), 5011);
  w->write("", 0);
  w->flush();
  EXPECT_EQ(contents(), "hello world" + big);
  // Seeking is allowed here because the flush left nothing pending; MisuseRaisesAssertions covers
  // the other case.
  w->seekto(6);
  w->write("W", 1);
  delete w; // flushes and closes
  EXPECT_EQ(contents(), "hello World" + big);
  EXPECT_TRUE(asserts.empty());
}

TEST_F(AsyncWriter, AppendModeKeepsContents)
{
  // The temporary stream closes at the end of this statement, so the four bytes are in the file
  // before the writer opens it.
  std::ofstream(path) << "old;";
  AsyncWriterCB w(64);
  ASSERT_TRUE(w.open(path.c_str(), AsyncWriterMode::APPEND));
  // Appending starts at the end of the old contents, not at 0.
  EXPECT_EQ(w.tell(), 4);
  w.write("new", 3);
  w.close();
  w.close(); // nothing open: nothing happens
  EXPECT_EQ(contents(), "old;new");
  EXPECT_TRUE(asserts.empty());
}

TEST_F(AsyncWriter, MisuseRaisesAssertions)
{
  AsyncWriterCB w(64);
  w.write("x", 1); // no file
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_NE(asserts[0].find("fileHandle != INVALID_FILE_HANDLE"), std::string::npos);
  ASSERT_TRUE(w.open(path.c_str(), AsyncWriterMode::TRUNC));
  w.write("abc", 3);
  w.seekto(1); // data pending: reported, position set anyway
  ASSERT_EQ(asserts.size(), 2u);
  EXPECT_NE(asserts[1].find("buf.empty() && bufNext.empty()"), std::string::npos);
  EXPECT_NE(asserts[1].find("call flush() first"), std::string::npos);
  // Cleared so that the count below covers just the four unsupported calls: seektoend, beginBlock,
  // endBlock and getBlockLevel. getTargetName raises nothing.
  asserts.clear();
  w.seektoend(0);
  w.beginBlock();
  w.endBlock(0);
  EXPECT_EQ(w.getBlockLevel(), 0);
  EXPECT_STREQ(w.getTargetName(), "");
  ASSERT_EQ(asserts.size(), 4u);
  for (auto &a : asserts)
    EXPECT_NE(a.find("restricted by design"), std::string::npos);
}

TEST_F(AsyncWriter, OpenFailuresGiveNoWriter)
{
  EXPECT_EQ(create_async_writer((dir + "/no/such/dir/f").c_str(), 64, AsyncWriterMode::TRUNC), nullptr);
  char tmpl[64];
  snprintf(tmpl, sizeof(tmpl), "%s/tmpXXXXXX", dir.c_str());
  AsyncWriterCB *t = create_async_writer_temp(tmpl, 64);
  ASSERT_NE(t, nullptr);
  // The X characters are replaced in the caller's buffer, which is how the caller learns the name
  // of the file.
  EXPECT_EQ(std::string(tmpl).find("XXXXXX"), std::string::npos);
  t->write("t", 1);
  delete t;
  struct stat st;
  EXPECT_EQ(stat(tmpl, &st), 0);
  EXPECT_EQ(st.st_size, 1);
  unlink(tmpl);
}

TEST_F(AsyncWriter, FullDiskFailsOnceWithoutAssertions)
{
  // Opening /dev/full succeeds, but writes to it fail with a disk full error.
  AsyncWriterCB *w = create_async_writer("/dev/full", 256, AsyncWriterMode::TRUNC);
  ASSERT_NE(w, nullptr);
  testing::internal::CaptureStderr();
  // 1000 bytes against a limit of 256, so the writer goes past its limit several times and has
  // more than one chance to report the failure.
  for (int i = 0; i < 100; i++)
    w->write("0123456789", 10);
  w->flush();
  EXPECT_TRUE(w->isFailed());
  w->close();
  delete w;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asserts.empty());
  size_t first = err.find("AsyncWriterCB:");
  ASSERT_NE(first, std::string::npos);
  // Searching on from just after the first report proves that there is no second one.
  EXPECT_EQ(err.find("AsyncWriterCB:", first + 1), std::string::npos) << err;
}

TEST_F(AsyncWriter, PositionsBeyondTwoGigabytes)
{
  AsyncWriterCB w(64);
  ASSERT_TRUE(w.open(path.c_str(), AsyncWriterMode::TRUNC));
  // 16 bytes below 2 GiB, so the first 64-byte chunk already crosses the limit of a signed 32-bit
  // position.
  w.seekto(0x7FFFFFF0);
  std::string chunk(64, 'c');
  for (int i = 0; i < 4; i++)
    w.write(chunk.data(), int(chunk.size())); // crosses 2 GiB
  w.flush();
  EXPECT_EQ(w.tell64(), 0x7FFFFFF0LL + 256);
  // The 32-bit tell stops at its maximum instead of wrapping to a negative number; tell64 gives
  // the true position.
  EXPECT_EQ(w.tell(), INT32_MAX);
  EXPECT_FALSE(w.isFailed());
  w.close();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x7FFFFFF0LL + 256); // sparse file
  EXPECT_TRUE(asserts.empty());
}
