// String to dense id map: an open-addressing index of 32-bit hashes over texts kept in a StringTableAllocator.
// Ids run from 0 in the order names were first added; texts never move while the map lives.
#pragma once
#include <generic/tmv_vector.h>
#include <hash/tmv_fnv1a.h>
#include <hash/tmv_wyhash.h>
#include <memory/tmv_memBase.h>
#include <memory/tmv_stringTableAllocator.h>
#include <stdint.h>
#include <string.h>

// 0 marks an empty slot, so no hasher ever yields it.
inline constexpr uint32_t oa_nonzero_hash(uint32_t h) { return h ? h : 0x80000000u; }

template <bool case_insensitive, typename H = unsigned int>
struct DefaultOAHasher;
template <bool case_insensitive, typename H = unsigned int>
struct FNV1AOAHasher;

template <>
struct DefaultOAHasher<false, unsigned int>
{
  static uint32_t hash_data(const char *s, size_t len) { return oa_nonzero_hash(uint32_t(wyhash(s, len, 1))); }
};
template <>
struct DefaultOAHasher<true, unsigned int>
{
  static uint32_t hash_data(const char *s, size_t len) { return oa_nonzero_hash(fnv1a_hash32_lower(s, len)); }
};
template <>
struct FNV1AOAHasher<false, unsigned int>
{
  static uint32_t hash_data(const char *s, size_t len) { return oa_nonzero_hash(fnv1a_hash32(s, len)); }
};

template <bool case_insensitive, typename Hasher = DefaultOAHasher<case_insensitive, unsigned int>>
class OAHashNameMap
{
public:
  using hash_t = uint32_t;

  // Page shifts of every map: pages start at 256 bytes and double up to 8 KiB.
  static constexpr uint8_t FIRST_PAGE_SHIFT = 8, MAX_PAGE_SHIFT = 13;

  uint32_t usedSlots = 0;
  uint32_t mask = 0;
  // Until the first insertion the table is one slot: the used counter itself, which reads 0 (empty).
  hash_t *slotHashes = &usedSlots;
  uint32_t *slotIds = nullptr;
  // Per id: text address in bits 0-31, length in bits 32-63.
  tmv::Vector<uint64_t> entries;
  StringTableAllocator strings{FIRST_PAGE_SHIFT, MAX_PAGE_SHIFT};
  bool collisions = false;
  // Bit min(length, 63) is set for the length of every text entered in the index (and kept after an erase):
  // a text of a length without its bit is in no slot, which a caller can tell before hashing it.
  uint64_t indexedLengths = 0;

  OAHashNameMap() = default;
  ~OAHashNameMap() { freeTable(); }
  OAHashNameMap(const OAHashNameMap &) = delete;
  OAHashNameMap &operator=(const OAHashNameMap &) = delete;

  static hash_t string_hash(const char *s, size_t len) { return Hasher::hash_data(s, len); }
  static hash_t string_hash(const char *s) { return string_hash(s, strlen(s)); }

  uint32_t nameCount() const { return entries.size(); }

  static uint64_t lengthBit(size_t len) { return uint64_t(1) << (len < 63 ? len : 63); }
  // False only when no text of this length can be found.
  bool mayHoldLength(size_t len) const { return (indexedLengths & lengthBit(len)) != 0; }

  int getNameId(const char *s, size_t len, hash_t hash) const
  {
    bool met;
    return find(s, len, hash, met);
  }
  int getNameId(const char *s, size_t len) const { return getNameId(s, len, string_hash(s, len)); }
  int getNameId(const char *s) const { return s ? getNameId(s, strlen(s)) : -1; }

  int addNameId(const char *s, size_t len, hash_t hash)
  {
    bool met = false;
    int id = find(s, len, hash, met);
    if (id >= 0)
      return id;
    if (met)
      collisions = true;
    id = addString(s, len);
    insertHashUnsafe(hash, uint32_t(id));
    return id;
  }
  int addNameId(const char *s, size_t len) { return addNameId(s, len, string_hash(s, len)); }
  int addNameId(const char *s) { return s ? addNameId(s, strlen(s)) : -1; }

  // Appends the text as the next id without entering it in the index: readable by id, not found by text.
  int addString(const char *s, size_t len)
  {
    appendEntryUnsafe(strings.addString(s, len), uint32_t(len));
    return int(entries.size() - 1);
  }
  int addString(const char *s) { return addString(s, strlen(s)); }

  const char *getName(int id, unsigned *out_len = nullptr) const
  {
    if (uint32_t(id) >= entries.size())
      return nullptr;
    if (out_len)
      *out_len = uint32_t(entries[id] >> 32);
    return getStringDataUnsafe(uint32_t(id));
  }
  const char *getStringDataUnsafe(uint32_t id) const { return strings.getDataRawUnsafe(uint32_t(entries[id])); }
  const char *getStringDataUnsafe(uint32_t id, uint32_t &bytes_to_page_end) const
  {
    return strings.getDataRawUnsafe(uint32_t(entries[id]), bytes_to_page_end);
  }

  bool string_equal(const char *s, size_t len, uint32_t id) const
  {
    if (uint32_t(entries[id] >> 32) != len)
      return false;
    const char *t = getStringDataUnsafe(id);
    if constexpr (!case_insensitive)
      return memcmp(s, t, len) == 0;
    else
    {
      for (size_t i = 0; i < len; i++)
        if (tmv_ascii_lower(uint8_t(s[i])) != tmv_ascii_lower(uint8_t(t[i])))
          return false;
      return true;
    }
  }

  // Removes an id; later ids move down by one. The text stays in its page.
  void erase(uint32_t id)
  {
    if (id >= entries.size())
      return;
    const uint32_t len = uint32_t(entries[id] >> 32);
    const hash_t hash = string_hash(getStringDataUnsafe(id), len);
    for (uint32_t n = 0, i = hash & mask; n <= mask; n++, i = (i + 1) & mask)
    {
      if (!slotHashes[i])
        break;
      if (slotHashes[i] != hash || slotIds[i] != id)
        continue;
      slotHashes[i] = 0;
      usedSlots--;
      if (slotHashes[(i + 1) & mask])
        rebuild(capacityFor(usedSlots));
      break;
    }
    for (uint32_t i = 0; i <= mask; i++)
      if (slotHashes[i] && slotIds[i] > id)
        slotIds[i]--;
    entries.erase(entries.begin() + id);
  }

  size_t totalAllocated() const { return strings.totalAllocated(); }
  size_t totalUsed() const { return strings.totalUsed(); }
  void combine_pages() {}

  void reserve(int n)
  {
    const uint32_t cap = capacityFor(n < 0 ? 0 : uint32_t(n));
    if (cap > mask + 1)
      rebuild(cap);
    entries.reserve(n < 2 ? 2 : uint32_t(n));
  }
  void shrink_to_fit()
  {
    const uint32_t cap = capacityFor(usedSlots);
    if (cap < mask + 1)
      rebuild(cap);
    if (entries.empty())
      entries.reset();
    else
      entries.shrink_to_fit();
    strings.shrink_to_fit();
  }
  void reset(bool keep_capacity)
  {
    if (usedSlots && slotHashes != &usedSlots)
      memset(slotHashes, 0, (size_t(mask) + 1) * sizeof(hash_t));
    usedSlots = 0;
    indexedLengths = 0;
    strings.clear();
    entries.clear();
    if (!keep_capacity)
      shrink_to_fit();
  }
  void clear() { reset(false); }

  bool noCollisions() const { return !collisions; }
  bool &hasCollisions() { return collisions; }
  uint32_t tableCapacity() const { return mask + 1; }

  // Smallest power of two not below floor(4n/3), at least 4.
  static uint32_t capacityFor(uint32_t n)
  {
    const uint64_t need = uint64_t(n) * 4 / 3;
    uint32_t cap = 4;
    while (cap < need)
      cap <<= 1;
    return cap;
  }

  // For readers that place texts themselves: appends an id whose text already lies at `addr`.
  void appendEntryUnsafe(uint32_t addr, uint32_t len)
  {
    entries.push_back(uint64_t(addr) | (uint64_t(len) << 32));
  }
  // Enters (hash, id) in the index without looking the text up, growing the table when due.
  void insertHashUnsafe(hash_t hash, uint32_t id)
  {
    if (usedSlots >= 3 * mask / 4)
      rebuild(mask ? (mask + 1) * 2 : 4);
    placeSlot(slotHashes, slotIds, mask, hash, id);
    usedSlots++;
    indexedLengths |= id < entries.size() ? lengthBit(size_t(entries[id] >> 32)) : ~uint64_t(0);
  }

private:
  // Id of the key or -1; `hash_met` tells that a slot of the same hash held another text.
  int find(const char *s, size_t len, hash_t hash, bool &hash_met) const
  {
    for (uint32_t n = 0, i = hash & mask; n <= mask; n++, i = (i + 1) & mask)
    {
      const hash_t h = slotHashes[i];
      if (!h)
        return -1;
      if (h != hash)
        continue;
      if (string_equal(s, len, slotIds[i]))
        return int(slotIds[i]);
      hash_met = true;
      if (!collisions)
        return -1;
    }
    return -1;
  }

  static void placeSlot(hash_t *hashes, uint32_t *ids, uint32_t m, hash_t hash, uint32_t id)
  {
    uint32_t i = hash & m;
    while (hashes[i])
      i = (i + 1) & m;
    hashes[i] = hash;
    ids[i] = id;
  }

  void rebuild(uint32_t cap)
  {
    hash_t *nh = (hash_t *)memalloc(size_t(cap) * sizeof(hash_t));
    uint32_t *ni = (uint32_t *)memalloc(size_t(cap) * sizeof(uint32_t));
    memset(nh, 0, size_t(cap) * sizeof(hash_t));
    for (uint32_t i = 0; i <= mask; i++)
      if (slotHashes[i])
        placeSlot(nh, ni, cap - 1, slotHashes[i], slotIds[i]);
    freeTable();
    slotHashes = nh;
    slotIds = ni;
    mask = cap - 1;
  }

  void freeTable()
  {
    if (slotHashes != &usedSlots)
      memfree_anywhere(slotHashes);
    memfree_anywhere(slotIds);
    slotHashes = &usedSlots;
    slotIds = nullptr;
  }
};
