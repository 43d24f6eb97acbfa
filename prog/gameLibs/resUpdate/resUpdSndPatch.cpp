// Rebuilding sound banks from index blocks: the new bank's length and every byte but its audio come from the
// index, the audio of each sample that keeps its name and its data length from the old bank, zeros the rest.
// The rebuilt bank is written to a temporary file beside the old one and renamed over it.
#include "resUpdInternal.h"
#include "resUpdSndBank.h"
#include "resUpdSndLayout.h"
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_memIo.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <stdio.h>
#include <exception>
#include <string_view>
#include <unordered_map>

using namespace resupd;
using FSB5Data = SoundBankData::FSB5Data;

namespace
{
// The bytes of one blob of the index data, read at the positions they have in the bank.
class BlobLoadCB : public InPlaceMemLoadCB
{
public:
  BlobLoadCB(const char *bytes, int len, int at, const char *name) : InPlaceMemLoadCB(bytes, len), base(at), name(name)
  {}
  int tell() override { return base + InPlaceMemLoadCB::tell(); }
  void seekto(int pos) override
  {
    if (pos < base)
      throw LoadException("seek ofs out of range", pos);
    InPlaceMemLoadCB::seekto(pos - base);
  }
  int64_t getTargetDataSize() override { return int64_t(base) + datasize; }
  tmv::Span<const char> getTargetRomData() const override { return {}; }
  const char *getTargetName() override { return name; }

private:
  int base;
  const char *name;
};

// The old samples of one FSB5 bank by name: the k-th new sample of a name takes the k-th old one of that name.
class OldSamplesByName
{
public:
  explicit OldSamplesByName(const std::vector<std::string> &names)
  {
    for (int i = 0; i < int(names.size()); i++)
      byName[names[i]].samples.push_back(i);
  }
  // The next old sample of that name, used up whatever follows; -1 when none is left.
  int take(const std::string &name)
  {
    auto it = byName.find(name);
    if (it == byName.end() || it->second.taken == it->second.samples.size())
      return -1;
    return it->second.samples[it->second.taken++];
  }

private:
  struct Pool
  {
    std::vector<int> samples;
    size_t taken = 0;
  };
  std::unordered_map<std::string_view, Pool> byName;
};

// One SND chunk of the new bank, its FSB5 headers loaded from the index.
struct NewChunk
{
  const FSB5Data &fsb;
  uint32_t audioStart, chunkEnd;
  // A new sample's length runs to the next sample or, for the last one, to the end of the chunk.
  int64_t sampleLength(int j) const
  {
    const int64_t end = j + 1 < fsb.sampleCount() ? int64_t(audioStart) + fsb.sampleOffsets[j + 1] : int64_t(chunkEnd);
    return end - (int64_t(audioStart) + fsb.sampleOffsets[j]);
  }
};

// Paints the old audio of every new sample that keeps its name and its data length; the number of them. Both
// ranges must lie inside their chunks' audio: a sample that runs out of its chunk matches nothing.
int match_audio(BankLayout &layout, const FSB5Data &old, uint32_t old_chunk_end, const NewChunk &fresh)
{
  // A bank without a name table has no names to match.
  if (old.sampleNames.empty() || fresh.fsb.sampleNames.empty())
    return 0;
  OldSamplesByName oldByName(old.sampleNames);
  int matched = 0;
  for (int j = 0; j < fresh.fsb.sampleCount(); j++)
  {
    const int k = oldByName.take(fresh.fsb.sampleNames[j]);
    if (k < 0)
      continue;
    const int64_t len = fresh.sampleLength(j);
    const int64_t to = int64_t(fresh.audioStart) + fresh.fsb.sampleOffsets[j];
    const int64_t from = int64_t(old.headersEnd) + old.sampleOffsets[k];
    if (len < 0 || len != old.sampleLength(k) || to + len > fresh.chunkEnd || from + len > old_chunk_end)
      continue;
    matched++;
    layout.paint(uint32_t(to), uint32_t(len), BankLayout::OLD, uint32_t(from));
  }
  return matched;
}

// Plans the new bank: the index data up to the first SND chunk, then per blob its chunk header, its bytes and
// its audio area.
void plan_bank(BankLayout &layout, const SoundBankData &old, const SoundIndexData &index, const char *bank_path)
{
  layout.paint(0, uint32_t(index.blobs[0].chunkOffset), BankLayout::INDEX, 0);
  for (int i = 0; i < int(index.blobs.size()); i++)
  {
    const SoundIndexData::BlobData &b = index.blobs[i];
    if (b.dataLen <= 0)
      continue;
    const uint32_t head[2] = {SoundBankData::SND_CHUNK_ID, uint32_t(b.chunkSize - 8)};
    layout.paint(uint32_t(b.chunkOffset), sizeof(head), BankLayout::LITERAL, layout.addLiteral(head, sizeof(head)));
    layout.paint(uint32_t(b.chunkOffset) + 8, uint32_t(b.dataLen), BankLayout::INDEX, uint32_t(b.dataPos));

    FSB5Data fsb;
    bool loaded = false;
    try
    {
      BlobLoadCB blob(index.data.data() + b.dataPos, b.dataLen, b.chunkOffset + 8, bank_path);
      loaded = fsb.load(uint32_t(b.chunkOffset), blob, uint32_t(b.chunkOffset + b.chunkSize));
    }
    catch (const IGenLoad::LoadException &)
    {
      // headers that run past the blob's bytes
    }
    if (!loaded)
    {
      logerr("failed to load FSB5 data for blob %d in index file, skipping audio patching for this blob", i);
      continue;
    }
    const NewChunk fresh{fsb, uint32_t(b.chunkOffset + 8 + b.dataLen), uint32_t(b.chunkOffset + b.chunkSize)};
    layout.paint(fresh.audioStart, fresh.chunkEnd - fresh.audioStart, BankLayout::ZERO);
    const SoundBankData::SndChunk &oldChunk = old.chunks[i];
    const int matched = match_audio(layout, old.fsb[i], oldChunk.offset + oldChunk.wholeSize, fresh);
    const int count = fsb.sampleCount();
    logdbg("  FSB5 audio: %d/%d matched (%.1f%% reused)", matched, count, count ? matched * 100.0 / count : 100.0);
  }
}

// Writes the rebuilt bank into `tmp`; false (logged) when the old bank is not usable or `tmp` cannot be made.
// `tmp_made` tells whether `tmp` exists. Throws the stream exceptions.
bool rebuild_bank(const char *bank_path, const char *tmp, const SoundIndexData &index, bool &tmp_made)
{
  FullFileLoadCB crd(nullptr);
  if (!crd.open(bank_path, DF_READ | DF_NO_MISSING_HOOK))
    return logwarn("failed to open bank file %s", bank_path), false;
  SoundBankData old;
  if (!old.load(crd))
    return logerr("failed to parse bank file %s", bank_path), false;
  if (old.chunks.size() != index.blobs.size())
    return logerr("SND chunk count mismatch between bank file and index file: %d in bank, %d in index",
             int(old.chunks.size()), int(index.blobs.size())),
           false;
  FullFileSaveCB out(nullptr);
  if (!out.open(tmp, DF_WRITE | DF_CREATE))
    return logerr("failed to create tmp bank file %s", tmp), false;
  tmp_made = true;
  BankLayout layout(uint32_t(index.bankSize), crd.getTargetDataSize());
  plan_bank(layout, old, index, bank_path);
  layout.write(crd.handle(), out, index.data.data());
  close_written(out);
  return true;
}
} // namespace

void patch_update_sound_bank_with_index(const char *bank_path, const SoundIndexData &index)
{
  logdbg("patching bank file %s...", bank_path);
  if (!dd_file_exist(bank_path))
    return logdbg("bank file %s does not exist, skipping...", bank_path);
  const String tmp(0, "%s.tmp", bank_path);
  bool tmpMade = false, built = false;
  const char *failure = nullptr;
  try
  {
    built = rebuild_bank(bank_path, tmp.str(), index, tmpMade);
  }
  catch (const TamroException &e)
  {
    failure = e.message();
  }
  catch (const std::exception &e)
  {
    failure = e.what();
  }
  if (failure)
    logerr("failed to rebuild bank file %s: %s", bank_path, failure);
  if (!built)
  {
    if (tmpMade)
      dd_erase(tmp.str());
    return;
  }
  // One step: until it is done the old bank stays as it was.
  if (rename(tmp.str(), bank_path) != 0)
  {
    logerr("failed to rename new bank file %s to %s", tmp.str(), bank_path);
    dd_erase(tmp.str());
    return;
  }
  logdbg("bank %s updated successfully", bank_path);
}

bool patch_update_sound_bank_mem(IGenLoad &crd, const char *bank_folder)
{
  const int64_t size = crd.getTargetDataSize();
  if (size < 0)
    return logerr("failed to load index file"), false;
  while (crd.tell() < size)
  {
    SoundIndexData index;
    if (!index.load(crd))
      return logerr("failed to load index file"), false;
    // The name comes from outside: a bank of another folder is never touched.
    if (!dd_is_plain_file_name(index.bankName.data(), index.bankName.size()))
    {
      logerr("invalid bank name %s in index file", index.bankName.c_str());
      continue;
    }
    const String path(0, "%s/%s", bank_folder, index.bankName.c_str());
    patch_update_sound_bank_with_index(path.str(), index);
  }
  return true;
}

bool patch_update_sound_bank(const char *index_fn, const char *bank_folder)
{
  FullFileLoadCB crd(nullptr);
  if (!crd.open(index_fn, DF_READ))
    return logerr("failed to open index file %s", index_fn), false;
  return patch_update_sound_bank_mem(crd, bank_folder);
}
