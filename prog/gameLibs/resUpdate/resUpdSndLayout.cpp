// Planning a rebuilt sound bank as pieces, and writing them.
#include "resUpdSndLayout.h"
#include "resUpdInternal.h"
#include <ioSys/tmv_fileIo.h>

using namespace resupd;

BankLayout::BankLayout(uint32_t file_size, int64_t old_size) : size(file_size)
{
  const uint32_t kept = old_size < int64_t(size) ? uint32_t(old_size > 0 ? old_size : 0) : size;
  if (kept)
    parts[0] = {kept, OLD, 0};
  if (kept < size)
    parts[kept] = {size - kept, ZERO, 0};
}

void BankLayout::splitAt(uint32_t at)
{
  if (at >= size)
    return;
  auto it = parts.upper_bound(at);
  --it;
  if (it->first == at)
    return;
  Piece &p = it->second;
  const uint32_t cut = at - it->first;
  const Piece rest{p.len - cut, p.src, p.src == ZERO ? 0 : p.from + cut};
  p.len = cut;
  parts.emplace_hint(std::next(it), at, rest);
}

void BankLayout::paint(uint32_t at, uint32_t len, Source src, uint32_t from)
{
  if (at >= size || len == 0)
    return;
  if (len > size - at)
    len = size - at;
  splitAt(at);
  splitAt(at + len);
  auto first = parts.find(at);
  parts.erase(first, parts.lower_bound(at + len));
  parts.emplace(at, Piece{len, src, from});
}

uint32_t BankLayout::addLiteral(const void *bytes, uint32_t len)
{
  const uint32_t from = uint32_t(literals.size());
  literals.insert(literals.end(), (const char *)bytes, (const char *)bytes + len);
  return from;
}

void BankLayout::write(void *old_bank, FullFileSaveCB &out, const char *index_data) const
{
  // Copies go by descriptor around the streams; a hole left by a zero piece reads as zero once the file has
  // its length, which one byte at its end gives it.
  unbuffer_file(old_bank);
  unbuffer_file(out.handle());
  if (size > 0)
  {
    const char zero = 0;
    out.seekto(int(size - 1));
    out.write(&zero, 1);
  }
  for (const auto &[at, p] : parts)
    switch (p.src)
    {
      case ZERO: break;
      case OLD:
        if (!copy_file_range_at(old_bank, p.from, out.handle(), at, p.len))
          throw IGenSave::SaveException("cannot copy from the old bank", int(at));
        break;
      case INDEX:
      case LITERAL:
        out.seekto(int(at));
        out.write((p.src == INDEX ? index_data : literals.data()) + p.from, int(p.len));
        break;
    }
}
