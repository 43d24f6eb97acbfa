// Sound banks as the sound-bank patcher reads them: RIFF "FEV " files whose "SND " chunks each hold an FSB5
// bank (a header, per-sample headers, a sample-name table and the audio data), and the index block that
// carries every byte of a bank but the audio.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class IGenLoad;

// A loaded bank.
struct SoundBankData
{
  static constexpr int RIFF_HEADER_SIZE = 12;
  static constexpr uint32_t SND_CHUNK_ID = 0x20444E53; // "SND "

  struct SndChunk
  {
    uint32_t id;
    int32_t size;       // of the chunk's data
    uint32_t offset;    // of the chunk header in the file
    uint32_t wholeSize; // size + 8
  };

  // One FSB5 bank; `headersSize` 0 means not loaded.
  struct FSB5Data
  {
    static constexpr int HEADER_SIZE = 60;
    // Names hold at most this many characters.
    static constexpr int MAX_NAME_LEN = 4095;

    char header[HEADER_SIZE] = {};
    uint32_t fsbOffset = 0;      // stream position of the "FSB5" bytes
    uint32_t headersSize = 0;    // 60 + sample-headers size + name-table size
    uint32_t chunkDataStart = 0; // chunk offset + 8
    uint32_t headersEnd = 0;     // fsbOffset + headersSize: where the audio data begins
    std::vector<uint32_t> sampleOffsets; // data offsets within the audio data
    std::vector<std::string> sampleNames; // one per sample, or none when the bank has no name table

    // Searches the bank in the first 255 bytes from the stream's position and loads its headers, which must end
    // within `chunk_end`; `chunk_offset` is the offset of the SND chunk's header. False (logged, except when no
    // "FSB5" is found) leaves the record cleared.
    bool load(uint32_t chunk_offset, IGenLoad &crd, uint32_t chunk_end);
    void clear();

    int sampleCount() const { return int(sampleOffsets.size()); }
    int32_t audioDataSize() const;
    // The data length of sample i in a loaded bank: to the next sample's offset, the last one's to the end of
    // the audio data.
    int64_t sampleLength(int i) const;
  };

  char riffHeader[RIFF_HEADER_SIZE] = {};
  std::vector<SndChunk> chunks; // the "SND " chunks in file order
  std::vector<FSB5Data> fsb;    // one per SND chunk

  // Loads the bank from the start of `crd`; false (logged) when it is not usable.
  bool load(IGenLoad &crd);
};

// A loaded index block.
struct SoundIndexData
{
  static constexpr uint32_t TAG = 0x49444E53; // "SNDI"

  struct BlobData
  {
    int32_t chunkOffset; // of the SND chunk in the bank
    int32_t chunkSize;   // its whole size (data size + 8)
    int32_t dataPos;     // where its bytes stand in the uncompressed data
    int32_t dataLen;     // their length: the chunk's data up to the end of the FSB5 headers
  };

  int32_t headerSize = 0, dataSize = 0, packedSize = 0, bankSize = 0, blobCount = 0;
  std::string bankName;
  std::vector<BlobData> blobs;
  // The bank's bytes up to its first SND chunk, then each SND chunk's bytes from its data start to the end of
  // its FSB5 headers.
  std::vector<char> data;

  // Reads one block at the stream's position, which afterwards stands at the next block; false (logged) when
  // the block is not usable.
  bool load(IGenLoad &crd);
};

// Rebuilds the bank `bank_path` in the layout of the index's bank (logged, no result).
void patch_update_sound_bank_with_index(const char *bank_path, const SoundIndexData &index);
