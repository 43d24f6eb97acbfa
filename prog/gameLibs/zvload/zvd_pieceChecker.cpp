/*
 * Maps a piece to the file ranges it covers, reads them into one piece-sized buffer and compares
 * the SHA-1 with the torrent's digest. A piece lying in one file, padded or not, takes the short
 * way; others are assembled slice by slice. The last file stays open between calls, so checking
 * pieces in order avoids reopening it. Buffer and reader are shared by the calls, so one checker
 * must not check two pieces at once.
 */
#include "zvd_pieceChecker.h"
#include "zvd_fileUtils.h"
#include <zovix2/zv_debug.h>
#include <string.h>

namespace lt = libtorrent;

// Static because the checker keeps only a reference to its cache folder: a temporary passed by the
// shorter constructor would be gone after construction.
const ZvPath ZvdPieceChecker::noCache;

ZvdPieceChecker::ZvdPieceChecker(const lt::torrent_info &info, const ZvPath &gameFolder, const ZvPath &cacheFolder) :
  info(info), gameFolder(gameFolder), cacheFolder(cacheFolder)
{
  buffer.assign(size_t(info.piece_length() > 0 ? info.piece_length() : 0), 0);
  // Digests lie end to end, 20 bytes each, so piece 3 starts at byte 60.
  hashes.reserve(size_t(info.num_pieces()) * 20);
  for (int p = 0; p < info.num_pieces(); ++p)
  {
    const lt::sha1_hash h = info.hash_for_piece(lt::piece_index_t(p));
    hashes.insert(hashes.end(), h.data(), h.data() + 20);
  }
}

ZvdPieceChecker::ZvdPieceChecker(const lt::torrent_info &info, const ZvPath &gameFolder) :
  ZvdPieceChecker(info, gameFolder, noCache)
{}

ZvdPieceChecker::~ZvdPieceChecker()
{
  zvd_clear_zero_filled_sha1_buf();
  reader.closeLastFile();
}

ZvPath ZvdPieceChecker::getInTorrentPath(int file) const
{
  return ZvPath(info.files().file_path(lt::file_index_t(file))).shift();
}

bool ZvdPieceChecker::openFileToCheck(int file)
{
  if (file == open)
    return true;
  const ZvPath place = get_file_path_in_game_or_cache(gameFolder, cacheFolder, getInTorrentPath(file), nullptr);
  const bool ok = reader.open(place, info.files().file_size(lt::file_index_t(file)), -1);
  // A failed open forgets the previous file as well, so the next call opens anew instead of
  // trusting an old index.
  open = ok ? file : -1;
  return ok;
}

void ZvdPieceChecker::closeLastFile(uint32_t file)
{
  if (file != 0xFFFFFFFFu && int32_t(file) != open)
    return;
  reader.closeLastFile();
  open = -1;
}

bool ZvdPieceChecker::checkPiece(uint32_t piece)
{
  const lt::file_storage &fs = info.files();
  // Compared in 64 bits, so that an id above the int range is refused here and not turned negative
  // by the casts below.
  if (int64_t(piece) >= int64_t(info.num_pieces()))
  {
    ZvDebug::out("Wrong piece id %u", piece);
    return false;
  }
  const int size = info.piece_size(lt::piece_index_t(int(piece)));
  const std::vector<lt::file_slice> slices = fs.map_block(lt::piece_index_t(int(piece)), 0, size);
  if (slices.empty())
  {
    ZvDebug::out("Wrong piece id %u", piece);
    return false;
  }
  // A second slice that is padding still counts as a single-file piece, since its bytes are zeros
  // and need no reading.
  if (slices.size() > 2 || (slices.size() == 2 && !fs.pad_file_at(slices[1].file_index)))
    return checkPieceWithManyFiles(piece);
  const lt::file_slice &s = slices[0];
  const uint64_t length = uint64_t(s.size);
  if (length > buffer.size() || !openFileToCheck(int(s.file_index)))
    return false;
  memset(buffer.data() + length, 0, buffer.size() - length);
  if (!reader.read(buffer.data(), s.offset, int64_t(length)))
    return false;
  return checkPiece(hashes, piece, buffer, length, uint32_t(size));
}

bool ZvdPieceChecker::checkPieceWithManyFiles(uint32_t piece)
{
  const lt::file_storage &fs = info.files();
  const int size = info.piece_size(lt::piece_index_t(int(piece)));
  const std::vector<lt::file_slice> slices = fs.map_block(lt::piece_index_t(int(piece)), 0, size);
  uint64_t filled = 0;
  for (const lt::file_slice &s : slices)
  {
    const uint64_t length = uint64_t(s.size);
    // Slices are laid one after another, and each must fit in what is left of the buffer before
    // anything is read.
    if (filled + length > buffer.size())
      return false;
    if (fs.pad_file_at(s.file_index))
    {
      // Pad bytes are not read: they hold the zeros written before the first slice.
      filled += length;
      continue;
    }
    if (!openFileToCheck(int(s.file_index)))
      return false;
    if (filled == 0)
      memset(buffer.data() + length, 0, buffer.size() - length);
    if (!reader.read(buffer.data() + filled, s.offset, int64_t(length)))
      return false;
    filled += length;
  }
  return checkPiece(hashes, piece, buffer, filled, uint32_t(size));
}

bool ZvdPieceChecker::checkPiece(const zv::bytes &hashes, uint32_t piece, const zv::bytes &data, uint64_t length,
  uint32_t pieceSize)
{
  if (length > pieceSize || length > data.size())
  {
    ZvDebug::out("Attempt to check %zd bytes of piece #%u only %u bytes length", ssize_t(length), piece, pieceSize);
    return false;
  }
  // Widened before multiplying, so that a large piece number cannot wrap around and pass the
  // bounds test.
  const uint64_t at = uint64_t(piece) * 20;
  if (at + 20 > hashes.size())
  {
    ZvDebug::out("Piece #%u lays out of %zu bytes piece hash", piece, hashes.size());
    return false;
  }
  const char *bytes = data.data();
  const zv::bytes digest = length == pieceSize ? zvd_sha1(bytes, size_t(length))
                                               : zvd_zero_filled_sha1(bytes, size_t(length), pieceSize);
  return digest.size() == 20 && memcmp(digest.data(), hashes.data() + at, 20) == 0;
}
