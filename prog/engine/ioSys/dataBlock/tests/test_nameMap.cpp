/*
 * Checks the hash map that gives names their ids, the operations on shared name maps, and the
 * array insert helper. Names get ids in the order they are added, their texts go to pages that do
 * not move, and a separate hash table leads from a text back to its id. Much of this is checked
 * through the map's internal fields and exact capacities, so a change of growth or hashing shows
 * up here even where lookups still work. The shared map tests build maps with map_of and destroy
 * them by hand. The insert tests follow one array through successive calls that may each replace
 * its pointer.
 */
#include "../blk_binFormat.h"
#include <generic/tmv_oaHashNameMap.h>
#include <generic/tmv_tabInsert.h>
#include <gtest/gtest.h>
#include <ioSys/tmv_dbNameMap.h>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using CaseMap = OAHashNameMap<true>;
using FnvMap = OAHashNameMap<false, FNV1AOAHasher<false>>;

// Two names of one default-hasher hash (found by search, checked below).
static const char *const COLL_A = "n31647";
// If the default hasher changes, a new pair has to be searched for: the collision test means
// something only while both hash alike, which the constants test checks.
static const char *const COLL_B = "n124858";

// Every id of the map is found by its text (unless listed in `unindexed`), and every text reads back.
template <typename Map>
static void expect_consistent(const Map &m, const std::vector<std::string> &names)
{
  // The names must be distinct, since a repeated text would be found under its first id. A count
  // mismatch stops the function before it asks for ids that do not exist.
  ASSERT_EQ(m.nameCount(), names.size());
  for (size_t i = 0; i < names.size(); i++)
  {
    unsigned len = 0;
    ASSERT_STREQ(m.getName(int(i), &len), names[i].c_str());
    EXPECT_EQ(len, names[i].size());
    EXPECT_EQ(m.getNameId(names[i].c_str(), names[i].size()), int(i)) << names[i];
  }
}

TEST(NameMapHash, ConstantsOfTheThreeHashers)
{
  EXPECT_EQ(tmv_wyhash::seed_mix(1), 0x38F94C439AC36243ull);
  EXPECT_EQ(DBNameMapBase::string_hash(""), 0x260F4037u);
  EXPECT_EQ(CaseMap::string_hash(""), 0x811C9DC5u);
  EXPECT_EQ(FnvMap::string_hash(""), 0x811C9DC5u);
  // Published FNV-1a 32-bit vectors.
  EXPECT_EQ(FnvMap::string_hash("a"), 0xE40C292Cu);
  EXPECT_EQ(FnvMap::string_hash("foobar"), 0xBF9CF968u);
  // The case-insensitive map folds letters before hashing, so "FooBar" gets the value of "foobar".
  EXPECT_EQ(CaseMap::string_hash("FooBar"), 0xBF9CF968u);
  EXPECT_EQ(DBNameMapBase::string_hash(COLL_A), DBNameMapBase::string_hash(COLL_B));
  EXPECT_EQ(DBNameMapBase::string_hash(COLL_A), 0xF4997B3Eu);
  // A hash of 0 is replaced by one with just the top bit set.
  EXPECT_EQ(oa_nonzero_hash(0), 0x80000000u);
}

TEST(NameMapHash, EveryLengthClassHashesAllItsBytes)
{
  // Lengths cover the short (0-3, 4-16), middle (17-48) and long (>48) paths; a changed byte changes the hash.
  std::string s(200, 'x');
  // The step of 7 gives 1, 8, 15, 22 and so on up to 197, which reaches each of the listed paths.
  for (size_t len = 1; len < s.size(); len += 7)
    for (size_t pos : {size_t(0), len / 2, len - 1})
    {
      // The text is all x, so writing y at the first, middle or last place is a real change. At
      // length 1 the three places are the same byte.
      std::string t = s.substr(0, len);
      const uint32_t h = DBNameMapBase::string_hash(t.c_str(), len);
      t[pos] = 'y';
      EXPECT_NE(h, DBNameMapBase::string_hash(t.c_str(), len)) << len << " " << pos;
    }
}

TEST(NameMap, NewMapOwnsNothingAndGrowsAtTheStatedCounts)
{
  DBNameMap m;
  EXPECT_EQ(m.getNameId("a"), -1);
  // A map without a table points its hash array at its own counter and reports a capacity of 1, so
  // a lookup works before anything is allocated.
  EXPECT_EQ(m.slotHashes, &m.usedSlots);
  EXPECT_EQ(m.entries.data(), nullptr);
  EXPECT_EQ(m.totalAllocated(), 0u);
  EXPECT_EQ(m.tableCapacity(), 1u);

  std::map<int, uint32_t> cap_after; // name count -> table capacity
  for (int i = 0; i < 12; i++)
  {
    EXPECT_EQ(m.addNameId(("name" + std::to_string(i)).c_str()), i);
    cap_after[i + 1] = m.tableCapacity();
  }
  // The table doubles when the count reaches three quarters of it: 3 of 4 gives 8, 6 of 8 gives
  // 16, and 12 of 16 gives 32.
  EXPECT_EQ(cap_after[1], 4u);
  EXPECT_EQ(cap_after[2], 4u);
  EXPECT_EQ(cap_after[3], 8u);
  EXPECT_EQ(cap_after[5], 8u);
  EXPECT_EQ(cap_after[6], 16u);
  EXPECT_EQ(cap_after[11], 16u);
  EXPECT_EQ(cap_after[12], 32u);
  // Only text pages are counted. The twelve names take 10 * 6 + 2 * 7 = 74 bytes with their zeros
  // and fit the first page.
  EXPECT_EQ(m.totalAllocated(), 256u);
}

TEST(NameMap, LookupRules)
{
  DBNameMap m;
  EXPECT_EQ(m.addNameId(nullptr), -1);
  EXPECT_EQ(m.getNameId(nullptr), -1);
  EXPECT_EQ(m.nameCount(), 0u);

  EXPECT_EQ(m.addNameId("abc"), 0);
  EXPECT_EQ(m.addNameId(""), 1);
  EXPECT_EQ(m.addNameId("abc"), 0);
  EXPECT_EQ(m.nameCount(), 2u);
  EXPECT_EQ(m.getNameId(""), 1);
  EXPECT_EQ(m.getNameId("ab"), -1);
  EXPECT_EQ(m.getNameId("abcd"), -1);
  // An explicit length cuts the text: here "ab" is looked up, which is no name, while "abcd" cut
  // to 3 finds "abc".
  EXPECT_EQ(m.getNameId("abc", 2), -1);
  EXPECT_EQ(m.getNameId("abcd", 3), 0);
  EXPECT_EQ(m.getName(-1), nullptr);
  EXPECT_EQ(m.getName(2), nullptr);
  EXPECT_TRUE(m.string_equal("abc", 3, 0));
  EXPECT_FALSE(m.string_equal("abd", 3, 0));

  // Text with an embedded zero byte is a name of its own length.
  EXPECT_EQ(m.addNameId("x\0y", 3), 2);
  EXPECT_EQ(m.getNameId("x", 1), -1);
  EXPECT_EQ(m.getNameId("x\0y", 3), 2);

  // addString appends without a search or an index entry, so a second "abc" gets id 3 while
  // lookups still lead to id 0. The id is used up, and the next new name gets 4.
  const int s = m.addString("abc");
  EXPECT_EQ(s, 3);
  EXPECT_STREQ(m.getName(s), "abc");
  EXPECT_EQ(m.getNameId("abc"), 0);
  EXPECT_EQ(m.addNameId("unindexed"), 4);
}

TEST(NameMap, CollisionModeIsEnteredOnceAndKeptForGood)
{
  DBNameMap m;
  m.addNameId("other");
  EXPECT_EQ(m.addNameId(COLL_A), 1);
  EXPECT_TRUE(m.noCollisions());
  // The hash matches that of the stored name, so the texts themselves must be compared even before
  // a collision has been recorded.
  EXPECT_EQ(m.getNameId(COLL_B), -1);
  EXPECT_TRUE(m.noCollisions()); // a lookup changes nothing
  // The second name with the same hash switches the map over, and from then on both are told apart
  // by their texts.
  EXPECT_EQ(m.addNameId(COLL_B), 2);
  EXPECT_FALSE(m.noCollisions());
  EXPECT_EQ(m.getNameId(COLL_A), 1);
  EXPECT_EQ(m.getNameId(COLL_B), 2);
  // The map grows to 43 names, so the table is rebuilt at larger sizes with the colliding pair in
  // it.
  for (int i = 0; i < 40; i++)
    m.addNameId(("fill" + std::to_string(i)).c_str());
  EXPECT_EQ(m.getNameId(COLL_A), 1);
  EXPECT_EQ(m.getNameId(COLL_B), 2);

  // COLL_B moves from id 2 to 1, the id its twin just had, so the index must drop one of two equal
  // hashes and renumber the other.
  m.erase(1);
  EXPECT_EQ(m.getNameId(COLL_A), -1);
  EXPECT_EQ(m.getNameId(COLL_B), 1);
  EXPECT_FALSE(m.noCollisions());
  // Neither reset nor clear brings the faster mode back, although no names are left.
  m.reset(true);
  EXPECT_FALSE(m.noCollisions());
  m.clear();
  EXPECT_FALSE(m.noCollisions());
  EXPECT_EQ(m.getNameId(COLL_B), -1);
  EXPECT_EQ(m.addNameId(COLL_B), 0);
  EXPECT_EQ(m.addNameId(COLL_A), 1);
}

TEST(NameMap, CaseInsensitiveConfigurationFoldsAsciiOnly)
{
  CaseMap m;
  EXPECT_EQ(m.addNameId("Name"), 0);
  EXPECT_EQ(m.addNameId("NAME"), 0);
  EXPECT_EQ(m.getNameId("name"), 0);
  // The first spelling is the one kept.
  EXPECT_STREQ(m.getName(0), "Name");
  // The two bytes differ by 0x20 just as ASCII upper and lower case do, yet they stay two names.
  EXPECT_EQ(m.addNameId("\xC0"), 1);
  EXPECT_EQ(m.addNameId("\xE0"), 2);
  EXPECT_EQ(m.getNameId("NAMES"), -1);

  // Same hash, different texts: the map still tells them apart.
  EXPECT_EQ(CaseMap::string_hash("n512789"), CaseMap::string_hash("N749192"));
  EXPECT_EQ(m.addNameId("n512789"), 3);
  EXPECT_EQ(m.addNameId("N749192"), 4);
  EXPECT_FALSE(m.noCollisions());
  EXPECT_EQ(m.getNameId("N512789"), 3);

  DBNameMap cs;
  EXPECT_EQ(cs.addNameId("Name"), 0);
  EXPECT_EQ(cs.addNameId("NAME"), 1);
}

TEST(NameMap, EraseRenumbersLaterIds)
{
  DBNameMap m;
  std::vector<std::string> names;
  for (int i = 0; i < 20; i++)
  {
    names.push_back("k" + std::to_string(i));
    m.addNameId(names.back().c_str());
  }
  // Erasing drops the entry but leaves the text in its page, so the bytes in use do not change.
  const size_t used = m.totalUsed();
  m.erase(5);
  names.erase(names.begin() + 5);
  EXPECT_STREQ(m.getName(5), "k6");
  EXPECT_EQ(m.getNameId("k5"), -1);
  EXPECT_EQ(m.totalUsed(), used);
  expect_consistent(m, names);

  // Ids past the end are ignored, and the names stay as they were.
  m.erase(m.nameCount());
  m.erase(~0u);
  expect_consistent(m, names);

  // The last id needs no renumbering, while erasing the first moves all the others down by one.
  m.erase(m.nameCount() - 1);
  names.pop_back();
  m.erase(0);
  names.erase(names.begin());
  expect_consistent(m, names);
  // An erased name is new again: it goes to the end with id 17 instead of its old 0.
  EXPECT_EQ(m.addNameId("k0"), int(names.size()));
}

TEST(NameMap, RandomEditsAgreeWithAModel)
{
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  DBNameMap m;
  // The position of a name in this vector is the id the map must give it.
  std::vector<std::string> model;
  for (int step = 0; step < 4000; step++)
  {
    const int r = int(rng() % 10);
    if (r < 7)
    {
      // With 600 possible names and 4000 steps, many adds hit a name that is already there and
      // must return its present id.
      const std::string s = "v" + std::to_string(rng() % 600);
      auto it = std::find(model.begin(), model.end(), s);
      const int expect = it == model.end() ? int(model.size()) : int(it - model.begin());
      if (it == model.end())
        model.push_back(s);
      ASSERT_EQ(m.addNameId(s.c_str()), expect);
    }
    else if (r < 9 && !model.empty())
    {
      const uint32_t id = rng() % model.size();
      // An erase from the vector moves later elements down by one, the same renumbering the map
      // has to do.
      m.erase(id);
      model.erase(model.begin() + id);
    }
    else
      m.shrink_to_fit();
  }
  expect_consistent(m, model);
  // The table always keeps an empty slot and at most 3/4 of it in use.
  EXPECT_LE(m.usedSlots, 3 * m.tableCapacity() / 4);
}

TEST(NameMap, TextsAndPages)
{
  DBNameMap m;
  m.addNameId("short");
  const char *first = m.getName(0);
  std::string big(9000, 'q');
  EXPECT_EQ(m.addNameId(big.c_str()), 1);
  unsigned to_end = 0;
  const char *t = m.getStringDataUnsafe(1, to_end);
  EXPECT_EQ(std::string(t), big);
  // The 9000 characters and their zero fill what is left of the page, so a text this long does not
  // share its end with other names.
  EXPECT_EQ(to_end, 9001u);
  EXPECT_EQ(m.getName(0), first); // texts never move
  for (int i = 0; i < 2000; i++)
    m.addNameId(("p" + std::to_string(i)).c_str());
  EXPECT_EQ(m.getName(0), first);
  // "short" and the long text hold ids 0 and 1, so p0 is id 2 and p998 is id 1000.
  EXPECT_STREQ(m.getName(1000), "p998");
  EXPECT_GE(m.totalAllocated(), m.totalUsed());
}

TEST(NameMap, ResetReserveShrink)
{
  DBNameMap m;
  for (int i = 0; i < 100; i++)
    m.addNameId(("r" + std::to_string(i)).c_str());
  const uint32_t cap = m.tableCapacity();
  const uint32_t ecap = m.entries.capacity();
  // Keeps the hash table and the entry array for reuse but frees the text pages.
  m.reset(true);
  EXPECT_EQ(m.nameCount(), 0u);
  EXPECT_EQ(m.tableCapacity(), cap);
  EXPECT_EQ(m.entries.capacity(), ecap);
  EXPECT_EQ(m.totalAllocated(), 0u);
  EXPECT_EQ(m.getNameId("r1"), -1);
  EXPECT_EQ(m.addNameId("r1"), 0);
  // Gives the arrays back as well; the capacity is then 4, not the 1 of a new map.
  m.reset(false);
  EXPECT_EQ(m.tableCapacity(), 4u);
  EXPECT_EQ(m.entries.data(), nullptr);
  EXPECT_EQ(m.strings.pages.data(), nullptr);

  m.reserve(100);
  EXPECT_EQ(m.tableCapacity(), 256u); // 4 * 100 / 3 = 133
  EXPECT_GE(m.entries.capacity(), 100u);
  // A smaller reserve does not shrink the table.
  m.reserve(10);
  EXPECT_EQ(m.tableCapacity(), 256u);
  m.addNameId("a");
  m.shrink_to_fit();
  EXPECT_EQ(m.tableCapacity(), 4u);
  EXPECT_EQ(m.entries.capacity(), 2u);
  EXPECT_EQ(m.getNameId("a"), 0);
  // The result is the first power of two, at least 4, that is not below 4 * n / 3: 3 names need 4
  // slots, 4 names need 5 and so get 8.
  EXPECT_EQ(OAHashNameMap<false>::capacityFor(0), 4u);
  EXPECT_EQ(OAHashNameMap<false>::capacityFor(3), 4u);
  EXPECT_EQ(OAHashNameMap<false>::capacityFor(4), 8u);
}

TEST(Placeholder, Base64DigitsLeastSignificantFirst)
{
  // Each digit stands for 64 times the one before it: 65 is 1 + 1 * 64, hence "BB", and 2^30 is
  // 64^5, hence five A and a B.
  const std::pair<int, const char *> cases[] = {
    {0, "A"}, {63, "/"}, {64, "AB"}, {65, "BB"}, {4095, "//"}, {4096, "AAB"}, {1 << 30, "AAAAAB"}};
  for (auto &[n, text] : cases)
  {
    char buf[16];
    EXPECT_STREQ(make_placeholder_str(n, buf), text) << n;
  }
}

// The caller owns the map and gives it to destroy_db_names.
static DBNameMap *map_of(std::initializer_list<const char *> names)
{
  DBNameMap *m = dblk::create_db_names();
  for (const char *n : names)
    m->addNameId(n);
  return m;
}

static std::vector<std::string> names_of(const DBNameMap &m)
{
  std::vector<std::string> v;
  for (uint32_t i = 0; i < m.nameCount(); i++)
    v.push_back(m.getName(int(i)));
  return v;
}

// Names that are still used keep the id they had in prev. New names take the places of removed
// ones in the order of used, and the rest go to the end. A place that stays empty before a kept
// name gets a placeholder, so the ids after it do not move.
TEST(SharedNameMaps, ShrinkSavingOrder)
{
  struct Case
  {
    std::initializer_list<const char *> prev, used;
    std::vector<std::string> result;
    uint32_t added, removed, placeholders;
  };
  // For x, y, b against A, b: b keeps id 2, A takes place 0, and place 1 needs a placeholder. The
  // first one, "A", is already a name, so the next, "B", is used.
  const Case cases[] = {
    {{"a", "b", "c"}, {"a", "c", "d"}, {"a", "d", "c"}, 1, 1, 0},
    {{"a", "b", "c"}, {"c"}, {"A", "B", "c"}, 0, 2, 2},
    {{"a", "b"}, {"b", "c", "d"}, {"c", "b", "d"}, 2, 1, 0},
    {{"a", "b"}, {"A", "b"}, {"A", "b"}, 1, 1, 0},
    {{"x", "b"}, {"A", "b", "C"}, {"A", "b", "C"}, 2, 1, 0},
    {{"x", "y", "b"}, {"A", "b"}, {"A", "B", "b"}, 1, 2, 1},
    {{}, {"q", "r"}, {"q", "r"}, 2, 0, 0},
    // A name listed twice in prev keeps its first id; the second place is a hole.
    {{"a", "a", "c"}, {"a", "c"}, {"a", "A", "c"}, 0, 1, 1},
  };
  for (const Case &c : cases)
  {
    DBNameMap *prev = map_of({});
    // addNameId would return the first id for a repeated name, so the text and its index entry are
    // added separately to get the same name in two places.
    for (const char *n : c.prev)
      prev->addString(n), prev->insertHashUnsafe(DBNameMap::string_hash(n), prev->nameCount() - 1);
    DBNameMap *used = map_of(c.used);
    dblk::ShrinkStats st;
    DBNameMap *res = dblk::shrink_names_saving_order(*used, *prev, st);
    EXPECT_EQ(names_of(*res), c.result);
    EXPECT_EQ(st.added, c.added);
    EXPECT_EQ(st.removed, c.removed);
    EXPECT_EQ(st.placeholders, c.placeholders);
    // Finding each name under its own id also proves that no placeholder repeats a real name.
    for (uint32_t i = 0; i < res->nameCount(); i++)
      EXPECT_EQ(res->getNameId(res->getName(int(i))), int(i));
    EXPECT_EQ(res->refCount.load(), 0u);
    dblk::destroy_db_names(res);
    dblk::destroy_db_names(used);
    dblk::destroy_db_names(prev);
  }
}

TEST(SharedNameMaps, SmallOperations)
{
  DBNameMap *m = dblk::create_db_names();
  // True means the name was new; a repeated name and null both give false.
  EXPECT_TRUE(dblk::add_name_to_name_map(*m, "a"));
  EXPECT_FALSE(dblk::add_name_to_name_map(*m, "a"));
  EXPECT_FALSE(dblk::add_name_to_name_map(*m, nullptr));
  EXPECT_EQ(m->getNameId("a"), 0);
  EXPECT_EQ(dblk::db_names_count(m), 1);
  EXPECT_EQ(dblk::db_names_count(nullptr), 0);
  dblk::destroy_db_names(nullptr);
  dblk::destroy_db_names(m);
}

// One array goes through all the calls. Each call may move it, so the returned pointer replaces
// the old one, and the helper updates capacity and count through its reference arguments.
TEST(TabInsert, GrowthAndPlacement)
{
  IMemAlloc *a = defaultmem;
  int *d = nullptr;
  unsigned cap = 0, cnt = 0, at = 99;
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 0, 0, 4, 0, at);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(cnt, 0u);
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 0, 1, 4, 0, at);
  EXPECT_EQ(cap, 4u);
  // The helper makes room but the caller writes the values, so new items are filled in before the
  // array is read.
  d[at] = 10;
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 100, 3, 4, 0, at); // past the end appends
  EXPECT_EQ(at, 1u);
  d[1] = 11, d[2] = 12, d[3] = 13;
  // Two items go in at index 1 of 10, 11, 12, 13, so the last three move to indexes 3 to 5.
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 1, 2, 4, 0, at); // grows while inserting in the middle
  EXPECT_EQ(cap, 6u);
  EXPECT_EQ(cnt, 6u);
  d[1] = 1, d[2] = 2;
  EXPECT_EQ((std::vector<int>(d, d + cnt)), (std::vector<int>{10, 1, 2, 11, 12, 13}));
  // The step of 5 gives a capacity of 10 for 7 items.
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 0, 1, 4, 5, at);
  EXPECT_EQ(cap, 10u);
  d[0] = 0;
  EXPECT_EQ((std::vector<int>(d, d + cnt)), (std::vector<int>{0, 10, 1, 2, 11, 12, 13}));
  a->free(d);

  d = nullptr, cap = 0, cnt = 0;
  // Nine items at once into an empty array get exactly 9 places, more than the 4 that a single
  // first item got.
  d = (int *)tmv_tab_insert2(d, cap, cnt, a, 0, 9, 4, 0, at);
  EXPECT_EQ(cap, 9u);
  a->free(d);
}

TEST(NameMapLengths, EveryIndexedLengthIsMarkedAndMovesWithTheIndex)
{
  DBNameMap m;
  EXPECT_FALSE(m.mayHoldLength(0));
  const std::string longName(100, 'x');
  for (const char *n : {"", "ab", "abc", "weight"})
    m.addNameId(n);
  m.addNameId(longName.c_str());
  m.addString("unindexed_text");
  // Indexing a text by hand marks its length as well, here 1.
  m.addString("k"), m.insertHashUnsafe(DBNameMap::string_hash("k"), m.nameCount() - 1);
  // Lengths from 63 up share one mark, so the 100-character name also answers for 63, 64 and 1000.
  for (size_t len : {0u, 1u, 2u, 3u, 6u, 63u, 64u, 100u, 1000u})
    EXPECT_TRUE(m.mayHoldLength(len)) << len;
  // 14 is the length of "unindexed_text", which was added without an index entry and so leaves no
  // mark.
  for (size_t len : {4u, 5u, 14u, 62u})
    EXPECT_FALSE(m.mayHoldLength(len)) << len;
  // An erased name's length stays marked: the mark only ever says "maybe".
  m.erase(uint32_t(m.getNameId("abc")));
  EXPECT_TRUE(m.mayHoldLength(3));

  DBNameMap to;
  dblk::move_name_map(to, m);
  EXPECT_TRUE(to.mayHoldLength(6));
  EXPECT_GE(to.getNameId("weight"), 0);
  // The marks leave with the index, so the emptied source answers no.
  EXPECT_FALSE(m.mayHoldLength(6));
  to.reset(true);
  EXPECT_FALSE(to.mayHoldLength(6));
}
