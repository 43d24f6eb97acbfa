// Verifies one piece of the manifest's torrent at a time against its SHA-1, reading the piece's bytes from
// the game files (or their copies in the cache folder) through one sequential reader.
#pragma once
#include "zvd_fileReader.h"
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <libtorrent/torrent_info.hpp>
#include <stdint.h>

class ZvdPieceChecker
{
public:
  ZvdPieceChecker(const libtorrent::torrent_info &info, const ZvPath &gameFolder, const ZvPath &cacheFolder);
  ZvdPieceChecker(const libtorrent::torrent_info &info, const ZvPath &gameFolder);
  ~ZvdPieceChecker();
  ZvdPieceChecker(const ZvdPieceChecker &) = delete;
  ZvdPieceChecker &operator=(const ZvdPieceChecker &) = delete;

  bool checkPiece(uint32_t piece);
  bool checkPieceWithManyFiles(uint32_t piece);
  // length bytes of data as piece number piece of pieceSize bytes (zeros make up a shorter length).
  static bool checkPiece(const zv::bytes &hashes, uint32_t piece, const zv::bytes &data, uint64_t length,
    uint32_t pieceSize);

  // The storage file's path below the game folder.
  ZvPath getInTorrentPath(int file) const;
  bool openFileToCheck(int file);
  // 0xFFFFFFFF closes whatever is open; another file than the open one changes nothing.
  void closeLastFile(uint32_t file);
  int openFile() const { return open; }

private:
  static const ZvPath noCache;
  const libtorrent::torrent_info &info;
  const ZvPath &gameFolder;
  const ZvPath &cacheFolder;
  ZvdFileReader reader;
  int32_t open = -1;
  zv::bytes buffer;
  zv::bytes hashes; // piece count × 20 bytes
};
