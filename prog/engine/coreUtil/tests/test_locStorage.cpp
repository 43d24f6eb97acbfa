// The key hash, the hash-keyed string store and the containers moved under it.
#include "../locHash.h"
#include "../locStringTable.h"
#include <generic/tmv_hashedKeyMap.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

TEST(LocHash, KnownValuesAndTheZeroRule)
{
  EXPECT_EQ(loc_hash_key(""), 0x5f4f91bca1e260baull);
  EXPECT_EQ(loc_hash_key("abc"), 0x52c8fdf2c022f3c2ull);
  EXPECT_EQ(loc_hash_key("abcd"), 0xb3641c823efa75b9ull);
  // A hasher that gives 0 makes the zero rule visible: loc_hash_key turns 0 into LOC_HASH_OF_ZERO.
  loc_key_hasher = [](const char *, size_t) -> uint64_t { return 0; };
  EXPECT_EQ(loc_hash_key("anything"), LOC_HASH_OF_ZERO);
  // The hasher is global and no fixture restores it here; left in place, the one above would give
  // later keys one and the same hash.
  loc_key_hasher = &loc_wyhash_key;
}

TEST(LocStringTable, GrowsByTheLoadRule)
{
  LocStringTable t;
  EXPECT_EQ(t.slotCount(), 1u);
  EXPECT_EQ(t.find(1), nullptr);
  std::vector<std::pair<int, uint32_t>> grew;
  for (int i = 1; i <= 24; i++)
  {
    const uint32_t before = t.slotCount();
    const std::string s = "text" + std::to_string(i);
    // The multiplier is odd, so modulo 2^64 the 24 hashes are distinct and none is 0.
    t.tryAddString(uint64_t(i) * 0x9e3779b97f4a7c15ull, s.c_str(), s.size(), nullptr);
    if (t.slotCount() != before)
      grew.push_back({i, t.slotCount()});
  }
  // Each pair is the insertion that grew the table and the new slot count. It grows once the new
  // text would fill three quarters of the slots: the 12th text in 16 slots doubles them to 32, the
  // 11th did not.
  const std::vector<std::pair<int, uint32_t>> expected = {{1, 4}, {3, 8}, {6, 16}, {12, 32}, {24, 64}};
  EXPECT_EQ(grew, expected);
  EXPECT_EQ(t.size(), 24u);
  for (int i = 1; i <= 24; i++)
    EXPECT_STREQ(t.find(uint64_t(i) * 0x9e3779b97f4a7c15ull), ("text" + std::to_string(i)).c_str());
}

TEST(LocStringTable, OneTextPerHash)
{
  LocStringTable t;
  bool differs = true;
  const char *first = t.tryAddString(7, "abc", 3, &differs);
  EXPECT_FALSE(differs);
  EXPECT_EQ(t.tryAddString(7, "abc", 3, &differs), first);
  EXPECT_FALSE(differs);
  // A prefix, a longer text and one of equal length: both the length and the bytes have to be
  // compared.
  for (const char *other : {"ab", "abcd", "abd"})
  {
    EXPECT_EQ(t.tryAddString(7, other, strlen(other), &differs), first);
    EXPECT_TRUE(differs) << other;
  }
  EXPECT_STREQ(first, "abc");

  // setString replaces the text of a hash; the earlier bytes stay where they were.
  char *room = t.setString(7, 4);
  // The 4 given to setString counts the closing zero, which the caller writes; tryAddString's 3
  // for "abc" does not.
  memcpy(room, "xyz", 4);
  EXPECT_STREQ(t.find(7), "xyz");
  EXPECT_STREQ(first, "abc");
  EXPECT_EQ(t.size(), 1u);

  // A text longer than the largest page gets a page of its own.
  const std::string big(100000, 'b');
  EXPECT_EQ(std::string(t.tryAddString(9, big.c_str(), big.size(), nullptr)), big);
  EXPECT_STREQ(t.find(7), "xyz");

  const uint32_t slots = t.slotCount();
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.slotCount(), slots);
  EXPECT_EQ(t.find(7), nullptr);
  EXPECT_STREQ(t.tryAddString(7, "new", 3, nullptr), "new");
}

TEST(HashedKeyMap, FindInsertClearAndWalk)
{
  HashedKeyMap<uint64_t, uint32_t> m;
  EXPECT_EQ(m.find(5), nullptr);
  // Keys that share their low bits probe past each other and wrap around.
  for (uint32_t i = 1; i <= 10; i++)
    m.insert(uint64_t(i) << 32 | 3, i);
  for (uint32_t i = 1; i <= 10; i++)
    ASSERT_NE(m.find(uint64_t(i) << 32 | 3), nullptr) << i;
  EXPECT_EQ(*m.find(uint64_t(7) << 32 | 3), 7u);
  *m.find(uint64_t(7) << 32 | 3) = 70;
  uint32_t sum = 0, n = 0;
  m.forEach([&](uint64_t, uint32_t v) { sum += v, n++; });
  EXPECT_EQ(n, 10u);
  // The numbers 1 to 10 add up to 55, and writing through find() turned the 7 into 70, so the sum
  // is 118.
  EXPECT_EQ(sum, 55u - 7 + 70);
  const uint32_t cap = m.capacity();
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.capacity(), cap);
  EXPECT_EQ(m.find(uint64_t(7) << 32 | 3), nullptr);
}
