// Small fixed-size blocks for the value tree: payloads, the shared storage headers of strings,
// dictionaries and arrays, and the element buffers of small arrays and dictionaries (zv_valueStorage.h).
// A decoded document is millions of such blocks made and freed together; the C heap pays for each one,
// this pool pops and pushes a per-thread list and goes to a shared list of 64 KiB slabs once per batch. A slab goes back to the heap when all its blocks are free, so a big tree's memory
// is returned once the tree is gone (a large document's slabs go back to the regions they came from, see
// zv_poolRegions.h). Sanitizer builds use the plain heap so that they still see every block.
#pragma once
#include <zovix2/zv_valueStorage.h>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_POOL_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_POOL_PLAIN_HEAP 1
#endif
#endif

namespace zv_pool
{
#if defined(ZV_POOL_PLAIN_HEAP)
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true; // blocks come from the pool's slabs, not one heap block each
#endif

// Documents of at least this many bytes make trees large enough that the pool takes their slabs from
// zv_pool_regions rather than the C heap.
constexpr size_t LARGE_DOCUMENT = 4u << 20;

// While one lives, the thread's new slabs are those of a large tree if documentLength is LARGE_DOCUMENT or more.
class LargeTreeScope
{
public:
  explicit LargeTreeScope(size_t documentLength);
  ~LargeTreeScope();
  LargeTreeScope(const LargeTreeScope &) = delete;
  LargeTreeScope &operator=(const LargeTreeScope &) = delete;

private:
  bool counted = false;
};

// std::make_shared with the storage header (and the object in it) from the pool.
template <typename T, typename... Args>
std::shared_ptr<T> make_shared(Args &&...args)
{
  return std::allocate_shared<T>(Allocator<T>(), std::forward<Args>(args)...);
}
} // namespace zv_pool
