/*
 * Checks what the sound bank and sound index readers accept and refuse. Banks are built in memory
 * with their layout recorded, so the fields of a loaded bank can be compared with known offsets.
 * The tables of bad input are made largely by editing good data, and each entry names a log line
 * that must appear along with the failure. Index edits go through a whole patch run, because the
 * bank on disk has to stay untouched as well. One index load runs in a child process so that its
 * memory growth can be measured.
 */
#include "resUpdSndTestUtil.h"
#include <childMemory/childMemory.h>

using namespace resupdtest;

namespace
{
// The reader works on the caller's bytes, so the string has to live until the load returns. Having
// no file name, it shows up as "(mem)" in the log lines the tests expect.
bool load_bank(SoundBankData &bank, const std::string &bytes)
{
  InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
  return bank.load(crd);
}

TEST_F(SoundBankTest, BankLoadsChunksSamplesAndNames)
{
  // The chunks of three bytes and one byte are odd-sized, so each SND chunk follows a pad byte and
  // its offset comes out right only if the loader counts that byte.
  const BankFile b = make_bank({other_chunk("LIST", "odd"), snd_chunk({{smp("a", 40, 0, 3), smp("bb", 64)}, true, 200}),
    other_chunk("ODD ", "x"), snd_chunk({{smp("c", 1)}, false})});
  SoundBankData bank;
  ASSERT_TRUE(load_bank(bank, b.bytes));
  ASSERT_EQ(bank.chunks.size(), 2u);
  for (size_t i = 0; i < 2; i++)
  {
    const SndLayout &l = b.snd[i];
    const SoundBankData::FSB5Data &f = bank.fsb[i];
    EXPECT_EQ(bank.chunks[i].offset, l.chunkOfs);
    EXPECT_EQ(bank.chunks[i].wholeSize, l.chunkEnd - l.chunkOfs);
    EXPECT_EQ(f.fsbOffset, l.fsbOfs) << "found behind a lead of 200 bytes";
    // The chunk's tag and its size word take four bytes each, hence the 8.
    EXPECT_EQ(f.chunkDataStart, l.chunkOfs + 8);
    EXPECT_EQ(f.headersEnd, l.audioStart);
    ASSERT_EQ(f.sampleCount(), int(l.samples.size()));
    for (int j = 0; j < f.sampleCount(); j++)
    {
      // Sample offsets count from the end of the FSB5 headers, not from the start of the file or
      // chunk.
      EXPECT_EQ(l.audioStart + f.sampleOffsets[j], l.samples[j].ofs);
      EXPECT_EQ(f.sampleLength(j), l.samples[j].len);
    }
  }
  EXPECT_EQ(bank.fsb[0].sampleNames, (std::vector<std::string>{"a", "bb"}));
  // A missing table gives an empty list, not one blank name per sample, so names may be indexed by
  // sample only after checking this.
  EXPECT_TRUE(bank.fsb[1].sampleNames.empty()) << "no name table";
}

// Each case edits a good bank; the load fails with the line given.
TEST_F(SoundBankTest, BankBadInput)
{
  const BankFile good = make_bank({other_chunk("LIST", "odd"), snd_chunk({{smp("a", 64), smp("b", 32)}})});
  const SndLayout &l = good.snd[0];
  // The FSB5 words edited below are the sample count at +8, the sample header size at +12 and the
  // name table size at +16. With +12 set to 2000, the 60-byte header and the 12-byte name table
  // give the 2072 in the expected line; audio is not part of that sum.
  const uint32_t fsb = l.fsbOfs, chunk = l.chunkOfs;
  const auto edit = [&](auto &&fn) {
    std::string s = good.bytes;
    fn(s);
    return s;
  };
  const auto set32 = [&](size_t at, uint32_t v) { return edit([&](std::string &s) { put_at<uint32_t>(s, at, v); }); };
  // A bank whose one chunk holds an FSB5 bank that `fn` edits (its sizes and the RIFF size follow).
  const auto fsb_edit = [](const FsbBank &bank, auto &&fn) {
    BankFile b = make_bank({snd_chunk(bank)});
    // Chunk data starts at 20: 12 bytes of RIFF header, then the chunk's tag and size. This holds
    // only because the bank has a single chunk.
    std::string data = b.bytes.substr(20);
    fn(data);
    std::string s = b.bytes.substr(0, 16) + std::string(4, '\0') + data;
    // Both sizes are rewritten so that the load gets past the RIFF and chunk checks and fails on
    // the FSB5 data itself.
    put_at<uint32_t>(s, 4, uint32_t(s.size() - 8));
    put_at<uint32_t>(s, 16, uint32_t(data.size()));
    return s;
  };
  // Name offsets count from the start of the name table. This one points at the last byte of the
  // file, still inside the chunk, and that byte is made nonzero so that the name finds no
  // terminator.
  std::string nameAtEnd = good.bytes;
  nameAtEnd.back() = 'x';
  put_at<uint32_t>(nameAtEnd, l.names, uint32_t(nameAtEnd.size() - 1 - l.names));

  // Several edits go just one step too far. A good RIFF size is the file size less 8, so less 7
  // claims one byte too many. A lead of 252 bytes puts the last letter of the FSB5 tag at byte
  // 255, outside the first 255. Three samples need 24 bytes of headers where 16 exist, so sample 2
  // is the one reported.
  struct Case
  {
    const char *what;
    std::string bytes;
    std::string line;
  } cases[] = {
    {"short file", good.bytes.substr(0, 11), "ERR: failed to read bank file (mem)"},
    {"no RIFF", edit([](std::string &s) { s[0] = 'X'; }), "missing RIFF or FEV magic"},
    {"no FEV", edit([](std::string &s) { s[11] = 'X'; }), "missing RIFF or FEV magic"},
    {"RIFF size beyond the file", set32(4, uint32_t(good.bytes.size() - 7)),
      "ERR: data size in header exceeds file size for bank file (mem)"},
    {"negative chunk size", set32(16, uint32_t(-5)), "ERR: invalid chunk data size -5 at offset 12 in bank file (mem)"},
    {"chunk data past the RIFF end", set32(chunk + 4, l.chunkEnd - chunk - 7), "ERR: invalid chunk data size"},
    {"no SND chunk", edit([&](std::string &s) { s[chunk] = 'X'; }), "ERR: failed to find SND chunk in bank file (mem)"},
    {"no FSB5 in the first 255 bytes", make_bank({snd_chunk({{smp("a", 64)}, true, 252})}).bytes,
      "ERR: failed to parse FSB5 data in SND chunk at offset 12 in bank file (mem)"},
    {"more than 65536 samples", set32(fsb + 8, 65537),
      "ERR: invalid FSB5 header values (samples=65537, sampleHdrSz=16, nameTblSz=12, audioDataSz=96)"},
    {"negative table size", set32(fsb + 16, uint32_t(-1)), "nameTblSz=-1"},
    {"header past the chunk end", fsb_edit({{}, true, 0}, [](std::string &d) { d.resize(59); }),
      "ERR: not enough data for FSB5 header at offset 20 in (mem)"},
    {"headers past the chunk end", set32(fsb + 12, 2000), "ERR: FSB5 data (size=2072) exceeds SND chunk boundary"},
    {"sample headers too short", set32(fsb + 8, 3), "ERR: not enough data for FSB5 sample header 2"},
    {"name table too short",
      fsb_edit({{smp("a", 64), smp("b", 32)}}, [](std::string &d) { put_at<uint32_t>(d, 16, 4); }),
      "ERR: not enough data for FSB5 name offset 1 in (mem)"},
    {"negative name offset", set32(l.names, uint32_t(-1)), "ERR: invalid FSB5 name offset -1 for sample 0"},
    {"name offset at the chunk end", set32(l.names + 4, l.chunkEnd - l.names),
      "ERR: invalid FSB5 name offset " + std::to_string(l.chunkEnd - l.names) + " for sample 1"},
    {"name of 4096 characters", make_bank({snd_chunk({{smp(std::string(4096, 'n'), 64)}})}).bytes.replace(
                                  20 + 60 + 8 + 4 + 4096, 1, 1, 'x'),
      "ERR: invalid sample name length 4096 for sample 0 in FSB5 chunk at offset 20"},
    {"name running to the end of the file", nameAtEnd,
      "ERR: not enough data while reading FSB5 sample name for sample 0"},
  };
  for (const Case &c : cases)
  {
    SoundBankData bank;
    LogCapture logs;
    EXPECT_FALSE(load_bank(bank, c.bytes)) << c.what;
    // The expected text may be just part of a log line, and exactly one line must contain it.
    EXPECT_EQ(logs.count(c.line), 1) << c.what;
    // Some cases fail as late as the sample names, when chunks were already found; even then no
    // half-filled bank may remain.
    EXPECT_TRUE(bank.chunks.empty() && bank.fsb.empty()) << c.what;
  }
}

// A block's length word is as untrusted as the count after it: a blob count that the length allows but the
// stream cannot hold is refused before room is made for it.
TEST_F(SoundBankTest, IndexBlobCountBeyondTheStreamTakesNoRoom)
{
  std::string block(4, '\0');
  put_at<uint32_t>(block, 0, 0x3FFFFFFFu); // the block claims a gigabyte
  // The count is 67108848 blobs of 16 bytes, 1073741568 bytes in all, which fits the claimed
  // length of 1073741823. Only 64 bytes really follow these words, so a check against the length
  // word alone would let it through.
  const int32_t words[6] = {int32_t(SoundIndexData::TAG), 0, 0, 0, 0, 0x3FFFFF00 / 16};
  block.append(reinterpret_cast<const char *>(words), sizeof(words));
  block.append(64, '\0');
  const ChildMemory m = child_memory_of([&] {
    InPlaceMemLoadCB crd(block.data(), int(block.size()));
    SoundIndexData index;
    return index.load(crd);
  });
  ASSERT_TRUE(m.ran);
  EXPECT_FALSE(m.result);
  // The limit is 64 MB, while room for all the claimed blobs would take about 1 GB.
  EXPECT_LT(m.peakGrowthKb, 64 * 1024);
}

// Each case edits the one block of a good index; the run stops with the line given and the bank stays as it was.
TEST_F(SoundBankTest, IndexBadInput)
{
  const BankFile old = make_bank({snd_chunk({{smp("a", 64), smp("b", 32)}}), snd_chunk({{smp("c", 32)}})});
  // The first chunk's samples swap places, so a patch that went through would change the bank and
  // the comparison with the old bytes would notice.
  const BankFile fresh = make_bank({snd_chunk({{smp("b", 32), smp("a", 64)}}), snd_chunk({{smp("c", 32)}})});
  const std::string good = install(old, fresh);
  const size_t dataAt = idx::data_at(good);
  const int32_t dataSize = get_at<int32_t>(good, idx::DATA_SIZE), bankSize = get_at<int32_t>(good, idx::BANK_SIZE);
  const auto set32 = [&](size_t at, int32_t v) {
    std::string s = good;
    put_at<int32_t>(s, at, v);
    return s;
  };
  // A blob record is 16 bytes: the chunk's offset in the bank, the chunk's size, the blob's
  // position in the unpacked data and the blob's length there. The second record is edited because
  // its blob comes last in the data.
  const size_t blob1 = idx::BLOBS + 16;
  // Many checks share this text, so those cases prove a refusal but not which check made it.
  const char *invalid = "file is not a valid sound index";
  const char *badData = "failed to read compressed data for index file";

  struct Case
  {
    const char *what;
    std::string index;
    std::string line;
  } cases[] = {
    {"a wrong tag", set32(idx::TAG, 0x49444E54), "file is not a valid sound index (missing SNDI block)"},
    {"a header size mismatch", set32(idx::HEADER_SIZE, get_at<int32_t>(good, idx::HEADER_SIZE) + 4),
      "index header size mismatch for index file: 64 read, 68 expected"},
    {"a packed size past the end", set32(idx::PACKED_SIZE, int32_t(good.size())),
      "compressed data size exceeds file size for index file"},
    {"a negative packed size", set32(idx::PACKED_SIZE, -1), invalid},
    {"a negative bank size", set32(idx::BANK_SIZE, -1), invalid},
    {"a negative blob count", set32(idx::BLOB_COUNT, -1), "failed to read blob data for index file"},
    {"more blobs than the block holds", set32(idx::BLOB_COUNT, 1 << 20), "failed to read blob data for index file"},
    {"the data larger than the bank", set32(idx::DATA_SIZE, bankSize + 1), invalid},
    {"a blob past the data", set32(blob1 + 8, dataSize - 10), invalid},
    {"a negative blob position", set32(blob1 + 8, -1), invalid},
    {"a blob longer than its chunk", set32(blob1 + 12, get_at<int32_t>(good, blob1 + 4) - 7), invalid},
    {"a chunk past the bank", set32(blob1, bankSize - 8), invalid},
    {"a first chunk past the data", set32(idx::BLOBS, dataSize + 1), invalid},
    {"a frame that gives less than the data size", set32(idx::DATA_SIZE, dataSize + 1), badData},
    {"a frame that gives more than the data size",
      [&] {
        std::string s = set32(idx::DATA_SIZE, dataSize - 1);
        // The last blob shrinks along with the data size. Otherwise it would reach past the data
        // and be refused before the frame is unpacked.
        put_at<int32_t>(s, blob1 + 12, get_at<int32_t>(s, blob1 + 12) - 1);
        return s;
      }(),
      badData},
    {"a corrupt frame", good.substr(0, dataAt + 4) + std::string(good.size() - dataAt - 4, '\x5A'), badData},
    {"a bank name longer than the block", set32(idx::name_at(good), 1 << 24), invalid},
    {"a cut block", good.substr(0, dataAt + 3), "compressed data size exceeds file size for index file"},
    {"a cut length word", good.substr(0, 3), invalid},
  };
  // The bank is not installed again between cases: each one relies on the earlier failures having
  // left it unchanged, as does the good patch at the end.
  for (const Case &c : cases)
  {
    LogCapture logs;
    EXPECT_FALSE(patchMem(c.index)) << c.what;
    EXPECT_EQ(logs.count(c.line), 1) << c.what << "\n" << (logs.lines().empty() ? "" : logs.lines()[0].text);
    EXPECT_EQ(logs.count("failed to load index file"), 1) << c.what;
    EXPECT_TRUE(read_file(oldBank()) == old.bytes) << c.what;
  }
  // The good block does patch.
  EXPECT_TRUE(patchMem(good));
  // All samples are kept, since a and b are matched by name and length although their order
  // changed.
  EXPECT_TRUE(read_file(oldBank()) == expected_bank(old, fresh, {std::vector<int>{0, 1}, std::vector<int>{0}}));
}
} // namespace
