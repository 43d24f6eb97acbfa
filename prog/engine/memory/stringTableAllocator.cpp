#include <memory/tmv_memBase.h>
#include <memory/tmv_stringTableAllocator.h>
#include <string.h>

static uint8_t shift_for(uint32_t n)
{
  uint8_t s = 0;
  while (s < 32 && (uint64_t(1) << s) < n)
    s++;
  return s;
}

StringTableAllocator::~StringTableAllocator()
{
  clear();
  memfree_anywhere(pages);
}

void StringTableAllocator::retireCurrent()
{
  if (pagesCount == pagesCapacity)
  {
    // Doubling below 256 records, then by half.
    uint32_t cap = pagesCapacity < 256 ? (pagesCapacity ? pagesCapacity * 2 : 4) : pagesCapacity + pagesCapacity / 2;
    pages = (StringPage *)memrealloc_default(pages, cap * sizeof(StringPage));
    pagesCapacity = cap;
  }
  pages[pagesCount++] = currentPage;
  currentPage = StringPage();
}

void StringTableAllocator::addPageUnsafe(uint32_t size, char *mem)
{
  if (currentPage.data || pagesCount)
    retireCurrent();
  currentPage.data = mem;
  currentPage.left = size;
  currentPage.used = 0;
}

void StringTableAllocator::addPage(uint32_t n)
{
  uint32_t size;
  if (!currentPage.data && !pagesCount)
  {
    uint8_t s = shift_for(n);
    if (s < minPageShift)
      s = minPageShift;
    minPageShift = pageShift = s;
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
      retireCurrent();
      pageShift++;
    }
    size = (1u << pageShift) >= n ? (1u << pageShift) : n;
  }
  addPageUnsafe(size, (char *)memalloc(size));
}

uint32_t StringTableAllocator::addString(const char *s, size_t len)
{
  const uint32_t n = uint32_t(len + 1);
  if (currentPage.left < n)
    addPage(n);
  const uint32_t ofs = currentPage.used;
  memcpy(currentPage.data + ofs, s, len);
  currentPage.data[ofs + len] = 0;
  currentPage.used += n;
  currentPage.left -= n;
  return (pagesCount << maxPageShift) + ofs;
}

void StringTableAllocator::clear()
{
  for (uint32_t i = 0; i < pagesCount; i++)
    memfree_anywhere(pages[i].data);
  pagesCount = 0;
  memfree_anywhere(currentPage.data);
  currentPage = StringPage();
}

void StringTableAllocator::shrink_to_fit()
{
  if (pagesCapacity == pagesCount)
    return;
  if (!pagesCount)
  {
    memfree_anywhere(pages);
    pages = nullptr;
  }
  else
    pages = (StringPage *)memrealloc_default(pages, pagesCount * sizeof(StringPage));
  pagesCapacity = pagesCount;
}

size_t StringTableAllocator::totalAllocated() const
{
  size_t t = size_t(currentPage.left) + currentPage.used;
  for (uint32_t i = 0; i < pagesCount; i++)
    t += size_t(pages[i].left) + pages[i].used;
  return t;
}

size_t StringTableAllocator::totalUsed() const
{
  size_t t = currentPage.used;
  for (uint32_t i = 0; i < pagesCount; i++)
    t += pages[i].used;
  return t;
}
