/*
 * Builds sound banks in memory from the inside out: make_fsb5() joins header, sample headers, name
 * table and padded audio, and make_bank() wraps the result in chunks. While doing so, make_bank()
 * reads the section sizes back from the finished FSB5 header to record where each part landed.
 * Sample offsets are worked out separately for the mode words, the audio and the recorded layout,
 * so all three have to use padded().
 */
#include "resUpdTestBanks.h"
#include "resUpdTestPacks.h"

namespace resupdtest
{
namespace
{
constexpr uint32_t HEADER_SIZE = 60;

uint32_t padded(size_t n) { return uint32_t((n + 31) & ~size_t(31)); }

void add32(std::string &s, uint32_t v) { s.append((const char *)&v, 4); }
void add64(std::string &s, uint64_t v) { s.append((const char *)&v, 8); }

// The sample headers and, behind them, where each sample's audio starts in the audio data.
std::string sample_headers(const FsbBank &bank)
{
  std::string h;
  uint32_t ofs = 0;
  for (const FsbSample &s : bank.samples)
  {
    // Bits 1-6 and 34-63 carry what a player reads (rate, channels, sample count); they are not offsets.
    uint64_t mode = (uint64_t(ofs / 32) << 7) | (uint64_t(0x2B) << 1) | (uint64_t(s.audio.size() / 2 + 1) << 34);
    if (s.extraChunks)
      mode |= 1;
    add64(h, mode);
    for (int c = 0; c < s.extraChunks; c++)
    {
      // Bit 0 says that another extra chunk follows, the size starts at bit 1 and a number from 2
      // up at bit 25. Sizes run from 4 to 8 and start over, so some are not multiples of 4.
      const uint32_t size = 4 + uint32_t(c) % 5;
      add32(h, (c + 1 < s.extraChunks ? 1u : 0u) | (size << 1) | (uint32_t(c + 2) << 25));
      for (uint32_t b = 0; b < size; b++)
        h += char(0xC0 + b + c);
    }
    // Mode words hold offsets in units of 32 bytes, which is exact only because padded lengths are
    // added: behind a 40-byte sample the next one starts at 64 and is stored as 2.
    ofs += padded(s.audio.size());
  }
  return h;
}

std::string name_table(const FsbBank &bank)
{
  if (!bank.nameTable)
    return {};
  std::string offsets, names;
  // Name offsets count from the start of the table, so the first name lies behind all offsets: at
  // 8 for two samples.
  const uint32_t base = uint32_t(bank.samples.size() * 4);
  for (const FsbSample &s : bank.samples)
  {
    add32(offsets, base + uint32_t(names.size()));
    names += s.name;
    names += '\0';
  }
  return offsets + names;
}
} // namespace

std::string make_fsb5(const FsbBank &bank)
{
  const std::string hdrs = sample_headers(bank), names = name_table(bank);
  std::string audio;
  for (const FsbSample &s : bank.samples)
  {
    audio += s.audio;
    audio.resize(audio.size() + padded(s.audio.size()) - s.audio.size(), '\0');
  }
  std::string f = "FSB5";
  add32(f, 1);
  add32(f, uint32_t(bank.samples.size()));
  add32(f, uint32_t(hdrs.size()));
  add32(f, uint32_t(names.size()));
  add32(f, uint32_t(audio.size()));
  // Codec, flags and a hash: not read by the patcher, but carried over.
  for (uint32_t i = 0; f.size() < HEADER_SIZE; i++)
    f += char(0x51 + i * 7);
  return f + hdrs + names + audio;
}

BankFile make_bank(const std::vector<BankChunk> &chunks)
{
  BankFile b;
  b.bytes = "RIFF";
  // The size is unknown until all chunks are written; it is filled in at the end and leaves out
  // the first 8 bytes.
  add32(b.bytes, 0);
  b.bytes += "FEV ";
  for (const BankChunk &c : chunks)
  {
    const uint32_t at = uint32_t(b.bytes.size());
    std::string data = c.data;
    if (c.id == "SND ")
    {
      data = std::string(c.fsb.lead, '\x11') + make_fsb5(c.fsb);
      SndLayout l{at, uint32_t(at + 8 + data.size()), at + 8 + c.fsb.lead, 0, 0, {}};
      l.names = l.fsbOfs + HEADER_SIZE + get_at<uint32_t>(data, c.fsb.lead + 12);
      l.audioStart = l.names + get_at<uint32_t>(data, c.fsb.lead + 16);
      uint32_t ofs = l.audioStart;
      for (const FsbSample &s : c.fsb.samples)
      {
        l.samples.push_back({ofs, padded(s.audio.size())});
        ofs += padded(s.audio.size());
      }
      b.snd.push_back(l);
    }
    b.bytes += c.id.substr(0, 4);
    add32(b.bytes, uint32_t(data.size()));
    b.bytes += data;
    // The pad byte counts neither in the chunk's size nor in chunkEnd, yet it shifts the next
    // chunk to an even offset.
    if (b.bytes.size() & 1)
      b.bytes += '\0';
  }
  put_at<uint32_t>(b.bytes, 4, uint32_t(b.bytes.size() - 8));
  return b;
}
} // namespace resupdtest
