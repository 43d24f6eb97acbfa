// The per-peer log line limit: the first lines of a key in a minute pass, the rest are counted and reported once.
#include "zvd_lineLimit.h"
#include <gtest/gtest.h>
#include <vector>

using Clock = ZvdLineLimit::Clock;

TEST(LineLimit, TheFirstLinesOfAKeyPassAndTheRestAreCountedOnce)
{
  ZvdLineLimit limit;
  const Clock::time_point t0 = Clock::now();
  std::string report;
  int passed = 0;
  for (int i = 0; i < 1000; ++i)
    passed += limit.admit("peer 10.0.0.1, invalid_request", report, t0);
  EXPECT_EQ(passed, ZvdLineLimit::LINES_PER_MINUTE);
  // Another peer and another kind of line have limits of their own.
  EXPECT_TRUE(limit.admit("peer 10.0.0.2, invalid_request", report, t0));
  EXPECT_TRUE(limit.admit("peer 10.0.0.1, peer_error", report, t0));

  std::vector<std::string> lines;
  limit.flush([&](const std::string &l) { lines.push_back(l); }, t0 + std::chrono::seconds(30));
  EXPECT_TRUE(lines.empty()); // the minute has not passed
  limit.flush([&](const std::string &l) { lines.push_back(l); }, t0 + std::chrono::seconds(61));
  ASSERT_EQ(lines.size(), 1u); // the keys with nothing held back report nothing
  EXPECT_EQ(lines[0], "peer 10.0.0.1, invalid_request: 997 more like this");
  lines.clear();
  limit.flush([&](const std::string &l) { lines.push_back(l); }, t0 + std::chrono::seconds(200));
  EXPECT_TRUE(lines.empty()); // counted once
  // A new minute starts afresh.
  EXPECT_TRUE(limit.admit("peer 10.0.0.1, invalid_request", report, t0 + std::chrono::seconds(200)));
}

TEST(LineLimit, AKeyThatGoesOnReportsItsHeldLinesBeforeItsNextLine)
{
  ZvdLineLimit limit;
  const Clock::time_point t0 = Clock::now();
  std::string report;
  for (int i = 0; i < 10; ++i)
    limit.admit("k", report, t0);
  EXPECT_TRUE(limit.admit("k", report, t0 + std::chrono::minutes(2)));
  EXPECT_EQ(report, "k: 7 more like this");
  limit.admit("k", report, t0 + std::chrono::minutes(2));
  EXPECT_EQ(report, "");
}

TEST(LineLimit, ManyPeersKeepTheKeysBounded)
{
  ZvdLineLimit limit;
  const Clock::time_point t0 = Clock::now();
  std::string report;
  for (size_t i = 0; i < 3 * ZvdLineLimit::MAX_KEYS; ++i)
    EXPECT_TRUE(limit.admit("peer " + std::to_string(i), report, t0 + std::chrono::milliseconds(i)));
  std::vector<std::string> lines;
  limit.flush([&](const std::string &l) { lines.push_back(l); }, t0 + std::chrono::minutes(5));
  EXPECT_TRUE(lines.empty());
}
