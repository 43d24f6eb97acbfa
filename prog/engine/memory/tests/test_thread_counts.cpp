// The heap counters are kept per thread and added up when read: blocks made on one thread and freed on
// another, and blocks whose thread has ended, still come out in the process-wide figures.
#include "../mem_heap.h"
#include "mem_counter_probe.h"
#include <memory/tmv_memBase.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <vector>

namespace
{
constexpr int THREADS = 8;
constexpr int BLOCKS_PER_THREAD = 600;

struct CrossThreadWork
{
  pthread_barrier_t barrier;
  std::vector<void *> made[THREADS]; // blocks each thread of the first round made
  int64_t made_bytes[THREADS] = {};
  int next_index = 0;
};

size_t block_size(int thread, int i) { return size_t(1 + (i * 97 + thread * 13) % 3000); }

// Every engine entry point that the blocks can come from; all of them free with memfree_anywhere.
void *engine_alloc(int thread, int i)
{
  const size_t size = block_size(thread, i);
  switch (i % 3)
  {
    case 0: return memalloc(size);
    case 1: return memalloc_default(size);
    default: return defaultmem->alloc(size);
  }
}

// First round: make blocks, then free the first half of the next thread's blocks.
void *make_and_free_across(void *arg)
{
  auto *w = static_cast<CrossThreadWork *>(arg);
  const int t = __atomic_fetch_add(&w->next_index, 1, __ATOMIC_RELAXED);
  pthread_barrier_wait(&w->barrier);
  for (int i = 0; i < BLOCKS_PER_THREAD; i++)
    w->made[t][size_t(i)] = engine_alloc(t, i);
  pthread_barrier_wait(&w->barrier);
  pthread_barrier_wait(&w->barrier); // the figures are read meanwhile
  std::vector<void *> &other = w->made[(t + 1) % THREADS];
  for (int i = 0; i < BLOCKS_PER_THREAD / 2; i++)
  {
    memfree_anywhere(other[size_t(i)]);
    other[size_t(i)] = nullptr;
  }
  pthread_barrier_wait(&w->barrier);
  return nullptr;
}

// Second round, after the first round's threads have ended: free the rest of another thread's blocks,
// with some churn of this thread's own on the way.
void *free_what_ended_threads_left(void *arg)
{
  auto *w = static_cast<CrossThreadWork *>(arg);
  const int t = __atomic_fetch_add(&w->next_index, 1, __ATOMIC_RELAXED);
  pthread_barrier_wait(&w->barrier);
  for (void *&p : w->made[(t + 3) % THREADS])
  {
    memfree_anywhere(engine_alloc(t, int(uintptr_t(p) % 97)));
    memfree_anywhere(p);
    p = nullptr;
  }
  pthread_barrier_wait(&w->barrier);
  return nullptr;
}

struct Counted
{
  int64_t blocks = 0, bytes = 0;
};
Counted count_live(const CrossThreadWork &w)
{
  Counted c;
  for (const auto &v : w.made)
    for (void *p : v)
      if (p)
      {
        c.blocks++;
        c.bytes += counted_bytes(p);
      }
  return c;
}

// Small stacks stay in the C library's stack cache, so starting and joining threads makes and frees no
// heap block that would move the figures.
void start_threads(pthread_t (&threads)[THREADS], void *(*fn)(void *), CrossThreadWork &w)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 << 10);
  w.next_index = 0;
  for (pthread_t &th : threads)
    ASSERT_EQ(pthread_create(&th, &attr, fn, &w), 0);
  pthread_attr_destroy(&attr);
}

void join_threads(pthread_t (&threads)[THREADS])
{
  for (pthread_t &th : threads)
    pthread_join(th, nullptr);
}
} // namespace

TEST(HeapThreadCounts, BlocksFreedOnOtherThreadsAndAfterTheirThreadEndedBringTotalsBack)
{
  CrossThreadWork w;
  for (auto &v : w.made)
    v.assign(BLOCKS_PER_THREAD, nullptr);
  pthread_barrier_init(&w.barrier, nullptr, THREADS + 1);
  pthread_t threads[THREADS];

  start_threads(threads, make_and_free_across, w);
  MemCounterProbe probe;
  pthread_barrier_wait(&w.barrier); // the threads make their blocks
  pthread_barrier_wait(&w.barrier);
  Counted live = count_live(w);
  EXPECT_EQ(live.blocks, THREADS * BLOCKS_PER_THREAD);
  EXPECT_EQ(probe.blocks(), live.blocks);
  EXPECT_EQ(probe.bytes(), live.bytes);
  pthread_barrier_wait(&w.barrier); // each frees half of the next one's
  pthread_barrier_wait(&w.barrier);
  live = count_live(w);
  EXPECT_EQ(live.blocks, THREADS * BLOCKS_PER_THREAD / 2);
  EXPECT_EQ(probe.blocks(), live.blocks);
  EXPECT_EQ(probe.bytes(), live.bytes);

  // The figures of ended threads stay in the totals.
  join_threads(threads);
  EXPECT_EQ(probe.blocks(), live.blocks);
  EXPECT_EQ(probe.bytes(), live.bytes);

  start_threads(threads, free_what_ended_threads_left, w);
  pthread_barrier_wait(&w.barrier);
  pthread_barrier_wait(&w.barrier);
  join_threads(threads);
  EXPECT_EQ(count_live(w).blocks, 0);
  EXPECT_EQ(probe.blocks(), 0);
  EXPECT_EQ(probe.bytes(), 0);
  pthread_barrier_destroy(&w.barrier);
}

TEST(HeapThreadCounts, StatisticsTextAddsUpEveryThread)
{
  void *p = nullptr;
  pthread_t th;
  ASSERT_EQ(pthread_create(
              &th, nullptr,
              [](void *out) -> void * {
                *static_cast<void **>(out) = memalloc(100000);
                return nullptr;
              },
              &p),
    0);
  pthread_join(th, nullptr);
  char text[128], expected[128];
  tamro_memory_stat::get_memory_stats(text, sizeof(text));
  snprintf(expected, sizeof(expected), "--- Mem stats ---\n%dK in %d ptrs (+CRT: 0K)\n",
    tamro_memory_stat::get_memory_allocated_kb(), tamro_memory_stat::get_memchunk_count());
  EXPECT_STREQ(text, expected);
  EXPECT_GE(tamro_memory_stat::get_memory_allocated(), 100000u);
  memfree_anywhere(p);
}

// The counters' own reading of a block's usable size is the C library's answer for every kind of block.
TEST(HeapThreadCounts, UsableSizeIsTheCLibrarysForEveryKindOfBlock)
{
  std::vector<void *> blocks;
  for (size_t size = 0; size < 2100; size += 7)
    blocks.push_back(tmv_heap::c_malloc(size));
  for (size_t size : {size_t(100000), size_t(200000), size_t(1) << 20, size_t(8) << 20})
  {
    blocks.push_back(tmv_heap::c_malloc(size));
    blocks.push_back(tmv_heap::c_calloc(1, size));
    blocks.push_back(tmv_heap::c_memalign(4096, size));
  }
  for (size_t align : {16, 64, 256, 4096, 65536})
    for (size_t size : {size_t(1), size_t(500), size_t(300000)})
      blocks.push_back(tmv_heap::c_memalign(align, size));
  blocks.push_back(tmv_heap::c_valloc(10));
  for (void *p : blocks)
  {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tmv_heap::c_usable_size(p), malloc_usable_size(p));
    EXPECT_EQ(size_t(tmv_heap::block_units(p)), (malloc_usable_size(p) + 15) / 16);
    tmv_heap::c_free(p);
  }
  void *grown = tmv_heap::c_malloc(10);
  for (size_t size : {100, 5000, 400000, 50})
  {
    grown = tmv_heap::c_realloc(grown, size);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(tmv_heap::c_usable_size(grown), malloc_usable_size(grown));
    EXPECT_EQ(size_t(tmv_heap::block_units(grown)), (malloc_usable_size(grown) + 15) / 16);
  }
  tmv_heap::c_free(grown);
}
