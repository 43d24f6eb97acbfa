// The bytes of a rebuilt sound bank, planned as pieces in file order before anything is written: each piece
// comes from the old bank, from the index data or from a few literal bytes, or is zero. A piece painted later
// covers what earlier ones put there, so the plan gives the file that writing the pieces one over the other in
// the same order would give, while the file is written once, front to back, and zeros are never written.
#pragma once
#include <stdint.h>
#include <map>
#include <vector>

class FullFileSaveCB;

namespace resupd
{
class BankLayout
{
public:
  enum Source : uint8_t
  {
    ZERO,
    OLD,     // the old bank's bytes from `from`
    INDEX,   // the index data from `from`
    LITERAL, // the layout's own literal bytes from `from`
  };

  // A file of `size` bytes that holds the old bank's first min(`old_size`, `size`) bytes, then zeros.
  BankLayout(uint32_t size, int64_t old_size);

  // Puts `len` bytes of `src` (from `from` on) at `at`; what falls outside the file is dropped.
  void paint(uint32_t at, uint32_t len, Source src, uint32_t from = 0);
  // Keeps literal bytes for LITERAL pieces; their `from`.
  uint32_t addLiteral(const void *bytes, uint32_t len);

  // Writes the planned file into `out`, newly created and empty; the old bank's bytes come from the df handle
  // `old_bank`, the INDEX bytes from `index_data`. Throws the stream exception when a write fails or the old
  // bank does not give its bytes.
  void write(void *old_bank, FullFileSaveCB &out, const char *index_data) const;

private:
  struct Piece
  {
    uint32_t len;
    Source src;
    uint32_t from;
  };
  uint32_t size;
  // By file offset, covering the file without gaps.
  std::map<uint32_t, Piece> parts;
  std::vector<char> literals;

  // Makes `at` the start of a piece.
  void splitAt(uint32_t at);
};
} // namespace resupd
