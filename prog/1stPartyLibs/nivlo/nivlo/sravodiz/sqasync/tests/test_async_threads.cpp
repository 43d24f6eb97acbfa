// Posting from other threads: nothing lost, each producer's order kept, and producers racing with the
// runtime's shutdown and with the VM's close.
#include "async_fixture.h"
#include <sqapi.h>
#include <atomic>
#include <thread>

namespace
{
constexpr int kProducers = 4;
constexpr uint32_t kPerProducer = 100000;

struct Received
{
  std::vector<uint32_t> next = std::vector<uint32_t>(kProducers, 0);
  uint64_t total = 0;
  uint64_t outOfOrder = 0;
};
Received *g_received = nullptr;

void *encode(uint32_t producer, uint32_t seq) { return reinterpret_cast<void *>((uint64_t(producer) << 32) | seq); }

void receive(void *data)
{
  const uint64_t bits = reinterpret_cast<uint64_t>(data);
  const uint32_t producer = uint32_t(bits >> 32), seq = uint32_t(bits);
  if (g_received->next[producer] != seq)
    g_received->outOfOrder++;
  g_received->next[producer] = seq + 1;
  g_received->total++;
}

class VmAsyncThreads : public VmAsyncFixture
{
};
} // namespace

TEST_F(VmAsyncThreads, ProducersLoseNothingAndKeepTheirOrder)
{
  Received received;
  g_received = &received;
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < kPerProducer; i++)
        if (sqasync::post_from_any_thread(v, &receive, encode(uint32_t(p), i)) != SQ_OK)
          refused++;
    });
  const uint64_t expected = uint64_t(kProducers) * kPerProducer;
  // The VM thread pumps (and asks whether work waits) while the producers run.
  while (received.total < expected)
  {
    sqasync::pump(v, 4096);
    if (received.total < expected && !sqasync::has_pending(v))
      std::this_thread::yield();
  }
  for (std::thread &t : producers)
    t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(received.total, expected);
  EXPECT_EQ(received.outOfOrder, 0u);
  for (int p = 0; p < kProducers; p++)
    EXPECT_EQ(received.next[p], kPerProducer);
  EXPECT_FALSE(sqasync::has_pending(v));
  g_received = nullptr;
}

namespace
{
struct Race
{
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> ran{0};
  std::vector<std::thread> producers;

  void start(HSRAVODIZVM vm)
  {
    for (int p = 0; p < kProducers; p++)
      producers.emplace_back([this, vm] {
        // Posts (and asks whether work waits) until the runtime refuses: after a refusal this thread never
        // touches the VM again.
        while (sqasync::post_from_any_thread(vm, [](void *r) { static_cast<Race *>(r)->ran++; }, this) == SQ_OK)
        {
          accepted++;
          sqasync::has_pending(vm);
        }
      });
  }
  void join()
  {
    for (std::thread &t : producers)
      t.join();
    producers.clear();
  }
};
} // namespace

TEST_F(VmAsyncThreads, ProducersRacingWithShutdownGetRefusedOrRun)
{
  Race race;
  race.start(v);
  while (race.accepted.load() < 20000)
    sqasync::pump(v, 1000);
  sqasync::shutdown(ss);
  race.join();
  EXPECT_EQ(race.ran.load(), race.accepted.load()) << "every accepted callback ran, in a pump or during shutdown";
}

TEST_F(VmAsyncThreads, ProducersStillPostingWhileTheVmCloses)
{
  Race race;
  // The shared release hook runs after the runtime's shutdown and before the VM's memory goes: by then every
  // producer has been refused, so none of them can reach the VM after the close.
  sq_setsharedforeignptr(v, &race);
  sq_setsharedreleasehook(v, [](HSRAVODIZVM, SQUserPointer p, SQInteger) -> SQInteger {
    static_cast<Race *>(p)->join();
    return 0;
  });
  race.start(v);
  while (race.accepted.load() < 20000)
    sqasync::pump(v, 1000);
  sq_close(v);
  v = nullptr;
  ss = nullptr;
  EXPECT_TRUE(race.producers.empty());
  EXPECT_EQ(race.ran.load(), race.accepted.load());
}
