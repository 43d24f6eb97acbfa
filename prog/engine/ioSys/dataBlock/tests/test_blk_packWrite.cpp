/*
 * Checks the writing side of the binary forms: the packed full form and the dumps that take part
 * of their names from a shared name map. A tree is written to a memory stream, its leading form
 * byte and size are inspected, and the bytes are read back and compared as tree dumps. The later
 * tests place such bytes in memory images, where the loader has to find the name map and the
 * dictionary itself. An image must be mounted before a load by name and is unmounted before it
 * goes out of scope.
 */
#include "../../tests/vromfsTestUtil.h"
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_blkSharedNm.h>
#include <ioSys/tmv_chainedMemIo.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_dataBlockUtils.h>
#include <ioSys/tmv_dbNameMap.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <ioSys/tmv_zstd.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <random>

using namespace filetest;

namespace
{
std::string as_str(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> as_vec(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Text of `n` bytes that zstd cannot shrink (no quotes, backslashes or zero bytes, so BLK text can hold it).
std::string noise(size_t n, unsigned seed)
{
  // The generator's sequence is fixed by the standard, so a seed gives the same text on each run
  // and the size comparisons stay stable.
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (char &c : s)
    c = char('0' + rng() % 75);
  return s;
}

struct SharedMap
{
  DBNameMap *nm = dblk::create_db_names();
  SharedMap()
  {
    // TREE uses these two names and others besides, so its dumps mix shared names with names they
    // must carry themselves.
    nm->addNameId("common");
    nm->addNameId("blk");
  }
  ~SharedMap() { dblk::destroy_db_names(nm); }
};

std::string plain_dump(const DataBlock &b, const DBNameMap *nm)
{
  VecSave s;
  EXPECT_TRUE(b.saveDumpToBinStream(s, nm, false));
  return as_str(s.bytes);
}

std::string shared_dump(const DataBlock &b, const DBNameMap *nm, bool pack, const ZSTD_CDict *cd = nullptr)
{
  VecSave s;
  EXPECT_TRUE(b.saveBinDumpWithSharedNamemap(s, nm, pack, cd));
  return as_str(s.bytes);
}

std::string read_back(const std::string &bytes, const DBNameMap *nm, const ZSTD_DDict *dd = nullptr)
{
  DataBlock back;
  VecLoad l(as_vec(bytes));
  if (!back.loadBinDumpWithSharedNamemap(l, nm, dd))
    return "(failed)";
  return dump_tree(back);
}

// Long enough for its dump to reach 128 bytes; a test below asserts that, so shortening this text
// can break it.
const char *TREE = "common:i=1\nown:t=\"shared names and own names\"\nblk{ common:i=2; more:p3=1,2,3 }\n"
                   "blk{ common:i=3; text:t=\"one more string to make the dump longer than a hundred bytes\" }\n";

// The image files of a shared name map whose dictionary hash is 32 times `hash_byte`: the name map file and
// the name its dictionary file must have.
struct ImageNameMapFiles
{
  std::string dictName, nmFile;
  ImageNameMapFiles(const SharedMap &sm, char hash_byte)
  {
    VecSave names;
    EXPECT_TRUE(dblk::write_names(names, *sm.nm, nullptr));
    // The name map file begins with 8 fixed characters, then this 32-byte hash, 40 bytes before
    // the compressed names. The dictionary's file name is the hash in hex: 0x5c repeated 32 times
    // gives '5c5c...' with 64 digits, then '.dict'.
    const std::string hash(32, hash_byte);
    for (unsigned char c : hash)
      dictName += "0123456789abcdef"[c >> 4], dictName += "0123456789abcdef"[c & 15];
    dictName += ".dict";
    nmFile = "packkey1" + hash + vromtest::zstd_pack(as_str(names.bytes));
  }
};

class BlkPackWriteTest : public BlkTextTest
{
protected:
  std::string dictBytes = std::string(300, 'q') + "common own blk more text shared names";
};
} // namespace

TEST_F(BlkPackWriteTest, PackedFullFormHoldsItsFrameSizeAndLoadsBack)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, TREE));
  VecSave s;
  dblk::pack_to_stream(b, s, 64);
  ASSERT_GT(s.bytes.size(), 4u);
  // Assembled byte by byte, low byte first, so the check does not depend on the host's byte order.
  const uint32_t word = s.bytes[0] | s.bytes[1] << 8 | s.bytes[2] << 16 | uint32_t(s.bytes[3]) << 24;
  EXPECT_EQ(word & 0xFF, dblk::BBF_full_binary_packed);
  EXPECT_EQ(word >> 8, s.bytes.size() - 4);

  // The frame holds form 1 exactly as saveToStream writes it.
  VecSave plain;
  ASSERT_TRUE(b.saveToStream(plain));
  std::string frame(s.bytes.begin() + 4, s.bytes.end());
  // Sixteen spare bytes let a frame with slightly too much content unpack and show up as a
  // mismatch instead of a size error.
  std::string unpacked(plain.bytes.size() + 16, '\0');
  const size_t n = zstd_decompress(unpacked.data(), unpacked.size(), frame.data(), frame.size());
  ASSERT_FALSE(ZSTD_isError(n));
  unpacked.resize(n);
  EXPECT_EQ(unpacked, as_str(plain.bytes));

  DataBlock back;
  VecLoad l(s.bytes);
  ASSERT_TRUE(back.loadFromStream(l));
  EXPECT_EQ(dump_tree(back), dump_tree(b));

  // Through a file, and loaded by name.
  TmpDir dir;
  ASSERT_TRUE(dblk::pack_to_binary_file(b, dir.path("p.blk").c_str(), 0));
  // The last argument was 64 for the stream and is 0 for the file; the bytes written must not
  // depend on it.
  EXPECT_EQ(dir.read("p.blk"), as_str(s.bytes));
  DataBlock fromFile;
  ASSERT_TRUE(dblk::load(fromFile, dir.path("p").c_str()));
  EXPECT_EQ(dump_tree(fromFile), dump_tree(b));

  EXPECT_FALSE(dblk::pack_to_binary_file(b, dir.path("no/such/dir/p.blk").c_str(), 0));
  VecSave full;
  full.failAfter = 10;
  EXPECT_THROW(dblk::pack_to_stream(b, full, 0), IGenSave::SaveException);
}

// A frame of 16 MiB or more cannot be described by the 24-bit size field: refused before anything is written,
// so the file that was there stays as it was.
TEST_F(BlkPackWriteTest, PackedFullFormRefusesAFrameTooBigForItsSizeField)
{
  std::mt19937 rng(7);
  // 16 << 20 is 16777216, one more than 24 bits can hold, and 4096 bytes come on top. Values run
  // from 1 to 255, as addStr() is given a C string that a zero would end.
  std::string random((16 << 20) + 4096, ' ');
  for (char &c : random)
    c = char(1 + rng() % 255);
  DataBlock b;
  b.addStr("big", random.c_str());
  TmpDir dir;
  dir.write("old.blk", "kept:i=1\n");
  EXPECT_FALSE(dblk::pack_to_binary_file(b, dir.path("old.blk").c_str(), 0));
  EXPECT_EQ(dir.read("old.blk"), "kept:i=1\n");
}

TEST_F(BlkPackWriteTest, SharedNameMapFormsRoundTripAndPickTheSmallerForm)
{
  SharedMap sm;
  // Both dictionaries come from the same bytes, as unpacking needs the dictionary used for
  // packing.
  ZSTD_CDict *cd = zstd_create_cdict({dictBytes.data(), dictBytes.size()}, 18);
  ZSTD_DDict *dd = zstd_create_ddict({dictBytes.data(), dictBytes.size()});

  // Dumps under 128 bytes: kept plain when compression does not pay, packed when it does.
  DataBlock noisy, repetitive, large;
  noisy.addStr("common", noise(60, 1).c_str());
  repetitive.addStr("common", std::string(90, 'a').c_str());
  ASSERT_TRUE(parse_text(large, TREE));
  for (const DataBlock *small : {&noisy, &repetitive})
    ASSERT_LT(plain_dump(*small, sm.nm).size(), 128u);
  ASSERT_GE(plain_dump(large, sm.nm).size(), 128u);

  // The form expected depends on content and arguments: 3 is plain, 4 packed, 5 packed with the
  // dictionary. The noisy tree is asked to be packed and still comes out as 3.
  struct Case
  {
    const DataBlock *tree;
    bool pack;
    const ZSTD_CDict *cdict;
    uint8_t form;
  } cases[] = {
    {&large, false, nullptr, 3},
    {&large, true, nullptr, 4},
    {&large, true, cd, 5},
    {&noisy, true, nullptr, 3},
    {&noisy, true, cd, 3},
    {&repetitive, true, nullptr, 4},
    {&repetitive, true, cd, 5},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "form " << int(c.form) << " pack " << c.pack);
    const std::string out = shared_dump(*c.tree, sm.nm, c.pack, c.cdict);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(uint8_t(out[0]), c.form);
    const std::string dump = plain_dump(*c.tree, sm.nm);
    // Form 3 is the form byte and the dump, thus dump.size() + 1 bytes; a packed form has to beat
    // that total.
    if (c.form == 3)
      EXPECT_EQ(out.substr(1), dump);
    else
      EXPECT_LT(out.size(), dump.size() + 1);
    EXPECT_EQ(read_back(out, sm.nm, dd), dump_tree(*c.tree));

    // Re-packing the plain body gives the same bytes as packing the tree.
    if (c.pack)
    {
      VecLoad body(as_vec(dump));
      VecSave re;
      dblk::pack_shared_nm_dump_to_stream(re, body, int(dump.size()), c.cdict);
      EXPECT_EQ(as_str(re.bytes), out);
      // The packer is told the body's size and must consume exactly that much.
      EXPECT_EQ(body.pos, dump.size());
    }
  }

  // Form 5 needs its dictionary.
  EXPECT_EQ(read_back(shared_dump(large, sm.nm, true, cd), sm.nm, nullptr), "(failed)");
  VecSave full;
  full.failAfter = 3;
  // Here the write error of the stream becomes a false result, not an exception as in
  // pack_to_stream().
  EXPECT_FALSE(large.saveBinDumpWithSharedNamemap(full, sm.nm, true, nullptr));
  zstd_destroy_ddict(dd);
  zstd_destroy_cdict(cd);
}

TEST_F(BlkPackWriteTest, ReadingWithoutTheImageTakesOnlyTheFormsItKnows)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, TREE));
  VecSave f1, f6, f2;
  ASSERT_TRUE(b.saveToStream(f1));
  ASSERT_TRUE(b.saveToStreamDedup(f6));
  dblk::pack_to_stream(b, f2, 0);
  // Without a name map, the full and the dedup forms still load because they carry their own
  // names.
  EXPECT_EQ(read_back(as_str(f1.bytes), nullptr), dump_tree(b));
  EXPECT_EQ(read_back(as_str(f6.bytes), nullptr), dump_tree(b));
  // Refused are the packed full form, an unknown form 7, no bytes at all, a lone form byte, a form
  // 4 without a valid frame, and a form 3 cut short.
  for (const std::string &bad : {as_str(f2.bytes), std::string("\7abc"), std::string(), std::string("\4"),
         std::string("\4not a zstd frame"), std::string(1, '\3') + "\1"})
    EXPECT_EQ(read_back(bad, nullptr), "(failed)") << int(bad.empty() ? -1 : bad[0]);
}

// The compression dictionary comes from the image's own dictionary file; files written with it load from
// the mounted image.
TEST_F(BlkPackWriteTest, CompressionDictionaryOfAnImageWritesFilesThatLoadFromIt)
{
  SharedMap sm;
  const ImageNameMapFiles files(sm, '\x5c');
  const std::string &dictName = files.dictName, &nmFile = files.nmFile;

  MemImage withDict({{dictName, dictBytes}, {dblk::SHARED_NAMEMAP_FNAME, nmFile}});
  ZSTD_CDict *cd = dblk::create_vromfs_blk_cdict(withDict.fs(), 18);
  ASSERT_NE(cd, nullptr);
  DataBlock b;
  ASSERT_TRUE(parse_text(b, TREE));
  const std::string form5 = shared_dump(b, sm.nm, true, cd);
  ASSERT_EQ(form5[0], '\5');
  zstd_destroy_cdict(cd);

  // Not cached, and not looked for in other images.
  MemImage noDict({{"d.blk", form5}, {dblk::SHARED_NAMEMAP_FNAME, nmFile}});
  add_vromfs(withDict.fs());
  EXPECT_EQ(dblk::create_vromfs_blk_cdict(noDict.fs(), 18), nullptr);
  EXPECT_EQ(dblk::create_vromfs_blk_cdict(nullptr, 18), nullptr);
  // 39 bytes end one short of the 40 that precede the compressed names.
  MemImage shortMap({{dictName, dictBytes}, {dblk::SHARED_NAMEMAP_FNAME, nmFile.substr(0, 39)}});
  EXPECT_EQ(dblk::create_vromfs_blk_cdict(shortMap.fs(), 18), nullptr);

  // The decompression dictionary of noDict lives in withDict: found through the mount table.
  add_vromfs(noDict.fs());
  {
    // The tree ends with this scope, before the images are unmounted and unused maps and
    // dictionaries are discarded, so it can hold on to none of them by then.
    DataBlock back;
    ASSERT_TRUE(dblk::load(back, "d.blk", dblk::ReadFlag::ROBUST));
    EXPECT_EQ(dump_tree(back), dump_tree(b));
  }
  remove_vromfs(noDict.fs());
  remove_vromfs(withDict.fs());
  EXPECT_EQ(dblk::discard_unused_shared_name_maps(), 0);
  EXPECT_EQ(dblk::discard_unused_blk_ddict(), 0);
}

// A text file of an image that includes the image's binary files of forms 3 to 5: each finds the image's
// shared name map (and form 5 its dictionary) as a direct load does, with one warning per binary include.
TEST_F(BlkPackWriteTest, SharedNameMapFormsLoadThroughAnIncludeFromTheirImage)
{
  SharedMap sm;
  const ImageNameMapFiles files(sm, '\x3a');
  const std::string &dictName = files.dictName, &nmFile = files.nmFile;
  DataBlock b;
  ASSERT_TRUE(parse_text(b, TREE));
  std::string form5;
  {
    // This image lives just long enough to build the dictionary for form 5, whose bytes are needed
    // before the image that holds d5.blk can be put together.
    MemImage dictOnly({{dictName, dictBytes}, {dblk::SHARED_NAMEMAP_FNAME, nmFile}});
    ZSTD_CDict *cd = dblk::create_vromfs_blk_cdict(dictOnly.fs(), 18);
    ASSERT_NE(cd, nullptr);
    form5 = shared_dump(b, sm.nm, true, cd);
    zstd_destroy_cdict(cd);
  }
  const std::string form3 = shared_dump(b, sm.nm, false), form4 = shared_dump(b, sm.nm, true);
  ASSERT_EQ(form3[0], '\3');
  ASSERT_EQ(form4[0], '\4');
  ASSERT_EQ(form5[0], '\5');

  MemImage img({{dictName, dictBytes}, {dblk::SHARED_NAMEMAP_FNAME, nmFile}, {"d3.blk", form3}, {"d4.blk", form4},
    {"d5.blk", form5}, {"m3.blk", "include \"d3.blk\"\n"}, {"m4.blk", "include \"d4.blk\"\n"},
    {"m5.blk", "include \"d5.blk\"\n"}});
  add_vromfs(img.fs());
  for (const char *form : {"3", "4", "5"})
  {
    const std::string direct = std::string("d") + form + ".blk", including = std::string("m") + form + ".blk";
    DataBlock viaLoad, viaInclude;
    ASSERT_TRUE(dblk::load(viaLoad, direct.c_str())) << direct << errors();
    // Capturing starts after the direct load, so the count covers the include alone.
    LogCapture logs;
    EXPECT_TRUE(dblk::load(viaInclude, including.c_str())) << including << errors();
    EXPECT_EQ(dump_tree(viaInclude), dump_tree(b)) << including;
    EXPECT_EQ(dump_tree(viaInclude), dump_tree(viaLoad)) << including;
    int warnings = 0;
    for (const LogCapture::Line &l : logs.lines())
      warnings += l.level == LOGLEVEL_WARN &&
                  l.text == "including binary file '" + direct + "', not fastest codepath";
    EXPECT_EQ(warnings, 1) << including;
  }
  remove_vromfs(img.fs());
  EXPECT_EQ(dblk::discard_unused_shared_name_maps(), 0);
  EXPECT_EQ(dblk::discard_unused_blk_ddict(), 0);
}
