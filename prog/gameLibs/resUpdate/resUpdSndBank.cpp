// Reading sound banks: the RIFF chunk walk and the FSB5 headers of each SND chunk.
#include "resUpdPacks.h"
#include "resUpdSndBank.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_genIo.h>

using resupd::rd;

namespace
{
// Reads a sound bank by walking its RIFF chunks and parsing the FSB5 headers in each SND chunk;
// the audio data itself is not loaded. SoundBankData::load checks the file header, then adds one
// element to chunks and one to fsb per SND chunk, so equal indices belong together. FSB5Data::load
// expects the stream at the start of the chunk's data and takes sample offsets and names from a
// single block of header bytes. When either load returns false, its results have been cleared.
constexpr uint32_t fourcc(const char (&t)[5])
{
  // The first character goes into the lowest byte, as a little-endian read of the file gives it:
  // "RIFF" becomes 0x46464952.
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}
constexpr uint32_t RIFF_ID = fourcc("RIFF"), FEV_ID = fourcc("FEV "), FSB5_ID = fourcc("FSB5");
static_assert(SoundBankData::SND_CHUNK_ID == fourcc("SND "));
// "FSB5" is looked for in this many bytes from the start of the chunk data.
constexpr int SEARCH_SIZE = 255;
// Bounds what a sample count from the file can make the loader allocate.
constexpr int MAX_SAMPLES = 65536;
constexpr int NAME_ROOM = SoundBankData::FSB5Data::MAX_NAME_LEN + 1;

// The FSB5 headers behind the 60-byte header (sample headers and name table), read at once.
struct HeaderBytes
{
  std::vector<char> bytes;
  int64_t at;  // stream position of bytes[0]
  int64_t end; // behind the last byte
  const char *ptr(int64_t pos) const { return bytes.data() + (pos - at); }
};

// Sample i's data offset: bits 7-33 of its mode word, in units of 32 bytes.
uint32_t data_offset(uint64_t mode) { return uint32_t(((mode >> 7) & 0x7FFFFFFu) * 32u); }

// Reads the name at `pos` into `out`: from the header bytes when its NUL is there, else from the stream.
// 0 on success, else the kind of failure: 1 the stream ended, 2 no NUL within the name room.
int read_name(IGenLoad &crd, const HeaderBytes &hb, int64_t pos, std::string &out)
{
  if (pos >= hb.at && pos < hb.end)
  {
    const int64_t avail = hb.end - pos;
    const int64_t look = avail < NAME_ROOM ? avail : NAME_ROOM;
    if (const char *nul = (const char *)memchr(hb.ptr(pos), 0, size_t(look)))
      return out.assign(hb.ptr(pos), nul - hb.ptr(pos)), 0;
    // A full name room was searched without finding a NUL, so the stream can't help. With less
    // room the name may continue behind the header bytes and is read again from the stream.
    if (avail >= NAME_ROOM)
      return 2;
  }
  const int64_t size = crd.getTargetDataSize();
  // A negative size means the length is not known; the read below then finds the end.
  if (size >= 0 && pos >= size)
    return 1;
  char buf[NAME_ROOM];
  crd.seekto(int(pos));
  const int n = crd.tryRead(buf, NAME_ROOM);
  if (const char *nul = n > 0 ? (const char *)memchr(buf, 0, size_t(n)) : nullptr)
    return out.assign(buf, nul - buf), 0;
  return n < NAME_ROOM ? 1 : 2;
}
} // namespace

void SoundBankData::FSB5Data::clear()
{
  memset(header, 0, sizeof(header));
  fsbOffset = headersSize = chunkDataStart = headersEnd = 0;
  sampleOffsets.clear();
  sampleNames.clear();
}

int32_t SoundBankData::FSB5Data::audioDataSize() const { return rd<int32_t>(header + 20); }

int64_t SoundBankData::FSB5Data::sampleLength(int i) const
{
  // The last sample runs to the end of the audio data: offsets 0 and 96 with 160 bytes of audio
  // give lengths 96 and 64. Offsets that don't ascend give a negative length.
  const int64_t next = i + 1 < sampleCount() ? int64_t(sampleOffsets[i + 1]) : int64_t(audioDataSize());
  return next - sampleOffsets[i];
}

bool SoundBankData::FSB5Data::load(uint32_t chunk_offset, IGenLoad &crd, uint32_t chunk_end)
{
  clear();
  const char *name = crd.getTargetName();
  const int64_t p = crd.tell();
  char buf[SEARCH_SIZE];
  const int n = crd.tryRead(buf, SEARCH_SIZE);
  int found = -1;
  // At least one byte must follow the four of the ID, so with 255 bytes read the last position
  // tried is 250.
  for (int i = 0; i + 5 <= n && found < 0; i++)
    if (rd<uint32_t>(buf + i) == FSB5_ID)
      found = i;
  if (found < 0)
    return false;

  const int64_t at = p + found;
  // The search may have read beyond the chunk, so a match found there is turned down here.
  if (at + HEADER_SIZE > chunk_end)
    return logerr("ERR: not enough data for FSB5 header at offset %d in %s", at, name), false;
  crd.seekto(int(at));
  crd.read(header, HEADER_SIZE);
  const int32_t samples = rd<int32_t>(header + 8), sampleHdrSz = rd<int32_t>(header + 12),
                nameTblSz = rd<int32_t>(header + 16), audioDataSz = rd<int32_t>(header + 20);
  if (samples < 0 || samples > MAX_SAMPLES || sampleHdrSz < 0 || nameTblSz < 0 || audioDataSz < 0)
  {
    logerr("ERR: invalid FSB5 header values (samples=%d, sampleHdrSz=%d, nameTblSz=%d, audioDataSz=%d) at offset %d "
           "in %s",
      samples, sampleHdrSz, nameTblSz, audioDataSz, at, name);
    return clear(), false;
  }
  // Summed in 64 bits, since two large 32-bit sizes would overflow. The check against the chunk
  // end also bounds the allocation below.
  const int64_t size = int64_t(HEADER_SIZE) + sampleHdrSz + nameTblSz;
  if (at + size > chunk_end)
  {
    logerr("ERR: FSB5 data (size=%d) exceeds SND chunk boundary at offset %d in %s", size, at, name);
    return clear(), false;
  }

  HeaderBytes hb{std::vector<char>(size_t(size - HEADER_SIZE)), at + HEADER_SIZE, at + size};
  crd.read(hb.bytes.data(), int(hb.bytes.size()));
  const int64_t hdrEnd = hb.at + sampleHdrSz;
  sampleOffsets.resize(size_t(samples));
  for (int64_t pos = hb.at, i = 0; i < samples; i++)
  {
    // Also catches an extra chunk of the previous sample whose size led past the sample headers,
    // as the difference is then negative.
    if (hdrEnd - pos < 8)
    {
      logerr("ERR: not enough data for FSB5 sample header %d at offset %d in %s", i, pos, name);
      return clear(), false;
    }
    const uint64_t mode = rd<uint64_t>(hb.ptr(pos));
    pos += 8;
    // A mode word of 0x180 holds 3 in these bits, which gives offset 96.
    sampleOffsets[size_t(i)] = data_offset(mode);
    // Extra chunks: a word each (bit 0: another follows, bits 1-24: the size of its data) and its data.
    for (bool more = mode & 1; more && hdrEnd - pos >= 4;)
    {
      const uint32_t word = rd<uint32_t>(hb.ptr(pos));
      // A word of 0x0B means 5 bytes of data and another chunk behind them, so the position moves
      // on by 9.
      pos += 4 + ((word >> 1) & 0xFFFFFFu);
      more = word & 1;
    }
  }

  if (nameTblSz > 0)
  {
    // Without a name table sampleNames stays empty, whatever the sample count.
    sampleNames.resize(size_t(samples));
    for (int i = 0; i < samples; i++)
    {
      // The table starts with one 4-byte offset per sample, counted from the table's own start.
      // With the table at 200, sample 2 has its slot at 208, and an offset of 12 there puts its
      // name at 212.
      const int64_t slot = hdrEnd + int64_t(i) * 4;
      if (slot + 4 > hb.end)
      {
        logerr("ERR: not enough data for FSB5 name offset %d in %s", i, name);
        return clear(), false;
      }
      const int32_t ofs = rd<int32_t>(hb.ptr(slot));
      const int64_t start = hdrEnd + int64_t(ofs);
      // A name may start behind the header bytes as long as it starts inside the chunk; read_name
      // then goes to the stream.
      if (ofs < 0 || start >= chunk_end)
      {
        logerr("ERR: invalid FSB5 name offset %d for sample %d at offset %d in %s", ofs, i, slot, name);
        return clear(), false;
      }
      switch (read_name(crd, hb, start, sampleNames[size_t(i)]))
      {
        case 0: break;
        case 1:
          logerr("ERR: not enough data while reading FSB5 sample name for sample %d at offset %d in %s", i, start,
            name);
          return clear(), false;
        default:
          logerr("ERR: invalid sample name length %d for sample %d in FSB5 chunk at offset %d\n", NAME_ROOM, i, at);
          return clear(), false;
      }
    }
  }
  fsbOffset = uint32_t(at);
  headersSize = uint32_t(size);
  chunkDataStart = chunk_offset + 8;
  headersEnd = uint32_t(at + size);
  return true;
}

bool SoundBankData::load(IGenLoad &crd)
{
  chunks.clear();
  fsb.clear();
  const char *name = crd.getTargetName();
  crd.seekto(0);
  if (crd.tryRead(riffHeader, RIFF_HEADER_SIZE) != RIFF_HEADER_SIZE)
    return logerr("ERR: failed to read bank file %s\n", name), false;
  if (rd<uint32_t>(riffHeader) != RIFF_ID || rd<uint32_t>(riffHeader + 8) != FEV_ID)
    return logerr("ERR: file %s is not a valid bank file (missing RIFF or FEV magic)\n", name), false;
  // The RIFF size leaves out the first 8 bytes of the file: a size of 1000 means the data ends at
  // 1008.
  const int64_t end = int64_t(rd<int32_t>(riffHeader + 4)) + 8;
  const int64_t fileLen = crd.getTargetDataSize();
  if (fileLen < 0 || end > fileLen)
    return logerr("ERR: data size in header exceeds file size for bank file %s\n", name), false;

  // Fewer than 8 bytes left can't hold a chunk header and are ignored.
  for (int64_t pos = RIFF_HEADER_SIZE; end - pos >= 8;)
  {
    // Needed on every round, because parsing an FSB5 block leaves the stream at no fixed place.
    crd.seekto(int(pos));
    uint32_t id;
    int32_t size;
    crd.read(&id, 4);
    crd.read(&size, 4);
    const int64_t dataEnd = pos + 8 + int64_t(size);
    if (size < 0 || dataEnd > end)
    {
      logerr("ERR: invalid chunk data size %d at offset %d in bank file %s", size, pos, name);
      return chunks.clear(), fsb.clear(), false;
    }
    if (id == SND_CHUNK_ID)
    {
      chunks.push_back({id, size, uint32_t(pos), uint32_t(size) + 8});
      // The two reads above have left the stream at the chunk's data, where this load starts
      // searching.
      if (!fsb.emplace_back().load(uint32_t(pos), crd, uint32_t(dataEnd)))
      {
        logerr("ERR: failed to parse FSB5 data in SND chunk at offset %d in bank file %s", pos, name);
        return chunks.clear(), fsb.clear(), false;
      }
    }
    // Chunks start at even positions: one at 12 with 5 bytes of data ends at 25, and the next is
    // at 26.
    pos = dataEnd + (dataEnd & 1);
  }
  if (chunks.empty())
    return logerr("ERR: failed to find SND chunk in bank file %s\n", name), false;
  return true;
}
