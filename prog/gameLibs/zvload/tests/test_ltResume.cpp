/*
 * Feeds resume records to the disk storage and checks what it accepts, which files and pieces it
 * then holds as complete, and what it writes back. Most tests build a good record for a small
 * four-file layout, put matching files into the game folder, change one thing, bencode and decode
 * the record, and call verifyResume. Records index files in storage order, where pads count, while
 * isFileComplete takes the manifest index, where they don't: c.bin is 3 in the one and 2 in the
 * other. Accepted partial files are then completed by writing pieces, and records from writeResume
 * are loaded into a second storage.
 */
#include "zvd_ltDiskTestUtil.h"
#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <zovix2/zv_fs.h>
#include <functional>

namespace lt = libtorrent;
using zvdtest::DiskFile;
using zvdtest::DiskFixture;
using zvdtest::LogCapture;

namespace
{
// Storage files: a.bin, d/b.bin, pad 12, c.bin, pad 11, d/e/last.bin; pieces 0 | 1 2 | 3 | 4 5 6.
const std::vector<DiskFile> FOUR = {{"a.bin", 16}, {"d/b.bin", 20}, {"c.bin", 5}, {"d/e/last.bin", 33}};
// Shared by the files on disk and the records, so a time mismatch appears only where a test
// changes one side.
const int64_t TIME = 1500000000;

// The node keeps pointers into buf instead of copying the data, so the two have to live together.
// Moving the struct keeps the vector's memory in place; a copy's node would still point into the
// first buffer. Calls of the form decode(x).node work because the temporary lives until the whole
// expression ends.
struct Decoded
{
  std::vector<char> buf;
  lt::bdecode_node node;
};

Decoded decode(const lt::entry &e)
{
  Decoded d;
  lt::bencode(std::back_inserter(d.buf), e);
  lt::error_code ec;
  d.node = lt::bdecode(d.buf, ec);
  return d;
}

// A record of the four files as the builder makes it: each file with the given size and time, the pieces given.
lt::entry record(const std::string &pieces, const std::vector<std::pair<int64_t, int64_t>> &sizes)
{
  // The sizes are indexed by storage file, so six pairs are needed, pads included. Pads get
  // priority 0 and the real files 1.
  lt::entry r(lt::entry::dictionary_t);
  const char *paths[] = {"root/a.bin", "root/d/b.bin", "root/.pad/12", "root/c.bin", "root/.pad/11", "root/d/e/last.bin"};
  lt::entry::list_type mapped, prio, fileSizes;
  for (int i = 0; i < 6; ++i)
  {
    mapped.emplace_back(paths[i]);
    const bool pad = i == 2 || i == 4;
    prio.emplace_back(pad ? 0 : 1);
    lt::entry::list_type item;
    item.emplace_back(sizes[size_t(i)].first);
    item.emplace_back(sizes[size_t(i)].second);
    item.emplace_back(0);
    fileSizes.emplace_back(item);
  }
  r["mapped_files"] = mapped;
  r["file_priority"] = prio;
  r["file sizes"] = fileSizes;
  r["pieces"] = pieces;
  return r;
}

std::vector<std::pair<int64_t, int64_t>> all_present()
{
  // Entries 2 and 4 are the pads, which have a size but no time because they don't exist on disk.
  return {{16, TIME}, {20, TIME}, {12, 0}, {5, TIME}, {11, 0}, {33, TIME}};
}

// Puts the real files where a finished download would have them, without the pads. The time is set
// after the write, since writing would replace it with the current time.
void put_game_files(DiskFixture &f)
{
  for (const DiskFile &d : FOUR)
  {
    f.dir.write("game/" + d.path, std::string(size_t(d.size), 'g'));
    ZvFs::setFileTime(ZvPath(f.dir / ("game/" + d.path)), TIME);
  }
}
} // namespace

// Each case breaks one part of a record that would otherwise load, so the expected error can come
// from that change alone. The error must name no file (-1), because the record itself is at fault
// rather than a file on disk. A null log means the case expects no particular log line.
TEST(ZvdLtResume, ChecksRefuseBadRecords)
{
  struct Case
  {
    const char *what;
    std::function<void(lt::entry &)> change;
    lt::errors::error_code_enum error;
    const char *log;
  } cases[] = {
    {"no files", [](lt::entry &r) { r.dict().erase("mapped_files"); }, lt::errors::no_files_in_resume_data,
      "No files in resume info"},
    {"files not a list", [](lt::entry &r) { r["mapped_files"] = "x"; }, lt::errors::no_files_in_resume_data,
      "No files in resume info"},
    {"empty files", [](lt::entry &r) { r["mapped_files"] = lt::entry::list_type(); },
      lt::errors::no_files_in_resume_data, "No files in resume info"},
    {"no priorities", [](lt::entry &r) { r.dict().erase("file_priority"); }, lt::errors::no_files_in_resume_data,
      "No file priorities in resume info"},
    {"no sizes", [](lt::entry &r) { r["file sizes"] = lt::entry::list_type(); },
      lt::errors::no_files_in_resume_data, "No file sizes in resume info"},
    {"lengths differ", [](lt::entry &r) { r["file_priority"].list().pop_back(); },
      lt::errors::mismatching_number_of_files, nullptr},
    {"blocks per piece missing",
      [](lt::entry &r) {
        // The entry is well formed, but without "blocks per piece" its mask can't be turned into
        // bytes.
        lt::entry u;
        u["piece"] = 1;
        u["bitmask"] = "\x01";
        r["unfinished"].list().push_back(u);
      },
      lt::errors::invalid_blocks_per_piece, "Block per piece not found in resume"},
    {"blocks per piece 0",
      [](lt::entry &r) {
        r["blocks per piece"] = 0;
        // The list is empty, yet its presence alone makes the block count matter.
        r["unfinished"] = lt::entry::list_type();
      },
      lt::errors::invalid_blocks_per_piece, "Block per piece not found in resume"},
    {"blocks per piece above the piece length",
      [](lt::entry &r) {
        // Pieces here are 16 bytes long, so 17 blocks would be less than one byte each.
        r["blocks per piece"] = 17;
        r["unfinished"] = lt::entry::list_type();
      },
      lt::errors::invalid_blocks_per_piece, "Block per piece not found in resume"},
    {"negative unfinished piece",
      [](lt::entry &r) {
        r["blocks per piece"] = 1;
        lt::entry u;
        u["piece"] = -1;
        u["bitmask"] = "\x01";
        r["unfinished"].list().push_back(u);
      },
      lt::errors::invalid_piece_index, nullptr},
    {"unfinished piece out of range",
      [](lt::entry &r) {
        r["blocks per piece"] = 1;
        lt::entry u;
        // The layout has 97 bytes, which makes seven pieces numbered 0 to 6, so 7 is the first
        // index out of range.
        u["piece"] = 7;
        r["unfinished"].list().push_back(u);
      },
      lt::errors::invalid_piece_index, nullptr},
    {"unfinished piece missing",
      [](lt::entry &r) {
        r["blocks per piece"] = 1;
        r["unfinished"].list().push_back(lt::entry(lt::entry::dictionary_t));
      },
      lt::errors::invalid_piece_index, nullptr},
  };
  for (const Case &c : cases)
  {
    // Every case gets a new fixture, because loading a record can move files and change the
    // storage's state.
    DiskFixture f(FOUR, 16);
    put_game_files(f);
    lt::entry r = record(std::string(7, '\3'), all_present());
    c.change(r);
    Decoded d = decode(r);
    LogCapture log;
    lt::storage_error err;
    EXPECT_FALSE(f.disk->verifyResume(d.node, err)) << c.what;
    EXPECT_EQ(err.ec, lt::errors::make_error_code(c.error)) << c.what;
    EXPECT_EQ(err.file(), lt::file_index_t(-1)) << c.what;
    EXPECT_EQ(err.operation, lt::operation_t::check_resume) << c.what;
    if (c.log)
    {
      EXPECT_TRUE(log.has(c.log)) << c.what;
    }
  }
  DiskFixture f(FOUR, 16);
  lt::storage_error err;
  // A record whose root is a list instead of a dictionary is refused like one without files.
  EXPECT_FALSE(f.disk->verifyResume(decode(lt::entry(lt::entry::list_t)).node, err));
  EXPECT_EQ(err.ec, lt::errors::make_error_code(lt::errors::no_files_in_resume_data));
}

TEST(ZvdLtResume, SizeAndTimeOfEachWantedFileAreCompared)
{
  struct Case
  {
    const char *what;
    // Storage index, pads counted: 1 is b.bin, 3 is c.bin and 5 is last.bin.
    int storage;
    int64_t size, time;
    lt::errors::error_code_enum error;
    const char *log;
  } cases[] = {
    {"size", 1, 21, TIME, lt::errors::mismatching_file_size, "File %s size 20 mismatch with resume info size 21"},
    {"time", 3, 5, TIME + 2, lt::errors::mismatching_file_timestamp,
      "File %s time 1500000000 mismatch with resume info time 1500000002"},
    {"missing", 5, 0, 0, lt::errors::mismatching_file_size, nullptr},
  };
  for (const Case &c : cases)
  {
    DiskFixture f(FOUR, 16);
    put_game_files(f);
    if (std::string(c.what) == "missing")
      unlink((f.dir / "game/d/e/last.bin").c_str());
    auto sizes = all_present();
    // One entry of the record is made to disagree with the disk. For the missing file the record
    // claims the full 33 bytes, so its absence counts as a wrong size and not as an error of its
    // own.
    sizes[size_t(c.storage)] = {std::string(c.what) == "missing" ? 33 : c.size, c.time};
    lt::storage_error err;
    LogCapture log;
    EXPECT_FALSE(f.disk->verifyResume(decode(record(std::string(7, '\3'), sizes)).node, err)) << c.what;
    EXPECT_EQ(err.ec, lt::errors::make_error_code(c.error)) << c.what;
    EXPECT_EQ(err.file(), lt::file_index_t(c.storage)) << c.what;
    EXPECT_EQ(err.operation, lt::operation_t::check_resume);
    if (c.log)
    {
      std::string line = c.log;
      // From storage index to manifest index: 1 stays 1, and 3 becomes 2 because one pad lies
      // before c.bin. The missing file has no log line, so index 5 does not get here.
      const ZvPath p(f.dir / ("game/" + FOUR[size_t(c.storage == 1 ? 1 : 2)].path));
      line.replace(line.find("%s"), 2, p.str());
      EXPECT_TRUE(log.has(line)) << log.all();
    }
  }
}

TEST(ZvdLtResume, CompleteFilesAreMarkedAndGetTheirTime)
{
  DiskFixture f(FOUR, 16);
  put_game_files(f);
  for (const DiskFile &d : FOUR)
    ZvFs::setFileTime(ZvPath(f.dir / ("game/" + d.path)), TIME);
  // libtorrent's own byte 1 counts as present like 3.
  lt::storage_error err;
  LogCapture log;
  ASSERT_TRUE(f.disk->verifyResume(decode(record("\1\3\1\3\3\3\3", all_present())).node, err)) << err.ec.message();
  EXPECT_TRUE(log.has("Inited LT-storage from resume for "));
  // The loop runs over manifest indices, so four files cover the six storage entries.
  for (uint32_t m = 0; m < 4; ++m)
    EXPECT_TRUE(f.disk->isFileComplete(m)) << m;
  for (int64_t p = 0; p < 7; ++p)
    EXPECT_TRUE(f.disk->isPieceComplete(p)) << p;
  // Complete files are read from the game folder and never written.
  EXPECT_EQ(f.read(3, 0, 6), std::string(5, 'g') + std::string(1, '\0'));
  EXPECT_EQ(f.write(3, 0, "x"), -1);
  // Files taken as complete from a record raise no file event; only a file finished by a download
  // does.
  EXPECT_EQ(f.fileEvents(), 0u);
}

TEST(ZvdLtResume, PartialFilesMoveIntoTheCacheWithoutTheTimeCheck)
{
  DiskFixture f(FOUR, 16);
  put_game_files(f);
  auto sizes = all_present();
  // b.bin covers pieces 1 and 2, and the record below leaves out piece 2. The string there is
  // built with an explicit length, as it would otherwise end at the zero byte.
  sizes[1].second = 12345; // b.bin is partial: its time is not compared
  lt::storage_error err;
  ASSERT_TRUE(f.disk->verifyResume(decode(record(std::string("\3\3\0\3\3\3\3", 7), sizes)).node, err))
    << err.ec.message();
  EXPECT_FALSE(f.disk->isFileComplete(1));
  EXPECT_FALSE(f.dir.exists("game/d/b.bin"));
  EXPECT_EQ(f.dir.read("cache/d/b.bin"), std::string(20, 'g'));
  EXPECT_TRUE(f.disk->isFileComplete(0));
  EXPECT_TRUE(f.disk->isPieceComplete(1));
  EXPECT_FALSE(f.disk->isPieceComplete(2));
  // The missing piece arrives: the file moves back with one event.
  EXPECT_EQ(f.write(2, 0, std::string(4, 'n')), 4);
  // Piece 2 holds the last 4 bytes of b.bin and 12 bytes of padding. Only the 4 real bytes were
  // written, and that is enough to complete it.
  EXPECT_TRUE(f.disk->pieceComplete(2));
  EXPECT_EQ(f.dir.read("game/d/b.bin"), std::string(16, 'g') + "nnnn");
  EXPECT_EQ(f.fileEvents(), 1u);

  // Without a cache folder a partial file stays in place and its time is compared.
  DiskFixture g(FOUR, 16, 4, false);
  put_game_files(g);
  // The same record as above, with the wrong time 12345 for b.bin, is refused here: with no cache
  // folder to move into, the file is treated like a complete one and its time counts.
  EXPECT_FALSE(g.disk->verifyResume(decode(record(std::string("\3\3\0\3\3\3\3", 7), sizes)).node, err));
  EXPECT_EQ(err.ec, lt::errors::make_error_code(lt::errors::mismatching_file_timestamp));
}

TEST(ZvdLtResume, UnwantedFilesAreNotChecked)
{
  DiskFixture f(FOUR, 16);
  put_game_files(f);
  unlink((f.dir / "game/c.bin").c_str());
  lt::entry r = record(std::string(7, '\3'), all_present());
  // c.bin is gone from disk although the record still gives its size and claims its piece.
  // Priority 0 makes the storage skip the comparison, so the record loads and c.bin is simply not
  // complete.
  r["file_priority"].list()[3] = 0;
  lt::storage_error err;
  EXPECT_TRUE(f.disk->verifyResume(decode(r).node, err)) << err.ec.message();
  EXPECT_FALSE(f.disk->isFileComplete(2));
  EXPECT_TRUE(f.disk->isFileComplete(3));
}

TEST(ZvdLtResume, RecordWithoutPiecesLeavesEverythingMissing)
{
  DiskFixture f(FOUR, 16);
  // No game file was written, so the record gives size 0 and time 0 for the four real files; the
  // pads keep their sizes.
  lt::entry r = record("", {{0, 0}, {0, 0}, {12, 0}, {0, 0}, {11, 0}, {0, 0}});
  r.dict().erase("pieces");
  LogCapture log;
  lt::storage_error err;
  EXPECT_TRUE(f.disk->verifyResume(decode(r).node, err)) << err.ec.message();
  EXPECT_TRUE(log.has("Resume info with no piece status"));
  for (int64_t p = 0; p < 7; ++p)
    EXPECT_FALSE(f.disk->isPieceComplete(p));
  // A longer "pieces" string than the torrent has pieces is cut.
  r["pieces"] = std::string(20, '\0');
  EXPECT_TRUE(f.disk->verifyResume(decode(r).node, err));
}

// The lowest bit of a mask stands for the first block, and a block counts only for its bytes of
// real file data. For x.bin the blocks are worth 4, 4, 2 and 0 bytes, so mask 0x0F gives 10 and
// 0x04 gives 2. A mask of the wrong length adds nothing but does not fail the call.
TEST(ZvdLtResume, UnfinishedPiecesCountTheirWrittenBlocks)
{
  // Piece length 16, 4 blocks of 4 bytes; piece 0 holds 10 bytes of x.bin (two and a half blocks).
  struct Case
  {
    const char *what;
    std::string mask;
    int64_t piece;
    uint32_t bytes;
  } cases[] = {
    {"two and a half blocks, bit 3 ignored", "\x0F", 0, 10},
    {"first block", "\x01", 0, 4},
    {"third block is the half one", "\x04", 0, 2},
    {"full piece", "\x0F", 1, 16},
    {"wrong length", std::string("\x0F\x0F", 2), 1, 0},
    {"empty", "", 1, 0},
  };
  for (const Case &c : cases)
  {
    DiskFixture f({{"x.bin", 10}, {"y.bin", 16}}, 16);
    lt::entry r(lt::entry::dictionary_t);
    r["blocks per piece"] = 4;
    lt::entry u;
    u["piece"] = c.piece;
    u["bitmask"] = c.mask;
    r["unfinished"].list().push_back(u);
    lt::storage_error err;
    EXPECT_TRUE(f.disk->initPartialPiecesFromResume(decode(r).node, err)) << c.what;
    EXPECT_EQ(f.disk->pieceBytes(c.piece), c.bytes) << c.what;
  }
  // 16 blocks per piece take two bitmask bytes.
  DiskFixture f({{"x.bin", 16}}, 16);
  lt::entry r(lt::entry::dictionary_t);
  r["blocks per piece"] = 16;
  lt::entry u;
  u["piece"] = 0;
  // Eight bits from the first byte and one from the second make nine blocks, each 16 / 16 = 1 byte
  // long.
  u["bitmask"] = std::string("\xFF\x01", 2);
  r["unfinished"].list().push_back(u);
  lt::storage_error err;
  EXPECT_TRUE(f.disk->initPartialPiecesFromResume(decode(r).node, err));
  EXPECT_EQ(f.disk->pieceBytes(0), 9u);
}

TEST(ZvdLtResume, WrittenRecordLoadsBack)
{
  DiskFixture f(FOUR, 16);
  EXPECT_EQ(f.write(0, 0, std::string(16, 'a')), 16);
  EXPECT_TRUE(f.disk->pieceComplete(0));
  EXPECT_EQ(f.write(1, 0, std::string(16, 'b')), 16);
  // False does not mean the piece was refused: the record below marks piece 1 with 3. b.bin still
  // lacks piece 2, so no file was finished.
  EXPECT_FALSE(f.disk->pieceComplete(1));
  EXPECT_EQ(f.write(4, 0, std::string(16, 'c')), 16);

  lt::entry saved(lt::entry::dictionary_t);
  // Shorter than the seven pieces on purpose: the storage has to extend the string to one byte per
  // piece.
  saved["pieces"] = std::string("\1\0\0", 3);
  f.disk->writeResume(saved);
  const lt::entry::list_type &sizes = saved["file sizes"].list();
  ASSERT_EQ(sizes.size(), 6u);
  // A time of -1 means it is not compared, as partial files have whatever time the last write gave
  // them. They already have their full length, 20 and 33. a.bin was written a moment ago but shows
  // TIME, so finishing a file also sets its time. Pads and the untouched c.bin are 0 and 0.
  const int64_t want[6][2] = {{16, TIME}, {20, -1}, {0, 0}, {0, 0}, {0, 0}, {33, -1}};
  for (size_t i = 0; i < 6; ++i)
  {
    // Size and time only, without the third value that record() adds; the load below shows that
    // two values are enough.
    ASSERT_EQ(sizes[i].list().size(), 2u);
    EXPECT_EQ(sizes[i].list()[0].integer(), want[i][0]) << i;
    if (want[i][1] != -1)
    {
      EXPECT_EQ(sizes[i].list()[1].integer(), want[i][1]) << i;
    }
  }
  // One byte per piece: libtorrent's bytes stay, fully complete pieces are 3.
  EXPECT_EQ(saved["pieces"].string(), std::string("\3\3\0\0\0\0\0", 7));
  // The bytes the record claims are on disk.
  EXPECT_EQ(f.dir.read("cache/d/b.bin").substr(0, 16), std::string(16, 'b'));

  // Loaded into a fresh storage of the same project.
  lt::entry r = record("", all_present());
  r["pieces"] = saved["pieces"];
  r["file sizes"] = saved["file sizes"];
  // The two partial files are made unwanted, so their sizes and times are not compared. Their
  // pieces still count: piece 1 is complete after loading.
  r["file_priority"].list()[1] = 0;
  r["file_priority"].list()[5] = 0;
  ZvPath game(f.dir / "game"), cache(f.dir / "cache");
  bool sparse = true, fat32 = false;
  LtDisk again(f.zvp, game, cache, sparse, fat32);
  ASSERT_TRUE(again.init(2, f.layout, nullptr));
  lt::storage_error err;
  ASSERT_TRUE(again.verifyResume(decode(r).node, err)) << err.ec.message();
  EXPECT_TRUE(again.isFileComplete(0));
  EXPECT_TRUE(again.isPieceComplete(1));
  EXPECT_FALSE(again.isPieceComplete(2));
  EXPECT_FALSE(again.isPieceComplete(4));
}

// Files are handled in storage order, so those before the failing one keep what the record gave
// them, while the failing one and those behind it are moved to the cache and lose their verified
// pieces. With a bad block count no file is reached, so all four end up there.
TEST(ZvdLtResume, ARefusedRecordLeavesTheFilesFromTheFailingOneToTheCheck)
{
  // c.bin (storage 3) fails its time check; a bad block count fails before any file.
  struct Case
  {
    const char *what;
    bool badBlocks;
    std::vector<bool> complete; // per manifest file afterwards
  } cases[] = {
    {"time of c.bin", false, {true, true, false, false}},
    {"blocks per piece", true, {false, false, false, false}},
  };
  for (const Case &c : cases)
  {
    DiskFixture f(FOUR, 16);
    put_game_files(f);
    auto sizes = all_present();
    sizes[3].second = TIME + 7;
    lt::entry r = record(std::string(7, '\3'), sizes);
    // An unfinished list without "blocks per piece" is the error that stops the load before the
    // first file.
    if (c.badBlocks)
      r["unfinished"] = lt::entry::list_type();
    lt::storage_error err;
    EXPECT_FALSE(f.disk->verifyResume(decode(r).node, err)) << c.what;
    // Piece range of each manifest file: b.bin has pieces 1 to 2 and last.bin 4 to 6. Files don't
    // share pieces, because pads align them.
    const int first[] = {0, 1, 3, 4}, last[] = {0, 2, 3, 6};
    for (uint32_t m = 0; m < 4; ++m)
    {
      EXPECT_EQ(f.disk->isFileComplete(m), bool(c.complete[m])) << c.what << " " << m;
      // A file left to the check lies in the cache, where its repair goes, and its pieces wait for the check.
      EXPECT_EQ(f.dir.exists("cache/" + FOUR[m].path), !c.complete[m]) << c.what << " " << m;
      EXPECT_EQ(f.dir.exists("game/" + FOUR[m].path), bool(c.complete[m])) << c.what << " " << m;
      for (int p = first[m]; p <= last[m]; ++p)
        EXPECT_EQ(f.disk->isVerified(p), bool(c.complete[m])) << c.what << " piece " << p;
    }
    // The bytes the record counted stay counted: the check's good pieces need no write.
    EXPECT_EQ(f.disk->pieceBytes(3), 16u) << c.what;
    EXPECT_TRUE(f.disk->pieceComplete(3)) << c.what;
    EXPECT_TRUE(f.disk->isPieceComplete(3)) << c.what;
  }
}

// Piece 1 is the one that shows a wrong bit order. Its blocks 1, 2 and 3 are worth 16384, 1696 and
// 0 bytes; read in reverse they would be blocks 2, 1 and 0 and give 34464. Piece 0 would give two
// full blocks either way.
TEST(ZvdLtResume, MasksLibtorrentTwoWroteAreReadInItsBitOrder)
{
  // 64 KiB pieces of 16 KiB blocks; piece 1 holds 34464 bytes: two blocks and 1696 bytes of the third.
  DiskFixture f({{"x.bin", 100000}}, 65536);
  lt::add_torrent_params atp;
  lt::typed_bitfield<int> first(4), second(4);
  first.set_bit(0);
  first.set_bit(2);
  second.set_bit(1);
  second.set_bit(2);
  second.set_bit(3);
  atp.unfinished_pieces[lt::piece_index_t(0)] = first;
  atp.unfinished_pieces[lt::piece_index_t(1)] = second;
  lt::entry e = lt::write_resume_data(atp);
  // Adds the block count the masks need when they are read back, here 65536 / 16384 = 4.
  f.disk->writeResume(e);
  EXPECT_EQ(e["blocks per piece"].integer(), 4);
  lt::storage_error err;
  ASSERT_TRUE(f.disk->initPartialPiecesFromResume(decode(e).node, err)) << err.ec.message();
  EXPECT_EQ(f.disk->pieceBytes(0), 2u * 16384);
  EXPECT_EQ(f.disk->pieceBytes(1), 16384u + 1696);
}

TEST(ZvdLtResume, WrittenRecordCarriesTheListsLibtorrentLeavesOut)
{
  DiskFixture f(FOUR, 16);
  lt::entry e(lt::entry::dictionary_t);
  f.disk->writeResume(e);
  const lt::entry::list_type &mapped = e["mapped_files"].list();
  ASSERT_EQ(mapped.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(mapped[size_t(i)].string(), f.layout.file_path(lt::file_index_t(i))) << i;
  const int64_t prio[] = {1, 1, 0, 1, 0, 1};
  ASSERT_EQ(e["file_priority"].list().size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(e["file_priority"].list()[i].integer(), prio[i]) << i;
  // A 16-byte piece is smaller than a 16 KiB block, and the count is still at least 1.
  EXPECT_EQ(e["blocks per piece"].integer(), 1);

  // What libtorrent wrote stays.
  lt::entry own(lt::entry::dictionary_t);
  // Values the storage would not write itself, so an overwritten entry shows at once.
  own["file_priority"] = lt::entry::list_type(6, lt::entry(4));
  own["mapped_files"] = lt::entry::list_type(6, lt::entry("x"));
  own["blocks per piece"] = 2;
  f.disk->writeResume(own);
  EXPECT_EQ(own["file_priority"].list()[2].integer(), 4);
  EXPECT_EQ(own["mapped_files"].list()[0].string(), "x");
  EXPECT_EQ(own["blocks per piece"].integer(), 2);
}
