/*
 * Checks which hosts get a bundle, and which don't, through the HTTP client's own lookup. The
 * client is one shared object, so registrations last from step to step and the order of the steps
 * matters.
 */
#include <launcherCa.h>
#include <debug/tmv_logCapture.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

TEST(LauncherCa, RegistersTheBundleForHosts)
{
  char tmpl[] = "/tmp/catestXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  char cwd[512];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The default bundle name is relative, so the test works from a folder of its own.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ZvHttp &http = *ZvHttp::self();
  {
    // No bundle in the working folder: one line, nothing registered.
    LogCapture log;
    EXPECT_FALSE(launcher_add_ca(nullptr, 0, "ca-bundle.crt"));
    EXPECT_EQ(log.count("CA file ca-bundle.crt doesn't exist"), 1);
    size_t n = 0;
    const char **hosts = launcher_get_default_cdn_ca_hosts(n);
    // Ties the test to a build list of four hosts.
    ASSERT_EQ(n, 4u);
    EXPECT_TRUE(http.caFileFor(hosts[0]).empty());
  }
  ASSERT_TRUE(ZvFs::saveFile(ZvPath(dir + "/ca-bundle.crt"), zv::string("pem")));
  size_t n = 0;
  const char **defaults = launcher_get_default_cdn_ca_hosts(n);
  // With null hosts the count of 0 is ignored and the default list's own count is used.
  EXPECT_TRUE(launcher_add_ca(nullptr, 0, nullptr));
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(http.caFileFor(defaults[i]).str(), "ca-bundle.crt") << defaults[i];

  const char *two[] = {"one.test.invalid", "two.test.invalid"};
  // The count rules, not the array: the second host stays unregistered.
  EXPECT_TRUE(launcher_add_ca(two, 1, "ca-bundle.crt"));
  EXPECT_EQ(http.caFileFor("one.test.invalid").str(), "ca-bundle.crt");
  EXPECT_TRUE(http.caFileFor("two.test.invalid").empty());
  EXPECT_TRUE(launcher_add_ca(two + 1, 0, "ca-bundle.crt")); // hosts given, none counted
  EXPECT_TRUE(http.caFileFor("two.test.invalid").empty());
  // A later registration replaces the host's bundle.
  ASSERT_TRUE(ZvFs::saveFile(ZvPath(dir + "/other.crt"), zv::string("pem")));
  EXPECT_TRUE(launcher_add_ca(two, 1, "other.crt"));
  EXPECT_EQ(http.caFileFor("one.test.invalid").str(), "other.crt");
  // Leaves the folder before it is removed.
  EXPECT_EQ(chdir(cwd), 0);
  ZvFs::removeTree(ZvPath(dir), false);
}
