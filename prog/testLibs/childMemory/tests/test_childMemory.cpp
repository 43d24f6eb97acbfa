// The measuring child: it tells the work's answer and its memory's growth, and it refuses to fork while another
// thread runs (a lock held there would stay held in the child).
#include <childMemory/childMemory.h>
#include <gtest/gtest.h>
#include <atomic>
#include <string.h>
#include <thread>
#include <vector>

TEST(ChildMemory, TellsTheAnswerAndTheGrowth)
{
  const ChildMemory small = child_memory_of([] { return false; });
  EXPECT_TRUE(small.ran);
  EXPECT_FALSE(small.result);
  EXPECT_LT(small.peakGrowthKb, 8 * 1024);
  const ChildMemory big = child_memory_of(
    []
    {
      std::vector<char> v(64 << 20);
      memset(v.data(), 1, v.size());
      return v[v.size() - 1] == 1;
    });
  EXPECT_TRUE(big.ran);
  EXPECT_TRUE(big.result);
  EXPECT_GE(big.peakGrowthKb, 60 * 1024);
}

TEST(ChildMemory, RefusesWhileAnotherThreadRuns)
{
  std::atomic<bool> stop{false};
  std::thread other(
    [&]
    {
      while (!stop)
        std::this_thread::yield();
    });
  testing::internal::CaptureStderr();
  const ChildMemory m = child_memory_of([] { return true; });
  const std::string err = testing::internal::GetCapturedStderr();
  stop = true;
  other.join();
  EXPECT_FALSE(m.ran);
  EXPECT_NE(err.find("2 threads run in this process"), std::string::npos) << err;
  EXPECT_TRUE(child_memory_of([] { return true; }).ran);
}
