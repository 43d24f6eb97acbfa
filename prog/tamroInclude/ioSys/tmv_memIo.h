// Memory streams: MemGeneralLoadCB reads a private copy of a byte block, InPlaceMemLoadCB reads the caller's
// memory in place, DynamicMemGeneralSaveCB writes into a buffer that grows through its allocator.
#pragma once
#include <ioSys/tmv_baseIo.h>
#include <stddef.h>

class MemGeneralLoadCB : public IBaseLoad
{
public:
  MemGeneralLoadCB() = default;
  MemGeneralLoadCB(const void *data, int size);
  ~MemGeneralLoadCB() override;
  MemGeneralLoadCB(const MemGeneralLoadCB &) = delete;
  MemGeneralLoadCB &operator=(const MemGeneralLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return datasize; }
  tmv::Span<const char> getTargetRomData() const override { return {dataptr, size_t(datasize)}; }

  int size() const { return datasize; }
  char *data() const { return dataptr; }
  // A copy of the data on globmem, owned by the caller; null for no data.
  char *copy() const;
  void resize(int sz);
  void clear();
  void close();

protected:
  char *dataptr = nullptr;
  int datasize = 0;
  int curptr = 0;
};

class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB(const void *data, int size)
  {
    dataptr = static_cast<char *>(const_cast<void *>(data));
    datasize = size;
  }
  ~InPlaceMemLoadCB() override { dataptr = nullptr, datasize = 0; }
};

class DynamicMemGeneralSaveCB : public IBaseSave
{
public:
  // A null allocator makes a buffer that never grows (it may still be given one through the constructor).
  DynamicMemGeneralSaveCB(IMemAlloc *mem, size_t initial_size = 0, size_t min_grow = 16 << 10);
  ~DynamicMemGeneralSaveCB() override;
  DynamicMemGeneralSaveCB(const DynamicMemGeneralSaveCB &) = delete;
  DynamicMemGeneralSaveCB &operator=(const DynamicMemGeneralSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int ofs = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  // Capacity change.
  void resize(int64_t sz);
  // Sets the data size, growing the buffer when needed.
  void setsize(int64_t sz);
  // A copy of the written data from the stream's allocator, owned by the caller; null when empty.
  char *copy() const;

  char *data() const { return dataptr; }
  int size() const { return int(datasize); }
  int64_t capacity() const { return dataAvail; }

protected:
  char *dataptr = nullptr;
  int64_t datasize = 0;
  int64_t dataAvail = 0;
  uint64_t minGrow;
  int64_t curptr = 0;
  IMemAlloc *mem;
};
