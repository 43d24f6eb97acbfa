#include "zv_testUtil.h"
#include "zv_valueUtil.h"
#include <zovix2/zv_json.h>
#include <stdint.h>
#include <thread>
#include <utility>

namespace
{
ZvParserVal str(const zv::string &s)
{
  ZvParserVal v;
  v.assign(s);
  return v;
}
} // namespace

TEST(ZvParserVal, EmptyHolderAnswersDefaults)
{
  ZvParserVal v;
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isInt() || v.isFloat() || v.isBool() || v.isString() || v.isDict() || v.isArray());
  EXPECT_EQ(v.i(), 0);
  EXPECT_EQ(v.f(), 0.f);
  EXPECT_FALSE(v.b());
  EXPECT_EQ(v.s(), "");
  EXPECT_TRUE(v.t().empty() && v.o().empty() && v.a().empty() && v.l().empty());
  EXPECT_FALSE(v.in("k"));
  EXPECT_TRUE(std::as_const(v).at("k").isNull());
  v.unset("k");
  EXPECT_TRUE(v.isNull()); // neither the const lookup nor unset made it a dictionary

  ZvParserVal n;
  n.assign(5);
  EXPECT_TRUE(std::as_const(n).at("k").isNull());
  EXPECT_TRUE(n.isInt());
  n.at("k"); // the mutable lookup replaces the integer by a dictionary
  EXPECT_EQ(describe(n), "{k:null}");
}

TEST(ZvParserVal, ScalarConversions)
{
  struct Case
  {
    zv::string text;
    int64_t i;
    float f;
  } cases[] = {
    {"12abc", 12, 12.f},
    {" -7", -7, -7.f},
    {"abc", 0, 0.f},
    {"99999999999999999999", INT64_MAX, 1e20f},
    {"-99999999999999999999", INT64_MIN, -1e20f},
    {"1.5", 1, 1.5f},
    {"0x10", 0, 16.f},
    {zv::string("3\0" "4", 3), 3, 3.f}, // reading stops at a NUL byte
    {"", 0, 0.f},
  };
  for (const Case &c : cases)
  {
    ZvParserVal v = str(c.text);
    EXPECT_EQ(v.i(), c.i) << c.text;
    EXPECT_FLOAT_EQ(v.f(), c.f) << c.text;
    EXPECT_EQ(v.s(), c.text); // NUL bytes kept
    EXPECT_FALSE(v.b());
  }

  ZvParserVal v;
  v.assign(0.1f);
  EXPECT_EQ(v.s(), "0.1");
  v.assign(1e20f);
  EXPECT_EQ(v.s(), "1e+20");
  v.assign(-2.75f);
  EXPECT_EQ(v.i(), -2); // toward zero
  v.assign(1e30f);
  EXPECT_EQ(v.i(), INT64_MAX);
  v.assign(-5);
  EXPECT_EQ(v.s(), "-5");
  EXPECT_FLOAT_EQ(v.f(), -5.f);
  EXPECT_TRUE(v.b());
}

TEST(ZvParserVal, BoolCountsAsIntegerButKeepsItsKind)
{
  ZvParserVal b;
  b.assign(true);
  EXPECT_TRUE(b.isInt() && b.isBool());
  EXPECT_EQ(b.i(), 0);
  EXPECT_TRUE(b.b());
  EXPECT_EQ(b.s(), "");

  ZvParserVal n;
  n.assign(3);
  n.assign(b); // an integer payload does not take a bool over
  EXPECT_TRUE(n.isBool());
  b.assign(5);
  EXPECT_TRUE(b.isInt() && !b.isBool());
  EXPECT_EQ(b.i(), 5);
  ZvParserVal c(b);
  EXPECT_EQ(c.i(), 5);
}

TEST(ZvParserVal, DictionaryOrderIsByUnsignedBytes)
{
  ZvParserVal v;
  for (const char *k : {"b", "B", "a", "ab", "\xC3\xA9", ""})
    v.at(k).assign(1);
  zv::string_vector keys;
  for (const auto &m : v.d())
    keys.push_back(m.first);
  EXPECT_EQ(keys, (zv::string_vector{"", "B", "a", "ab", "b", "\xC3\xA9"}));
  v.unset("ab");
  v.unset("zz");
  EXPECT_EQ(v.d().size(), 5u);
  EXPECT_FALSE(v.in("ab"));
  EXPECT_TRUE(v.in("b"));
  EXPECT_EQ(&v.d(), &v.o());
}

TEST(ZvParserVal, ContainersAreSharedByCopies)
{
  ZvParserVal a;
  a.at("k").assign(1);
  ZvParserVal b;
  b.assign(a);
  b.at("x").assign(2);
  EXPECT_TRUE(a.in("x")); // one dictionary, two holders
  b.unset("k");
  EXPECT_FALSE(a.in("k"));

  ZvParserVal c;
  c.assign(a.d()); // by reference: a new dictionary
  c.at("y");
  EXPECT_FALSE(a.in("y"));

  ZvParserVal list;
  ZvParserVal::Array items(2);
  items[0].assign(a); // the member still shares a's dictionary
  list.assign(items);
  list.at("z"); // the array holder becomes a dictionary; items stay
  EXPECT_EQ(describe(items[0]), describe(a));
  EXPECT_EQ(describe(list), "{z:null}");
}

TEST(ZvParserVal, StringAssignmentCopiesOnWrite)
{
  ZvParserVal a = str("first");
  ZvParserVal b(a);
  EXPECT_EQ(&a.t(), &b.t()); // shared bytes
  b.assign(zv::string("second"));
  EXPECT_EQ(a.s(), "first");
  EXPECT_EQ(b.s(), "second");

  // A string held alone is overwritten in place.
  const ZvParserVal::Bytes *bytes = &b.t();
  b.assign("third", 5);
  EXPECT_EQ(&b.t(), bytes);
  EXPECT_EQ(b.s(), "third");
  b.assign(b.t().data() + 1, 3); // from its own bytes
  EXPECT_EQ(b.s(), "hir");

  // Storage handed over by pointer is shared as given.
  ZvParserVal::BytesPtr p = std::make_shared<ZvParserVal::Bytes>(3, 'q');
  a.assign(p);
  b.assign(p);
  EXPECT_EQ(&a.t(), &b.t());
  EXPECT_EQ(a.s(), "qqq");

  ZvParserVal e;
  e.assign(zv::string());
  EXPECT_TRUE(e.isString()); // an empty text is a string, not null
  e.assign((const char *)nullptr, 4);
  EXPECT_TRUE(e.isString() && e.t().empty());
}

TEST(ZvParserVal, AssignFromOwnMember)
{
  ZvParserVal v;
  v.at("inner").at("x").assign(zv::string("deep"));
  v.assign(v.at("inner")); // the source lives inside the payload being replaced
  EXPECT_EQ(describe(v), "{x:s\"deep\"}");
  v.assign(v.at("x"));
  EXPECT_EQ(describe(v), "s\"deep\"");

  ZvParserVal w;
  w.at("a").assign(1);
  w.assign(w.d());
  EXPECT_EQ(describe(w), "{a:i1}");
  w = std::move(w.at("a"));
  EXPECT_EQ(describe(w), "i1");
  w.assign(ZvParserVal());
  EXPECT_TRUE(w.isNull());
}

TEST(ZvParserVal, DeepTreesAreDestroyedWithoutDeepRecursion)
{
  ZvParserVal v = deep_array(200000);
  EXPECT_TRUE(v.isArray());
  ZvParserVal copy(v); // shares the chain: destroying one holder keeps it for the other
  v.clear();
  int depth = 0;
  const ZvParserVal *p = &copy;
  while (p->isArray())
  {
    p = &p->a()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 200000);
  EXPECT_EQ(p->i(), 7);
}

TEST(ZvParserVal, CopiesOnOtherThreads)
{
  ZvParserVal doc;
  for (int k = 0; k < 100; ++k)
    doc.at("k" + std::to_string(k)).assign(zv::string(100, 'a' + k % 26));
  zv::vector<std::thread> threads;
  zv::vector<size_t> sums(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&doc, &sums, t] {
      for (int round = 0; round < 2000; ++round)
      {
        ZvParserVal mine(doc);
        ZvParserVal member(mine.at("k7"));
        sums[t] += member.t().size();
      }
    });
  for (std::thread &th : threads)
    th.join();
  for (size_t s : sums)
    EXPECT_EQ(s, 2000u * 100u);
  EXPECT_EQ(doc.d().size(), 100u);
}

TEST(ZvParserVal, DecodeKeepsRootOnEmptyInput)
{
  ZvJson json;
  ASSERT_TRUE(json.decode(zv::string("{\"a\":1}")));
  EXPECT_FALSE(json.decode(zv::string()));
  EXPECT_FALSE(json.decode(ZvParserVal::Bytes()));
  EXPECT_EQ(describe(json.root), "{a:i1}");
}

TEST(ZvParserVal, DebugDump)
{
  LogCapture log;
  LogCapture::clear();
  ZvJson json;
  ASSERT_TRUE(json.decode(zv::string("{\"b\":[1,true,\"x\",null],\"a\":2.5}")));
  json.dumpDebug();
  EXPECT_EQ(log_lines(), (zv::vector<zv::string>{"{", "  a:", "   [f] 2.5", "  b:", "  [", "     [i] 1",
                                    "     [b] 1", "     [s] x", "  ]", "}"}));

  LogCapture::clear();
  json.root = deep_array(ZvParserVal::MAX_DEPTH + 10);
  json.dumpDebug();
  EXPECT_TRUE(LogCapture::contains("nested deeper than 512 levels"));
}
