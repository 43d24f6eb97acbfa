/*
 * Builds a libtorrent resume record from what is already known, without hashing any file. The
 * fixed keys go in first, then one pass over the torrent's files fills the path, priority and size
 * lists, which must keep the same length and order because LtDisk pairs them by index. The pass
 * also settles which pieces count as present, and only after it are the lists and the piece string
 * moved into the record. The zvd_create_lt_resume forms wrap this and bencode the result.
 */
#include "zvd_ltResumeBuilder.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <libtorrent/bencode.hpp>
#include <algorithm>
#include <iterator>

namespace lt = libtorrent;

namespace
{
void set_fixed_keys(lt::entry &out, const lt::torrent_info &torrent)
{
  const int len = torrent.piece_length();
  out["file-format"] = "libtorrent resume file";
  out["file-version"] = 1;
  out["info-hash"] = torrent.info_hashes().v1.to_string();
  // LtDisk takes the bit order of partial piece masks from the major number here; 1 means lowest
  // bit first.
  out["libtorrent-version"] = "1.1.13.0";
  for (const char *key : {"total_uploaded", "total_downloaded", "active_time", "finished_time", "seeding_time",
         "num_seeds", "num_downloaders", "upload_rate_limit", "download_rate_limit"})
    out[key] = 0;
  out["max_connections"] = 2147483647;
  out["max_uploads"] = 2147483647;
  for (const char *key : {"sequential_download", "paused", "auto_managed", "seed_mode", "super_seeding"})
    out[key] = 0;
  out["blocks per piece"] = zvd_lt_blocks_per_piece(len);
  out["trackers"] = lt::entry::list_type();
}
} // namespace

bool zvd_create_lt_resume_entry(lt::entry &out, const ZvPath &gameFolder, const lt::torrent_info &torrent,
  const lt::file_storage &layout, const ZvdBitset &wanted, const ZvdBitset &good, const ZvEvent &stop,
  const ZvPath *cacheFolder)
{
  const bool givenGood = good.size() > 0;
  ZvdBitset present;
  if (givenGood)
    present = good;
  else
    present.reset(size_t(std::max(0, torrent.num_pieces())));
  set_fixed_keys(out, torrent);
  if (stop.check())
    return false;

  const lt::file_storage &files = torrent.files();
  lt::entry::list_type mapped, priority, sizes;
  for (int f = 0; f < files.num_files(); ++f)
  {
    const lt::file_index_t fi(f);
    const bool pad = files.pad_file_at(fi);
    // Pads are sorted out first, since the lookup would give a pad the index of the next real
    // file. The same f indexes both lists, so torrent and layout must hold their entries in the
    // same order.
    const uint32_t m = pad ? ZVD_NO_INDEX : storage_idx_to_zvp_idx(f, layout);
    const zv::string path = files.file_path(fi);
    mapped.emplace_back(path);
    const int64_t fileSize = files.file_size(fi);
    int complete = 0;
    if (!pad && m != ZVD_NO_INDEX && wanted.test(m))
    {
      priority.emplace_back(1);
      complete = 1;
      // The last piece is found from the last byte, not the end, to keep the next piece out: with
      // 16-byte pieces, 40 bytes at offset 32 end at byte 71, giving pieces 2 to 4. An empty file
      // has no last byte, so it skips this and stays complete.
      if (fileSize > 0)
      {
        const int first = int(files.map_file(fi, 0, 1).piece);
        const int last = int(files.map_file(fi, fileSize - 1, 1).piece);
        for (int p = first; p <= last; ++p)
          if (givenGood)
          {
            if (!good.test(size_t(p)))
            {
              complete = 0;
              break;
            }
          }
          else
            present.set(size_t(p));
      }
    }
    else
      priority.emplace_back(0);

    int64_t size = 0, time = 0;
    if (pad)
    {
      size = fileSize;
      time = int64_t(files.mtime(fi));
    }
    else
    {
      const ZvPath relative(zvd_lt_path_below_root(path));
      // A complete file is measured in the game folder; an incomplete one may have its copy in the
      // cache.
      const ZvPath onDisk = complete || !cacheFolder || cacheFolder->empty()
        ? ZvPath(gameFolder, relative)
        : get_file_path_in_game_or_cache(gameFolder, *cacheFolder, relative, nullptr);
      size = ZvFs::getFileSize(onDisk);
      if (size < 0)
        size = 0;
      else
        time = ZvFs::getFileTime(onDisk);
    }
    if (stop.check())
      return false;
    lt::entry::list_type item;
    item.emplace_back(size);
    item.emplace_back(time);
    // LtDisk::initFromResume reads only the size and time, and works out completeness from the
    // pieces.
    item.emplace_back(complete);
    sizes.emplace_back(std::move(item));
  }
  std::string pieces(size_t(std::max(0, torrent.num_pieces())), '\0');
  for (size_t p = 0; p < pieces.size(); ++p)
    if (present.test(p))
      pieces[p] = 3;
  out["mapped_files"] = std::move(mapped);
  out["file_priority"] = std::move(priority);
  out["file sizes"] = std::move(sizes);
  out["pieces"] = std::move(pieces);
  return true;
}

bool zvd_create_lt_resume(zv::bytes &out, const ZvPath &gameFolder, const lt::torrent_info &torrent,
  const lt::file_storage &layout, const ZvdBitset &wanted, const ZvdBitset &good, const ZvEvent &stop)
{
  lt::entry record(lt::entry::dictionary_t);
  if (!zvd_create_lt_resume_entry(record, gameFolder, torrent, layout, wanted, good, stop, nullptr))
    return false;
  lt::bencode(std::back_inserter(out), record);
  // A stop during encoding gives false with the bytes already appended.
  return !stop.check();
}

bool zvd_create_lt_resume(zv::bytes &out, const ZvPath &gameFolder, const lt::torrent_info &torrent,
  const lt::file_storage &layout, const ZvdBitset &wanted, const ZvEvent &stop)
{
  return zvd_create_lt_resume(out, gameFolder, torrent, layout, wanted, ZvdBitset(), stop);
}
