/*
 * Runs zvd_make_update_set on real files in a temporary folder against hand-built manifests. The
 * first test walks a table of one-file cases and compares the returned result, the file's bit in
 * the update set, the log text and the file's time afterwards. The second uses two files and an
 * empty older manifest, then narrows the interest set and calls again with the same input.
 */
#include "zvd_updateSet.h"
#include "zvd_testUtil.h"
#include <gtest/gtest.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
// NEW_TIME stands in the current manifest and OLD_TIME in the older one; OTHER_TIME matches
// neither, so no manifest explains it.
constexpr int64_t NEW_TIME = 1700000000, OLD_TIME = 1600000000, OTHER_TIME = 1650000000;

ZvdZvp::File manifest_file(const char *path, int64_t size, int64_t mtime)
{
  ZvdZvp::File f;
  f.path = ZvPath(path);
  f.size = size;
  f.mtime = mtime;
  return f;
}
} // namespace

TEST(ZvdUpdateSet, EachFileJudgedBySizeTimeAndHash)
{
  struct Case
  {
    const char *why;
    bool interest, changed, onDisk;
    int64_t diskSize, diskTime;
    // With olderLists false the older manifest still has an entry, but for other.bin, so it offers
    // no time for f.bin.
    bool olderLists, onlyChanged;
    ZvdUpdateSet result;
    bool inSet;
    const char *line; // expected log text, null for none
    int64_t timeAfter;  // the file's time afterwards, 0 when not looked at
  } cases[] = {
    {"not of interest", false, true, false, 0, 0, true, false, ZvdUpdateSet::READY, false, nullptr, 0},
    {"hash changed", true, true, true, 3, NEW_TIME, true, false, ZvdUpdateSet::READY, true,
      "File to update due to hash changed: ", NEW_TIME},
    {"missing", true, false, false, 0, 0, true, false, ZvdUpdateSet::READY, true,
      "File to update due to file inexistent: ", 0},
    {"size mismatch", true, false, true, 4, NEW_TIME, true, false, ZvdUpdateSet::FULL_CHECK, false,
      "File f.bin size mismatch (4 instead of 3), full files check must be performed", NEW_TIME},
    {"size mismatch, only changed files", true, false, true, 4, NEW_TIME, true, true, ZvdUpdateSet::READY, true,
      "File f.bin size mismatch", NEW_TIME},
    {"current", true, false, true, 3, NEW_TIME, true, false, ZvdUpdateSet::READY, false, nullptr, NEW_TIME},
    {"older copy", true, false, true, 3, OLD_TIME, true, false, ZvdUpdateSet::READY, false, nullptr, NEW_TIME},
    {"time of neither", true, false, true, 3, OTHER_TIME, true, false, ZvdUpdateSet::READY, true,
      "File to update due to time mismatch: ", OTHER_TIME},
    {"time unexplained", true, false, true, 3, OTHER_TIME, false, false, ZvdUpdateSet::FAILED, false, nullptr,
      OTHER_TIME},
  };
  for (const Case &c : cases)
  {
    // A new folder and log for each row keep an earlier row's f.bin or messages from satisfying
    // this one.
    TempDir dir;
    LogCapture log;
    if (c.onDisk)
    {
      dir.write("game/f.bin", std::string(size_t(c.diskSize), 'x'));
      // Set after the write, which would otherwise leave the current time on the file.
      ZvFs::setFileTime(ZvPath(dir / "game/f.bin"), c.diskTime);
    }
    ZvdZvp zvp, older;
    zvp.files = {manifest_file("f.bin", 3, NEW_TIME)};
    if (c.olderLists)
      older.files = {manifest_file("f.bin", 3, OLD_TIME)};
    else
      older.files = {manifest_file("other.bin", 3, OLD_TIME)};
    // Bit 0 stands for zvp.files[0]; update is passed without being sized here.
    ZvdBitset interest, changed, update;
    interest.reset(1);
    changed.reset(1);
    interest.set(0, c.interest);
    changed.set(0, c.changed);
    ZvdUpdateSetInput in;
    in.zvp = &zvp;
    in.older = &older;
    in.interest = &interest;
    in.changed = &changed;
    in.onlyChangedFiles = c.onlyChanged;
    in.place = [&](const ZvPath &p) { return ZvPath(ZvPath(dir / "game"), p); };
    EXPECT_EQ(zvd_make_update_set(in, update), c.result) << c.why;
    if (c.result == ZvdUpdateSet::READY)
    {
      // Compared only for READY, so inSet has no effect in the FULL_CHECK and FAILED rows.
      EXPECT_EQ(update.test(0), c.inSet) << c.why;
    }
    if (c.line)
    {
      EXPECT_TRUE(log.has(c.line)) << c.why << "\n" << log.all();
    }
    if (c.timeAfter)
    {
      // In the "older copy" row the file starts at OLD_TIME and must end at NEW_TIME while staying
      // out of the set: the call corrects the time instead of fetching the file.
      EXPECT_EQ(ZvFs::getFileTime(ZvPath(dir / "game/f.bin")), c.timeAfter) << c.why;
    }
  }
}

TEST(ZvdUpdateSet, OlderManifestWithoutFilesFailsOnATimeMismatch)
{
  TempDir dir;
  dir.write("game/a.bin", "aaa");
  dir.write("game/b.bin", "bbb");
  ZvFs::setFileTime(ZvPath(dir / "game/a.bin"), NEW_TIME);
  ZvFs::setFileTime(ZvPath(dir / "game/b.bin"), OTHER_TIME);
  ZvdZvp zvp, older;
  zvp.files = {manifest_file("a.bin", 3, NEW_TIME), manifest_file("b.bin", 3, NEW_TIME)};
  ZvdBitset interest, changed, update;
  interest.reset(2);
  changed.reset(2);
  interest.set(0);
  interest.set(1);
  // Filled by position, so it depends on the field order of ZvdUpdateSetInput.
  ZvdUpdateSetInput in{&zvp, &older, &interest, &changed, false, false,
    [&](const ZvPath &p) { return ZvPath(ZvPath(dir / "game"), p); }};
  // a.bin is current, yet b.bin's unexplained time alone fails the whole call.
  EXPECT_EQ(zvd_make_update_set(in, update), ZvdUpdateSet::FAILED);
  // Only the current file: the set is made and empty.
  interest.set(1, false);
  // The input points to interest, so the cleared bit takes effect without rebuilding it.
  EXPECT_EQ(zvd_make_update_set(in, update), ZvdUpdateSet::READY);
  EXPECT_EQ(update.count(), 0u);
}
