/*
 * Merges one DataBlock into another under two policies that share merge_child_blocks for the
 * nested blocks. merge_data_block with OverrideAll drops dst's params of each name found in src
 * and appends src's. merge_data_block_and_save_order writes the new values into the slots dst
 * already has and appends only what finds no slot. Both recurse into the children first and handle
 * the params of their own level afterwards.
 */
#include <algorithm>
#include <startup/tmv_settings.h>
#include <stdint.h>
#include <string.h>
#include <vector>

// With replace the value goes through the setter by name, without it a further param is added even
// if the name exists. A null name means the param keeps the name it has in src.
void addOverrideParam(DataBlock &dst, const DataBlock &src, int param_idx, bool replace, const char *name)
{
  if (!name)
    name = src.getParamName(param_idx);
  switch (src.getParamType(param_idx))
  {
#define TMV_COPY_PARAM(X, T, ARG, CODE) \
  case DataBlock::CODE:                 \
    if (replace)                        \
      dst.set##X(name, src.get##X(param_idx)); \
    else                                \
      dst.add##X(name, src.get##X(param_idx)); \
    break;
    TMV_DATABLOCK_VALUE_TYPES(TMV_COPY_PARAM)
#undef TMV_COPY_PARAM
    default: break;
  }
}

namespace
{
uint32_t fnv1_hash(const char *s)
{
  // 32-bit FNV-1: multiply, then xor, with the product wrapping at 32 bits. "a" gives 0x050C5D7E,
  // and a null name hashes like an empty one.
  uint32_t h = 0x811C9DC5u;
  for (; s && *s; s++)
    h = (h * 0x01000193u) ^ uint8_t(*s);
  return h;
}

// Hashes of the names of dst's child blocks as they are before a merge adds any: a child of src whose name
// is among them goes into dst's first block of that name, any other one into a new block, so two blocks of
// one new name both get appended.
class ExistingBlocks
{
public:
  explicit ExistingBlocks(const DataBlock &dst)
  {
    hashes.reserve(size_t(dst.blockCount()));
    for (int i = 0; i < dst.blockCount(); i++)
      hashes.push_back(fnv1_hash(dst.getBlock(i)->getBlockName()));
    std::sort(hashes.begin(), hashes.end());
  }
  DataBlock *target(DataBlock &dst, const char *name) const
  {
    return std::binary_search(hashes.begin(), hashes.end(), fnv1_hash(name)) ? dst.addBlock(name)
                                                                              : dst.addNewBlock(name);
  }

private:
  std::vector<uint32_t> hashes;
};

template <typename MergeChild>
void merge_child_blocks(DataBlock &dst, const DataBlock &src, MergeChild &&merge_child)
{
  // Taken before the loop adds blocks. With dst holding a and src holding a, b, b, the first goes
  // into dst's a and each b gets its own new block.
  const ExistingBlocks existing(dst);
  for (int i = 0; i < src.blockCount(); i++)
  {
    const DataBlock &c = *src.getBlock(i);
    if (DataBlock *d = existing.target(dst, c.getBlockName()))
      merge_child(*d, c);
  }
}

void replace_params(DataBlock &dst, const DataBlock &src)
{
  // Removal is a separate pass so that repeated names in src all survive: x=1, y=2 merged with
  // x=3, x=4 gives y=2, x=3, x=4. In a single pass the second x would remove the first. src must
  // be a block other than dst.
  for (int i = 0; i < src.paramCount(); i++)
    dst.removeParam(src.getParamName(i));
  for (int i = 0; i < src.paramCount(); i++)
    addOverrideParam(dst, src, i, false, nullptr);
}

// Writes the value of src's param i into dst's param k, which is of the same name.
void set_param_at(DataBlock &dst, int k, const DataBlock &src, int i)
{
  switch (src.getParamType(i))
  {
#define TMV_SET_PARAM(X, T, ARG, CODE) \
  case DataBlock::CODE: dst.set##X(k, src.get##X(i)); break;
    TMV_DATABLOCK_VALUE_TYPES(TMV_SET_PARAM)
#undef TMV_SET_PARAM
    default: break;
  }
}
} // namespace

template <>
void merge_data_block<blkmerge::OverrideAll>(DataBlock &dst, const DataBlock &src, blkmerge::OverrideAll &policy)
{
  merge_child_blocks(dst, src, [&](DataBlock &d, const DataBlock &c) { merge_data_block(d, c, policy); });
  replace_params(dst, src);
}

void merge_data_block_and_save_order(DataBlock &dst, const DataBlock &src)
{
  merge_child_blocks(dst, src, [](DataBlock &d, const DataBlock &c) { merge_data_block_and_save_order(d, c); });

  struct DstInfo
  {
    int nameId;
    int lastIdx;
  };
  // One entry per distinct name in src, sorted by name id for the binary search. lastIdx is the
  // dst slot written last for that name, or -1 once dst has no further slot.
  struct Entry
  {
    int srcNameId;
    DstInfo dst;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < src.paramCount(); i++)
  {
    const int n = src.getParamNameId(i);
    auto it = std::lower_bound(entries.begin(), entries.end(), n,
      [](const Entry &e, int id) { return e.srcNameId < id; });
    if (it == entries.end() || it->srcNameId != n)
    {
      // Name ids are looked up by text, since an id from src need not mean the same name in dst.
      const int d = dst.getNameId(src.getName(n));
      it = entries.insert(it, Entry{n, DstInfo{d, d < 0 ? -1 : dst.findParam(d)}});
    }
    else if (it->dst.lastIdx < 0)
    {
      // No slot is left for this name, so every further value is appended. With dst x=1, y=2 and
      // src x=7, x=8, the 7 overwrites the first x and the 8 lands after y.
      addOverrideParam(dst, src, i, false, nullptr);
      continue;
    }
    else
      it->dst.lastIdx = dst.findParam(it->dst.nameId, it->dst.lastIdx);

    if (it->dst.lastIdx < 0)
      addOverrideParam(dst, src, i, false, nullptr);
    else
      set_param_at(dst, it->dst.lastIdx, src, i);
  }
  for (const Entry &e : entries)
    if (e.dst.nameId >= 0 && e.dst.lastIdx >= 0)
      for (int j = dst.paramCount() - 1; j > e.dst.lastIdx; j--)
        if (dst.getParamNameId(j) == e.dst.nameId)
          dst.removeParam(uint32_t(j));
}
