/*
 * Checks the binary form of a DataBlock from both sides: which exact bytes a save gives, and what
 * a load does with good, cut and contradictory bytes. The round-trip tests parse text, save the
 * tree, load the bytes into a second tree and compare the two text dumps. The bytes come in a
 * fixed order: form byte, names, the counts of blocks, params and data bytes, the data area, the
 * param records and last the block records. Body writes that layout by hand without the form byte,
 * so that a count or an index can be made to disagree with the rest.
 */
#include "../blk_binFormat.h"
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include <childMemory/childMemory.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes save(const DataBlock &b, bool dedup = false)
{
  VecSave s;
  // A failed save is reported here but does not stop the caller, which still gets the bytes
  // written up to that point.
  EXPECT_TRUE(dedup ? b.saveToStreamDedup(s) : b.saveToStream(s));
  return s.bytes;
}

// Loads a stream that starts with its form byte.
bool load(DataBlock &b, const Bytes &bytes, const DBNameMap *ro = nullptr, bool tell_size = true)
{
  VecLoad l(bytes, tell_size);
  uint8_t form = 0;
  // loadFromBinDump expects a stream standing at the names section, so the form byte has to be
  // consumed first and is passed on only as the dedup flag.
  l.read(&form, 1);
  return b.loadFromBinDump(l, ro, form == dblk::BBF_full_binary_dedup);
}

// Mixes values that fit into a param record with values that need the data area. The text 'i'
// equals a param name, the long text occurs twice, and the two leaf blocks hold equal params, so
// the sharing of names, data and param runs is exercised as well.
const char *const SAMPLE = "name:t='root'\n"
                           "i:i=-5\nr:r=1.25\nb:b=yes\nc:c=1,2,3,4\ni64:i64=0x123456789\n"
                           "p2:p2=1,2\np3:p3=1,2,3\np4:p4=1,2,3,4\nip2:ip2=1,2\nip3:ip3=1,2,3\nip4:ip4=1,2,3,4\n"
                           "m:m=[[1,2,3][4,5,6][7,8,9][10,11,12]]\n"
                           "s:t='i'\nlong:t='a text that is no name'\nsame:t='a text that is no name'\n"
                           "child{ x:i=1; leaf{ y:p3=1,2,3; } leaf{ y:p3=1,2,3; } }\n"
                           "child{ x:i=1; }\n"
                           "empty{}\n";
} // namespace

TEST_F(BlkTextTest, EmptyTreeAndSmallTreeHaveTheirExactBytes)
{
  DataBlock empty;
  // After the form byte come 0 names, with no byte size following, then one block (the root), 0
  // params and 0 data bytes. The last three zeros are the root's record: no name, no params, no
  // child blocks.
  EXPECT_EQ(save(empty), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));

  DataBlock b;
  ASSERT_TRUE(parse_text(b, "x:i=5\ns:t=x\n"));
  // Each param record is a 3-byte name id, a type byte and a 4-byte value, low byte first. The
  // text value "x" is also name 0, so it is stored as 0x80000000 | 0 and the data area stays
  // empty. The closing 0, 2, 0 is the root: no name, two params, no children.
  EXPECT_EQ(save(b), (Bytes{0x01, 0x02, 0x04, 'x', 0, 's', 0, 0x01, 0x02, 0x00, 0, 0, 0, 0x02, 0x05, 0, 0, 0, 1, 0,
                       0, 0x01, 0, 0, 0, 0x80, 0x00, 0x02, 0x00}));
}

TEST_F(BlkTextTest, TextThenBinaryGivesTheTreeOfTheText)
{
  DataBlock text;
  ASSERT_TRUE(parse_text(text, SAMPLE)) << errors();
  for (bool dedup : {false, true})
  {
    SCOPED_TRACE(dedup);
    const Bytes bytes = save(text, dedup);
    DataBlock bin;
    ASSERT_TRUE(load(bin, bytes));
    EXPECT_EQ(dump_tree(bin), dump_tree(text));
    EXPECT_TRUE(bin.topMost());
    // A tree read from binary writes the same bytes again.
    EXPECT_EQ(save(bin, dedup), bytes);
  }
}

TEST_F(BlkTextTest, DataAreaStoresEachRunOnceAndPadsBeforeValues)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, "a:t=ab\nb:t=ab\nc:t=ab\np:p3=1,2,3\nq:p3=1,2,3\n"));
  const Bytes bytes = save(b);
  // names a b c p q (5 names, 10 bytes), then B=1, P=5, D=4+12.
  const size_t at = 1 + 2 + 10;
  EXPECT_EQ(bytes[at], 1);
  EXPECT_EQ(bytes[at + 1], 5);
  // "ab" with its terminator takes 3 bytes and one byte of padding brings the p3 value to offset
  // 4. Its three floats take 12 more, which gives 16, although the text occurs three times and the
  // vector twice.
  EXPECT_EQ(bytes[at + 2], 16);
  EXPECT_EQ(std::string((const char *)&bytes[at + 3], 4), std::string("ab\0\0", 4));
  // The records start right behind the three one-byte counts and the 16 data bytes. Each is 8
  // bytes long with the value in its last 4, hence the step of 8 and the offset of 4 in the loop.
  const uint8_t *recs = &bytes[at + 3 + 16];
  uint32_t v[5];
  for (int i = 0; i < 5; i++)
    memcpy(&v[i], recs + 8 * i + 4, 4);
  // Values are offsets into the data area: the three texts share offset 0 and both vectors share
  // offset 4.
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 0u);
  EXPECT_EQ(v[2], 0u);
  EXPECT_EQ(v[3], 4u);
  EXPECT_EQ(v[4], 4u);

  DataBlock ints;
  ASSERT_TRUE(parse_text(ints, "a:i=1\nb:r=2\nc:b=no\nd:c=1,2,3\n"));
  const Bytes ib = save(ints);
  // Four one-letter names take 8 bytes, so B, P and D sit at 11, 12 and 13. Int, real, bool and
  // color values live in the records themselves and need no data bytes.
  EXPECT_EQ(ib[1 + 2 + 8 + 2], 0); // D
}

TEST_F(BlkTextTest, DedupSharesIdenticalSiblingRuns)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, "k{ x:i=1; y:i=2; } k{ x:i=1; y:i=2; } k{ x:i=3; }\n"));
  const Bytes bytes = save(b, true);
  DataBlock back;
  ASSERT_TRUE(load(back, bytes));
  EXPECT_EQ(dump_tree(back), dump_tree(b));
  // Equal pointers show that the loaded siblings use one run of params in memory and not two equal
  // copies.
  EXPECT_EQ(back.getBlock(0)->getParamsPtr(), back.getBlock(1)->getParamsPtr());
  // names k x y: 3 names, 6 bytes; B=4, U=3.
  EXPECT_EQ(bytes[1 + 2 + 6], 4);
  // The five params of the text shrink to three stored records: the run {1, 2} once for the first
  // two blocks, and {3} for the last.
  EXPECT_EQ(bytes[1 + 2 + 6 + 1], 3);
}

TEST_F(BlkTextTest, SharedNameMapCarriesTheCommonNames)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, "common:i=1\nown:t=common\nblk{ common:i=2 }\n"));
  DBNameMap *ro = dblk::create_db_names();
  ro->addNameId("common");
  ro->addNameId("blk");
  VecSave s;
  // This call writes no form byte, so the names section starts at byte 0 of the stream.
  ASSERT_TRUE(b.saveDumpToBinStream(s, ro, false));
  // The local names section holds only the name the shared map lacks.
  EXPECT_EQ(Bytes(s.bytes.begin(), s.bytes.begin() + 6), (Bytes{1, 4, 'o', 'w', 'n', 0}));
  {
    // The inner scope matters: back holds a reference to ro until it is destroyed, and the count
    // has to be back at 0 before ro is destroyed below.
    DataBlock back;
    VecLoad l(s.bytes);
    ASSERT_TRUE(back.loadFromBinDump(l, ro, false));
    EXPECT_EQ(dump_tree(back), dump_tree(b));
    EXPECT_EQ(ro->refCount.load(), 1u);
    // Written back on its own, the tree carries exactly the names it uses.
    const Bytes own = save(back);
    DataBlock again;
    ASSERT_TRUE(load(again, own));
    EXPECT_EQ(dump_tree(again), dump_tree(b));
    EXPECT_EQ(again.getNameCount(), 3u);
  }
  EXPECT_EQ(ro->refCount.load(), 0u);
  dblk::destroy_db_names(ro);
}

TEST_F(BlkTest, CompressedUnsignedIntegers)
{
  const struct
  {
    unsigned v;
    Bytes bytes;
  } cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
    {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
  for (const auto &c : cases)
  {
    VecSave s;
    writeCompressedUnsignedGeneric(c.v, s);
    EXPECT_EQ(s.bytes, c.bytes);
    VecLoad l(s.bytes);
    // Starts at 1 so that the case for 0 fails if the read leaves the variable alone.
    unsigned v = 1;
    readCompressedUnsignedGeneric(v, l);
    EXPECT_EQ(v, c.v);
  }
  VecLoad wide({0xFF, 0xFF, 0x07});
  // The bytes decode to 0x1FFFF, of which the low 16 bits are kept.
  EXPECT_EQ(dblk::read_compressed_u16(wide), 0xFFFF);
  VecLoad over({0x80, 0x80, 0x04, 0x55});
  // 4 << 14 is 0x10000, whose low 16 bits are 0. The value ends with 0x04, which has no
  // continuation bit, so 0x55 stays unread and the position is 3.
  EXPECT_EQ(dblk::read_compressed_u16(over), 0);
  EXPECT_EQ(over.tell(), 3);
  // The only byte announces another one, and running out of input is an exception, not a value.
  VecLoad shortStream({0x80});
  unsigned v;
  EXPECT_THROW(readCompressedUnsignedGeneric(v, shortStream), IGenLoad::LoadException);
}

TEST_F(BlkTest, NamesSections)
{
  DBNameMap nm;
  nm.addNameId("alpha");
  nm.addNameId("");
  nm.addNameId("b");
  VecSave s;
  uint64_t written = 0;
  ASSERT_TRUE(dblk::write_names(s, nm, &written));
  EXPECT_NE(written, 0u);
  DBNameMap back;
  // Reading replaces the contents of the map, so this name must be gone afterwards.
  back.addNameId("stale");
  VecLoad l(s.bytes);
  uint64_t read = 0;
  ASSERT_TRUE(dblk::read_names(l, back, &read));
  EXPECT_EQ(read, written);
  ASSERT_EQ(back.nameCount(), 3u);
  EXPECT_STREQ(back.getName(0), "alpha");
  EXPECT_EQ(back.getNameId("b"), 2);
  EXPECT_EQ(back.getNameId("stale"), -1);
  // Names added later go to pages of their own.
  EXPECT_EQ(back.addNameId("later"), 3);
  EXPECT_STREQ(back.getName(0), "alpha");

  DBNameMap e;
  VecSave es;
  // A nonzero start shows that the hash of an empty map is really written as 0.
  uint64_t h = 7;
  ASSERT_TRUE(dblk::write_names(es, e, &h));
  EXPECT_EQ(es.bytes, Bytes{0});
  EXPECT_EQ(h, 0u);

  // Each case is a name count, the byte size of the names and the names. The last name may lack
  // its terminator, and one name may start right at the end and is then empty: count 3 passes with
  // "a" and "b", while count 4 does not. A size of 0 with one name fails, and so do sizes beyond
  // what the stream holds, such as 100 with two bytes left.
  const struct
  {
    Bytes bytes;
    bool ok;
    uint32_t count;
  } cases[] = {{{1, 0}, false, 0}, {{4, 4, 'a', 0, 'b', 0}, false, 0}, {{3, 4, 'a', 0, 'b', 0}, true, 3}, {{2, 3, 'a', 0, 'b'}, true, 2},
    {{2, 2, 'a', 0}, true, 2}, {{1, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0}, {{1, 100, 'a', 0}, false, 0}};
  for (const auto &c : cases)
  {
    DBNameMap m;
    VecLoad cl(c.bytes);
    EXPECT_EQ(dblk::read_names(cl, m, nullptr), c.ok);
    if (c.ok)
    {
      EXPECT_EQ(m.nameCount(), c.count);
    }
  }
}

TEST_F(BlkTest, DuplicateNameKeepsBothIds)
{
  DBNameMap m;
  VecLoad l({2, 4, 'a', 0, 'a', 0});
  ASSERT_TRUE(dblk::read_names(l, m, nullptr));
  // A repeated name raises an assert but does not fail the load. Both ids remain, since records
  // refer to names by position; a lookup by text gives the first.
  ASSERT_EQ(asserts.size(), 1u);
  asserts.clear();
  EXPECT_EQ(m.nameCount(), 2u);
  EXPECT_EQ(m.getNameId("a"), 0);
  EXPECT_STREQ(m.getName(1), "a");
}

// Hand-made bodies: names, B, P, D, data, params, blocks.
namespace
{
// B is not derived from blocks, so a case that changes the number of blocks must set B too. A
// block record is name id + 1 (0 for no name), param count and child count, followed by the index
// of the first child only if there are children.
struct Body
{
  std::vector<std::string> names{"a", "b"};
  uint32_t B = 1;
  std::vector<uint8_t> data;
  std::vector<DataBlock::Param> params;
  std::vector<std::vector<unsigned>> blocks{{0, 0, 0}};
  // The value ~0u means the real size of params; any other value is written as it is.
  uint32_t P = ~0u;

  Bytes bytes() const
  {
    VecSave s;
    writeCompressedUnsignedGeneric(uint32_t(names.size()), s);
    if (!names.empty())
    {
      uint32_t total = 0;
      for (const auto &n : names)
        total += uint32_t(n.size() + 1);
      writeCompressedUnsignedGeneric(total, s);
      for (const auto &n : names)
        s.write(n.c_str(), int(n.size() + 1));
    }
    writeCompressedUnsignedGeneric(B, s);
    writeCompressedUnsignedGeneric(P == ~0u ? uint32_t(params.size()) : P, s);
    writeCompressedUnsignedGeneric(uint32_t(data.size()), s);
    s.write(data.data(), int(data.size()));
    s.write(params.data(), int(params.size() * sizeof(DataBlock::Param)));
    for (const auto &b : blocks)
      for (unsigned v : b)
        writeCompressedUnsignedGeneric(v, s);
    return s.bytes;
  }
};
DataBlock::Param rec(uint32_t name, uint32_t type, uint32_t v)
{
  DataBlock::Param p;
  p.nameId = name;
  p.type = type;
  p.v = v;
  return p;
}
} // namespace

TEST_F(BlkTextTest, HostileBodiesAreRefused)
{
  const char *badParam = "BLK binary dump has bad param nameId/type, 'mem.bin'";
  const char *badLayout = "BLK binary dump has inconsistent block layout, 'mem.bin'";
  // A refused body must leave the tree without params and blocks. With a null msg nothing may be
  // reported at all, even when the load fails. The log is cleared first so that each case sees
  // only its own messages.
  auto check = [&](const Body &body, bool ok, const char *msg, bool dedup = false) {
    sink.got.clear();
    DataBlock b;
    VecLoad l(body.bytes());
    EXPECT_EQ(b.loadFromBinDump(l, nullptr, dedup), ok);
    if (msg)
    {
      ASSERT_EQ(sink.got.size(), 1u);
      EXPECT_EQ(sink.got[0].text, msg);
    }
    else
      EXPECT_TRUE(sink.got.empty()) << errors();
    if (!ok)
    {
      EXPECT_EQ(b.paramCount(), 0);
      EXPECT_EQ(b.blockCount(), 0);
    }
  };
  Body base;
  // 48 bytes are exactly what a type 11 value needs: offset 0 is accepted and offset 1 would run
  // past the end.
  base.data.assign(48, 0);
  base.blocks = {{0, 1, 0}};
  const struct
  {
    DataBlock::Param param;
    bool ok;
    // There are two names, so ids from 2 up fail, also as a text value: 0x80000001 means name 1
    // and passes, 0x80000002 does not. Types 0 and 14 lie outside the valid range. A text at
    // offset 47 is the empty string on the last zero byte, while 48 is already outside.
    const char *msg;
  } params[] = {{rec(1, 11, 0), true, nullptr}, {rec(1, 11, 1), false, nullptr}, {rec(2, 2, 0), false, badParam},
    {rec(0xFFFFFF, 2, 0), false, badParam}, {rec(0, 0, 0), false, badParam}, {rec(0, 14, 0), false, badParam},
    {rec(0, 1, 0x80000001u), true, nullptr}, {rec(0, 1, 0x80000002u), false, nullptr}, {rec(0, 1, 47), true, nullptr},
    {rec(0, 1, 48), false, nullptr}};
  for (const auto &c : params)
  {
    Body b = base;
    b.params = {c.param};
    check(b, c.ok, c.msg);
  }
  // A text that does not end inside the data area.
  Body unterminated = base;
  unterminated.data.assign(8, 'x');
  unterminated.params = {rec(0, 1, 0)};
  check(unterminated, false, nullptr);

  Body names = base;
  names.blocks = {{3, 0, 0}};
  names.params.clear();
  names.blocks[0][1] = 0;
  // Block names are stored as id + 1, so 2 is the last of the two names and 3 is one too many.
  names.blocks = {{2, 0, 0}};
  check(names, true, nullptr);
  names.blocks = {{3, 0, 0}};
  check(names, false, badLayout);

  Body noRoot;
  noRoot.B = 0;
  noRoot.blocks.clear();
  check(noRoot, false, badLayout);

  Body cycle;
  cycle.B = 2;
  // Block 0 has block 1 as its child and block 1 has block 0.
  cycle.blocks = {{0, 0, 1, 1}, {0, 0, 1, 0}};
  check(cycle, false, badLayout);
  Body shared;
  shared.B = 3;
  // The root's two children are blocks 1 and 2, but block 1 claims block 2 as well.
  shared.blocks = {{0, 0, 2, 1}, {0, 0, 1, 2}, {0, 0, 0}};
  check(shared, false, badLayout);
  Body orphan;
  orphan.B = 2;
  // The root has no children, so the second block belongs to no parent.
  orphan.blocks = {{0, 0, 0}, {0, 0, 0}};
  check(orphan, false, badLayout);
  Body outside;
  outside.B = 2;
  // Two children from index 1 would be blocks 1 and 2, but B is 2 and the last index is 1.
  outside.blocks = {{0, 0, 2, 1}, {0, 0, 0}};
  check(outside, false, badLayout);
  Body tooManyParams;
  tooManyParams.params = {rec(0, 2, 1)};
  tooManyParams.blocks = {{0, 2, 0}};
  check(tooManyParams, false, badLayout);
  // Records that no block uses are tolerated; only a block asking for more than there are is
  // refused.
  Body leftOver;
  leftOver.params = {rec(0, 2, 1), rec(1, 2, 2)};
  leftOver.blocks = {{0, 1, 0}};
  check(leftOver, true, nullptr);
  Body dedupRun = leftOver;
  // In the dedup form a block with params also gives the start of its run. Start 1 plus 2 params
  // ends at 3, with only 2 records stored.
  dedupRun.blocks = {{0, 2, 0, 1}};
  check(dedupRun, false, nullptr, true);

  Body deep;
  const uint32_t depth = dblk::MAX_NESTING_DEPTH + 1;
  deep.B = depth;
  deep.blocks.clear();
  // Builds a chain in which each block has the next one as its only child, one level deeper than
  // allowed.
  for (uint32_t i = 0; i < depth; i++)
    deep.blocks.push_back(i + 1 < depth ? std::vector<unsigned>{0, 0, 1, i + 1} : std::vector<unsigned>{0, 0, 0});
  check(deep, false, "BLK binary dump nests blocks too deep, 'mem.bin'");
  deep.B = depth - 1;
  deep.blocks.pop_back();
  // The new last block still pointed at the one just removed, so it has to become a leaf before
  // the chain of the permitted depth can load.
  deep.blocks.back() = {0, 0, 0};
  check(deep, true, nullptr);
}

TEST_F(BlkTextTest, TruncatedDumpsFailOrThrowAndLeaveAValidTree)
{
  DataBlock text;
  ASSERT_TRUE(parse_text(text, SAMPLE));
  const Bytes full = save(text);
  for (bool tellSize : {true, false})
    for (size_t n = 1; n < full.size(); n++)
    {
      DataBlock b;
      VecLoad l(Bytes(full.begin(), full.begin() + n), tellSize);
      uint8_t form;
      l.read(&form, 1);
      bool ok = true;
      try
      {
        // A cut dump may end in false or in a LoadException; both count as a refusal here.
        ok = b.loadFromBinDump(l, nullptr, false);
      }
      catch (const IGenLoad::LoadException &)
      {
        ok = false;
      }
      EXPECT_FALSE(ok) << n;
      EXPECT_EQ(b.blockCount(), 0);
      // The tree stays usable.
      EXPECT_EQ(b.addNewBlock("x") != nullptr, true);
    }
  sink.got.clear();
}

// A stream that cannot tell its size cannot refuse a header's counts before reading: the room for the data,
// the params and the blocks is then made only once the bytes they need at the least have come.
TEST_F(BlkTest, CountsAStreamOfUnknownSizeCannotFillTakeNoRoom)
{
  struct Case
  {
    const char *what;
    // D asks for about 256 MB, P for as much at 8 bytes a record, and B for over 8 million blocks,
    // while only 4096 zero bytes follow the header.
    unsigned B, P, D;
  } cases[] = {
    {"data", 1, 0, 0x0FFFFFF0},
    {"params", 1, 0x1FFFFF0, 0},
    {"blocks", 0x7FFFF0, 0, 0},
  };
  for (const Case &c : cases)
  {
    VecSave s;
    writeCompressedUnsignedGeneric(0, s); // no names
    for (unsigned v : {c.B, c.P, c.D})
      writeCompressedUnsignedGeneric(v, s);
    s.bytes.resize(s.bytes.size() + 4096, 0);
    const ChildMemory m = child_memory_of([&] {
      VecLoad l(s.bytes, false);
      DataBlock b;
      try
      {
        return b.loadFromBinDump(l, nullptr, false);
      }
      catch (const IGenLoad::LoadException &)
      {
        return false;
      }
    });
    ASSERT_TRUE(m.ran) << c.what;
    EXPECT_FALSE(m.result) << c.what;
    EXPECT_LT(m.peakGrowthKb, 32 * 1024) << c.what;
  }
}

TEST_F(BlkTest, SaveExceptionGivesFalse)
{
  DataBlock b;
  add_param(b, "x", DataBlock::TYPE_INT, 5);
  // The stream gives up at different points of the save, and each time the failure must come back
  // as false and not as an exception.
  for (int limit : {0, 1, 4, 10})
  {
    VecSave s;
    s.failAfter = limit;
    EXPECT_FALSE(b.saveToStream(s));
  }
}

TEST_F(BlkTextTest, BinaryFileHoldsTheStreamBytes)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, SAMPLE));
  // The process id keeps test runs going on at the same time from using the same file.
  const std::string path = testing::TempDir() + "blk_bin_" + std::to_string(::getpid()) + ".bin";
  ASSERT_TRUE(dblk::save_to_binary_file(b, path.c_str()));
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is cut to the bytes actually read, so a file of more than 64 KB would compare as
  // different.
  Bytes got(1 << 16);
  got.resize(fread(got.data(), 1, got.size(), f));
  fclose(f);
  remove(path.c_str());
  EXPECT_EQ(got, save(b));
  EXPECT_FALSE(dblk::save_to_binary_file(b, (testing::TempDir() + "no/such/dir/x.bin").c_str()));
}
