/*
 * Exercises file helpers on real files in a temporary folder: side-file names, times, saved lists,
 * rotation of the project file, the obsolete and cache folders, path joining, hashes, handles and
 * copying. Where a test touches the disk, it prepares files, calls a helper and checks the return
 * value and what is left on disk; a LogCapture adds checks of the logged text. Steps within a test
 * build on each other, since later calls use the files, handles or buffers that earlier ones left
 * behind.
 */
#include "zvd_fileUtils.h"
#include <gtest/gtest.h>
#include <zovix2/zv_fs.h>
#include <zvd_testUtil.h>
#include <time.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;

TEST(ZvdFileUtils, SideFilePaths)
{
  const ZvPath m("/g/proj.zvp");
  EXPECT_EQ(zvd_get_resume_file_path(m).str(), "/g/proj.zvp.resume");
  EXPECT_EQ(zvd_get_update_file_path(m).str(), "/g/proj.zvp.update");
  EXPECT_EQ(zvd_get_old_zvp_path(m).str(), "/g/proj_old.zvp");
}

TEST(ZvdFileUtils, CompareFileTime)
{
  // FAT keeps modification times in two-second steps. With fat32 set, an expected 5 therefore
  // matches 4 or 6, rounded either way, but not 5 itself, and an expected 4 matches only 4 here.
  // Without the flag the two times must be equal.
  struct Case
  {
    int64_t expected, actual;
    bool fat32, same;
  } cases[] = {
    {5, 5, true, false}, {5, 4, true, true}, {5, 6, true, true}, {4, 5, true, false}, {4, 4, true, true},
    {5, 5, false, true}, {5, 4, false, false}, {5, 6, false, false}, {4, 4, false, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zvd_compare_file_time(c.expected, c.actual, c.fat32), c.same) << c.expected << " " << c.actual << " " << c.fat32;
}

TEST(ZvdFileUtils, SetFileTime)
{
  TempDir dir;
  dir.write("f", "x");
  const ZvPath f(dir / "f");
  LogCapture log;
  EXPECT_FALSE(zvd_set_file_time(f, 0, false));
  EXPECT_TRUE(log.has("File " + f.str() + " time is 0, nothing to set"));
  EXPECT_TRUE(zvd_set_file_time(f, 1700000000, false));
  EXPECT_TRUE(log.has("Set file " + f.str() + " time 1700000000"));
  EXPECT_EQ(ZvFs::getFileTime(f), 1700000000);
  // Cleared because the first call already logged "Set file". Setting the time a file already has
  // must succeed without logging that line again.
  log.clear();
  EXPECT_TRUE(zvd_set_file_time(f, 1700000000, false));
  EXPECT_FALSE(log.has("Set file"));
  EXPECT_FALSE(zvd_set_file_time(ZvPath(dir / "missing"), 5, false));
  EXPECT_TRUE(log.has("Couldn't set time for file"));
}

TEST(ZvdFileUtils, UpdateListRoundTrip)
{
  TempDir dir;
  const ZvPath m(dir / "proj.zvp");
  ZvdStrings empty;
  // Saving an empty list succeeds without creating a file, and removing a list that was never
  // written succeeds too.
  EXPECT_TRUE(zvd_save_file_list(m, empty));
  EXPECT_FALSE(zvd_update_file_exists(m));
  EXPECT_TRUE(zvd_remove_file_list(m));

  ZvdStrings list({"a/b.bin", "c"});
  ASSERT_TRUE(zvd_save_file_list(m, list));
  // The list is stored bencoded: l and e enclose it, and each string follows its byte length, so
  // the seven bytes of a/b.bin become 7:a/b.bin.
  EXPECT_EQ(dir.read("proj.zvp.update"), "l7:a/b.bin1:ce");
  // An empty save leaves the stored list as it was. Getting rid of it takes zvd_remove_file_list.
  EXPECT_TRUE(zvd_save_file_list(m, empty));
  EXPECT_EQ(dir.read("proj.zvp.update"), "l7:a/b.bin1:ce");
  ZvdStrings *back = zvd_load_file_list(m);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count(), 2u);
  EXPECT_STREQ(back->get(0), "a/b.bin");
  EXPECT_STREQ(back->get(1), "c");
  // An index past the end gives null instead of an assertion or a stray read.
  EXPECT_EQ(back->get(2), nullptr);
  // The caller releases a loaded list through its own free().
  back->free();
  EXPECT_TRUE(zvd_remove_file_list(m));
  EXPECT_FALSE(zvd_update_file_exists(m));
}

TEST(ZvdFileUtils, BadUpdateLists)
{
  TempDir dir;
  const ZvPath m(dir / "proj.zvp");
  // Null means the bytes are not complete bencoding: l7:a/b promises seven bytes and holds three,
  // and l1:a lacks its closing e. A complete value that is no list loads as an empty list. In
  // li5e1:xe the integer keeps its place as an empty string, so the count is 2 and x stays at
  // index 1.
  struct Case
  {
    const char *bytes;
    int count; // -1: null
  } cases[] = {{"", -1}, {"l7:a/b", -1}, {"l1:a", -1}, {"d1:ai1ee", 0}, {"i5e", 0}, {"li5e1:xe", 2}, {"le", 0}};
  for (const Case &c : cases)
  {
    dir.write("proj.zvp.update", c.bytes);
    ZvdStrings *l = zvd_load_file_list(m);
    EXPECT_EQ(l ? int(l->count()) : -1, c.count) << c.bytes;
    if (l && c.count == 2)
    {
      EXPECT_STREQ(l->get(0), "");
      EXPECT_STREQ(l->get(1), "x");
    }
    if (l)
      l->free();
  }
  EXPECT_EQ(zvd_load_file_list(ZvPath(dir / "none.zvp")), nullptr);
}

TEST(ZvdFileUtils, SaveNewZvpRotatesAndCleans)
{
  TempDir dir;
  dir.write("proj.zvp", "second");
  dir.write("proj_old.zvp", "first");
  const ZvPath m(dir / "proj.zvp");
  const time_t before = time(nullptr);
  // The current file becomes proj_old.zvp, and the old file already there moves on to a name with
  // a time suffix, so neither earlier content is lost.
  ASSERT_TRUE(zvd_save_new_zvp(m, zv::bytes{'t', 'h', 'r'}));
  const time_t after = time(nullptr);
  EXPECT_EQ(dir.read("proj.zvp"), "thr");
  EXPECT_EQ(dir.read("proj_old.zvp"), "second");
  bool stamped = false;
  // The suffix is the second in which the rotation ran. The clock may tick during the call, so
  // each second from before to after is tried.
  for (time_t t = before; t <= after; t++)
    stamped = stamped || dir.read("proj_old.zvp." + std::to_string(t)) == "first";
  EXPECT_TRUE(stamped);

  dir.write("proj_old.zvp.1700000000", "older");
  LogCapture log;
  // Cleaning removes the time-stamped copy but keeps both the current file and the latest old one.
  zvd_clean_old_zvps(m);
  EXPECT_FALSE(dir.exists("proj_old.zvp.1700000000"));
  EXPECT_TRUE(log.has("Removed obsolete " + dir / "proj_old.zvp.1700000000"));
  EXPECT_TRUE(dir.exists("proj_old.zvp"));
  EXPECT_TRUE(dir.exists("proj.zvp"));
}

TEST(ZvdFileUtils, ObsoleteMoveAndClear)
{
  TempDir dir;
  dir.write("game/a.bin", "a");
  ZvPath moved;
  // The third argument receives the new place: the .obsolete folder under the given root, with a
  // suffix added to the file name.
  ASSERT_TRUE(zvd_move_to_obsolete(ZvPath(dir / "game/a.bin"), ZvPath(dir / "game"), moved));
  EXPECT_EQ(moved.base().str(), dir / "game/.obsolete");
  EXPECT_EQ(moved.file().str().rfind("a.bin.", 0), 0u);
  EXPECT_TRUE(ZvFs::fileExists(moved));

  ZvEvent stop;
  // An event that is already set makes the clearing return false and leave the file in place.
  stop.set();
  EXPECT_FALSE(zvd_clear_obsolete(ZvPath(dir / "game"), &stop));
  EXPECT_TRUE(ZvFs::fileExists(moved));
  dir.write("game/.obsolete/sub/b", "b");
  LogCapture log;
  EXPECT_TRUE(zvd_clear_obsolete(ZvPath(dir / "game"), nullptr));
  EXPECT_FALSE(ZvFs::fileExists(moved));
  EXPECT_FALSE(dir.exists("game/.obsolete/sub/b"));
  // Clearing goes down into subfolders and deletes their files, but the folder itself stays.
  EXPECT_TRUE(dir.exists("game/.obsolete/sub"));
  EXPECT_TRUE(log.has("Obsolete " + moved.str() + " removed"));
}

TEST(ZvdFileUtils, ClearObsoleteNeverFollowsLinks)
{
  TempDir dir;
  dir.write("outside/keep.txt", "k");
  dir.write("game/.obsolete/x", "x");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "game/.obsolete/link").c_str()), 0);
  // Writing this file creates the folder that the next link is put into.
  dir.write("other/.placeholder", "");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "other/.obsolete").c_str()), 0);
  // A link inside .obsolete is removed as an entry, and its target is left alone.
  EXPECT_TRUE(zvd_clear_obsolete(ZvPath(dir / "game"), nullptr));
  EXPECT_FALSE(dir.exists("game/.obsolete/link"));
  EXPECT_FALSE(dir.exists("game/.obsolete/x"));
  // Here .obsolete is itself a link. The call still succeeds, but neither the link nor anything
  // behind it is deleted.
  EXPECT_TRUE(zvd_clear_obsolete(ZvPath(dir / "other"), nullptr));
  EXPECT_TRUE(dir.exists("other/.obsolete"));
  EXPECT_EQ(dir.read("outside/keep.txt"), "k");
}

TEST(ZvdFileUtils, SafeJoin)
{
  TempDir dir;
  dir.write("game/data/a.bin", "a");
  dir.write("outside/x", "x");
  // One link leads out of the game folder and the other stays within it, so the cases can tell a
  // refusal of escapes from a refusal of all links.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "game/out").c_str()), 0);
  ASSERT_EQ(symlink((dir / "game/data").c_str(), (dir / "game/in").c_str()), 0);
  const ZvPath game(dir / "game");
  // The target need not exist, yet existing links on the way count: out/new/y is refused while
  // data/new/deep.bin passes. Dots matter only as a whole component, so ..x is a plain name, and a
  // backslash separates components like a slash. The explicit length 3 keeps the zero byte, at
  // which a plain literal would end.
  struct Case
  {
    std::string name;
    bool ok;
  } cases[] = {
    {"data/a.bin", true}, {"data/new/deep.bin", true}, {"a~b/c", true}, {"..x/a..", true}, {"in/a.bin", true},
    {"out/x", false}, {"out/new/y", false}, {"../outside/x", false}, {"data\\..\\..\\x", false}, {"/etc/passwd", false},
    {"~/x", false}, {std::string("a\0b", 3), false}, {"", false},
  };
  LogCapture log;
  for (const Case &c : cases)
  {
    // A preset value shows that a refused join leaves the output as it was.
    ZvPath out("untouched");
    EXPECT_EQ(zvd_safe_join(game, c.name, out), c.ok) << c.name;
    if (!c.ok)
    {
      EXPECT_EQ(out.str(), "untouched");
    }
  }
  EXPECT_TRUE(log.has("Unsafe path out/x refused"));
  EXPECT_TRUE(log.has("Unsafe path /etc/passwd refused"));
}

TEST(ZvdFileUtils, CacheFolder)
{
  TempDir dir;
  dir.write("game/d/a.bin", "a");
  const ZvPath game(dir / "game"), cache(dir / "cache");
  ZvFs::setFileTime(ZvPath(dir / "game/d/a.bin"), 1600000000);
  LogCapture log;
  // A file absent from the game folder counts as success, with nothing logged.
  EXPECT_TRUE(zvd_push_file_to_cache(game, cache, ZvPath("d/missing.bin")));
  EXPECT_EQ(log.all(), "");
  bool moved = false;
  ASSERT_TRUE(zvd_push_file_to_cache(game, cache, ZvPath("d/a.bin"), moved));
  EXPECT_TRUE(moved);
  EXPECT_EQ(dir.read("cache/d/a.bin"), "a");
  // The move into the cache keeps the file's time, while the pop below sets the time it is given.
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(dir / "cache/d/a.bin")), 1600000000);

  bool inCache = false;
  EXPECT_EQ(get_file_path_in_game_or_cache(game, cache, ZvPath("d/a.bin"), &inCache).str(), dir / "cache/d/a.bin");
  EXPECT_TRUE(inCache);
  // With an empty cache path the answer is the path in the game folder, and the flag is reset to
  // false.
  EXPECT_EQ(get_file_path_in_game_or_cache(game, ZvPath(), ZvPath("d/a.bin"), &inCache).str(), dir / "game/d/a.bin");
  EXPECT_FALSE(inCache);

  ASSERT_TRUE(zvd_pop_file_from_cache(game, cache, ZvPath("d/a.bin"), 1650000000, false));
  EXPECT_EQ(dir.read("game/d/a.bin"), "a");
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(dir / "game/d/a.bin")), 1650000000);
  EXPECT_TRUE(log.has(".zvp cache pop"));
  // Popping the same file again still succeeds and applies the new time.
  ASSERT_TRUE(zvd_pop_file_from_cache(game, cache, ZvPath("d/a.bin"), 1660000000, false));
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(dir / "game/d/a.bin")), 1660000000);
  EXPECT_FALSE(zvd_push_file_to_cache(game, cache, ZvPath("../x")));
}

TEST(ZvdFileUtils, MaskMatch)
{
  // Masks are held against the file name without its folder, which is why a.* matches data/a.bin.
  // Case counts, and an empty path matches nothing, not even a lone star.
  const zv::set<zv::string> bin{"*.bin"}, stem{"a.*"}, upper{"A.bin"};
  EXPECT_TRUE(zvd_mask_match(ZvPath("data/a.bin"), bin));
  EXPECT_TRUE(zvd_mask_match(ZvPath("data/a.bin"), stem));
  EXPECT_FALSE(zvd_mask_match(ZvPath("data/a.bin"), upper));
  EXPECT_FALSE(zvd_mask_match(ZvPath(""), zv::set<zv::string>{"*"}));
}

TEST(ZvdFileUtils, Hashes)
{
  TempDir dir;
  dir.write("abc", "abc");
  dir.write("empty", "");
  // The size is 2097169 bytes, an odd number, so reading in even-sized blocks ends with a partial
  // one. The result must equal the hash of the same bytes in memory.
  std::string big(2 * 1048576 + 17, 'q');
  dir.write("big", big);
  EXPECT_EQ(zvd_sha1_file(ZvPath(dir / "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(zvd_sha1_file(ZvPath(dir / "empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(zvd_sha1_file(ZvPath(dir / "missing")), "");
  EXPECT_EQ(zvd_sha1_file(ZvPath(dir / "big")), zvd_sha1_string(big.data(), big.size()));
  EXPECT_EQ(zvd_crc32_file(ZvPath(dir / "abc")), 0x352441c2ul);
  EXPECT_EQ(zvd_crc32_file(ZvPath(dir / "missing")), 0ul);
  EXPECT_EQ(zvd_sha1("abc", 3).size(), 20u);
  // The byte 0xab is negative where char is signed, and must still print as two digits.
  EXPECT_EQ(zvd_hex_string(zv::bytes{char(0x00), char(0xab), char(0x7f)}), "00ab7f");
  EXPECT_EQ(zvd_hex_string(zv::bytes()), "");

  const std::string head = "head";
  std::string padded = head + std::string(100, '\0');
  // Hashes the data as if zeros followed it up to the full size. Here 104 - 4 = 100 zeros are
  // needed, and the shared buffer keeps that size.
  EXPECT_EQ(zvd_zero_filled_sha1(head.data(), head.size(), padded.size()), zvd_sha1(padded.data(), padded.size()));
  EXPECT_EQ(zvd_zero_filled_buf_size(), 100u);
  // Only six zeros are needed now, and the buffer does not shrink. It stays at 100 until the
  // explicit clear below.
  zvd_zero_filled_sha1(head.data(), head.size(), 10);
  EXPECT_EQ(zvd_zero_filled_buf_size(), 100u);
  EXPECT_EQ(zvd_zero_filled_sha1(head.data(), 4, 4), zvd_sha1(head.data(), 4));
  zvd_clear_zero_filled_sha1_buf();
  EXPECT_EQ(zvd_zero_filled_buf_size(), 0u);
}

TEST(ZvdFileUtils, OpenFile)
{
  TempDir dir;
  LogCapture log;
  ZvFileHandle h;
  // The open fails because the file is missing, but with the last argument true its parent folders
  // are created first.
  EXPECT_FALSE(zvd_open_file(h, ZvPath(dir / "new/sub/f"), false, 0, true));
  EXPECT_TRUE(dir.exists("new/sub"));
  EXPECT_TRUE(log.has("Couldn't open file " + dir / "new/sub/f" + " for reading, errno 2"));

  ASSERT_TRUE(zvd_open_file(h, ZvPath(dir / "status"), true, 0, false));
  ASSERT_TRUE(zvd_write_file(h, zv::bytes{'l', 'o', 'n', 'g', 'e', 'r'}));
  h.reset();
  ASSERT_TRUE(zvd_open_file(h, ZvPath(dir / "status"), true, 0, false));
  ASSERT_TRUE(zvd_write_file(h, zv::bytes{'a', 'b'}));
  // Cuts the file at the current position, just after the two new bytes. If the reopened file kept
  // its old content, leaving this out would give abnger.
  ASSERT_TRUE(zvd_truncate_file(h));
  h.reset();
  EXPECT_EQ(dir.read("status"), "ab");

  // Starts at offset 1 of ab, so one read gets b and the next fails at the end. Setting the
  // position back to 0 makes the handle readable again.
  ASSERT_TRUE(zvd_open_file(h, ZvPath(dir / "status"), false, 1, false));
  zv::bytes into(1);
  ASSERT_TRUE(zvd_read_file(h, 1, into));
  EXPECT_EQ(into[0], 'b');
  EXPECT_FALSE(zvd_read_file(h, 1, into));
  ASSERT_TRUE(zvd_set_file_pos(h, 0));
  ASSERT_TRUE(zvd_read_file(h, 1, into));
  EXPECT_EQ(into[0], 'a');
  h.reset();
  // On a handle with no open file these helpers return false.
  ZvFileHandle none;
  EXPECT_FALSE(zvd_set_file_pos(none, 0));
  EXPECT_FALSE(zvd_set_file_size(none, 0));
  EXPECT_FALSE(zvd_truncate_file(none));
  ASSERT_TRUE(zvd_open_file(h, ZvPath(dir / "status"), true, 0, false));
  ASSERT_TRUE(zvd_set_file_size(h, 10));
  h.reset();
  EXPECT_EQ(ZvFs::getFileSize(ZvPath(dir / "status")), 10);
}

TEST(ZvdFileUtils, ForceAndTruncateSizes)
{
  TempDir dir;
  dir.write("f", "0123456789");
  const ZvPath f(dir / "f");
  LogCapture log;
  EXPECT_TRUE(zvd_force_file_size(f, 10, false));
  EXPECT_EQ(log.all(), "");
  // Truncation only shrinks: a missing file is a success and is not created, and a limit of 20
  // leaves ten bytes alone.
  EXPECT_TRUE(zvd_truncate_bigger_file(ZvPath(dir / "missing"), 3, false));
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_TRUE(zvd_truncate_bigger_file(f, 20, false));
  EXPECT_EQ(ZvFs::getFileSize(f), 10);
  EXPECT_TRUE(zvd_truncate_bigger_file(f, 4, false));
  EXPECT_EQ(dir.read("f"), "0123");
  EXPECT_TRUE(log.has("Truncated file " + f.str() + " from 10 to 4"));
  // Unlike truncation, forcing a size creates both the file and its folder.
  EXPECT_TRUE(zvd_force_file_size(ZvPath(dir / "d/g"), 7, false));
  EXPECT_EQ(ZvFs::getFileSize(ZvPath(dir / "d/g")), 7);
}

TEST(ZvdFileUtils, CopyFileAsync)
{
  TempDir dir;
  std::string big(1048576 + 5, 'z');
  dir.write("big", big);
  dir.write("empty", "");
  ZvEvent stop;
  LogCapture log;
  // The last argument lets the copy create the target folder. The next copy passes false and
  // relies on that folder being there.
  EXPECT_TRUE(zvd_copy_file_async(ZvPath(dir / "empty"), ZvPath(dir / "out/empty"), stop, true));
  EXPECT_TRUE(dir.exists("out/empty"));
  EXPECT_TRUE(zvd_copy_file_async(ZvPath(dir / "big"), ZvPath(dir / "out/big"), stop, false));
  EXPECT_EQ(dir.read("out/big"), big);
  EXPECT_FALSE(zvd_copy_file_async(ZvPath(dir / "missing"), ZvPath(dir / "out/m"), stop, true));
  EXPECT_TRUE(log.has("Couldn't copy " + dir / "missing" + ", file doesn't exist"));
  EXPECT_FALSE(zvd_copy_file_async(ZvPath(dir / "big"), ZvPath(dir / "nofolder/big"), stop, false));
  EXPECT_TRUE(log.has("folder " + dir / "nofolder" + " doesn't exist"));
  // Set only now, since the copies above need the event clear. A stopped copy must leave no target
  // file.
  stop.set();
  EXPECT_FALSE(zvd_copy_file_async(ZvPath(dir / "big"), ZvPath(dir / "out/stopped"), stop, true));
  EXPECT_FALSE(dir.exists("out/stopped"));
}

TEST(ZvdFileUtils, SmallFunctions)
{
  TempDir dir;
  dir.write("f", "x");
  LogCapture log;
  EXPECT_TRUE(zvd_mark_executable(ZvPath(dir / "f")));
  EXPECT_EQ(access((dir / "f").c_str(), X_OK), 0);
  EXPECT_FALSE(zvd_mark_executable(ZvPath(dir / "missing")));
  EXPECT_TRUE(log.has("Couldn't get file attributes of"));
  EXPECT_TRUE(zvd_remove_file_not_exist_not_error(ZvPath(dir / "f"), true));
  EXPECT_TRUE(log.has("Removed file " + dir / "f"));
  // The file is already gone, which still counts as success.
  EXPECT_TRUE(zvd_remove_file_not_exist_not_error(ZvPath(dir / "f"), true));

  for (const char *p : {"pc", "win64", "mac", "linux", "android", "ps4", "ps5", "xbone", "scarlett", "nswitch", "ios"})
    EXPECT_TRUE(zvd_supported_platform(p)) << p;
  // Names must match exactly, including case and trailing spaces.
  for (const char *p : {"PC", "win32", "", "linux "})
    EXPECT_FALSE(zvd_supported_platform(p)) << p;
  EXPECT_FALSE(zvd_is_fat32(ZvPath("/")));

  int cur = -5, max = -5, third = -5;
  zvd_get_file_limits(cur, max, third);
  EXPECT_GT(cur, 0);
  EXPECT_EQ(third, 1024);

  // Held open while the list is taken, so its path must appear there.
  FILE *held = fopen((dir / "held").c_str(), "wb");
  ASSERT_NE(held, nullptr);
  zv::vector<ZvPath> open;
  zvd_get_open_files(open);
  fclose(held);
  EXPECT_NE(std::find(open.begin(), open.end(), ZvPath(dir / "held")), open.end());
}
