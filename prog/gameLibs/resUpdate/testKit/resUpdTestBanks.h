// Writers of sound banks: RIFF "FEV " files with "SND " chunks that hold FSB5 banks and other chunks between
// them, with the offsets of what they wrote for tests that check or edit the bytes.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace resupdtest
{
struct FsbSample
{
  std::string name;
  // Zero-padded to a multiple of 32 bytes in the bank: the padded length is the sample's data length.
  std::string audio;
  // Extra chunks behind the mode word, each with a few bytes of data.
  int extraChunks = 0;
};

struct FsbBank
{
  std::vector<FsbSample> samples;
  bool nameTable = true;
  // Bytes of the chunk's data before "FSB5".
  uint32_t lead = 0;
};

// One chunk of a bank: "SND " holds `fsb`, any other id holds `data`.
struct BankChunk
{
  std::string id;
  FsbBank fsb;
  std::string data;
};
inline BankChunk snd_chunk(FsbBank fsb) { return {"SND ", std::move(fsb), {}}; }
inline BankChunk other_chunk(std::string id, std::string data) { return {std::move(id), {}, std::move(data)}; }

// Where the parts of one SND chunk stand in the file.
struct SndLayout
{
  uint32_t chunkOfs;   // the chunk header
  uint32_t chunkEnd;   // behind the chunk's data
  uint32_t fsbOfs;     // "FSB5"
  uint32_t names;      // the name table
  uint32_t audioStart; // behind the FSB5 headers
  struct Range
  {
    uint32_t ofs, len; // a sample's audio and its padded length
  };
  std::vector<Range> samples;
};

struct BankFile
{
  std::string bytes;
  std::vector<SndLayout> snd;
};

// The bytes of an FSB5 bank: the 60-byte header, per sample a mode word (data offset / 32 in bits 7-33, other
// bits set too) with its extra chunks, the name table (offsets, then the names) and the padded audio.
std::string make_fsb5(const FsbBank &bank);
// A whole bank file: "RIFF", its size, "FEV " and the chunks, each odd-sized one followed by a pad byte.
BankFile make_bank(const std::vector<BankChunk> &chunks);
} // namespace resupdtest
