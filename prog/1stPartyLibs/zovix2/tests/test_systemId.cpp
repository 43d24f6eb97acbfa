/*
 * Checks the system ID kept in a file, the temporary file holder and the shortest sleep. Setting
 * the ID path loads the file, or creates or replaces it when it is missing or malformed, and the
 * identity read back is "unknown_" followed by the file's text. That identity is shared by the
 * whole process, so the fixture resets it after each test and gives each one its own temporary
 * folder. The failure cases look at both the returned flag and what is left on disk.
 */
#include "zv_test_support.h"
#include <zovix2/zv_fs.h>
#include <zovix2/zv_system.h>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
std::string read_text(const std::string &path)
{
  zv::bytes b;
  // The fallback text does not have the GUID shape, so an unreadable file fails is_guid and shows
  // up in the message.
  return ZvFs::loadFile(path, b) ? std::string(b.begin(), b.end()) : std::string("<unreadable>");
}

// 8-4-4-4-12 upper-case hexadecimal digits.
bool is_guid(const std::string &s)
{
  static const char shape[] = "HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH";
  // sizeof counts the terminating NUL, hence the minus one: 36 characters. Checking the length
  // first also keeps the index into shape within bounds.
  if (s.size() != sizeof(shape) - 1)
    return false;
  for (size_t i = 0; i < s.size(); i++)
    if (shape[i] == '-' ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F')))
      return false;
  return true;
}

class SystemId : public ::testing::Test
{
protected:
  void TearDown() override { zvtest::reset_system_id(); }
  zvtest::TempDir dir;
};
} // namespace

TEST_F(SystemId, CreatedOnceAndKeptAcrossCalls)
{
  const std::string path = dir / "sysid";
  ASSERT_TRUE(ZvSystem::setSystemIdPath(path));
  const std::string id = read_text(path);
  EXPECT_TRUE(is_guid(id)) << id;
  EXPECT_EQ(ZvSystem::getSystemId(), "unknown_" + id);

  // Setting the same path again must read the file back instead of generating a new ID.
  ASSERT_TRUE(ZvSystem::setSystemIdPath(path));
  EXPECT_EQ(read_text(path), id);

  // A second file gives a different identity, and the first one comes back with its path.
  ASSERT_TRUE(ZvSystem::setSystemIdPath(dir / "other"));
  EXPECT_NE(ZvSystem::getSystemId(), "unknown_" + id);
  ASSERT_TRUE(ZvSystem::setSystemIdPath(path));
  EXPECT_EQ(ZvSystem::getSystemId(), "unknown_" + id);
}

TEST_F(SystemId, ContentOtherThanTheGuidFormIsReplaced)
{
  // The last entry has the full 36 characters but a digit at index 8, where a hyphen belongs, so a
  // length check alone would let it through. Others differ by one trailing character or by letter
  // case.
  const char *bad[] = {"", "not an id", "0123ABCD-0000-0000-0000-00000000000A\n", "0123abcd-0000-0000-0000-00000000000a",
    "0123ABCD-0000-0000-0000-00000000000A\r", "0123ABCD-0000-0000-0000\n00000000000A0", "0123ABCD00000-0000-0000-00000000000A"};
  for (const char *content : bad)
  {
    SCOPED_TRACE(content);
    const std::string path = dir / "sysid";
    ASSERT_TRUE(ZvFs::saveFile(path, zv::string(content)));
    ASSERT_TRUE(ZvSystem::setSystemIdPath(path));
    EXPECT_TRUE(is_guid(read_text(path)));
  }
  const std::string good = "0123ABCD-4567-89EF-0000-00000000000A";
  ASSERT_TRUE(ZvFs::saveFile(dir / "good", good));
  ASSERT_TRUE(ZvSystem::setSystemIdPath(dir / "good"));
  EXPECT_EQ(ZvSystem::getSystemId(), "unknown_" + good);
}

TEST_F(SystemId, UnwritablePathKeepsThePreviousIdentity)
{
  ASSERT_TRUE(ZvSystem::setSystemIdPath(dir / "first"));
  const zv::string before = ZvSystem::getSystemId();
  EXPECT_FALSE(ZvSystem::setSystemIdPath(dir / "missing/folder/id"));
  EXPECT_EQ(ZvSystem::getSystemId(), before);
}

TEST_F(SystemId, ReadFailureKeepsWhatIsThere)
{
  // A folder where the file should be cannot be read, yet it is not missing: nothing is written over it.
  const std::string path = dir / "folder";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // The inner folder serves as a marker: it would be gone if the outer one had been replaced.
  ASSERT_EQ(mkdir((path + "/inside").c_str(), 0700), 0);
  zvtest::LogCapture log;
  EXPECT_TRUE(ZvSystem::setSystemIdPath(path));
  EXPECT_TRUE(log.has("Couldn't read System ID file"));
  EXPECT_TRUE(ZvFs::dirExists(path + "/inside"));
  // With nothing read and nothing generated, the identity is the bare prefix, although the call
  // returned true.
  EXPECT_EQ(ZvSystem::getSystemId(), "unknown_");
}

TEST_F(SystemId, PathBelowAFileFailsAndTouchesNothing)
{
  ASSERT_TRUE(ZvFs::saveFile(dir / "plain", zv::string("x")));
  ASSERT_TRUE(ZvSystem::setSystemIdPath(dir / "first"));
  EXPECT_FALSE(ZvSystem::setSystemIdPath(dir / "plain/id"));
  EXPECT_EQ(read_text(dir / "plain"), "x");
}

TEST(TempHolder, HoldsBytesForItsOwnerOnlyAndRemovesThem)
{
  std::string path;
  {
    ZvTempHolder holder;
    // The NUL in the middle shows that the content is written by length and not as a C string.
    const zv::bytes key = {'k', 'e', 'y', '\0', '!'};
    ASSERT_TRUE(holder.init(key));
    path = holder.path.str();
    zv::bytes back;
    ASSERT_TRUE(ZvFs::loadFile(path, back));
    EXPECT_EQ(back, key);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    zvtest::LogCapture log;
    EXPECT_FALSE(holder.init(key));
    EXPECT_TRUE(log.has("Temp holder already created"));
  }
  EXPECT_FALSE(ZvFs::fileExists(path));

  zvtest::LogCapture log;
  {
    // A holder that was never initialised has no file to remove, and its destructor must not log
    // about that.
    ZvTempHolder unused;
  }
  EXPECT_EQ(log.all(), "");
}

TEST(ZvSystemSleep, ZeroStillYields)
{
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; i++)
    ZvSystem::sleep(0);
  // Twenty calls of at least 30 microseconds each give a lower bound of 600 microseconds; a sleep
  // that returned at once would fall short.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(20 * 30));
}
