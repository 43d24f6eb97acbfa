#include "../blk_readBBF3.h"
#include "bbf3_image.h"
#include "blk_test_util.h"
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_memIo.h>
#include <string>

using Bbf3 = BlkTest;

namespace
{
// A memory stream that cannot tell its size, as a packed or piped source.
struct UnsizedLoadCB : InPlaceMemLoadCB
{
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};

struct LoadResult
{
  bool ok = false;
  bool threw = false;
  bool consumedAll = false;
  std::vector<std::string> reports;
};

// Reads a body with DataBlock::doLoadFromStreamBBF3, or a whole file (12-byte header first) through
// dblk::load_bbf3_body, collecting the error reports.
LoadResult load(DataBlock &blk, const std::string &bytes, bool file, bool sized = true)
{
  LoadResult r;
  CollectingSink sink;
  DataBlock::InstallReporterRAII pipe(&sink);
  InPlaceMemLoadCB sized_crd(bytes.data(), int(bytes.size()));
  UnsizedLoadCB unsized_crd(bytes.data(), int(bytes.size()));
  IGenLoad &crd = sized ? static_cast<IGenLoad &>(sized_crd) : unsized_crd;
  try
  {
    if (file)
    {
      char hdr[12];
      crd.read(hdr, 12);
      EXPECT_TRUE(dblk::is_bbf3_header(hdr));
      r.ok = dblk::load_bbf3_body(blk, crd, hdr, "test.blk");
    }
    else
      r.ok = blk.doLoadFromStreamBBF3(crd);
  }
  catch (const IGenLoad::LoadException &)
  {
    r.threw = true;
  }
  r.consumedAll = crd.tell() == int(bytes.size());
  for (const auto &rep : sink.got)
    r.reports.push_back(rep.text);
  return r;
}

const std::string NAMEMAP_MSG = "incompatible namemap params in BBF\\3 format, '(mem)'";
const std::string STRINGS_MSG = "bad strings table in BBF\\3 format, '(mem)'";
const std::string EMPTY_NAME_MSG = "empty param name in BBF\\3 format, '(mem)'";
const std::string DEPTH_MSG = "blocks nested deeper than 256 levels in BBF\\3 format, '(mem)'";

Bbf3Block::Param param(uint32_t slot, uint32_t type, std::string value, bool flag = false)
{
  return {slot, type, std::move(value), flag};
}

// A body with the names and strings given and a root holding one int param per name.
std::string body_with_int_params(const Bbf3Names &names, const Bbf3Strings &strings = {})
{
  Bbf3Block root;
  for (size_t k = 0; k < names.names.size(); k++)
    root.params.push_back(param(names.slot(k), DataBlock::TYPE_INT, bbf3_value(int32_t(k + 100))));
  return bbf3_body(names, strings, root);
}
} // namespace

// Every value type, strings, nested children and repeated child names read into the same tree that the
// DataBlock API builds, from a stream of known and of unknown size.
TEST_F(Bbf3, ReadsEveryValueTypeAndNestedBlocks)
{
  const TMatrix tm(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(10, 11, 12));
  Bbf3Names names;
  names.names = {"str", "int", "real", "p2", "p3", "p4", "ip2", "ip3", "yes", "no", "color", "tm", "big", "ip4",
    "child", "leaf", "named"};
  Bbf3Strings strings;
  strings.strings = {"hello", "", "named", "second string"};
  auto s = [&](const char *n) { return names.slot(n); };

  Bbf3Block root;
  root.params = {param(s("str"), 1, bbf3_value(uint32_t(0))), param(s("int"), 2, bbf3_value(int32_t(-7))),
    param(s("real"), 3, bbf3_value(2.5f)), param(s("p2"), 4, bbf3_value(Point2(1.5f, -2))),
    param(s("p3"), 5, bbf3_value(Point3(1, 2, 3))), param(s("p4"), 6, bbf3_value(Point4(4, 3, 2, 1))),
    param(s("ip2"), 7, bbf3_value(IPoint2(-1, 2))), param(s("ip3"), 8, bbf3_value(IPoint3(3, -4, 5))),
    param(s("yes"), 9, "", true), param(s("no"), 9, ""),
    param(s("color"), 10, std::string("\xFF\x00\x00\x80", 4)), param(s("tm"), 11, bbf3_value(tm)),
    param(s("big"), 12, bbf3_value(int64_t(1) << 40)), param(s("ip4"), 13, bbf3_value(IPoint4(1, -2, 3, -4))),
    param(s("str"), 1, bbf3_value(uint32_t(1))), param(s("named"), 1, bbf3_value(uint32_t(2)))};
  Bbf3Block leaf;
  leaf.params = {param(s("str"), 1, bbf3_value(uint32_t(3))), param(s("yes"), 9, "", true)};
  Bbf3Block child1, child2;
  child1.params = {param(s("int"), 2, bbf3_value(int32_t(1)))};
  child1.children = {{s("leaf"), leaf}};
  child2.params = {param(s("int"), 2, bbf3_value(int32_t(2))), param(s("p3"), 5, bbf3_value(Point3(-1, -2, -3)))};
  root.children = {{s("child"), child1}, {s("child"), child2}, {s("leaf"), Bbf3Block{}}};

  DataBlock expected;
  expected.addStr("str", "hello");
  expected.addInt("int", -7);
  expected.addReal("real", 2.5f);
  expected.addPoint2("p2", Point2(1.5f, -2));
  expected.addPoint3("p3", Point3(1, 2, 3));
  expected.addPoint4("p4", Point4(4, 3, 2, 1));
  expected.addIPoint2("ip2", IPoint2(-1, 2));
  expected.addIPoint3("ip3", IPoint3(3, -4, 5));
  expected.addBool("yes", true);
  expected.addBool("no", false);
  expected.addE3dcolor("color", E3DCOLOR(0x80, 0, 0, 0xFF));
  expected.addTm("tm", tm);
  expected.addInt64("big", int64_t(1) << 40);
  expected.addIPoint4("ip4", IPoint4(1, -2, 3, -4));
  expected.addStr("str", "");
  expected.addStr("named", "named");
  DataBlock *c1 = expected.addNewBlock("child");
  c1->addInt("int", 1);
  DataBlock *l = c1->addNewBlock("leaf");
  l->addStr("str", "second string");
  l->addBool("yes", true);
  DataBlock *c2 = expected.addNewBlock("child");
  c2->addInt("int", 2);
  c2->addPoint3("p3", Point3(-1, -2, -3));
  expected.addNewBlock("leaf");

  const std::string file = bbf3_file(bbf3_body(names, strings, root));
  for (bool sized : {true, false})
  {
    DataBlock blk;
    const LoadResult r = load(blk, file, true, sized);
    ASSERT_TRUE(r.ok) << "sized " << sized;
    EXPECT_TRUE(r.consumedAll);
    EXPECT_TRUE(r.reports.empty());
    EXPECT_TRUE(blk == expected) << "sized " << sized;
    // Stored as alpha, blue, green, red.
    const E3DCOLOR c = blk.getE3dcolor("color");
    EXPECT_EQ(c.a, 0xFF);
    EXPECT_EQ(c.r, 0x80);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);
    EXPECT_STREQ(blk.getBlock(1)->getBlockName(), "child");
    EXPECT_EQ(blk.getBlock(1)->getInt("int"), 2);
    EXPECT_STREQ(blk.getBlock(0)->getBlock(0)->getStr("str"), "second string");
  }
}

// A hand-laid image: 8-bit count, one one-letter name, 3 padding bytes, no strings, one int param.
TEST_F(Bbf3, ReadsHandLaidImage)
{
  const std::string body("\x01\x40" // table size 1, width class 1
                         "\x01"     // one name
                         "\x01"
                         "a"
                         "\0\0\0"             // padding to 8 bytes
                         "\0\0\0\0"           // no strings
                         "\x01\0\0\0"         // 1 param, no children
                         "\x00\x00\x00\x02"   // slot 0, type int
                         "\x2A\0\0\0",        // 42
    24);
  DataBlock blk;
  const LoadResult r = load(blk, bbf3_file(body), true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(blk.getInt("a"), 42);
}

// Names land in the slot their djb2 bucket and rank give; count widths, prefix lengths and padding.
TEST_F(Bbf3, NameSlotsAndWidths)
{
  // djb2("a") % 4 == djb2("e") % 4 == 2: slots 2 and 6, laid out by hand.
  {
    Bbf3Names names;
    names.names = {"a", "e"};
    names.tableSize = 4;
    Bbf3Block root;
    root.params = {param(6, 2, bbf3_value(int32_t(6))), param(2, 2, bbf3_value(int32_t(2)))};
    DataBlock blk;
    ASSERT_TRUE(load(blk, bbf3_body(names, {}, root), false).ok);
    EXPECT_EQ(blk.getInt("a"), 2);
    EXPECT_EQ(blk.getInt("e"), 6);
  }
  struct Case
  {
    uint32_t tableSize, widthClass;
    std::vector<std::string> names;
  };
  const Case cases[] = {
    {1, 1, {"a", "b", "c"}},                       // one bucket: slots 0, 1, 2
    {16, 2, {"alpha", "beta", "gamma", "delta"}},  // 16-bit count
    {8192, 3, {"x", "y", "zz"}},                   // 32-bit count, large table
    {8, 1, {std::string(0x7F, 'p'), std::string(0x80, 'q'), std::string(0x4000, 'r'), "s"}}, // 1-, 2-, 3-byte prefixes
  };
  for (const Case &c : cases)
  {
    Bbf3Names names;
    names.names = c.names;
    names.tableSize = c.tableSize;
    names.widthClass = c.widthClass;
    Bbf3Strings strings;
    strings.strings = c.names;
    strings.widthClass = c.widthClass;
    Bbf3Block root;
    for (size_t k = 0; k < c.names.size(); k++)
      root.params.push_back(param(names.slot(k), 1, bbf3_value(uint32_t(k))));
    DataBlock blk;
    const LoadResult r = load(blk, bbf3_file(bbf3_body(names, strings, root)), true);
    ASSERT_TRUE(r.ok) << c.tableSize;
    ASSERT_EQ(blk.paramCount(), int(c.names.size()));
    for (size_t k = 0; k < c.names.size(); k++)
    {
      EXPECT_EQ(blk.getParamName(uint32_t(k)), c.names[k]);
      EXPECT_EQ(blk.getStr(int(k)), c.names[k]);
    }
  }
}

// Names already in the tree's shared read-only map keep its ids; the others follow its count.
TEST_F(Bbf3, UsesSharedReadOnlyNames)
{
  DBNameMap ro;
  ro.addNameId("ro_first");
  ro.addNameId("shared");
  {
    DataBlock blk;
    blk.shared->setSharedNames(&ro);
    Bbf3Names names;
    names.names = {"local", "shared"};
    ASSERT_TRUE(load(blk, body_with_int_params(names), false).ok);
    EXPECT_EQ(blk.getParamNameId(0), 2);
    EXPECT_EQ(blk.getParamNameId(1), 1);
    EXPECT_EQ(blk.getInt("local"), 100);
    EXPECT_EQ(blk.getInt("shared"), 101);
  }
  EXPECT_EQ(ro.refCount.load(), 0u);
}

// Without names only an empty root can be read.
TEST_F(Bbf3, NoNamesHoldsOnlyAnEmptyRoot)
{
  Bbf3Names none;
  none.widthClass = 0;
  none.tableSize = 0;
  DataBlock blk;
  const LoadResult empty = load(blk, bbf3_file(bbf3_body(none, {}, {})), true);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(blk.paramCount() + blk.blockCount(), 0);

  Bbf3Block with_param, with_child;
  with_param.params = {param(0, 2, bbf3_value(int32_t(1)))};
  with_child.children = {{0, Bbf3Block{}}};
  for (const Bbf3Block *root : {&with_param, &with_child})
  {
    const LoadResult r = load(blk, bbf3_body(none, {}, *root), false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.threw);
    EXPECT_TRUE(r.reports.empty());
  }
}

// Malformed bodies fail with the reader's report (or none), or with the stream's exception when a fixed-size
// field runs past the data; nothing is read beyond it.
TEST_F(Bbf3, RejectsMalformedBodies)
{
  Bbf3Names ab;
  ab.names = {"a", "b"};
  Bbf3Names empty_name;
  empty_name.names = {"a", ""};
  Bbf3Strings one;
  one.strings = {"x"};

  auto with_root = [](const Bbf3Names &names, const Bbf3Strings &strings, Bbf3Block root) {
    return bbf3_body(names, strings, root);
  };
  auto root_param = [](uint32_t slot, uint32_t type, std::string value) {
    Bbf3Block b;
    b.params = {param(slot, type, std::move(value))};
    return b;
  };
  auto names_then = [](uint32_t h, Bbf3Bytes rest) { return Bbf3Bytes().u16(h).raw(rest.b).b; };
  // A names section of "a" and the given strings-section bytes, then an empty root.
  auto strings_raw = [&](Bbf3Bytes strings) {
    Bbf3Bytes out;
    Bbf3Names a;
    a.names = {"a"};
    a.write(out);
    return out.raw(strings.b).u32(0).b;
  };
  Bbf3Names many_same;
  many_same.tableSize = 8192;
  many_same.widthClass = 2;
  many_same.names.assign(2049, "a"); // the last lands in slot 2048 * 8192 + bucket

  const std::string head = bbf3_body(ab, {}, {}).substr(0, 12); // names and strings sections of `ab`
  enum Outcome
  {
    FAILS,
    THROWS
  };
  struct Case
  {
    const char *what;
    std::string body;
    Outcome outcome;
    std::string report; // empty: none
  };
  const Case cases[] = {
    {"table size 0", names_then(0x4000, Bbf3Bytes().u8(0).u32(0).u32(0)), FAILS, NAMEMAP_MSG},
    {"table size 6", names_then(0x4006, Bbf3Bytes().u8(0).u32(0).u32(0)), FAILS, NAMEMAP_MSG},
    {"too many names", names_then(0xC008, Bbf3Bytes().u32(0x200001)), FAILS, NAMEMAP_MSG},
    {"name missing", names_then(0x4008, Bbf3Bytes().u8(2).text("a")), FAILS, NAMEMAP_MSG},
    {"name past the data", names_then(0x4008, Bbf3Bytes().u8(1).u8(0xC0).u8(0x40).u8(0).raw("abc")), FAILS,
      NAMEMAP_MSG},
    {"prefix cut", names_then(0x4008, Bbf3Bytes().u8(1).u8(0x81)), FAILS, NAMEMAP_MSG},
    {"slot beyond 24 bits", bbf3_body(many_same, {}, {}), FAILS, NAMEMAP_MSG},
    {"string bytes over the limit", strings_raw(Bbf3Bytes().u32(0x40000000 | 0x10000001).u8(1)), FAILS,
      STRINGS_MSG},
    {"string count over the limit", strings_raw(Bbf3Bytes().u32(0xC0000000 | 0x10000000).u32(0x4000001)), FAILS,
      STRINGS_MSG},
    {"string bytes past the data", strings_raw(Bbf3Bytes().u32(0x40000000 | 1000).u8(1).text("abc")), FAILS,
      STRINGS_MSG},
    {"more strings than bytes", strings_raw(Bbf3Bytes().u32(0x40000000 | 2).u8(3).text("a").u8(0)), FAILS,
      STRINGS_MSG},
    {"string past its section", strings_raw(Bbf3Bytes().u32(0x40000000 | 3).u8(1).u8(5).raw("ab")), FAILS,
      STRINGS_MSG},
    {"string prefix past its section", strings_raw(Bbf3Bytes().u32(0x40000000 | 1).u8(1).u8(0x80).u16(0)),
      FAILS, STRINGS_MSG},
    {"param slot beyond the table", with_root(ab, {}, root_param(40, 2, bbf3_value(1))), FAILS, ""},
    {"param of an empty name", with_root(empty_name, {}, root_param(empty_name.slot(1), 2, bbf3_value(1))), FAILS,
      EMPTY_NAME_MSG},
    {"string index beyond the strings", with_root(ab, one, root_param(ab.slot(0), 1, bbf3_value(1u))), FAILS, ""},
    {"type 0", with_root(ab, {}, root_param(ab.slot(0), 0, bbf3_value(1))), FAILS, ""},
    {"type 14", with_root(ab, {}, root_param(ab.slot(0), 14, bbf3_value(1))), FAILS, ""},
    {"type 127", with_root(ab, {}, root_param(ab.slot(0), 127, bbf3_value(1))), FAILS, ""},
    {"negative child slot", head + Bbf3Bytes().u16(0).u16(1).u32(~0u).u32(0).b,
      FAILS, ""},
    {"child slot beyond the table", head + Bbf3Bytes().u16(0).u16(1).u32(8).u32(0).b,
      FAILS, ""},
    {"names header cut", std::string("\x01", 1), THROWS, ""},
    {"strings header cut", bbf3_body(ab, {}, {}).substr(0, 10), THROWS, ""},
    {"root record cut", bbf3_body(ab, {}, {}).substr(0, 14), THROWS, ""},
    {"param words cut", head + Bbf3Bytes().u16(65535).u16(0).u32(0).b,
      THROWS, ""},
    {"point value cut", with_root(ab, {}, root_param(ab.slot(0), 5, bbf3_value(Point3(1, 2, 3)))).substr(0, 28),
      THROWS, ""},
    {"child record cut", head + Bbf3Bytes().u16(0).u16(2).u32(ab.slot(0)).u32(0).b,
      THROWS, ""},
  };
  for (const Case &c : cases)
    for (bool sized : {true, false})
    {
      DataBlock blk;
      const LoadResult r = load(blk, c.body, false, sized);
      SCOPED_TRACE(std::string(c.what) + (sized ? " (sized)" : " (unsized)"));
      EXPECT_FALSE(r.ok);
      if (c.outcome == THROWS)
      {
        EXPECT_TRUE(r.threw);
        EXPECT_TRUE(r.reports.empty());
        continue;
      }
      EXPECT_FALSE(r.threw);
      ASSERT_EQ(r.reports.size(), c.report.empty() ? 0u : 1u);
      if (!c.report.empty())
      {
        EXPECT_EQ(r.reports[0], c.report);
      }
    }
}

// A block record whose params fail to read keeps none of them, whether the read fails or the stream ends;
// what was read before stays.
TEST_F(Bbf3, FailedParamsReadLeavesNoHalfReadParams)
{
  Bbf3Names names;
  names.names = {"p", "s", "bad", "good", "broken"};
  Bbf3Strings strings;
  strings.strings = {"text"};
  Bbf3Block good;
  good.params = {param(names.slot("s"), 1, bbf3_value(0u)), param(names.slot("p"), 5, bbf3_value(Point3(1, 2, 3)))};
  // The second child fails on a type-0 param, or, without it, on the stream ending inside the matrix value.
  auto image = [&](bool bad_type) {
    Bbf3Block broken;
    broken.params = {param(names.slot("p"), 5, bbf3_value(Point3(4, 5, 6))), param(names.slot("s"), 1, bbf3_value(0u))};
    if (bad_type)
      broken.params.push_back(param(names.slot("bad"), 0, ""));
    broken.params.push_back(param(names.slot("p"), 11, std::string(48, '\x7F')));
    Bbf3Block root;
    root.params = {param(names.slot("s"), 1, bbf3_value(0u))};
    root.children = {{names.slot("good"), good}, {names.slot("broken"), broken}};
    const std::string body = bbf3_body(names, strings, root);
    return bad_type ? body : body.substr(0, body.size() - 4);
  };
  // The unsized stream lets the cut image fail in the middle of the values rather than before them.
  for (bool bad_type : {true, false})
    for (bool sized : {true, false})
    {
      SCOPED_TRACE(testing::Message() << "bad type " << bad_type << " sized " << sized);
      DataBlock blk;
      const LoadResult r = load(blk, image(bad_type), false, sized);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.threw, !bad_type);
      ASSERT_EQ(blk.blockCount(), 2);
      EXPECT_STREQ(blk.getStr("s"), "text");
      EXPECT_STREQ(blk.getBlock(0)->getStr("s"), "text");
      EXPECT_EQ(blk.getBlock(0)->getPoint3("p").z, 3.f);
      EXPECT_EQ(blk.getBlock(1)->paramCount(), 0);
      EXPECT_EQ(blk.getBlock(1)->data->size(), 0u);
      // The tree stays editable.
      EXPECT_EQ(blk.getBlock(1)->addInt("good", 5), 0);
      EXPECT_EQ(blk.getBlock(1)->getInt("good"), 5);
    }
}

// Blocks nest up to 256 levels, the root the first; deeper nesting ends the load with a report instead of
// exhausting the stack.
TEST_F(Bbf3, NestingDepthLimit)
{
  Bbf3Names names;
  names.names = {"n"};
  auto nested = [&](int levels) {
    Bbf3Bytes out;
    names.write(out);
    out.u32(0);
    for (int i = 1; i < levels; i++)
      out.u16(0).u16(1).u32(names.slot(0));
    return out.u16(0).u16(0).b;
  };
  {
    DataBlock blk;
    const LoadResult r = load(blk, nested(256), false);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.consumedAll);
    const DataBlock *b = &blk;
    int levels = 1;
    while (b->blockCount())
      b = b->getBlock(0), levels++;
    EXPECT_EQ(levels, 256);
  }
  for (int levels : {257, 200000})
  {
    DataBlock blk;
    const LoadResult r = load(blk, nested(levels), false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.threw);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0], DEPTH_MSG);
  }
}

// The header's version and body size: another version is reported, a size that differs from what the body
// used fails the load.
TEST_F(Bbf3, HeaderVersionAndBodySize)
{
  Bbf3Names names;
  names.names = {"v"};
  const std::string body = body_with_int_params(names);
  struct Case
  {
    uint32_t version;
    int64_t size;
    bool ok;
    const char *report;
  };
  const int64_t n = int64_t(body.size());
  const Case cases[] = {
    {3, n, true, nullptr},
    {3, n - 1, false, nullptr},
    {3, n + 1, false, nullptr},
    {3, 0, false, nullptr},
    {2, n, false, "BLK wrong format: 2, expected 3, 'test.blk'"},
    {4, n, false, "BLK wrong format: 4, expected 3, 'test.blk'"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " size " << c.size);
    DataBlock blk;
    const LoadResult r = load(blk, bbf3_file(body, c.version, c.size), true);
    EXPECT_EQ(r.ok, c.ok);
    ASSERT_EQ(r.reports.size(), c.report ? 1u : 0u);
    if (c.report)
    {
      EXPECT_EQ(r.reports[0], c.report);
    }
  }
  // Trailing bytes after the body are not part of it.
  DataBlock blk;
  EXPECT_TRUE(load(blk, bbf3_file(body) + "tail", true).ok);
}
