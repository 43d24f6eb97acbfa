/*
 * Checks that vromfs dumps load from a file, from memory and in place, and that damaged ones give
 * null. A typical test builds a dump with make_dump, may edit single bytes or header words, and
 * hands the result to the loaders. An edit inside the body needs refresh_digest afterwards if the
 * digest comparison is not meant to be what refuses it. Images that load are mounted with
 * add_vromfs, read back by name, and unmounted while their owner still holds them. LogCapture
 * objects live for one load or one group of loads, so the counted messages belong to just those.
 */
#include "vromfsTestUtil.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_vromfsBlkNames.h>
#include <memory/tmv_memBase.h>
#include <zlib.h>

using namespace vromtest;

namespace
{
// The image orders its names in lower case, so a.txt becomes entry 0, config/settings.blk entry 1
// and empty.bin entry 2, although the list starts with Config/Settings.BLK. Indexes into sample
// and into a loaded image therefore differ for the first two files.
const FileList sample = {{"Config/Settings.BLK", std::string(5000, 's') + "end"}, {"a.txt", "alpha"},
  {"empty.bin", ""}, {"ui/page.html", "<html>page</html>"}, {"zz/last.dat", std::string(70000, 'z')}};

struct Variant
{
  const char *what;
  bool ext, dirHeader, attributes;
  VromfsPacking packing;
};
const Variant variants[] = {
  {"VRFs stored", false, false, false, VromfsPacking::STORED},
  {"VRFs zlib", false, false, false, VromfsPacking::ZLIB},
  {"VRFs zstd", false, false, false, VromfsPacking::ZSTD},
  {"VRFx stored, directory header, attributes", true, true, true, VromfsPacking::STORED},
  {"VRFx zlib, attributes", true, false, true, VromfsPacking::ZLIB},
  {"VRFx zstd, directory header", true, true, false, VromfsPacking::ZSTD},
};

VromfsDumpWriteOptions opts(const Variant &v)
{
  VromfsDumpWriteOptions o;
  o.extHeader = v.ext;
  // Only the extended header carries a version; checkMounted expects 0 for the plain form, so both
  // places must agree on this value.
  o.version = v.ext ? 0x01020304 : 0;
  o.dirHeader = v.dirHeader;
  o.contentDigests = v.dirHeader;
  o.attributes = v.attributes;
  o.packing = v.packing;
  return o;
}

class VromfsLoad : public filetest::FileLayerTest
{
protected:
  // Returns the path by value. Callers that pass its c_str() straight to a loader rely on the
  // temporary string living until that call has finished.
  std::string writeDump(const std::string &name, const std::string &dump)
  {
    tmp.write(name, dump);
    return tmp.path(name);
  }
  // Mounts the image, checks every sample file through df_open, unmounts.
  void checkMounted(VirtualRomFsData *fs, const Variant &v)
  {
    ASSERT_NE(fs, nullptr) << v.what;
    EXPECT_FALSE(vromfs_is_pack(fs)) << v.what;
    EXPECT_EQ(fs->version, v.ext ? 0x01020304u : 0u) << v.what;
    EXPECT_EQ(fs->firstPriority, 1);
    EXPECT_EQ(fs->attr.present, v.attributes) << v.what;
    ASSERT_EQ(fs->files.size(), 5);
    EXPECT_STREQ(fs->files[0], "a.txt");
    EXPECT_EQ(fs->data[2].data, (const char *)1) << "an empty file has the data value 1";
    add_vromfs(fs);
    EXPECT_EQ(read_mounted("config/settings.blk"), sample[0].second) << v.what;
    // The same file asked for in its original spelling: lookup must not depend on upper or lower
    // case.
    EXPECT_EQ(read_mounted("Config/Settings.BLK"), sample[0].second) << v.what;
    EXPECT_EQ(read_mounted("a.txt"), "alpha");
    EXPECT_EQ(read_mounted("empty.bin"), "");
    EXPECT_EQ(read_mounted("ui/page.html"), "<html>page</html>");
    EXPECT_EQ(read_mounted("zz/last.dat"), sample[4].second);
    // read_mounted reports a name it cannot open with this text, which keeps it apart from an
    // empty file's empty string.
    EXPECT_EQ(read_mounted("nope.txt"), "<missing>");
    // The caller's pointer still owns the image, so it has to leave the mount list before that
    // pointer releases it.
    remove_vromfs(fs);
  }
};
} // namespace

TEST_F(VromfsLoad, AllHeaderFormsAndPackingsLoadFromFileAndMemory)
{
  for (const Variant &v : variants)
  {
    std::string dump = make_dump(sample, opts(v));
    std::string path = writeDump("d.vromfs.bin", dump);
    ImagePtr f(load_vromfs_dump(path.c_str(), defaultmem));
    checkMounted(f.get(), v);
    EXPECT_GT(f->mtime, 0) << "the file's modification time";
    // A memory dump has no file to take a time from, so the caller passes one; left out, it is -1,
    // as the third load shows.
    ImagePtr m(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem, nullptr, 1234));
    checkMounted(m.get(), v);
    EXPECT_EQ(m->mtime, 1234);
    ImagePtr m2(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->mtime, -1);
  }
}

TEST_F(VromfsLoad, MemoryLoaderLeavesTheCallersBytesUnchanged)
{
  // Entry 2 is the plain zstd form. Its body must be unscrambled before it can be unpacked, and
  // doing that in the caller's buffer would show in the comparison below.
  std::string dump = make_dump(sample, opts(variants[2]));
  const std::string copy = dump;
  ImagePtr m(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
  ASSERT_TRUE(m);
  EXPECT_EQ(dump, copy);
}

TEST_F(VromfsLoad, ZstdBodiesAreScrambledWithTheFormatMasks)
{
  VromfsDumpWriteOptions o;
  o.packing = VromfsPacking::ZSTD;
  std::string dump = make_dump(sample, o);
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  // The sections are views into the dump, so the body is copied before it is changed.
  std::string stored(s.body.data(), s.body.size());
  EXPECT_NE(get<uint32_t>(stored, 0), 0xFD2FB528u) << "the zstd magic is hidden";
  // Running the scramble over the stored bytes uncovers the frame, magic included.
  vromfs_zstd_scramble(stored.data(), stored.size());
  EXPECT_EQ(get<uint32_t>(stored, 0), 0xFD2FB528u);
  tmv::Vector<char> body;
  auto e = entries_of(sample);
  // Builds the same body again without packing, as the reference for the unpacked bytes.
  ASSERT_TRUE(build_vromfs_body(body, {e.data(), e.size()}, o));
  std::string out(body.size(), '\0');
  EXPECT_EQ(zstd_decompress(out.data(), out.size(), stored.data(), stored.size()), body.size());
  EXPECT_EQ(0, memcmp(out.data(), body.data(), body.size()));
}

TEST_F(VromfsLoad, DigestIsComparedByEveryLoader)
{
  for (const Variant &v : variants)
  {
    std::string dump = make_dump(sample, opts(v));
    VromfsDumpSections s;
    ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
    // The md5 section points into the dump, so the subtraction gives its offset. One bit of the
    // eighth digest byte flips while the body stays intact, which leaves the digest as the only
    // thing wrong.
    dump[s.md5.data() - dump.data() + 7] ^= 0x40;
    LogCapture logs;
    EXPECT_EQ(load_vromfs_dump(writeDump("bad.bin", dump).c_str(), defaultmem), nullptr) << v.what;
    EXPECT_EQ(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem), nullptr) << v.what;
    // One message from the file loader and one from the memory loader.
    EXPECT_EQ(logs.count("MD5 digest mismatch"), 2) << v.what;
  }
}

TEST_F(VromfsLoad, DumpThatEndsAfterItsBodyLoadsWithoutDigest)
{
  std::string dump = make_dump(sample);
  // Cuts off the 16-byte MD5, so the dump ends exactly at its body. That is accepted, while a dump
  // that ends inside its body is refused.
  dump.resize(dump.size() - 16);
  dump[body_at(dump) + get<uint32_t>(dump, 8) - 1] ^= 1; // nothing to compare it with
  ImagePtr f(load_vromfs_dump(writeDump("nodigest.bin", dump).c_str(), defaultmem));
  EXPECT_TRUE(f);
  ImagePtr m(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
  EXPECT_TRUE(m);
}

TEST_F(VromfsLoad, BytesAfterTheDigestAreIgnoredWithoutChecker)
{
  // The digest has to be located from the sizes in the header. If it were taken from the last 16
  // bytes of the file, the added text would make the comparison fail.
  std::string dump = make_dump(sample) + "trailing bytes";
  ImagePtr f(load_vromfs_dump(writeDump("t.bin", dump).c_str(), defaultmem));
  EXPECT_TRUE(f);
}

TEST_F(VromfsLoad, AttributeBlockRules)
{
  VromfsDumpWriteOptions o;
  o.attributes = true;
  std::string dump = make_dump(sample, o, {0, 0, 0, 0, 1});
  // The word at dump offset 24 holds the attribute offset counted from the start of the body,
  // hence the sum of both below.
  const size_t attrOfs = get<int32_t>(dump, 24), bodyAt = body_at(dump);
  ImagePtr m(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->attr.present);
  // zz/last.dat is entry 4 both in the list and in the image, so the value given fifth is found at
  // index 4.
  EXPECT_EQ(m->attr.attr[4], 1);

  std::string unmarked = dump;
  unmarked[bodyAt + attrOfs] = 7;
  // The marker byte lies in the body, which the MD5 covers; without a new digest the dump would be
  // refused before the marker matters.
  refresh_digest(unmarked);
  ImagePtr u(load_vromfs_dump_from_mem({unmarked.data(), unmarked.size()}, defaultmem));
  ASSERT_TRUE(u) << "a marker other than 1 loads without attributes";
  EXPECT_FALSE(u->attr.present);

  // An extended header of 12 bytes with attribute offset 0: no attributes.
  std::string zero = dump;
  // The digest is not refreshed after this edit and the dump must load all the same: the extended
  // header lies outside what the MD5 covers.
  set<int32_t>(zero, 24, 0);
  ImagePtr z(load_vromfs_dump_from_mem({zero.data(), zero.size()}, defaultmem));
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->attr.present);
}

TEST_F(VromfsLoad, VersionAndDigestOfDumpFiles)
{
  VromfsDumpWriteOptions o;
  o.extHeader = true;
  o.version = 77;
  std::string dump = make_dump(sample, o);
  std::string path = writeDump("v.bin", dump);
  EXPECT_EQ(get_vromfs_dump_version(path.c_str()), 77u);
  EXPECT_EQ(get_vromfs_dump_version(writeDump("s.bin", make_dump(sample)).c_str()), 0u) << "VRFs has no version";
  // 20 bytes hold the 16-byte header and only 4 bytes of the extended one. A result of 0 therefore
  // means a failed read as well as a dump without a version.
  EXPECT_EQ(get_vromfs_dump_version(writeDump("short.bin", dump.substr(0, 20)).c_str()), 0u);
  EXPECT_EQ(get_vromfs_dump_version(tmp.path("missing.bin").c_str()), 0u);
  uint8_t digest[16];
  ASSERT_TRUE(get_vromfs_dump_digest(path.c_str(), digest));
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  EXPECT_EQ(0, memcmp(digest, s.md5.data(), 16));
  // Dropping 8 bytes leaves half of the MD5, and a partial digest counts as none.
  EXPECT_FALSE(get_vromfs_dump_digest(writeDump("cut.bin", dump.substr(0, dump.size() - 8)).c_str(), digest));
  EXPECT_FALSE(get_vromfs_dump_digest(tmp.path("missing.bin").c_str(), digest));
  EXPECT_EQ(load_crypted_vromfs_dump(path.c_str(), defaultmem), nullptr);
}

TEST_F(VromfsLoad, NonIntrusiveImageKeepsDataInTheCallersBuffer)
{
  VromfsDumpWriteOptions o;
  o.extHeader = true;
  o.version = 5;
  o.dirHeader = true;
  FileList files = {{"a.txt", "alpha"}, {"b.txt", ""}, {"c.txt", "gamma"}};
  // The 3 added bytes become the signature once the flag in the next statement is set. The tail is
  // then MD5 (16 bytes) and signature (3 bytes), which gives the two offsets checked below.
  std::string dump = make_dump(files, o) + "SIG";
  set<uint32_t>(dump, 12, get<uint32_t>(dump, 12) | 0x80000000u); // signed: the signature is the tail
  unsigned hdrSize = 0;
  int md5Ofs = 0, sigOfs = 0;
  ImagePtr fs(make_non_intrusive_vromfs({dump.data(), dump.size()}, defaultmem, &hdrSize, &md5Ofs, &sigOfs));
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->version, 5u);
  EXPECT_EQ(sigOfs, int(dump.size()) - 3);
  EXPECT_EQ(md5Ofs, sigOfs - 16);
  const char *a = fs->data[0].data;
  // The image points into the dump's own bytes, so the dump must outlive both the image and its
  // time in the mount list. Declaring dump before fs gives that order on scope exit.
  EXPECT_TRUE(a >= dump.data() && a < dump.data() + dump.size());
  EXPECT_EQ(std::string(a, 5), "alpha");
  EXPECT_EQ(fs->data[1].data, (const char *)1);
  add_vromfs(fs.get());
  EXPECT_EQ(read_mounted("c.txt"), "gamma");
  remove_vromfs(fs.get());

  std::string zl = make_dump(files, wopt(VromfsPacking::ZLIB));
  EXPECT_EQ(make_non_intrusive_vromfs({zl.data(), zl.size()}, defaultmem, nullptr, nullptr, nullptr), nullptr)
    << "a packed dump has no data to keep in place";
}

TEST_F(VromfsLoad, DissectionOfDumpAndBody)
{
  std::string dump = make_dump(sample, wopt(VromfsPacking::STORED, true, true, true));
  VromfsDumpSections s;
  ASSERT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
  EXPECT_EQ(s.header.size(), 16u);
  // 12 bytes is the form with room for the attribute offset, which sits 8 bytes in, at dump offset
  // 16 + 8 = 24.
  EXPECT_EQ(s.headerExt.size(), 12u);
  EXPECT_TRUE(s.signature.empty());
  VromfsDumpBodySections b;
  ASSERT_TRUE(dissect_vromfs_dump_body(s, b));
  EXPECT_EQ(b.fileCount, 5u);
  EXPECT_EQ(b.directory.data(), s.body.data());
}

TEST_F(VromfsLoad, DissectionRefusesEmptyFirstOrLastFile)
{
  // The outer dissection must succeed for every list; only the result for the body is returned. An
  // empty file between two others is accepted, an empty first or last one is not.
  auto dissect = [](const FileList &files) {
    std::string dump = make_dump(files, wopt(VromfsPacking::STORED, true, true, true));
    VromfsDumpSections s;
    VromfsDumpBodySections b;
    EXPECT_TRUE(dissect_vromfs_dump({dump.data(), dump.size()}, s));
    bool ok = dissect_vromfs_dump_body(s, b);
    if (ok)
    {
      EXPECT_EQ(b.fileCount, files.size());
      // 20 digest bytes per file, and in the next check one marker byte plus one attribute byte
      // per file: three files give 60 and 4.
      EXPECT_EQ(b.contentDigest.size(), 20 * files.size());
      EXPECT_EQ(b.attributes.size(), files.size() + 1);
      VirtualRomFsFileAttributes attr;
      EXPECT_TRUE(init_vromfs_file_attr(attr, b));
      EXPECT_TRUE(attr.present);
    }
    return ok;
  };
  EXPECT_TRUE(dissect({{"a", "1"}, {"b", ""}, {"c", "3"}}));
  EXPECT_FALSE(dissect({{"a", ""}, {"b", "2"}}));
  EXPECT_FALSE(dissect({{"a", "1"}, {"b", ""}}));
}

// Each bad dump is refused by every loader and nothing crashes.
TEST_F(VromfsLoad, BadDumpsAreRefusedByEveryLoader)
{
  const FileList files = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
  const VromfsDumpWriteOptions ext = wopt(VromfsPacking::STORED, true, false, true);
  struct Case
  {
    // Printed on failure, but also compared by text in the loop below to leave out the digest
    // case; changing that string means changing it in both places.
    const char *what;
    VromfsDumpWriteOptions opt;
    void (*edit)(std::string &d);
    // Set where a check of the structure has to refuse the dump. With a stale MD5 the digest
    // comparison could refuse it first and the edited field would go untested.
    bool fixDigest;
  };
  // Offsets of the body header fields, relative to the body.
  const Case cases[] = {
    {"names table past the end", {}, [](std::string &d) { set<uint32_t>(d, body_at(d) + 0, 0x7FFFFFF0); }, true},
    {"data table past the end", {}, [](std::string &d) { set<uint32_t>(d, body_at(d) + 16, 0x7FFFFFF0); }, true},
    {"name offset past the end", {},
      [](std::string &d) { set<uint32_t>(d, body_at(d) + get<uint32_t>(d, body_at(d)) + 8, 0x7FFFFFF0); }, true},
    {"file data past the end", {},
      [](std::string &d) {
        // Body offset 16 holds the position of the data table, whose slots are 16 bytes with the
        // data offset first and the size 4 bytes in. Slot 1 is b.txt with 4 bytes; starting it 2
        // bytes before the end of the body makes it run 2 bytes over.
        size_t slot = body_at(d) + get<uint32_t>(d, body_at(d) + 16) + 16;
        set<uint32_t>(d, slot, get<uint32_t>(d, 8) - 2);
      },
      true},
    {"file size past the end", {},
      [](std::string &d) { set<uint32_t>(d, body_at(d) + get<uint32_t>(d, body_at(d) + 16) + 4, 0xFFFFFFF0); }, true},
    {"unsorted names", {},
      [](std::string &d) {
        // The first body word gives the position of the name table, whose entries take 8 bytes
        // each. Swapping the first two offsets puts b.txt in front of a.txt.
        size_t names = body_at(d) + get<uint32_t>(d, body_at(d));
        uint32_t a = get<uint32_t>(d, names), b = get<uint32_t>(d, names + 8);
        set<uint32_t>(d, names, b);
        set<uint32_t>(d, names + 8, a);
      },
      true},
    {"name without its NUL", {},
      [](std::string &d) {
        // The last byte of the body is made a letter and the third name (2 * 8 = 16) is pointed at
        // it, so the body ends before the name does.
        uint32_t full = get<uint32_t>(d, 8);
        d[body_at(d) + full - 1] = 'x';
        set<uint32_t>(d, body_at(d) + get<uint32_t>(d, body_at(d)) + 16, full - 1);
      },
      true},
    {"file without name", {},
      [](std::string &d) { set<uint32_t>(d, body_at(d) + get<uint32_t>(d, body_at(d)) + 16, 0x80000000u); }, true},
    {"counts differ", {}, [](std::string &d) { set<uint32_t>(d, body_at(d) + 20, 2); }, true},
    {"full size near 4 GiB", {}, [](std::string &d) { set<uint32_t>(d, 8, 0xFFFFFFF0u); }, false},
    {"body cut short", {}, [](std::string &d) { d.resize(body_at(d) + 40); }, false},
    {"short attribute block", ext,
      [](std::string &d) { set<int32_t>(d, 24, int32_t(get<uint32_t>(d, 8) - 2)); d[body_at(d) + get<uint32_t>(d, 8) - 2] = 1; },
      true},
    {"attribute offset past the body", ext, [](std::string &d) { set<int32_t>(d, 24, int32_t(get<uint32_t>(d, 8))); }, true},
    {"negative attribute offset", ext, [](std::string &d) { set<int32_t>(d, 24, -5); }, true},
    {"attributes with an 8-byte extended header", ext, [](std::string &d) { set<uint16_t>(d, 16, 8); }, false},
    {"extended header below 8 bytes", ext, [](std::string &d) { set<uint16_t>(d, 16, 6); }, false},
    {"unknown target", {}, [](std::string &d) { set<uint32_t>(d, 4, 0x12345678); }, false},
    {"unknown magic", {}, [](std::string &d) { d[3] = 'q'; }, false},
    {"changed digest byte", {}, [](std::string &d) { d[d.size() - 1] ^= 1; }, false},
    {"zlib body with a wrong full size",
      wopt(VromfsPacking::ZLIB), [](std::string &d) { set<uint32_t>(d, 8, get<uint32_t>(d, 8) + 64); }, false},
    {"zstd body with a wrong full size",
      wopt(VromfsPacking::ZSTD), [](std::string &d) { set<uint32_t>(d, 8, get<uint32_t>(d, 8) + 64); }, false},
    {"corrupt zlib stream", wopt(VromfsPacking::ZLIB), [](std::string &d) { d[body_at(d) + 4] ^= 0x55; }, false},
    {"corrupt zstd frame", wopt(VromfsPacking::ZSTD), [](std::string &d) { d[body_at(d) + 20] ^= 0x55; }, false},
  };
  filetest::AssertCatcher asserts;
  for (const Case &c : cases)
  {
    std::string dump = make_dump(files, c.opt);
    c.edit(dump);
    if (c.fixDigest)
      refresh_digest(dump);
    LogCapture logs;
    std::string path = writeDump("bad.bin", dump);
    EXPECT_EQ(load_vromfs_dump(path.c_str(), defaultmem), nullptr) << c.what;
    EXPECT_EQ(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem), nullptr) << c.what;
    // The digest is the caller's to check here (it gets the digest offset).
    if (strcmp(c.what, "changed digest byte") != 0)
    {
      EXPECT_EQ(make_non_intrusive_vromfs({dump.data(), dump.size()}, defaultmem, nullptr, nullptr, nullptr), nullptr)
        << c.what;
    }
    // The low 30 bits are the packed size and the top two are flags. 0 means a stored body, whose
    // length is then the full size at offset 8.
    const uint32_t packedSz = get<uint32_t>(dump, 12) & 0x3FFFFFFF;
    // Limited to the real dump size, because some edits shorten the dump or claim a body far
    // larger than it.
    const size_t bodyEnd = std::min(dump.size(), body_at(dump) + (packedSz ? packedSz : get<uint32_t>(dump, 8)));
    // The cut lengths run 0, 1, 2, 3, 5, 7, 10, 14 and on, each about a third longer, which keeps
    // the number of loads small. They stop before the end of the body, since a dump that ends
    // right there is allowed to load without a digest.
    for (size_t cut = 0; cut < bodyEnd; cut += 1 + cut / 3)
      EXPECT_EQ(load_vromfs_dump_from_mem({dump.data(), cut}, defaultmem), nullptr) << c.what << " cut at " << cut;
  }
}

// A packed body that claims a full size beyond what it can unpack to (a 2 GB image for a few hundred bytes)
// is refused by the file and the memory loader before the image is allocated; at the bound the claim is still
// taken up and refused by the unpacking.
TEST_F(VromfsLoad, PackedBodyClaimingMoreThanItUnpacksToAllocatesNothing)
{
  // Hands the requests to the heap and keeps the largest one.
  struct LargestAlloc final : IMemAlloc
  {
    size_t largest = 0;
    // Returns null only so that it fits a one-line body; the overrides drop this value with the
    // comma operator and return what stdmem gives.
    void *note(size_t s) { return largest = std::max(largest, s), nullptr; }
    void destroy() override {}
    bool isEmpty() override { return stdmem->isEmpty(); }
    size_t getSize(void *p) override { return stdmem->getSize(p); }
    void *alloc(size_t s) override { return note(s), stdmem->alloc(s); }
    void *tryAlloc(size_t s) override { return note(s), stdmem->tryAlloc(s); }
    void *allocAligned(size_t s, size_t a) override { return note(s), stdmem->allocAligned(s, a); }
    bool resizeInplace(void *p, size_t s) override { return stdmem->resizeInplace(p, s); }
    void *realloc(void *p, size_t s) override { return note(s), stdmem->realloc(p, s); }
    void free(void *p) override { stdmem->free(p); }
    void freeAligned(void *p) override { stdmem->freeAligned(p); }
  };
  // Searched for in the log, so it has to match the wording of the loader's message.
  const char REFUSAL[] = "full size beyond what the packed body unpacks to";
  for (const VromfsPacking packing : {VromfsPacking::ZLIB, VromfsPacking::ZSTD})
  {
    const std::string good = make_dump(sample, wopt(packing));
    const uint64_t packed = get<uint32_t>(good, 12) & 0x3FFFFFFF;
    // The largest full size the loaders take up: 300 packed bytes, for example, would allow 309600
    // bytes for zlib and 9830400 for zstd.
    const uint64_t bound = packed * (packing == VromfsPacking::ZSTD ? 32768 : 1032);
    for (const uint64_t full : {uint64_t(0x7E000D80), bound + 1, bound})
    {
      std::string dump = good;
      set<uint32_t>(dump, 8, uint32_t(full));
      const std::string path = writeDump("claims.bin", dump);
      LargestAlloc mem;
      LogCapture logs;
      EXPECT_EQ(load_vromfs_dump_from_mem({dump.data(), dump.size()}, &mem), nullptr) << full;
      EXPECT_EQ(load_vromfs_dump(path.c_str(), &mem), nullptr) << full;
      if (full > bound)
      {
        EXPECT_EQ(logs.count(REFUSAL), 2) << full;
        // The sample files alone hold 75025 bytes, more than this limit of 65536, so allocating
        // even an image of the true size would break the check.
        EXPECT_LT(mem.largest, size_t(1) << 16) << full;
      }
      else
        EXPECT_EQ(logs.count(REFUSAL), 0) << "a claim within the bound is unpacked and then refused";
    }
  }
}

// Corrupt zlib data is bad input, not a programming error: under the default assertion handler (which ends
// the process) every loader still returns null with one warning line. Run in a child so that a fatal exit
// shows as a failure.
TEST_F(VromfsLoad, CorruptZlibBodiesAreRejectedWithOneWarningAndNoAssertion)
{
  struct Case
  {
    const char *what;
    void (*edit)(std::string &);
  } cases[] = {
    {"eighth stored byte flipped", [](std::string &d) { d[body_at(d) + 7] ^= 0xFF; }},
    {"full size 32 bytes too large", [](std::string &d) { set<uint32_t>(d, 8, get<uint32_t>(d, 8) + 32); }},
  };
  for (const Case &c : cases)
  {
    std::string dump = make_dump(sample, wopt(VromfsPacking::ZLIB));
    c.edit(dump);
    const std::string path = writeDump("corrupt.bin", dump);
    // Runs in the child process and reports through its exit code alone, since checks made there
    // would not reach the parent. The dump and its file are prepared before, in the parent.
    auto loadBoth = [&] {
      int failures = 0;
      for (int fromMem = 0; fromMem < 2; fromMem++)
      {
        LogCapture logs;
        VirtualRomFsData *fs = fromMem ? load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem)
                                       : load_vromfs_dump(path.c_str(), defaultmem);
        int warnings = 0;
        for (const LogCapture::Line &l : logs.lines())
          warnings += l.level == LOGLEVEL_WARN && l.text.find("rejected") != std::string::npos;
        // A load fails the check if it returns an image, or if it logs no "rejected" warning or
        // more than one.
        failures += fs != nullptr || warnings != 1;
      }
      // Ends the child at once; without an exit of its own the statement would return and
      // EXPECT_EXIT would report that as a failure.
      _exit(failures ? 3 : 0);
    };
    EXPECT_EXIT(loadBoth(), testing::ExitedWithCode(0), "") << c.what;
  }
}

// The memory loader logs the MD5 of the whole span once, before any verdict on the body.
TEST_F(VromfsLoad, MemoryLoaderLogsTheDumpDigestOnceBeforeItsVerdict)
{
  for (const Variant &v : variants)
    for (bool spoilDigest : {false, true})
    {
      // With spoilDigest the third byte from the end is changed, which lies in the 16-byte MD5 at
      // the tail, so the body itself stays valid.
      std::string dump = make_dump(sample, opts(v));
      if (spoilDigest)
        dump[dump.size() - 3] ^= 0x10;
      md5_state_t ms;
      md5_init(&ms);
      // Covers the whole dump with its stored digest, unlike the digest the loader compares. It is
      // computed after the spoiling, because the loader logs the sum of the bytes it is given.
      md5_append(&ms, dump.data(), int(dump.size()));
      unsigned char m[16];
      md5_finish(&ms, m);
      std::string want = "loaded vromfs dump <mem://> MD5=";
      // Upper-case hex with the high half of each byte first: 0xAF becomes "AF".
      for (unsigned char c : m)
        want += "0123456789ABCDEF"[c >> 4], want += "0123456789ABCDEF"[c & 15];
      LogCapture logs;
      ImagePtr fs(load_vromfs_dump_from_mem({dump.data(), dump.size()}, defaultmem));
      EXPECT_EQ(fs == nullptr, spoilDigest) << v.what;
      std::vector<std::string> texts;
      for (const LogCapture::Line &l : logs.lines())
        texts.push_back(l.text);
      // Comparing the full list fixes the order, digest line before refusal, and also shows that
      // no other line was logged.
      std::vector<std::string> expected = {want};
      if (spoilDigest)
        expected.push_back("vromfs dump <mem://> rejected: MD5 digest mismatch");
      EXPECT_EQ(texts, expected) << v.what << (spoilDigest ? ", spoilt digest" : "");
    }
}
