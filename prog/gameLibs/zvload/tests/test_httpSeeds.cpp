/*
 * Tests the pool that hands out HTTP seed addresses for a game and remembers which seeds are in
 * use. A seed's tier decides who gets it: getSeed gives negative tiers first and then positive
 * ones in rising order, while tier 0 is the high band, given only by getHighSeed. Both mark what
 * they give in one shared set; recall releases a single seed, and getSeed clears the whole set
 * when nothing is left for it to give. Ids follow the order of first adding, which the tests rely
 * on.
 */
#include "zvd_httpSeeds.h"
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <stdlib.h>
#include <thread>

namespace
{
constexpr uint32_t NONE = ZvdHttpSeeds::NO_SEED;
}

// add raises a tier below 1 to 1, so -5 is stored as 1 and an ordinary seed cannot become forced
// or high-band. addSeed stores the tier as given.
TEST(ZvdHttpSeeds, TiersOfAddAndAddSeed)
{
  struct Case
  {
    bool ordinary; // add() rather than addSeed()
    int tier;
    int stored;
  } cases[] = {
    {true, 0, 1},
    {true, -5, 1},
    {true, -1, 1},
    {true, 1, 1},
    {true, 7, 7},
    {false, 0, 0},
    {false, -1, -1},
    {false, 3, 3},
  };
  for (const Case &c : cases)
  {
    ZvdHttpSeeds pool;
    if (c.ordinary)
      pool.add("http://s/", c.tier);
    else
      pool.addSeed("http://s/", c.tier);
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.tierOf(0), c.stored) << c.ordinary << " " << c.tier;
  }
}

TEST(ZvdHttpSeeds, SchemeIsAddedOnlyWhenThereIsNone)
{
  struct Case
  {
    const char *in;
    const char *stored;
  } cases[] = {
    {"seed.example/files", "http://seed.example/files"},
    {"seed", "http://seed"},
    {"http://seed/x", "http://seed/x"},
    {"https://seed/x", "https://seed/x"},
    {"ftp://seed", "ftp://seed"},
    // The text before the first ':' counts as the scheme, so a host with a port stays as it is.
    {"seed.example:8080/files", "seed.example:8080/files"},
    {":8080/files", "http://:8080/files"},
  };
  for (const Case &c : cases)
  {
    ZvdHttpSeeds pool;
    pool.add(c.in, 1);
    EXPECT_EQ(pool.url(0), c.stored) << c.in;
  }
  ZvdHttpSeeds pool;
  pool.add("", 1);
  pool.addSeed("", -1);
  EXPECT_EQ(pool.size(), 0u);
  // The same seed given with and without its scheme is one seed.
  pool.add("seed/x", 1);
  // Seeds are compared after the scheme is added, so this finds the entry made above and only
  // moves it from tier 1 to 2.
  pool.add("http://seed/x", 2);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.tierOf(0), 2);
}

TEST(ZvdHttpSeeds, ReAddingMovesTheSeedAndKeepsItsUse)
{
  ZvdHttpSeeds pool;
  pool.add("http://a/", 1);
  pool.add("http://b/", 1);
  // Two calls take both seeds, whichever comes first, so the checks below do not depend on the
  // choice within a tier.
  EXPECT_FALSE(pool.getSeed("", "").empty());
  EXPECT_FALSE(pool.getSeed("", "").empty());
  ASSERT_EQ(pool.inUseCount(), 2u);

  // The seed keeps id 0 and its in-use mark while its tier goes from 1 to 4. Neither tier then has
  // a free seed: b is still in use in 1, and a in 4.
  pool.add("http://a/", 4);
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.tierOf(0), 4);
  EXPECT_EQ(pool.tierOf(1), 1);
  EXPECT_TRUE(pool.inUse(0));
  EXPECT_EQ(pool.getFreeSeedId(1), NONE);
  EXPECT_EQ(pool.getFreeSeedId(4), NONE);

  // Moved into the high-band tier it is no longer an ordinary seed.
  pool.addSeed("http://b/", 0);
  EXPECT_TRUE(pool.isHighSeed("http://b/P/V"));
  EXPECT_FALSE(pool.isHighSeed("http://a/P/V"));
}

TEST(ZvdHttpSeeds, ForcedSeedComesFirstThenLowerTiers)
{
  // The seeds are added out of tier order, so the sequence below can come only from the tiers.
  ZvdHttpSeeds pool;
  pool.add("http://three/", 3);
  pool.add("http://one/", 1);
  pool.addSeed("http://forced/", -1);
  pool.addSeed("http://high/", 0);
  EXPECT_EQ(pool.getSeed("P", "V"), "http://forced/P/V");
  EXPECT_EQ(pool.getSeed("P", "V"), "http://one/P/V");
  EXPECT_EQ(pool.getSeed("P", "V"), "http://three/P/V");
  // Every ordinary and forced seed is in use: the set is cleared and the rotation starts again.
  EXPECT_EQ(pool.getSeed("P", "V"), "http://forced/P/V");
  // The count is 1 and not 0 because the seed given after the clearing is marked again.
  EXPECT_EQ(pool.inUseCount(), 1u);
}

TEST(ZvdHttpSeeds, HighBandSeedsOnlyThroughGetHighSeed)
{
  ZvdHttpSeeds pool;
  pool.addSeed("http://high/", 0);
  EXPECT_EQ(pool.getSeed("P", "V"), "");
  EXPECT_EQ(pool.inUseCount(), 0u);
  EXPECT_EQ(pool.getHighSeed("P", "V"), "http://high/P/V");
  EXPECT_TRUE(pool.inUse(0));
  // Unlike getSeed, getHighSeed does not clear the set when its seeds run out; it gives an empty
  // string until the seed is released.
  EXPECT_EQ(pool.getHighSeed("P", "V"), "");
  // With only the high-band seed in use, getSeed clears the set and still has nothing to give.
  EXPECT_EQ(pool.getSeed("P", "V"), "");
  EXPECT_EQ(pool.inUseCount(), 0u);
}

TEST(ZvdHttpSeeds, ClearingFreesHighBandSeedsToo)
{
  ZvdHttpSeeds pool;
  pool.add("http://one/", 1);
  pool.addSeed("http://high/", 0);
  EXPECT_EQ(pool.getHighSeed("", ""), "http://high/");
  EXPECT_EQ(pool.getSeed("", ""), "http://one/");
  EXPECT_EQ(pool.inUseCount(), 2u);
  // The only ordinary seed is in use, so this call clears both marks and then takes the same seed
  // again. That leaves the high-band seed, id 1, free.
  EXPECT_EQ(pool.getSeed("", ""), "http://one/");
  EXPECT_FALSE(pool.inUse(1));
  EXPECT_EQ(pool.getHighSeed("", ""), "http://high/");
}

TEST(ZvdHttpSeeds, EmptyPoolGivesNothing)
{
  ZvdHttpSeeds pool;
  EXPECT_EQ(pool.getSeed("P", "V"), "");
  EXPECT_EQ(pool.getHighSeed("P", "V"), "");
  EXPECT_EQ(pool.getFreeSeedId(1), NONE);
  EXPECT_EQ(pool.getFreeSeed(1, "P", "V"), "");
  EXPECT_FALSE(pool.isHighSeed("http://x/"));
  EXPECT_EQ(pool.recall("http://x/"), NONE);
  // An id outside the pool is answered with a fixed value instead of an error.
  EXPECT_EQ(pool.tierOf(0), ZvdHttpSeeds::NO_TIER);
  EXPECT_EQ(pool.url(0), "");
}

TEST(ZvdHttpSeeds, UrlOfOneGame)
{
  struct Case
  {
    // Joining puts exactly one slash between parts, whether or not the base ends with one or the
    // part begins with one. An empty part is skipped together with its slash.
    const char *base, *part1, *part2, *url;
  } cases[] = {
    {"http://s/games", "P", "V", "http://s/games/P/V"},
    {"http://s/games/", "P", "V", "http://s/games/P/V"},
    {"http://s/games", "/P", "V", "http://s/games/P/V"},
    {"http://s/games", "P", "", "http://s/games/P"},
    {"http://s/games", "", "", "http://s/games"},
    {"http://s/games", "", "V", "http://s/games/V"},
    {"http://s", "P", "1.0.2", "http://s/P/1.0.2"},
  };
  for (const Case &c : cases)
  {
    ZvdHttpSeeds pool;
    pool.add(c.base, 1);
    EXPECT_EQ(pool.getFreeSeed(1, c.part1, c.part2), c.url) << c.base << " " << c.part1 << " " << c.part2;
    EXPECT_TRUE(pool.inUse(0));
  }
}

// The seed's address must be a prefix of the given one, compared as plain text. The host's letter
// case therefore matters, and an address one letter shorter than the base does not match.
TEST(ZvdHttpSeeds, IsHighSeedComparesThePrefix)
{
  ZvdHttpSeeds pool;
  pool.addSeed("http://high/base", 0);
  pool.add("http://ordinary/", 1);
  struct Case
  {
    const char *url;
    bool high;
  } cases[] = {
    {"http://high/base/P/V", true},
    {"http://high/base", true},
    {"http://high/bas", false},
    {"http://HIGH/base/P/V", false},
    {"http://ordinary/P/V", false},
    {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pool.isHighSeed(c.url), c.high) << c.url;
}

TEST(ZvdHttpSeeds, RecallGivesBackTheSeedUnderTheUrl)
{
  ZvdHttpSeeds pool;
  pool.add("http://a/", 1);
  pool.add("http://b/", 1);
  const std::string first = pool.getSeed("P", "V");
  // Either seed may come first within the tier, so the id is worked out from the address given.
  const uint32_t id = first == "http://a/P/V" ? 0 : 1;
  ASSERT_TRUE(pool.inUse(id));

  EXPECT_EQ(pool.recall("http://elsewhere/P/V"), NONE);
  EXPECT_EQ(pool.inUseCount(), 1u);
  EXPECT_EQ(pool.recall(first), id);
  EXPECT_EQ(pool.inUseCount(), 0u);
  // A seed not in use is still found.
  EXPECT_EQ(pool.recall(first), id);
  // The base address alone is enough to find a seed, without the game's parts after it.
  EXPECT_EQ(pool.recall("http://b/"), 1u);
}

TEST(ZvdHttpSeeds, FreeSeedIsChosenAmongTheFreeOnes)
{
  ZvdHttpSeeds pool;
  for (const char *u : {"http://a/", "http://b/", "http://c/"})
    pool.add(u, 1);
  srand(7);
  std::set<uint32_t> seen;
  // getFreeSeedId only looks and marks nothing, so all three seeds stay free for every draw. With
  // equal chances, 60 draws would miss one of them less than once in a billion runs.
  for (int i = 0; i < 60; ++i)
  {
    const uint32_t id = pool.getFreeSeedId(1);
    ASSERT_LT(id, 3u);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 3u);
  // getFreeSeed does mark its choice, so two calls leave exactly one seed for the lookup that
  // follows.
  pool.getFreeSeed(1, "", "");
  pool.getFreeSeed(1, "", "");
  const uint32_t last = pool.getFreeSeedId(1);
  ASSERT_LT(last, 3u);
  EXPECT_FALSE(pool.inUse(last));
  pool.getFreeSeed(1, "", "");
  EXPECT_EQ(pool.getFreeSeedId(1), NONE);
}

TEST(ZvdHttpSeeds, OperationsFromSeveralThreads)
{
  ZvdHttpSeeds pool;
  pool.addSeed("http://high/", 0);
  std::atomic<int> handedOut{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, &handedOut, t] {
      for (int i = 0; i < 500; ++i)
      {
        // The threads share 16 names and keep moving them between tiers 1 and 3, so seeds are
        // re-added while other threads hold or recall them.
        pool.add("http://s" + std::to_string((t * 500 + i) % 16) + "/", 1 + i % 3);
        const std::string s = pool.getSeed("P", "V");
        if (!s.empty())
        {
          ++handedOut;
          pool.isHighSeed(s);
          pool.recall(s);
        }
        // Nothing recalls the high-band seed here; it becomes free only when some thread's getSeed
        // clears the set.
        pool.getHighSeed("P", "V");
      }
    });
  for (std::thread &t : threads)
    t.join();
  // The 16 shared names and the high-band seed make 17, however often each was added.
  EXPECT_EQ(pool.size(), 17u);
  // How many calls got a seed depends on how the threads interleave, so only a lower bound is
  // checked.
  EXPECT_GT(handedOut.load(), 0);
  // Id 0 is the high-band seed added before the threads started, with tier 0, so the loop begins
  // at 1.
  for (uint32_t id = 1; id < 17; ++id)
    EXPECT_GE(pool.tierOf(id), 1);
}
