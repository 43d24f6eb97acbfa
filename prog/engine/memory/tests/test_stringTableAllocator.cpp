/*
 * Checks how a string table hands out pages and addresses when built with shifts 8 and 13, that
 * is, with pages from 256 to 8192 bytes. The page index sits in an address from bit 13 upwards,
 * the place within the page below it. Closed pages are read from pages and the one being filled
 * from currentPage, so the expected sizes depend on the order in which strings are added.
 */
#include <gtest/gtest.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#include <memory/tmv_stringTableAllocator.h>
#include <string>
#include <vector>

// Left plus used gives a page's size. The current page goes last, so the list has pagesCount() + 1
// entries.
static std::vector<uint32_t> page_sizes(const StringTableAllocator &s)
{
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < s.pagesCount(); i++)
    v.push_back(s.pages[i].left + s.pages[i].used);
  v.push_back(s.currentPage.left + s.currentPage.used);
  return v;
}

TEST(StringTableAllocator, PagesDoubleUpToTheLargestAndAddressesKeepResolving)
{
  StringTableAllocator s(8, 13);
  std::vector<std::pair<uint32_t, std::string>> stored;
  const uint32_t a0 = s.addString("0123456789", 10);
  EXPECT_EQ(a0, 0u);
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 256u);
  stored.push_back({a0, "0123456789"});
  // Stops at eight closed pages, which makes the current one the ninth.
  for (int i = 0; s.pagesCount() < 8; i++)
  {
    std::string t = "text" + std::to_string(i) + std::string(i % 90, 'z');
    stored.push_back({s.addString(t.c_str(), t.size()), t});
  }
  const std::vector<uint32_t> sizes = page_sizes(s);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{256, 512, 1024, 2048, 4096, 8192, 8192, 8192, 8192}));
  for (auto &[addr, text] : stored)
    EXPECT_EQ(std::string(s.getDataRawUnsafe(addr)), text);
  // Only text and terminators count as used, not the tails left where a string did not fit.
  size_t used = 0;
  for (auto &e : stored)
    used += e.second.size() + 1;
  EXPECT_EQ(s.totalUsed(), used);
  EXPECT_EQ(s.totalAllocated(), 256u + 512 + 1024 + 2048 + 4096 + 4 * 8192);
}

TEST(StringTableAllocator, OversizedTextsGetAPageOfTheirOwn)
{
  StringTableAllocator s(8, 13);
  const std::string first(1000, 'a');
  const uint32_t a = s.addString(first.c_str(), first.size());
  // 1001 bytes with the terminator skip 256 and 512, and the minimum shift rises to 10.
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 1024u);
  EXPECT_EQ(s.minPageShift, 10);
  // 1500 bytes after the 1024 page: the sizes 2048 is enough at once.
  const std::string mid(1500, 'b');
  const uint32_t b = s.addString(mid.c_str(), mid.size());
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 2048u);
  // A text above the largest page passes the remaining sizes (empty records) and gets exactly its size.
  const std::string big(10000, 'c');
  const uint32_t c = s.addString(big.c_str(), big.size());
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 10001u);
  EXPECT_EQ(s.currentPage.left, 0u);
  EXPECT_EQ(page_sizes(s), (std::vector<uint32_t>{1024, 2048, 0, 10001}));
  const uint32_t d = s.addString("x", 1);
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 8192u);
  EXPECT_EQ(std::string(s.getDataRawUnsafe(a)), first);
  EXPECT_EQ(std::string(s.getDataRawUnsafe(b)), mid);
  EXPECT_EQ(std::string(s.getDataRawUnsafe(c)), big);
  EXPECT_STREQ(s.getDataRawUnsafe(d), "x");
  uint32_t to_end = 0;
  s.getDataRawUnsafe(c, to_end);
  EXPECT_EQ(to_end, 10001u);
  EXPECT_EQ(c >> s.maxPageShift, 3u);
}

TEST(StringTableAllocator, ClearAndShrink)
{
  StringTableAllocator s(8, 13);
  // 100 strings of 17 bytes make 1700, more than 256 + 512 can hold, so pages must close.
  for (int i = 0; i < 100; i++)
    s.addString("0123456789abcdef", 16);
  EXPECT_GT(s.pagesCount(), 0u);
  s.clear();
  EXPECT_EQ(s.pagesCount(), 0u);
  EXPECT_EQ(s.currentPage.data, nullptr);
  EXPECT_EQ(s.totalAllocated(), 0u);
  EXPECT_NE(s.pages.data(), nullptr);
  s.shrink_to_fit();
  EXPECT_EQ(s.pages.data(), nullptr);
  EXPECT_EQ(s.addString("a", 1), 0u);
  EXPECT_EQ(s.currentPage.left + s.currentPage.used, 256u);

  char *mem = (char *)memalloc(64);
  s.addPageUnsafe(64, mem);
  EXPECT_EQ(s.pagesCount(), 1u);
  // The 256 page became record 0, so the added page has index 1.
  EXPECT_EQ(s.addString("b", 1), 1u << 13);
}
