#include "resUpdTestUtil.h"
#include <hash/tmv_sha1.h>
#include <ioSys/tmv_vromfsPack.h>
#include <memory/tmv_memBase.h>
#include <algorithm>
#include <map>

using namespace resupdtest;

namespace
{
using Files = std::map<std::string, std::string>; // sorted as the pack sorts them

// A pack in the downloaded layout, as tools make it.
std::string make_pack(const Files &files)
{
  VromfsDumpWriteOptions o;
  o.packLayout = true;
  return vromfs_dump_of({files.begin(), files.end()}, o);
}

// The list of a new pack: each file's size, 0 for a file whose bytes an earlier one holds (or an empty one).
void make_list(DataBlock &list, const Files &files)
{
  std::vector<std::string> seen;
  for (auto &f : files)
  {
    const bool dup = f.second.empty() || std::find(seen.begin(), seen.end(), f.second) != seen.end();
    list.addInt(f.first.c_str(), dup ? 0 : int(f.second.size()));
    seen.push_back(f.second);
  }
}

class VromfsPackUpdate : public ResUpdTest
{
protected:
  std::string pack() const { return tmp.path("data.vromfs.bin"); }

  // The entries of a pack file: name -> (offset in the file, size).
  std::map<std::string, Range> entries(const std::string &path)
  {
    std::map<std::string, Range> r;
    VirtualRomFsPack *p = open_vromfs_pack(path.c_str(), tmpmem);
    EXPECT_NE(p, nullptr);
    if (!p)
      return r;
    for (int i = 0; i < p->files.size(); i++)
      r[p->files[i]] = {size_t(p->data[i].packOffset()), p->data[i].size};
    close_vromfs_pack(p, tmpmem);
    return r;
  }
};
} // namespace

// The prepared pack, once the downloader's directory is in its zero region, reads back every kept file with its
// digest; changed and new files are zero, and the layout is the one of the real new pack.
TEST_F(VromfsPackUpdate, PreparedPackTakesTheNewDirectoryAndKeepsUnchangedFiles)
{
  const std::string same1 = bytes_of(1, 1000), same2 = bytes_of(2, 33), same3 = bytes_of(3, 4096);
  const Files oldFiles = {{"a.blk", same1}, {"b/c.bin", same2}, {"changed.txt", "old text"}, {"gone.dat", "bye"},
    {"z/last.bin", same3}, {"dup1", "twice"}, {"dup2", "twice"}};
  struct Case
  {
    const char *what;
    Files files;
  } cases[] = {
    {"odd count",
      {{"a.blk", same1}, {"b/c.bin", same2}, {"changed.txt", "new, longer text"}, {"new.bin", bytes_of(4, 77)},
        {"z/last.bin", same3}}},
    {"even count with duplicates",
      {{"a.blk", same1}, {"a2.blk", same1}, {"b/c.bin", same2}, {"changed.txt", "another"}, {"dup1", "twice"},
        {"dup2", "twice"}, {"empty", ""}, {"z/last.bin", same3}}},
  };
  for (const Case &c : cases)
  {
    write_file(pack(), make_pack(oldFiles));
    const std::string real = make_pack(c.files);
    write_file(tmp.path("real.vromfs.bin"), real);
    const auto realEntries = entries(tmp.path("real.vromfs.bin"));
    DataBlock list;
    make_list(list, c.files);
    LogCapture logs;
    ASSERT_EQ(patch_update_vromfs_pack(pack().c_str(), list), 1) << c.what;
    EXPECT_FALSE(file_exists(pack() + ".tmp"));

    // The same length as the real pack's body, and zeros up to its first file.
    std::string prepared = read_file(pack());
    ASSERT_EQ(prepared.size(), real.size() - 16) << c.what << ": the real pack ends in its body's digest";
    size_t firstData = prepared.size();
    for (auto &e : realEntries)
      if (e.second.size)
        firstData = std::min(firstData, e.second.ofs);
    EXPECT_EQ(prepared.substr(0, firstData), std::string(firstData, '\0')) << c.what;

    // The downloader's part: the new directory over the zero region.
    prepared.replace(0, firstData, real.substr(0, firstData));
    std::string expected = real.substr(0, real.size() - 16);
    for (auto &f : c.files)
    {
      // Kept: the old pack holds the file as it is, or (a duplicate) the file whose range it shares.
      auto old = oldFiles.find(f.first);
      const bool kept = (old != oldFiles.end() && old->second == f.second) || f.first == "a2.blk";
      if (!kept)
        expected = zero_range(expected, realEntries.at(f.first).ofs, realEntries.at(f.first).size);
    }
    EXPECT_TRUE(prepared == expected) << c.what;
    write_file(pack(), prepared);

    VirtualRomFsPack *p = open_vromfs_pack(pack().c_str(), tmpmem);
    ASSERT_NE(p, nullptr) << c.what;
    add_vromfs(p);
    int i = 0;
    for (auto &f : c.files)
    {
      if (expected.compare(realEntries.at(f.first).ofs, f.second.size(), f.second) == 0)
      {
        FullFileLoadCB crd(nullptr);
        ASSERT_TRUE(crd.open(f.first.c_str(), DF_READ | DF_VROM_ONLY)) << f.first;
        std::string back(f.second.size(), '\0');
        EXPECT_EQ(crd.tryRead(back.data(), int(back.size())), int(back.size()));
        EXPECT_TRUE(back == f.second) << f.first;
        unsigned char sha[20];
        sha1_csum(f.second.data(), int(f.second.size()), sha);
        EXPECT_EQ(memcmp((const char *)p->backedSlot + 20 * i, sha, 20), 0) << f.first;
      }
      i++;
    }
    remove_vromfs(p);
    close_vromfs_pack(p, tmpmem);
    EXPECT_EQ(logs.count("results: new files="), 1);
  }
}

TEST_F(VromfsPackUpdate, NothingIsWrittenWhenNothingChangedOrThereIsNoPack)
{
  const Files files = {{"a", bytes_of(5, 100)}, {"b", bytes_of(5, 100)}, {"c", "ccc"}};
  write_file(pack(), make_pack(files));
  const std::string before = read_file(pack());
  DataBlock list;
  make_list(list, files);
  LogCapture logs;
  EXPECT_EQ(patch_update_vromfs_pack(pack().c_str(), list), 0) << "the duplicate's 0 matches any size";
  EXPECT_EQ(logs.count("nothing changed in vromfs pack"), 1);
  EXPECT_TRUE(read_file(pack()) == before);

  EXPECT_EQ(patch_update_vromfs_pack(tmp.path("none.vromfs.bin").c_str(), list), 0);
  EXPECT_EQ(logs.count("old vromfs pack doesn't exist at"), 1);
  write_file(tmp.path("junk.bin"), "not a pack at all");
  EXPECT_EQ(patch_update_vromfs_pack(tmp.path("junk.bin").c_str(), list), 0);
  EXPECT_EQ(logs.count("failed to open old vromfs pack"), 1);

  // A size that is not a count of bytes: the list is refused.
  DataBlock bad;
  bad.addInt("a", 100);
  bad.addStr("b", "100");
  EXPECT_EQ(patch_update_vromfs_pack(pack().c_str(), bad), -1);
  EXPECT_EQ(logs.count("bad file list entry b"), 1);
  EXPECT_TRUE(read_file(pack()) == before);
}

TEST_F(VromfsPackUpdate, AFileChangedInSizeIsZeroAndTheOthersKeepTheirBytes)
{
  const Files oldFiles = {{"one", bytes_of(6, 500)}, {"two", bytes_of(7, 300)}, {"three", bytes_of(8, 20)}, {"void", ""}};
  Files newFiles = oldFiles;
  newFiles["two"] = bytes_of(9, 301);
  // Found, but an empty file cannot be mapped: zeros of the listed size keep the later offsets.
  newFiles["void"] = bytes_of(10, 7);
  write_file(pack(), make_pack(oldFiles));
  DataBlock list;
  make_list(list, newFiles);
  patch_update_game_resources_verbose = 1;
  LogCapture logs;
  ASSERT_EQ(patch_update_vromfs_pack(pack().c_str(), list), 1);
  EXPECT_EQ(logs.count("size mismatch for two: old size 300 vs new size 301"), 1);
  EXPECT_EQ(logs.count("new files=0, same files=2, changed files=2, unique files=4"), 1);
  const std::string real = make_pack(newFiles);
  write_file(tmp.path("real.bin"), real);
  const auto at = entries(tmp.path("real.bin"));
  const std::string prepared = read_file(pack());
  EXPECT_TRUE(prepared.substr(at.at("one").ofs, 500) == newFiles["one"]);
  EXPECT_TRUE(prepared.substr(at.at("three").ofs, 20) == newFiles["three"]);
  EXPECT_EQ(prepared.substr(at.at("two").ofs, 301), std::string(301, '\0'));
  EXPECT_EQ(prepared.substr(at.at("void").ofs, 7), std::string(7, '\0'));
  EXPECT_EQ(prepared.size(), real.size() - 16);
}
