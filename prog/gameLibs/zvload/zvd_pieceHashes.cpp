#include "zvd_pieceHashes.h"

ZvdPieceHashes::Running *ZvdPieceHashes::find(int piece)
{
  std::lock_guard<std::mutex> g(mutex);
  auto it = pieces.find(piece);
  return it == pieces.end() ? nullptr : it->second.get();
}

void ZvdPieceHashes::written(int piece, int offset, const char *data, size_t stored, size_t length)
{
  Running *r = find(piece);
  if (!r)
  {
    auto fresh = std::make_unique<Running>();
    // A piece whose first block is not the first to arrive is read back at its check.
    fresh->broken = offset != 0;
    std::lock_guard<std::mutex> g(mutex);
    r = (pieces[piece] = std::move(fresh)).get();
  }
  // The entry is only touched by the worker of its piece, so the hashing runs outside the table's lock.
  if (r->broken || offset != r->next)
  {
    r->broken = true;
    return;
  }
  stored = std::min(stored, length);
  r->sha.update(data, stored);
  r->sha.updateZeros(length - stored);
  r->next += int64_t(length);
}

void ZvdPieceHashes::drop(int piece)
{
  if (Running *r = find(piece))
    r->broken = true;
}

bool ZvdPieceHashes::finish(int piece, int size, int fileBytes, libtorrent::sha1_hash &out)
{
  std::unique_ptr<Running> r;
  {
    std::lock_guard<std::mutex> g(mutex);
    auto it = pieces.find(piece);
    if (it == pieces.end())
      return false;
    r = std::move(it->second);
    pieces.erase(it);
  }
  // Blocks wholly beyond the file's end may never be written: they read back as zeros.
  if (r->broken || r->next < fileBytes || r->next > size)
    return false;
  r->sha.updateZeros(size_t(size - r->next));
  const zv::bytes h = r->sha.finish();
  out.assign(h.data());
  return true;
}

void ZvdPieceHashes::forget(int piece)
{
  std::lock_guard<std::mutex> g(mutex);
  pieces.erase(piece);
}

size_t ZvdPieceHashes::running() const
{
  std::lock_guard<std::mutex> g(mutex);
  return pieces.size();
}
