#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <mutex>
#include <time.h>

namespace lt = libtorrent;
using Guard = std::lock_guard<ZvCriticalSection>;

static bool refuse(lt::storage_error &error, lt::error_code ec, int32_t file)
{
  error.ec = ec;
  error.file(lt::file_index_t(file));
  error.operation = lt::operation_t::check_resume;
  return false;
}

static bool refuse(lt::storage_error &error, lt::errors::error_code_enum e, int32_t file)
{
  return refuse(error, lt::errors::make_error_code(e), file);
}

static void disk_size_and_time(const ZvPath &path, int64_t &size, int64_t &time)
{
  size = ZvFs::getFileSize(path);
  time = 0;
  if (size < 0)
    size = 0;
  else
    time = ZvFs::getFileTime(path);
}

void LtDisk::writeResume(lt::entry &record)
{
  Guard g(lock);
  // What the record claims must be on disk.
  flushFiles();
  lt::entry &sizes = record["file sizes"];
  if (sizes.type() != lt::entry::list_t)
    sizes = lt::entry::list_type();
  lt::entry &pieces = record["pieces"];
  if (pieces.type() != lt::entry::string_t)
    pieces = lt::entry::string_type();
  for (uint32_t m : storageToZvp)
  {
    int64_t size = 0, time = 0;
    ZvPath path;
    if (m != ZVD_NO_INDEX && getFilePath(path, m))
      disk_size_and_time(path, size, time);
    lt::entry::list_type item;
    item.emplace_back(size);
    item.emplace_back(time);
    sizes.list().emplace_back(std::move(item));
  }
  std::string &bytes = pieces.string();
  bytes.resize(pieceMap.pieces(), 0);
  for (size_t p = 0; p < pieceMap.pieces(); ++p)
    if (fullyCompletePiece(int64_t(p)))
      bytes[p] = 3;
}

bool LtDisk::verifyResume(const lt::bdecode_node &record, lt::storage_error &error)
{
  const lt::bdecode_node mapped = record.type() == lt::bdecode_node::dict_t ? record.dict_find_list("mapped_files") : lt::bdecode_node();
  if (!mapped || mapped.list_size() == 0)
  {
    ZvDebug::out("No files in resume info");
    return refuse(error, lt::errors::no_files_in_resume_data, -1);
  }
  const lt::bdecode_node prio = record.dict_find_list("file_priority");
  if (!prio || prio.list_size() == 0)
  {
    ZvDebug::out("No file priorities in resume info");
    return refuse(error, lt::errors::no_files_in_resume_data, -1);
  }
  const lt::bdecode_node sizes = record.dict_find_list("file sizes");
  if (!sizes || sizes.list_size() == 0)
  {
    ZvDebug::out("No file sizes in resume info");
    return refuse(error, lt::errors::no_files_in_resume_data, -1);
  }
  if (mapped.list_size() != prio.list_size() || mapped.list_size() != sizes.list_size())
    return refuse(error, lt::errors::mismatching_number_of_files, -1);
  return initFromResume(record, error);
}

void LtDisk::initPiecesFromResume(const lt::bdecode_node &pieces)
{
  Guard g(lock);
  const lt::string_view s = pieces.string_value();
  const size_t n = std::min(s.size(), pieceMap.pieces());
  for (size_t p = 0; p < n; ++p)
    if (s[p] & 1)
    {
      verifiedPieces.set(p);
      written[int32_t(p)] = uint32_t(zvp.pieceLength);
    }
}

bool LtDisk::initPartialPiecesFromResume(const lt::bdecode_node &record, lt::storage_error &error)
{
  Guard g(lock);
  const lt::bdecode_node unfinished = record.dict_find_list("unfinished");
  if (!unfinished)
    return true;
  const int64_t bpp = record.dict_find_int_value("blocks per piece", 0);
  // Above the piece length a block would have no bytes.
  if (bpp < 1 || bpp > zvp.pieceLength)
  {
    ZvDebug::out("Block per piece not found in resume");
    return refuse(error, lt::errors::invalid_blocks_per_piece, -1);
  }
  const uint32_t block = uint32_t(zvp.pieceLength) / uint32_t(bpp);
  const size_t maskBytes = bpp > 8 ? size_t(bpp / 8) : 1;
  for (int i = 0; i < unfinished.list_size(); ++i)
  {
    const lt::bdecode_node e = unfinished.list_at(i);
    const int64_t piece = e.type() == lt::bdecode_node::dict_t ? e.dict_find_int_value("piece", -1) : -1;
    if (piece < 0 || uint64_t(piece) >= pieceMap.pieces())
      return refuse(error, lt::errors::invalid_piece_index, -1);
    const lt::string_view mask = e.dict_find_string_value("bitmask");
    if (mask.empty() || mask.size() != maskBytes)
      continue;
    const uint64_t s = pieceMap.mapPiece(piece).size;
    uint64_t end = block;
    for (size_t j = 0; j < mask.size() && end < s + block; ++j)
      for (int k = 0; k < 8 && end < s + block; ++k, end += block)
        if ((uint8_t(mask[j]) >> k) & 1)
          addPieceBytes(piece, end <= s ? block : uint32_t(s % block));
  }
  return true;
}

bool LtDisk::initFromResume(const lt::bdecode_node &record, lt::storage_error &error)
{
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Guard g(lock);
  verifiedPieces.reset(pieceMap.pieces());
  written.clear();
  const lt::bdecode_node pieces = record.dict_find_string("pieces");
  if (pieces)
    initPiecesFromResume(pieces);
  else
    ZvDebug::out("Resume info with no piece status");
  if (!initPartialPiecesFromResume(record, error))
    return false;

  const lt::bdecode_node prio = record.dict_find_list("file_priority");
  const lt::bdecode_node sizes = record.dict_find_list("file sizes");
  for (size_t i = 0; i < storageToZvp.size(); ++i)
  {
    const uint32_t m = storageToZvp[i];
    if (m == ZVD_NO_INDEX || !prio || int(i) >= prio.list_size() || prio.list_int_value_at(int(i), 0) == 0)
      continue;
    const lt::bdecode_node entry = sizes && int(i) < sizes.list_size() ? sizes.list_at(int(i)) : lt::bdecode_node();
    const bool isList = entry.type() == lt::bdecode_node::list_t;
    const int64_t recSize = isList ? entry.list_int_value_at(0, 0) : 0;
    const int64_t recTime = isList ? entry.list_int_value_at(1, 0) : 0;

    uint32_t first, last;
    pieceMap.mapFile(m, first, last);
    bool all = first != ZVD_NO_INDEX;
    for (uint32_t p = first; all && p <= last; ++p)
      all = verifiedPieces.test(p);
    bool checkTime = true;
    const ZvdZvp::File &zf = zvp.files[m];
    completeFiles.set(m, all);
    if (!all && !cacheFolder.empty())
    {
      ZvPath inGame;
      if (zvd_safe_join(gameFolder, zf.path.str(), inGame) && ZvFs::fileExists(inGame))
      {
        if (!zvd_push_file_to_cache(gameFolder, cacheFolder, zf.path))
          return refuse(error, lt::error_code(errno ? errno : EIO, lt::system_category()), int32_t(i));
        checkTime = false;
      }
    }
    ZvPath path;
    int64_t size = 0, time = 0;
    if (getFilePath(path, m))
      disk_size_and_time(path, size, time);
    if (size != recSize)
    {
      ZvDebug::out("File %s size %lld mismatch with resume info size %lld", path.c_str(), (long long)size,
        (long long)recSize);
      return refuse(error, lt::errors::mismatching_file_size, int32_t(i));
    }
    if (checkTime && time != recTime)
    {
      ZvDebug::out("File %s time %lld mismatch with resume info time %lld", path.c_str(), (long long)time,
        (long long)recTime);
      return refuse(error, lt::errors::mismatching_file_timestamp, int32_t(i));
    }
    if (all && time >= 0)
      zvd_set_file_time(path, zf.mtime, fat32);
  }
  timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const int64_t ms = (int64_t(t1.tv_sec) - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  ZvDebug::out("Inited LT-storage from resume for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  return true;
}
