/*
 * Tests the operations that work on names instead of open handles: existence checks, erasing,
 * creating and removing folders, and renaming. Relative names are tried under the base paths in
 * the order these were added, while absolute names are used directly. The tests set up differing
 * trees under A/ and B/ and check on disk which of them was changed.
 */
#include "fileTestUtil.h"
#include <sys/stat.h>

using filetest::FileLayerTest;
using filetest::MemImage;

using FileSystemOps = FileLayerTest;

TEST_F(FileSystemOps, FileExist)
{
  tmp.write("a/f.txt", "x");
  tmp.write("a/noread.txt", "x");
  // Leaves the owner only the right to write. The file is there, but one that cannot be read
  // counts as not existing.
  chmod(tmp.path("a/noread.txt").c_str(), 0200);
  tmp.mkdir("a/dir");
  addBase(tmp, "a/");
  MemImage img({{"img/e.txt", "e"}});
  add_vromfs(img.fs());
  // An inline name exists whatever follows its prefix, folders do not count as files, and names in
  // the image match in any case.
  struct Case
  {
    std::string name;
    bool exists;
  } cases[] = {
    {"b64://anything at all", true},
    {"asset://f.txt", false},
    {"", false},
    {"f.txt", true},
    {"./f.txt", true},
    {"dir", false},
    {"dir/", false},
    {"noread.txt", false},
    {"img/e.txt", true},
    {"IMG/E.TXT", true},
    {"missing.txt", false},
    {tmp.path("a/f.txt"), true},
    {tmp.path("a//./f.txt"), true},
    {tmp.path("a/dir"), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dd_file_exist(c.name.c_str()), c.exists) << c.name;
  EXPECT_FALSE(dd_file_exist(nullptr));

  // The image lookup gives its read lock back: a writer can go on.
  remove_vromfs(img.fs());
  EXPECT_FALSE(dd_file_exist("img/e.txt"));

  // A veto by the hook hides files that are on disk, for relative and absolute names alike.
  tmv_on_file_pre_open = [](const char *) { return false; };
  EXPECT_FALSE(dd_file_exist("f.txt"));
  EXPECT_FALSE(dd_file_exist(tmp.path("a/f.txt").c_str()));
}

TEST_F(FileSystemOps, EraseWalksBasePathsAndReportsOnlyRealRemovals)
{
  // Static because the hook captures nothing, and cleared because it outlives the test.
  static std::vector<std::string> erased;
  erased.clear();
  tmv_on_file_was_erased = [](const char *n) { erased.push_back(n); };
  tmp.write("A/both.txt", "a");
  tmp.write("B/both.txt", "b");
  tmp.write("B/onlyb.txt", "b");
  addBase(tmp, "A/");
  addBase(tmp, "B/");
  // A/ has no such file, so the search goes on to B/.
  EXPECT_TRUE(dd_erase("onlyb.txt"));
  EXPECT_FALSE(tmp.exists("B/onlyb.txt"));
  EXPECT_TRUE(dd_erase("./both.txt"));
  EXPECT_FALSE(tmp.exists("A/both.txt"));
  EXPECT_TRUE(tmp.exists("B/both.txt")) << "only the first base path's copy goes";
  // The hook receives the full disk path of the file that was removed, not the name passed in.
  EXPECT_EQ(erased, (std::vector<std::string>{tmp.path("B/onlyb.txt"), tmp.path("A/both.txt")}));

  EXPECT_FALSE(dd_erase("missing.txt"));
  EXPECT_FALSE(dd_erase(tmp.path("A/missing.txt").c_str()));
  EXPECT_EQ(erased.size(), 2u) << "nothing removed, nothing reported";
  EXPECT_TRUE(dd_erase(tmp.path("B/both.txt").c_str()));
  EXPECT_EQ(erased.back(), tmp.path("B/both.txt"));
}

TEST_F(FileSystemOps, FoldersAreCreatedBelowTheBasePathOnly)
{
  addBase(tmp, "A/"); // does not exist, and is never created
  addBase(tmp, "B/");
  tmp.mkdir("B");
  // The missing base path A/ is skipped, and the whole chain of folders is made under B/.
  EXPECT_TRUE(dd_mkdir("x/y/z"));
  EXPECT_FALSE(tmp.exists("A"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path("B/x/y/z")));
  EXPECT_TRUE(dd_mkdir("x/y/z")) << "an existing folder counts as success";
  EXPECT_TRUE(dd_mkdir("x/y/")) << "a trailing '/' names the last folder";
  EXPECT_TRUE(dd_dir_exist("x/y"));
  EXPECT_FALSE(dd_dir_exist("x/none"));
  EXPECT_TRUE(dd_mkdir(tmp.path("abs/1/2").c_str()));
  EXPECT_TRUE(dd_dir_exist(tmp.path("abs/1/2").c_str()));

  tmp.write("B/x/file", "f");
  EXPECT_FALSE(dd_mkdir("x/file")) << "a file is not a folder";
  EXPECT_FALSE(dd_dir_exist("x/file"));

  // Creates the folders that lead to a file; the last part of the name is taken as the file and
  // not created.
  EXPECT_TRUE(dd_mkpath(tmp.path("mp/sub/file.txt").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path("mp/sub")));
  EXPECT_FALSE(tmp.exists("mp/sub/file.txt"));
  EXPECT_TRUE(dd_mkpath("rel/dir/file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path("B/rel/dir")));
  EXPECT_TRUE(dd_mkpath("rel/dir/file.txt")) << "existing folders";
  // Without a folder part there is nothing to create, and this counts as success.
  EXPECT_TRUE(dd_mkpath("plain.txt"));
  EXPECT_FALSE(tmp.exists("B/plain.txt"));
  EXPECT_FALSE(dd_mkpath(""));
  EXPECT_FALSE(dd_mkpath("b64://QUJD"));
  EXPECT_FALSE(dd_mkpath("asset://a/b"));

  EXPECT_FALSE(dd_rmdir("x/y")) << "not empty";
  EXPECT_TRUE(dd_rmdir("x/y/z"));
  EXPECT_FALSE(tmp.exists("B/x/y/z"));
  EXPECT_TRUE(dd_rmdir(tmp.path("abs/1/2").c_str()));
}

TEST_F(FileSystemOps, RenameUnderTheSameBasePath)
{
  tmp.write("B/a", "a");
  tmp.mkdir("A");
  addBase(tmp, "A/");
  addBase(tmp, "B/");
  // The source decides the base path: a lies under B/, so b appears there too, although A/ comes
  // first.
  EXPECT_TRUE(dd_rename("./a", "./b"));
  EXPECT_EQ(tmp.read("B/b"), "a");
  EXPECT_FALSE(tmp.exists("A/b"));
  // The file a was renamed above, so there is no source left.
  EXPECT_FALSE(dd_rename("a", "c"));
  // Absolute names are not tied to one base path, so the file can go from B/ to A/.
  EXPECT_TRUE(dd_rename(tmp.path("B/b").c_str(), tmp.path("A/b").c_str()));
  EXPECT_EQ(tmp.read("A/b"), "a");

  dd_set_named_mount_path("m", "sub");
  tmp.mkdir("A/sub");
  // %m/b expands to sub/b and is joined to A/, where b now lies. The target folder must already
  // exist, hence the mkdir.
  EXPECT_TRUE(dd_rename("b", "%m/b"));
  EXPECT_EQ(tmp.read("A/sub/b"), "a");
  dd_set_named_mount_path("m", nullptr);
}

TEST_F(FileSystemOps, OverlongNamesFailWithoutTouchingShorterOnes)
{
  addBase(tmp);
  std::string longName = std::string(DD_MAX_PATH, 'x') + "/y";
  filetest::LogCatcher log;
  EXPECT_FALSE(dd_mkdir(longName.c_str()));
  EXPECT_FALSE(dd_mkpath(longName.c_str()));
  EXPECT_FALSE(dd_erase(longName.c_str()));
  EXPECT_FALSE(dd_file_exist(longName.c_str()));
  // The absolute form gets no base path in front, so its length has to be checked separately.
  EXPECT_FALSE(dd_mkdir(("/" + longName).c_str()));
  // A name cut to the limit would have been a sibling folder of the same prefix.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_FALSE(log.lines().empty());
}
