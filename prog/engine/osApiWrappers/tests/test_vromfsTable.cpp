/*
 * Checks the table of mounted images: how names are normalised, which image answers a lookup, and
 * how mounting, replacing and unmounting change that. Images are built in memory or as a pack
 * file, mounted with add_vromfs and mostly queried through found. A lookup handle holds off
 * unmounting while it lives, so a thread has to let go of its handle before it waits for a
 * removal.
 */
#include "fileTestUtil.h"
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using filetest::FileLayerTest;
using filetest::MemImage;

using VromfsTable = FileLayerTest;

static std::string found(const char *name, VirtualRomFsData **out = nullptr)
{
  VromReadHandle h = vromfs_get_file_data_one(name, out);
  return h ? std::string(h.data, h.size) : std::string("<none>");
}

TEST_F(VromfsTable, NamesAreNormalisedAndMountPathsSelectImages)
{
  MemImage a({{"data/config.blk", "cfg"}, {"b.txt", "b"}, {"empty", ""}});
  MemImage b({{"a.txt", "res-a"}});
  char mp[] = "Res//";
  add_vromfs(a.fs());
  add_vromfs(b.fs(), false, mp);
  EXPECT_STREQ(mp, "res/") << "the caller's mount path is normalised and lower-cased in place";
  EXPECT_STREQ(get_vromfs_mount_path(b.fs()), "res/");

  VirtualRomFsData *fs = nullptr;
  EXPECT_EQ(found("Data/Config.BLK", &fs), "cfg");
  EXPECT_EQ(fs, a.fs());
  EXPECT_EQ(found("./a/../b.txt"), "b");
  EXPECT_EQ(found("res/a.txt", &fs), "res-a");
  EXPECT_EQ(fs, b.fs());
  EXPECT_EQ(found("other/a.txt", &fs), "<none>");
  // A failed lookup also resets the image pointer, which still held b from the lookup before.
  EXPECT_EQ(fs, nullptr);
  EXPECT_EQ(found("a.txt"), "<none>") << "an image with a mount path answers only below it";

  {
    VromReadHandle e = vromfs_get_file_data_one("empty");
    ASSERT_TRUE(e) << "an empty file is found";
    EXPECT_EQ(e.size, 0);
  }

  char other[] = "other/";
  // Compares addresses, not text: the table keeps the caller's pointer and hands it back when the
  // path is changed. The array must therefore live as long as the image is mounted with it.
  EXPECT_EQ(set_vromfs_mount_path(b.fs(), other), mp);
  EXPECT_EQ(found("other/a.txt"), "res-a");
  EXPECT_EQ(set_vromfs_mount_path(b.fs(), nullptr), other);
  EXPECT_EQ(found("a.txt"), "res-a");
}

TEST_F(VromfsTable, LowerSlotAnswersAndInsertFirstTakesOver)
{
  MemImage one({{"a.txt", "one"}}), two({{"a.txt", "two"}}), three({{"a.txt", "three"}});
  add_vromfs(one.fs());
  add_vromfs(two.fs());
  EXPECT_EQ(found("a.txt"), "one");
  add_vromfs(three.fs(), true);
  EXPECT_EQ(found("a.txt"), "three");
  EXPECT_EQ(remove_vromfs(three.fs()), nullptr);
  EXPECT_EQ(found("a.txt"), "one");

  EXPECT_EQ(replace_vromfs(5, three.fs()), nullptr) << "an empty slot stays empty";
  EXPECT_EQ(vromfs_get_entries_unsafe().size(), 2u);
  EXPECT_EQ(replace_vromfs(0, three.fs()), one.fs());
  EXPECT_EQ(found("a.txt"), "three");
  EXPECT_EQ(replace_vromfs(-1, one.fs()), nullptr);
  EXPECT_EQ(replace_vromfs(0, nullptr), nullptr);
}

TEST_F(VromfsTable, TableLimitAndRemovalReports)
{
  filetest::AssertCatcher asserts;
  std::vector<std::unique_ptr<MemImage>> imgs;
  // Builds one image more than the table holds, each with one file named after its index. The
  // checks on f63 and f64 count on a limit of 64: f63 is in the last image that fits, f64 in the
  // one refused.
  for (int i = 0; i < VROMFS_MAX_MOUNTED + 1; i++)
    imgs.push_back(std::make_unique<MemImage>(filetest::FileList{{"f" + std::to_string(i), "x"}}));
  for (int i = 0; i < VROMFS_MAX_MOUNTED; i++)
    add_vromfs(imgs[i]->fs());
  EXPECT_EQ(asserts.count(), 0);
  add_vromfs(imgs[VROMFS_MAX_MOUNTED]->fs());
  EXPECT_EQ(asserts.count(), 1);
  EXPECT_EQ(asserts.lastCond(), "0 && \"all vromfs are used, cannot add\"");
  EXPECT_EQ(found("f64"), "<none>");
  EXPECT_EQ(found("f63"), "x");

  remove_vromfs(imgs[10]->fs());
  auto entries = vromfs_get_entries_unsafe();
  ASSERT_EQ(entries.size(), size_t(VROMFS_MAX_MOUNTED - 1));
  // Removal closes the gap and keeps the order, so the image from slot 11 moves down to slot 10.
  EXPECT_EQ(entries[10], imgs[11]->fs());
  EXPECT_EQ(remove_vromfs(imgs[10]->fs()), nullptr);
  EXPECT_EQ(asserts.lastCond(), "0 && \"try to remove fs which not added\"");

  char named[] = "%res/";
  add_vromfs(imgs[10]->fs(), false, named);
  EXPECT_EQ(asserts.lastCond(), "!uses_named_mount");
  EXPECT_EQ(vromfs_get_entries_unsafe().size(), size_t(VROMFS_MAX_MOUNTED)) << "mounted all the same";
}

TEST_F(VromfsTable, StripPrefixes)
{
  filetest::AssertCatcher asserts;
  MemImage img({{"x/a", "xa"}, {"a", "a"}, {"p16/z", "z"}});
  EXPECT_FALSE(set_vromfs_strip_prefixes_str(img.fs(), "x/")) << "not mounted";
  add_vromfs(img.fs());
  ASSERT_TRUE(set_vromfs_strip_prefixes_str(img.fs(), "x/;;y/"));
  // "y/x/a" loses "y/" and is looked up as "x/a"; a second cut would have given "a". The direct
  // name "x/a" does lose its "x/" and so finds the other file.
  EXPECT_EQ(found("y/x/a"), "xa") << "only the first matching prefix is cut";
  EXPECT_EQ(found("x/a"), "a");

  EXPECT_FALSE(set_vromfs_strip_prefixes_str(img.fs(), "Up/"));
  EXPECT_FALSE(set_vromfs_strip_prefixes_str(img.fs(), "a\\b"));
  // One report for the upper-case letter and one for the backslash; the earlier refusal for an
  // image that was not mounted added none.
  EXPECT_EQ(asserts.count(), 2);

  std::string many;
  // Makes q0/ to q16/, 17 items where 16 are kept. The call returns false, yet the first 16 are in
  // force afterwards.
  for (int i = 0; i < 17; i++)
    many += "q" + std::to_string(i) + "/;";
  EXPECT_FALSE(set_vromfs_strip_prefixes_str(img.fs(), many.c_str()));
  EXPECT_EQ(asserts.count(), 3);
  EXPECT_EQ(found("q15/a"), "a") << "the first 16 items stay";
  EXPECT_EQ(found("q16/a"), "<none>");

  ASSERT_TRUE(set_vromfs_strip_prefixes_str(img.fs(), ""));
  EXPECT_EQ(found("y/x/a"), "<none>");
}

TEST_F(VromfsTable, BisectionFindsEveryNameAndNothingElse)
{
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  filetest::FileList files;
  std::vector<std::string> absent;
  for (int i = 0; i < 3000; i++)
  {
    // Two names of three are stored with their own text as content, so a repeated name would still
    // compare equal. The third gets a "~" and must not be found, which makes near misses among the
    // stored names.
    std::string n = "d" + std::to_string(rng() % 50) + "/f" + std::to_string(rng());
    (i % 3 ? files.emplace_back(n, n), files.back().first : absent.emplace_back(n + "~"));
  }
  MemImage img(files);
  add_vromfs(img.fs());
  for (auto &f : files)
    ASSERT_EQ(found(f.first.c_str()), f.second);
  for (auto &n : absent)
    ASSERT_EQ(found(n.c_str()), "<none>") << n;
  // These sort before and after all stored names, which start with "d", and so test both ends of
  // the search.
  EXPECT_EQ(found("!"), "<none>");
  EXPECT_EQ(found("~~~"), "<none>");

  // Tiny tables reach the edge cases of a bisection. With count 3 the names are b, d and f, and
  // the misses a, c and e fall before and between them.
  for (int count = 1; count <= 5; count++)
  {
    filetest::FileList small;
    for (int i = 0; i < count; i++)
      small.emplace_back(std::string(1, char('b' + 2 * i)), std::string(1, char('b' + 2 * i)));
    MemImage s(small);
    add_vromfs(s.fs(), true);
    for (int i = 0; i < count; i++)
    {
      std::string hit(1, char('b' + 2 * i)), miss(1, char('a' + 2 * i));
      EXPECT_EQ(found(hit.c_str()), hit) << count;
      EXPECT_EQ(found(miss.c_str()), "<none>") << count;
    }
    remove_vromfs(s.fs());
  }
}

TEST_F(VromfsTable, PackEntriesOnlyForCallersThatAskForTheImage)
{
  filetest::PackImage pack(tmp.path("a.pack"), {{"p.txt", "packed"}});
  add_vromfs(pack.fs());
  EXPECT_FALSE(vromfs_get_file_data_one("p.txt"));
  VirtualRomFsData *fs = nullptr;
  {
    VromReadHandle h = vromfs_get_file_data_one("p.txt", &fs);
    ASSERT_TRUE(h);
    EXPECT_EQ(fs, pack.fs());
    EXPECT_EQ(h.size, 6);
    // For a pack entry the data field is a file offset in pointer form, so it must not be
    // dereferenced.
    EXPECT_EQ(intptr_t(h.data), 8) << "the entry's offset in the pack file";
  }
}

TEST_F(VromfsTable, LookupResultHoldsOffUnmounting)
{
  MemImage img({{"a.txt", "a"}});
  add_vromfs(img.fs());
  VromReadHandle h = vromfs_get_file_data_one("a.txt");
  ASSERT_TRUE(h);
  std::atomic<bool> removed{false};
  std::thread t([&] {
    remove_vromfs(img.fs());
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed) << "the writer waits for the reader";
  EXPECT_EQ(std::string(h.data, h.size), "a");
  // The handle must go before the join: the remover waits for it, and joining first would block
  // both threads for good.
  h.release();
  t.join();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(vromfs_get_entries_unsafe().empty());
}

TEST_F(VromfsTable, UnmountHookRunsWithTheWriteLockAndMayLookUp)
{
  static VirtualRomFsData *seen = nullptr;
  static std::string lookedUp;
  MemImage a({{"a.txt", "a"}}), b({{"b.txt", "b"}});
  add_vromfs(a.fs());
  add_vromfs(b.fs());
  vromfsinternal::on_vromfs_unmounted = [](VirtualRomFsData *fs) {
    seen = fs;
    // The lookup runs inside the removal, on the same thread; if it waited for that removal to
    // finish, the test would hang.
    lookedUp = found("b.txt");
  };
  remove_vromfs(a.fs());
  // The hook is global, so left in place it would also run for later unmounts.
  vromfsinternal::on_vromfs_unmounted = nullptr;
  EXPECT_EQ(seen, a.fs());
  EXPECT_EQ(lookedUp, "b");
}
