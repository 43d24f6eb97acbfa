/*
 * Nested blocks over a seekable stream, each behind a 32-bit header that the writer reserves first
 * and fills in once the length is known. The reader takes length and flags from it. Both sides
 * keep their open blocks on a stack, so blocks must close in reverse order of opening.
 */
#include <ioSys/tmv_baseIo.h>
#include <debug/tmv_fatal.h>

void IBaseSave::beginBlock()
{
  uint32_t placeholder = 0;
  write(&placeholder, sizeof(placeholder));
  blocks.push_back(uint32_t(tell()));
}

void IBaseSave::endBlock(unsigned block_flags)
{
  G_ASSERTF(block_flags <= 0x3, "block_flags=%08X", block_flags);
  if (blocks.empty())
    throw SaveException("block not begun", tell());
  int end = tell();
  uint32_t start = blocks.back();
  seekto(int(start) - 4);
  int l = end - int(start);
  G_ASSERTF(l >= 0 && !(l & 0xC0000000), "o=%08X b.ofs=%08X l=%08X", end, start, l);
  // The length takes the low 30 bits and the flags the top two: 10 bytes with flags 1 give
  // 0x4000000A.
  uint32_t word = (uint32_t(l) & 0x3FFFFFFFu) | ((block_flags & 3u) << 30);
  write(&word, sizeof(word));
  seekto(end);
  blocks.pop_back();
}

int IBaseLoad::beginBlock(unsigned *out_block_flags)
{
  uint32_t word;
  read(&word, sizeof(word));
  if (out_block_flags)
    *out_block_flags = word >> 30;
  uint32_t len = word & 0x3FFFFFFFu;
  blocks.push_back(Block{uint32_t(tell()), len});
  return int(len);
}

void IBaseLoad::endBlock()
{
  if (blocks.empty())
    throw LoadException("endBlock without beginBlock", tell());
  Block b = blocks.back();
  // Whatever the caller left unread in the block is skipped.
  seekto(int(b.ofs + b.len));
  blocks.pop_back();
}

int IBaseLoad::getBlockLength()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return int(blocks.back().len);
}

int IBaseLoad::getBlockRest()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return int(blocks.back().ofs + blocks.back().len) - tell();
}
