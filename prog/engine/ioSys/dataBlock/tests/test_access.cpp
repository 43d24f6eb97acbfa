#include "blk_test_util.h"
#include <ioSys/tmv_dataBlock.h>
#include <limits.h>
#include <string>

using BlkAccess = BlkTest;

namespace
{
// Two distinct values of each type (k = 0, 1); never all-zero, so they differ from the zero value.
template <typename T>
T sample(int k)
{
  if constexpr (std::is_same_v<T, const char *>)
    return k ? "second value" : "first";
  else if constexpr (std::is_same_v<T, bool>)
    return k == 0;
  else if constexpr (std::is_same_v<T, E3DCOLOR>)
    return E3DCOLOR(k ? 0x80FF2010u : 0x01020304u);
  else if constexpr (std::is_arithmetic_v<T>)
    return T(k ? -(int64_t(1) << 20) - 3 : 42);
  else
  {
    T v;
    char *b = reinterpret_cast<char *>(&v);
    for (size_t i = 0; i < sizeof(T); i += 4)
    {
      const float f = float(i + 1) * (k ? -0.5f : 1.25f);
      const int32_t n = int32_t(i + 1) * (k ? -3 : 7);
      if constexpr (std::is_same_v<T, IPoint2> || std::is_same_v<T, IPoint3> || std::is_same_v<T, IPoint4>)
        memcpy(b + i, &n, 4);
      else
        memcpy(b + i, &f, 4);
    }
    return v;
  }
}

template <typename T>
bool same(const T &a, const T &b)
{
  if constexpr (std::is_same_v<T, const char *>)
    return a && b && strcmp(a, b) == 0;
  else if constexpr (std::is_same_v<T, bool>)
    return a == b;
  else
    return memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool is_zero(const T &v)
{
  if constexpr (std::is_same_v<T, const char *>)
    return v == nullptr;
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else
  {
    T z;
    memset(&z, 0, sizeof(z));
    return memcmp(&v, &z, sizeof(T)) == 0;
  }
}

// The whole family of one type, reached through the members that the value-type table generates.
template <typename T>
struct Family;
#define FAMILY(X, T, ARG, CODE)                                                                            \
  template <>                                                                                              \
  struct Family<T>                                                                                         \
  {                                                                                                        \
    static constexpr int code = DataBlock::CODE;                                                           \
    static T get(const DataBlock &b, int i) { return b.get##X(i); }                                        \
    static T get(const DataBlock &b, const char *n) { return b.get##X(n); }                                \
    static T get(const DataBlock &b, const char *n, ARG d) { return b.get##X(n, d); }                      \
    static T getById(const DataBlock &b, int id, ARG d) { return b.get##X##ByNameId(id, d); }              \
    static bool set(DataBlock &b, int i, ARG v) { return b.set##X(i, v); }                                 \
    static int set(DataBlock &b, const char *n, ARG v) { return b.set##X(n, v); }                          \
    static int setById(DataBlock &b, int id, ARG v) { return b.set##X##ByNameId(id, v); }                  \
    static int add(DataBlock &b, const char *n, ARG v) { return b.add##X(n, v); }                          \
    static int addById(DataBlock &b, int id, ARG v) { return b.addNew##X##ByNameId(id, v); }               \
  };
TMV_DATABLOCK_VALUE_TYPES(FAMILY)
#undef FAMILY

template <typename T>
class BlkFamily : public BlkTest
{};
using ValueTypes = testing::Types<const char *, int, float, Point2, Point3, Point4, IPoint2, IPoint3, bool, E3DCOLOR,
  TMatrix, int64_t, IPoint4>;
TYPED_TEST_SUITE(BlkFamily, ValueTypes);
} // namespace

TYPED_TEST(BlkFamily, EveryFormReadsWritesAndReports)
{
  using T = TypeParam;
  using F = Family<T>;
  const T a = sample<T>(0), b = sample<T>(1);
  // A foreign param of a type that no member of the family reads as T.
  const bool is_real = F::code == DataBlock::TYPE_REAL;
  DataBlock root;
  root.shared->setSrcFile("t.blk");
  DataBlock &blk = *root.addNewBlock("blk");
  const int foreign = is_real ? blk.addStr("foreign", "x") : blk.addReal("foreign", 1.f);

  EXPECT_EQ(F::add(blk, "v", a), 1);
  EXPECT_EQ(blk.getParamType(1), F::code);
  const int id = blk.getNameId("v");
  EXPECT_TRUE(same(F::get(blk, 1), a));
  EXPECT_TRUE(same(F::get(blk, "v"), a));
  EXPECT_TRUE(same(F::get(blk, "v", b), a));
  EXPECT_TRUE(same(F::getById(blk, id, b), a));
  // Missing: the default, the zero value.
  EXPECT_TRUE(same(F::get(blk, "none", b), b));
  EXPECT_TRUE(same(F::getById(blk, -1, b), b));
  EXPECT_TRUE(same(F::getById(blk, 1000, b), b));
  EXPECT_TRUE(is_zero(F::get(blk, 99)));
  EXPECT_TRUE(is_zero(F::get(blk, -1)));

  // Sets: by index, by name (existing: same index; new: appended), by name id.
  EXPECT_TRUE(F::set(blk, 1, b));
  EXPECT_TRUE(same(F::get(blk, "v"), b));
  EXPECT_FALSE(F::set(blk, 2, a));
  EXPECT_EQ(F::set(blk, "v", a), 1);
  EXPECT_TRUE(same(F::get(blk, 1), a));
  EXPECT_EQ(F::set(blk, "w", b), 2);
  EXPECT_TRUE(same(F::get(blk, "w"), b));
  EXPECT_EQ(F::setById(blk, id, b), 1);
  EXPECT_TRUE(same(F::get(blk, 1), b));
  EXPECT_EQ(F::setById(blk, blk.addNameId("byId"), a), 3);
  EXPECT_TRUE(same(F::get(blk, "byId"), a));
  EXPECT_EQ(F::setById(blk, 1000, a), -1);
  EXPECT_EQ(F::setById(blk, -1, a), -1);
  // Adds always append; the first param of a name is the one read.
  EXPECT_EQ(F::addById(blk, id, a), 4);
  EXPECT_EQ(F::addById(blk, 1000, a), -1);
  EXPECT_EQ(F::addById(blk, -5, a), -1);
  EXPECT_EQ(blk.paramCountById(id), 2);
  EXPECT_TRUE(same(F::get(blk, "v"), b));
  EXPECT_TRUE(same(F::get(blk, 4), a));
  EXPECT_EQ(blk.paramCount(), 5);

  // Other values keep theirs through all of it.
  EXPECT_EQ(blk.getParamType(foreign), is_real ? DataBlock::TYPE_STRING : DataBlock::TYPE_REAL);

  // Reports: reading the foreign param, a missing required param, writing T over the foreign param.
  CollectingSink sink;
  {
    DataBlock::InstallReporterRAII raii(&sink);
    EXPECT_TRUE(is_zero(F::get(blk, "foreign")));
    EXPECT_TRUE(same(F::get(blk, "foreign", b), b));
    EXPECT_TRUE(same(F::getById(blk, blk.getNameId("foreign"), b), b));
    EXPECT_TRUE(is_zero(F::get(blk, foreign)));
    EXPECT_TRUE(is_zero(F::get(blk, "none")));
    EXPECT_FALSE(F::set(blk, foreign, a));
    EXPECT_EQ(F::set(blk, "foreign", a), foreign);
    EXPECT_EQ(F::add(blk, "foreign", a), 5);
  }
  const std::string wrong = std::string("BLK param wrong type: block='blk', param='foreign'\nQueried <") +
                            DataBlock::typeName(F::code) + "(" + DataBlock::typeShortName(F::code) + ")> but type is <" +
                            (is_real ? "string(t)" : "real(r)") + ">\nin file 't.blk'";
  const std::string bad_type = std::string("BLK param 'foreign' (type ") + DataBlock::typeName(F::code) +
                               ") already exists with type " + (is_real ? "string" : "real") +
                               " in file 't.blk', block 'blk'";
  std::vector<std::string> want(4, wrong);
  want.push_back(std::string("BLK param missing: block='blk', param='none' in file 't.blk' (req type: ") +
                 DataBlock::typeName(F::code) + ")");
  // A string set over another type is refused without a report.
  if (F::code != DataBlock::TYPE_STRING)
    want.insert(want.end(), 2, bad_type);
  want.push_back(bad_type);
  ASSERT_EQ(sink.got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(sink.got[i].text, want[i]) << i;
  EXPECT_FALSE(sink.got[0].fatal); // strongTypeChecking is off by default
  EXPECT_TRUE(sink.got[4].fatal);
  EXPECT_TRUE(sink.got.back().fatal);
  // The add went on after the report: the name now holds two types.
  EXPECT_EQ(blk.getParamType(5), F::code);
  EXPECT_TRUE(same(F::get(blk, 5), a));
}

TYPED_TEST(BlkFamily, ReadsTheReadOnlyLayoutAndConvertsOnlyOnWrite)
{
  using T = TypeParam;
  using F = Family<T>;
  const T a = sample<T>(0), b = sample<T>(1);
  // Build a block, store it as a binary load would (records and values in a read-only area), then read it.
  DataBlock src;
  F::add(src, "v", a);
  F::add(src, "w", b);
  DataBlock::Param recs[2];
  memcpy(recs, src.getParamsPtr(), sizeof(recs));
  const uint32_t sz = DataBlock::typeSize(F::code);
  const dblk::RoAreaLayout l = dblk::RoAreaLayout::make(64 + 2 * 48, 2, 1);
  DataBlockShared *s = DataBlockShared::create(&l, nullptr);
  memset(s->roData(), 0, l.totalSize());
  for (const char *n : {"v", "w", "first", "second value"})
    s->names.addNameId(n);
  for (int i = 0; i < 2; i++)
  {
    recs[i].nameId = uint32_t(s->names.getNameId(i ? "w" : "v"));
    const char *value = src.getParamData(src.getParamsPtr()[i]);
    if (F::code == DataBlock::TYPE_STRING)
    {
      strcpy(s->roData() + 32 * i, value);
      recs[i].v = uint32_t(32 * i);
    }
    else if (sz > 4)
    {
      memcpy(s->roData() + 64 + 48 * i, value, sz);
      recs[i].v = uint32_t(64 + 48 * i);
    }
  }
  memcpy(s->roData() + l.paramsOfs, recs, sizeof(recs));
  new (s->roBlock(0)) DataBlock(s, -1, 2, 0, 0, l.paramRecordOfs(0));
  DataBlock ro;
  ro.deleteShared();
  dblk::adopt_ro_root(ro, s);

  EXPECT_TRUE(same(F::get(ro, "w"), b));
  EXPECT_TRUE(same(F::get(ro, 0), a));
  EXPECT_TRUE(same(F::getById(ro, ro.getNameId("w"), a), b));
  EXPECT_FALSE(ro.isOwned());
  EXPECT_TRUE(src == ro);
  EXPECT_FALSE(F::set(ro, 2, a));
  EXPECT_FALSE(ro.isOwned()); // out of range: nothing converted
  EXPECT_TRUE(F::set(ro, 1, a));
  EXPECT_TRUE(ro.isOwned());
  EXPECT_TRUE(same(F::get(ro, "v"), a));
  EXPECT_TRUE(same(F::get(ro, "w"), a));
}

TEST_F(BlkAccess, IntAndInt64ReadAndWriteEachOther)
{
  DataBlock b;
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  b.addInt64("small", 5);
  b.addInt64("big", (int64_t(1) << 32) + 2);
  b.addInt("neg", -7);
  EXPECT_EQ(b.getInt("small"), 5);
  EXPECT_EQ(b.getInt64("neg"), -7);
  EXPECT_EQ(b.getInt64("neg", 1), -7);
  EXPECT_EQ(sink.got.size(), 0u);
  EXPECT_EQ(b.getInt("big"), 0);
  EXPECT_EQ(b.getInt("big", 9), 9);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].text, "BLK getInt() for int64=0x100000002: block='(null)', param='big'\nin file 'unknown'");
  EXPECT_FALSE(sink.got[0].fatal);
  // A real read of an int is a mismatch, no conversion.
  EXPECT_EQ(b.getReal("neg"), 0.f);
  EXPECT_EQ(b.getReal("neg", 1.5f), 1.5f);
  EXPECT_EQ(sink.got.size(), 4u);
  sink.got.clear();

  // setInt64 on an int: stays an int while the value fits, else becomes an int64.
  EXPECT_EQ(b.setInt64("neg", 1), 2);
  EXPECT_EQ(b.getParamType(2), DataBlock::TYPE_INT);
  EXPECT_EQ(b.getInt("neg"), 1);
  EXPECT_EQ(b.setInt64("neg", INT_MIN), 2);
  EXPECT_EQ(b.getParamType(2), DataBlock::TYPE_INT);
  EXPECT_EQ(b.getInt("neg"), INT_MIN);
  b.addPoint3("after", Point3(1, 2, 3));
  EXPECT_EQ(b.setInt64("neg", int64_t(1) << 40), 2);
  EXPECT_EQ(b.getParamType(2), DataBlock::TYPE_INT64);
  EXPECT_EQ(b.getInt64("neg"), int64_t(1) << 40);
  EXPECT_TRUE(b.getPoint3("after") == Point3(1, 2, 3));
  EXPECT_EQ(sink.got.size(), 0u);
  EXPECT_EQ(b.getInt("neg"), 0);
  EXPECT_EQ(sink.got.size(), 1u);
  // setInt on an int64 stores the value sign-extended and keeps the type.
  EXPECT_TRUE(b.setInt(0, -3));
  EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT64);
  EXPECT_EQ(b.getInt64("small"), -3);
  EXPECT_EQ(b.getInt(0), -3);
  EXPECT_EQ(sink.got.size(), 1u);
  // The values read back the same after compaction.
  b.shrink();
  EXPECT_EQ(b.getInt64("neg"), int64_t(1) << 40);
  EXPECT_TRUE(b.getPoint3("after") == Point3(1, 2, 3));
  EXPECT_EQ(b.getInt64("big"), (int64_t(1) << 32) + 2);
}

TEST_F(BlkAccess, StringSetsReuseTheirTextWhenItFits)
{
  DataBlock b;
  b.addStr("s", "abcd");
  b.addInt("i", 1);
  const char *old = b.getStr("s");
  EXPECT_TRUE(b.setStr(0, "ab"));
  EXPECT_EQ(b.getStr(0), old);
  EXPECT_STREQ(b.getStr("s"), "ab");
  EXPECT_TRUE(b.setStr(0, "abcdef"));
  EXPECT_NE(b.getStr(0), old);
  EXPECT_STREQ(b.getStr(0), "abcdef");
  // A null text is the empty string; a text equal to a name that does not fit is kept as that name's id.
  EXPECT_TRUE(b.setStr(0, nullptr));
  EXPECT_STREQ(b.getStr(0), "");
  EXPECT_TRUE(b.setStr(0, "i"));
  EXPECT_LT(int(b.getParamsPtr()[0].v), 0);
  EXPECT_STREQ(b.getStr(0), "i");
  EXPECT_TRUE(b.setStr(0, "xyz"));
  EXPECT_GE(int(b.getParamsPtr()[0].v), 0);
  EXPECT_STREQ(b.getStr(0), "xyz");
  // A string set on an int param: refused, no report.
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  EXPECT_FALSE(b.setStr(1, "x"));
  EXPECT_EQ(b.setStr("i", "x"), 1);
  EXPECT_EQ(b.getInt("i"), 1);
  EXPECT_TRUE(sink.got.empty());
  // A text taken from the tree itself survives being stored again.
  const std::string big(300, 'q');
  b.setStr("long", big.c_str());
  for (int i = 0; i < 20; i++)
    b.addStr("copy", b.getStr("long"));
  EXPECT_EQ(std::string(b.getStr(b.findParamRev(b.getNameId("copy"), b.paramCount()))), big);
  EXPECT_EQ(b.getStr("missing", "x"), std::string("x"));
  EXPECT_EQ(b.getStr(b.paramCount()), nullptr);
  EXPECT_TRUE(sink.got.empty());
}

TEST_F(BlkAccess, TypeConflictsUnderTheSwitchesAndTheRobustFlag)
{
  DataBlock b;
  b.addBool("flag", true);
  b.addInt("n", 1);
  CollectingSink sink;
  {
    DataBlock::InstallReporterRAII raii(&sink);
    // Setting another type: refused, reported as a bad type (fatal under the defaults).
    EXPECT_EQ(b.setReal("flag", 1.f), 0);
    EXPECT_TRUE(b.getBool("flag"));
    // Adding the same name with another type: reported, still appended.
    EXPECT_EQ(b.addReal("n", 2.f), 2);
    EXPECT_EQ(b.getReal(2), 2.f);
    DataBlock::allowVarTypeChange = true;
    EXPECT_FALSE(b.setReal(0, 1.f));
    DataBlock::disableStrictMode();
    DataBlock::strongTypeChecking = true;
    EXPECT_EQ(b.addPoint2("n", Point2(1, 2)), 3);
    EXPECT_EQ(b.getIPoint2("n", IPoint2(7, 7)).x, 7);
  }
  ASSERT_EQ(sink.got.size(), 5u);
  EXPECT_EQ(sink.got[0].text, "BLK param 'flag' (type real) already exists with type bool in file 'unknown', block '(null)'");
  EXPECT_TRUE(sink.got[0].fatal);
  EXPECT_EQ(sink.got[1].text, "BLK param 'n' (type real) already exists with type int in file 'unknown', block '(null)'");
  EXPECT_TRUE(sink.got[1].fatal);
  EXPECT_EQ(sink.got[2].text.rfind("BLK deprecated type change for param 'flag' from bool to real", 0), 0u);
  EXPECT_FALSE(sink.got[2].fatal);
  EXPECT_FALSE(sink.got[3].fatal); // fatalOnBadVarType off
  EXPECT_TRUE(sink.got[4].fatal);  // wrong-type read under strong type checking
  sink.got.clear();

  // A tree with the robust-access flag skips the add check (and stays silent without a sink).
  b.shared->flags |= dblk::TREE_ROBUST_ACCESS;
  DataBlock::enableStrictMode();
  {
    DataBlock::InstallReporterRAII raii(&sink);
    EXPECT_EQ(b.addStr("n", "s"), 4);
  }
  EXPECT_TRUE(sink.got.empty());
  EXPECT_EQ(b.getTm("n").m[0][0], 0.f);
  EXPECT_EQ(b.getTm("missing").m[0][0], 0.f);
}

TEST_F(BlkAccess, FatalMismatchesWithoutASink)
{
  EXPECT_EXIT(
    {
      DataBlock b;
      b.addInt("a", 1);
      b.addReal("a", 1.f);
    },
    testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
    {
      DataBlock b;
      b.getStr("missing");
    },
    testing::ExitedWithCode(1), "");
}

TEST_F(BlkAccess, FindersCountAndRename)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addInt("x", 2);
  b.addInt("a", 3);
  const int a = b.getNameId("a");
  EXPECT_EQ(b.findParam(a), 0);
  EXPECT_EQ(b.findParam(a, -1), 0);
  EXPECT_EQ(b.findParam(a, 0), 2);
  EXPECT_EQ(b.findParam(a, 2), -1);
  EXPECT_EQ(b.findParam(a, b.paramCount() - 1), -1);
  EXPECT_EQ(b.findParamRev(a, b.paramCount()), 2);
  EXPECT_EQ(b.findParamRev(a, 1000), 2);
  EXPECT_EQ(b.findParamRev(a, 2), 0);
  EXPECT_EQ(b.findParamRev(a, 0), -1);
  EXPECT_EQ(b.findParamRev(-1, 3), -1);
  EXPECT_EQ(b.findParam(-1), -1);
  EXPECT_EQ(b.paramCountById(a), 2);
  EXPECT_EQ(b.paramCountById(-1), 0);
  EXPECT_EQ(b.getInt("a"), 1);

  b.changeParamName(0, "renamed");
  EXPECT_STREQ(b.getParamName(0), "renamed");
  EXPECT_EQ(b.getInt("renamed"), 1);
  EXPECT_EQ(b.getInt("a"), 3);
  b.changeParamName(5, "nothing");
  EXPECT_EQ(b.getNameId("nothing"), -1);

  // On a read-only tree: lookups never convert, a rename does.
  RoTree t;
  EXPECT_EQ(t.root.findParam(int(t.id("i"))), 2);
  EXPECT_EQ(t.root.findParamRev(int(t.id("s")), 4), 0);
  EXPECT_EQ(t.root.getInt("i"), 7);
  EXPECT_STREQ(t.root.getStr("n"), "child");
  EXPECT_TRUE(t.root.getPoint3("p3") == Point3(1, 2, 3));
  EXPECT_EQ(t.root.getBlock(0)->getInt64("m"), int64_t(1) << 40);
  EXPECT_FALSE(t.root.isOwned());
  t.root.changeParamName(2, "j");
  EXPECT_TRUE(t.root.isOwned());
  EXPECT_EQ(t.root.getInt("j"), 7);
  EXPECT_STREQ(t.root.getStr("s"), "text in area");
}

TEST_F(BlkAccess, AddsBeyondTheLimitsAreRefused)
{
  DataBlock b;
  EXPECT_EQ(b.addNewIntByNameId(1000, 1), -1);
  EXPECT_TRUE(b.isOwned()); // converted before the check
  EXPECT_EQ(b.paramCount(), 0);

  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  // A null name is refused with a report.
  EXPECT_EQ(b.addInt(nullptr, 1), -1);
  EXPECT_EQ(b.setReal(nullptr, 1.f), -1);
  EXPECT_EQ(b.paramCount(), 0);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].text, "BLK param without a name refused in block '(null)' in file 'unknown'");
  sink.got.clear();

  for (uint32_t i = 0; i < DataBlock::maxParamsCount; i++)
    ASSERT_EQ(b.addInt("p", int(i)), int(i));
  EXPECT_EQ(b.addInt("p", 1), -1);
  EXPECT_EQ(b.setInt("q", 1), -1);
  EXPECT_EQ(b.addNewIntByNameId(b.getNameId("p"), 2), -1);
  EXPECT_EQ(b.paramCount(), int(DataBlock::maxParamsCount));
  EXPECT_EQ(b.getInt(int(DataBlock::maxParamsCount) - 1), int(DataBlock::maxParamsCount) - 1);
  // An existing param can still be set.
  EXPECT_EQ(b.setInt("p", -1), 0);
  EXPECT_EQ(b.getInt(0), -1);
  ASSERT_EQ(sink.got.size(), 3u);
  EXPECT_EQ(sink.got[0].text.rfind("BLK param 'p' refused: block '(null)' already holds 65535 params", 0), 0u);

  // The shared empty block takes nothing.
  EXPECT_EQ(DataBlock::emptyBlock.addInt("x", 1), -1);
  EXPECT_EQ(DataBlock::emptyBlock.setInt("x", 1), -1);
  EXPECT_FALSE(DataBlock::emptyBlock.setInt(0, 1));
  EXPECT_EQ(DataBlock::emptyBlock.getInt("x", 4), 4);
  EXPECT_EQ(asserts.size(), 2u);
  asserts.clear();
  EXPECT_EQ(DataBlock::emptyBlock.paramCount(), 0);
  EXPECT_FALSE(DataBlock::emptyBlock.isOwned());
}
