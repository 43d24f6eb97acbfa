// The storage's reads and writes at piece positions, and the completion of pieces and of files.
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <boost/asio/error.hpp>
#include <errno.h>
#include <mutex>
#include <string.h>

namespace lt = libtorrent;
using Guard = std::lock_guard<ZvCriticalSection>;

static void fail_io(lt::storage_error &error, int code, int32_t file, lt::operation_t op)
{
  error.ec = lt::error_code(code, lt::system_category());
  error.file(lt::file_index_t(file));
  error.operation = op;
}

// The slot's file for an access to the position's file, its handle taken out under the lock: the read or write
// itself runs without the lock, at positions, and the slot may be closed or reused meanwhile.
std::shared_ptr<ZvFileHandle> LtDisk::takeFile(const ZvdPiecePos &pos, bool readOnly, lt::storage_error &error)
{
  Guard g(lock);
  File *f = getFile(pos, readOnly, error);
  return f ? f->handle : nullptr;
}

// The path an access to the file used, for its log line.
ZvPath LtDisk::logPath(uint32_t file) const
{
  ZvPath path;
  getFilePath(path, file);
  return path;
}

int LtDisk::readv(lt::span<lt::span<char> const> bufs, int64_t piece, int offset, lt::storage_error &error)
{
  const ZvdPiecePos &pos = pieceMap.mapPiece(piece);
  if (pos.file == ZVD_NO_INDEX)
  {
    error.ec = lt::errors::invalid_piece_index;
    error.file(lt::file_index_t(-1));
    error.operation = lt::operation_t::partfile_read;
    return -1;
  }
  const std::shared_ptr<ZvFileHandle> handle = takeFile(pos, true, error);
  if (!handle)
    return -1;
  const int64_t size = zvp.files[pos.file].size;
  int64_t at = pos.offset + offset;
  int total = 0;
  for (const lt::span<char> &b : bufs)
  {
    const int64_t avail = size - at;
    const int64_t n = avail > 0 ? std::min<int64_t>(avail, int64_t(b.size())) : 0;
    errno = 0;
    const int64_t got = n > 0 ? zvd_read_file_at(*handle, b.data(), size_t(n), at) : 0;
    if (got != n)
    {
      // A file still shorter than the manifest's size ends early, and errno says nothing then: the end of
      // file is what libtorrent's check takes for pieces not there yet, any other error stops the torrent.
      const bool atEnd = got >= 0;
      const int err = atEnd ? 0 : errno ? errno : EIO;
      ZvDebug::out("Couldn't read file %s, error %d", logPath(pos.file).c_str(), err);
      fail_io(error, err, storageIndexOf(pos.file), lt::operation_t::partfile_read);
      if (atEnd)
        error.ec = boost::asio::error::eof;
      return -1;
    }
    at += n;
    // Padding beyond the file's end reads as zeros.
    memset(b.data() + n, 0, size_t(int64_t(b.size()) - n));
    total += int(b.size());
  }
  return total;
}

int LtDisk::writev(lt::span<lt::span<char const> const> bufs, int64_t piece, int offset, lt::storage_error &error)
{
  const ZvdPiecePos &pos = pieceMap.mapPiece(piece);
  if (pos.file == ZVD_NO_INDEX)
  {
    error.ec = lt::errors::invalid_piece_index;
    error.file(lt::file_index_t(-1));
    error.operation = lt::operation_t::partfile_write;
    return -1;
  }
  int total = 0;
  for (const lt::span<char const> &b : bufs)
    total += int(b.size());
  int64_t left = zvp.files[pos.file].size - pos.offset - offset;
  if (left <= 0)
    return total;
  std::shared_ptr<ZvFileHandle> handle = takeFile(pos, false, error);
  if (!handle)
    return -1;
  int64_t at = pos.offset + offset;
  uint32_t stored = 0;
  int err = 0;
  for (const lt::span<char const> &b : bufs)
  {
    if (left <= 0)
      break;
    const int64_t n = std::min<int64_t>(left, int64_t(b.size()));
    if (!zvd_write_file_at(*handle, b.data(), size_t(n), at))
    {
      err = errno ? errno : EIO;
      break;
    }
    at += n;
    left -= n;
    stored += uint32_t(n);
  }
  handle.reset();
  bool pieceDone;
  {
    Guard g(lock);
    addPieceBytes(piece, stored);
    if (stored)
    {
      unsynced.set(pos.file);
      if (pos.file < fileWrites.size())
        ++fileWrites[pos.file];
    }
    if (err)
    {
      ZvDebug::out("Couldn't write file %s, error %d", logPath(pos.file).c_str(), err);
      fail_io(error, err, storageIndexOf(pos.file), lt::operation_t::partfile_write);
      return -1;
    }
    // A file completes only once each of its pieces does: a write to a piece not verified and whole yet
    // cannot complete it, and walking the file's pieces on every block would cost the whole file each time.
    pieceDone = fullyCompletePiece(piece, pos);
  }
  if (pieceDone)
    tryCompleteFile(pos);
  return total;
}

void LtDisk::addPieceBytes(int64_t piece, uint32_t n)
{
  uint32_t &v = written[int32_t(piece)];
  v += n;
}

uint32_t LtDisk::pieceBytes(int64_t piece) const
{
  Guard g(lock);
  auto it = written.find(int32_t(piece));
  return it == written.end() ? 0 : it->second;
}

uint32_t LtDisk::pieceFileBytes(int64_t piece) const
{
  const ZvdPiecePos &pos = pieceMap.mapPiece(piece);
  return pos.file == ZVD_NO_INDEX ? 0 : pos.size;
}

bool LtDisk::isVerified(int64_t piece) const
{
  Guard g(lock);
  return piece >= 0 && verifiedPieces.test(size_t(piece));
}

bool LtDisk::fullyCompletePiece(int64_t piece) const { return fullyCompletePiece(piece, pieceMap.mapPiece(piece)); }

bool LtDisk::fullyCompletePiece(int64_t piece, const ZvdPiecePos &pos) const
{
  if (piece < 0 || uint64_t(piece) >= pieceMap.pieces() || !verifiedPieces.test(size_t(piece)))
    return false;
  auto it = written.find(int32_t(piece));
  return it != written.end() && it->second >= pos.size;
}

bool LtDisk::isPieceComplete(int64_t piece) const
{
  Guard g(lock);
  return fullyCompletePiece(piece);
}

bool LtDisk::isFileComplete(uint32_t file) const
{
  Guard g(lock);
  return completeFiles.test(file);
}

bool LtDisk::pieceComplete(int64_t piece)
{
  {
    Guard g(lock);
    if (fullyCompletePiece(piece))
      return true;
    if (piece >= 0 && uint64_t(piece) < pieceMap.pieces())
      verifiedPieces.set(size_t(piece));
  }
  return tryCompleteFile(pieceMap.mapPiece(piece));
}

void LtDisk::pieceFailed(int64_t piece)
{
  Guard g(lock);
  if (piece >= 0)
    verifiedPieces.set(size_t(piece), false);
}

bool LtDisk::allPiecesComplete(uint32_t file) const
{
  uint32_t first, last;
  pieceMap.mapFile(file, first, last);
  if (first == ZVD_NO_INDEX)
    return false;
  for (uint32_t p = first; p <= last; ++p)
    if (!fullyCompletePiece(p))
      return false;
  return true;
}

bool LtDisk::tryCompleteFile(const ZvdPiecePos &pos)
{
  const uint32_t file = pos.file;
  ZvPath cached;
  uint64_t writes = 0;
  {
    Guard g(lock);
    if (!allPiecesComplete(file))
      return false;
    if (completeFiles.test(file) || cacheFolder.empty() || !getFilePath(cached, file) || file >= fileWrites.size())
      return fileComplete(file);
    writes = fileWrites[file];
  }
  // The cached file's data is made durable before its move publishes it, the lock dropped meanwhile. The
  // pieces are looked at again after it; a write that came in between leaves the sync to the move.
  const bool synced = ZvFs::fileExists(cached) && ZvFs::syncFileData(cached);
  Guard g(lock);
  if (!allPiecesComplete(file))
    return false;
  return fileComplete(file, synced && file < fileWrites.size() && fileWrites[file] == writes);
}

bool LtDisk::fileComplete(uint32_t file, bool dataSynced)
{
  Guard g(lock);
  if (file == ZVD_NO_INDEX || file >= zvp.files.size())
    return false;
  if (completeFiles.test(file))
    return true;
  if (cacheFolder.empty())
  {
    // Written in place: nothing moves, but the file is complete all the same (its streams closed, read only
    // from now on) and its download hears of it, so that its packs can complete.
    for (File *f : files)
      if (f->id == file)
        f->reset();
    completeFiles.set(file);
  }
  else if (!popFileFromCache(file, dataSynced))
    return false;
  if (events)
    events->push({ZvdDiskEvent::FILE_COMPLETE, storageIndexOf(file)});
  return true;
}

bool LtDisk::popFileFromCache(uint32_t file, bool dataSynced)
{
  Guard g(lock);
  if (file >= zvp.files.size())
    return false;
  if (completeFiles.test(file))
    return true;
  for (File *f : files)
    if (f->id == file)
      f->reset();
  const ZvdZvp::File &zf = zvp.files[file];
  if (!zvd_pop_file_from_cache(gameFolder, cacheFolder, zf.path, zf.mtime, fat32, dataSynced))
    return false;
  completeFiles.set(file);
  return true;
}
