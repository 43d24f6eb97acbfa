// Deep copies between blocks and trees, copy and move construction, and structural equality.
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <string.h>

using Param = DataBlock::Param;

// True when `b` is `root` or lies below it.
static bool subtree_holds(const DataBlock &root, const DataBlock *b)
{
  if (&root == b)
    return true;
  for (uint32_t i = 0, n = uint32_t(root.blockCount()); i < n; i++)
    if (subtree_holds(*root.getBlock(i), b))
      return true;
  return false;
}

void DataBlock::addParamsTo(DataBlock &dst) const
{
  if (!numParams || !dst.prepareParamsWrite())
    return;
  const bool same_tree = dst.shared == shared;
  const bool robust = dst.treeFlags() & dblk::TREE_ROBUST_ACCESS;
  // dst may be this very block: the count is taken once and each record is re-read after the inserts before it.
  const uint32_t n = numParams;
  for (uint32_t i = 0; i < n; i++)
  {
    const Param p = getParamsPtr()[i];
    const int id = same_tree ? int(p.nameId) : dst.addNameId(getName(int(p.nameId)));
    if (id < 0)
      continue;
    if (!robust)
    {
      const int first = dst.findParam(id);
      if (first >= 0 && dst.getParamsPtr()[first].type != p.type)
        dst.issue_error_bad_type(id, int(p.type), int(dst.getParamsPtr()[first].type));
    }
    // The value is read before anything is inserted; the insert copies it before the buffer can move.
    dst.insertParamAt(dst.numParams, uint32_t(id), p.type, getParamData(p));
  }
}

DataBlock *DataBlock::addCopyOf(const DataBlock &src, const char *name)
{
  DataBlock *b = addNewBlock(name);
  if (!b)
    return nullptr;
  b->clearParams();
  src.addParamsTo(*b);
  for (uint32_t i = 0; i < src.numBlocks; i++)
    b->addCopyOf(*src.getBlock(i), src.getBlock(i)->getBlockName());
  return b;
}

DataBlock *DataBlock::addNewBlock(const DataBlock *src, const char *name)
{
  G_ASSERT(this != &emptyBlock);
  if (!src || this == &emptyBlock || !shared)
    return nullptr;
  if (!name)
    name = src->getBlockName();
  // At the limit nothing is added and no existing child is overwritten.
  if (numBlocks >= maxBlocksCount)
    return addNewBlock(name);
  // A source that holds this block would grow while it is copied: copy it aside first.
  if (src->shared == shared && subtree_holds(*src, this))
  {
    DataBlock tmp;
    tmp.setFrom(src);
    return addCopyOf(tmp, name);
  }
  return addCopyOf(*src, name);
}

void DataBlock::setFrom(const DataBlock *src, const char *fname)
{
  if (src == this)
    return;
  G_ASSERT(this != &emptyBlock);
  if (this == &emptyBlock)
    return;
  // A source below or above this block would be freed or changed by the copy: copy it aside first.
  if (src && src->shared == shared && (subtree_holds(*this, src) || subtree_holds(*src, this)))
  {
    DataBlock tmp;
    tmp.setFrom(src);
    setFrom(&tmp, fname);
    return;
  }
  clearData();
  if (!src)
    return;
  if (fname)
  {
    G_ASSERT_TEXT(topMost(), "topMost() && \"setFrom() may set src filename only to root BLK\"");
    if (shared)
      shared->setSrcFile(fname);
  }
  clearParams();
  src->addParamsTo(*this);
  for (uint32_t i = 0; i < src->numBlocks; i++)
    addNewBlock(src->getBlock(i), nullptr);
}

DataBlock::DataBlock(const DataBlock &src) : DataBlock()
{
  if (const char *name = src.getBlockName())
    changeBlockName(name);
  setFrom(&src);
}

DataBlock::DataBlock(DataBlock &&src)
{
  if (src.topMost())
  {
    memcpy(static_cast<void *>(this), &src, sizeof(DataBlock));
    memset(static_cast<void *>(&src), 0, sizeof(DataBlock));
    return;
  }
  shared = DataBlockShared::create(nullptr, nullptr);
  nameWord = TOP_MOST_BIT;
  setFrom(&src);
}

DataBlock &DataBlock::operator=(DataBlock &&src)
{
  if (&src == this)
    return *this;
  if (!shared)
  {
    // A moved-from block becomes a tree again.
    shared = DataBlockShared::create(nullptr, nullptr);
    nameWord = TOP_MOST_BIT;
  }
  if (src.topMost() && topMost())
  {
    // The trees change hands; src frees this block's old tree.
    char t[sizeof(DataBlock)];
    memcpy(t, static_cast<void *>(this), sizeof(DataBlock));
    memcpy(static_cast<void *>(this), &src, sizeof(DataBlock));
    memcpy(static_cast<void *>(&src), t, sizeof(DataBlock));
    return *this;
  }
  if (src.topMost())
  {
    // A child keeps its place in its own tree: it takes a copy, so src's tree never holds records of another.
    setFrom(&src);
    return *this;
  }
  if (src.shared == shared)
  {
    DataBlock tmp;
    tmp.setFrom(&src);
    reset();
    setFrom(&tmp);
    return *this;
  }
  reset();
  setFrom(&src);
  return *this;
}

static bool same_text(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

bool DataBlock::operator==(const DataBlock &o) const
{
  if (this == &o)
    return true;
  if (numParams != o.numParams || numBlocks != o.numBlocks)
    return false;
  if (hasNoNameId() != o.hasNoNameId() || !same_text(getBlockName(), o.getBlockName()))
    return false;
  const Param *a = getParamsPtr(), *b = o.getParamsPtr();
  for (uint32_t i = 0; i < numParams; i++)
  {
    if (a[i].type != b[i].type || !same_text(getName(int(a[i].nameId)), o.getName(int(b[i].nameId))))
      return false;
    const char *va = getParamData(a[i]), *vb = o.getParamData(b[i]);
    if (a[i].type == TYPE_STRING ? !same_text(va, vb) : memcmp(va, vb, typeSize(a[i].type)) != 0)
      return false;
  }
  for (uint32_t i = 0; i < numBlocks; i++)
    if (!(*getBlock(i) == *o.getBlock(i)))
      return false;
  return true;
}
