/*
 * Packs zero-terminated strings into pages and names each by a 32-bit address: the page index
 * above the low maxPageShift bits, the offset below them. Strings go only into the current page,
 * whose index is pages.size(); when one does not fit, that page is retired and a larger one is
 * added, doubling up to the maximum. Strings are freed only all together, by clear().
 */
#include <memory/tmv_memBase.h>
#include <memory/tmv_stringTableAllocator.h>
#include <string.h>

static uint8_t shift_for(uint32_t n)
{
  uint8_t s = 0;
  // The smallest s with 2^s >= n: 100 gives 7, 0 and 1 give 0. The 64-bit shift keeps s = 32
  // within range.
  while (s < 32 && (uint64_t(1) << s) < n)
    s++;
  return s;
}

StringTableAllocator::~StringTableAllocator() { clear(); }

void StringTableAllocator::retireCurrent()
{
  pages.push_back(currentPage);
  currentPage = StringPage();
}

void StringTableAllocator::addPageUnsafe(uint32_t size, char *mem)
{
  if (currentPage.data || pages.size())
    retireCurrent();
  currentPage.data = mem;
  currentPage.left = size;
  currentPage.used = 0;
}

void StringTableAllocator::addPage(uint32_t n)
{
  uint32_t size;
  if (!currentPage.data && !pages.size())
  {
    uint8_t s = shift_for(n);
    if (s < minPageShift)
      s = minPageShift;
    minPageShift = pageShift = s;
    // The maximum is raised only while there are no pages; a later change would alter the meaning
    // of addresses already given out.
    if (maxPageShift < s)
      maxPageShift = s;
    size = 1u << s;
  }
  else
  {
    if (pageShift < maxPageShift)
      pageShift++;
    // Every size passed over leaves an empty record, so page indices keep following the doubling.
    while ((1u << pageShift) < n && pageShift < maxPageShift)
    {
      // After a 1024-byte first page, n = 3000 passes over 2048: index 1 becomes an empty record
      // and the 4096-byte page gets index 2.
      retireCurrent();
      pageShift++;
    }
    // A string longer than the largest page gets a page of exactly its own length and starts at
    // offset 0.
    size = (1u << pageShift) >= n ? (1u << pageShift) : n;
  }
  addPageUnsafe(size, (char *)memalloc(size));
}

char *StringTableAllocator::allocate(uint32_t n, uint32_t &addr)
{
  if (currentPage.left < n)
    addPage(n);
  const uint32_t ofs = currentPage.used;
  currentPage.used += n;
  currentPage.left -= n;
  // With maxPageShift 12, two retired pages and offset 5, the address is 8197.
  addr = (pages.size() << maxPageShift) + ofs;
  return currentPage.data + ofs;
}

uint32_t StringTableAllocator::addString(const char *s, size_t len)
{
  uint32_t addr;
  char *d = allocate(uint32_t(len + 1), addr);
  memcpy(d, s, len);
  d[len] = 0;
  return addr;
}

void StringTableAllocator::clear()
{
  for (const StringPage &p : pages)
    memfree_anywhere(p.data);
  pages.clear();
  memfree_anywhere(currentPage.data);
  currentPage = StringPage();
}

void StringTableAllocator::shrink_to_fit()
{
  if (pages.empty())
    pages.reset();
  else
    pages.shrink_to_fit();
}

size_t StringTableAllocator::totalAllocated() const
{
  size_t t = size_t(currentPage.left) + currentPage.used;
  for (const StringPage &p : pages)
    t += size_t(p.left) + p.used;
  return t;
}

size_t StringTableAllocator::totalUsed() const
{
  size_t t = currentPage.used;
  for (const StringPage &p : pages)
    t += p.used;
  return t;
}
