/*
 * Checks the ordered list of base paths: adding at either end, refusing duplicates, removing, and
 * the limits on slots and on stored bytes. The last test mounts an image and follows the per-slot
 * flags that tell which base paths can lead into it. The fixture clears paths and images around
 * each test, so slot numbers start from 0.
 */
#include "fileTestUtil.h"

using filetest::FileLayerTest;

using BasePaths = FileLayerTest;

static std::vector<std::string> listed()
{
  std::vector<std::string> out;
  int i = 0;
  while (const char *p = df_next_base_path(&i))
    out.push_back(p);
  // A finished walk leaves the index at the slot limit.
  EXPECT_EQ(i, DF_MAX_BASE_PATH_NUM);
  return out;
}

TEST_F(BasePaths, OrderDuplicatesAndSlotLimit)
{
  EXPECT_FALSE(dd_add_base_path(nullptr));
  EXPECT_TRUE(dd_add_base_path("/a/"));
  EXPECT_TRUE(dd_add_base_path("/b/"));
  EXPECT_FALSE(dd_add_base_path("/A/")) << "letter case does not make a new path";
  EXPECT_TRUE(dd_add_base_path("/first/", true));
  EXPECT_TRUE(dd_add_base_path(""));
  EXPECT_EQ(listed(), (std::vector<std::string>{"/first/", "/a/", "/b/", ""}));

  const char *removed = dd_remove_base_path("/A/");
  ASSERT_NE(removed, nullptr);
  // The result is the stored spelling, not the caller's "/A/".
  EXPECT_STREQ(removed, "/a/");
  EXPECT_EQ(dd_remove_base_path("/a/"), nullptr);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/first/", "/b/", ""}));
  // Later paths move down to close the gap, leaving the fourth slot empty.
  EXPECT_EQ(df_base_path[3], nullptr);

  dd_clear_base_paths();
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM; i++)
    ASSERT_TRUE(dd_add_base_path(("/p" + std::to_string(i) + "/").c_str()));
  EXPECT_FALSE(dd_add_base_path("/p64/"));
  EXPECT_FALSE(dd_add_base_path("/p64/", true));
  EXPECT_STREQ(df_base_path[63], "/p63/");

  int idx = 70;
  EXPECT_EQ(df_next_base_path(&idx), nullptr);
}

TEST_F(BasePaths, StoreIsCompactedAfterRemovals)
{
  // Four of these take 4012 bytes of the 4096, so a fifth does not fit.
  auto longPath = [](char c) { return "/" + std::string(1000, c) + "/"; }; // 1003 bytes with the terminator
  for (char c : {'a', 'b', 'c', 'd'})
    ASSERT_TRUE(dd_add_base_path(longPath(c).c_str()));
  EXPECT_FALSE(dd_add_base_path(longPath('e').c_str())) << "4096 bytes hold four such paths";
  EXPECT_EQ(listed().size(), 4u);

  // Removals and additions many times over: only the live paths count.
  for (char c : {'e', 'f', 'g', 'h', 'i', 'j'})
  {
    // Slot 1 is the oldest path after 'a', so the list goes from a b c d to a c d e and ends as a
    // h i j.
    ASSERT_TRUE(dd_remove_base_path(df_base_path[1]));
    ASSERT_TRUE(dd_add_base_path(longPath(c).c_str())) << c;
  }
  auto paths = listed();
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], longPath('a'));
  EXPECT_EQ(paths[3], longPath('j'));
  EXPECT_EQ(paths[2], longPath('i'));
}

TEST_F(BasePaths, ImageFlagsFollowMountPaths)
{
  filetest::MemImage img({{"x.txt", "x"}});
  char mp[] = "/data/res/";
  ASSERT_TRUE(dd_add_base_path("/data/"));
  ASSERT_TRUE(dd_add_base_path("/other/"));
  ASSERT_TRUE(dd_add_base_path(""));
  EXPECT_EQ(df_base_path_vrom_mounted[0], 0);
  EXPECT_EQ(df_base_path_vrom_mounted[2], 1) << "the empty base path always looks in the images";
  add_vromfs(img.fs(), false, mp);
  // The mount path "/data/res/" lies under "/data/" but not under "/other/".
  EXPECT_EQ(df_base_path_vrom_mounted[0], 1);
  EXPECT_EQ(df_base_path_vrom_mounted[1], 0);
  EXPECT_EQ(df_base_path_vrom_mounted[3], 0);
  remove_vromfs(img.fs());
  EXPECT_EQ(df_base_path_vrom_mounted[0], 0);
}
