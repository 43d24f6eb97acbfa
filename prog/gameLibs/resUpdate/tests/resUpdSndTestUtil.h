// Shared pieces of the sound-bank patcher's tests: samples that tell where their audio came from, index blocks
// written from bank files and taken apart, and the bank a patch is expected to leave.
#pragma once
#include "resUpdTestUtil.h"
#include <resUpdSndBank.h>
#include <resUpdTestBanks.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_memBase.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

namespace resupdtest
{
// A sample whose audio depends on its name, its length and `version` only.
inline FsbSample smp(const std::string &name, size_t len, unsigned version = 0, int extra_chunks = 0)
{
  return {name, bytes_of(unsigned(std::hash<std::string>()(name)) + version * 7919u + unsigned(len), len),
    extra_chunks};
}

// Index blocks of the bank files, one after the other, as a memory stream holds them.
inline std::string index_of(const std::vector<std::string> &bank_paths)
{
  DynamicMemGeneralSaveCB cwr(tmpmem);
  for (const std::string &p : bank_paths)
    EXPECT_TRUE(write_index_for_sound_bank_to_stream(p.c_str(), cwr)) << p;
  return std::string(cwr.data(), size_t(cwr.size()));
}

// The blocks of an index, each with its length word.
inline std::vector<std::string> index_blocks(const std::string &index)
{
  std::vector<std::string> blocks;
  for (size_t at = 0; at + 4 <= index.size();)
  {
    const size_t len = 4 + (get_at<uint32_t>(index, at) & 0x3FFFFFFFu);
    blocks.push_back(index.substr(at, len));
    at += len;
  }
  return blocks;
}

// Offsets of the fields of one index block (the length word at 0).
namespace idx
{
constexpr size_t TAG = 4, HEADER_SIZE = 8, DATA_SIZE = 12, PACKED_SIZE = 16, BANK_SIZE = 20, BLOB_COUNT = 24;
constexpr size_t BLOBS = 28;
inline size_t name_at(const std::string &block) { return BLOBS + 16 * get_at<uint32_t>(block, BLOB_COUNT); }
inline size_t data_at(const std::string &block)
{
  return name_at(block) + 4 + ((get_at<uint32_t>(block, name_at(block)) + 3) & ~3u);
}
} // namespace idx

// The block with another bank name (any bytes), its sizes adjusted.
inline std::string with_bank_name(std::string block, const std::string &name)
{
  const size_t at = idx::name_at(block), old = idx::data_at(block) - at;
  std::string field(4, '\0');
  put_at<uint32_t>(field, 0, uint32_t(name.size()));
  field += name;
  field.resize(4 + ((name.size() + 3) & ~size_t(3)), '\0');
  block.replace(at, old, field);
  const int delta = int(field.size()) - int(old);
  put_at<uint32_t>(block, 0, get_at<uint32_t>(block, 0) + uint32_t(delta));
  put_at<uint32_t>(block, idx::HEADER_SIZE, get_at<uint32_t>(block, idx::HEADER_SIZE) + uint32_t(delta));
  return block;
}

// What a patch of `old` with the index of `fresh` leaves: the old bytes in the new length, every byte the index
// carries (the new bank up to its first SND chunk and each SND chunk up to its audio), and in each SND chunk's
// audio the new samples listed in `kept` (their audio is the same in both banks), zeros elsewhere. A chunk
// given no list (its FSB5 does not load from the index) keeps the old bytes in its audio.
inline std::string expected_bank(const BankFile &old, const BankFile &fresh,
  const std::vector<std::optional<std::vector<int>>> &kept)
{
  std::string e = old.bytes;
  e.resize(fresh.bytes.size(), '\0');
  const uint32_t first = fresh.snd[0].chunkOfs;
  e.replace(0, first, fresh.bytes, 0, first);
  for (size_t i = 0; i < fresh.snd.size(); i++)
  {
    const SndLayout &l = fresh.snd[i];
    e.replace(l.chunkOfs, l.audioStart - l.chunkOfs, fresh.bytes, l.chunkOfs, l.audioStart - l.chunkOfs);
    if (!kept[i])
      continue;
    std::fill(e.begin() + l.audioStart, e.begin() + l.chunkEnd, '\0');
    for (int j : *kept[i])
      e.replace(l.samples[j].ofs, l.samples[j].len, fresh.bytes, l.samples[j].ofs, l.samples[j].len);
  }
  return e;
}

// The lines of a capture that hold `part`, in order.
inline std::vector<std::string> lines_with(LogCapture &logs, const std::string &part)
{
  std::vector<std::string> r;
  for (const LogCapture::Line &l : logs.lines())
    if (l.text.find(part) != std::string::npos)
      r.push_back(l.text);
  return r;
}

// A game folder of old banks and a folder of new ones.
class SoundBankTest : public ResUpdTest
{
protected:
  std::string game() const { return tmp.path("game"); }
  std::string oldBank(const std::string &name = "bank.fev") const { return game() + "/" + name; }
  std::string newBank(const std::string &name = "bank.fev") const { return tmp.path("new/" + name); }

  // Installs both versions of a bank and returns its index block.
  std::string install(const BankFile &old, const BankFile &fresh, const std::string &name = "bank.fev")
  {
    write_file(oldBank(name), old.bytes);
    write_file(newBank(name), fresh.bytes);
    return index_of({newBank(name)});
  }
  bool patchMem(const std::string &index)
  {
    InPlaceMemLoadCB crd(index.data(), int(index.size()));
    return patch_update_sound_bank_mem(crd, game().c_str());
  }
  // No temporary file is left in the game folder.
  bool noTmpLeft() const
  {
    for (auto &e : std::filesystem::directory_iterator(game()))
      if (e.path().extension() == ".tmp")
        return false;
    return true;
  }
};
} // namespace resupdtest
