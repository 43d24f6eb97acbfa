// Open-addressing map keyed by a hash the caller has already computed; key 0 marks an empty slot, so callers
// never insert 0. Lookups probe linearly from key & mask with wrap-around up to an empty slot; every slot whose
// key equals the probed hash is offered to the caller's equality test. The map grows before an insertion once
// it holds (slots - 1) * 3 / 4 entries, to twice its slots and at least 4; a new map is one built-in empty slot.
#pragma once
#include <memory/tmv_memBase.h>
#include <stdint.h>
#include <string.h>

template <typename K, typename V>
class HashedKeyMap
{
public:
  HashedKeyMap() = default;
  ~HashedKeyMap() { freeArrays(); }
  HashedKeyMap(const HashedKeyMap &) = delete;
  HashedKeyMap &operator=(const HashedKeyMap &) = delete;

  uint32_t size() const { return count; }
  uint32_t capacity() const { return mask + 1; }

  // The value of the first slot of key `h` that `eq` accepts, or null.
  template <typename Eq>
  const V *find(K h, Eq &&eq) const
  {
    for (uint32_t i = uint32_t(h) & mask, n = 0; n <= mask && keys[i]; i = (i + 1) & mask, n++)
      if (keys[i] == h && eq(vals[i]))
        return &vals[i];
    return nullptr;
  }
  // For keys that are unique in the map: the value stored under `h`, or null.
  const V *find(K h) const
  {
    return find(h, [](const V &) { return true; });
  }
  V *find(K h) { return const_cast<V *>(static_cast<const HashedKeyMap *>(this)->find(h)); }

  void insert(K h, const V &v)
  {
    if (count >= mask * 3 / 4)
      rehash(mask ? (mask + 1) * 2 : 4);
    uint32_t i = uint32_t(h) & mask;
    while (keys[i])
      i = (i + 1) & mask;
    keys[i] = h;
    vals[i] = v;
    count++;
  }

  void rehash(uint32_t cap)
  {
    K *nk = static_cast<K *>(memalloc(size_t(cap) * sizeof(K)));
    V *nv = static_cast<V *>(memalloc(size_t(cap) * sizeof(V)));
    memset(nk, 0, size_t(cap) * sizeof(K));
    for (uint32_t i = 0; i <= mask; i++)
      if (keys[i])
      {
        uint32_t j = uint32_t(keys[i]) & (cap - 1);
        while (nk[j])
          j = (j + 1) & (cap - 1);
        nk[j] = keys[i];
        nv[j] = vals[i];
      }
    freeArrays();
    keys = nk;
    vals = nv;
    mask = cap - 1;
  }

  // Empties every slot; the slot arrays keep their size.
  void clear()
  {
    if (keys != &inlineKey)
      memset(keys, 0, size_t(mask + 1) * sizeof(K));
    count = 0;
  }

  // Calls f(key, value) for every entry, in slot order.
  template <typename F>
  void forEach(F &&f) const
  {
    for (uint32_t i = 0; i <= mask; i++)
      if (keys[i])
        f(keys[i], vals[i]);
  }

private:
  void freeArrays()
  {
    if (keys != &inlineKey)
    {
      memfree_anywhere(keys);
      memfree_anywhere(vals);
    }
    keys = &inlineKey;
    vals = &inlineVal;
  }

  K inlineKey = 0;
  V inlineVal{};
  K *keys = &inlineKey;
  V *vals = &inlineVal;
  uint32_t mask = 0;
  uint32_t count = 0;
};
