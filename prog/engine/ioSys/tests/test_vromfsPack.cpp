/*
 * Checks that a stored vromfs dump can be opened as a pack, whose entries hold offsets into the
 * file on disk, and that one-file images work. make_dump builds the dumps in memory, a temp file
 * carries them to open_vromfs_pack, and after add_vromfs the contents are read back by name.
 * Malformed dumps come from editing a good one field by field. A mounted image is unmounted with
 * remove_vromfs before it is closed or released.
 */
#include "vromfsTestUtil.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_vromfsPack.h>
#include <hash/tmv_sha1.h>
#include <memory/tmv_memBase.h>

using namespace vromtest;

namespace
{
class VromfsPack : public filetest::FileLayerTest
{
protected:
  // Each call writes the same res.pack, so a path returned earlier names the newest dump, and an
  // open pack is closed before the next one is written.
  std::string writePack(const FileList &files, VromfsDumpWriteOptions o = wopt(VromfsPacking::STORED, true, true, true),
    const std::vector<uint8_t> &attrs = {})
  {
    tmp.write("res.pack", make_dump(files, o, attrs));
    return tmp.path("res.pack");
  }
};
// The names are in sorted order, so files[i] and pack->data[i] are the same file; the tests index
// both directly.
const FileList files = {{"a.txt", "alpha"}, {"mid/empty.txt", ""}, {"z/big.bin", std::string(100000, 'q') + "end"}};
} // namespace

TEST_F(VromfsPack, PackIsMountedInPlaceAndReadFromTheFile)
{
  for (bool digests : {true, false})
  {
    VromfsDumpWriteOptions o = wopt(VromfsPacking::STORED, true, true, true);
    o.contentDigests = digests;
    o.version = 9;
    // The attribute bytes run parallel to the files, so the 1 belongs to z/big.bin and comes back
    // as attr[2].
    std::string path = writePack(files, o, {0, 0, 1});
    VirtualRomFsPack *pack = open_vromfs_pack(path.c_str(), defaultmem);
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->isValid());
    EXPECT_STREQ(pack->getFilePath(), path.c_str());
    EXPECT_EQ(pack->version, 9u);
    EXPECT_GT(pack->mtime, 0);
    ASSERT_TRUE(pack->attr.present);
    EXPECT_EQ(pack->attr.attr[2], 1);
    // backedSlot has two meanings: with content digests it is the address of the digest table,
    // whose first 20 bytes belong to file 0, and without them it is the plain number 1, which must
    // not be dereferenced.
    if (digests)
    {
      // The backing slot points at the per-file SHA-1 table.
      unsigned char sha[20];
      sha1_csum("alpha", 5, sha);
      EXPECT_EQ(0, memcmp((const void *)pack->backedSlot, sha, 20));
    }
    else
      EXPECT_EQ(pack->backedSlot, 1u);
    EXPECT_EQ(pack->data[1].data, (const char *)1) << "an empty file holds 1";
    EXPECT_EQ(pack->data[1].size, 0u);
    EXPECT_GT(pack->data[0].packOffset(), 28);
    add_vromfs(pack);
    EXPECT_EQ(read_mounted("a.txt"), "alpha");
    EXPECT_EQ(read_mounted("mid/empty.txt"), "");
    EXPECT_EQ(read_mounted("z/big.bin"), files[2].second);
    // Unmounting comes first, so that lookups no longer reach the pack when close_vromfs_pack
    // gives it up.
    remove_vromfs(pack);
    close_vromfs_pack(pack, defaultmem);
  }
  // Closing a null pack has to be accepted; a crash here is the only way this line can fail.
  close_vromfs_pack(nullptr, defaultmem);
}

TEST_F(VromfsPack, PackedOrMalformedDumpsAreNotPacks)
{
  LogCapture logs;
  // A pack is read in place, which a compressed body does not allow, so the open returns null.
  // Clearing the log between the two opens ties the count of 0 to the second one alone.
  for (VromfsPacking p : {VromfsPacking::ZLIB, VromfsPacking::ZSTD})
  {
    std::string path = writePack(files, wopt(p, true, true));
    EXPECT_EQ(open_vromfs_pack(path.c_str(), defaultmem), nullptr);
    EXPECT_EQ(logs.count("open_vromfs_pack <" + path + ">  failed"), 1);
    logs.clear();
    EXPECT_EQ(open_vromfs_pack(path.c_str(), defaultmem, DF_NO_MISSING_HOOK), nullptr);
    EXPECT_EQ(logs.count("failed"), 0) << "silent under DF_NO_MISSING_HOOK";
  }
  EXPECT_EQ(open_vromfs_pack(tmp.path("missing.pack").c_str(), defaultmem, DF_NO_MISSING_HOOK), nullptr);
  EXPECT_EQ(open_vromfs_pack(writePack(files, wopt(VromfsPacking::STORED)).c_str(), defaultmem), nullptr)
    << "a body without directory header has no directory size";

  std::string good = make_dump(files, wopt(VromfsPacking::STORED, true, true, true));
  const size_t bodyAt = body_at(good);
  // Each edit gets the dump and the body's offset b. The edits use the directory size at b + 32,
  // the data table offset at b + 16 and the digest table offset at b + 40, while the attribute
  // block offset is at 24 in the dump itself. Data entries are 16 bytes, so table + 20 is 16 + 4:
  // the second word of entry 1.
  struct Case
  {
    const char *what;
    void (*edit)(std::string &, size_t);
  } cases[] = {
    {"directory size past the body", [](std::string &d, size_t b) { set<uint32_t>(d, b + 32, get<uint32_t>(d, 8) + 1); }},
    {"directory size below the tables", [](std::string &d, size_t b) { set<uint32_t>(d, b + 32, 60); }},
    {"file past the body", [](std::string &d, size_t b) { set<uint32_t>(d, b + get<uint32_t>(d, b + 16) + 20, 0x7FFFFFF0); }},
    {"file cut short", [](std::string &d, size_t) { d.resize(d.size() - 200); }},
    {"digest table past the directory", [](std::string &d, size_t b) { set<int32_t>(d, b + 40, int32_t(get<uint32_t>(d, b + 32))); }},
    {"attribute block past the directory", [](std::string &d, size_t b) { set<int32_t>(d, 24, int32_t(get<uint32_t>(d, b + 32))); }},
  };
  for (const Case &c : cases)
  {
    // Every case starts from a fresh copy, so a refusal comes from that one edit.
    std::string d = good;
    c.edit(d, bodyAt);
    tmp.write("bad.pack", d);
    EXPECT_EQ(open_vromfs_pack(tmp.path("bad.pack").c_str(), defaultmem), nullptr) << c.what;
  }
}

TEST_F(VromfsPack, SingleFileImages)
{
  // Each character is the hex digit of its own offset, so offset 4 with size 6 must read as
  // "456789".
  tmp.write("real.bin", "0123456789abcdef");
  std::string real = tmp.path("real.bin");
  // The name is normalised when the image is made: "Dir/../" collapses and the case is lowered,
  // giving "link.txt".
  VirtualRomFsSingleFile *link = VirtualRomFsSingleFile::make_file_link(defaultmem, real.c_str(), 4, 6, "Dir/../Link.TXT");
  VirtualRomFsSingleFile *head = VirtualRomFsSingleFile::make_file_link(defaultmem, real.c_str(), 0, 3, "head.txt");
  char block[] = "memory block";
  // The last argument chooses between keeping the caller's pointer (false) and copying the bytes
  // (true). With false the block has to outlive the image.
  VirtualRomFsSingleFile *mem = VirtualRomFsSingleFile::make_mem_data(defaultmem, block, 6, "Mem.txt", false);
  VirtualRomFsSingleFile *copy = VirtualRomFsSingleFile::make_mem_data(defaultmem, block, 12, "copy.txt", true);
  VirtualRomFsSingleFile *unnamed = VirtualRomFsSingleFile::make_mem_data(defaultmem, block, 3, nullptr, true);
  EXPECT_TRUE(link->isValid());
  EXPECT_STREQ(link->getFilePath(), real.c_str());
  EXPECT_STREQ(link->files[0], "link.txt");
  EXPECT_EQ(head->data[0].packOffset(), -1) << "offset 0 is stored as -1";
  EXPECT_FALSE(mem->isValid()) << "memory-backed";
  EXPECT_EQ(mem->mtime, -1);
  for (VirtualRomFsData *fs : std::initializer_list<VirtualRomFsData *>{link, head, mem, copy, unnamed})
    add_vromfs(fs);
  // Changing the block after the images exist tells the two modes apart: mem must show the new
  // 'M', copy must still show 'm'.
  block[0] = 'M';
  EXPECT_EQ(read_mounted("link.txt"), "456789");
  EXPECT_EQ(read_mounted("head.txt"), "012");
  EXPECT_EQ(read_mounted("mem.txt"), "Memory") << "the caller's block";
  EXPECT_EQ(read_mounted("copy.txt"), "memory block") << "the inline copy";
  EXPECT_EQ(read_mounted("missing.txt"), "<missing>") << "an unnamed image does not disturb lookups";
  for (VirtualRomFsSingleFile *fs : {link, head, mem, copy, unnamed})
  {
    remove_vromfs(fs);
    fs->release();
  }
}

// The layout of downloaded packs: names from a 16-byte boundary, equal files sharing one data range.
TEST_F(VromfsPack, PackLayoutAlignsNamesAndStoresEqualFilesOnce)
{
  const FileList dup = {{"a.bin", "same bytes"}, {"b.txt", "other"}, {"c.bin", "same bytes"}};
  VromfsDumpWriteOptions o;
  o.packLayout = true;
  const std::string d = make_dump(dup, o);
  ASSERT_EQ(get<uint32_t>(d, 0), VROMFS_MAGIC_EXT);
  const size_t body = body_at(d);
  ASSERT_EQ(body, 24u);
  // The first name's offset is rounded up to 16: 48 + 8 * 3 = 72, plus 15 is 87, and masking the
  // low four bits gives 80.
  const uint32_t n = 3, namesStart = get<uint32_t>(d, body + 48);
  EXPECT_EQ(namesStart, (48 + 8 * n + 15) & ~15u);
  // Entries are 16 bytes apart, so + 0, + 16 and + 32 are the data offsets of a.bin, b.txt and
  // c.bin.
  const uint32_t dataOfs = get<uint32_t>(d, body + 16);
  EXPECT_EQ(get<uint32_t>(d, body + dataOfs), get<uint32_t>(d, body + dataOfs + 32)) << "c.bin shares a.bin's range";
  EXPECT_NE(get<uint32_t>(d, body + dataOfs), get<uint32_t>(d, body + dataOfs + 16));
  EXPECT_GT(get<int32_t>(d, body + 40), 0) << "with content digests";

  const std::string path = writePack(dup, o);
  VirtualRomFsPack *pack = open_vromfs_pack(path.c_str(), defaultmem);
  ASSERT_NE(pack, nullptr);
  add_vromfs(pack);
  // Sharing a range must not show to readers: c.bin still returns its full content under its own
  // name.
  for (auto &f : dup)
    EXPECT_EQ(read_mounted(f.first.c_str()), f.second) << f.first;
  remove_vromfs(pack);
  close_vromfs_pack(pack, defaultmem);
}
