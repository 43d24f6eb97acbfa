// Running SHA-1s of the pieces being written: a piece whose blocks arrive in order from its start is hashed as
// it is written, so that its check need not read it back. Blocks of one piece come from one disk worker in
// order; the table itself is shared by the workers.
#pragma once
#include "zvd_fileUtils.h"
#include <zovix2/zv_types.h>
#include <libtorrent/sha1_hash.hpp>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

class ZvdPieceHashes
{
public:
  // The block of length bytes written at offset of the piece; its first stored bytes are the data kept in the
  // piece's file, the rest reads back as zeros (beyond the file's end).
  void written(int piece, int offset, const char *data, size_t stored, size_t length);
  // The piece's write failed: its check reads it back.
  void drop(int piece);
  // The digest of the piece (size bytes, the first fileBytes of them in its file, zeros after) when every byte
  // of it was hashed in order as it was written; false when it must be read back. Forgets the piece either way.
  bool finish(int piece, int size, int fileBytes, libtorrent::sha1_hash &out);
  // The piece's blocks are fetched again: what was hashed of it is forgotten.
  void forget(int piece);
  size_t running() const;

private:
  struct Running
  {
    ZvdSha1 sha;
    int64_t next = 0;    // bytes of the piece hashed so far
    bool broken = false; // a block came out of order
  };

  Running *find(int piece);

  mutable std::mutex mutex;
  std::unordered_map<int, std::unique_ptr<Running>> pieces;
};
