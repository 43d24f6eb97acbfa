// A growable in-memory stream that never moves what it has written: MemorySaveCB writes into a chain of
// separately allocated chunks (MemoryChainedData, each from midmem) and MemoryLoadCB reads such a chain back.
#pragma once
#include <ioSys/tmv_baseIo.h>
#include <stdint.h>

struct MemoryChainedData
{
  MemoryChainedData *next;
  int64_t size;   // capacity of the data area
  int64_t offset; // stream position of the first data byte
  int64_t used;   // high-water mark of the data written into this chunk
  char data[];

  // A chunk with room for at least `data_size` bytes (its size is what the allocator gives).
  static MemoryChainedData *make(int64_t data_size, int64_t offset);
  // Frees the chunk and every chunk after it.
  static void deleteChain(const MemoryChainedData *mcd);
  // The sum of `used` up to the first chunk without data.
  static int64_t calcTotalUsedSize(const MemoryChainedData *mcd);
  static int64_t calcTotalCapacity(const MemoryChainedData *mcd);
};

class MemorySaveCB : public IBaseSave
{
public:
  MemorySaveCB() = default;
  explicit MemorySaveCB(int first_size);
  MemorySaveCB(MemoryChainedData *mcd, bool own);
  ~MemorySaveCB() override;
  MemorySaveCB(const MemorySaveCB &) = delete;
  MemorySaveCB &operator=(const MemorySaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tell() override { return int(pos); }
  void seekto(int p) override;
  void seektoend(int ofs = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  MemoryChainedData *getMem() const { return mcd; }
  int64_t getSize() const { return MemoryChainedData::calcTotalUsedSize(mcd); }
  MemoryChainedData *takeMem();
  void deleteMem();
  void setMem(MemoryChainedData *mcd, bool own);
  void initDefs();
  void setMcdMinMax(int min_size, int max_size)
  {
    mcdMinSize = min_size;
    mcdMaxSize = max_size;
  }
  // Bounds the positions: seeks are clamped to [min_pos, max_pos]; a write that would end past max_pos
  // throws SaveException (at the current position) and writes none of its bytes.
  void setRange(int min_pos, int max_pos);

protected:
  static constexpr int64_t DEF_RANGE_MAX = INT64_MAX;
  static constexpr int DEF_MIN_SIZE = 0x4000, DEF_MAX_SIZE = 0x800000;

  MemoryChainedData *mcd = nullptr;
  MemoryChainedData *curChunk = nullptr;
  int64_t rangeMin = 0, rangeMax = DEF_RANGE_MAX;
  int64_t pos = 0;
  int64_t totalCapacity = 0;
  int mcdMinSize = DEF_MIN_SIZE, mcdMaxSize = DEF_MAX_SIZE;
  bool ownsMem = false;

  void growTo(int64_t end);
  void closeBlocks();
  void seekImpl(int64_t p);
};

class MemoryLoadCB : public IBaseLoad
{
public:
  MemoryLoadCB() = default;
  MemoryLoadCB(const MemoryChainedData *mcd, bool own);
  ~MemoryLoadCB() override;
  MemoryLoadCB(const MemoryLoadCB &) = delete;
  MemoryLoadCB &operator=(const MemoryLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return int(pos); }
  void seekto(int p) override;
  void seekrel(int ofs) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return dataSize; }

  const MemoryChainedData *getMem() const { return mcd; }
  void setMem(const MemoryChainedData *mcd, bool own);
  const MemoryChainedData *takeMem();
  void deleteMem();
  void initDefs();

protected:
  const MemoryChainedData *mcd = nullptr;
  const MemoryChainedData *curChunk = nullptr;
  int64_t pos = 0;
  int64_t dataSize = -1;
  bool ownsMem = false;

  void seekImpl(int64_t p);
};
