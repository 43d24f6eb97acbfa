// CRC-32 over the reflected polynomial 0xEDB88320: a few bytes through the table, longer runs through zlib's
// crc32, which works on many bytes per step. zlib's register is kept inverted between calls, ours is not.
#include <hash/tmv_crc32.h>
#include <stdint.h>
#include <zlib.h>

namespace
{
struct Crc32Table
{
  uint32_t v[256];
  constexpr Crc32Table() : v()
  {
    for (uint32_t i = 0; i < 256; i++)
    {
      uint32_t c = i;
      for (int k = 0; k < 8; k++)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};
constexpr Crc32Table crc_table;
static_assert(crc_table.v[1] == 0x77073096u);
// Below this many bytes the table is quicker than the call into zlib.
constexpr unsigned SHORT_RUN = 16;
} // namespace

unsigned calc_crc32_continuous(const void *data, unsigned count, unsigned reg)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (count >= SHORT_RUN)
    return ~unsigned(crc32(~uLong(reg) & 0xFFFFFFFFu, p, uInt(count)));
  uint32_t r = reg;
  for (unsigned i = 0; i < count; i++)
    r = (r >> 8) ^ crc_table.v[(r ^ p[i]) & 0xFF];
  return r;
}

unsigned calc_crc32(const void *data, unsigned count, unsigned reg) { return ~calc_crc32_continuous(data, count, reg); }
