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

// Trees the readers build keep their values in payloads that copies share: every assignment behaves as it does
// on values the holder made, whatever the kind of the holder and of the value assigned.
TEST(ZvParserVal, DecodedTreesBehaveAsBuiltOnes)
{
  const zv::string text = "{\"d\":{\"k\":1},\"a\":[1,\"x\"],\"s\":\"  -12.5x\",\"t\":\"text\"}";
  struct Case
  {
    const char *what;
    void (*run)(ZvParserVal &root, ZvParserVal &copy); // copy holds root's member "d", "a", "s" or "t"
    const char *member;
    const char *root;
    const char *copy;
  };
  const Case cases[] = {
    {"insert through a copy", [](ZvParserVal &, ZvParserVal &c) { c.at("x").assign(2); }, "d",
      "{a:[i1,s\"x\"],d:{k:i1,x:i2},s:s\"  -12.5x\",t:s\"text\"}", "{k:i1,x:i2}"},
    {"unset through a copy", [](ZvParserVal &, ZvParserVal &c) { c.unset("k"); }, "d",
      "{a:[i1,s\"x\"],d:{},s:s\"  -12.5x\",t:s\"text\"}", "{}"},
    {"own dictionary by reference", [](ZvParserVal &r, ZvParserVal &c) {
       c.assign(c.d());
       c.at("y");
       r.at("d").at("z");
     }, "d", "{a:[i1,s\"x\"],d:{k:i1,z:null},s:s\"  -12.5x\",t:s\"text\"}", "{k:i1,y:null}"},
    {"new dictionary storage", [](ZvParserVal &, ZvParserVal &c) {
       c.assign(std::make_shared<ZvParserVal::Dict>());
     }, "d", "{a:[i1,s\"x\"],d:{k:i1},s:s\"  -12.5x\",t:s\"text\"}", "{}"},
    {"array made a dictionary", [](ZvParserVal &, ZvParserVal &c) { c.at("q").assign(1); }, "a",
      "{a:[i1,s\"x\"],d:{k:i1},s:s\"  -12.5x\",t:s\"text\"}", "{q:i1}"},
    {"array replaced by reference", [](ZvParserVal &r, ZvParserVal &c) { r.at("a").assign(c.a()[1]); }, "a",
      "{a:s\"x\",d:{k:i1},s:s\"  -12.5x\",t:s\"text\"}", "[i1,s\"x\"]"},
    {"text written through a copy", [](ZvParserVal &, ZvParserVal &c) { c.assign("new", 3); }, "s",
      "{a:[i1,s\"x\"],d:{k:i1},s:s\"  -12.5x\",t:s\"text\"}", "s\"new\""},
    {"text from its own bytes", [](ZvParserVal &r, ZvParserVal &c) {
       c.clear();
       ZvParserVal &s = r.at("s");
       const ZvParserVal::Bytes *bytes = &s.t();
       s.assign(s.t().data() + 2, 3);
       if (&s.t() != bytes) // held alone: written in place
         s.assign(1);
     }, "s", "{a:[i1,s\"x\"],d:{k:i1},s:s\"-12\",t:s\"text\"}", "null"},
    {"text shared from a built string", [](ZvParserVal &r, ZvParserVal &c) {
       ZvParserVal built;
       built.assign(zv::string("built"));
       c.assign(built);
       r.at("t").assign(std::make_shared<ZvParserVal::Bytes>(2, 'b'));
     }, "t", "{a:[i1,s\"x\"],d:{k:i1},s:s\"  -12.5x\",t:s\"bb\"}", "s\"built\""},
    {"scalars over shared values", [](ZvParserVal &r, ZvParserVal &c) {
       r.at("t").assign(true);
       c.assign(2.5f);
       r.at("d").assign(3);
     }, "t", "{a:[i1,s\"x\"],d:i3,s:s\"  -12.5x\",t:b1}", "f2.5"},
  };
  for (const Case &k : cases)
  {
    ZvJson json;
    ASSERT_TRUE(json.decode(text));
    ZvParserVal copy(json.root.at(k.member));
    k.run(json.root, copy);
    EXPECT_EQ(describe(json.root), k.root) << k.what;
    EXPECT_EQ(describe(copy), k.copy) << k.what;
  }

  ZvJson json;
  ASSERT_TRUE(json.decode(text));
  const ZvParserVal &s = json.root.at("s");
  EXPECT_EQ(s.i(), -12);
  EXPECT_EQ(s.f(), -12.5f);
  EXPECT_EQ(s.s(), "  -12.5x");
  EXPECT_TRUE(s.isString() && !s.isNull() && !s.isInt());
  EXPECT_TRUE(json.root.isDict() && json.root.isObject() && json.root.in("a") && !json.root.in("b"));
  EXPECT_TRUE(json.root.at("a").isArray() && json.root.at("a").isList() && json.root.at("a").l().size() == 2);
  EXPECT_TRUE(std::as_const(json.root).at("d").at("missing").isNull());
  ZvParserVal copy(json.root);
  EXPECT_EQ(&copy.d(), &json.root.d()); // one dictionary, two holders
  json.root.assign(json.root.at("d")); // the source lives inside the payload being replaced
  EXPECT_EQ(describe(json.root), "{k:i1}");
  EXPECT_EQ(describe(copy.at("d")), "{k:i1}");
}

// A decoded tree nested up to the readers' bound, copied and let go of in either order.
TEST(ZvParserVal, DeepDecodedTreesAreReleasedByEitherHolder)
{
  const int depth = ZvParserVal::MAX_DEPTH;
  for (bool copyFirst : {false, true})
  {
    ZvJson json;
    ASSERT_TRUE(json.decode(zv::string(depth, '[') + "7" + zv::string(depth, ']')));
    ZvParserVal copy(json.root);
    (copyFirst ? copy : json.root).clear();
    const ZvParserVal *p = copyFirst ? &json.root : &copy;
    int levels = 0;
    for (; p->isArray(); p = &p->a()[0])
      ++levels;
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(p->i(), 7);
  }
}

// A decoded text short enough to stand in its payload's block (up to 296 bytes) makes its byte vector when t()
// first asks; a longer one is a vector from the start. Either way t(), s() and assignments answer as for any
// string, on both sides of the bound, across it and beyond the room the text was read with.
TEST(ZvParserVal, DecodedTextsOnBothSidesOfTheInlineBound)
{
  const size_t lengths[] = {0, 1, 24, 295, 296, 297, 400};
  for (size_t n : lengths)
    for (size_t m : lengths)
      for (bool viewFirst : {false, true})
      {
        const zv::string before(n, 'a'), after(m, 'b');
        ZvJson json;
        ASSERT_TRUE(json.decode("{\"s\":\"" + before + "\"}"));
        ZvParserVal &s = json.root.at("s");
        EXPECT_EQ(s.s(), before);
        const ZvParserVal::Bytes *view = viewFirst ? &s.t() : nullptr;
        s.assign(after);
        EXPECT_EQ(s.s(), after) << n << " -> " << m;
        EXPECT_EQ(zv::string(s.t().begin(), s.t().end()), after) << n << " -> " << m;
        if (view) // held alone: written in place, the vector asked for before sees the new text
          EXPECT_EQ(view, &s.t());
        // From its own bytes, and back to a short text.
        s.assign(s.t().data() + m / 2, m - m / 2);
        EXPECT_EQ(s.s(), after.substr(m / 2)) << n << " -> " << m;
        s.assign("xy", 2);
        EXPECT_EQ(s.s(), "xy");
        EXPECT_EQ(s.t().size(), 2u);
      }

  // Holders on several threads asking at once for the vector of one shared short text.
  for (int round = 0; round < 50; ++round)
  {
    ZvJson json;
    ASSERT_TRUE(json.decode(zv::string("[\"short\"]")));
    const ZvParserVal text(json.root.a()[0]);
    zv::vector<std::thread> threads;
    zv::vector<const ZvParserVal::Bytes *> seen(4);
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&text, &seen, t] {
        ZvParserVal mine(text);
        seen[t] = &mine.t();
        EXPECT_EQ(zv::string(mine.t().begin(), mine.t().end()), "short");
      });
    for (std::thread &th : threads)
      th.join();
    for (const ZvParserVal::Bytes *p : seen)
      EXPECT_EQ(p, &text.t());
  }
}
