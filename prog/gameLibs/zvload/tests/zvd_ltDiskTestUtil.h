// A manifest model, its padded torrent layout and an LtDisk over two temporary folders, without a session
// (the session helpers are the kit's, zvd_ltSeed.h).
#pragma once
#include "zvd_ltDisk.h"
#include <libtorrent/file_storage.hpp>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <memory>
#include <string>
#include <vector>

namespace zvdtest
{
struct DiskFile
{
  std::string path;
  int64_t size;
  int64_t mtime = 1500000000;
};

inline ZvdZvp make_zvp(const std::vector<DiskFile> &files, int32_t pieceLength)
{
  ZvdZvp z;
  z.pieceLength = pieceLength;
  z.hasPadFiles = true;
  for (const DiskFile &f : files)
  {
    ZvdZvp::File zf;
    zf.path = ZvPath(f.path);
    zf.size = f.size;
    zf.mtime = f.mtime;
    z.files.push_back(zf);
  }
  return z;
}

// The layout the download builds: each file under "root", a pad to the piece boundary after each file that
// does not end on one, except the last.
inline libtorrent::file_storage make_layout(const ZvdZvp &z, bool pads = true)
{
  libtorrent::file_storage fs;
  int64_t total = 0;
  for (size_t i = 0; i < z.files.size(); ++i)
  {
    fs.add_file("root/" + z.files[i].path.str(), z.files[i].size);
    total += z.files[i].size;
    const int64_t rest = z.files[i].size % z.pieceLength;
    if (pads && rest && i + 1 < z.files.size())
    {
      const int64_t pad = z.pieceLength - rest;
      fs.add_file("root/.pad/" + std::to_string(pad), pad, libtorrent::file_storage::flag_pad_file);
      total += pad;
    }
  }
  fs.set_piece_length(z.pieceLength);
  fs.set_num_pieces(int((total + z.pieceLength - 1) / z.pieceLength));
  return fs;
}

struct DiskFixture
{
  TempDir dir;
  ZvdZvp zvp;
  ZvPath game, cache;
  bool sparse = true, fat32 = false;
  libtorrent::file_storage layout;
  ZvdDiskEvents events;
  std::unique_ptr<LtDisk> disk;

  DiskFixture(const std::vector<DiskFile> &files, int32_t pieceLength, uint32_t slots = 4, bool useCache = true) :
    zvp(make_zvp(files, pieceLength)), game(dir / "game"), cache(useCache ? dir / "cache" : "")
  {
    ZvFs::createTree(game);
    if (useCache)
      ZvFs::createTree(cache);
    layout = make_layout(zvp);
    disk.reset(new LtDisk(zvp, game, cache, sparse, fat32));
    disk->init(slots, layout, &events);
  }

  int write(int64_t piece, int offset, const std::string &data)
  {
    libtorrent::span<char const> b(data.data(), data.size());
    libtorrent::storage_error err;
    return disk->writev({&b, 1}, piece, offset, err);
  }
  int write(int64_t piece, int offset, const std::string &data, libtorrent::storage_error &err)
  {
    libtorrent::span<char const> b(data.data(), data.size());
    return disk->writev({&b, 1}, piece, offset, err);
  }
  // Reads n bytes; empty with the error filled on failure.
  std::string read(int64_t piece, int offset, int n, libtorrent::storage_error &err)
  {
    std::string out(size_t(n), 'x');
    libtorrent::span<char> b(&out[0], out.size());
    const int r = disk->readv({&b, 1}, piece, offset, err);
    return r == n ? out : std::string();
  }
  std::string read(int64_t piece, int offset, int n)
  {
    libtorrent::storage_error err;
    return read(piece, offset, n, err);
  }
  size_t fileEvents() { return events.drain().size(); }
};
} // namespace zvdtest
