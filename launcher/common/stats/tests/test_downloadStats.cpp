/*
 * The queries are tested through tables: a row names a member function, its argument and the
 * expected value, and check calls it on the given list. The tests cover the empty list, the choice
 * of newest samples, values near the top of the range and the dropping of the oldest sample.
 */
#include "downloadStats.h"
#include <gtest/gtest.h>
#include <functional>
#include <stdint.h>

namespace
{
using Query = uint64_t (DownloadStats::*)(unsigned long) const;
struct Row
{
  const char *what;
  Query query;
  unsigned long n;
  uint64_t expected;
};

void check(const DownloadStats &s, std::initializer_list<Row> rows)
{
  for (const Row &r : rows)
  {
    // Names the query and its argument in a failure message, as all rows share one comparison.
    SCOPED_TRACE(testing::Message() << r.what << "(" << r.n << ")");
    EXPECT_EQ((s.*r.query)(r.n), r.expected);
  }
}
} // namespace

TEST(DownloadStats, EveryQueryOfAnEmptyListIsZero)
{
  DownloadStats s;
  for (unsigned long n : {0ul, 1ul, 7ul})
    check(s, {{"p2pAvg", &DownloadStats::p2pAvg, n, 0}, {"httpAvg", &DownloadStats::httpAvg, n, 0},
               {"totalAvg", &DownloadStats::totalAvg, n, 0}, {"p2pMin", &DownloadStats::p2pMin, n, 0},
               {"httpMin", &DownloadStats::httpMin, n, 0}, {"totalMin", &DownloadStats::totalMin, n, 0},
               {"p2pMax", &DownloadStats::p2pMax, n, 0}, {"httpMax", &DownloadStats::httpMax, n, 0},
               {"totalMax", &DownloadStats::totalMax, n, 0}});
}

TEST(DownloadStats, QueriesLookAtTheNewestSamples)
{
  DownloadStats s;
  s.push(100, 0);
  s.push(300, 0);
  s.push(0, 50);
  // From the newest, the peer-to-peer values are 0, 300, 100 and the totals 50, 300, 100. Hence
  // the total average over two is 350 / 2 = 175.
  check(s, {{"p2pMax", &DownloadStats::p2pMax, 2, 300}, {"p2pMin", &DownloadStats::p2pMin, 2, 0},
             {"p2pMin", &DownloadStats::p2pMin, 0, 0}, {"p2pAvg", &DownloadStats::p2pAvg, 0, 133},
             {"p2pAvg", &DownloadStats::p2pAvg, 6, 66}, {"httpMax", &DownloadStats::httpMax, 1, 50},
             {"totalMin", &DownloadStats::totalMin, 1, 50}, {"totalMin", &DownloadStats::totalMin, 10, 50},
             {"totalMax", &DownloadStats::totalMax, 10, 300}, {"totalAvg", &DownloadStats::totalAvg, 2, 175}});

  DownloadStats two;
  two.push(100, 0);
  two.push(300, 0);
  check(two, {{"p2pMax", &DownloadStats::p2pMax, 1, 300}, {"p2pMin", &DownloadStats::p2pMin, 1, 300},
               {"p2pMin", &DownloadStats::p2pMin, 0, 100}, {"p2pAvg", &DownloadStats::p2pAvg, 0, 200},
               {"p2pAvg", &DownloadStats::p2pAvg, 4, 100}});

  DownloadStats ten;
  for (int i = 0; i < 10; i++)
    ten.push(1000, 0);
  // Ten samples divided by the 20 asked for: 10000 / 20 = 500.
  check(ten, {{"p2pAvg", &DownloadStats::p2pAvg, 20, 500}});
}

TEST(DownloadStats, LargeValuesCompareAndAverageAsUnsigned)
{
  DownloadStats s;
  s.push(0, UINT64_MAX - 1);
  s.push(0, 5);
  // The sum is 2^64 + 3, which no longer fits in 64 bits; halved and rounded down it gives 2^63 +
  // 1.
  check(s, {{"httpMax", &DownloadStats::httpMax, 0, UINT64_MAX - 1}, {"httpMin", &DownloadStats::httpMin, 0, 5},
             {"httpAvg", &DownloadStats::httpAvg, 0, (uint64_t(1) << 63) + 1}});
}

TEST(DownloadStats, TheOldestSampleGoesAtTheLimit)
{
  DownloadStats s;
  // Pushes the values 1 to 43201, one more than the list holds, so only the 1 drops out and the
  // minimum becomes 2.
  for (uint64_t i = 0; i <= DownloadStats::MAX_SAMPLES; i++)
    s.push(i + 1, 0);
  EXPECT_EQ(s.count(), DownloadStats::MAX_SAMPLES);
  check(s, {{"p2pMin", &DownloadStats::p2pMin, 0, 2}, {"p2pMax", &DownloadStats::p2pMax, 0, 43201},
             {"p2pMin", &DownloadStats::p2pMin, 1, 43201}});
}
