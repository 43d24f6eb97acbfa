// Named bump allocation for syntax trees and compiler passes: pieces are carved from large chunks of the VM's
// allocation context and all given back at once. Beside it, the arena containers.
#pragma once
#include <nivlo/sqmem_tamro.h>
#include <new>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>
#include <unordered_set>

namespace SQCompilation
{
// A usage error that must not go on: reported through the assertion hook, then fatal whatever it answers.
[[noreturn]] void compiler_usage_fault(const char *file, int line, const char *func, const char *cond);
} // namespace SQCompilation

#define SQ_COMPILER_CHECK(cond, text)                                                 \
  do                                                                                  \
  {                                                                                   \
    if (__builtin_expect(!(cond), 0))                                                 \
      ::SQCompilation::compiler_usage_fault(__FILE__, __LINE__, __FUNCTION__, text); \
  } while (0)

class Arena
{
public:
  struct Chunk
  {
    Chunk *next;
    uint8_t *start;
    uint8_t *cursor;
    uint64_t capacity;
    uint64_t blockSize;

    size_t left() const { return size_t(start + capacity - cursor); }
    uint8_t *allocate(size_t size)
    {
      SQ_COMPILER_CHECK(size <= left(), "size <= left()");
      uint8_t *p = cursor;
      cursor += size;
      return p;
    }
  };

  Arena(SQAllocContextT *ctx, const char *name) : allocContext(ctx), name(name) {}
  ~Arena() { release(); }
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  // `size` bytes rounded up to a multiple of 8, aligned to 8, uninitialised; valid until release(). Inline
  // while the newest chunk has the room: the parser takes every node this way.
  uint8_t *allocate(size_t size)
  {
    if (__builtin_expect(chunks != nullptr && size <= chunks->left(), 1))
    {
      const size_t rounded = (size + 7) & ~size_t(7);
      if (rounded <= chunks->left())
        return chunks->allocate(rounded);
    }
    return allocateInNewChunk(size);
  }
  void release();

  // Grows the piece of `oldSize` bytes at `p` by taking the bytes behind it, when it is the last piece of
  // the newest chunk and they are free; false otherwise.
  bool growInPlace(uint8_t *p, size_t oldSize, size_t newSize);

  const char *getName() const { return name; }
  SQAllocContextT *getAllocContext() const { return allocContext; }
  const Chunk *newestChunk() const { return chunks; }

  static constexpr size_t DEFAULT_CHUNK_SIZE = 16384;

private:
  uint8_t *allocateInNewChunk(size_t size);

  Chunk *chunks = nullptr;
  SQAllocContextT *allocContext;
  const char *name;
  uint64_t chunkSize = DEFAULT_CHUNK_SIZE;
};

// A growable array in an arena. Elements are copied bytewise and never destroyed; storage is never freed.
template <typename T>
class ArenaVector
{
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
    "arena vector elements are moved bytewise and never destroyed");

public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = const T *;

  explicit ArenaVector(Arena *arena) : _arena(arena) {}

  void push_back(const T &value)
  {
    if (_size == _capacity)
      grow(value);
    else
      _items[_size++] = value;
  }
  void insert(uint32_t pos, const T &value)
  {
    SQ_COMPILER_CHECK(pos <= _size, "pos <= _size");
    T copy = value; // `value` may live in the storage that is about to move
    if (_size == _capacity)
      reserveMore();
    memmove(static_cast<void *>(_items + pos + 1), _items + pos, (_size - pos) * sizeof(T));
    _items[pos] = copy;
    _size++;
  }

  void erase(uint32_t pos)
  {
    SQ_COMPILER_CHECK(pos < _size, "pos < _size");
    memmove(static_cast<void *>(_items + pos), _items + pos + 1, (_size - pos - 1) * sizeof(T));
    _size--;
  }

  void clear() { _size = 0; }

  void pop_back()
  {
    SQ_COMPILER_CHECK(_size > 0, "_size > 0");
    --_size;
  }

  T &operator[](uint32_t i) { return _items[i]; }
  const T &operator[](uint32_t i) const { return _items[i]; }
  T &back() { return _items[_size - 1]; }
  uint32_t size() const { return _size; }
  uint32_t capacity() const { return _capacity; }
  bool empty() const { return _size == 0; }
  T *data() { return _items; }
  const T *data() const { return _items; }
  Arena *arena() const { return _arena; }
  T *begin() { return _items; }
  T *end() { return _items + _size; }
  const T *begin() const { return _items; }
  const T *end() const { return _items + _size; }

private:
  void grow(const T &value)
  {
    T copy = value;
    reserveMore();
    _items[_size++] = copy;
  }
  void reserveMore()
  {
    if (_capacity > UINT32_MAX / 2)
      (void)_arena->allocate(SIZE_MAX); // beyond any memory: the engine's out-of-memory end
    uint32_t newCapacity = _capacity ? _capacity * 2 : 4;
    size_t oldBytes = size_t(_capacity) * sizeof(T), newBytes = size_t(newCapacity) * sizeof(T);
    if (!_items || !_arena->growInPlace(reinterpret_cast<uint8_t *>(_items), oldBytes, newBytes))
    {
      T *items = reinterpret_cast<T *>(_arena->allocate(newBytes));
      if (_size)
        memcpy(static_cast<void *>(items), _items, _size * sizeof(T));
      _items = items;
    }
    _capacity = newCapacity;
  }

  Arena *_arena;
  T *_items = nullptr;
  uint32_t _size = 0;
  uint32_t _capacity = 0;
};

// Lets standard containers take their nodes and buckets from an arena; nothing is given back one by one.
template <typename T>
class StdArenaAllocator
{
public:
  using value_type = T;

  explicit StdArenaAllocator(Arena *arena) : arena(arena) { SQ_COMPILER_CHECK(arena, "arena"); }
  template <typename U>
  StdArenaAllocator(const StdArenaAllocator<U> &other) : arena(other.arena)
  {
    SQ_COMPILER_CHECK(arena, "arena");
  }

  T *allocate(size_t n)
  {
    static_assert(alignof(T) <= 8, "arena pieces are aligned to 8 bytes");
    // A count whose byte size wraps asks for more than any memory: the engine's out-of-memory end.
    return reinterpret_cast<T *>(arena->allocate(n > SIZE_MAX / sizeof(T) ? SIZE_MAX : n * sizeof(T)));
  }
  void deallocate(T *, size_t) {}

  template <typename U>
  bool operator==(const StdArenaAllocator<U> &other) const
  {
    return arena == other.arena;
  }

  Arena *arena;
};

template <typename K, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
using ArenaUnorderedSet = std::unordered_set<K, Hash, Eq, StdArenaAllocator<K>>;

// Open-addressing slots in an arena, for tables keyed by a text's address or contents: a slot whose `text`
// is null is empty. Doubles the slots (`firstSize` at first) and puts each kept slot at the first empty one
// from `home(slot)`; the old slots stay in the arena.
template <typename Slot, typename Home>
void arena_grow_slots(Arena *arena, Slot *&slots, uint32_t &mask, uint32_t firstSize, Home home)
{
  const uint32_t oldSize = slots ? mask + 1 : 0;
  const uint32_t size = oldSize ? oldSize * 2 : firstSize;
  SQ_COMPILER_CHECK(size > oldSize, "size > oldSize");
  Slot *old = slots;
  slots = reinterpret_cast<Slot *>(arena->allocate(size_t(size) * sizeof(Slot)));
  memset(static_cast<void *>(slots), 0, size_t(size) * sizeof(Slot));
  mask = size - 1;
  for (uint32_t j = 0; j < oldSize; j++)
    if (old[j].text)
    {
      uint32_t i = home(old[j]) & mask;
      while (slots[i].text)
        i = (i + 1) & mask;
      slots[i] = old[j];
    }
}
