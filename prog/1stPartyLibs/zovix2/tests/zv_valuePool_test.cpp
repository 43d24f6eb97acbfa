#include "values/zv_poolRegions.h"
#include "values/zv_valuePool.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_json.h>
#include <memory/tmv_memStats.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
zv::string document(int seed)
{
  zv::string text = "{\"items\":[";
  for (int k = 0; k < 3000; ++k)
    text += (k ? "," : "") + std::string("{\"id\":") + std::to_string(seed * 100000 + k) + ",\"name\":\"n" +
            std::to_string(k) + "\",\"tags\":[\"a\",\"b\"],\"on\":true,\"w\":1.5}";
  return text + "]}";
}

// Payload and storage blocks as the tree makes them, under the thread's pool.
bool tree_matches(const ZvParserVal &root, int seed)
{
  const ZvParserVal::Array &items = root.at("items").a();
  if (items.size() != 3000)
    return false;
  for (int k = 0; k < 3000; ++k)
    if (items[k].at("id").i() != seed * 100000 + k || items[k].at("name").s() != "n" + std::to_string(k) ||
        items[k].at("tags").a().size() != 2 || !items[k].at("on").b() || items[k].at("w").f() != 1.5f)
      return false;
  return true;
}
} // namespace

TEST(ZvValuePool, BlocksOfEverySizeAreDistinctAndKeepTheirBytes)
{
  std::vector<std::pair<unsigned char *, size_t>> blocks;
  for (int round = 0; round < 3; ++round)
  {
    for (size_t size = 1; size <= zv_pool::MAX_SIZE; ++size)
      for (int k = 0; k < 300; ++k)
      {
        auto *p = static_cast<unsigned char *>(zv_pool::alloc(size));
        ASSERT_EQ((uintptr_t)p % 16, 0u);
        memset(p, (int)(blocks.size() & 0xff), size);
        blocks.emplace_back(p, size);
      }
    for (size_t k = 0; k < blocks.size(); ++k)
      for (size_t b = 0; b < blocks[k].second; ++b)
        ASSERT_EQ(blocks[k].first[b], (unsigned char)(k & 0xff));
    // Free every other block, then the rest, so that the next round reuses freed blocks between live ones.
    for (size_t k = 0; k < blocks.size(); k += 2)
      zv_pool::release(blocks[k].first, blocks[k].second);
    for (size_t k = 1; k < blocks.size(); k += 2)
      zv_pool::release(blocks[k].first, blocks[k].second);
    blocks.clear();
  }
}

// Trees made on one thread and freed on another, by threads that end while others still run: every value stays
// intact, and once they are all gone the pool has handed its memory back but for its few kept slabs.
TEST(ZvValuePool, TreesFreedOnOtherThreadsGiveTheirMemoryBack)
{
  constexpr int THREADS = 8;
  const size_t before = tamro_memory_stat::get_memory_allocated();
  for (int round = 0; round < 2; ++round)
  {
    std::vector<std::unique_ptr<ZvJson>> made(THREADS);
    std::vector<zv::string> texts;
    for (int t = 0; t < THREADS; ++t)
      texts.push_back(document(round * THREADS + t));
    std::vector<std::thread> makers;
    for (int t = 0; t < THREADS; ++t)
      makers.emplace_back([&, t] {
        made[t] = std::make_unique<ZvJson>();
        made[t]->decode(texts[t]);
      });
    for (std::thread &th : makers)
      th.join();
    std::vector<int> ok(THREADS, 0);
    std::vector<std::thread> freers;
    for (int t = 0; t < THREADS; ++t)
      freers.emplace_back([&, t] {
        const int from = (t + 1) % THREADS;
        ok[t] = tree_matches(made[from]->root, round * THREADS + from);
        // Copies share storage; the copy outlives the tree it came from.
        ZvParserVal copy = made[from]->root.at("items");
        made[from].reset();
        ok[t] = ok[t] && copy.a().size() == 3000 && copy.a()[7].at("name").s() == "n7";
      });
    for (std::thread &th : freers)
      th.join();
    for (int t = 0; t < THREADS; ++t)
      EXPECT_TRUE(ok[t]) << "thread " << t;
  }
  // One kept slab per block size, plus what the heap itself rounds.
  const size_t after = tamro_memory_stat::get_memory_allocated();
  EXPECT_LE(after, before + (zv_pool::MAX_SIZE / 16) * 65 * 1024 + 64 * 1024);
}

// A text a document repeats may share storage within the tree: writing one holder never changes another.
TEST(ZvValuePool, RepeatedTextsOfOneReadStayApartOnWrite)
{
  ZvJson json;
  ASSERT_TRUE(json.decode(zv::string("{\"a\":\"tag\",\"b\":\"tag\",\"c\":\"tag\",\"d\":\"\",\"e\":\"\"}")));
  ZvBencode bencode;
  ASSERT_TRUE(bencode.decode(zv::string("d1:a3:tag1:b3:tag1:c3:tag1:d0:1:e0:e")));
  for (ZvParserVal *root : {&json.root, &bencode.root})
  {
    ZvParserVal copy = root->at("c");
    root->at("b").assign("other");
    root->at("d").assign("x");
    copy.assign("copy");
    root->at("a").assign(root->at("a").s() + "s");
    EXPECT_EQ(root->at("a").s(), "tags");
    EXPECT_EQ(root->at("b").s(), "other");
    EXPECT_EQ(root->at("c").s(), "tag");
    EXPECT_EQ(root->at("d").s(), "x");
    EXPECT_EQ(root->at("e").s(), "");
    EXPECT_EQ(copy.s(), "copy");
  }
}

// A repeat's share is counted on the shared payload only when the read ends (or its table slot is taken over):
// holders let go during the read (a duplicate key's value, the elements of a failed read) neither free the
// payload early nor keep it alive after, and once the read is over the last holder left writes in place.
TEST(ZvValuePool, RepeatsLetGoDuringTheReadLeaveExactCounts)
{
  zv::string unique; // enough distinct texts that the repeated one's table slot is taken over in between
  for (int k = 0; k < 20000; ++k)
    unique += ",\"k" + std::to_string(k) + "\":\"v" + std::to_string(k) + "\"";
  zv::string repeated; // enough texts repeated that slots holding shared texts are taken over by other shared ones
  for (int k = 0; k < 5000; ++k)
    repeated += ",\"p" + std::to_string(k) + "\":\"s" + std::to_string(k) + "\",\"q" + std::to_string(k) + "\":\"s" +
                std::to_string(k) + "\"";
  struct Case
  {
    zv::string json;
    bool ok;
    const char *a;
  } cases[] = {
    {"{\"a\":\"x\",\"b\":\"x\",\"c\":\"x\"}", true, "x"},
    {"{\"z\":\"x\",\"a\":\"x\",\"a\":\"y\",\"b\":\"x\",\"c\":\"x\"}", true, "y"}, // a shared value replaced by its duplicate
    {"{\"a\":\"x\",\"b\":\"x\"" + unique + ",\"c\":\"x\"}", true, "x"},
    {"{\"a\":\"x\",\"b\":[\"x\",\"x\",\"x\"", false, ""}, // shared elements let go with the failed read
    {"{\"a\":\"x\",\"b\":\"x\"" + repeated + ",\"c\":\"x\"}", true, "x"},
  };
  for (const Case &c : cases)
  {
    ZvJson json;
    ASSERT_EQ(json.decode(c.json), c.ok) << c.json.substr(0, 40);
    if (!c.ok)
      continue;
    ZvParserVal &b = json.root.at("b");
    EXPECT_EQ(b.s(), "x");
    EXPECT_EQ(json.root.at("c").s(), "x");
    json.root.unset("c");
    const ZvParserVal::Bytes *view = &b.t();
    b.assign("yy");
    EXPECT_EQ(view, &b.t()) << c.json.substr(0, 40); // held alone now: written in place
    EXPECT_EQ(b.s(), "yy");
    EXPECT_EQ(json.root.at("a").s(), c.a);
  }
  ZvBencode bencode;
  EXPECT_FALSE(bencode.decode(zv::string("l1:x1:x1:x1:x")));
  ASSERT_TRUE(bencode.decode(zv::string("d1:a1:x1:b1:x1:b1:x1:c1:xe")));
  bencode.root.unset("c");
  ZvParserVal &b = bencode.root.at("b");
  const ZvParserVal::Bytes *view = &b.t();
  b.assign("yy");
  EXPECT_EQ(view, &b.t());
}

// The tree of a large document takes its slabs from the pool's regions: it stays intact when freed on another
// thread, and once it is gone the next large read reuses the regions kept instead of mapping more.
TEST(ZvValuePool, LargeTreesReuseTheRegionsKept)
{
  zv::string text = "l";
  for (int k = 0; text.size() < zv_pool::LARGE_DOCUMENT + 4096; ++k)
  {
    const zv::string name = "name" + std::to_string(k);
    text += "d1:ii" + std::to_string(k) + "e1:n" + std::to_string(name.size()) + ":" + name + "e";
  }
  text += "e";
  size_t mapped = 0;
  for (int round = 0; round < 3; ++round)
  {
    auto b = std::make_unique<ZvBencode>();
    ASSERT_TRUE(b->decode(text));
    if (zv_pool::POOLED)
      EXPECT_GT(zv_pool_regions::mapped_bytes(), 0u); // the tree's slabs came from the regions
    if (round > 0)
    {
      EXPECT_LE(zv_pool_regions::mapped_bytes(), mapped); // the regions were there already
    }
    bool ok = false;
    std::thread([&] {
      const ZvParserVal::Array &items = b->root.a();
      ok = items.size() > 100000 && items[7].at("i").i() == 7 && items[100000].at("n").s() == "name100000";
      b.reset();
    }).join();
    EXPECT_TRUE(ok);
    EXPECT_LE(zv_pool_regions::kept_bytes(), zv_pool_regions::KEPT_MAX);
    mapped = zv_pool_regions::mapped_bytes();
  }
}
