// The native blob: a growable byte buffer with a position, all of its memory taken from the VM's allocator.
// Sizes are kept within 2^31 - 1 bytes; a larger size is refused instead of being asked for.
#pragma once
#include <sqstdlib/sqstdstream.h>

class SQBlob : public SQStream
{
public:
  static constexpr SQInteger MAX_SIZE = 0x7FFFFFFF;

  // A blob of size zeroed bytes; a size outside 0..MAX_SIZE makes an empty blob that is not valid.
  SQBlob(SQAllocContextT *ctx, SQInteger size);
  ~SQBlob() override;
  SQBlob(const SQBlob &) = delete;
  SQBlob &operator=(const SQBlob &) = delete;

  SQInteger Read(void *buffer, SQInteger size) override;
  SQInteger Write(const void *buffer, SQInteger size) override;
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return position; }
  SQInteger Len() override { return size; }
  SQInteger Seek(SQInteger offset, SQInteger origin) override;
  bool IsValid() override { return size == 0 || data != nullptr; }
  bool EOS() override { return position == size; }

  // A new buffer of exactly newSize bytes (the first bytes kept), or only the length when it equals the
  // capacity; false for a size outside 0..MAX_SIZE.
  bool Resize(SQInteger newSize);
  // Never null: an empty blob answers a buffer of no bytes.
  unsigned char *GetBuf() { return data ? data : &emptyBuffer; }
  SQInteger Capacity() const { return capacity; }

  // The object itself from the allocator, and back.
  static SQBlob *Create(SQAllocContextT *ctx, SQInteger size);
  static void Destroy(SQBlob *blob);

private:
  bool Realloc(SQInteger newCapacity);

  SQAllocContextT *allocCtx;
  SQInteger size = 0;
  SQInteger capacity = 0;
  SQInteger position = 0;
  unsigned char *data = nullptr;
  static inline unsigned char emptyBuffer = 0;
};
