/*
 * Checks how a resource or texture of a new pack is looked up in the old packs. The fixture writes
 * synthetic packs to the temporary folder and loads them as installed ones into a vector that
 * findRes and findTex search. The return value tells whether the old data can be reused; the pack
 * and entry indexes tell where the name led, so a false result can still carry valid indexes.
 */
#include "resUpdTestUtil.h"

using namespace resupdtest;

namespace
{
class Matching : public ResUpdTest
{
protected:
  // A failed ASSERT_TRUE leaves only add(); the calling test goes on.
  template <typename Pack>
  void add(tmv::Vector<Pack> &packs, const std::string &name, const std::string &bytes)
  {
    write_file(tmp.path(name), bytes);
    packs.push_back();
    ASSERT_TRUE(load_record(packs.back(), tmp.path(name)));
  }
};
} // namespace

TEST_F(Matching, GrpResourcesAreFoundByNameInThePreferredPackFirst)
{
  tmv::Vector<GrpBinData> old;
  add(old, "a.grp", make_grp({{"shared", "1234"}, {"onlyA", "aa"}, {"dup", "first"}, {"dup", "second!"}}));
  add(old, "b.grp", make_grp({{"shared", "123456"}, {"onlyB", "bbb"}}));
  LogCapture logs;
  int p = -2, e = -2;
  // Entries count from 0 in each pack: onlyB is entry 1 of b.grp, behind shared. A move is logged
  // when the name is found outside the preferred pack, which includes having no preference (-1).
  struct Case
  {
    int preferred;
    const char *name;
    int size;
    bool result;
    int pack, entry;
    int moved;
  } cases[] = {
    {0, "shared", 4, true, 0, 0, 0},
    {1, "shared", 6, true, 1, 0, 0},
    // Found in the preferred pack with another size: no look elsewhere.
    {1, "shared", 4, false, 1, 0, 0},
    {-1, "shared", 6, false, 0, 0, 1},
    {0, "onlyB", 3, true, 1, 1, 1},
    {1, "onlyA", 2, true, 0, 1, 1},
    // The first entry of a name is the one found.
    {0, "dup", 5, true, 0, 2, 0},
    {0, "DUP", 5, false, -1, -1, 0},
    {0, "missing", 1, false, -1, -1, 0},
  };
  for (const Case &c : cases)
  {
    logs.clear();
    EXPECT_EQ(GrpBinData::findRes({old.data(), old.size()}, c.preferred, c.name, c.size, p, e), c.result) << c.name;
    EXPECT_EQ(p, c.pack) << c.name;
    EXPECT_EQ(e, c.entry) << c.name;
    EXPECT_EQ(logs.count(std::string("moved res: ") + c.name), c.moved) << c.name;
    EXPECT_EQ(logs.count(std::string("new res: ") + c.name), c.pack < 0) << c.name;
  }
}

TEST_F(Matching, TexturesMatchByBaseNameAndDdsxFormatAndDimensions)
{
  std::vector<DxpTex> many;
  for (int i = 0; i < 40; i++)
  {
    char name[32];
    snprintf(name, sizeof(name), "t%02d%s", i, i % 3 ? "?Q1" : "");
    // The index fixes each property: t05 has 6 bytes, width 13 and, as 5 % 3 is 2, a suffix.
    many.push_back({name, std::string(size_t(i + 1), 'x'), 0x31545844, uint16_t(8 + i), 8});
  }
  tmv::Vector<DxpBinData> old;
  add(old, "many.dxp", make_dxp(many));
  add(old, "other.dxp", make_dxp({{"solo?Fn", "s", 0x35545844, 16, 32}}));

  auto hdr = [](uint32_t format, uint16_t w, uint16_t h) {
    std::string d(32, '\0');
    put_at(d, 4, format);
    put_at(d, 12, w);
    put_at(d, 14, h);
    return d;
  };
  int p = -2, t = -2;
  // Every name of the sorted table is found by its base name, the suffix of the old name left over.
  for (int i = 0; i < 40; i++)
  {
    char name[8];
    snprintf(name, sizeof(name), "t%02d", i);
    // No texture here has 99 bytes (they run from 1 to 40), so a match shows that size plays no
    // part.
    EXPECT_TRUE(DxpBinData::findTex({old.data(), old.size()}, 0, name, hdr(0x31545844, uint16_t(8 + i), 8).data(),
      99, p, t))
      << name;
    EXPECT_EQ(p, 0);
    EXPECT_EQ(t, i);
  }
  LogCapture logs;
  EXPECT_FALSE(DxpBinData::findTex({old.data(), old.size()}, 0, "t05", hdr(0x35545844, 13, 8).data(), 1, p, t))
    << "another format";
  EXPECT_EQ(t, 5);
  EXPECT_FALSE(DxpBinData::findTex({old.data(), old.size()}, 0, "t05", hdr(0x31545844, 13, 9).data(), 1, p, t))
    << "another height";
  EXPECT_TRUE(DxpBinData::findTex({old.data(), old.size()}, 0, "solo", hdr(0x35545844, 16, 32).data(), 7, p, t));
  EXPECT_EQ(p, 1);
  EXPECT_EQ(logs.count("moved tex: solo  sz=7"), 1);
  // Of these only t begins any name in the table; it gives index 0 but still false, the others -1.
  for (const char *absent : {"a", "t", "t4", "t40", "t05x", "zzz"})
  {
    EXPECT_FALSE(DxpBinData::findTex({old.data(), old.size()}, -1, absent, hdr(0, 0, 0).data(), 1, p, t)) << absent;
    EXPECT_EQ(t, strcmp(absent, "t") ? -1 : 0) << absent;
  }
}
