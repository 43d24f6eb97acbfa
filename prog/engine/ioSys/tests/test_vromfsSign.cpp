/*
 * Checks which bytes a vromfs dump feeds to its signature checker and how the verdict decides
 * whether the dump loads. The signatures are arbitrary bytes appended to the dump;
 * RecordingChecker keeps the feed, the signature and the call counts in a shared log and answers
 * as it was told. Three feeds are covered: the file as stored, the unpacked body, and each file in
 * its plain form followed by names and attributes. The log outlives the checker, so it is reset
 * before another feed is recorded.
 */
#include "vromfsTestUtil.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <memory/tmv_memBase.h>
#include <zstd.h>

using namespace vromtest;

namespace
{
std::string hex(const std::string &bytes)
{
  std::string s;
  char b[3];
  // The loop variable is unsigned, so a byte such as 0x80 prints as "80"; as a negative char it
  // would widen to ffffff80 and be cut off by the three-byte buffer.
  for (unsigned char c : bytes)
    snprintf(b, sizeof(b), "%02x", c), s += b;
  return s;
}

// Sets the signed-plain bit of a written dump and appends the signature.
std::string sign(std::string dump, const std::string &sig, bool signed_plain)
{
  // The flag is the top bit of the header word at offset 12, and the OR keeps the lower 31 bits.
  // It has to be set before loading, as it selects what is fed.
  if (signed_plain)
    set<uint32_t>(dump, 12, get<uint32_t>(dump, 12) | 0x80000000u);
  return dump + sig;
}

class VromfsSign : public filetest::FileLayerTest
{
protected:
  void SetUp() override
  {
    FileLayerTest::SetUp();
    RecordingChecker::reset();
  }
  // The loader gets a factory, not a checker, so it creates and destroys the checker itself. dump
  // must already carry its signature; extra is optional and goes into the feed after the dump's
  // own bytes.
  VirtualRomFsData *loadFile(const std::string &dump, const tmv::Span<const uint8_t> *extra = nullptr)
  {
    tmp.write("signed.bin", dump);
    return load_vromfs_dump(tmp.path("signed.bin").c_str(), defaultmem, &RecordingChecker::make, extra);
  }
  const std::string &fed() { return RecordingChecker::log().fed; }
};

const FileList plainFiles = {{"a.txt", "alpha"}, {"b.txt", std::string(3000, 'b')}, {"c.txt", "gamma"}};
} // namespace

TEST_F(VromfsSign, StoredFormFeedIsTheFileAsStoredPlusExtra)
{
  for (VromfsPacking p : {VromfsPacking::STORED, VromfsPacking::ZSTD, VromfsPacking::ZLIB})
  {
    // The fixture resets the log only once per test, so each packing needs its own reset here.
    RecordingChecker::reset();
    const std::string dump = make_dump(plainFiles, wopt(p, true));
    const uint8_t extraBytes[] = {1, 2, 3};
    tmv::Span<const uint8_t> extra(extraBytes, 3);
    ImagePtr fs(loadFile(dump + "SIGNATURE", &extra));
    ASSERT_TRUE(fs);
    // The length is given for the extra bytes, and the signature itself must not appear in the
    // feed.
    EXPECT_EQ(fed(), dump + std::string("\1\2\3", 3)) << "header, extended header, stored body, digest, extra";
    EXPECT_EQ(RecordingChecker::log().signature, "SIGNATURE");
    EXPECT_TRUE(RecordingChecker::log().destroyed);
  }
}

TEST_F(VromfsSign, PlainBodyFeedIsTheUnpackedBody)
{
  const std::string dump = make_dump(plainFiles, wopt(VromfsPacking::ZSTD));
  ImagePtr fs(loadFile(sign(dump, "S", true)));
  ASSERT_TRUE(fs);
  tmv::Vector<char> body;
  auto e = entries_of(plainFiles);
  // The expected body is built separately with the same options. An exact match also shows that
  // neither header nor digest is fed in this mode.
  ASSERT_TRUE(build_vromfs_body(body, {e.data(), e.size()}, wopt(VromfsPacking::ZSTD)));
  EXPECT_EQ(fed(), std::string(body.data(), body.size()));
}

TEST_F(VromfsSign, SignatureVerdictDecidesInsteadOfTheDigest)
{
  std::string dump = make_dump(plainFiles);
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  // The sections are views into dump, so subtracting the pointers gives the digest's offset. The
  // flip changes one bit in place and leaves every offset valid.
  dump[s.md5.data() - dump.data()] ^= 1;
  ImagePtr accepted(loadFile(dump + "S"));
  EXPECT_TRUE(accepted) << "the digest is not compared when a checker accepts a signature";
  // Now the other way round: the digest is intact but the checker says no, so the load must fail
  // on the verdict alone.
  RecordingChecker::reset(false);
  EXPECT_EQ(loadFile(make_dump(plainFiles) + "S"), nullptr);
  EXPECT_EQ(RecordingChecker::log().checks, 1);
  EXPECT_TRUE(RecordingChecker::log().destroyed);
}

TEST_F(VromfsSign, AbsentSignature)
{
  const std::string dump = make_dump(plainFiles);
  EXPECT_EQ(loadFile(dump), nullptr) << "the checker does not allow a dump without signature";
  // The second argument makes the checker accept a dump without signature. Its check is then not
  // called at all, and the digest decides.
  RecordingChecker::reset(true, true);
  ImagePtr fs(loadFile(dump));
  EXPECT_TRUE(fs);
  EXPECT_EQ(RecordingChecker::log().checks, 0);
  std::string bad = dump;
  // An unsigned dump ends with its digest, so changing the last byte damages the digest and not
  // the body.
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(loadFile(bad), nullptr) << "without a signature the digest is compared";
}

TEST_F(VromfsSign, LongSignatureIsCutTo1024Bytes)
{
  std::string sig(1500, 'q');
  // The marker is the last byte to be kept, so a cut one byte short loses the 'E' and one byte
  // long adds a 'q'.
  sig[1023] = 'E';
  ImagePtr fs(loadFile(make_dump(plainFiles) + sig));
  ASSERT_TRUE(fs);
  EXPECT_EQ(RecordingChecker::log().signature, sig.substr(0, 1024));
}

namespace
{
// A dump of BLK files in every packed form, the shared name map and the dictionary it names.
struct BlkDump
{
  std::string plainA = std::string(2000, 'A') + "blk-a", plainB = "blk-b" + std::string(500, 'B');
  std::string plainD = std::string(1200, 'D') + "dict-packed", nmPlain = "name map names";
  std::string dictBytes = std::string(300, 'D') + "dictionary content";
  // The hash is a fixed pattern, not computed from dictBytes. The dictionary is found by the file
  // name made from its hex form, so the name and the name map must agree.
  std::string hash = std::string(32, '\x5c');
  FileList files;
  std::vector<uint8_t> attrs;

  // aForm: 3 or 4 for a.blk; withDict: put the dictionary file in.
  BlkDump(int aForm, bool withDict, bool withNameMap = true)
  {
    // d.blk is packed with this dictionary, so it has to exist before the file list is built and
    // is destroyed once that is done.
    ZSTD_CDict *cd = zstd_create_cdict({dictBytes.data(), dictBytes.size()}, 3);
    // The first byte of a BLK file tells its form: 3 is followed by plain data, 4 by a zstd frame,
    // and 5 by a zstd frame that needs the dictionary.
    std::string a = aForm == 3 ? "\3" + plainA : "\4" + zstd_pack(plainA);
    files = {{"a.blk", a}, {"b.blk", "\4" + zstd_pack(plainB)}, {"c.txt", "plain"}, {"d.blk", "\5" + zstd_pack(plainD, cd)}};
    // One attribute per file in the order of the list: 1 for packed BLK, 0 for plain, 2 for the
    // name map. Each push to files below needs a matching push here.
    attrs = {1, 1, 0, 1};
    if (withDict)
    {
      files.push_back({hex(hash) + ".dict", dictBytes});
      attrs.push_back(0);
    }
    if (withNameMap)
    {
      // The name map starts with 8 bytes and the 32-byte dictionary hash; the zstd frame begins at
      // byte 40.
      files.push_back({dblk::SHARED_NAMEMAP_FNAME, std::string(8, 'h') + hash + zstd_pack(nmPlain)});
      attrs.push_back(2);
    }
    zstd_destroy_cdict(cd);
  }
  std::string dump(bool attributes = true) const
  {
    VromfsDumpWriteOptions o = wopt(VromfsPacking::ZSTD, true, false, attributes);
    // This flag, together with the signed-plain bit, selects the per-file feed. The body itself is
    // still packed with ZSTD.
    o.extFlags = EXTF_SIGN_PLAIN_FILES;
    return sign(make_dump(files, o, attrs), "SIG", true);
  }
  // The feed the per-file order must produce for the dump with the dictionary and the name map.
  std::string expected(bool attributes = true) const
  {
    std::string e = dictBytes; // its hex name sorts first
    // BLK files are fed without their form byte. The name map keeps its first 40 bytes as stored,
    // and only the rest is decoded.
    e += plainA + plainB + "plain" + plainD + std::string(8, 'h') + hash + nmPlain;
    // After all the contents come the names in the same order, each closed by a zero byte. The
    // zeros are built with std::string(1, '\0') because a "\0" literal would add nothing.
    e += hex(hash) + ".dict" + std::string(1, '\0') + "a.blk" + std::string(1, '\0') + "b.blk" + std::string(1, '\0') +
         "c.txt" + std::string(1, '\0') + "d.blk" + std::string(1, '\0') + dblk::SHARED_NAMEMAP_FNAME +
         std::string(1, '\0');
    // A leading 1 is followed by the six attributes in sorted file order: 0 for the dictionary,
    // then 1, 1, 0, 1 and 2. The explicit length keeps the zeros.
    if (attributes)
      e += std::string("\1\0\1\1\0\1\2", 7);
    return e;
  }
};
} // namespace

TEST_F(VromfsSign, PerFileFeedUsesPlainRepresentations)
{
  const uint8_t extraBytes[] = {9, 8};
  tmv::Span<const uint8_t> extra(extraBytes, 2);
  ImagePtr fs(loadFile(BlkDump(3, true).dump(), &extra));
  ASSERT_TRUE(fs);
  EXPECT_EQ(fed(), BlkDump(3, true).expected() + "\x09\x08");
  const std::string first = fed();

  RecordingChecker::reset();
  ImagePtr repacked(loadFile(BlkDump(4, true).dump(), &extra));
  ASSERT_TRUE(repacked);
  EXPECT_EQ(fed(), first) << "repacking a.blk from form 3 to form 4 keeps the feed";

  RecordingChecker::reset();
  // With no attribute block, the type of a file has to come from its name and first byte, and the
  // feed ends after the names.
  ImagePtr guessed(loadFile(BlkDump(3, true).dump(false)));
  ASSERT_TRUE(guessed);
  EXPECT_EQ(fed(), BlkDump(3, true).expected(false)) << "without attribute block the types are guessed";
}

TEST_F(VromfsSign, PerFileFeedFailsWithoutTheDictionary)
{
  // d.blk is in form 5 and cannot be decoded without the dictionary, so the feed breaks off before
  // the signature is judged and the check count stays 0.
  EXPECT_EQ(loadFile(BlkDump(3, false).dump()), nullptr) << "dictionary file missing";
  EXPECT_EQ(RecordingChecker::log().checks, 0);
  RecordingChecker::reset();
  EXPECT_EQ(loadFile(BlkDump(3, true, false).dump()), nullptr) << "no name map, so no dictionary";
  EXPECT_EQ(RecordingChecker::log().checks, 0);
}

TEST_F(VromfsSign, RefusedAppendInsidePackedFileFailsTheFeed)
{
  // Appends are counted from 0: the dictionary is 0, a.blk in form 3 is 1, and b.blk is 2. The
  // refused call is counted too, which makes 3 in total.
  RecordingChecker::refuseAppendNo = 2; // within b.blk's decoded output
  EXPECT_EQ(loadFile(BlkDump(3, true).dump()), nullptr);
  EXPECT_EQ(RecordingChecker::log().checks, 0);
  EXPECT_EQ(RecordingChecker::log().appends, 3) << "the refusing checker gets nothing more";
}

TEST_F(VromfsSign, FileWithoutNameContributesOneZeroByte)
{
  VromfsDumpWriteOptions o = wopt(VromfsPacking::STORED, true);
  o.extFlags = EXTF_SIGN_PLAIN_FILES;
  std::string dump = sign(make_dump({{"a", "1"}, {"b", "2"}}, o), "S", true);
  const size_t bodyAt = body_at(dump);
  // The name table starts at the offset held in the body's first word and has 8-byte entries, so +
  // 8 is the entry of "b". Its new offset lies far outside the body, which leaves the file without
  // a name.
  set<uint32_t>(dump, bodyAt + get<uint32_t>(dump, bodyAt) + 8, 0x80000000u);
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  RecordingChecker c;
  EXPECT_TRUE(check_vromfs_dump_signature(c, s, nullptr));
  // The contents "1" and "2" come first, then "a" with its zero, then the lone zero for the
  // nameless file: five bytes.
  EXPECT_EQ(RecordingChecker::log().fed, std::string("12a\0\0", 5));
}

TEST_F(VromfsSign, SignatureCheckNeedsItsSections)
{
  const std::string dump = sign(make_dump(plainFiles), "S", true);
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  RecordingChecker c;
  VromfsDumpSections noSig = s;
  noSig.signature = {};
  EXPECT_FALSE(check_vromfs_dump_signature(c, noSig, nullptr));
  VromfsDumpSections shortHdr = s;
  // Eight bytes do not reach the word at offset 12 that holds the signed-plain bit. This case and
  // the missing signature must both be refused before anything is appended.
  shortHdr.header = shortHdr.header.first(8);
  EXPECT_FALSE(check_vromfs_dump_signature(c, shortHdr, nullptr));
  EXPECT_EQ(RecordingChecker::log().appends, 0);
  EXPECT_TRUE(check_vromfs_dump_signature(c, s, nullptr));
}

TEST(VromfsPlain, FileTypeGuessAndPlainRepresentation)
{
  const std::string z = "\4" + zstd_pack("decoded");
  struct Case
  {
    const char *name;
    std::string data;
    EVirtualRomFsFileAttributes type;
  } cases[] = {
    {"x.blk", "\3ab", VROMFS_ATTR_PACKED_BLK}, {"x.blk", z, VROMFS_ATTR_PACKED_BLK},
    {"x.blk", "\5ab", VROMFS_ATTR_PACKED_BLK}, {"x.BLK", "\3ab", VROMFS_ATTR_PLAIN}, {"x.blk", "\3", VROMFS_ATTR_PLAIN},
    {"x.blk", "\7ab", VROMFS_ATTR_PLAIN}, {"x.txt", "\3ab", VROMFS_ATTR_PLAIN}, {nullptr, "\3ab", VROMFS_ATTR_PLAIN},
    {"\xff?nm", "x", VROMFS_ATTR_SHARED_NAMEMAP},
  };
  // A file counts as packed BLK only with a lower-case .blk name, a first byte of 3, 4 or 5 and at
  // least one byte after it. "\3" alone is therefore plain, and so is a null name.
  for (const Case &c : cases)
    EXPECT_EQ(guess_vromfs_file_type(c.name, {c.data.data(), c.data.size()}), c.type) << (c.name ? c.name : "null");

  struct Plain
  {
    EVirtualRomFsFileAttributes attr;
    std::string data;
    int status;
    std::string out;
  } plains[] = {
    {VROMFS_ATTR_PLAIN, "as is", VROMFS_PLAIN_OK, "as is"},
    {VROMFS_ATTR_PACKED_BLK, "\3bin", VROMFS_PLAIN_OK, "bin"},
    {VROMFS_ATTR_PACKED_BLK, z, VROMFS_PLAIN_OK, "decoded"},
    {VROMFS_ATTR_PACKED_BLK, "\5xx", VROMFS_PLAIN_NO_DICT, ""},
    {VROMFS_ATTR_PACKED_BLK, "\3", VROMFS_PLAIN_OK, ""},
    {VROMFS_ATTR_PACKED_BLK, "\4not zstd", VROMFS_PLAIN_BAD_DATA, ""},
    {VROMFS_ATTR_SHARED_NAMEMAP, std::string(39, 'n'), VROMFS_PLAIN_SHORT_NAMEMAP, ""},
    {VROMFS_ATTR_SHARED_NAMEMAP, std::string(40, 'n') + zstd_pack("names"), VROMFS_PLAIN_OK, std::string(40, 'n') + "names"},
    {VROMFS_ATTR_UNSUPPORTED, "x", VROMFS_PLAIN_BAD_ATTR, ""},
  };
  for (const Plain &p : plains)
  {
    StringSaveCB out;
    tmv::Vector<char> buf;
    buf.resize(3); // a tiny buffer: output arrives in pieces
    LogCapture quiet;
    // No dictionary is passed, so form 5 must report NO_DICT. The output is compared only on
    // success, because a failed call may already have written part of it.
    EXPECT_EQ(get_vromfs_entry_plain_representation(p.attr, {p.data.data(), p.data.size()}, nullptr, out, &buf), p.status);
    if (p.status == VROMFS_PLAIN_OK)
    {
      EXPECT_EQ(out.s, p.out);
    }
  }
  EXPECT_EQ(dblk::get_vromfs_dict_hash({}).size(), 0u);
  std::string nm = std::string(8, 'x') + std::string(32, 'H');
  // The result is a view into the input at byte 8, not a copy, so it is valid only as long as the
  // name map data. Below 40 bytes the hash would be incomplete, and the view is empty.
  EXPECT_EQ(dblk::get_vromfs_dict_hash({nm.data(), nm.size()}).data(), nm.data() + 8);
  EXPECT_EQ(dblk::get_vromfs_dict_hash({nm.data(), 39}).size(), 0u);
}
