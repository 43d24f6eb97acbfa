/*
 * Checks how manifests are parsed into the ZvdZvp model, and the pack name and tag pattern helpers
 * beside it. Most tests write files, let the maker build a tree, change an entry of it where a
 * fault is wanted, and parse the result. A failed parse of manifest data must leave the model
 * empty and, for bad entries, log which file was at fault. The last tests call the helpers
 * directly, without a folder. The maker and the parser are thus tested against each other, so a
 * change of the format touches both.
 */
#include "zvd_zvpTestUtil.h"
#include <testKit/zvd_testZip.h>
#include <zvd_packs.h>
#include <zvd_zvpTags.h>
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_str.h>

namespace
{
// Returns a pointer into zvp.files, or null when no path is equal; parsing into the same zvp again
// makes it invalid.
const ZvdZvp::File *find(const ZvdZvp &zvp, const zv::string &path)
{
  for (const ZvdZvp::File &f : zvp.files)
    if (f.path.str() == path)
      return &f;
  return nullptr;
}

// Keeps the order of the set, which is why the expected lists below are written sorted.
zv::vector<zv::string> tag_list(const ZvdZvp::File &f) { return zv::vector<zv::string>(f.tags.begin(), f.tags.end()); }

// The "info"."files" entry of the manifest path (pads skipped), for changing it in place.
ZvParserVal &info_entry(ZvParserVal &root, size_t i)
{
  // The index counts every entry of the list, pads included: with files a and b, entry 1 is the
  // pad and b is entry 2. The cast is needed because a() gives a const view, and the change must
  // land in the tree itself.
  auto &list = const_cast<ZvParserVal::Array &>(root.at("info").at("files").a());
  return list[i];
}
} // namespace

class ZvpParse : public ZvpFolderTest
{
};

TEST_F(ZvpParse, Version2RoundTrip)
{
  // Written out of order on purpose: the manifest must list the files by path, not by when they
  // were made.
  put("b.dat", zv::string(20000, 'b'));
  put("a/x.bin", "x");
  put("A.txt", zv::string(16384, 'A'));
  ZvdZvpMakeOptions o;
  o.project = "proj";
  o.version = "1.2.3";
  o.tags = {tag("Pack_Maps", "*.dat"), tag("misc", "x.bin")};
  ZvParserVal root = tree(o);

  zvdtest::LogCapture log;
  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp));
  EXPECT_TRUE(log.has(".zvp parsed for "));
  EXPECT_EQ(zvp.project, "proj");
  EXPECT_EQ(zvp.version, "1.2.3");
  EXPECT_EQ(zvp.name, "game");
  EXPECT_EQ(zvp.pieceLength, 16384);
  ASSERT_EQ(zvp.files.size(), 3u);
  // Byte-wise order: upper case before the folder "a".
  EXPECT_EQ(zvp.files[0].path.str(), "A.txt");
  EXPECT_EQ(zvp.files[1].path.str(), "a/x.bin");
  EXPECT_EQ(zvp.files[2].path.str(), "b.dat");
  EXPECT_TRUE(zvp.hasPadFiles); // after the 1-byte a/x.bin; A.txt fills its piece exactly
  // File hashes are kept as hex text, while infoHash below holds raw bytes and is turned into hex
  // for its check.
  EXPECT_EQ(zvp.files[1].hash, ZvStr::sha1String("x", 1));
  EXPECT_EQ(zvp.files[2].size, 20000);
  EXPECT_GT(zvp.files[2].mtime, 0);
  // The three files take 1 + 1 + 2 pieces, since 20000 bytes run into a second one, and each piece
  // has a 20-byte hash.
  EXPECT_EQ(zvp.pieces.size(), 20u * 4); // 16384 + (1 + pad) + 20000 bytes
  // The "Pack_" prefix is recognised in any case, and the name after it keeps its own case.
  EXPECT_EQ(zvp.packs, ZvStrISet({"Maps"}));
  EXPECT_TRUE(zvp.files[2].inPack);
  EXPECT_FALSE(zvp.files[1].inPack);
  EXPECT_EQ(tag_list(zvp.files[1]), zv::vector<zv::string>({"misc"}));
  ASSERT_EQ(zvp.tagFiles.size(), 2u);
  // The key is found although its case differs from the tag's, and the value is the position of
  // b.dat in zvp.files.
  EXPECT_EQ(zvp.tagFiles.find("pack_maps")->second, zv::vector<size_t>({2}));

  // The info hash covers the exact bytes of "info".
  zv::string info;
  ASSERT_TRUE(ZvBencoder::bencode(root.at("info"), info));
  EXPECT_EQ(ZvStr::hexString(zvp.infoHash.data(), zvp.infoHash.size()), ZvStr::sha1String(info.data(), info.size()));

  ZvdZvp noPieces;
  // Without the pieces flag the piece hashes are dropped, but the info hash still covers them and
  // stays the same.
  ASSERT_TRUE(parse(root, noPieces, 0));
  EXPECT_TRUE(noPieces.pieces.empty());
  EXPECT_EQ(noPieces.infoHash, zvp.infoHash);
}

TEST_F(ZvpParse, PatternsMatchWholePathOrFileName)
{
  put("a.dll", "1");
  put("bin/a.dll", "2");
  put("bin/b.dll", "3");
  ZvdZvpMakeOptions o;
  o.tags = {tag("star", "*.dll"), tag("name", "a.dll"), tag("sub", "*/a.dll"), tag("one", "bin/?.dll")};
  ZvdZvp zvp;
  ASSERT_TRUE(parse(tree(o), zvp));
  EXPECT_EQ(tag_list(*find(zvp, "a.dll")), zv::vector<zv::string>({"name", "star"}));
  EXPECT_EQ(tag_list(*find(zvp, "bin/a.dll")), zv::vector<zv::string>({"name", "one", "star", "sub"}));
  EXPECT_EQ(tag_list(*find(zvp, "bin/b.dll")), zv::vector<zv::string>({"one", "star"}));
}

TEST_F(ZvpParse, PlatformListsAndExtraUnpackPlatforms)
{
  put("l.txt", "l");
  put("any.txt", "a");
  put("w.zip", "w");
  ZvdZvpMakeOptions o;
  // Tag "t" has both a linux list and a general one, "u" only a general one, and the last two only
  // a win64 list, which gives each lookup rule its own file.
  o.tags = {tag("t", "l.txt", "linux"), tag("t", "any.txt"), tag("u", "any.txt"), tag("bin", "w.zip", "win64"),
    tag("other", "w.zip", "win64")};
  ZvParserVal root = tree(o);
  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp));
  // "linux" wins over the empty key; a tag without either applies nowhere.
  EXPECT_EQ(tag_list(*find(zvp, "l.txt")), zv::vector<zv::string>({"t"}));
  EXPECT_EQ(tag_list(*find(zvp, "any.txt")), zv::vector<zv::string>({"u"}));
  EXPECT_TRUE(find(zvp, "w.zip")->tags.empty());

  // An extra platform lets its unpack tags through, so the same tree now gives w.zip its "bin"
  // tag.
  additional_unpack_platforms.insert("win64");
  ASSERT_TRUE(parse(root, zvp));
  // Cleared before the checks, so that the extra platform does not reach whatever is parsed next.
  additional_unpack_platforms.clear();
  EXPECT_EQ(tag_list(*find(zvp, "w.zip")), zv::vector<zv::string>({"bin"})); // "other" is no unpack tag
  EXPECT_TRUE(find(zvp, "w.zip")->unpackable);
}

TEST_F(ZvpParse, UnpackTypesAndArchiveListing)
{
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(tmp / "z.zip"), {{"d", "", true}, {"d/one", "12345"}, {"two", "678"}}));
  zv::bytes zip;
  ASSERT_TRUE(ZvFs::loadFile(ZvPath(tmp / "z.zip"), zip));
  const zv::string zipText(zip.begin(), zip.end());
  for (const char *name : {"app.zip", "bin.zip", "exe.zip", "es.zip"})
    put(name, zipText);
  put("plain.txt", "p");
  ZvdZvpMakeOptions o;
  // es.zip gets two tags, to show that exe together with sign gives another type than exe alone.
  o.tags = {tag("APP", "app.zip"), tag("bin", "bin.zip"), tag("exe", "exe.zip"), tag("exe", "es.zip"),
    tag("sign", "es.zip"), tag("ignorable", "plain.txt")};
  ZvParserVal root = tree(o);
  // A "zip" on a file that is no archive is not read.
  info_entry(root, 4).at("zip") = ZvParserVal();
  info_entry(root, 4).at("zip").assign((int64_t)99);

  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp));
  const struct
  {
    const char *path;
    int type;
  } cases[] = {{"app.zip", 4}, {"bin.zip", 1}, {"exe.zip", 2}, {"es.zip", 3}, {"plain.txt", 0}};
  for (const auto &c : cases)
  {
    const ZvdZvp::File *f = find(zvp, c.path);
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->unpackType, c.type) << c.path;
    EXPECT_EQ(f->unpackable, c.type != 0) << c.path;
  }
  const ZvdZvp::File *bin = find(zvp, "bin.zip");
  // The sum of "12345" and "678", 5 + 3 bytes; the folder entry "d" adds no size and no listed
  // path.
  EXPECT_EQ(bin->unpackedSize, 8);
  ASSERT_EQ(bin->unpackedFiles.size(), 2u);
  EXPECT_EQ(bin->unpackedFiles[0].str(), "d/one");
  EXPECT_EQ(bin->unpackedFiles[1].str(), "two");
  const ZvdZvp::File *plain = find(zvp, "plain.txt");
  EXPECT_TRUE(plain->ignorable);
  EXPECT_EQ(plain->unpackedSize, 0);
}

TEST_F(ZvpParse, ExtraEntriesOnlyWithTheirFlag)
{
  put("f", "1");
  ZvParserVal root = tree(ZvdZvpMakeOptions());
  // Four keys are added to the root but only two come back as extras: "created by" and "creation
  // date" are left out. "blob" is no string, so its key is kept with an empty value.
  root.at("sign").assign("signature");
  root.at("blob").assign((int64_t)5);
  root.at("created by").assign("me");
  root.at("creation date").assign((int64_t)1);
  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp, ZVP_PARSE_EXTRA));
  ASSERT_EQ(zvp.extraEntries.size(), 2u);
  EXPECT_EQ(zv::string(zvp.extraEntries.find("sign")->second.data(), 9), "signature");
  EXPECT_TRUE(zvp.extraEntries.find("blob")->second.empty());
  // The flags given are the whole choice: asking for extras alone leaves the pieces out.
  EXPECT_TRUE(zvp.pieces.empty());
  zvp.reset();
  EXPECT_TRUE(zvp.extraEntries.empty());
  ASSERT_TRUE(parse(root, zvp, 0));
  EXPECT_TRUE(zvp.extraEntries.empty());
}

TEST_F(ZvpParse, Version1AndItsFailures)
{
  put("a/b.txt", "bb");
  put("c", "c");
  ZvdZvpMakeOptions o;
  o.v1 = true;
  o.project = "p1";
  ZvParserVal root = tree(o);
  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp));
  ASSERT_EQ(zvp.files.size(), 2u);
  EXPECT_EQ(zvp.files[0].path.str(), "a/b.txt");
  EXPECT_EQ(zvp.files[0].hash, ZvStr::sha1String("bb", 2));
  EXPECT_EQ(zvp.files[0].size, 2);
  // Version 1 entries give no modification time here, and the layout has no pads.
  EXPECT_EQ(zvp.files[0].mtime, 0);
  EXPECT_FALSE(zvp.hasPadFiles);
  EXPECT_EQ(zvp.project, "p1");

  // A "zvp_version" string still selects version 1.
  root.at("zvp").at("zvp_version").assign("2");
  ASSERT_TRUE(parse(root, zvp));
  EXPECT_EQ(zvp.files.size(), 2u);

  const struct
  {
    const char *key;
    ZvParserVal value;
    const char *message;
  } cases[] = {
    {"path", ZvParserVal(), "No file name found for file #1"},
    {"hash", ZvParserVal(), "No hash found for file #1 c"},
    {"size", ZvParserVal(), "No file size found for file #1 c"},
  };
  for (const auto &c : cases)
  {
    // Trees share their containers: each case changes a fresh one.
    ZvParserVal changed = tree(o);
    // Entry 1 is the file c: the version 1 list has no pads, and messages number the files from 0,
    // hence "#1".
    const_cast<ZvParserVal &>(changed.at("zvp").at("files").a()[1]).unset(c.key);
    zvdtest::LogCapture log;
    // zvp still holds the earlier successful parse, so the empty checks below prove that a failure
    // clears it.
    EXPECT_FALSE(parse(changed, zvp)) << c.key;
    EXPECT_TRUE(log.has(c.message)) << log.all();
    EXPECT_TRUE(zvp.files.empty());
    EXPECT_TRUE(zvp.project.empty());
  }

  // Taking out the list and then the whole "zvp" node must end in the same message.
  root.at("zvp").unset("files");
  zvdtest::LogCapture log;
  EXPECT_FALSE(parse(root, zvp));
  EXPECT_TRUE(log.has("No files node found"));
  log.clear();
  root.unset("zvp");
  EXPECT_FALSE(parse(root, zvp));
  EXPECT_TRUE(log.has("No files node found"));
}

TEST_F(ZvpParse, Version2WithoutFilesIsValid)
{
  put("f", "1");
  ZvParserVal root = tree(ZvdZvpMakeOptions());
  // An empty list is a valid version 2 manifest, unlike a version 1 manifest whose list is absent.
  root.at("info").at("files").assign(ZvParserVal::Array());
  ZvdZvp zvp;
  ASSERT_TRUE(parse(root, zvp));
  EXPECT_TRUE(zvp.files.empty());
  EXPECT_FALSE(zvp.hasPadFiles);
}

TEST_F(ZvpParse, BadVersion2Entries)
{
  put("a", zv::string(10, 'a'));
  put("b", "b");
  ZvdZvpMakeOptions o;
  o.tags = {tag("bin", "b")};
  // Replaces the plain b with a real zip before any tree is built, because the bin tag makes the
  // maker demand an archive.
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(game().str() + "/b"), {{"in", "x"}}));
  // Entry 0 is a, entry 1 its pad, entry 2 the archive b: messages count the pad.
  auto path = [](std::initializer_list<const char *> parts) {
    ZvParserVal::Array list;
    for (const char *p : parts)
    {
      ZvParserVal v;
      v.assign(zv::string(p, strlen(p)));
      list.push_back(v);
    }
    ZvParserVal v;
    v.assign(list);
    return v;
  };
  auto text = [](const zv::string &s) {
    ZvParserVal v;
    v.assign(s);
    return v;
  };
  auto list_of = [&](const zv::string &s) {
    ZvParserVal::Array l{text(s)};
    ZvParserVal v;
    v.assign(l);
    return v;
  };
  // The length is passed because a plain literal would end at the NUL, and the test would only see
  // "a".
  const ZvParserVal nulPath = list_of(zv::string("a\0b", 3));
  // The path cases draw the line between a name and a step out of the folder. A part equal to ".."
  // is refused, also inside one part split by backslashes, as in "a\..\..\x", while "..x" and
  // "a.." are ordinary names. Absolute paths, a "~" part and an embedded NUL are refused too. The
  // "zipp" cases hold paths inside an archive to the same limits, and their message names the
  // archive's entry.
  const struct
  {
    const char *key;
    ZvParserVal value; // null: the key is taken out
    const char *message; // null: the parse succeeds
  } cases[] = {
    {"sha1", text(zv::string(19, 's')), "Wrong hash entry size 19 for file #2 b"},
    {"sha1", ZvParserVal(), "Wrong hash entry size 0 for file #2 b"},
    {"length", text("5"), "No file size found for file #2 b"},
    {"length", ZvParserVal(), "No file size found for file #2 b"},
    {"path", path({}), "No file name found for file #2"},
    {"path", path({".."}), "No file name found for file #2"},
    {"path", path({"x", "..", "y"}), "No file name found for file #2"},
    {"path", path({"/abs"}), "No file name found for file #2"},
    {"path", path({"", "abs"}), nullptr}, // the empty first part adds no separator
    {"path", path({"~", "x"}), "No file name found for file #2"},
    {"path", path({"a\\..\\..\\x"}), "No file name found for file #2"},
    {"path", path({"\\x"}), "No file name found for file #2"},
    {"path", nulPath, "No file name found for file #2"},
    {"path", path({"..x", "a.."}), nullptr},
    {"zipp", list_of("../x"), "No file name found for file #2"},
    {"zipp", list_of("/abs"), "No file name found for file #2"},
    {"zipp", list_of("a\\..\\..\\x"), "No file name found for file #2"},
    {"zipp", list_of(zv::string("a\0b", 3)), "No file name found for file #2"},
    {"zipp", list_of("..x/a.."), nullptr},
    {"zipp", list_of(""), nullptr},
  };
  for (const auto &c : cases)
  {
    // Trees share their containers: each case changes a fresh one.
    ZvParserVal root = tree(o);
    if (c.value.isNull())
      info_entry(root, 2).unset(c.key);
    else
      info_entry(root, 2).at(c.key) = c.value;
    zvdtest::LogCapture log;
    ZvdZvp zvp;
    // A leftover value, so that an empty project after a failure shows the parser cleared it.
    zvp.project = "old";
    const bool ok = parse(root, zvp);
    if (c.message)
    {
      EXPECT_FALSE(ok) << c.message;
      EXPECT_TRUE(log.has(c.message)) << c.message << ": " << log.all();
      EXPECT_TRUE(zvp.files.empty());
      EXPECT_TRUE(zvp.project.empty());
    }
    else
      EXPECT_TRUE(ok) << c.key << " " << log.all();
  }
}

TEST_F(ZvpParse, PadEntryBetweenFilesIsSkipped)
{
  put("a", "a");
  put("b", "b");
  ZvdZvp zvp;
  ZvParserVal root = tree(ZvdZvpMakeOptions());
  // The entries are a, its pad and b. The parser drops the pad from the model, so b moves from
  // entry 2 to files[1], and only hasPadFiles tells that it was there.
  ASSERT_EQ(root.at("info").at("files").a().size(), 3u);
  EXPECT_EQ(info_entry(root, 1).at("attr").s(), "p");
  ASSERT_TRUE(parse(root, zvp));
  ASSERT_EQ(zvp.files.size(), 2u);
  EXPECT_TRUE(zvp.hasPadFiles);
  EXPECT_EQ(zvp.files[1].path.str(), "b");
}

TEST_F(ZvpParse, MalformedBytesFailWithoutALogLine)
{
  put("a", "a");
  const zv::bytes good = encode(tree(ZvdZvpMakeOptions()));
  // No bytes at all, the first half, everything but the last byte, a string that claims 99 bytes
  // with two left, and a number without its end mark.
  const zv::vector<zv::bytes> bad = {
    {},
    zv::bytes(good.begin(), good.begin() + (long)good.size() / 2),
    zv::bytes(good.begin(), good.end() - 1),
    {'d', '9', '9', ':', 'x', 'e'},
    {'i', '1', '2'},
  };
  for (const zv::bytes &b : bad)
  {
    ZvdZvp zvp;
    zvp.project = "old";
    // The model is filled beforehand, so that finding it empty proves the failed parse reset it.
    zvp.files.resize(3);
    zvdtest::LogCapture log;
    EXPECT_FALSE(zvd_parse_zvp_from_buf(b, zvp, ZVP_PARSE_PIECES));
    EXPECT_TRUE(zvp.files.empty());
    EXPECT_TRUE(zvp.project.empty());
    EXPECT_EQ(log.all(), "");
  }
}

TEST_F(ZvpParse, SecondParseLeavesNothingOfTheFirst)
{
  put("a", "a");
  put("b", "b");
  ZvdZvpMakeOptions o;
  o.tags = {tag("pack_one", "a")};
  o.project = "first";
  ZvdZvp zvp;
  // Both flags and a pack tag fill as many fields as possible, to give the second parse something
  // to leave behind.
  ASSERT_TRUE(parse(tree(o), zvp, ZVP_PARSE_PIECES | ZVP_PARSE_EXTRA));
  ASSERT_EQ(zvp.packs.size(), 1u);

  ZvdZvpMakeOptions o2;
  o2.v1 = true;
  o2.project = "second";
  ZvParserVal v1 = tree(o2);
  auto &files = const_cast<ZvParserVal::Array &>(v1.at("zvp").at("files").a());
  // Dropping one file makes the count differ from the first manifest's two, so a list that was
  // kept or appended to would show.
  files.pop_back();
  ASSERT_TRUE(parse(v1, zvp, 0));
  EXPECT_EQ(zvp.project, "second");
  EXPECT_EQ(zvp.files.size(), 1u);
  EXPECT_TRUE(zvp.packs.empty());
  EXPECT_TRUE(zvp.tagFiles.empty());
  EXPECT_TRUE(zvp.pieces.empty());
  EXPECT_FALSE(zvp.hasPadFiles);
}

TEST_F(ZvpParse, LoadsFromAFile)
{
  put("a", "a");
  const ZvPath file(tmp / "m.zvp");
  ASSERT_TRUE(ZvFs::saveFile(file, encode(tree(ZvdZvpMakeOptions()))));
  zvdtest::LogCapture log;
  ZvdZvp zvp;
  ASSERT_TRUE(zvd_parse_zvp(file, zvp, 0));
  EXPECT_TRUE(log.has("Parsing " + file.str() + "..."));
  EXPECT_EQ(zvp.files.size(), 1u);

  // A file that cannot be loaded leaves the model untouched, whereas bytes that fail to parse
  // empty it.
  zvp.project = "kept";
  EXPECT_FALSE(zvd_parse_zvp(ZvPath(tmp / "missing.zvp"), zvp, 0));
  EXPECT_TRUE(log.has("Couldn't load file " + tmp / "missing.zvp"));
  EXPECT_EQ(zvp.project, "kept");
  EXPECT_EQ(zvp.files.size(), 1u);
}

TEST_F(ZvpParse, HostilePackTagsMakeNoPack)
{
  put("a", "a");
  // The part after "pack_" holds a separator, a control character or a NUL, or is just "." or
  // "..". The explicit length 8 keeps the NUL and the "b" behind it.
  const zv::vector<zv::string> hostile = {"pack_../x", "pack_a/b", "pack_a\\b", "pack_.", "pack_..", "pack_\x01",
    zv::string("pack_a\0b", 8)};
  for (const zv::string &name : hostile)
  {
    ZvdZvpMakeOptions o;
    // The second tag is a valid pack name that merely starts with dots, so the refusal must hit
    // the one tag and not the file.
    o.tags = {tag(name, "a"), tag("pack_..ok", "a")};
    zvdtest::LogCapture log;
    ZvdZvp zvp;
    ASSERT_TRUE(parse(tree(o), zvp));
    // c_str() cuts the expected text at a NUL, so for the last name the log is searched for
    // "pack_a".
    EXPECT_TRUE(log.has("Tag " + zv::string(name.c_str()) + " is not a valid pack name")) << log.all();
    EXPECT_EQ(zvp.packs, ZvStrISet({"..ok"}));
    ASSERT_EQ(zvp.files.size(), 1u);
    EXPECT_EQ(zvp.files[0].tags.count(name), 1u); // stays an ordinary tag
    EXPECT_TRUE(zvp.files[0].inPack);             // through pack_..ok only
    EXPECT_EQ(get_pack_name(name), nullptr);

    // Without the valid tag beside it, the refused one must not put the file into a pack by
    // itself.
    o.tags = {tag(name, "a")};
    ASSERT_TRUE(parse(tree(o), zvp));
    EXPECT_TRUE(zvp.packs.empty());
    EXPECT_FALSE(zvp.files[0].inPack);
  }
}

TEST(ZvpPacks, PackNamesAndTags)
{
  // The prefix must stand at the start, with its underscore, and be followed by something. "..."
  // passes because only "." and ".." are refused among names made of dots.
  const struct
  {
    const char *tag;
    const char *name; // null: no pack
  } cases[] = {{"pack_", nullptr}, {"PACK_hd", "hd"}, {"Pack_Maps", "Maps"}, {"pack", nullptr}, {"packhd", nullptr},
    {"xpack_hd", nullptr}, {"pack_a b", "a b"}, {"pack_...", "..."}, {"pack_a/b", nullptr}, {"pack_..", nullptr}};
  for (const auto &c : cases)
  {
    // Held in a variable because the returned pointer refers to its characters and is read after
    // the call.
    const zv::string tag = c.tag;
    const char *got = get_pack_name(tag);
    if (!c.name)
      EXPECT_EQ(got, nullptr) << c.tag;
    else
    {
      ASSERT_NE(got, nullptr) << c.tag;
      EXPECT_STREQ(got, c.name);
      EXPECT_EQ(got, tag.c_str() + 5); // points into the tag
    }
  }
  EXPECT_EQ(get_pack_tag("hd"), "pack_hd");
}

TEST(ZvpModel, InPackTagsIgnoresCase)
{
  ZvdZvp::File f;
  f.tags = {"pack_Maps", "misc"};
  EXPECT_TRUE(f.inPackTags({"PACK_maps"}));
  EXPECT_TRUE(f.inPackTags({"a", "MISC", "z"}));
  // Tags are compared whole: one letter less or more than "pack_Maps" is no match.
  EXPECT_FALSE(f.inPackTags({"pack_map", "pack_mapsx"}));
  EXPECT_FALSE(f.inPackTags({}));
  EXPECT_FALSE(ZvdZvp::File().inPackTags({"misc"}));
}

TEST(ZvpTags, LookupsGiveWhatTestingEveryPatternGives)
{
  ZvParserVal tags;
  const char *masks[] = {"a.dll", "bin/a.dll", "bin", "*.dll", "?.dll", "bin/*", "a", "", "./a.dll", "x/y/z.txt", "z.txt"};
  int k = 0;
  for (const char *m : masks)
  {
    // Spreads the eleven masks over four tags, so that a tag has several patterns: t0 gets
    // "a.dll", "?.dll" and "./a.dll".
    ZvParserVal &list = tags.at("t" + std::to_string(k++ % 4)).at("");
    // a() gives a const view, so the list is copied, extended and assigned back.
    ZvParserVal::Array items = list.a();
    ZvParserVal v;
    v.assign(m);
    items.push_back(v);
    list.assign(items);
  }
  ZvdTagPatterns patterns;
  patterns.build(tags, nullptr);
  const char *paths[] = {"a.dll", "bin/a.dll", "bin", "b.dll", "bin/x/a.dll", "x/y/z.txt", "z.txt", "q/z.txt", "a", "c/a"};
  for (const char *p : paths)
  {
    const ZvPath path(p);
    // Only a path with a folder has a file name that differs from the whole path, so the second
    // test is made just for those.
    const bool several = strchr(p, '/') != nullptr;
    zv::vector<zv::string> fast, every;
    patterns.forEachMatch(path, several, [&](const ZvStrISet &s) { fast.insert(fast.end(), s.begin(), s.end()); });
    // The slow reference: each pattern is tried on the path, and its tags are added once per
    // matching pattern, as the fast lookup must do too.
    for (const auto &m : patterns.all())
      if (path.match(m.first) || (several && path.fileMatch(m.first)))
        every.insert(every.end(), m.second.begin(), m.second.end());
    // The two ways may find patterns in a different order. Sorting removes that difference but
    // keeps duplicates, so a pattern reported twice still fails.
    std::sort(fast.begin(), fast.end());
    std::sort(every.begin(), every.end());
    EXPECT_EQ(fast, every) << p;
    // Guards against a comparison of two empty lists: bin/x/a.dll must match at least the mask
    // "a.dll" by its file name.
    EXPECT_FALSE(every.empty() && strcmp(p, "bin/x/a.dll") == 0);
  }
}
