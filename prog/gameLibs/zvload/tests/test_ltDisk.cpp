/*
 * Checks the layer that maps a torrent's pieces onto the files of a manifest: ZvdPieceMap, the
 * comparison of libtorrent's file list with the manifest, and LtDisk, which reads and writes the
 * bytes. Each file starts on a piece boundary, with pad files filling the gaps, so a piece belongs
 * to one file and its bytes past the file's end are padding. LtDisk writes into the cache folder
 * and tracks for each piece the bytes written and whether its hash was verified. Once all pieces
 * of a file have both, the file moves into the game folder and one event is raised. A few slots
 * hold the open files.
 */
#include "zvd_ltDiskTestUtil.h"
#include <gtest/gtest.h>
#include <zovix2/zv_fs.h>
#include <boost/asio/error.hpp>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lt = libtorrent;
using zvdtest::DiskFile;
using zvdtest::DiskFixture;
using zvdtest::LogCapture;

namespace
{
// Stands for "no such file, piece or index" in the expected values below.
constexpr uint32_t NO = ZVD_NO_INDEX;
// Piece length 16: a 16-byte file, a 20-byte file over two pieces, a 5-byte file and a 33-byte last file.
const std::vector<DiskFile> FOUR = {{"a.bin", 16}, {"d/b.bin", 20}, {"c.bin", 5}, {"d/e/last.bin", 33}};

// Neighbouring bytes differ, so data read from or written to a wrong offset shows up: bytes(4,
// 'a') is "abcd".
std::string bytes(size_t n, char seed)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = char(seed + i);
  return s;
}
} // namespace

TEST(ZvdPieceMap, PiecesOfThePaddedLayout)
{
  ZvdZvp z = zvdtest::make_zvp(FOUR, 16);
  ZvdPieceMap map;
  map.init(z);
  // Each file takes its size divided by 16, rounded up: 1 + 2 + 1 + 3 = 7 pieces.
  ASSERT_EQ(map.pieces(), 7u);
  // The size is that of the file's own bytes, without padding: piece 2 starts at offset 16 of the
  // 20-byte file and holds 4 bytes, and piece 6 holds the last byte of 33.
  struct Case
  {
    int64_t piece;
    uint32_t file;
    int64_t offset;
    uint32_t size;
  } cases[] = {
    {0, 0, 0, 16},
    {1, 1, 0, 16},
    {2, 1, 16, 4},
    {3, 2, 0, 5},
    {4, 3, 0, 16},
    {5, 3, 16, 16},
    {6, 3, 32, 1},
    {7, NO, -1, NO},
    {-1, NO, -1, NO},
    {int64_t(1) << 40, NO, -1, NO},
  };
  // The piece number has to be compared in 64 bits: 1 << 40 cut down to 32 bits would be 0, a
  // valid piece.
  for (const Case &c : cases)
  {
    const ZvdPiecePos &p = map.mapPiece(c.piece);
    EXPECT_EQ(p.file, c.file) << c.piece;
    EXPECT_EQ(p.offset, c.offset) << c.piece;
    EXPECT_EQ(p.size, c.size) << c.piece;
  }
  // The range includes both ends; the 33-byte file covers pieces 4, 5 and 6.
  struct FileCase
  {
    uint32_t file, first, last;
  } files[] = {{0, 0, 0}, {1, 1, 2}, {2, 3, 3}, {3, 4, 6}, {4, NO, NO}, {NO, NO, NO}};
  for (const FileCase &c : files)
  {
    // Zero is a valid piece, so for an unknown file mapFile has to overwrite both values with NO.
    uint32_t first = 0, last = 0;
    map.mapFile(c.file, first, last);
    EXPECT_EQ(first, c.first) << c.file;
    EXPECT_EQ(last, c.last) << c.file;
  }
  map.clear();
  EXPECT_EQ(map.pieces(), 0u);
}

TEST(ZvdLtLayout, OnlyThePaddedLayoutOfTheManifestIsAccepted)
{
  const ZvdZvp z = zvdtest::make_zvp(FOUR, 16);
  auto with = [&](auto change) {
    lt::file_storage fs;
    change(fs);
    return zvd_check_padded_layout(z, fs);
  };
  // Builds a file list by hand. Names under "root/.pad/" get libtorrent's pad flag; the rest are
  // ordinary files.
  auto add = [](lt::file_storage &fs, std::vector<std::pair<std::string, int64_t>> files, int pieceLength) {
    int64_t total = 0;
    for (auto &f : files)
    {
      if (f.first.rfind("root/.pad/", 0) == 0)
        fs.add_file(f.first, f.second, lt::file_storage::flag_pad_file);
      else
        fs.add_file(f.first, f.second);
      total += f.second;
    }
    fs.set_piece_length(pieceLength);
    // Rounded up so that a short last piece counts: the good layout has 16 + 20 + 12 + 5 + 11 + 33
    // = 97 bytes, which makes 7 pieces of 16.
    fs.set_num_pieces(int((total + pieceLength - 1) / pieceLength));
  };
  LogCapture log;
  EXPECT_TRUE(zvd_check_padded_layout(z, zvdtest::make_layout(z)));
  EXPECT_FALSE(zvd_check_padded_layout(z, zvdtest::make_layout(z, false)));
  // The first row is the only valid layout: a.bin ends on a boundary and needs no pad, b.bin needs
  // 32 - 20 = 12, c.bin needs 16 - 5 = 11, and nothing follows the last file. Alignment alone is
  // not enough: a pad of 16 after a.bin leaves every file on a boundary and is still refused, and
  // so is a b.bin of 21 bytes with a pad of 11.
  struct Case
  {
    const char *what;
    std::vector<std::pair<std::string, int64_t>> files;
    int pieceLength;
    bool ok;
  } cases[] = {
    {"good", {{"root/a.bin", 16}, {"root/d/b.bin", 20}, {"root/.pad/12", 12}, {"root/c.bin", 5}, {"root/.pad/11", 11},
               {"root/d/e/last.bin", 33}}, 16, true},
    {"pad too short", {{"root/a.bin", 16}, {"root/d/b.bin", 20}, {"root/.pad/11", 11}, {"root/c.bin", 5},
                        {"root/.pad/11", 11}, {"root/d/e/last.bin", 33}}, 16, false},
    {"pad misplaced", {{"root/a.bin", 16}, {"root/.pad/16", 16}, {"root/d/b.bin", 20}, {"root/.pad/12", 12},
                        {"root/c.bin", 5}, {"root/.pad/11", 11}, {"root/d/e/last.bin", 33}}, 16, false},
    {"pad after last", {{"root/a.bin", 16}, {"root/d/b.bin", 20}, {"root/.pad/12", 12}, {"root/c.bin", 5},
                         {"root/.pad/11", 11}, {"root/d/e/last.bin", 33}, {"root/.pad/15", 15}}, 16, false},
    {"other path", {{"root/a.bin", 16}, {"root/d/B.bin", 20}, {"root/.pad/12", 12}, {"root/c.bin", 5},
                     {"root/.pad/11", 11}, {"root/d/e/last.bin", 33}}, 16, false},
    {"other size", {{"root/a.bin", 16}, {"root/d/b.bin", 21}, {"root/.pad/11", 11}, {"root/c.bin", 5},
                     {"root/.pad/11", 11}, {"root/d/e/last.bin", 33}}, 16, false},
    {"file missing", {{"root/a.bin", 16}, {"root/d/b.bin", 20}, {"root/.pad/12", 12}, {"root/c.bin", 5}}, 16, false},
    {"other piece length", {{"root/a.bin", 16}, {"root/d/b.bin", 20}, {"root/.pad/12", 12}, {"root/c.bin", 5},
                             {"root/.pad/27", 27}, {"root/d/e/last.bin", 33}}, 32, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(with([&](lt::file_storage &fs) { add(fs, c.files, c.pieceLength); }), c.ok) << c.what;
  EXPECT_TRUE(log.has("Torrent layout"));

  // init refuses such a layout and builds nothing.
  bool sparse = true, fat32 = false;
  ZvPath game("/nonexistent"), cache("");
  LtDisk disk(z, game, cache, sparse, fat32);
  EXPECT_FALSE(disk.init(2, zvdtest::make_layout(z, false), nullptr));
  EXPECT_TRUE(disk.getStorageToZvp().empty());
  // Two slots were asked for, but a refused layout leaves none.
  EXPECT_EQ(disk.slotCount(), 0u);
}

TEST(ZvdLtLayout, IndexMappingBothWays)
{
  const ZvdZvp z = zvdtest::make_zvp(FOUR, 16);
  const lt::file_storage fs = zvdtest::make_layout(z);
  // Storage files: a, b, pad, c, pad, last.
  LogCapture log;
  // The result is the number of real files before the given one, so a pad gives the index of the
  // real file after it: storage file 4 has a, b and c before it and gives 3.
  struct Case
  {
    int64_t storage;
    uint32_t zvp;
  } toZvp[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, NO}, {-1, NO}};
  for (const Case &c : toZvp)
    EXPECT_EQ(storage_idx_to_zvp_idx(c.storage, fs), c.zvp) << c.storage;
  EXPECT_TRUE(log.has("Wrong torrent file index 6"));
  // Going back, the pads passed on the way are added: c.bin has one before it, 2 + 1 = 3, and
  // last.bin has two, 3 + 2 = 5. For -1 the unsigned argument becomes the largest value and is out
  // of range.
  struct Back
  {
    size_t zvp;
    uint32_t storage;
  } toStorage[] = {{0, 0}, {1, 1}, {2, 3}, {3, 5}, {4, NO}, {size_t(-1), NO}};
  for (const Back &c : toStorage)
    EXPECT_EQ(zvp_idx_to_storage_idx(c.zvp, z, fs), c.storage) << c.zvp;
  EXPECT_TRUE(log.has("Wrong torrent file index 4"));

  // A layout shorter than the manifest ends the walk.
  lt::file_storage shorter;
  shorter.add_file("root/a.bin", 16);
  shorter.set_piece_length(16);
  shorter.set_num_pieces(1);
  log.clear();
  EXPECT_EQ(zvp_idx_to_storage_idx(2, z, shorter), NO);
  EXPECT_TRUE(log.has("End of storage files list reached"));

  DiskFixture f(FOUR, 16);
  // Unlike storage_idx_to_zvp_idx, this table marks pads with NO, so a pad is not mistaken for the
  // file after it.
  const std::vector<uint32_t> expect = {0, 1, NO, 2, NO, 3};
  EXPECT_EQ(f.disk->getStorageToZvp(), expect);
  EXPECT_EQ(f.disk->getLtFileId(2), 3u);
  EXPECT_EQ(f.disk->getLtFileId(9), NO);
}

TEST(ZvdLtDisk, ReadsGiveFileBytesThenZeros)
{
  DiskFixture f(FOUR, 16);
  f.dir.write("game/d/b.bin", bytes(20, 'a'));
  f.disk->pieceComplete(1);
  // Without a resume record nothing is complete: the file is looked for in the cache folder, where a read
  // finds no file (and makes none), then a file shorter than the manifest's: both are what libtorrent's check
  // takes for pieces to fetch, whatever errno held before.
  LogCapture log;
  errno = EINVAL;
  lt::storage_error err;
  EXPECT_EQ(f.read(2, 0, 16, err), "");
  EXPECT_EQ(err.operation, lt::operation_t::partfile_read);
  EXPECT_EQ(err.ec, lt::error_code(ENOENT, lt::system_category()));
  EXPECT_EQ(err.file(), lt::file_index_t(1));
  EXPECT_FALSE(f.dir.exists("cache/d/b.bin"));
  EXPECT_FALSE(ZvFs::dirExists(ZvPath(f.dir / "cache/d")));
  f.dir.write("cache/d/b.bin", bytes(3, 'a'));
  errno = EINVAL;
  lt::storage_error shortErr;
  EXPECT_EQ(f.read(1, 0, 16, shortErr), "");
  EXPECT_EQ(shortErr.ec, lt::error_code(boost::asio::error::eof));
  EXPECT_EQ(shortErr.file(), lt::file_index_t(1));
  EXPECT_TRUE(log.has("Couldn't read file " + f.dir / "cache/d/b.bin" + ", error 0")) << log.all();
  EXPECT_EQ(f.dir.read("cache/d/b.bin"), bytes(3, 'a'));
  f.dir.write("cache/d/b.bin", bytes(20, 'a'));
  // Drops any stream a slot may still hold, so the next read opens the file as it is now.
  f.disk->closeFiles();
  // A read past the file's end is filled with zeros. Piece 2 at offset 2 is file offset 18: two
  // real bytes up to 20, then two zeros. At offset 8 there is nothing but padding, and that is no
  // error.
  struct Case
  {
    int64_t piece;
    int offset, n;
    std::string want;
  } cases[] = {
    {1, 0, 16, bytes(20, 'a').substr(0, 16)},
    {2, 0, 16, bytes(20, 'a').substr(16) + std::string(12, '\0')},
    {2, 2, 4, bytes(20, 'a').substr(18) + std::string(2, '\0')},
    {2, 8, 8, std::string(8, '\0')},
    {1, 4, 4, bytes(20, 'a').substr(4, 4)},
  };
  for (const Case &c : cases)
  {
    lt::storage_error e;
    EXPECT_EQ(f.read(c.piece, c.offset, c.n, e), c.want) << c.piece << " " << c.offset;
    EXPECT_FALSE(e) << e.ec.message();
  }
  // Several buffers in one read.
  std::string a(10, 'x'), b(10, 'x');
  lt::span<char> bufs[] = {{&a[0], 10}, {&b[0], 10}};
  lt::storage_error e;
  // The count includes the padding: of the 20 bytes only the first 4 come from the file, and the
  // zeros run on from the first buffer into the second.
  EXPECT_EQ(f.disk->readv(bufs, 2, 0, e), 20);
  EXPECT_EQ(a, bytes(20, 'a').substr(16) + std::string(6, '\0'));
  EXPECT_EQ(b, std::string(10, '\0'));

  // The numbers just outside the valid range of 0 to 6. No file belongs to them, so the error has
  // file index -1.
  for (int64_t bad : {int64_t(-1), int64_t(7)})
  {
    lt::storage_error be;
    EXPECT_EQ(f.read(bad, 0, 4, be), "");
    EXPECT_EQ(be.ec, lt::errors::make_error_code(lt::errors::invalid_piece_index));
    EXPECT_EQ(be.file(), lt::file_index_t(-1));
    EXPECT_EQ(be.operation, lt::operation_t::partfile_read);
  }
}

TEST(ZvdLtDisk, WrittenBytesAndVerifiedPiecesComplete)
{
  DiskFixture f(FOUR, 16);
  // Piece 2 is the 4-byte tail of b.bin and padding.
  EXPECT_EQ(f.write(2, 4, std::string(12, 'p')), 12);
  // The write reports all 12 bytes as taken, or libtorrent would see a failure, but padding is
  // neither counted nor a reason to create the file.
  EXPECT_EQ(f.disk->pieceBytes(2), 0u);
  EXPECT_FALSE(f.dir.exists("cache/d/b.bin"));

  EXPECT_EQ(f.write(2, 0, bytes(16, 'q')), 16);
  // Of the 16 bytes written only the 4 inside the file count.
  EXPECT_EQ(f.disk->pieceBytes(2), 4u);
  // Opening for writing gives the file its full size at once, though only bytes 16 to 19 have been
  // written.
  EXPECT_EQ(f.dir.read("cache/d/b.bin").size(), 20u);
  // Verified before its bytes are all there.
  EXPECT_FALSE(f.disk->pieceComplete(1));
  // Verified and complete are separate states: a piece is complete when it is verified and all its
  // bytes are counted, in either order. The value pieceComplete returns speaks of the whole file,
  // so it is false here.
  EXPECT_TRUE(f.disk->isVerified(1));
  EXPECT_FALSE(f.disk->isPieceComplete(1));
  EXPECT_FALSE(f.disk->pieceComplete(2));
  EXPECT_TRUE(f.disk->isPieceComplete(2));
  EXPECT_EQ(f.fileEvents(), 0u);
  // A hash failure drops the verified mark and keeps the count.
  f.disk->pieceFailed(2);
  EXPECT_FALSE(f.disk->isPieceComplete(2));
  EXPECT_EQ(f.disk->pieceBytes(2), 4u);

  EXPECT_EQ(f.write(1, 0, bytes(8, 'r')), 8);
  EXPECT_EQ(f.write(1, 8, bytes(8, 'r' + 8)), 8);
  // Piece 1 was verified earlier, so the write that brings it to 8 + 8 = 16 bytes completes it.
  // The file still waits for piece 2, which lost its verified mark in pieceFailed.
  EXPECT_TRUE(f.disk->isPieceComplete(1));
  EXPECT_FALSE(f.disk->isFileComplete(1));
  // The last good report completes the file: it moves into the game folder with one event.
  EXPECT_TRUE(f.disk->pieceComplete(2));
  // Piece 2 needed no new write: its count of 4 had been kept, so the new report was enough.
  EXPECT_TRUE(f.disk->isFileComplete(1));
  EXPECT_FALSE(f.dir.exists("cache/d/b.bin"));
  EXPECT_EQ(f.dir.read("game/d/b.bin"), bytes(16, 'r') + bytes(4, 'q'));
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(f.dir / "game/d/b.bin")), 1500000000);
  std::vector<ZvdDiskEvent> ev = f.events.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, ZvdDiskEvent::FILE_COMPLETE);
  EXPECT_EQ(ev[0].storageIndex, 1);
  // Further reports for a complete file still return true, but they move nothing and raise no
  // second event.
  EXPECT_TRUE(f.disk->pieceComplete(2));
  EXPECT_TRUE(f.disk->pieceComplete(1));
  EXPECT_EQ(f.fileEvents(), 0u);
  // Read from the game folder now.
  EXPECT_EQ(f.read(2, 0, 8), bytes(4, 'q') + std::string(4, '\0'));

  // Good reports first, the last bytes complete the file on the write.
  EXPECT_FALSE(f.disk->pieceComplete(3));
  EXPECT_EQ(f.write(3, 0, "12345"), 5);
  EXPECT_TRUE(f.disk->isFileComplete(2));
  ev = f.events.drain();
  ASSERT_EQ(ev.size(), 1u);
  // Events carry the storage index, pads included: file 2 of the manifest is storage file 3, since
  // a pad lies before it. For b.bin above the two numbers happen to be equal.
  EXPECT_EQ(ev[0].storageIndex, 3);
}

TEST(ZvdLtDisk, WritesToCompleteFilesAreRefused)
{
  DiskFixture f(FOUR, 16);
  EXPECT_EQ(f.write(0, 0, bytes(16, 'a')), 16);
  EXPECT_TRUE(f.disk->pieceComplete(0));
  ASSERT_TRUE(f.disk->isFileComplete(0));
  LogCapture log;
  lt::storage_error err;
  // A complete file is closed to writing, so a late or repeated block cannot change bytes that
  // were already verified.
  EXPECT_EQ(f.write(0, 0, bytes(16, 'b'), err), -1);
  EXPECT_TRUE(log.has("Couldn't grant write access to in-game file a.bin"));
  EXPECT_EQ(err.operation, lt::operation_t::partfile_write);
  EXPECT_EQ(err.file(), lt::file_index_t(0));
  EXPECT_TRUE(err);
  EXPECT_EQ(f.dir.read("game/a.bin"), bytes(16, 'a'));
}

TEST(ZvdLtDisk, WithoutCacheFolderFilesAreWrittenInPlaceAndStillComplete)
{
  // The last argument leaves out the cache folder, so the files are written straight into the game
  // folder.
  DiskFixture f(FOUR, 16, 4, false);
  EXPECT_EQ(f.write(0, 0, bytes(16, 'a')), 16);
  EXPECT_TRUE(f.disk->pieceComplete(0));
  // Nothing moves, the stream is closed (its bytes on disk) and the one event tells the download.
  EXPECT_EQ(f.dir.read("game/a.bin"), bytes(16, 'a'));
  EXPECT_TRUE(f.disk->isFileComplete(0));
  EXPECT_EQ(f.fileEvents(), 1u);
  EXPECT_TRUE(f.disk->pieceComplete(0));
  EXPECT_EQ(f.fileEvents(), 0u);
  // Being written in place makes no difference here: once the file is complete, further writes are
  // refused as well.
  lt::storage_error err;
  EXPECT_EQ(f.write(0, 0, bytes(16, 'b'), err), -1);
  EXPECT_EQ(f.dir.read("game/a.bin"), bytes(16, 'a'));
}

TEST(ZvdLtDisk, SlotsEvictTheOldestOpen)
{
  // When all slots are taken, the file opened longest ago gives up its slot, and using an open
  // file again does not make it younger. With two slots and pieces 0, 1, 0, 3, file 0 is used
  // twice but was opened first, so file 2 takes slot 0 and the result is {2, 1}. In the third row
  // piece 2 belongs to file 1, which is open already, so no slot is taken.
  struct Case
  {
    uint32_t slots;
    std::vector<int64_t> pieces; // pieces written in turn (files 0, 1, 2, 3 start at 0, 1, 3, 4)
    std::vector<uint32_t> held;  // files held by the slots afterwards
  } cases[] = {
    {3, {0, 1, 3, 4}, {3, 1, 2}},
    {3, {0, 1, 3, 4, 0}, {3, 0, 2}},
    {3, {0, 1, 2, 3, 4}, {3, 1, 2}},
    {2, {0, 1, 0, 3}, {2, 1}},
    {1, {0, 1}, {1}},
    {0, {0, 3}, {2}},
    {4, {0, 1, 3, 4}, {0, 1, 2, 3}},
  };
  for (const Case &c : cases)
  {
    DiskFixture f(FOUR, 16, c.slots);
    for (int64_t p : c.pieces)
      EXPECT_EQ(f.write(p, 0, "x"), 1);
    // Asking for zero slots still gives one, or no file could be opened.
    ASSERT_EQ(f.disk->slotCount(), c.held.size()) << c.slots;
    for (size_t i = 0; i < c.held.size(); ++i)
    {
      EXPECT_EQ(f.disk->slot(i).id, c.held[i]) << c.slots << " slot " << i;
      EXPECT_GT(f.disk->slot(i).openedAt, 0);
    }
  }
  DiskFixture f(FOUR, 16, 2);
  f.write(0, 0, "x");
  f.disk->closeFiles();
  EXPECT_EQ(f.disk->slot(0).id, NO);
  EXPECT_EQ(f.disk->slot(0).openedAt, 0);
  EXPECT_TRUE(f.disk->slot(0).path.empty());
}

TEST(ZvdLtDisk, SizeIsSetWhenOpenedForWritingOnly)
{
  DiskFixture f(FOUR, 16);
  f.dir.write("cache/d/e/last.bin", std::string(50, 'z'));
  f.dir.write("cache/d/b.bin", std::string(3, 'z'));
  // A read finds the file short and fails; the size stays.
  EXPECT_EQ(f.read(1, 0, 4), "");
  EXPECT_EQ(f.dir.read("cache/d/b.bin").size(), 3u);
  EXPECT_EQ(f.write(4, 0, "w"), 1);
  f.disk->closeFiles();
  // The 50 bytes were cut to the manifest's 33 when the file was opened for writing, and the write
  // then replaced the first.
  EXPECT_EQ(f.dir.read("cache/d/e/last.bin"), "w" + std::string(32, 'z'));
  f.disk->closeFiles();
  EXPECT_EQ(f.write(2, 0, "ab"), 2);
  // Here the 3-byte file grew to its full size before the bytes were written at offset 16.
  EXPECT_EQ(f.dir.read("cache/d/b.bin").size(), 20u);
}

TEST(ZvdLtDisk, WritesAreReadBackAndSeenByOtherReaders)
{
  DiskFixture f(FOUR, 16);
  EXPECT_EQ(f.write(4, 0, bytes(16, 'a')), 16);
  // The same slot reads back what it wrote, between writes too.
  EXPECT_EQ(f.read(4, 0, 16), bytes(16, 'a'));
  EXPECT_EQ(f.write(5, 0, bytes(16, 'b')), 16);
  // The last access was a write at offset 16 of the same file, so the read has to set its own
  // position and not go on from there.
  EXPECT_EQ(f.read(4, 8, 8), bytes(16, 'a').substr(8));
  EXPECT_EQ(f.write(6, 0, "c"), 1);
  // The bytes reach the kernel as they are written (before hashing): another reader sees them.
  EXPECT_EQ(f.dir.read("cache/d/e/last.bin"), bytes(16, 'a') + bytes(16, 'b') + "c");
  EXPECT_EQ(f.write(0, 0, bytes(4, 'd')), 4);
  // The slot has not been closed, so bytes still held in a buffer of the process would be missing
  // from this read.
  EXPECT_EQ(f.dir.read("cache/a.bin").substr(0, 4), bytes(4, 'd'));
}

TEST(ZvdLtDisk, SlotPathsStayInsideTheirFolder)
{
  zvdtest::TempDir outside;
  DiskFixture f({{"link/x.bin", 16}, {"y.bin", 16}}, 16);
  // The first file's parent folder inside the cache is now a link to a folder elsewhere, so
  // following the path would create x.bin outside.
  ASSERT_EQ(symlink(outside.operator/("").c_str(), (f.dir / "cache/link").c_str()), 0);
  LogCapture log;
  lt::storage_error err;
  EXPECT_EQ(f.write(0, 0, bytes(16, 'a'), err), -1);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.operation, lt::operation_t::partfile_write);
  EXPECT_FALSE(outside.exists("x.bin"));
  EXPECT_TRUE(log.has("Unsafe path"));
  // The refusal concerns that one path; the next file is written as usual.
  EXPECT_EQ(f.write(1, 0, bytes(16, 'b')), 16);
}

TEST(ZvdLtDisk, AnyFileExistsLooksInBothFolders)
{
  // Only files the manifest names count: "game/other" exists on disk and still gives false. One
  // file is enough, in either folder.
  struct Case
  {
    const char *where;
    bool exists;
  } cases[] = {{"", false}, {"game/c.bin", true}, {"cache/d/e/last.bin", true}, {"game/other", false}};
  for (const Case &c : cases)
  {
    zvdtest::TempDir dir;
    ZvdZvp z = zvdtest::make_zvp(FOUR, 16);
    ZvPath game(dir / "game"), cache(dir / "cache");
    if (*c.where)
      dir.write(c.where, "x");
    bool sparse = true, fat32 = false;
    LtDisk disk(z, game, cache, sparse, fat32);
    ASSERT_TRUE(disk.init(1, zvdtest::make_layout(z), nullptr));
    EXPECT_EQ(disk.anyFileExists(), c.exists) << c.where;
  }
}
