/*
 * Checks the manifest maker through its library calls, its argument parser and its command line
 * tool. The fixture writes a small game folder, and each test builds a tree or a file from it and
 * compares the result with expected fields, with what the manifest parser reads back, or with what
 * libtorrent makes of the same bytes. Refused folders, options and arguments must return false,
 * and where the text is checked, leave an error. The sizes in SetUp are chosen for the piece
 * length of 16384, and later numbers follow from them.
 */
#include "zvd_zvpTestUtil.h"
#include <testKit/zvd_testZip.h>
#include <libtorrent/torrent_info.hpp>
#include <zovix2/zv_str.h>

namespace
{
zv::bytes read(const ZvPath &p)
{
  zv::bytes b;
  // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot stand in
  // a function that returns one.
  EXPECT_TRUE(ZvFs::loadFile(p, b)) << p.str();
  return b;
}

zv::string run(const zv::string &cmd)
{
  // Gives the exit status as text, or "-1" when the command did not exit normally, such as on a
  // signal. Its stderr is dropped, so expected failures do not clutter the test output.
  const int rc = system((cmd + " 2>/dev/null").c_str());
  return std::to_string(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
}
} // namespace

class ZvpMaker : public ZvpFolderTest
{
protected:
  void SetUp() override
  {
    // The two files hold 3000 and 10 bytes and "lib" is a bare folder entry; the layout test
    // counts on the sum, 3010, and on two listed files.
    ASSERT_TRUE(zvd_test_write_zip(ZvPath(tmp / "app.zip"), {{"lib", "", true}, {"lib/core.so", zv::string(3000, 'c')},
                                                              {"run.sh", "#!/bin/sh\n"}}));
    const zv::bytes zip = read(ZvPath(tmp / "app.zip"));
    put("bin/app.zip", zv::string(zip.begin(), zip.end()));
    // At 16384 bytes a piece, 40000 bytes end inside the third piece and need a pad of 9152, and
    // the 1-byte file needs 16383. readme.txt fills its piece exactly and comes last, so it needs
    // none.
    put("data/big.dat", zv::string(40000, 'd'));
    put("data/small.dat", "s");
    put("readme.txt", zv::string(16384, 'r'));
    put("empty.txt", "");
  }

  ZvdZvpMakeOptions options() const
  {
    ZvdZvpMakeOptions o;
    o.project = "game";
    o.version = "7.0";
    // pack_hd is bound to the linux platform while the other two tags apply without one, so both
    // shapes of the "tags" tree are covered.
    o.tags = {tag("exe", "bin/*.zip"), tag("pack_hd", "*.dat", "linux"), tag("docs", "readme.txt")};
    return o;
  }

  // Each call in a test passes its own name, so that a later manifest does not overwrite an
  // earlier one.
  zv::bytes make(const ZvdZvpMakeOptions &o, const char *name = "out.zvp") const
  {
    zv::string error;
    const ZvPath out(tmp / name);
    EXPECT_TRUE(zvd_make_zvp_file(game(), o, out, error)) << error;
    return read(out);
  }

  static lt::torrent_info load(const zv::bytes &b)
  {
    lt::error_code ec;
    lt::torrent_info ti(lt::span<char const>(b.data(), (long)b.size()), ec, lt::from_span);
    EXPECT_FALSE(ec) << ec.message();
    return ti;
  }
};

TEST_F(ZvpMaker, Version2LayoutWithPadsAndArchives)
{
  const ZvParserVal root = tree(options());
  const ZvParserVal &info = root.at("info");
  EXPECT_EQ(info.at("name").s(), "game");
  EXPECT_EQ(info.at("piece length").i(), 16384);
  const auto &files = info.at("files").a();
  // bin/app.zip, pad, data/big.dat, pad, data/small.dat, pad, readme.txt; the empty file is left out.
  ASSERT_EQ(files.size(), 7u);
  // Compared as prefixes: the length of the archive's pad depends on the size of the zip, so only
  // the last pad is spelled out in full.
  const char *paths[] = {"bin/app.zip", ".pad/", "data/big.dat", ".pad/", "data/small.dat", ".pad/16383", "readme.txt"};
  for (size_t i = 0; i < files.size(); i++)
  {
    zv::string joined;
    for (const ZvParserVal &p : files[i].at("path").a())
      joined += (joined.empty() ? "" : "/") + p.s();
    EXPECT_TRUE(ZvStr::begins(joined.c_str(), paths[i])) << i << " " << joined;
    const bool pad = files[i].at("attr").s() == "p";
    EXPECT_EQ(pad, i % 2 == 1) << i;
    if (pad)
      EXPECT_EQ((files[i - 1].at("length").i() + files[i].at("length").i()) % 16384, 0);
    else
    {
      EXPECT_EQ(files[i].at("sha1").t().size(), 20u);
      EXPECT_TRUE(files[i].in("mtime"));
    }
  }
  // The expected digest is computed from the content itself, in raw bytes, since the manifest
  // holds 20 bytes and not hex text.
  EXPECT_EQ(files[6].at("sha1").t(), [] {
    zv::bytes d;
    ZvStr::sha1(zv::string(16384, 'r').data(), 16384, d);
    return d;
  }());
  // The unpacked size is 3000 + 10; the folder entry "lib" adds nothing to it and is not in
  // "zipp".
  EXPECT_EQ(files[0].at("zip").i(), 3010);
  ASSERT_EQ(files[0].at("zipp").a().size(), 2u);
  EXPECT_EQ(files[0].at("zipp").a()[0].s(), "lib/core.so");
  EXPECT_FALSE(files[2].in("zip"));

  const ZvParserVal &zvp = root.at("zvp");
  EXPECT_EQ(zvp.at("project").s(), "game");
  EXPECT_EQ(zvp.at("version").s(), "7.0");
  EXPECT_EQ(zvp.at("zvp_version").i(), 2);
  EXPECT_EQ(zvp.at("tags").at("pack_hd").at("linux").a()[0].s(), "*.dat");
  EXPECT_EQ(zvp.at("tags").at("exe").at("").a()[0].s(), "bin/*.zip");

  ZvdZvp parsed;
  ASSERT_TRUE(parse(root, parsed));
  ASSERT_EQ(parsed.files.size(), 4u);
  EXPECT_EQ(parsed.files[0].unpackType, 2);
  EXPECT_EQ(parsed.files[0].unpackedFiles.size(), 2u);
  // The pack is named by what follows "pack_" in the tag.
  EXPECT_EQ(parsed.packs, ZvStrISet({"hd"}));
}

TEST_F(ZvpMaker, OutputIsByteIdenticalAndTimesCanBeLeftOut)
{
  const zv::bytes a = make(options(), "a.zvp");
  EXPECT_EQ(make(options(), "b.zvp"), a);

  ZvdZvpMakeOptions o = options();
  o.mtime = false;
  const zv::bytes c = make(o, "c.zvp");
  // Only the time of the file changes here. With times left out the manifest must stay equal to c,
  // while the default options must now give other bytes than a, which was made before the change.
  ASSERT_TRUE(ZvFs::setFileTime(ZvPath(game().str() + "/readme.txt"), 1000));
  EXPECT_EQ(make(o, "d.zvp"), c);
  EXPECT_NE(make(options(), "e.zvp"), a);
  // In bencoding a key carries its length in front, so this finds the key itself and not a stray
  // word.
  EXPECT_EQ(zv::string(c.begin(), c.end()).find("5:mtime"), zv::string::npos);

  // Zips with the same entries are the same bytes.
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(tmp / "again.zip"), {{"lib", "", true}, {"lib/core.so", zv::string(3000, 'c')},
                                                              {"run.sh", "#!/bin/sh\n"}}));
  EXPECT_EQ(read(ZvPath(tmp / "again.zip")), read(ZvPath(tmp / "app.zip")));
}

TEST_F(ZvpMaker, LibtorrentAcceptsBothLayouts)
{
  const zv::bytes v2 = make(options(), "v2.zvp");
  lt::torrent_info ti = load(v2);
  ASSERT_TRUE(ti.is_valid());
  EXPECT_EQ(ti.num_files(), 7);
  EXPECT_EQ(ti.piece_length(), 16384);
  EXPECT_EQ(ti.name(), "game");
  // Index 1 is the pad after bin/app.zip, which pushes data/big.dat at index 2 to a piece
  // boundary.
  EXPECT_TRUE(ti.files().pad_file_at(lt::file_index_t(1)));
  EXPECT_EQ(ti.files().file_path(lt::file_index_t(2)), "game/data/big.dat");
  EXPECT_EQ(ti.files().file_offset(lt::file_index_t(2)) % 16384, 0);
  ZvdZvp parsed;
  ASSERT_TRUE(zvd_parse_zvp_from_buf(v2, parsed, 0));
  const lt::sha1_hash v1hash = ti.info_hashes().v1;
  // The parser's info hash must be the one libtorrent computes, or the two would take the same
  // manifest for different torrents.
  EXPECT_EQ(parsed.infoHash, zv::bytes(v1hash.data(), v1hash.data() + v1hash.size()));

  ZvdZvpMakeOptions o = options();
  o.v1 = true;
  o.pieceLength = 32768;
  const zv::bytes v1 = make(o, "v1.zvp");
  lt::torrent_info t1 = load(v1);
  EXPECT_EQ(t1.num_files(), 4);
  // Version 1 has no pads, so the total is just the sum of the four files, and the piece count
  // below is that sum divided by the piece length, rounded up.
  EXPECT_EQ(t1.total_size(), 16384 + 40000 + 1 + (int64_t)read(ZvPath(tmp / "app.zip")).size());
  EXPECT_EQ(t1.num_pieces(), (int)((t1.total_size() + 32767) / 32768));
  // parsed still holds the version 2 result, so the checks below also show that it is replaced.
  ASSERT_TRUE(zvd_parse_zvp_from_buf(v1, parsed, 0));
  EXPECT_EQ(parsed.files.size(), 4u);
  EXPECT_EQ(parsed.pieceLength, 32768);
}

TEST_F(ZvpMaker, RefusedInput)
{
  put("bin/fake.zip", "not a zip");
  zv::string error;
  ZvParserVal root;
  EXPECT_FALSE(zvd_make_zvp_tree(game(), options(), root, error));
  EXPECT_EQ(error, "file bin/fake.zip is tagged as an archive but is not a zip");

  // Fresh options without tags from here on: with options() the fake zip would still be refused
  // and hide the reason under test.
  ZvdZvpMakeOptions o;
  o.pieceLength = 10000;
  EXPECT_FALSE(zvd_make_zvp_tree(game(), o, root, error));
  o = ZvdZvpMakeOptions();
  EXPECT_FALSE(zvd_make_zvp_tree(ZvPath(tmp / "none"), o, root, error));
  // The file exists, so the refusal comes from the key "info", which the manifest uses itself; the
  // next case has a free key and a missing file.
  o.extras = {{"info", ZvPath(tmp / "app.zip")}};
  EXPECT_FALSE(zvd_make_zvp_tree(game(), o, root, error));
  o.extras = {{"blob", ZvPath(tmp / "missing")}};
  EXPECT_FALSE(zvd_make_zvp_tree(game(), o, root, error));
  // A folder that holds only an empty subfolder counts as having no files.
  ASSERT_TRUE(ZvFs::createTree(ZvPath(tmp / "hollow/sub")));
  EXPECT_FALSE(zvd_make_zvp_tree(ZvPath(tmp / "hollow"), ZvdZvpMakeOptions(), root, error));
  EXPECT_EQ(error, "no files in " + tmp / "hollow");
}

TEST(ZvpMakerArgs, CommandLine)
{
  ZvdZvpMakeOptions o;
  ZvPath folder, out;
  zv::string error;
  // The tag values test where the text is cut: "exe@linux=a=b" splits at the first "=", leaving
  // the pattern "a=b", and "x@=y" gives an empty platform, as if no "@" were there.
  ASSERT_TRUE(zvd_make_zvp_args({"--project", "P", "--version", "V", "--name", "N", "--piece-length", "32768", "--v1",
                                  "--no-mtime", "--tag", "bin=*.zip", "--tag", "exe@linux=a=b", "--tag", "x@=y", "--extra",
                                  "sign=/tmp/s", "dir", "out.zvp"},
    o, folder, out, error))
    << error;
  EXPECT_EQ(o.project, "P");
  EXPECT_EQ(o.version, "V");
  EXPECT_EQ(o.name, "N");
  EXPECT_EQ(o.pieceLength, 32768);
  EXPECT_TRUE(o.v1);
  EXPECT_FALSE(o.mtime);
  ASSERT_EQ(o.tags.size(), 3u);
  EXPECT_EQ(o.tags[0].name, "bin");
  EXPECT_EQ(o.tags[0].platform, "");
  EXPECT_EQ(o.tags[1].platform, "linux");
  EXPECT_EQ(o.tags[1].pattern, "a=b");
  EXPECT_EQ(o.tags[2].platform, "");
  ASSERT_EQ(o.extras.size(), 1u);
  EXPECT_EQ(o.extras[0].first, "sign");
  EXPECT_EQ(folder.str(), "dir");
  EXPECT_EQ(out.str(), "out.zvp");

  // In order: one positional argument, three of them, an empty tag name, a tag without "=", an
  // extra without a path, a number with trailing text, an unknown option, and an option whose
  // value is absent.
  const zv::vector<zv::vector<zv::string>> bad = {{"dir"}, {"a", "b", "c"}, {"--tag", "=x", "a", "b"}, {"--tag", "x", "a", "b"},
    {"--extra", "k=", "a", "b"}, {"--piece-length", "1x", "a", "b"}, {"--bogus", "a", "b"}, {"a", "b", "--name"}};
  for (const auto &args : bad)
  {
    ZvdZvpMakeOptions o2;
    // Cleared so that the message of the case before cannot satisfy the check that this one set
    // its own.
    error.clear();
    EXPECT_FALSE(zvd_make_zvp_args(args, o2, folder, out, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(ZvpMaker, ToolWritesTheSameBytes)
{
  const zv::string out = tmp / "tool.zvp";
  // The project, version and tags repeat options(), in the same order, so the tool's file can be
  // compared byte for byte with the library's.
  const zv::string cmd = zv::string(ZVD_MAKE_ZVP_PATH) + " --project game --version 7.0 --tag exe=bin/*.zip --tag pack_hd@linux=*.dat" +
                         " --tag docs=readme.txt '" + game().str() + "' '" + out + "'";
  EXPECT_EQ(run(cmd), "0");
  EXPECT_EQ(read(ZvPath(out)), make(options()));
  // The tool exits with 2 for wrong arguments and with 1 when the arguments are fine but the
  // manifest cannot be made.
  EXPECT_EQ(run(zv::string(ZVD_MAKE_ZVP_PATH) + " onlyone"), "2");
  EXPECT_EQ(run(zv::string(ZVD_MAKE_ZVP_PATH) + " '" + tmp / "none" + "' '" + out + "'"), "1");
}
