// Shared pieces of the DataBlock tests: a collecting error sink, an assertion recorder and a tree built in a
// read-only area exactly as the binary reader lays it out.
#pragma once
#include "../blk_shared.h"
#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

struct CollectingSink : DataBlock::IErrorReporterPipe
{
  struct Report
  {
    std::string text;
    bool fatal;
  };
  std::vector<Report> got;
  void reportError(const char *text, bool fatal) override { got.push_back({text, fatal}); }
};

// Records assertion failures instead of stopping, and puts the strict-mode switches back after each test.
class BlkTest : public testing::Test
{
protected:
  static inline std::vector<std::string> asserts;
  static bool hook(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
  {
    asserts.push_back(cond);
    return false;
  }
  void SetUp() override
  {
    prevHook = tsg_assertion_handler;
    tsg_assertion_handler = &hook;
    asserts.clear();
    saved = {DataBlock::fatalOnMissingVar, DataBlock::fatalOnMissingFile, DataBlock::fatalOnLoadFailed,
      DataBlock::fatalOnBadVarType, DataBlock::strongTypeChecking, DataBlock::allowVarTypeChange};
  }
  void TearDown() override
  {
    DataBlock::fatalOnMissingVar = saved[0];
    DataBlock::fatalOnMissingFile = saved[1];
    DataBlock::fatalOnLoadFailed = saved[2];
    DataBlock::fatalOnBadVarType = saved[3];
    DataBlock::strongTypeChecking = saved[4];
    DataBlock::allowVarTypeChange = saved[5];
    tsg_assertion_handler = prevHook;
    EXPECT_TRUE(asserts.empty()) << asserts.front();
  }
  tsg_assertion_handler_t prevHook = nullptr;
  std::vector<bool> saved;
};

template <typename T>
inline T param_value(const DataBlock &b, int i)
{
  T v;
  memcpy(&v, b.getParamData(b.getParamsPtr()[i]), sizeof(T));
  return v;
}
inline const char *param_str(const DataBlock &b, int i) { return b.getParamData(b.getParamsPtr()[i]); }

template <typename T>
inline int add_param(DataBlock &b, const char *name, uint32_t type, const T &v)
{
  return b.insertParamAt(b.paramCount(), uint32_t(b.addNameId(name)), type, &v);
}
inline int add_str(DataBlock &b, const char *name, const char *s)
{
  return b.insertParamAt(b.paramCount(), uint32_t(b.addNameId(name)), DataBlock::TYPE_STRING, s);
}

// A read-only tree:
//   root: params  s="text in area" (area text), n=name id "child" as a string, i=7, p3=(1,2,3)
//   children: "child" (params x=1.5f, m=int64 1<<40, t=area text "more"; one child "leaf"), "other" (no params)
//   leaf: params k=true
// Names: root, s, n, i, p3, child, other, x, m, t, leaf, k (ids continue after `ro_names` when given).
struct RoTree
{
  DataBlock root;
  uint32_t id(const char *name) const { return uint32_t(root.getNameId(name)); }

  explicit RoTree(const DBNameMap *ro_names = nullptr)
  {
    root.deleteShared();
    const uint32_t D = 32 + 12 + 8;
    const uint32_t P = 8, B = 4;
    const dblk::RoAreaLayout l = dblk::RoAreaLayout::make(D, P, B);
    DataBlockShared *s = DataBlockShared::create(&l, nullptr);
    s->setSharedNames(ro_names);
    const uint32_t M = s->roNameCount();
    for (const char *n : {"root", "s", "n", "i", "p3", "child", "other", "x", "m", "t", "leaf", "k"})
      s->names.addNameId(n);
    auto tid = [&](const char *n) { return uint32_t(s->names.getNameId(n)) + M; };
    char *area = s->roData();
    memset(area, 0, l.totalSize());
    strcpy(area, "text in area");
    strcpy(area + 16, "more");
    const float p3[3] = {1, 2, 3};
    memcpy(area + 32, p3, 12);
    const int64_t big = int64_t(1) << 40;
    memcpy(area + 44, &big, 8);
    DataBlock::Param *p = reinterpret_cast<DataBlock::Param *>(area + l.paramsOfs);
    auto rec = [](uint32_t name, uint32_t type, uint32_t v) {
      DataBlock::Param r;
      r.nameId = name;
      r.type = type;
      r.v = v;
      return r;
    };
    float x = 1.5f;
    uint32_t xbits;
    memcpy(&xbits, &x, 4);
    p[0] = rec(tid("s"), DataBlock::TYPE_STRING, 0);
    p[1] = rec(tid("n"), DataBlock::TYPE_STRING, tid("child") | DataBlock::STRING_NAME_BIT);
    p[2] = rec(tid("i"), DataBlock::TYPE_INT, 7);
    p[3] = rec(tid("p3"), DataBlock::TYPE_POINT3, 32);
    p[4] = rec(tid("x"), DataBlock::TYPE_REAL, xbits);
    p[5] = rec(tid("m"), DataBlock::TYPE_INT64, 44);
    p[6] = rec(tid("t"), DataBlock::TYPE_STRING, 16);
    p[7] = rec(tid("k"), DataBlock::TYPE_BOOL, 1);
    // Block records in breadth-first order with params in record order.
    new (s->roBlock(0)) DataBlock(s, -1, 4, 2, 1, l.paramRecordOfs(0));
    new (s->roBlock(1)) DataBlock(s, int(tid("child")), 3, 1, 3, l.paramRecordOfs(4));
    new (s->roBlock(2)) DataBlock(s, int(tid("other")), 0, 0, 0, l.paramRecordOfs(7));
    new (s->roBlock(3)) DataBlock(s, int(tid("leaf")), 1, 0, 0, l.paramRecordOfs(7));
    dblk::adopt_ro_root(root, s);
  }
};
