// Sound-bank and index-block reading under libFuzzer: the first byte picks the reader (bit 0: a sequence of index
// blocks, as a patch run walks them, else a bank file); a bank that loads has its samples' lengths and names
// walked, an index block that loads has its blobs' bytes read.
#include <resUpdSndBank.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_memIo.h>

static int quiet(int, const char *, const void *, int, const char *, int) { return 0; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  debug_set_log_callback(&quiet);
  return 0;
}

// What was read ends here, so that nothing of it is left out.
static volatile size_t sink;

static size_t read_bank(const uint8_t *data, size_t size)
{
  InPlaceMemLoadCB crd(data, int(size));
  SoundBankData bank;
  size_t sum = 0;
  if (bank.load(crd))
    for (const SoundBankData::FSB5Data &f : bank.fsb)
      for (int i = 0; i < f.sampleCount(); i++)
        sum += size_t(f.sampleLength(i)) + (f.sampleNames.empty() ? 0 : f.sampleNames[i].size());
  return sum;
}

static size_t read_index(const uint8_t *data, size_t size)
{
  InPlaceMemLoadCB crd(data, int(size));
  size_t sum = 0;
  for (SoundIndexData index; crd.tell() < int(size) && index.load(crd);)
    for (const SoundIndexData::BlobData &b : index.blobs)
      for (int i = 0; i < b.dataLen; i++)
        sum += size_t(index.data[size_t(b.dataPos) + i]);
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > (1u << 24))
    return 0;
  sink = data[0] & 1 ? read_index(data + 1, size - 1) : read_bank(data + 1, size - 1);
  return 0;
}
