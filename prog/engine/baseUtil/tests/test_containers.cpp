/*
 * Checks the growable vector, the span over it and the fixed vector with inline room by counting
 * what they ask of their allocator. Containers here start with the one shared g_alloc, so a test
 * can tell reuse, realloc and a fresh block apart by its counters. SetUp replaces that allocator
 * before a test, and TearDown expects no live block and no live Tracked object afterwards. The
 * growth rule is first checked alone as arithmetic, then through the capacities that real appends
 * produce.
 */
#include "test_alloc.h"
#include <generic/tmv_relocatableFixedVector.h>
#include <generic/tmv_span.h>
#include <generic/tmv_vector.h>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace
{
CountingAlloc g_alloc;
struct TestPolicy
{
  static IMemAlloc *get() { return &g_alloc; }
};
template <typename T>
using TVec = tmv::Vector<T, TestPolicy>;

// Counts live objects so that every construction is matched by one destruction.
struct Tracked
{
  static inline int live = 0;
  std::string s;
  // Copy and move constructors count too: a moved-from object still has its destructor to run, so
  // it stays live until then.
  Tracked(std::string v = {}) : s(std::move(v)) { live++; }
  Tracked(const Tracked &o) : s(o.s) { live++; }
  Tracked(Tracked &&o) noexcept : s(std::move(o.s)) { live++; }
  Tracked &operator=(const Tracked &) = default;
  Tracked &operator=(Tracked &&) = default;
  ~Tracked() { live--; }
  bool operator==(const Tracked &o) const { return s == o.s; }
};

class Containers : public testing::Test
{
protected:
  // A fresh allocator also drops settings such as slack and reallocYieldsNothing, which would
  // otherwise leak into the next test.
  void SetUp() override { g_alloc = CountingAlloc(); }
  void TearDown() override
  {
    // The test body's local containers are already destroyed when this runs, so a block still
    // counted here was leaked.
    EXPECT_EQ(g_alloc.live(), 0);
    EXPECT_EQ(Tracked::live, 0);
  }
};
} // namespace

// The step is chosen by used bytes, not elements: 1023 wide chars are 4092 bytes and double to
// 2046, while 1024 are 4096 bytes and grow by half to 1536. For three elements of 8192 bytes, half
// more is 4.5 elements and the expected capacity is 5.
TEST(ContainerGrowth, RuleInBytesFromUsedCount)
{
  struct Case
  {
    uint32_t used, need;
    size_t elem;
    uint32_t cap;
  } cases[] = {
    {10, 11, 1, 20},     // doubling
    {5000, 5001, 1, 7500}, // by half above 4095 bytes
    {4095, 4096, 1, 8190}, {4096, 4097, 1, 6144},
    {0, 3, 1, 16},       // minimum 16 bytes
    {3, 100, 1, 100},    // need beats the candidate
    {0, 1, 4, 4},        // wide chars: minimum 4 elements
    {1023, 1024, 4, 2046}, {1024, 1025, 4, 1536}, // doubling up to 1023 wide chars
    {1, 2, 8, 2}, {0, 1, 32, 1}, {1, 2, 8192, 2}, {3, 4, 8192, 5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tmv::container_grown_capacity(c.used, c.need, c.elem), c.cap) << c.used << " " << c.need << " " << c.elem;
}

TEST_F(Containers, AppendsGrowThroughReallocByTheRule)
{
  TVec<char> v;
  std::vector<uint32_t> caps;
  for (int i = 0; i < 10000; i++)
  {
    v.push_back(char('a' + i % 26));
    if (caps.empty() || caps.back() != v.capacity())
      caps.push_back(v.capacity());
  }
  // Doubling stops once 4096 bytes are used: 4096 grows to 6144, then 9216, then 13824, which
  // holds all 10000 chars. The first entry is the single alloc, and each later one is a realloc.
  std::vector<uint32_t> want = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 6144, 9216, 13824};
  EXPECT_EQ(caps, want);
  EXPECT_EQ(g_alloc.allocs, 1);
  EXPECT_EQ(g_alloc.reallocs, int(want.size()) - 1);
  for (int i = 0; i < 10000; i++)
    ASSERT_EQ(v[i], char('a' + i % 26));

  TVec<wchar_t> w;
  caps.clear();
  // The comma runs the append first; only the capacity comparison after it decides the branch.
  for (int i = 0; i < 2000; i++)
    if (w.emplace_back(wchar_t(i)), caps.empty() || caps.back() != w.capacity())
      caps.push_back(w.capacity());
  want = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 1536, 2304};
  EXPECT_EQ(caps, want);
}

TEST_F(Containers, ReallocYieldingNothingFallsBackToCopy)
{
  TVec<int> v;
  for (int i = 0; i < 4; i++)
    v.push_back(i);
  // Four ints fill the minimum block of 16 bytes, so the next append must grow with realloc giving
  // nothing. One live block at the end shows that the old one was freed after the copy.
  g_alloc.reallocYieldsNothing = true;
  for (int i = 4; i < 100; i++)
    v.push_back(i);
  std::vector<int> want(100);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), want);
  EXPECT_EQ(g_alloc.live(), 1);
}

TEST_F(Containers, EmptyVectorDropsItsOldBlockUnlessALargeOneGrowsInPlace)
{
  TVec<char> v;
  v.resize(100);
  // Clearing keeps the capacity. The next resize has no elements to preserve, so it frees the
  // block and allocates anew instead of paying for a realloc that copies.
  v.clear();
  EXPECT_EQ(v.capacity(), 100u);
  v.resize(300);
  EXPECT_EQ(v.capacity(), 300u);
  EXPECT_EQ(g_alloc.allocs, 2);
  EXPECT_EQ(g_alloc.frees, 1);
  EXPECT_EQ(g_alloc.inplaceTries, 0);

  // With slack the allocator can extend a block where it stands, so the data pointer must stay the
  // same through the growth to 5000.
  g_alloc.slack = 10000;
  TVec<char> big;
  big.resize(10);
  const char *where = big.data();
  big.clear();
  big.resize(5000);
  EXPECT_EQ(big.data(), where);
  EXPECT_EQ(big.capacity(), 5000u);
  EXPECT_EQ(g_alloc.inplaceTries, 1);
}

TEST_F(Containers, NonTrivialElementsSurviveGrowthInsertAndErase)
{
  {
    TVec<Tracked> v;
    // The long suffix keeps the text out of the usual small-string buffers, so the elements own
    // heap memory.
    for (int i = 0; i < 20; i++)
      v.emplace_back(std::to_string(i) + std::string(30, 'x'));
    v.insert(v.begin() + 1, Tracked("ins"));
    v.insert(v.begin(), 3, Tracked("three"));
    // The list is now three "three", 0, "ins", 1, 2 and so on. Erasing indices 4 to 9 removes
    // "ins" and 1 to 5, leaving 18 elements; erase_unsorted then fills the first slot with the
    // last element, 19.
    v.erase(v.begin() + 4, v.begin() + 10);
    v.erase_unsorted(v.begin());
    ASSERT_EQ(v.size(), 17u);
    EXPECT_EQ(v[0].s, "19" + std::string(30, 'x'));
    EXPECT_EQ(v[1].s, "three");
    EXPECT_EQ(v[3].s, "0" + std::string(30, 'x'));
    EXPECT_EQ(v[4].s, "6" + std::string(30, 'x'));
    // Growth while the argument is one of the elements.
    while (v.size() < v.capacity())
      v.emplace_back("fill");
    // The vector is full here, so the argument lies in the very block that growth replaces; its
    // value must be taken before that block goes.
    v.push_back(v[3]);
    EXPECT_EQ(v.back().s, v[3].s);
    TVec<Tracked> copy(v), moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved == v);
    v.resize(2);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 2u);
    EXPECT_EQ(v[1].s, "three");
  }
}

TEST_F(Containers, InsertRangeFromItselfAndAllocatorSwitch)
{
  TVec<int> v = {1, 2, 3};
  // The source range is the vector's old content: 1, then the inserted 1 2 3, then the remaining 2
  // 3.
  v.insert(v.begin() + 1, v.begin(), v.end());
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{1, 1, 2, 3, 2, 3}));

  CountingAlloc other;
  v.set_allocator(&other);
  EXPECT_EQ(v.get_allocator(), &other);
  EXPECT_EQ(g_alloc.live(), 0);
  EXPECT_EQ(other.live(), 1);
  EXPECT_EQ(v[5], 3);
  // `other` is declared after `v` and so is destroyed first; the block has to go back to it before
  // that.
  v.reset();
  EXPECT_EQ(other.live(), 0);

  tmv::Span<const int> s = tmv::make_span_const(v);
  EXPECT_TRUE(s.empty());
  TVec<int> w = {4, 5};
  tmv::Span<int> ws = w;
  ws[1] = 7;
  EXPECT_EQ(w[1], 7);
}

TEST_F(Containers, FixedVectorSpillsToItsAllocatorBeyondInlineRoom)
{
  {
    tmv::RelocatableFixedVector<const void *, 4, TestPolicy> v;
    for (intptr_t i = 0; i < 4; i++)
      v.push_back(reinterpret_cast<const void *>(i));
    EXPECT_FALSE(v.spilled());
    EXPECT_EQ(g_alloc.allocs, 0);
    v.push_back(reinterpret_cast<const void *>(intptr_t(4)));
    EXPECT_TRUE(v.spilled());
    // Four pointers are 32 used bytes, so the spill doubles the room to 8.
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(g_alloc.live(), 1);
    auto moved = std::move(v);
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[4], reinterpret_cast<const void *>(intptr_t(4)));
  }
  EXPECT_EQ(g_alloc.live(), 0);

  tmv::RelocatableFixedVector<Tracked, 2, TestPolicy> t = {Tracked("a"), Tracked("b")};
  auto inl = std::move(t);
  EXPECT_EQ(inl[1].s, "b");
  // The third element exceeds the two inline slots, so non-trivial elements move from inline room
  // to the heap, and the insert must then keep the order z, a, b, c.
  inl.emplace_back("c");
  inl.insert(inl.begin(), Tracked("z"));
  EXPECT_EQ(inl.size(), 4u);
  EXPECT_EQ(inl[0].s, "z");
  EXPECT_EQ(inl[3].s, "c");
}
