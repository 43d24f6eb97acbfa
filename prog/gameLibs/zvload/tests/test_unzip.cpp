#include "zvd_checkTestUtil.h"
#include <sys/stat.h>
#include <zvd_fileUtils.h>
#include <zvd_zip.h>

using zvdtest::LogCapture;
using zvdtest::pattern_bytes;
using zvdtest::TempDir;
using zvdtest::WriteWatch;
using zvdtest::ZipEntry;

namespace
{
constexpr size_t MiB = 1048576;

// One archive "src.zip" in a temporary folder with the named entries.
struct Unzip
{
  explicit Unzip(const zv::vector<ZvdTestZipEntry> &entries)
  {
    EXPECT_TRUE(zvd_test_write_zip(ZvPath(dir / "src.zip"), entries));
  }
  // Unpacks the entry to target (relative to the folder) with the entry's own size and time.
  bool run(const std::string &name, const std::string &target, bool exe = false, int64_t time = ZVD_TEST_ZIP_TIME,
    int64_t sizeDelta = 0)
  {
    ZipEntry e(dir / "src.zip", name);
    EXPECT_TRUE(e.file.valid());
    return zvd_unzip_file(e.file, ZvPath(dir.path), ZvPath(dir / target), e.st.size + sizeDelta, time, exe, false,
      stop);
  }
  TempDir dir;
  ZvEvent stop;
};

int64_t mtime_of(const std::string &path) { return ZvFs::getFileTime(ZvPath(path)); }
} // namespace

TEST(ZvdUnzip, IdenticalTargetIsNeverWritten)
{
  const std::string big = pattern_bytes(2 * MiB + 12345, 1);
  Unzip u({{"big.bin", big}, {"run.sh", "#!/bin/sh\n"}});
  u.dir.write("big.bin", big);
  u.dir.write("run.sh", "#!/bin/sh\n");
  chmod((u.dir / "run.sh").c_str(), 0644);
  ZvFs::setFileTime(ZvPath(u.dir / "big.bin"), 1000);
  WriteWatch bigWrites(u.dir / "big.bin"), runWrites(u.dir / "run.sh");
  ASSERT_TRUE(bigWrites.valid());
  LogCapture log;
  EXPECT_TRUE(u.run("big.bin", "big.bin"));
  EXPECT_TRUE(u.run("run.sh", "run.sh", true));
  EXPECT_EQ(bigWrites.writes(), 0);
  EXPECT_EQ(runWrites.writes(), 0);
  EXPECT_FALSE(log.has("Unpacked ")) << log.all();
  EXPECT_FALSE(log.has("Unpacking ")) << log.all();
  // The time and the execute bits are still brought in line.
  EXPECT_EQ(mtime_of(u.dir / "big.bin"), ZVD_TEST_ZIP_TIME);
  struct stat st;
  ASSERT_EQ(stat((u.dir / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
}

TEST(ZvdUnzip, TargetThatDiffersLateIsRewrittenFromThatStep)
{
  const std::string entry = pattern_bytes(2 * MiB + 524288, 2);
  std::string onDisk = entry;
  onDisk[2 * MiB + 100] ^= 0x55; // inside the third step
  Unzip u({{"data.bin", entry}});
  u.dir.write("data.bin", onDisk);
  WriteWatch writes(u.dir / "data.bin");
  LogCapture log;
  EXPECT_TRUE(u.run("data.bin", "data.bin"));
  EXPECT_EQ(u.dir.read("data.bin"), entry);
  const std::string target = u.dir / "data.bin";
  EXPECT_TRUE(log.has("Unpacking 524288 bytes to " + target + ", exe = 0")) << log.all();
  EXPECT_TRUE(log.has("Unpacked " + target));
  EXPECT_GE(writes.writes(), 1);
  EXPECT_EQ(mtime_of(target), ZVD_TEST_ZIP_TIME);
}

TEST(ZvdUnzip, SizesAndMissingTargets)
{
  const std::string data = pattern_bytes(70000, 3);
  Unzip u({{"a.bin", data}, {"empty", ""}});
  struct Case
  {
    const char *what;
    std::string before; // "-" : no target
    std::string target;
    std::string unpackingLine; // expected "Unpacking %lld bytes" count, empty: none
    bool unpacked;
  };
  const Case cases[] = {
    {"longer target: cut, then fully written", data + "tail", "a.bin", "Unpacking 70000 bytes", true},
    {"shorter target: grows", data.substr(0, 100), "a2.bin", "Unpacking 70000 bytes", true},
    {"missing target in a missing folder", "-", "new/deep/a.bin", "Unpacking 70000 bytes", true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.before != "-")
      u.dir.write(c.target, c.before);
    LogCapture log;
    EXPECT_TRUE(u.run("a.bin", c.target));
    EXPECT_EQ(u.dir.read(c.target), data);
    EXPECT_TRUE(log.has(c.unpackingLine + " to " + u.dir / c.target + ", exe = 0")) << log.all();
    EXPECT_EQ(log.has("Unpacked " + u.dir / c.target), c.unpacked);
  }

  // An empty entry without a target makes an empty file; with an empty target nothing is opened.
  {
    LogCapture log;
    EXPECT_TRUE(u.run("empty", "sub/empty"));
    EXPECT_TRUE(u.dir.exists("sub/empty"));
    EXPECT_EQ(u.dir.read("sub/empty"), "");
    EXPECT_TRUE(log.has("Unpacking 0 bytes to " + u.dir / "sub/empty" + ", exe = 0"));
    EXPECT_TRUE(log.has("Unpacked " + u.dir / "sub/empty"));
  }
  {
    WriteWatch writes(u.dir / "sub/empty");
    LogCapture log;
    u.stop.set(); // never tested for an empty entry
    EXPECT_TRUE(u.run("empty", "sub/empty"));
    u.stop.reset();
    EXPECT_FALSE(log.has("Unpacking")) << log.all();
    EXPECT_FALSE(log.has("Unpacked"));
    EXPECT_EQ(writes.writes(), 0);
  }
}

TEST(ZvdUnzip, FailuresAndTimeZero)
{
  const std::string data = pattern_bytes(3000, 4);
  Unzip u({{"a.bin", data}});
  // A stop before the call: nothing of the entry is written.
  u.dir.write("a.bin", "old");
  u.stop.set();
  EXPECT_FALSE(u.run("a.bin", "a.bin"));
  EXPECT_EQ(u.dir.read("a.bin"), "old");
  u.stop.reset();

  // The entry yields fewer bytes than the size asked for.
  {
    LogCapture log;
    EXPECT_FALSE(u.run("a.bin", "b.bin", false, ZVD_TEST_ZIP_TIME, 10));
    EXPECT_TRUE(log.has("Couldn't unpack file " + u.dir / "b.bin")) << log.all();
  }
  // A target below a file cannot be created.
  u.dir.write("plain", "x");
  EXPECT_FALSE(u.run("a.bin", "plain/a.bin"));

  // Time 0: nothing to set, still a success.
  {
    LogCapture log;
    EXPECT_TRUE(u.run("a.bin", "c.bin", false, 0));
    EXPECT_TRUE(log.has("File " + u.dir / "c.bin" + " time is 0, nothing to set"));
    EXPECT_EQ(u.dir.read("c.bin"), data);
  }
}
