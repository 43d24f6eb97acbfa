// Where each piece of a padded torrent lies: every manifest file starts on a piece boundary, so a piece
// belongs to one file, and the rest of a file's last piece is padding.
#pragma once
#include "zvd_zvp.h"
#include <stdint.h>

static constexpr uint32_t ZVD_NO_INDEX = 0xFFFFFFFFu;

struct ZvdPiecePos
{
  uint32_t file;
  int64_t offset;
  uint32_t size; // file bytes in the piece
};

class ZvdPieceMap
{
public:
  static const ZvdPiecePos nil;

  void init(const ZvdZvp &zvp);
  void clear();
  size_t pieces() const { return positions.size(); }
  const ZvdPiecePos &mapPiece(int64_t piece) const;
  // First and last piece of the manifest file; both ZVD_NO_INDEX when out of range.
  void mapFile(uint32_t file, uint32_t &first, uint32_t &last) const;

private:
  zv::vector<ZvdPiecePos> positions;
  zv::vector<zv::pair<uint32_t, uint32_t>> files;
};
