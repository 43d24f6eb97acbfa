// Storage shared by the blocks of one DataBlock tree, the writable storage of one block, and the layout of the
// read-only area that a binary load builds. The tree core, the binary readers and the writers include this.
#pragma once
#include "blk_bufferArena.h"
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_dbNameMap.h>
#include <memory/tmv_fixedBlockAllocator.h>
#include <new>
#include <stdint.h>
#include <string.h>

class IMemAlloc;

namespace dblk
{
// Tree flag bits.
enum : uint32_t
{
  TREE_ROBUST_LOAD = 1u << 0,
  TREE_ROBUST_ACCESS = 1u << 1,
  TREE_BINARY_ONLY = 1u << 2,
  TREE_VALID = 1u << 3,
};

// Offsets within the read-only area: the data area (D bytes, padded to 4), the param records (P x 8 bytes,
// padded to 8), then B block records. Param and out-of-line value offsets count from the area's start.
struct RoAreaLayout
{
  uint32_t dataSize = 0;
  uint32_t paramsOfs = 0;
  uint32_t paramsCount = 0;
  uint32_t blocksOfs = 0;
  uint32_t blocksCount = 0;

  static RoAreaLayout make(uint32_t data_size, uint32_t params_count, uint32_t blocks_count)
  {
    RoAreaLayout l;
    l.dataSize = data_size;
    l.paramsOfs = (data_size + 3u) & ~3u;
    l.paramsCount = params_count;
    l.blocksOfs = (l.paramsOfs + params_count * uint32_t(sizeof(DataBlock::Param)) + 7u) & ~7u;
    l.blocksCount = blocks_count;
    return l;
  }
  // Offset of param record i (the params offset of a block whose first param is record i).
  uint32_t paramRecordOfs(uint32_t i) const { return paramsOfs + i * uint32_t(sizeof(DataBlock::Param)); }
  uint32_t totalSize() const { return blocksOfs + blocksCount * uint32_t(sizeof(DataBlock)); }
};
} // namespace dblk

// Writable storage of one block: its param records, then the out-of-line values of those params (the complex
// area), then its child pointers when the child list is owned.
struct DataBlockOwned
{
  tmv::Vector<char> data;

  DataBlockOwned() = default;
  // Buffers from the tree's arena.
  explicit DataBlockOwned(IMemAlloc *a) : data(a) {}

  char *buf() { return data.data(); }
  const char *buf() const { return data.data(); }
  uint32_t size() const { return data.size(); }
  // Makes room for n bytes at `at` (the bytes behind move up) and fills them from src when given.
  char *insertAt(uint32_t at, uint32_t n, const char *src)
  {
    // Inline while the buffer has room and the source lies outside it: one param record or child pointer
    // into a block being filled.
    const uint32_t size = data.size();
    if (at > size || uint64_t(size) + n > data.capacity() || (src && src >= data.data() && src < data.data() + size))
      return insertAtSlow(at, n, src);
    data.resize_noinit(size + n);
    return openGap(at, n, size, src);
  }
  void erase(uint32_t at, uint32_t n);
  // Capacity down to the size (at least 16 bytes; none at size 0).
  void shrinkToFit();

private:
  // After the size went from `size` to size + n: moves the bytes from `at` up by n and fills the gap.
  char *openGap(uint32_t at, uint32_t n, uint32_t size, const char *src)
  {
    char *p = data.data() + at;
    if (at < size)
      memmove(p + n, p, size - at);
    return fill(p, n, src);
  }
  // Copies n bytes from src (when given) to p; most are one 8-byte param record or child pointer.
  static char *fill(char *p, uint32_t n, const char *src)
  {
    if (src)
    {
      if (n == 8)
        memcpy(p, src, 8);
      else
        memcpy(p, src, n);
    }
    return p;
  }
  // insertAt when the buffer must grow, the source lies inside it or `at` is past the end.
  char *insertAtSlow(uint32_t at, uint32_t n, const char *src);
  // insertAt of a filled buffer that must grow: a new block under the usual growth rule, the gap left open.
  char *growAround(uint32_t at, uint32_t n);
};

struct alignas(8) DataBlockShared
{
  DBNameMap names;
  const DBNameMap *sharedNames = nullptr;
  uint32_t roDataBlocks = 0;
  uint32_t roBlocksOfs = 0;
  char *srcFile = nullptr;
  uint32_t flags = dblk::TREE_VALID;
  FixedBlockAllocator blockPool{sizeof(DataBlock), 1};
  FixedBlockAllocator dataPool{sizeof(DataBlockOwned), 1};
  // The block buffers of the tree's owned storage.
  BlkBufferArena buffers;

  // One allocation holding the record and a read-only area of the given layout right after it (none for a
  // tree built in memory). The area's bytes are left for the caller to fill.
  static DataBlockShared *create(const dblk::RoAreaLayout *ro, IMemAlloc *a);
  // Drops one reference of the shared read-only map, frees the pools, the source name, the own name map and
  // the allocation itself.
  void destroy();
  // destroy() of a whole tree: the block records, their storage records and buffers go back at once, without
  // a walk over the blocks.
  void destroyWithBlocks();
  // A fresh storage record for one block, its buffer in the tree's arena.
  DataBlockOwned *newOwned() { return new (dataPool.allocateOneBlock()) DataBlockOwned(&buffers); }

  char *roData() { return reinterpret_cast<char *>(this + 1); }
  const char *roData() const { return reinterpret_cast<const char *>(this + 1); }
  uint32_t roDataSize() const { return roBlocksOfs + roDataBlocks * uint32_t(sizeof(DataBlock)); }
  DataBlock *roBlock(uint32_t i) { return reinterpret_cast<DataBlock *>(roData() + roBlocksOfs) + i; }
  const DataBlock *roBlock(uint32_t i) const
  {
    return reinterpret_cast<const DataBlock *>(roData() + roBlocksOfs) + i;
  }

  // Attaches a shared read-only name map, taking one reference (released by destroy()).
  void setSharedNames(const DBNameMap *ro);

  uint32_t roNameCount() const { return sharedNames ? sharedNames->nameCount() : 0; }
  uint32_t nameCount() const { return roNameCount() + names.nameCount(); }
  const char *getName(uint32_t id) const;
  // Own map first (its ids follow the read-only map's), then the read-only map; -1 when in neither.
  int getNameId(const char *name, size_t len, uint32_t hash) const;
  // False when neither map holds a name of this length.
  bool mayHoldName(size_t len) const
  {
    return names.mayHoldLength(len) || (sharedNames && sharedNames->mayHoldLength(len));
  }
  void setSrcFile(const char *fname);
};

namespace dblk
{
// Makes `root` the top-most block of the tree whose read-only area `s` holds: it takes the name, counts, first
// child and params offset of block record 0. The root's own previous storage must already be gone.
inline void adopt_ro_root(DataBlock &root, DataBlockShared *s)
{
  const DataBlock &r0 = *s->roBlock(0);
  root.shared = s;
  root.nameWord = (r0.nameWord & DataBlock::NAME_ID_MASK) | DataBlock::TOP_MOST_BIT;
  root.numParams = r0.numParams;
  root.numBlocks = r0.numBlocks;
  root.firstRoBlock = r0.firstRoBlock;
  root.paramsOfs = r0.paramsOfs;
}
} // namespace dblk
