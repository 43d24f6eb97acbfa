/*
 * Checks what load_grp and load_dxp accept, refuse and repair, by building small packs in memory,
 * damaging chosen bytes and loading the result. The bytes go through a file in the temporary
 * folder, either as an installed pack, whose real length is passed to the loader, or as a header
 * file, which holds no pack data and is loaded without a length. Refusals are judged by their log
 * lines as well as by the false result, so a LogCapture has to exist before the load and its
 * counts run from the last clear().
 */
#include "resUpdTestUtil.h"
#include <functional>

using namespace resupdtest;

namespace
{
class PackFormats : public ResUpdTest
{
protected:
  // Loads the bytes as an installed pack (its real length) or, with `as_header`, as a header file.
  template <typename Pack>
  bool load(Pack &pack, const std::string &bytes, bool as_header = false, const std::string &name = "p.pack")
  {
    // A header file has cache.bin after the pack name; the loader drops that suffix again from the
    // record's fileName.
    const std::string path = tmp.path(as_header ? name + "cache.bin" : name);
    write_file(path, bytes);
    return load_record(pack, path, as_header);
  }
  // The header file of a whole pack, as a header image holds it.
  template <typename Pack>
  bool loadHeaderOf(Pack &pack, const std::string &whole, const std::string &name)
  {
    write_pack_header_file(tmp.path(name), whole);
    return load_record(pack, tmp.path(name + "cache.bin"), true);
  }
};

// The lengths 4, 40 and 1 differ, so a size taken from the wrong pair of offsets shows. The last
// entry has no following offset to end at.
const std::vector<GrpRes> three = {{"alpha", "AAAA"}, {"beta", std::string(40, 'b')}, {"gamma", "G"}};

// Packs hold their textures sorted by name, so the tests see tex/a (13 bytes) as 0, tex/b (20
// bytes) as 1 and tex/c (2 bytes) as 2.
std::vector<DxpTex> textures()
{
  return {{"tex/b?Q1", std::string(20, 'b'), 0x31545844, 32, 16}, {"tex/a", std::string(13, 'a'), 0x35545844, 8, 8},
    {"tex/c?AcwNa4", "cc", 0x31545844, 4, 4}};
}
} // namespace

TEST_F(PackFormats, GrpOfBothFormsLoadsWithSizesFromTheOffsets)
{
  for (bool grp3 : {true, false})
  {
    const std::string pack = make_grp(three, {grp3, true});
    GrpBinData g;
    ASSERT_TRUE(load(g, pack)) << grp3;
    EXPECT_EQ(g.fileSize, int(pack.size()));
    ASSERT_EQ(g.entryCount, 3u);
    EXPECT_STREQ(g.entryName(1), "beta");
    EXPECT_EQ(g.resSize[0], 4);
    EXPECT_EQ(g.resSize[1], 40);
    EXPECT_EQ(g.resSize[2], 1) << "the last entry runs to the end of the file";
    EXPECT_EQ(pack.substr(g.entryOfs(1), 40), std::string(40, 'b'));
    // The image is the header and header data as read, padded with zeros to 16 bytes.
    const size_t full = get_at<uint32_t>(pack, 8);
    // This is the 16-byte file header plus the header data rounded up to 16: for 100 bytes of
    // data, (100 + 31) & ~15 is 128, or 16 + 112.
    ASSERT_EQ(g.hdrImage.size(), (full + 31) & ~size_t(15));
    EXPECT_EQ(std::string(g.hdrImage.data(), g.hdrImage.size()), pack.substr(0, g.hdrImage.size()));
    EXPECT_EQ(g.fileName, tmp.path("p.pack").c_str());
    // Records come out in the 16-byte form: name index and reference count in place.
    ASSERT_EQ(g.recordCount, 3u);
    // Three records of 16 bytes make 48; both reads look into the second one, at bytes 20 and 22.
    EXPECT_EQ(get_at<uint16_t>(std::string(g.records, 48), 16 + 4), 1);
    EXPECT_EQ(get_at<uint16_t>(std::string(g.records, 48), 16 + 6), 2);
  }
}

TEST_F(PackFormats, GrpLabelsAndSizesThatAreRefusedSilently)
{
  LogCapture logs;
  std::string pack = make_grp(three);
  std::string other = pack;
  other[3] = '4';
  GrpBinData a, c, d;
  EXPECT_FALSE(load(a, other)) << "a fourth byte other than 2 or 3";
  EXPECT_FALSE(load(c, pack + "x")) << "one byte longer than declared";
  EXPECT_FALSE(load(d, pack.substr(0, pack.size() - 1))) << "one byte shorter";
  // A wrong label or length is told by the return value alone, unlike the size warnings and the
  // numbered checks.
  EXPECT_EQ(logs.count("resUpd:"), 0);
  EXPECT_EQ(logs.count("corrupted"), 0);
}

TEST_F(PackFormats, ShortTruncatedAndOversizedHeadersAreWarnedAbout)
{
  LogCapture logs;
  const std::string grp = make_grp(three), dxp = make_dxp(textures());
  const std::string grpHdr = pack_header_of(grp), dxpHdr = pack_header_of(dxp);
  // The first two cuts end inside the 16-byte file header. The other two lose the last byte of a
  // header file, so the fixed part reads well and the data behind it is one byte short.
  struct Case
  {
    std::string bytes;
    bool dxp, asHeader;
    const char *warning;
  } cases[] = {
    {grp.substr(0, 15), false, false, "short header read (grp)"},
    {dxp.substr(0, 10), true, false, "short header read (dxp)"},
    {grpHdr.substr(0, grpHdr.size() - 1), false, true, "bad size (grp)"},
    {dxpHdr.substr(0, dxpHdr.size() - 1), true, true, "bad size (dxp)"},
  };
  for (const Case &c : cases)
  {
    logs.clear();
    GrpBinData g;
    DxpBinData d;
    EXPECT_FALSE(c.dxp ? load(d, c.bytes, c.asHeader) : load(g, c.bytes, c.asHeader)) << c.warning;
    EXPECT_EQ(logs.count(c.warning), 1) << c.warning;
  }

  // Header data declared larger than the file holds: a bad size for an installed pack.
  std::string big = grp;
  // Header data as long as the whole file cannot fit behind the 16 bytes that come before it.
  put_at<uint32_t>(big, 8, uint32_t(big.size()));
  GrpBinData g;
  logs.clear();
  EXPECT_FALSE(load(g, big));
  EXPECT_EQ(logs.count("bad size (grp) fullDataSize="), 1);
  // Below the three table headers.
  std::string tiny = dxp;
  // Three table headers of 16 bytes take 48, so 47 is the largest size that is too small.
  put_at<uint32_t>(tiny, 12, 47);
  DxpBinData d;
  EXPECT_FALSE(load(d, tiny));
  EXPECT_EQ(logs.count("bad size (dxp) sz=47"), 1);

  // With the whole header file there, the size setting still refuses a large header from an image.
  GrpBinData ok, limited;
  EXPECT_TRUE(load(ok, grpHdr, true));
  // One byte below what this header declares, so the bytes that have just loaded are now refused.
  // The limit stays set until the fixture's reset().
  patch_update_game_resources_max_pack_data_size = get_at<uint32_t>(grp, 8) - 1;
  EXPECT_FALSE(load(limited, grpHdr, true));
  // Two since the last clear(): the oversized installed pack and the header refused here.
  EXPECT_EQ(logs.count("bad size (grp)"), 2);

  // A truncated body of an installed DxP pack: the size fits the file, the file ends early.
  std::string cut = dxp;
  // The declared size - 16 plus the 16-byte header gives exactly the full length, so the size
  // check passes and the read itself has to fail.
  put_at<uint32_t>(cut, 12, uint32_t(cut.size() - 16));
  DxpBinData t;
  logs.clear();
  const std::string hdrPath = tmp.path("cut.dxp");
  write_file(hdrPath, cut.substr(0, 100));
  FullFileLoadCB crd(nullptr);
  ASSERT_TRUE(crd.open(hdrPath.c_str(), DF_READ));
  // load() would pass the 100 bytes really on disk and fail on the size instead, so load_dxp is
  // called directly with the full length.
  EXPECT_FALSE(load_dxp(t, crd, int64_t(cut.size())));
  EXPECT_EQ(logs.count("truncated body (dxp)"), 1);
}

TEST_F(PackFormats, GrpHeaderFileNameLosesItsSuffixAndKeepsTheDeclaredSize)
{
  const std::string pack = make_grp(three);
  GrpBinData g;
  ASSERT_TRUE(loadHeaderOf(g, pack, "sub/../x.grp"));
  EXPECT_EQ(g.fileName, tmp.path("x.grp").c_str());
  // The file on disk is only the header, so the pack size, and with it the end of the last entry,
  // comes from the declared length.
  EXPECT_EQ(g.fileSize, int(pack.size()));
  EXPECT_EQ(g.resSize[2], 1);
}

TEST_F(PackFormats, NamesOfTheMaximumLengthLoadAndLongerOnesAreCorrupt)
{
  LogCapture logs;
  // With its NUL a name of 2047 characters takes 2048 bytes. The single count of each number below
  // shows that only the longer name logged it.
  for (int len : {2047, 2048})
  {
    GrpBinData g;
    DxpBinData d;
    const std::string name(size_t(len), 'n');
    EXPECT_EQ(load(g, make_grp({{name, "x"}})), len == 2047) << len;
    EXPECT_EQ(load(d, make_dxp({{name, "y"}})), len == 2047) << len;
  }
  EXPECT_EQ(logs.count("(270)"), 1);
  EXPECT_EQ(logs.count("(464)"), 1);
}

// Each numbered check with one pack that fails it, for both kinds.
TEST_F(PackFormats, EveryCorruptionCheckHasItsNumber)
{
  using Edit = std::function<void(std::string &, const PackLayout &)>;
  // grp2 picks the older form of either kind, not just of GRP: its third-table records take 24
  // bytes, against 16 (GRP) or 12 (DxP) in the newer form.
  struct Case
  {
    int check;
    bool dxp, grp2;
    Edit edit;
  };
  // An edit must leave the checks before its own satisfied, or another number would be logged. In
  // the last case three 24-byte records need 72 bytes, but a table starting at dataSize - 72 + 12
  // has only 60 left. In the 280 case of the older form, dataSize / 24 + 1 records take more than
  // dataSize bytes wherever the table starts.
  const std::vector<Case> cases = {
    {267, false, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 20, l.dataSize); }},
    {267, false, false, [](std::string &p, const PackLayout &) { put_at<uint32_t>(p, 16, 4); }},
    {270, false, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.namesOfs, -1); }},
    {270, false, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.namesOfs, 8); }},
    {270, false, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.namesOfs, int32_t(16 + l.dataSize)); }},
    // The last name reaches the end of the header data without its NUL.
    {270, false, false, [](std::string &p, const PackLayout &l) { p[16 + l.dataSize - 1] = 'z'; }},
    {273, false, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 36, l.dataSize); }},
    {276, false, false, [](std::string &p, const PackLayout &l) { put_at<uint16_t>(p, l.table2Ofs + 8, uint16_t(l.namesCount)); }},
    {280, false, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 52, l.table3Count + l.dataSize / 16); }},
    {280, false, true, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 52, l.dataSize / 24 + 1); }},
    {286, false, false, [](std::string &p, const PackLayout &l) { put_at<int16_t>(p, l.table3Ofs + 4, -1); }},
    {286, false, true, [](std::string &p, const PackLayout &l) { put_at<uint16_t>(p, l.table3Ofs + 4, uint16_t(l.namesCount)); }},
    {289, false, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.table3Ofs + 8, 0); }},
    {289, false, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.table3Ofs + 8, int32_t(16 + l.dataSize - 2)); }},
    {289, false, true, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, l.table3Ofs + 12, 0xFFFF); }},
    {461, true, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 16, l.dataSize - 8); }},
    {464, true, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.namesOfs, -4); }},
    {464, true, false, [](std::string &p, const PackLayout &l) { put_at<int32_t>(p, l.namesOfs + 8, int32_t(l.dataSize)); }},
    {468, true, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 32, l.dataSize - 32); }},
    {471, true, false, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 48, l.dataSize - 12); }},
    {474, true, true, [](std::string &p, const PackLayout &l) { put_at<uint32_t>(p, 48, l.dataSize - 3 * 24 + 12); }},
  };
  LogCapture logs;
  for (const Case &c : cases)
  {
    std::string pack = c.dxp ? make_dxp(textures(), c.grp2 ? 2 : 3) : make_grp(three, {!c.grp2, true});
    // The layout is read from the intact pack before the edit runs, so an edit can overwrite the
    // very fields the layout came from.
    c.edit(pack, c.dxp ? dxp_layout(pack) : grp_layout(pack));
    logs.clear();
    GrpBinData g;
    DxpBinData d;
    EXPECT_FALSE(c.dxp ? load(d, pack) : load(g, pack)) << c.check;
    EXPECT_EQ(logs.count("file is corrupted: " + tmp.path("p.pack") + " (" + std::to_string(c.check) + ")"), 1)
      << c.check;
    EXPECT_FALSE(c.dxp ? bool(d.headerData) : bool(g.headerData)) << "the header data is released";
  }
}

TEST_F(PackFormats, EntriesOutsideTheFileAreZeroedAndTheRestLoads)
{
  LogCapture logs;
  std::string grp = make_grp(three);
  const PackLayout gl = grp_layout(grp);
  put_at<uint32_t>(grp, gl.table2Ofs + 12 + 4, 20); // beta's data inside the header data
  GrpBinData g;
  ASSERT_TRUE(load(g, grp));
  EXPECT_EQ(logs.count("corrupted res 1 <beta>"), 1);
  // An entry out of range stays in the table with offset and size 0, so the indexes of the entries
  // behind it do not shift.
  EXPECT_EQ(g.entryOfs(1), 0u);
  EXPECT_EQ(g.resSize[1], 0);
  EXPECT_EQ(logs.count("corrupted res 0 <alpha>"), 1) << "alpha now runs backwards to beta's old offset";
  // gamma runs from its own offset to the end of the file, so beta's damaged offset does not reach
  // its size.
  EXPECT_EQ(g.resSize[2], 1);

  std::string dxp = make_dxp(textures());
  const PackLayout dl = dxp_layout(dxp);
  put_at<uint32_t>(dxp, dl.table3Ofs + 2 * 12 + 8, 1000); // the last texture runs past the end
  DxpBinData d;
  ASSERT_TRUE(load(d, dxp));
  EXPECT_EQ(logs.count("corrupted tex 2 <tex/c?AcwNa4>  ofs="), 1);
  EXPECT_EQ(d.texOfs(2), 0u);
  EXPECT_EQ(d.texSize(2), 0);
  EXPECT_EQ(d.texSize(0), 13);
  // The size of an installed pack is its real length; the 1000 bytes claimed by the last texture
  // do not stretch it.
  EXPECT_EQ(d.fileSize, int(dxp.size()));
}

TEST_F(PackFormats, DxpVersion2RecordsComeOutInTheVersion3Form)
{
  const std::string v2 = make_dxp(textures(), 2), v3 = make_dxp(textures(), 3);
  DxpBinData a, b;
  ASSERT_TRUE(load(a, v2));
  ASSERT_TRUE(load(b, v3, false, "q.pack"));
  ASSERT_EQ(a.texCount, 3u);
  for (uint32_t i = 0; i < 3; i++)
  {
    EXPECT_STREQ(a.names[i], b.names[i]);
    // The larger records move the data; each record still points at its texture's bytes.
    EXPECT_EQ(a.texSize(i), b.texSize(i));
    EXPECT_EQ(v2.substr(a.texOfs(i), size_t(a.texSize(i))), v3.substr(b.texOfs(i), size_t(b.texSize(i))));
    EXPECT_EQ(get_at<uint32_t>(std::string(a.ddsxHdr(i), 32), 4), get_at<uint32_t>(std::string(b.ddsxHdr(i), 32), 4));
  }
  EXPECT_STREQ(a.names[0], "tex/a");
  EXPECT_EQ(a.hdrImage.size(), 16 + get_at<uint32_t>(v2, 12)) << "a DxP image is not padded";

  // From a header file the size is the largest end of the texture data.
  DxpBinData h;
  ASSERT_TRUE(load(h, pack_header_of(v3), true));
  // No padding follows the last texture, so its end is the length of the pack. Without textures
  // there is no end to take, which gives 0 below.
  EXPECT_EQ(h.fileSize, int(v3.size()));
  DxpBinData empty;
  ASSERT_TRUE(load(empty, pack_header_of(make_dxp({})), true, "e.pack"));
  EXPECT_EQ(empty.fileSize, 0);
}

TEST_F(PackFormats, DxpTablesOfDifferentCountsAreRefused)
{
  LogCapture logs;
  std::string dxp = make_dxp(textures());
  // The count field of the second table header lies at byte 36: 16 bytes of file header, 16 of the
  // names table header, then 4.
  put_at<uint32_t>(dxp, 16 + 20, 2); // two DDSx headers for three names
  DxpBinData d;
  EXPECT_FALSE(load(d, dxp));
  EXPECT_EQ(logs.count("resUpd: " + tmp.path("p.pack") + ": table counts differ (dxp)"), 1);
}
