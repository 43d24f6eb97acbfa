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
  if (B == 0 || (left >= 0 && int64_t(D) + int64_t(P) * 8 + B * 3 > left))
  {
    dblk::move_name_map(shared->names, names);
    issue_error_load_failed(crd.getTargetName(), "BLK binary dump has inconsistent block layout");
    return false;
  }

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

  crd.read(area, int(D));
  crd.read(area + layout.paramsOfs, int(P * sizeof(Param)));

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
    readCompressedUnsignedGeneric(v, crd);
    const uint16_t p = dblk::read_compressed_u16(crd);
    const uint16_t c = dblk::read_compressed_u16(crd);
    if (c)
      readCompressedUnsignedGeneric(f, crd);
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
        readCompressedUnsignedGeneric(q, crd);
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
