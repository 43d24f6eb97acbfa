/*
 * Tests the values that callbacks exchange with scripts as tables: download figures, a string map
 * that a script may edit, and decoded bencode. The script function keep stores the table it
 * receives in ::got, so a test can look into it with got(), f() and i() after the call has
 * returned. The map test uses functions of its own, because there the script's return value
 * matters.
 */
#include "cbFixture.h"
#include <sqstdlib/sqstdblob.h>
#include <zovix2/zv_bencode.h>
#include <zvd_downloader.h>

namespace
{
class CbTables : public CbFixture
{
protected:
  void SetUp() override
  {
    CbFixture::SetUp();
    run("::got <- null; ::keep <- function keep(t) { ::got = t }");
  }
  Sqbind::Object got(const char *key) const { return root("got").GetSlot(key); }
  float f(const char *key) const { return got(key).GetVar<float>().value; }
  SQInteger i(const char *key) const { return got(key).GetVar<SQInteger>().value; }
};

TEST_F(CbTables, UnitRule)
{
  struct Case
  {
    long long bytes;
    float value;
    int unit;
  };
  // Bytes turn into the first unit only above 1024, while the next units start at half: 512 KiB is
  // already 0.5 of unit 2. Tenths are cut, not rounded: 1556925644 is just under 1.45 GiB and
  // gives 1.4. One byte less than 1.5 GiB still gives 1.5, as a float of that size cannot hold the
  // difference.
  const Case cases[] = {{0, 0.f, 0}, {1000, 1000.f, 0}, {1024, 1024.f, 0}, {1025, 1.f, 1}, {1536, 1.5f, 1},
    {512 << 10, 0.5f, 2}, {300ll << 20, 300.f, 2}, {512ll << 20, 0.5f, 3}, {3ll << 30, 3.f, 3},
    {1556925644, 1.4f, 3}, {(1ll << 30) + (1ll << 29) - 1, 1.5f, 3}, {-5, -5.f, 0}};
  for (const Case &c : cases)
  {
    // No row expects -1, so an output that calcSize left unset would fail.
    float value = -1;
    int unit = -1;
    ScriptCbCalleeNetwork::calcSize(c.bytes, value, unit);
    EXPECT_EQ(unit, c.unit) << c.bytes;
    EXPECT_FLOAT_EQ(value, c.value) << c.bytes;
  }
}

TEST_F(CbTables, NetworkTableFromTheStatusRecord)
{
  Zovix2DownloaderNetStatus s{};
  s.total = 600ll << 20; // above half a GiB
  s.downloaded = 1025;
  s.p2pSpeed = 400 << 10;
  s.webSpeed = 300 << 10; // the sum passes half a MiB
  s.uploadSpeed = 2048;
  s.rest = 1024;
  s.p2pPeers = 3;
  s.webSeeds = 2;
  s.eta = (1ll << 32) + 77;
  s.activeTime = 9;
  SqMainHolder holder;
  holder.reset(root("keep"));
  ScriptCbCalleeNetwork call(holder.get(), &s, true);
  s.total = 0; // figures are taken when the call is made
  call.call();
  // 600 MiB is 0.5859 GiB, cut to 0.5. The speed below is 400 + 300 = 700 KiB, or 0.68 MiB, cut to
  // 0.6.
  EXPECT_FLOAT_EQ(f("total"), 0.5f);
  EXPECT_EQ(i("total_m"), 3);
  EXPECT_FLOAT_EQ(f("downloaded"), 1.f);
  EXPECT_EQ(i("downloaded_m"), 1);
  EXPECT_FLOAT_EQ(f("speed"), 0.6f);
  EXPECT_EQ(i("speed_m"), 2);
  EXPECT_FLOAT_EQ(f("p2p"), 400.f);
  EXPECT_EQ(i("p2p_m"), 1);
  EXPECT_FLOAT_EQ(f("http"), 300.f);
  EXPECT_EQ(i("http_m"), 1);
  EXPECT_FLOAT_EQ(f("uspeed"), 2.f);
  EXPECT_FLOAT_EQ(f("rest"), 1024.f);
  EXPECT_EQ(i("rest_m"), 0);
  // Figures reach the script as floats even when they are still counted in bytes, so it need not
  // handle two number types.
  EXPECT_EQ(got("total").GetType(), OT_FLOAT);
  EXPECT_EQ(i("p2p_seeds"), 3);
  EXPECT_EQ(i("http_seeds"), 2);
  // Only the low 32 bits of the time are kept: 2^32 + 77 arrives as 77.
  EXPECT_EQ(i("eta"), 77);
  EXPECT_EQ(i("active"), 9);
}

TEST_F(CbTables, ConfigurationMapExchange)
{
  run(R"(
::edit <- function edit(t) {
  ::seen <- $"{t.host}/{t.keep}"
  return { host = "b.example", flag = true, ratio = 2.5, n = 4294967297, none = null, sub = {}, [3] = "x" }
}
::arr <- function arr(_t) { return ["x"] }
::nul <- function nul(_t) { return null }
::bad <- function bad(_t) { throw "no" }
)");
  struct Case
  {
    const char *fn;
    bool disable;
    CdnTable expect;
    bool doneSet;
  };
  const CdnTable start{{"host", "a.example"}, {"keep", "k"}};
  // A returned table is merged into the map: host is replaced and keep stays. Values become text:
  // true gives "1", 4294967297 is cut to its low 32 bits and gives "1", null and a nested table
  // give "", and the entry with the integer key 3 is dropped. Any other answer or an error leaves
  // the map alone but still sets the event; a disabled call does neither.
  const Case cases[] = {
    {"edit", false,
      {{"host", "b.example"}, {"keep", "k"}, {"flag", "1"}, {"ratio", "2.5"}, {"n", "1"}, {"none", ""}, {"sub", ""}}, true},
    {"arr", false, start, true},
    {"nul", false, start, true},
    {"bad", false, start, true},
    {"edit", true, start, false},
  };
  for (const Case &c : cases)
  {
    CdnTable map = start;
    ZvEvent done;
    {
      auto cb = fn(c.fn);
      TableScriptCbOwnerCdnTable call(cb, map, done);
      if (c.disable)
        call.disable();
      call.call();
    }
    EXPECT_EQ(map, c.expect) << c.fn;
    EXPECT_EQ(done.check(), c.doneSet) << c.fn;
  }
  // edit saw the map as it stood before its own answer was merged.
  EXPECT_EQ(text("seen"), "a.example/k");
}

TEST_F(CbTables, BencodeToTables)
{
  // The zero byte is added separately, since a literal converted to std::string would end at it.
  // The value of b has this byte inside and is expected as a blob, while c and s stay strings.
  const std::string doc = std::string("d1:ai-7e1:b3:x") + '\0' + "y1:c0:1:lld1:ki1eed1:kli2ei3eeee1:s3:txte";
  auto *parser = new ZvBencode;
  ASSERT_TRUE(parser->decode(ZvParserVal::Bytes(doc.begin(), doc.end())));
  auto cb = fn("keep");
  ScriptCbOwnerBdecode call(cb, parser);
  call.call();
  EXPECT_EQ(i("a"), -7);
  Sqbind::Object blob = got("b");
  HSRAVODIZVM vm = v;
  sq_pushobj(vm, blob.GetObject());
  EXPECT_EQ(sqstd_getblobsize(vm, -1), 3);
  SQUserPointer bytes = nullptr;
  ASSERT_EQ(sqstd_getblob(vm, -1, &bytes), 0);
  EXPECT_EQ(memcmp(bytes, "x\0y", 3), 0);
  // Takes off the blob pushed above, so the VM's stack is level again.
  sq_pop(vm, 1);
  EXPECT_EQ(got("c").GetType(), OT_STRING);
  EXPECT_EQ(got("c").GetVar<std::string>().value, "");
  EXPECT_EQ(got("s").GetVar<std::string>().value, "txt");
  run("::shape <- $\"{::got.l.len()} {::got.l[0].k} {::got.l[1].k[1]} {typeof ::got.l[1]}\"");
  EXPECT_EQ(text("shape"), "2 1 3 table");
  // The parser went with the first call: a second one passes an empty table.
  call.call();
  run("::n <- ::got.len()");
  EXPECT_EQ(integer("n"), 0);
}

TEST_F(CbTables, BencodeRootNotADictionaryAndDeepNesting)
{
  auto *list = new ZvBencode;
  ASSERT_TRUE(list->decode(zv::string("li1ee")));
  auto cb = fn("keep");
  ScriptCbOwnerBdecode call(cb, list);
  call.call();
  run("::n <- ::got.len()");
  // A root that is not a dictionary still gives the script a table, an empty one, rather than
  // null.
  EXPECT_EQ(integer("n"), 0);

  // Nesting as deep as the reader takes.
  const int depth = ZvParserVal::MAX_DEPTH - 2;
  std::string deep = "d1:x";
  for (int d = 0; d < depth; d++)
    deep += "l";
  deep += "i5e";
  for (int d = 0; d < depth; d++)
    deep += "e";
  deep += "e";
  auto *parser = new ZvBencode;
  ASSERT_TRUE(parser->decode(zv::string(deep)));
  auto cb2 = fn("keep");
  ScriptCbOwnerBdecode(cb2, parser).call();
  // Unwraps the arrays while counting them, then packs both results into one number: three levels
  // around 5 would give 35.
  run("local x = ::got.x; local d = 0; while (typeof x == \"array\") { x = x[0]; d++ }\n::n <- d * 10 + x");
  EXPECT_EQ(integer("n"), depth * 10 + 5);
}
} // namespace
