/*
 * Checks that a torrent's file list has the shape the manifest implies, and translates file
 * indexes between the two. The torrent's list may hold pad entries that the manifest lacks, so the
 * two numberings drift apart after the first pad. Both translations count the real files by
 * walking the list, and answer a bad index with ZVD_NO_INDEX.
 */
#include "zvd_ltDisk.h"
#include <zovix2/zv_debug.h>
#include <algorithm>

namespace lt = libtorrent;

zv::string zvd_lt_path_below_root(const zv::string &path)
{
  const size_t slash = path.find('/');
  return slash == zv::string::npos ? zv::string() : path.substr(slash + 1);
}

bool zvd_check_padded_layout(const ZvdZvp &zvp, const lt::file_storage &layout)
{
  if (!layout.is_valid() || zvp.pieceLength <= 0 || layout.piece_length() != zvp.pieceLength)
  {
    ZvDebug::out("Torrent layout does not match the manifest: piece length");
    return false;
  }
  const int64_t len = zvp.pieceLength;
  int s = 0;
  const int count = layout.num_files();
  for (size_t m = 0; m < zvp.files.size(); ++m, ++s)
  {
    const ZvdZvp::File &f = zvp.files[m];
    if (s >= count || layout.pad_file_at(lt::file_index_t(s)) || layout.file_size(lt::file_index_t(s)) != f.size ||
        zvd_lt_path_below_root(layout.file_path(lt::file_index_t(s))) != f.path.str())
    {
      ZvDebug::out("Torrent layout does not match the manifest at file %s", f.path.c_str());
      return false;
    }
    // Each file must start on a piece boundary, so one that ends inside a piece needs a pad,
    // except the last. With 16-byte pieces, a 40-byte file at offset 0 needs a pad of 16 - 40 % 16
    // = 8 bytes.
    if (f.size % len == 0 || m + 1 == zvp.files.size())
      continue;
    ++s;
    const int64_t end = layout.file_offset(lt::file_index_t(s - 1)) + f.size;
    if (s >= count || !layout.pad_file_at(lt::file_index_t(s)) ||
        layout.file_size(lt::file_index_t(s)) != len - end % len)
    {
      ZvDebug::out("Torrent layout has no pad to the piece boundary after file %s", f.path.c_str());
      return false;
    }
  }
  if (s != count)
  {
    ZvDebug::out("Torrent layout has %d files, the manifest %zu", count, zvp.files.size());
    return false;
  }
  return true;
}

uint32_t storage_idx_to_zvp_idx(int64_t storage, const lt::file_storage &layout)
{
  if (storage < 0 || storage >= layout.num_files())
  {
    ZvDebug::out("Wrong torrent file index %d", int(storage));
    return ZVD_NO_INDEX;
  }
  // A pad gets the index of the real file after it: for file, pad, file, storage indexes 1 and 2
  // both give 1. A caller has to rule out pads first.
  uint32_t m = 0;
  for (int s = 0; s < storage; ++s)
    if (!layout.pad_file_at(lt::file_index_t(s)))
      ++m;
  return m;
}

uint32_t zvp_idx_to_storage_idx(size_t file, const ZvdZvp &zvp, const lt::file_storage &layout)
{
  if (file >= zvp.files.size())
  {
    ZvDebug::out("Wrong torrent file index %zu", file);
    return ZVD_NO_INDEX;
  }
  if (file == 0)
    return 0;
  size_t m = 0;
  for (int s = 0; s < layout.num_files(); ++s)
    if (!layout.pad_file_at(lt::file_index_t(s)) && m++ == file)
      return uint32_t(s);
  ZvDebug::out("End of storage files list reached");
  return ZVD_NO_INDEX;
}

int64_t zvd_lt_blocks_per_piece(int64_t pieceLength)
{
  // A 1 MiB piece gives 64 blocks of 16 KiB; a piece shorter than that is one block.
  return pieceLength > 0 ? pieceLength / std::min<int64_t>(pieceLength, 0x4000) : 0;
}
