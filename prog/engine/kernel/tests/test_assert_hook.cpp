/*
 * Checks what a failed assertion does under a replacement handler and under the default one, and
 * how four characters pack into a log tag. The replacement stores the condition text and a call
 * count in file-level variables, which the test reads after putting the previous handler back.
 */
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
std::string g_cond;
int g_calls = 0;
bool record_handler(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
{
  g_cond = cond;
  g_calls++;
  return false;
}
} // namespace

TEST(AssertHook, FailedAssertionReachesInstalledHandlerAndContinues)
{
  auto prev = tsg_assertion_handler;
  tsg_assertion_handler = &record_handler;
  int x = 1;
  G_ASSERT(x == 2);
  G_ASSERT(x == 1);
  tsg_assertion_handler = prev;
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_cond, "x == 2");
}

TEST(AssertHook, DefaultHandlerEndsProcessWithExitCodeOne)
{
  EXPECT_EXIT(G_ASSERT(1 == 2), testing::ExitedWithCode(1), "FATAL ERROR");
}

TEST(LogTags, FourCharacterTagHasFirstCharacterInLowestByte)
{
  // 'H' is 0x48 and ends up lowest, the final 'P' is 0x50 and ends up highest.
  EXPECT_EQ(tmv_make_tag("HTTP"), 0x50545448);
  EXPECT_EQ(tmv_make_tag("D3DE"), 0x45443344);
}
