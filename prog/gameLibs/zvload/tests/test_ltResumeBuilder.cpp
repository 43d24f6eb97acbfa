/*
 * Builds resume records from files on disk and a set of good pieces, and checks their lists, their
 * fixed keys and that the disk storage accepts them. The Builder fixture makes a manifest, derives
 * the torrent and the storage layout from it so that all three agree on files and pads, and
 * creates the game files at the right size and time. Tests then change the wanted set, the good
 * pieces, the files or the stop event before they call the builder. Wanted files are indexed by
 * manifest, the record's lists by storage file with pads included.
 */
#include "zvd_ltDiskTestUtil.h"
#include "zvd_ltResumeBuilder.h"
#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <zovix2/zv_fs.h>
#include <unistd.h>

namespace lt = libtorrent;
using zvdtest::DiskFile;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
constexpr int L = 16384;
// Storage files: a (1 piece), pad, b (2 pieces), pad, c (1 piece), last (3 pieces); 7 pieces.
const std::vector<DiskFile> FILES = {{"a.bin", 100}, {"d/b.bin", L + 5}, {"c.bin", L}, {"d/e/last.bin", 2 * L + 1}};
const int64_t TIME = 1500000000;

// The torrent of the manifest's info dictionary: the files of the layout in its order, pads marked "p".
std::shared_ptr<lt::torrent_info> make_torrent(const ZvdZvp &z)
{
  const lt::file_storage fs = zvdtest::make_layout(z);
  lt::entry info(lt::entry::dictionary_t);
  info["name"] = "root";
  info["piece length"] = z.pieceLength;
  // One 20-byte SHA-1 per piece, as the info dictionary requires. The value is a filler, since the
  // file contents are not hashed here.
  info["pieces"] = std::string(size_t(fs.num_pieces()) * 20, 'h');
  lt::entry::list_type files;
  for (int i = 0; i < fs.num_files(); ++i)
  {
    lt::entry f(lt::entry::dictionary_t);
    f["length"] = fs.file_size(lt::file_index_t(i));
    lt::entry::list_type path;
    // The root name is cut off because info["name"] already supplies it. The rest is split at the
    // slashes, since a torrent stores paths as lists: "d/e/last.bin" becomes d, e and last.bin.
    std::string rest = zvd_lt_path_below_root(fs.file_path(lt::file_index_t(i)));
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1))
      path.emplace_back(rest.substr(0, slash));
    path.emplace_back(rest);
    f["path"] = path;
    if (fs.pad_file_at(lt::file_index_t(i)))
      f["attr"] = "p";
    files.emplace_back(f);
  }
  info["files"] = files;
  lt::entry t(lt::entry::dictionary_t);
  t["info"] = info;
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), t);
  return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}

// Members are initialised in the order they are declared, and some depend on earlier ones: game on
// dir, torrent and layout on zvp. Keep that order when adding fields.
struct Builder
{
  TempDir dir;
  ZvdZvp zvp = zvdtest::make_zvp(FILES, L);
  std::shared_ptr<lt::torrent_info> torrent = make_torrent(zvp);
  lt::file_storage layout = zvdtest::make_layout(zvp);
  ZvPath game{dir / "game"};
  ZvdBitset wanted;
  ZvEvent stop;

  Builder()
  {
    wanted.reset(FILES.size());
    for (size_t i = 0; i < FILES.size(); ++i)
      wanted.set(i);
    for (const DiskFile &f : FILES)
      put("game/" + f.path, f.size);
  }
  void put(const std::string &name, int64_t size)
  {
    dir.write(name, "");
    // Extends the empty file with zeros, which is enough because the records depend on size and
    // time. The time is set afterwards, as truncate changes it.
    EXPECT_EQ(truncate((dir / name).c_str(), size), 0);
    ZvFs::setFileTime(ZvPath(dir / name), TIME);
  }
  // An empty good set stands for seeding, where each piece of a wanted file is claimed. The cache
  // folder is consulted only when a pointer is given.
  lt::entry build(const ZvdBitset &good, const ZvPath *cache = nullptr)
  {
    lt::entry e(lt::entry::dictionary_t);
    EXPECT_TRUE(zvd_create_lt_resume_entry(e, game, *torrent, layout, wanted, good, stop, cache));
    return e;
  }
};

// Each inner list is size, time and a flag that is 1 for a file counted as complete.
std::vector<std::vector<int64_t>> sizes_of(lt::entry &e)
{
  std::vector<std::vector<int64_t>> out;
  for (const lt::entry &item : e["file sizes"].list())
  {
    std::vector<int64_t> v;
    for (const lt::entry &x : item.list())
      v.push_back(x.integer());
    out.push_back(v);
  }
  return out;
}

std::vector<int64_t> ints(lt::entry &list)
{
  std::vector<int64_t> out;
  for (const lt::entry &x : list.list())
    out.push_back(x.integer());
  return out;
}
} // namespace

TEST(ZvdLtResumeBuilder, SeedingRecordClaimsEveryPieceOfWantedFiles)
{
  Builder b;
  // Manifest index 2 is c.bin, which is entry 4 in the record's lists and owns piece 3.
  b.wanted.set(2, false);
  unlink((b.dir / "game/d/e/last.bin").c_str());
  lt::entry e = b.build(ZvdBitset());
  ASSERT_EQ(e["mapped_files"].list().size(), 6u);
  EXPECT_EQ(e["mapped_files"].list()[0].string(), "root/a.bin");
  EXPECT_EQ(e["mapped_files"].list()[5].string(), "root/d/e/last.bin");
  EXPECT_EQ(ints(e["file_priority"]), (std::vector<int64_t>{1, 0, 1, 0, 0, 1}));
  const std::vector<std::vector<int64_t>> want = {
    {100, TIME, 1},
    {L - 100, 0, 0},      // pad: the torrent's size and time
    {L + 5, TIME, 1},
    {L - 5, 0, 0},
    {L, TIME, 0},         // not wanted
    {0, 0, 1},            // wanted, absent from disk
  };
  EXPECT_EQ(sizes_of(e), want);
  // Only piece 3 of the unwanted c.bin is 0. Pieces 4 to 6 are claimed although last.bin was
  // deleted: without a good set the disk does not decide which pieces are claimed.
  EXPECT_EQ(e["pieces"].string(), std::string("\3\3\3\0\3\3\3", 7));
  EXPECT_EQ(e["blocks per piece"].integer(), 1);
}

TEST(ZvdLtResumeBuilder, MissingGoodPieceMakesItsFileIncomplete)
{
  Builder b;
  ZvdBitset good;
  good.reset(7);
  // Piece 2 is left out. It is the second piece of b.bin, storage entry 2, so that file alone
  // loses its complete flag.
  for (size_t p : {0, 1, 3, 4, 5, 6})
    good.set(p);
  lt::entry e = b.build(good);
  const std::vector<std::vector<int64_t>> s = sizes_of(e);
  EXPECT_EQ(s[0][2], 1);
  EXPECT_EQ(s[2][2], 0);
  EXPECT_EQ(s[5][2], 1);
  EXPECT_EQ(e["pieces"].string(), std::string("\3\3\0\3\3\3\3", 7));

  // A good set shorter than the pieces counts the pieces beyond it as missing.
  good.reset(5);
  for (size_t p = 0; p < 5; ++p)
    good.set(p);
  lt::entry f = b.build(good);
  EXPECT_EQ(sizes_of(f)[5][2], 0);
  EXPECT_EQ(f["pieces"].string(), std::string("\3\3\3\3\3\0\0", 7));

  // An incomplete file is looked for in the cache folder when it is not in the game folder.
  unlink((b.dir / "game/d/e/last.bin").c_str());
  // 77 differs from the file's real size of 32769, so finding it in the record proves that the
  // cache copy was read.
  b.put("cache/d/e/last.bin", 77);
  const ZvPath cache(b.dir / "cache");
  lt::entry g = b.build(good, &cache);
  EXPECT_EQ(sizes_of(g)[5], (std::vector<int64_t>{77, TIME, 0}));
}

TEST(ZvdLtResumeBuilder, FixedKeysAreByteExact)
{
  Builder b;
  // The byte already in the buffer must survive: the record is appended, and the text to search
  // starts behind it.
  zv::bytes out = {'x'};
  ASSERT_TRUE(zvd_create_lt_resume(out, b.game, *b.torrent, b.layout, b.wanted, b.stop));
  ASSERT_EQ(out[0], 'x');
  const std::string text(out.begin() + 1, out.end());
  // Bencoded key and value in one string: the key's length, the key, then i0e for the integer 0.
  // Searching for the pair catches a changed type as well as a changed value.
  const char *fixed[] = {
    "11:active_timei0e",
    "12:auto_managedi0e",
    "16:blocks per piecei1e",
    "19:download_rate_limiti0e",
    "11:file-format22:libtorrent resume file",
    "12:file-versioni1e",
    "13:finished_timei0e",
    "18:libtorrent-version8:1.1.13.0",
    "15:max_connectionsi2147483647e",
    "11:max_uploadsi2147483647e",
    "15:num_downloadersi0e",
    "9:num_seedsi0e",
    "6:pausedi0e",
    "9:seed_modei0e",
    "12:seeding_timei0e",
    "19:sequential_downloadi0e",
    "13:super_seedingi0e",
    "16:total_downloadedi0e",
    "14:total_uploadedi0e",
    "8:trackersle",
    "17:upload_rate_limiti0e",
  };
  for (const char *key : fixed)
    EXPECT_NE(text.find(key), std::string::npos) << key;
  // The hash is 20 raw bytes and may contain zeros, so it is joined and searched as a std::string
  // with its own length.
  const std::string hash = "9:info-hash20:" + b.torrent->info_hashes().v1.to_string();
  EXPECT_NE(text.find(hash), std::string::npos);
}

TEST(ZvdLtResumeBuilder, BlocksPerPieceFollowThePieceLength)
{
  for (int len : {16384, 32768, 65536})
  {
    ZvdZvp z = zvdtest::make_zvp({{"a.bin", 100}}, len);
    auto t = make_torrent(z);
    lt::entry e(lt::entry::dictionary_t);
    ZvdBitset wanted;
    // Sized but with no bit set, so no file is wanted and the missing game folder does not make
    // the call fail.
    wanted.reset(1);
    ZvEvent stop;
    ASSERT_TRUE(zvd_create_lt_resume_entry(e, ZvPath("/nonexistent"), *t, zvdtest::make_layout(z), wanted,
      ZvdBitset(), stop, nullptr));
    EXPECT_EQ(e["blocks per piece"].integer(), len / 16384) << len;
  }
}

// The fixed keys are set before the stop event is looked at, so a stopped call returns false and
// leaves them in the entry without the file and piece lists. The variant that writes bytes gives
// out nothing in that case.
TEST(ZvdLtResumeBuilder, StopBeforeTheCallGivesOnlyTheFixedKeys)
{
  Builder b;
  b.stop.set();
  lt::entry e(lt::entry::dictionary_t);
  EXPECT_FALSE(zvd_create_lt_resume_entry(e, b.game, *b.torrent, b.layout, b.wanted, ZvdBitset(), b.stop, nullptr));
  for (const char *key : {"mapped_files", "file_priority", "file sizes", "pieces"})
    EXPECT_EQ(e.find_key(key), nullptr) << key;
  EXPECT_NE(e.find_key("file-format"), nullptr);
  zv::bytes out;
  EXPECT_FALSE(zvd_create_lt_resume(out, b.game, *b.torrent, b.layout, b.wanted, b.stop));
  EXPECT_TRUE(out.empty());
}

TEST(ZvdLtResumeBuilder, SeedingRecordLoadsIntoTheStorage)
{
  Builder b;
  zv::bytes out;
  ASSERT_TRUE(zvd_create_lt_resume(out, b.game, *b.torrent, b.layout, b.wanted, b.stop));
  lt::error_code ec;
  // The node points into out, so out must stay unchanged and alive until verifyResume is done.
  const lt::bdecode_node node = lt::bdecode(out, ec);
  ASSERT_FALSE(ec);
  ZvPath cache(b.dir / "cache");
  bool sparse = true, fat32 = false;
  LtDisk disk(b.zvp, b.game, cache, sparse, fat32);
  LogCapture log;
  // The layout has to be set up first, because verifyResume compares the record with its files and
  // pieces.
  ASSERT_TRUE(disk.init(2, b.layout, nullptr)) << log.all();
  lt::storage_error err;
  ASSERT_TRUE(disk.verifyResume(node, err)) << err.ec.message();
  for (uint32_t m = 0; m < 4; ++m)
    EXPECT_TRUE(disk.isFileComplete(m)) << m;
}
