/*
 * Lays the manifest's files out piece by piece, then answers which file range a piece covers and
 * which pieces a file spans.
 */
#include "zvd_pieceMap.h"

const ZvdPiecePos ZvdPieceMap::nil = {ZVD_NO_INDEX, -1, ZVD_NO_INDEX};

void ZvdPieceMap::init(const ZvdZvp &zvp)
{
  clear();
  const int64_t len = zvp.pieceLength;
  if (len <= 0)
    return;
  uint32_t p = 0;
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    const int64_t s = zvp.files[i].size;
    const uint32_t first = p;
    int64_t offset = 0;
    // The strict comparison leaves the last piece to the push below: with len 4, size 8 gives
    // pieces at 0 and 4, and an empty file still takes one piece of size 0.
    for (; offset + len < s; offset += len, ++p)
      positions.push_back({uint32_t(i), offset, uint32_t(len)});
    positions.push_back({uint32_t(i), offset, uint32_t(s > offset ? s - offset : 0)});
    files.push_back({first, p});
    ++p;
  }
}

void ZvdPieceMap::clear()
{
  positions.clear();
  files.clear();
}

const ZvdPiecePos &ZvdPieceMap::mapPiece(int64_t piece) const
{
  return piece >= 0 && uint64_t(piece) < positions.size() ? positions[size_t(piece)] : nil;
}

void ZvdPieceMap::mapFile(uint32_t file, uint32_t &first, uint32_t &last) const
{
  if (file >= files.size())
  {
    first = last = ZVD_NO_INDEX;
    return;
  }
  first = files[file].first;
  last = files[file].second;
}
