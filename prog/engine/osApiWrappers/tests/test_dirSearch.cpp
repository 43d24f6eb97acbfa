/*
 * Exercises folder searches over several base paths, the lookup of real disk names, the mapping of
 * files into memory, and the copying, moving and removal of files and folder trees. Each test
 * builds its own tree in tmp, registers base paths and sometimes an image, and then checks both
 * the returned value and what is on disk. Failure cases also check that existing data survives. A
 * helper at the end makes a folder impossible to change, to force a move to fail halfway.
 */
#include "fileTestUtil.h"
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>
#include <set>

using filetest::FileLayerTest;
using filetest::MemImage;

using DirSearch = FileLayerTest;
using FolderUtils = FileLayerTest;

// Runs a search to its end and returns the names found, with '/' added to folders. A multiset
// keeps a name found under two base paths twice and makes the order of the disk listing
// irrelevant. If bases is given, it receives the base path index of each hit.
static std::multiset<std::string> find_all(const char *mask, int attr, std::vector<int> *bases = nullptr)
{
  std::multiset<std::string> out;
  // Left uninitialised on purpose of the checks below: dd_find_first must set baseIndex even when
  // it finds nothing.
  alefind_t fd;
  for (bool ok = dd_find_first(mask, attr, &fd); ok; ok = dd_find_next(&fd))
  {
    out.insert(std::string(fd.name) + ((fd.attr & DA_SUBDIR) ? "/" : ""));
    if (bases)
      bases->push_back(fd.baseIndex);
  }
  EXPECT_EQ(fd.baseIndex, -1);
  EXPECT_FALSE(dd_find_close(&fd)) << "a finished search holds nothing";
  return out;
}

TEST_F(DirSearch, SearchesEveryBasePathInTurn)
{
  tmp.write("A/data/a.blk", "12345");
  tmp.write("A/data/skip.txt", "");
  tmp.mkdir("A/data/sub.blk");
  tmp.write("B/data/a.blk", "");
  tmp.write("B/data/b.blk", "");
  addBase(tmp, "A/");
  addBase(tmp, "none/");
  addBase(tmp, "B/");
  using S = std::multiset<std::string>;
  std::vector<int> bases;
  EXPECT_EQ(find_all("data/*.blk", 0, &bases), (S{"a.blk", "a.blk", "b.blk"}));
  // Index 1 is the folder none/, which does not exist. It is passed over without ending the
  // search, and it still counts in the numbering.
  EXPECT_EQ(std::set<int>(bases.begin(), bases.end()), (std::set<int>{0, 2}));
  // DA_SUBDIR adds folders to the result; files are still listed.
  EXPECT_EQ(find_all("data/*.blk", DA_SUBDIR), (S{"a.blk", "a.blk", "b.blk", "sub.blk/"}));
  EXPECT_EQ(find_all("missing/*", DA_SUBDIR), S{});
  // An absolute mask is searched once and without base paths, so nothing from B/ appears.
  EXPECT_EQ(find_all((tmp.path("A/data") + "/*").c_str(), 0), (S{"a.blk", "skip.txt"}));

  dd_set_named_mount_path("d", "data");
  EXPECT_EQ(find_all("%d/b*", 0), S{"b.blk"});
  dd_set_named_mount_path("d", nullptr);

  alefind_t fd;
  // The first hit is the 5-byte file under A/, since that base path was added first; the one under
  // B/ is empty.
  ASSERT_TRUE(dd_find_first("data/a.*", 0, &fd));
  EXPECT_STREQ(fd.name, "a.blk");
  EXPECT_EQ(fd.size, 5);
  EXPECT_EQ(fd.attr, DA_FILE);
  EXPECT_GT(fd.mtime, 0);
  // True here, unlike after the finished searches in find_all, because this one still holds a
  // search state.
  EXPECT_TRUE(dd_find_close(&fd)) << "closing a search in progress";
  EXPECT_FALSE(dd_find_first(nullptr, 0, &fd));
  EXPECT_FALSE(dd_find_first("x", 0, nullptr));
}

TEST_F(DirSearch, SearchStatesAreLimitedAndReturned)
{
  tmp.write("f1", "");
  tmp.write("f2", "");
  addBase(tmp);
  // More failed searches than there are states. If a failure kept its state, the loop below could
  // not get all 32.
  for (int i = 0; i < 100; i++)
  {
    alefind_t fd;
    ASSERT_FALSE(dd_find_first("missing/*", 0, &fd));
  }
  std::vector<alefind_t> open(33);
  for (int i = 0; i < 32; i++)
    ASSERT_TRUE(dd_find_first("f*", 0, &open[i])) << i;
  EXPECT_FALSE(dd_find_first("f*", 0, &open[32])) << "all 32 search states are in use";
  for (int i = 0; i < 32; i++)
    dd_find_close(&open[i]);
  EXPECT_EQ(find_all("f*", 0).size(), 2u);
}

TEST_F(DirSearch, RealNames)
{
  tmp.write("A/x.txt", "a");
  tmp.write("B/x.txt", "b");
  tmp.write("B/y.txt", "b");
  tmp.mkdir("B/dir");
  addBase(tmp, "A/");
  addBase(tmp, "B/");
  MemImage img({{"img.txt", "i"}, {"y.txt", "i"}});
  add_vromfs(img.fs());

  // The file exists under both base paths, and the first one added wins.
  EXPECT_STREQ(df_get_real_name("x.txt"), tmp.path("A/x.txt").c_str());
  EXPECT_STREQ(df_get_real_name("./sub/../y.txt"), tmp.path("B/y.txt").c_str());
  EXPECT_EQ(df_get_real_name("img.txt"), nullptr) << "images do not count";
  EXPECT_EQ(df_get_real_name("dir"), nullptr);
  // Files and folders are looked up separately: neither function accepts the other kind.
  EXPECT_STREQ(df_get_real_folder_name("dir"), tmp.path("B/dir").c_str());
  EXPECT_EQ(df_get_real_folder_name("x.txt"), nullptr);
  std::string abs = tmp.path("B/y.txt");
  EXPECT_EQ(df_get_real_name(abs.c_str()), abs.c_str()) << "an unchanged name comes back as the same pointer";

  // Every base path is asked in the images, then the bare name, before the disk.
  EXPECT_STREQ(df_get_abs_fname("img.txt"), "img.txt");
  EXPECT_STREQ(df_get_abs_fname("y.txt"), "y.txt");
  vromfs_first_priority = false;
  // With the disk first, y.txt resolves to its path under B/, while img.txt, which the disk lacks,
  // is still found in the image.
  EXPECT_STREQ(df_get_abs_fname("y.txt"), tmp.path("B/y.txt").c_str());
  EXPECT_STREQ(df_get_abs_fname("img.txt"), "img.txt");
  EXPECT_EQ(df_get_abs_fname("none.txt"), nullptr);
}

TEST_F(DirSearch, MappingMemoryEntriesAndFiles)
{
  MemImage img({{"ten", "0123456789"}});
  add_vromfs(img.fs());
  df_handle h = df_open("ten", DF_READ);
  int len = 0;
  // Length 0 means up to the end. The result is the address inside the image, 4 bytes in, and len
  // receives the size of the whole entry.
  const char *p = (const char *)df_mmap(h, &len, 0, 4);
  EXPECT_EQ(p, img.dataOf("ten") + 4);
  EXPECT_EQ(len, 10);
  // Offset 10 equals the size, so nothing is left to map.
  EXPECT_EQ(df_mmap(h, nullptr, 0, 10), nullptr);
  EXPECT_EQ(df_unmap(p, 6), 0) << "an entry in memory is not unmapped";
  EXPECT_EQ(std::string(p, 6), "456789");
  df_close(h);

  std::string big(3 * getpagesize() + 100, 0);
  // The page size is not a multiple of 26, so a mapping that is off by a page shows different
  // letters.
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char('a' + i % 26);
  tmp.write("big", big);
  addBase(tmp);
  h = df_open("big", DF_READ | DF_REAL_ONLY);
  // The system maps only from page boundaries. An offset 7 bytes into the second page must
  // therefore give a pointer 7 bytes behind the start of the mapping, and df_unmap must cope with
  // that inner pointer.
  int off = getpagesize() + 7;
  p = (const char *)df_mmap(h, &len, 50, off);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, int(big.size()));
  EXPECT_EQ(std::string(p, 50), big.substr(off, 50));
  EXPECT_EQ(df_unmap(p, 50), 0);
  p = (const char *)df_mmap(h, nullptr, 0, int(big.size()) - 3);
  ASSERT_NE(p, nullptr) << "length 0 maps to the end";
  EXPECT_EQ(std::string(p, 3), big.substr(big.size() - 3));
  EXPECT_EQ(df_unmap(p, 3), 0);
  EXPECT_EQ(df_mmap(h, nullptr, 0, int(big.size())), nullptr);
  EXPECT_EQ(df_mmap(h, nullptr, 0, -1), nullptr);
  df_close(h);
  EXPECT_EQ(df_mmap(nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(FolderUtils, CopyFileFromAnImageAndFromDisk)
{
  addBase(tmp);
  MemImage img({{"cfg/a.blk", "param:i=1"}});
  add_vromfs(img.fs());
  // The folders out/deep do not exist yet, so the copy has to create them.
  EXPECT_TRUE(tmv::copy_file("cfg/a.blk", tmp.path("out/deep/a.blk").c_str()));
  EXPECT_EQ(tmp.read("out/deep/a.blk"), "param:i=1");

  std::string big(10000, 'q');
  tmp.write("src.bin", big);
  // The first value is the access time and the second the modification time, which is the one
  // compared below.
  struct timeval tv[2] = {{1000000, 0}, {2000000, 0}};
  utimes(tmp.path("src.bin").c_str(), tv);
  EXPECT_TRUE(tmv::copy_file("src.bin", "copy/src.bin"));
  EXPECT_EQ(tmp.read("copy/src.bin"), big);
  struct stat st;
  ASSERT_EQ(stat(tmp.path("copy/src.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 2000000) << "times of a disk source are carried over";

  EXPECT_FALSE(tmv::copy_file("missing", "copy/missing"));
  // A failed copy must not leave an empty destination file behind.
  EXPECT_FALSE(tmp.exists("copy/missing"));

  filetest::LogCatcher log;
  // The second name collapses to src.bin. Opening it for writing would empty the source before it
  // was read, so the copy is refused and logged.
  EXPECT_FALSE(tmv::copy_file("src.bin", "./sub/../src.bin")) << "a file is not copied onto itself";
  EXPECT_EQ(tmp.read("src.bin"), big);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(FolderUtils, CopyMoveAndRemoveTrees)
{
  tmp.write("src/a.txt", "a");
  tmp.write("src/sub/b.txt", "b");
  tmp.write("src/sub/deeper/c.txt", "c");
  // A folder without files has to be copied too.
  tmp.mkdir("src/empty");
  addBase(tmp);
  EXPECT_TRUE(tmv::copy_folder("src", "dst"));
  EXPECT_EQ(tmp.read("dst/sub/deeper/c.txt"), "c");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path("dst/empty")));
  EXPECT_FALSE(tmv::copy_folder("nosuch", "dst2")) << "a missing source is a failure";
  EXPECT_FALSE(tmp.exists("dst2"));
  EXPECT_FALSE(tmv::copy_folder(nullptr, "x"));

  // The destination does not exist, so nothing has to be merged.
  EXPECT_TRUE(tmv::move_folder("dst", "moved"));
  EXPECT_FALSE(tmp.exists("dst"));
  EXPECT_EQ(tmp.read("moved/a.txt"), "a");

  // A destination that is a non-empty folder cannot be renamed onto: copied, then the source removed.
  tmp.write("target/keep.txt", "keep");
  EXPECT_TRUE(tmv::move_folder("moved", "target"));
  EXPECT_FALSE(tmp.exists("moved"));
  // The two trees are merged: files already at the destination stay beside the moved ones.
  EXPECT_EQ(tmp.read("target/keep.txt"), "keep");
  EXPECT_EQ(tmp.read("target/sub/b.txt"), "b");

  EXPECT_TRUE(tmv::remove_dirtree("target"));
  EXPECT_FALSE(tmp.exists("target"));
  EXPECT_FALSE(tmv::remove_dirtree("target"));
  // Joined to the base path, an empty name would mean the whole temporary folder, so it must be
  // refused.
  EXPECT_FALSE(tmv::remove_dirtree(""));
  EXPECT_TRUE(tmv::remove_dirtree(tmp.path("src").c_str()));
  EXPECT_FALSE(tmp.exists("src"));
}

namespace
{
// Marks a folder immutable (even root cannot change what is in it) for the life of the object.
struct Immutable
{
  // ok stays false if the flag cannot be set, for lack of rights or of file system support, and
  // the test then skips.
  explicit Immutable(const std::string &p) : path(p) { ok = setFlag(true); }
  // Clears the flag only if this object set it. A folder left immutable could not be deleted
  // afterwards.
  ~Immutable()
  {
    if (ok)
      setFlag(false);
  }
  // Reads the current flags first and changes one bit, so the folder's other attributes stay.
  // Returns false if the open or either ioctl fails; the descriptor is closed in both ioctl cases.
  bool setFlag(bool on)
  {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
      return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  std::string path;
  bool ok = false;
};
} // namespace

TEST_F(FolderUtils, MoveKeepsTheCopyWhenTheSourceCannotBeRemoved)
{
  tmp.write("src/a.txt", "a");
  tmp.write("src/locked/b.txt", "b");
  tmp.write("dst/old.txt", "old"); // makes the rename fail, so the move copies
  addBase(tmp);
  // Destroyed at the end of the test body, also when the test skips, so the flag is gone before
  // the fixture is torn down.
  Immutable lock(tmp.path("src/locked"));
  if (!lock.ok)
    GTEST_SKIP() << "the file system does not support immutable folders";
  filetest::LogCatcher log;
  EXPECT_FALSE(tmv::remove_dirtree("src/locked"));
  // The copy succeeds, but removing the source fails at locked/b.txt. The result is false although
  // the destination is complete, and b.txt then exists on both sides.
  EXPECT_FALSE(tmv::move_folder("src", "dst"));
  EXPECT_EQ(tmp.read("dst/old.txt"), "old");
  EXPECT_EQ(tmp.read("dst/a.txt"), "a") << "the copy stays at the destination";
  EXPECT_EQ(tmp.read("dst/locked/b.txt"), "b");
  EXPECT_EQ(tmp.read("src/locked/b.txt"), "b");
  EXPECT_FALSE(log.lines().empty());
}
