// Append-only store of NUL-terminated texts in pages that double up to a largest size. Pages never move,
// so a text's address (page index << largest shift, plus its offset) stays valid until the store is cleared.
#pragma once
#include <generic/tmv_vector.h>
#include <stddef.h>
#include <stdint.h>

class StringTableAllocator
{
public:
  struct StringPage
  {
    char *data = nullptr;
    uint32_t left = 0; // free bytes
    uint32_t used = 0;
  };

  StringPage currentPage;
  // Pages filled before the current one, in order; a page's index is its position here.
  tmv::Vector<StringPage> pages;
  uint8_t minPageShift;
  uint8_t pageShift;
  uint8_t maxPageShift;

  StringTableAllocator(uint8_t min_shift, uint8_t max_shift) :
    minPageShift(min_shift), pageShift(min_shift), maxPageShift(max_shift)
  {}
  ~StringTableAllocator();
  StringTableAllocator(const StringTableAllocator &) = delete;
  StringTableAllocator &operator=(const StringTableAllocator &) = delete;

  // Makes a new current page with at least n free bytes.
  void addPage(uint32_t n);
  // Retires the current page and makes `mem` (size bytes, from memalloc) the current one.
  void addPageUnsafe(uint32_t size, char *mem);

  // Copies len bytes and a NUL into the pages and returns the text's address.
  uint32_t addString(const char *s, size_t len);
  // Room for n bytes (a text and its NUL, which the caller writes) in the pages; its address goes to `addr`.
  char *allocate(uint32_t n, uint32_t &addr);

  uint32_t pageMask() const { return (1u << maxPageShift) - 1; }
  const StringPage &pageOf(uint32_t addr) const
  {
    const uint32_t idx = addr >> maxPageShift;
    return idx == pages.size() ? currentPage : pages[idx];
  }
  const char *getDataRawUnsafe(uint32_t addr) const { return pageOf(addr).data + (addr & pageMask()); }
  // Also tells how many bytes of the page follow the text's start.
  const char *getDataRawUnsafe(uint32_t addr, uint32_t &bytes_to_page_end) const
  {
    const StringPage &p = pageOf(addr);
    bytes_to_page_end = p.left + p.used - (addr & pageMask());
    return p.data + (addr & pageMask());
  }
  // Frees every page, current and finished; the page list keeps its capacity. The shifts stay.
  void clear();
  // Trims the finished-page list to its count (freed when there are none).
  void shrink_to_fit();
  size_t totalAllocated() const;
  size_t totalUsed() const;

  uint32_t pagesCount() const { return pages.size(); }

private:
  void retireCurrent();
};
