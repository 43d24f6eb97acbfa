/*
 * Covers the table of named mounts: setting and removing entries, looking them up by name or by
 * path, and resolving a leading %name in a path. The table outlives a test, so the fixture removes
 * the shared names after each one.
 */
#include "fileTestUtil.h"

namespace
{
struct NamedMounts : ::testing::Test
{
  void TearDown() override
  {
    // A null path removes the mount.
    for (const char *n : {"res", "dot", "abc_09"})
      dd_set_named_mount_path(n, nullptr);
  }
};

std::pair<std::string, std::string> resolve(const char *path)
{
  const char *mount = nullptr;
  const char *rest = dd_resolve_named_mount_in_path(path, mount);
  // Both pointers become strings here, so the resolver must set mount to an empty string, not
  // null, when nothing matches.
  return {mount, rest};
}
} // namespace

TEST_F(NamedMounts, Resolution)
{
  dd_set_named_mount_path("res", "/data/res/");
  // The name may be given with its leading percent sign. The path "." is stored as empty, so
  // "%dot/a.txt" resolves to the relative "a.txt" without a slash in front.
  dd_set_named_mount_path("%dot", ".");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(resolve("%res/a.txt"), P("/data/res", "/a.txt"));
  EXPECT_EQ(resolve("%res"), P("/data/res", ""));
  EXPECT_EQ(resolve("%dot/a.txt"), P("", "a.txt"));
  EXPECT_EQ(resolve("%dot"), P("", ""));
  EXPECT_EQ(resolve("%nosuch/a.txt"), P("", "%nosuch/a.txt"));
  EXPECT_EQ(resolve("%nosuch"), P("", "%nosuch"));
  EXPECT_EQ(resolve("plain/a.txt"), P("", "plain/a.txt"));
  const char *mount = "x";
  EXPECT_EQ(dd_resolve_named_mount_in_path(nullptr, mount), nullptr);
  EXPECT_STREQ(mount, "");

  // Only the first 3 characters count, so this looks up "res"; -1 takes the whole string.
  EXPECT_STREQ(dd_get_named_mount_path("resource", 3), "/data/res");
  EXPECT_STREQ(dd_get_named_mount_path("res", -1), "/data/res");
  EXPECT_EQ(dd_get_named_mount_path("re", -1), nullptr);
  const char *byPath = dd_get_named_mount_by_path("/data/res/x/y");
  ASSERT_NE(byPath, nullptr); // "dot" (empty path) is a prefix of every path as well
  EXPECT_TRUE(!strcmp(byPath, "res") || !strcmp(byPath, "dot"));
}

TEST_F(NamedMounts, NamesAreCheckedAndMountsRemoved)
{
  filetest::AssertCatcher asserts;
  dd_set_named_mount_path("bad-name", "/x");
  EXPECT_EQ(asserts.count(), 1);
  // 64 characters are one too many, while the 63 used below are the longest name accepted.
  dd_set_named_mount_path(std::string(64, 'a').c_str(), "/x");
  EXPECT_EQ(asserts.count(), 2);
  EXPECT_EQ(asserts.lastCond(), "strlen(mount_name) < MAX_MOUNT_NAME_LEN");
  EXPECT_EQ(dd_get_named_mount_path("bad-name", -1), nullptr);
  dd_set_named_mount_path(std::string(63, 'a').c_str(), "/x");
  EXPECT_STREQ(dd_get_named_mount_path(std::string(63, 'a').c_str(), -1), "/x");
  // TearDown does not know this name, so it is removed here.
  dd_set_named_mount_path(std::string(63, 'a').c_str(), nullptr);

  dd_set_named_mount_path("abc_09", "/y\\//");
  EXPECT_STREQ(dd_get_named_mount_path("abc_09", -1), "/y") << "trailing separators are cut";
  dd_set_named_mount_path("res", "/r");
  EXPECT_TRUE(dd_check_named_mount_in_path_valid("%res/x"));
  dd_set_named_mount_path("res", nullptr);
  EXPECT_FALSE(dd_check_named_mount_in_path_valid("%res/x"));
  EXPECT_FALSE(dd_check_named_mount_in_path_valid("%res"));
  EXPECT_TRUE(dd_check_named_mount_in_path_valid("x"));
  EXPECT_TRUE(dd_check_named_mount_in_path_valid(nullptr));
  EXPECT_EQ(asserts.count(), 2);
}
