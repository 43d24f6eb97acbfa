// RoDataBlock over hand-built dumps: loading and patching, name bisection, lookups, refusal of dumps whose
// tables reach outside them or form no tree, and copies into DataBlock trees.
#include "blk_test_stack.h"
#include "blk_test_util.h"
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_roDataBlock.h>
#include <limits.h>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace
{
struct ParamSpec
{
  std::string name;
  // Written into the dump as given, so a test can also use a code that no type has.
  uint16_t type;
  std::string value; // 4 bytes for inline types, the value bytes (a text with its zero) otherwise
};
struct BlockSpec
{
  std::string name; // "" for no name
  std::vector<ParamSpec> params;
  std::vector<BlockSpec> children;
};

// An array argument binds as an array and not as a pointer, so all its elements are copied:
// float[2] gives 8 bytes.
template <typename T>
std::string bytes(const T &v)
{
  return std::string(reinterpret_cast<const char *>(&v), sizeof(T));
}
std::string text(const char *s) { return std::string(s, strlen(s) + 1); }

// Lays a tree out as a dump: root record, name-map record, name table, texts, then each block's params and
// its children's records, then the out-of-line values (offsets counted from the name-map record).
struct Dump
{
  // Places in the dump are kept as offsets because a later reserve may move the buffer.
  std::string b;
  std::map<std::string, int> ids;
  // The name-map record follows the root record, which fills bytes 0 to 47.
  static constexpr uint32_t NM = 48;

  // Pads with zeros up to the alignment, appends n zero bytes and returns their offset. Fields
  // that nobody sets afterwards therefore read as 0.
  uint32_t reserve(size_t n, size_t align = 8)
  {
    while (b.size() % align)
      b.push_back('\0');
    const uint32_t at = uint32_t(b.size());
    b.append(n, '\0');
    return at;
  }
  void set32(uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
  uint32_t get32(uint32_t at) const
  {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
  }

  // The set sorts the names and drops repeats. Ids are given in that order, as the bisection in
  // the loaded block needs sorted names.
  void collect(const BlockSpec &s, std::set<std::string> &names)
  {
    if (!s.name.empty())
      names.insert(s.name);
    for (const ParamSpec &p : s.params)
      names.insert(p.name);
    for (const BlockSpec &c : s.children)
      collect(c, names);
  }

  // Offsets in a record of 48 bytes: params at 0 and their count at 4, children at 16 and their
  // count at 20, name map at 32, name id at 40. The record must be reserved already and the ids
  // assigned.
  void fillRecord(uint32_t rec, const BlockSpec &s)
  {
    set32(rec + 40, s.name.empty() ? uint32_t(-1) : uint32_t(ids[s.name]));
    set32(rec + 32, NM);
    if (!s.params.empty())
    {
      // The param records are reserved in one run before any value, so they stay next to each
      // other.
      const uint32_t ps = reserve(8 * s.params.size(), 4);
      for (size_t i = 0; i < s.params.size(); i++)
      {
        const ParamSpec &p = s.params[i];
        uint32_t v;
        // The size alone does not decide: the text "abc" with its zero also has 4 bytes but must
        // be stored out of line.
        if (p.value.size() == 4 && p.type != DataBlock::TYPE_STRING)
          memcpy(&v, p.value.data(), 4);
        else
        {
          const uint32_t at = reserve(p.value.size(), 4);
          memcpy(&b[at], p.value.data(), p.value.size());
          v = at - NM;
        }
        const uint32_t r = ps + uint32_t(i) * 8;
        set32(r, v);
        // A param record is 8 bytes: the value or its offset, then the name id and the type in 16
        // bits each.
        const uint16_t id = uint16_t(ids[p.name]), type = p.type;
        memcpy(&b[r + 4], &id, 2);
        memcpy(&b[r + 6], &type, 2);
      }
      set32(rec, ps);
      set32(rec + 4, uint32_t(s.params.size()));
    }
    if (!s.children.empty())
    {
      // All child records are reserved before the first is filled, because filling one appends its
      // own params and children behind them.
      const uint32_t cs = reserve(48 * s.children.size());
      set32(rec + 16, cs);
      set32(rec + 20, uint32_t(s.children.size()));
      for (size_t i = 0; i < s.children.size(); i++)
        fillRecord(cs + uint32_t(i) * 48, s.children[i]);
    }
  }

  // The order of the steps matters: the root lands at 0, the name map at 48 and the table at 64,
  // and the ids must exist before fillRecord looks them up.
  explicit Dump(const BlockSpec &root)
  {
    reserve(48);
    reserve(16);
    std::set<std::string> names;
    collect(root, names);
    const uint32_t table = reserve(8 * names.size());
    set32(NM, names.empty() ? 0 : table);
    set32(NM + 4, uint32_t(names.size()));
    int id = 0;
    for (const std::string &n : names)
    {
      const uint32_t at = reserve(n.size() + 1, 1);
      memcpy(&b[at], n.c_str(), n.size() + 1);
      // Name offsets count from the start of the dump, unlike the param values, which count from
      // the name-map record.
      set32(table + 8 * id, at);
      ids[n] = id++;
    }
    fillRecord(0, root);
  }
};

// A stream that cannot tell its size, so a short dump is only noticed by the read itself.
struct UnsizedLoad : InPlaceMemLoadCB
{
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};

struct RoFree
{
  // The loaded block comes from tmpmem and goes back there instead of through delete.
  void operator()(RoDataBlock *b) const { tmpmem->free(b); }
};
using RoPtr = std::unique_ptr<RoDataBlock, RoFree>;

// With size_prefix the dump follows its length as a 4-byte int, and the size -1 tells load to read
// that length from the stream.
RoPtr load_dump(const std::string &d, bool size_prefix = false)
{
  std::string s = d;
  if (size_prefix)
    s = bytes(int(d.size())) + d;
  InPlaceMemLoadCB crd(s.data(), int(s.size()));
  return RoPtr(RoDataBlock::load(crd, size_prefix ? -1 : int(d.size())));
}

// Has one param of each type from 1 to 13, a second "i" at index 13, and an unnamed block between
// two named "child", so searches that must go on past a first match have something to find.
BlockSpec two_level()
{
  const float r = 2.5f;
  const float p2[2] = {1, 2}, p3[3] = {1, 2, 3}, p4[4] = {1, 2, 3, 4};
  const int ip2[2] = {-1, 1}, ip3[3] = {1, 2, 3}, ip4[4] = {4, 3, 2, 1};
  float tm[12];
  for (int i = 0; i < 12; i++)
    tm[i] = float(i);
  const int64_t big = INT64_MIN;
  // The top byte is alpha, then red: 0x80FF0000 is E3DCOLOR(255, 0, 0, 128) in the expected tree.
  // The bool takes 4 bytes because it is stored inline.
  const uint32_t color = 0x80FF0000u, yes = 1;
  BlockSpec root{"", {}, {}};
  root.params = {{"s", 1, text("hello")}, {"i", 2, bytes(-7)}, {"r", 3, bytes(r)}, {"p2", 4, bytes(p2)},
    {"p3", 5, bytes(p3)}, {"p4", 6, bytes(p4)}, {"ip2", 7, bytes(ip2)}, {"ip3", 8, bytes(ip3)},
    {"b", 9, bytes(yes)}, {"c", 10, bytes(color)}, {"m", 11, std::string(reinterpret_cast<const char *>(tm), 48)},
    {"i64", 12, bytes(big)}, {"ip4", 13, bytes(ip4)}, {"i", 2, bytes(8)}};
  root.children = {{"child", {{"s", 1, text("first")}}, {{"leaf", {{"i", 2, bytes(1)}}, {}}}},
    {"", {{"s", 1, text("unnamed")}}, {}}, {"child", {{"s", 1, text("second")}}, {}}};
  return root;
}

// The same tree built through the DataBlock calls. A change in two_level has to be repeated here
// in the same order.
DataBlock expected_two_level()
{
  DataBlock e;
  e.addStr("s", "hello");
  e.addInt("i", -7);
  e.addReal("r", 2.5f);
  e.addPoint2("p2", Point2(1, 2));
  e.addPoint3("p3", Point3(1, 2, 3));
  e.addPoint4("p4", Point4(1, 2, 3, 4));
  e.addIPoint2("ip2", IPoint2(-1, 1));
  e.addIPoint3("ip3", IPoint3(1, 2, 3));
  e.addBool("b", true);
  e.addE3dcolor("c", E3DCOLOR(255, 0, 0, 128));
  TMatrix m;
  for (int i = 0; i < 12; i++)
    m.m[i / 3][i % 3] = float(i);
  e.addTm("m", m);
  e.addInt64("i64", INT64_MIN);
  e.addIPoint4("ip4", IPoint4(4, 3, 2, 1));
  e.addInt("i", 8);
  DataBlock *c = e.addNewBlock("child");
  c->addStr("s", "first");
  c->addNewBlock("leaf")->addInt("i", 1);
  e.addNewBlock(nullptr)->addStr("s", "unnamed");
  e.addNewBlock("child")->addStr("s", "second");
  return e;
}
} // namespace

class RoDataBlockTest : public BlkTest
{};

TEST_F(RoDataBlockTest, EmptyRootLoadsWithNullTables)
{
  std::string d(48, '\0');
  // -1 at offset 32 stands for no name map and at offset 40 for no name.
  const int32_t none = -1;
  memcpy(&d[32], &none, 4);
  memcpy(&d[40], &none, 4);
  RoPtr ro = load_dump(d);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->paramCount(), 0);
  EXPECT_EQ(ro->blockCount(), 0);
  EXPECT_EQ(ro->params, nullptr);
  EXPECT_EQ(ro->blocks, nullptr);
  EXPECT_EQ(ro->nameMap, nullptr);
  EXPECT_EQ(ro->getNameId("a"), -1);
  EXPECT_EQ(ro->getName(0), nullptr);
  EXPECT_EQ(ro->getBlockByName(-1), nullptr);

  // A size of 0 still gives a root: no params, no children, no name.
  RoPtr zero = load_dump(std::string());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->getBlockNameId(), -1);
  EXPECT_EQ(zero->blockCount(), 0);

  DataBlock b;
  b.addInt("old", 1);
  b.addNewBlock("old");
  // The old param and block must go although the source has nothing to put in their place.
  b.setFrom(*ro);
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_EQ(b.blockCount(), 0);
}

TEST_F(RoDataBlockTest, LookupsOverATwoLevelDump)
{
  Dump d(two_level());
  RoPtr ro = load_dump(d.b, true);
  ASSERT_TRUE(ro);
  const int n = int(d.ids.size());
  ASSERT_EQ(int(ro->nameMap->count), n);
  // Sorted names: b c child i i64 ip2 ip3 ip4 leaf m p2 p3 p4 r s.
  EXPECT_EQ(ro->getNameId("b"), 0);
  EXPECT_EQ(ro->getNameId("s"), n - 1);
  for (const auto &[name, id] : d.ids)
  {
    EXPECT_EQ(ro->getNameId(name.c_str()), id) << name;
    EXPECT_STREQ(ro->getName(id), name.c_str());
  }
  // Probes the ends of the bisection with "a" and "z", a prefix of a name with "ch", and a name
  // with a character added with "leaf2".
  for (const char *absent : {"a", "ch", "i65", "z", "", "leaf2"})
    EXPECT_EQ(ro->getNameId(absent), -1) << absent;
  EXPECT_EQ(ro->getName(n), nullptr);
  EXPECT_EQ(ro->getName(-1), nullptr);

  const int child = ro->getNameId("child");
  const RoDataBlock *first = ro->getBlockByName(child);
  ASSERT_EQ(first, ro->getBlock(0));
  // The second argument is the index after which the search goes on: after block 0 the next
  // "child" is block 2, and after 2 there is none.
  EXPECT_EQ(ro->getBlockByName(child, 0), ro->getBlock(2));
  EXPECT_EQ(ro->getBlockByName(child, 2), nullptr);
  // An id of -1 finds the unnamed block.
  EXPECT_EQ(ro->getBlockByName(-1), ro->getBlock(1));
  EXPECT_STREQ(first->getBlockName(), "child");
  EXPECT_EQ(first->getBlock(0)->getBlockNameId(), ro->getNameId("leaf"));

  const int i = ro->getNameId("i");
  EXPECT_EQ(ro->findParam(i), 1);
  EXPECT_EQ(ro->findParam(i, 1), 13);
  EXPECT_EQ(ro->findParam(i, 13), -1);
  // Params store 16-bit name ids, so an id cut to 16 bits would wrongly match "i" here.
  EXPECT_EQ(ro->findParam(i + 65536), -1);
  EXPECT_STREQ(ro->getParamData(ro->getParam(0)), "hello");
}

TEST_F(RoDataBlockTest, SetFromCopiesNamesValuesAndOrder)
{
  Dump d(two_level());
  RoPtr ro = load_dump(d.b);
  ASSERT_TRUE(ro);
  DataBlock b;
  // Old content that must be gone afterwards, or the comparison with the expected tree fails.
  b.addStr("stale", "x");
  b.addNewBlock("stale")->addInt("y", 1);
  b.setFrom(*ro);
  EXPECT_TRUE(b == expected_two_level());

  // Into a child block of another tree: its own name stays.
  DataBlock host;
  DataBlock *slot = host.addNewBlock("slot");
  slot->setFrom(*ro->getBlock(0));
  EXPECT_STREQ(slot->getBlockName(), "slot");
  EXPECT_STREQ(slot->getStr("s"), "first");
  ASSERT_EQ(slot->blockCount(), 1);
  EXPECT_EQ(slot->getBlock(0)->getInt("i"), 1);

  // Params only: the children stay.
  DataBlock p;
  p.addNewBlock("kept");
  p.addInt("gone", 1);
  // Replaces the param "gone" but leaves the block "kept" alone.
  p.setParamsFrom(*ro->getBlock(2));
  EXPECT_EQ(p.paramCount(), 1);
  EXPECT_STREQ(p.getStr("s"), "second");
  EXPECT_EQ(p.blockCount(), 1);
}

TEST_F(RoDataBlockTest, UnknownParamTypeIsSkippedWithAnAssertion)
{
  // The unknown type stands between two good params, so the copy has to go on after skipping it.
  BlockSpec s{"", {{"a", 1, text("x")}, {"bad", 14, bytes(0)}, {"z", 2, bytes(3)}}, {}};
  RoPtr ro = load_dump(Dump(s).b);
  ASSERT_TRUE(ro);
  DataBlock b;
  b.setFrom(*ro);
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0], "0");
  asserts.clear();
  EXPECT_EQ(b.paramCount(), 2);
  EXPECT_STREQ(b.getStr("a"), "x");
  EXPECT_EQ(b.getInt("z"), 3);
}

TEST_F(RoDataBlockTest, RefusesDumpsThatDoNotFitOrFormNoTree)
{
  const BlockSpec spec = two_level();
  const Dump good(spec);
  // Read from an intact dump. The same spec gives the same layout each time, so these offsets also
  // hold for the dumps damaged below.
  const uint32_t child_recs = good.get32(16), params = good.get32(0);
  // Offset of the value of the "m" (tm) param, counted from the name-map record.
  const uint32_t m_rec = params + 10 * 8;
  // Each row damages one thing in a fresh dump. In the tm row the value starts 47 bytes before the
  // end and needs 48, so it is one byte too long. In the last row the final byte is the zero of
  // "second", the text written last.
  struct Case
  {
    const char *what;
    std::function<void(Dump &)> damage;
  } cases[] = {
    {"children past the end", [&](Dump &d) { d.set32(20, 1000); }},
    {"params past the end", [&](Dump &d) { d.set32(4, 100000); }},
    {"root among its own children", [&](Dump &d) { d.set32(16, 0); }},
    {"two parents share children", [&](Dump &d) { d.set32(child_recs + 96 + 16, d.get32(child_recs + 16)), d.set32(child_recs + 96 + 20, 1); }},
    {"children over the name table", [&](Dump &d) { d.set32(16, 64), d.set32(20, 1); }},
    {"misaligned children", [&](Dump &d) { d.set32(16, child_recs + 4); }},
    {"another name map", [&](Dump &d) { d.set32(child_recs + 32, 56); }},
    {"name table past the end", [&](Dump &d) { d.set32(Dump::NM + 4, 1u << 30); }},
    {"string before the dump", [&](Dump &d) { d.set32(params, uint32_t(-100)); }},
    {"string past the end", [&](Dump &d) { d.set32(params, uint32_t(d.b.size())); }},
    {"tm crossing the end", [&](Dump &d) { d.set32(m_rec, uint32_t(d.b.size()) - Dump::NM - 47); }},
    {"unterminated last text", [&](Dump &d) { d.b.back() = 'x'; }},
  };
  for (const Case &c : cases)
  {
    Dump d(spec);
    c.damage(d);
    EXPECT_FALSE(load_dump(d.b)) << c.what;
  }
  // The same checks leave an intact dump alone; a tm ending exactly at the end is inside.
  EXPECT_TRUE(load_dump(good.b));
  {
    Dump d(spec);
    d.b.append(std::string(48, '\0'));
    const uint32_t at = uint32_t(d.b.size()) - 48;
    // Starts 48 bytes before the end and needs 48, the limit case of the tm row above.
    d.set32(m_rec, at - Dump::NM);
    EXPECT_TRUE(load_dump(d.b));
  }

  // Sizes: negative, larger than the stream, a stream that ends early.
  InPlaceMemLoadCB neg(good.b.data(), int(good.b.size()));
  // -1 asks for a size prefix, so -2 is the first plain negative size.
  EXPECT_EQ(RoDataBlock::load(neg, -2), nullptr);
  InPlaceMemLoadCB longer(good.b.data(), int(good.b.size()));
  // This stream can tell its size, so load refuses up front with null. The one below cannot, and
  // there the failed read throws.
  EXPECT_EQ(RoDataBlock::load(longer, int(good.b.size()) + 1), nullptr);
  UnsizedLoad shorter(good.b.data(), int(good.b.size()));
  EXPECT_THROW(RoDataBlock::load(shorter, int(good.b.size()) + 1), IGenLoad::LoadException);
}

TEST_F(RoDataBlockTest, DeepDumpOnASmallStack)
{
  // A chain of nested blocks, each record's only child right after it.
  constexpr uint32_t depth = 20000;
  // The one param puts the name "n" into the table, where the blocks below find their id.
  Dump d(BlockSpec{"", {{"n", 2, bytes(0)}}, {}});
  // The chain is written by hand because collect and fillRecord call themselves once per level.
  const uint32_t first = d.reserve(48 * depth);
  d.set32(16, first);
  d.set32(20, 1);
  for (uint32_t k = 0; k < depth; k++)
  {
    const uint32_t rec = first + 48 * k;
    d.set32(rec + 32, Dump::NM);
    d.set32(rec + 40, uint32_t(d.ids["n"]));
    if (k + 1 < depth)
      d.set32(rec + 16, rec + 48), d.set32(rec + 20, 1);
  }
  DataBlock b;
  bool ok = false;
  // Both the load and the copy run on the small stack, so neither may use stack space for each of
  // the 20000 levels.
  run_on_small_stack([&] {
    InPlaceMemLoadCB crd(d.b.data(), int(d.b.size()));
    RoPtr ro(RoDataBlock::load(crd, int(d.b.size())));
    ok = ro != nullptr;
    if (ro)
      b.setFrom(*ro);
  });
  ASSERT_TRUE(ok);
  const DataBlock *cur = &b;
  uint32_t levels = 0;
  // Walks down by a loop as well, and stops at the innermost block, which has no child.
  while (cur->blockCount() == 1)
  {
    cur = cur->getBlock(0);
    EXPECT_STREQ(cur->getBlockName(), "n");
    levels++;
  }
  EXPECT_EQ(levels, depth);
}
