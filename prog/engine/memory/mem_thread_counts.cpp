// The per-thread slots of the heap usage counters: taken on a thread's first count, handed back when the
// thread ends. Nothing here allocates: it runs inside the process's malloc from its first call.
#include "mem_heap.h"
#include <pthread.h>

namespace
{
// Enough for every thread the launcher runs at once; threads beyond it count on the shared slot.
constexpr int SLOT_COUNT = 512;
constinit tmv_heap::ThreadCounts slots[SLOT_COUNT];
// One past the highest slot ever taken: readers add up no further.
constinit std::atomic<int> slots_in_use{0};

pthread_key_t thread_end_key;
bool thread_end_key_made = false;
pthread_once_t thread_end_once = PTHREAD_ONCE_INIT;

// Runs as the thread ends. Whatever the thread frees after this (later destructors, the C library's own
// clean-up) goes to the shared slot, as the slot may already be another thread's.
void hand_back_slot(void *slot)
{
  tmv_heap::thread_counts = &tmv_heap::shared_counts;
  static_cast<tmv_heap::ThreadCounts *>(slot)->owned.store(0, std::memory_order_release);
}

// pthread_key_create takes no heap; a key beyond the first few makes pthread_setspecific call calloc,
// which comes back here with the slot already set.
void make_thread_end_key() { thread_end_key_made = pthread_key_create(&thread_end_key, hand_back_slot) == 0; }

tmv_heap::ThreadCounts *take_slot()
{
  for (int i = 0; i < SLOT_COUNT; i++)
  {
    uint32_t free_slot = 0;
    if (slots[i].owned.load(std::memory_order_relaxed) ||
        !slots[i].owned.compare_exchange_strong(free_slot, 1, std::memory_order_acquire))
      continue;
    int seen = slots_in_use.load(std::memory_order_relaxed);
    while (seen <= i && !slots_in_use.compare_exchange_weak(seen, i + 1, std::memory_order_release))
    {
    }
    return &slots[i];
  }
  return nullptr;
}
} // namespace

constinit tmv_heap::ThreadCounts tmv_heap::shared_counts;
constinit thread_local tmv_heap::ThreadCounts *tmv_heap::thread_counts = &tmv_heap::shared_counts;

void tmv_heap::count_delta_slow(int32_t units, int32_t blocks)
{
  // A thread asks for a slot once, at its first count.
  static constinit thread_local bool slot_asked __attribute__((tls_model("initial-exec"))) = false;
  if (!slot_asked)
  {
    slot_asked = true;
    if (ThreadCounts *slot = take_slot())
    {
      thread_counts = slot;
      pthread_once(&thread_end_once, make_thread_end_key);
      if (thread_end_key_made)
        pthread_setspecific(thread_end_key, slot);
      return count_delta(units, blocks);
    }
  }
  shared_counts.units.fetch_add(units, std::memory_order_relaxed);
  shared_counts.blocks.fetch_add(blocks, std::memory_order_relaxed);
}

tmv_heap::Totals tmv_heap::read_totals()
{
  Totals t{shared_counts.units.load(std::memory_order_relaxed), shared_counts.blocks.load(std::memory_order_relaxed)};
  const int n = slots_in_use.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++)
  {
    t.units += slots[i].units.load(std::memory_order_relaxed);
    t.blocks += slots[i].blocks.load(std::memory_order_relaxed);
  }
  return t;
}
