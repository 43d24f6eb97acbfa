// LocStringTable: key hash -> NUL-terminated text, the texts kept in string pages of 4 KiB doubling up to
// 64 KiB (a longer text gets a page of its own). A hash holds one text; a new table allocates nothing.
#pragma once
#include <generic/tmv_hashedKeyMap.h>
#include <memory/tmv_stringTableAllocator.h>
#include <stddef.h>
#include <stdint.h>

class LocStringTable
{
public:
  static constexpr uint8_t FIRST_PAGE_SHIFT = 12, MAX_PAGE_SHIFT = 16;

  uint32_t size() const { return slots.size(); }
  uint32_t slotCount() const { return slots.capacity(); }

  const char *find(uint64_t hash) const
  {
    const uint32_t *pos = slots.find(hash);
    return pos ? strings.getDataRawUnsafe(*pos) : nullptr;
  }
  // The text stored under hash, or, when there is none, a copy of the len bytes of text stored under it.
  // `differs`, when given, tells whether a stored text is not exactly those bytes.
  const char *tryAddString(uint64_t hash, const char *text, size_t len, bool *differs);
  // Room for a text of n bytes (its NUL included), which the caller writes, stored under hash in place of
  // the text the hash had (whose bytes stay in the pages).
  char *setString(uint64_t hash, uint32_t n);
  // No entries and no pages; the slots keep their number.
  void clear();

  // f(hash, text) for every entry, in slot order.
  template <typename F>
  void forEach(F &&f) const
  {
    slots.forEach([&](uint64_t h, uint32_t pos) { f(h, strings.getDataRawUnsafe(pos)); });
  }

private:
  HashedKeyMap<uint64_t, uint32_t> slots;
  StringTableAllocator strings{FIRST_PAGE_SHIFT, MAX_PAGE_SHIFT};
};
