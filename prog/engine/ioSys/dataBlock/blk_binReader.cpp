#include "blk_binFormat.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <memory/tmv_memBase.h>
#include <new>
#include <string.h>

namespace
{
constexpr uint32_t MAX_BLOCKS = 0x800000u;
constexpr uint32_t MAX_PARAMS = 0x2000000u;
constexpr uint32_t MAX_DATA = 0x10000000u;

// Checks one param record against the tree's name count T and the data area; `last_zero` is one past the last
// zero byte of the area (0 when there is none), so a text at an offset below it ends inside the area.
enum class ParamCheck
{
  OK,
  BAD_NAME_OR_TYPE,
  BAD_VALUE
};
ParamCheck check_param(const DataBlock::Param &p, uint32_t T, uint32_t D, uint32_t last_zero)
{
  if (p.nameId >= T || p.type < DataBlock::TYPE_STRING || p.type > DataBlock::TYPE_IPOINT4)
    return ParamCheck::BAD_NAME_OR_TYPE;
  if (p.type == DataBlock::TYPE_STRING)
  {
    if (p.v & DataBlock::STRING_NAME_BIT)
      return (p.v & ~DataBlock::STRING_NAME_BIT) < T ? ParamCheck::OK : ParamCheck::BAD_VALUE;
    return p.v < last_zero ? ParamCheck::OK : ParamCheck::BAD_VALUE;
  }
  const uint32_t sz = DataBlock::typeSize(p.type);
  if (sz <= 4)
    return ParamCheck::OK;
  return uint64_t(p.v) + sz <= D ? ParamCheck::OK : ParamCheck::BAD_VALUE;
}

// A stream that cannot tell its size, with the least a body needs (its data, its param records and 3 bytes a
// block record) read ahead in pieces that grow with what arrives: a bogus header then costs no more memory than
// the stream really holds before the area is made. Reads take the bytes read ahead first, then the stream's.
class ReadAheadLoad final : public IGenLoad
{
public:
  explicit ReadAheadLoad(IGenLoad &rest) : rest(rest) {}

  // Reads `n` bytes ahead; throws as the stream does when it ends first.
  void readAhead(uint64_t n)
  {
    for (uint64_t piece = 64 << 10; bytes.size() < n; piece *= 2)
    {
      const size_t at = bytes.size();
      bytes.resize(at + size_t(n - at < piece ? n - at : piece));
      rest.read(bytes.data() + at, int(bytes.size() - at));
    }
  }
  void read(void *p, int n) override
  {
    if (tryRead(p, n) != n)
      throw LoadException("unexpected end of BLK body", tell());
  }
  int tryRead(void *p, int n) override
  {
    const size_t k = n > 0 ? (size_t(n) < bytes.size() - pos ? size_t(n) : bytes.size() - pos) : 0;
    if (k)
      memcpy(p, bytes.data() + pos, k);
    pos += k;
    return int(k) + (int(k) < n ? rest.tryRead(static_cast<char *>(p) + k, n - int(k)) : 0);
  }
  int tell() override { return rest.tell() - int(bytes.size() - pos); }
  void seekto(int) override { throw LoadException("seek inside a BLK body", tell()); }
  void seekrel(int) override { throw LoadException("seek inside a BLK body", tell()); }
  const char *getTargetName() override { return rest.getTargetName(); }
  int beginBlock(unsigned *flags) override { return rest.beginBlock(flags); }
  void endBlock() override { rest.endBlock(); }
  int getBlockLength() override { return rest.getBlockLength(); }
  int getBlockRest() override { return rest.getBlockRest(); }
  int getBlockLevel() override { return rest.getBlockLevel(); }

private:
  IGenLoad &rest;
  tmv::Vector<char> bytes;
  size_t pos = 0;
};
} // namespace

bool DataBlock::loadFromBinDump(IGenLoad &crd, const DBNameMap *ro, bool dedup)
{
  G_ASSERT(topMost() && this != &emptyBlock);
  if (!topMost() || this == &emptyBlock)
    return false;

  const uint32_t keepFlags = shared->flags;
  for (uint32_t i = 0; i < numBlocks; i++)
    destroyChild(getBlock(i));
  numBlocks = numParams = 0;
  firstRoBlock = paramsOfs = 0;
  nameWord = TOP_MOST_BIT;
  deleteShared();

  // Until the area exists the root keeps an empty storage of its own, so that it is a valid tree on every
  // exit, also when the stream throws.
  shared = DataBlockShared::create(nullptr, nullptr);
  shared->flags = keepFlags;

  DBNameMap names;
  if (!dblk::read_names_base(crd, names, nullptr))
    return false;
  unsigned B = 0, P = 0, D = 0;
  readCompressedUnsignedGeneric(B, crd);
  readCompressedUnsignedGeneric(P, crd);
  readCompressedUnsignedGeneric(D, crd);
  if (D > MAX_DATA || P > MAX_PARAMS || B > MAX_BLOCKS)
    return false;
  // A body needs its root record; areas the stream cannot fill are refused before they are allocated.
  const int64_t left = dblk::stream_bytes_left(crd);
  const uint64_t leastBytes = uint64_t(D) + uint64_t(P) * sizeof(Param) + uint64_t(B) * 3;
  if (B == 0 || (left >= 0 && int64_t(leastBytes) > left))
  {
    dblk::move_name_map(shared->names, names);
    issue_error_load_failed(crd.getTargetName(), "BLK binary dump has inconsistent block layout");
    return false;
  }
  ReadAheadLoad ahead(crd);
  if (left < 0)
    ahead.readAhead(leastBytes);
  IGenLoad &records = left < 0 ? static_cast<IGenLoad &>(ahead) : crd;

  const dblk::RoAreaLayout layout = dblk::RoAreaLayout::make(D, P, B);
  DataBlockShared *s = DataBlockShared::create(&layout, tmpmem);
  s->flags = keepFlags;
  shared->destroy();
  shared = s;
  dblk::move_name_map(s->names, names);
  s->setSharedNames(ro);
  // The area's padding and the block records not built yet read as zero.
  char *area = s->roData();
  memset(area + D, 0, layout.totalSize() - D);
  const uint32_t T = s->nameCount();

  records.read(area, int(D));
  records.read(area + layout.paramsOfs, int(P * sizeof(Param)));

  uint32_t lastZero = 0;
  for (uint32_t i = D; i > 0; i--)
    if (!area[i - 1])
    {
      lastZero = i;
      break;
    }
  const Param *params = reinterpret_cast<const Param *>(area + layout.paramsOfs);
  for (uint32_t i = 0; i < P; i++)
    switch (check_param(params[i], T, D, lastZero))
    {
      case ParamCheck::OK: break;
      case ParamCheck::BAD_NAME_OR_TYPE:
        issue_error_load_failed(crd.getTargetName(), "BLK binary dump has bad param nameId/type");
        return false;
      case ParamCheck::BAD_VALUE: return false;
    }

  // Depth of each record plus 1; 0 while no earlier record has claimed it. Children must follow their parent
  // and be claimed once, so the records form one tree.
  tmv::Vector<uint16_t> depth;
  depth.resize(B);
  memset(depth.data(), 0, size_t(B) * sizeof(uint16_t));
  depth[0] = 1;
  uint32_t paramPos = 0;
  const char *layoutError = "BLK binary dump has inconsistent block layout";
  for (uint32_t k = 0; k < B; k++)
  {
    unsigned v = 0, f = 0;
    readCompressedUnsignedGeneric(v, records);
    const uint16_t p = dblk::read_compressed_u16(records);
    const uint16_t c = dblk::read_compressed_u16(records);
    if (c)
      readCompressedUnsignedGeneric(f, records);
    if (v > T || (c && uint64_t(f) + c > B))
    {
      if (!dedup)
        issue_error_load_failed(crd.getTargetName(), layoutError);
      return false;
    }
    if (!depth[k] || (c && f <= k))
    {
      issue_error_load_failed(crd.getTargetName(), layoutError);
      return false;
    }
    if (c && depth[k] >= dblk::MAX_NESTING_DEPTH)
    {
      issue_error_load_failed(crd.getTargetName(), "BLK binary dump nests blocks too deep");
      return false;
    }
    for (uint32_t j = f; j < f + c; j++)
    {
      if (depth[j])
      {
        issue_error_load_failed(crd.getTargetName(), layoutError);
        return false;
      }
      depth[j] = uint16_t(depth[k] + 1);
    }
    uint32_t ofs;
    if (dedup)
    {
      unsigned q = 0;
      if (p)
      {
        readCompressedUnsignedGeneric(q, records);
        if (q > P || p > P - q)
          return false;
      }
      ofs = layout.paramRecordOfs(p ? q : 0);
    }
    else
    {
      if (p > P - paramPos)
      {
        issue_error_load_failed(crd.getTargetName(), layoutError);
        return false;
      }
      ofs = layout.paramRecordOfs(paramPos);
      paramPos += p;
    }
    new (s->roBlock(k)) DataBlock(s, int(v) - 1, p, c, c ? f : 0, ofs);
  }
  dblk::adopt_ro_root(*this, s);
  return true;
}
