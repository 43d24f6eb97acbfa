#include "zvd_fileUtils.h"
#include "zvd_pieceChecker.h"
#include <gtest/gtest.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <algorithm>
#include <iterator>

namespace lt = libtorrent;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
constexpr int PIECE = 16384;

// A torrent named "game" over the listed files (size 0 with pad set: a pad file of that size), written below
// dir/game with pattern bytes, pieces hashed by libtorrent.
struct Layout
{
  struct Item
  {
    std::string name;
    int64_t size;
    bool pad;
  };
  TempDir dir;
  std::shared_ptr<lt::torrent_info> ti;

  explicit Layout(const std::vector<Item> &items)
  {
    lt::file_storage fs;
    int k = 0;
    for (const Item &i : items)
    {
      if (i.pad)
        fs.add_file("game/.pad/" + std::to_string(i.size), i.size, lt::file_storage::flag_pad_file);
      else
      {
        dir.write("game/" + i.name, zvdtest::pattern_bytes(size_t(i.size), k++));
        fs.add_file("game/" + i.name, i.size);
      }
    }
    lt::create_torrent ct(fs, PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, dir.path);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
  }
  ZvPath game() const { return ZvPath(dir / "game"); }
};
} // namespace

TEST(ZvdPieceChecker, PiecesOfOneFileAFileAndItsPadAndAShortLastPiece)
{
  Layout l({{"a.bin", 40000, false}, {"", 3 * PIECE - 40000, true}, {"b.bin", 5000, false}});
  const ZvPath game = l.game();
  ZvdPieceChecker c(*l.ti, game);
  ASSERT_EQ(l.ti->num_pieces(), 4);
  EXPECT_TRUE(c.checkPiece(0));
  EXPECT_TRUE(c.checkPiece(1));
  // a.bin's tail and the pad: hashed with zeros up to the piece size.
  EXPECT_TRUE(c.checkPiece(2));
  // The last piece is shorter: hashed with its own size.
  EXPECT_TRUE(c.checkPiece(3));
  EXPECT_EQ(c.getInTorrentPath(2).str(), "b.bin");
}

TEST(ZvdPieceChecker, PiecesSpanningFilesWithAPadBetween)
{
  Layout l({{"a.bin", 10000, false}, {"", 2000, true}, {"b.bin", 3000, false}, {"c.bin", 20000, false}});
  const ZvPath game = l.game();
  ZvdPieceChecker c(*l.ti, game);
  // Piece 0: a.bin, the pad (zeros), b.bin and the start of c.bin.
  EXPECT_TRUE(c.checkPieceWithManyFiles(0));
  EXPECT_TRUE(c.checkPiece(0));
  EXPECT_TRUE(c.checkPiece(1));
  // A failing read of any slice fails the piece.
  c.closeLastFile(0xFFFFFFFFu);
  l.dir.write("game/b.bin", "x");
  EXPECT_FALSE(c.checkPiece(0));
  EXPECT_TRUE(c.checkPiece(1));
}

TEST(ZvdPieceChecker, ChangedBytesMissingFilesAndWrongPieces)
{
  Layout l({{"a.bin", 2 * PIECE, false}, {"b.bin", 100, false}});
  const ZvPath game = l.game();
  ZvdPieceChecker c(*l.ti, game);
  std::string a = l.dir.read("game/a.bin");
  a[PIECE + 5] ^= 1;
  l.dir.write("game/a.bin", a);
  EXPECT_TRUE(c.checkPiece(0));
  EXPECT_FALSE(c.checkPiece(1));
  LogCapture log;
  EXPECT_FALSE(c.checkPiece(7));
  EXPECT_TRUE(log.has("Wrong piece id 7"));
  ZvFs::removeFile(ZvPath(l.dir / "game/b.bin"));
  EXPECT_FALSE(c.checkPiece(2));
  EXPECT_TRUE(log.has("Couldn't open file"));
}

TEST(ZvdPieceChecker, ReadsFromTheCacheFolderWhenTheGameFolderLacksTheFile)
{
  Layout l({{"a.bin", 1000, false}});
  const ZvPath game = l.game();
  const ZvPath cache(l.dir / "game/.cache");
  ZvFs::createTree(cache);
  ASSERT_TRUE(ZvFs::moveFile(ZvPath(l.dir / "game/a.bin"), ZvPath(l.dir / "game/.cache/a.bin"), true));
  ZvdPieceChecker c(*l.ti, game, cache);
  EXPECT_TRUE(c.checkPiece(0));
  ZvdPieceChecker noCache(*l.ti, game);
  EXPECT_FALSE(noCache.checkPiece(0));
}

TEST(ZvdPieceChecker, TheOpenFileStaysOpenUntilItIsClosed)
{
  Layout l({{"a.bin", 1000, false}, {"", PIECE - 1000, true}, {"b.bin", 1000, false}});
  const ZvPath game = l.game();
  ZvdPieceChecker c(*l.ti, game);
  EXPECT_TRUE(c.checkPiece(1));
  EXPECT_EQ(c.openFile(), 2);
  c.closeLastFile(0);
  EXPECT_EQ(c.openFile(), 2);
  c.closeLastFile(2);
  EXPECT_EQ(c.openFile(), -1);
}

TEST(ZvdPieceChecker, TheStaticCheckRefusesLengthsAndPiecesOutOfRange)
{
  const zv::bytes data(100, 'z');
  const zv::bytes digest = zvd_sha1(data.data(), data.size());
  // Piece 0's hash is zeros, piece 1's the data's.
  zv::bytes hashes(40, 0);
  std::copy(digest.begin(), digest.end(), hashes.begin() + 20);
  EXPECT_TRUE(ZvdPieceChecker::checkPiece(hashes, 1, data, 100, 100));
  EXPECT_FALSE(ZvdPieceChecker::checkPiece(hashes, 0, data, 100, 100));
  LogCapture log;
  EXPECT_FALSE(ZvdPieceChecker::checkPiece(hashes, 1, data, 101, 100));
  EXPECT_TRUE(log.has("Attempt to check 101 bytes of piece #1 only 100 bytes length"));
  EXPECT_FALSE(ZvdPieceChecker::checkPiece(hashes, 2, data, 100, 100));
  EXPECT_TRUE(log.has("Piece #2 lays out of 40 bytes piece hash"));
  // Fewer bytes than the piece: zeros make up the rest.
  zv::bytes padded(data);
  padded.resize(160, 0);
  const zv::bytes longer = zvd_sha1(padded.data(), padded.size());
  zv::bytes table(longer.begin(), longer.end());
  EXPECT_TRUE(ZvdPieceChecker::checkPiece(table, 0, data, 100, 160));
}
