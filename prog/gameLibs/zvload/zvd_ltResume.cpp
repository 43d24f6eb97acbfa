#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_safeJoinCache.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <errno.h>
#include <mutex>
#include <optional>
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

// The major number of the record's "libtorrent-version" ("1.1.13.0" → 1); 0 when it has none.
static int lt_major_version(const lt::bdecode_node &record)
{
  const lt::string_view v = record.dict_find_string_value("libtorrent-version");
  int major = 0;
  for (size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9' && major < 1000; ++i)
    major = major * 10 + (v[i] - '0');
  return major;
}

namespace
{
// The files' copies in one walk over the storage: each folder is resolved once for the walk, and a copy's size
// and time come from the join's own look at it (both 0 for a copy that is not there or a refused path).
struct CopyWalk
{
  CopyWalk(const ZvPath &gameFolder, const ZvPath &cacheFolder) : game(gameFolder)
  {
    if (!cacheFolder.empty())
      cache.emplace(cacheFolder);
  }

  bool find(const zv::string &name, bool inGame, ZvPath &path, int64_t &size, int64_t &time)
  {
    ZvdSafeJoinCache &joins = inGame || !cache ? game : *cache;
    struct stat st;
    bool exists = false;
    size = time = 0;
    if (!joins.join(name, path, st, exists))
      return false;
    if (exists)
    {
      size = int64_t(st.st_size);
      time = int64_t(st.st_mtim.tv_sec);
    }
    return true;
  }

  ZvdSafeJoinCache game;
  std::optional<ZvdSafeJoinCache> cache;
};
} // namespace

void LtDisk::writeResume(lt::entry &record)
{
  Guard g(lock);
  lt::entry &sizes = record["file sizes"];
  if (sizes.type() != lt::entry::list_t)
    sizes = lt::entry::list_type();
  lt::entry &pieces = record["pieces"];
  if (pieces.type() != lt::entry::string_t)
    pieces = lt::entry::string_type();
  CopyWalk copies(gameFolder, cacheFolder);
  for (uint32_t m : storageToZvp)
  {
    int64_t size = 0, time = 0;
    ZvPath path;
    if (m != ZVD_NO_INDEX)
      copies.find(zvp.files[m].path.str(), keptInGame(m), path, size, time);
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

  // libtorrent 2.0 leaves out the file lists of an unrenamed torrent with default priorities and the block
  // count, all of which the check at the next start needs: they are the layout's and every file is wanted.
  if (record.find_key("mapped_files") == nullptr && layoutPaths.size() == storageToZvp.size())
  {
    lt::entry::list_type &mapped = record["mapped_files"].list();
    for (const zv::string &path : layoutPaths)
      mapped.emplace_back(path);
  }
  if (record.find_key("file_priority") == nullptr)
  {
    lt::entry::list_type &prio = record["file_priority"].list();
    for (uint32_t m : storageToZvp)
      prio.emplace_back(m == ZVD_NO_INDEX ? 0 : 1);
  }
  if (record.find_key("blocks per piece") == nullptr)
    record["blocks per piece"] = zvd_lt_blocks_per_piece(zvp.pieceLength);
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
  // libtorrent 2.0 writes its masks with block 8j+k at bit 7-k of byte j (1.1: at bit k), same length.
  const bool highFirst = lt_major_version(record) >= 2;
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
        if ((uint8_t(mask[j]) >> (highFirst ? 7 - k : k)) & 1)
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
  const lt::bdecode_node prio = record.dict_find_list("file_priority");
  const lt::bdecode_node pieces = record.dict_find_string("pieces");
  if (pieces)
    initPiecesFromResume(pieces);
  else
    ZvDebug::out("Resume info with no piece status");
  if (!initPartialPiecesFromResume(record, error))
    return rejectFrom(0, prio);

  const lt::bdecode_node sizes = record.dict_find_list("file sizes");
  CopyWalk copies(gameFolder, cacheFolder);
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
        {
          refuse(error, lt::error_code(errno ? errno : EIO, lt::system_category()), int32_t(i));
          return rejectFrom(i, prio);
        }
        checkTime = false;
      }
    }
    ZvPath path;
    int64_t size = 0, time = 0;
    copies.find(zf.path.str(), keptInGame(m), path, size, time);
    if (size != recSize)
    {
      ZvDebug::out("File %s size %lld mismatch with resume info size %lld", path.c_str(), (long long)size,
        (long long)recSize);
      refuse(error, lt::errors::mismatching_file_size, int32_t(i));
      return rejectFrom(i, prio);
    }
    if (checkTime && time != recTime)
    {
      ZvDebug::out("File %s time %lld mismatch with resume info time %lld", path.c_str(), (long long)time,
        (long long)recTime);
      refuse(error, lt::errors::mismatching_file_timestamp, int32_t(i));
      return rejectFrom(i, prio);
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

bool LtDisk::rejectFrom(size_t storage, const lt::bdecode_node &prio)
{
  // libtorrent checks the files after a rejection and the download reports the good pieces again. The files
  // from the failing one on are not known to match the record: none may stay complete (a repair would be
  // refused) nor keep verified pieces (a partial copy would move over the game file), and each is checked
  // where its repair will be written, in the cache. The bytes the record counts stay counted: a piece the
  // check finds good has them on disk.
  Guard g(lock);
  for (size_t i = storage; i < storageToZvp.size(); ++i)
  {
    const uint32_t m = storageToZvp[i];
    if (m == ZVD_NO_INDEX || !prio || int(i) >= prio.list_size() || prio.list_int_value_at(int(i), 0) == 0)
      continue;
    uint32_t first, last;
    pieceMap.mapFile(m, first, last);
    for (uint32_t p = first; first != ZVD_NO_INDEX && p <= last; ++p)
      verifiedPieces.set(p, false);
    completeFiles.set(m, false);
    const ZvdZvp::File &zf = zvp.files[m];
    ZvPath inGame;
    if (!cacheFolder.empty() && zvd_safe_join(gameFolder, zf.path.str(), inGame) && ZvFs::fileExists(inGame))
      zvd_push_file_to_cache(gameFolder, cacheFolder, zf.path);
  }
  return false;
}
