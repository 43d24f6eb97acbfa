// The native blob's buffer: growth, resizing, reads, writes and seeks.
#include <sqstdlib/sqstdblobimpl.h>
#include <new>
#include <string.h>

// Keeps a byte buffer with a length, a capacity and one position shared by Read, Write and Seek.
// Growth goes through Realloc, which zero-fills the new buffer and leaves the length for its
// caller to set. The position stays within 0 to size, and the arithmetic in Read and Write relies
// on that.
SQBlob::SQBlob(SQAllocContextT *ctx, SQInteger n) : allocCtx(ctx)
{
  if (n > 0 && n <= MAX_SIZE && Realloc(n))
    size = n;
}

SQBlob::~SQBlob()
{
  if (data)
    sq_free(allocCtx, data, SQUnsignedInteger(capacity));
}

SQBlob *SQBlob::Create(SQAllocContextT *ctx, SQInteger n)
{
  if (n < 0 || n > MAX_SIZE)
    return nullptr;
  void *mem = sq_malloc(ctx, sizeof(SQBlob));
  return new (mem) SQBlob(ctx, n);
}

void SQBlob::Destroy(SQBlob *blob)
{
  SQAllocContextT *ctx = blob->allocCtx;
  blob->~SQBlob();
  sq_free(ctx, blob, sizeof(SQBlob));
}

bool SQBlob::Realloc(SQInteger newCapacity)
{
  unsigned char *fresh = nullptr;
  if (newCapacity > 0)
  {
    fresh = static_cast<unsigned char *>(sq_malloc(allocCtx, SQUnsignedInteger(newCapacity)));
    memset(fresh, 0, size_t(newCapacity));
    // size still holds the old length here, so callers change it only after this call; going from
    // 10 bytes to 4 keeps 4.
    const SQInteger kept = size < newCapacity ? size : newCapacity;
    if (kept > 0)
      memcpy(fresh, data, size_t(kept));
  }
  if (data)
    sq_free(allocCtx, data, SQUnsignedInteger(capacity));
  data = fresh;
  capacity = newCapacity;
  return true;
}

bool SQBlob::Resize(SQInteger newSize)
{
  if (newSize < 0 || newSize > MAX_SIZE)
    return false;
  if (newSize != capacity)
    Realloc(newSize);
  size = newSize;
  if (position > size)
    position = size;
  return true;
}

SQInteger SQBlob::Read(void *buffer, SQInteger n)
{
  if (n < 0)
    return 0;
  const SQInteger left = size - position;
  if (n > left)
    n = left;
  if (n > 0)
  {
    memcpy(buffer, data + position, size_t(n));
    position += n;
  }
  return n;
}

SQInteger SQBlob::Write(const void *buffer, SQInteger n)
{
  // The room left is found by subtraction, so a huge n cannot overflow; a write that does not fit
  // stores nothing.
  if (n < 0 || n > MAX_SIZE - position)
    return 0;
  const SQInteger required = position + n;
  if (required > capacity)
  {
    // The doubling is on the length: amortised constant time when appending byte by byte.
    SQInteger grown = size <= MAX_SIZE / 2 ? size * 2 : MAX_SIZE;
    // With 6 bytes of 6 used, appending 1 grows to 12; an empty blob doubles to 0, so the required
    // length is taken.
    if (required > grown)
      grown = required;
    Realloc(grown);
  }
  if (required > size)
    size = required;
  if (n > 0)
    memcpy(data + position, buffer, size_t(n));
  position += n;
  return n;
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin)
{
  SQInteger target;
  switch (origin)
  {
    case SQ_SEEK_CUR:
      // Bounding offset by size first keeps the sum from overflowing: size 10, position 4 and
      // offset 10 pass here, and the target 14 is refused below.
      if (offset > size || offset < -size)
        return -1;
      target = position + offset;
      break;
    case SQ_SEEK_END:
      if (offset > 0 || offset < -size)
        return -1;
      target = size + offset;
      break;
    case SQ_SEEK_SET: target = offset; break;
    default: return -1;
  }
  if (target < 0 || target > size)
    return -1;
  position = target;
  return 0;
}
