// Shape of a tree: finding, adding, removing and reordering children and params, emptying and renaming blocks.
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <string.h>

using Param = DataBlock::Param;

// When set, a getBlockByName() call that expects a single match also looks for a second one and
// logs an error; the block it returns stays the same.
bool DataBlock::singleBlockChecking = false;

// Child access.

DataBlock *DataBlock::getBlockRO(uint32_t idx)
{
  G_ASSERT(!isBlocksOwned());
  if (idx >= numBlocks || isBlocksOwned())
    return nullptr;
  // firstRoBlock is where this block's children start in the table of the whole tree: with
  // firstRoBlock 10, idx 2 is entry 12. The sum is checked against the table's size before it is
  // used.
  const uint32_t i = firstRoBlock + idx, roDataBlocks = shared->roDataBlocks;
  G_ASSERT(i < roDataBlocks);
  return i < roDataBlocks ? shared->roBlock(i) : nullptr;
}
const DataBlock *DataBlock::getBlockRO(uint32_t idx) const { return const_cast<DataBlock *>(this)->getBlockRO(idx); }

DataBlock *DataBlock::getBlockRW(uint32_t idx)
{
  G_ASSERT(isBlocksOwned());
  if (idx >= numBlocks || !isBlocksOwned())
    return nullptr;
  return getBlockRWPtr()[idx];
}
const DataBlock *DataBlock::getBlockRW(uint32_t idx) const { return const_cast<DataBlock *>(this)->getBlockRW(idx); }

// The 30-bit name field of a block holds its name id + 1, so -1 (no name) is 0.
static bool named(const DataBlock &b, int name_id)
{
  return (b.nameWord & DataBlock::NAME_ID_MASK) == uint32_t(name_id) + 1u;
}

int DataBlock::findBlockRO(int name_id, int after) const
{
  if (name_id < -1 || isBlocksOwned())
    return -1;
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < numBlocks; i++)
    if (named(*shared->roBlock(firstRoBlock + i), name_id))
      return int(i);
  return -1;
}

int DataBlock::findBlockRW(int name_id, int after) const
{
  if (name_id < -1 || !isBlocksOwned())
    return -1;
  const ChildPtr *list = getBlockRWPtr();
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < numBlocks; i++)
    if (named(*list[i], name_id))
      return int(i);
  return -1;
}

// after is exclusive: -1 starts at child 0 and 2 starts at child 3, so passing the last result
// back in walks through the matches in order, as blockCountById() does.
int DataBlock::findBlock(int name_id, int after) const
{
  return isBlocksOwned() ? findBlockRW(name_id, after) : findBlockRO(name_id, after);
}

// before is exclusive and is clamped to numBlocks first: with 3 children, before = 5 starts at
// child 2. Passing a result back in continues below it, and 0 ends the walk.
int DataBlock::findBlockRev(int name_id, int before) const
{
  if (name_id < -1 || before <= 0)
    return -1;
  for (int i = (before > int(numBlocks) ? int(numBlocks) : before) - 1; i >= 0; i--)
    if (named(*getBlock(uint32_t(i)), name_id))
      return i;
  return -1;
}

int DataBlock::blockCountById(int name_id) const
{
  int n = 0;
  for (int i = findBlock(name_id, -1); i >= 0; i = findBlock(name_id, i))
    n++;
  return n;
}

DataBlock *DataBlock::getBlockByName(int name_id, int after, bool expect_single)
{
  if (expect_single && singleBlockChecking)
  {
    const int first = findBlock(name_id, -1);
    if (first >= 0 && findBlock(name_id, first) >= 0)
      logerr("BLK: more than one block '%s' in <%s>", getName(name_id), resolveFilename());
  }
  const int idx = findBlock(name_id, after);
  return idx < 0 ? nullptr : getBlock(uint32_t(idx));
}

const DataBlock *DataBlock::getBlockByName(int name_id, int after, bool expect_single) const
{
  return const_cast<DataBlock *>(this)->getBlockByName(name_id, after, expect_single);
}

// Child editing.

DataBlock *DataBlock::addBlock(const char *name)
{
  G_ASSERT(this != &emptyBlock);
  const int id = getNameId(name);
  // A name that the tree does not know has a negative id, and -1 is also the id that unnamed
  // children match. Such a name therefore skips the lookup and gets a new block; only a null name
  // may find an unnamed child.
  if (!name || id >= 0)
    if (DataBlock *b = getBlockByName(id))
      return b;
  return addNewBlock(name);
}

bool DataBlock::removeBlock(uint32_t idx)
{
  if (idx >= numBlocks)
    return false;
  convertToBlocksOwned();
  // The pointer is taken before the erase, which closes the gap and leaves the next child at idx.
  DataBlock *b = getBlockRWPtr()[idx];
  data->erase(blocksOffset() + idx * uint32_t(sizeof(DataBlock *)), sizeof(DataBlock *));
  numBlocks--;
  destroyChild(b);
  return true;
}

bool DataBlock::removeBlock(const char *name)
{
  if (!numBlocks)
    return false;
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Going from the last match down keeps the remaining indices valid, because a removal shifts
  // only the children above it: with children a, b, a, removing a takes index 2 and then 0.
  for (int i = findBlockRev(id, numBlocks); i >= 0; i = findBlockRev(id, i))
    removed = removeBlock(uint32_t(i)) || removed;
  return removed;
}

bool DataBlock::swapBlocks(uint32_t i, uint32_t j)
{
  if ((i > j ? i : j) >= numBlocks)
    return false;
  if (i == j)
    return true;
  // Read-only children are found by their position in the tree's table and have no pointer list to
  // reorder, hence the conversion. After it only pointers change places, not the blocks.
  convertToBlocksOwned();
  ChildPtr *list = reinterpret_cast<ChildPtr *>(rwDataAt(blocksOffset()));
  DataBlock *t = list[i];
  list[i] = list[j];
  list[j] = t;
  return true;
}

// Param editing.

bool DataBlock::removeParam(uint32_t idx)
{
  if (idx >= numParams)
    return false;
  if (!isOwned())
    convertToOwned();
  // Out-of-line values count from the end of the records, so they stay valid as the records shrink.
  data->erase(idx * uint32_t(sizeof(Param)), sizeof(Param));
  numParams--;
  return true;
}

bool DataBlock::removeParam(const char *name)
{
  if (!numParams)
    return false;
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  for (int i = findParamRev(id, numParams); i >= 0; i = findParamRev(id, i))
    removed = removeParam(uint32_t(i)) || removed;
  return removed;
}

bool DataBlock::swapParams(uint32_t i, uint32_t j)
{
  if ((i > j ? i : j) >= numParams)
    return false;
  if (i == j)
    return true;
  if (!isOwned())
    convertToOwned();
  Param *p = reinterpret_cast<Param *>(rwDataAt(0));
  // Whole records change places. An out-of-line value is counted from the end of all records, not
  // from its own, so it is still found from the new position.
  const Param t = p[i];
  p[i] = p[j];
  p[j] = t;
  return true;
}

void DataBlock::clearParams()
{
  if (isOwned())
  {
    if (data)
    {
      // Owned children keep their pointer list in the same buffer, behind the params, so only the
      // bytes in front of it may go.
      if (isBlocksOwned() && numBlocks)
        data->erase(0, blocksOffset());
      else
        data->data.clear();
    }
  }
  else
    paramsOfs = 0;
  numParams = 0;
}

// Whole block.

void DataBlock::clearData()
{
  // Children go first: getBlock() finds them through the buffer and the fields that are cleared
  // below.
  for (uint32_t i = 0; i < numBlocks; i++)
    destroyChild(getBlock(i));
  if (data)
    data->data.clear();
  numParams = numBlocks = 0;
  firstRoBlock = paramsOfs = 0;
}

// Empties a root and drops its block name and the tree's names. A child without a name is only
// emptied, as the names serve the whole tree, and a child with a name is left untouched.
void DataBlock::reset()
{
  if (!topMost())
  {
    G_ASSERTF(topMost() || hasNoNameId(), "trying to reset child datablock: nameId=%d topMost=%d", getBlockNameId(),
      0);
    if (!hasNoNameId())
      return;
    clearData();
    return;
  }
  nameWord &= ~NAME_ID_MASK;
  clearData();
  shared->names.reset(false);
}

void DataBlock::resetAndReleaseRoNameMap()
{
  reset();
  // The shared map serves every block of the tree: only the emptied root may let it go.
  if (topMost())
    shared->setSharedNames(nullptr);
}

// With other, the block gives up its own storage and becomes a non-root block on other's, which
// must then outlive it, as only the pointer is taken. With null, a block that is not a root gets a
// new tree of its own, while a root is just emptied.
void DataBlock::setSharedNameMapAndClearData(DataBlock *other)
{
  G_ASSERT_TEXT(hasNoNameId(), "hasNoNameId() && \"setSharedNameMapAndClearData() must be called for root datablock\"");
  if (!hasNoNameId())
    return;
  reset();
  if (other)
  {
    // Already a block of that tree: freeing "our" storage would free the tree we move into.
    if (!other->shared || other->shared == shared)
      return;
    deleteShared();
    shared = other->shared;
    nameWord &= ~TOP_MOST_BIT;
    return;
  }
  if (topMost())
    return;
  deleteShared();
  shared = DataBlockShared::create(nullptr, nullptr);
  nameWord = TOP_MOST_BIT;
}

void DataBlock::changeBlockName(const char *name)
{
  G_ASSERT(this != &emptyBlock);
  G_ASSERT(name && *name);
  if (!name || !*name || this == &emptyBlock)
    return;
  const int id = addNameId(name);
  // The field holds id + 1, so id 0 is stored as 1 and 0 stays free for "no name". The root bit in
  // the same word must survive the rename. If the name is refused, the old one stays.
  if (id >= 0)
    nameWord = (nameWord & TOP_MOST_BIT) | (uint32_t(id + 1) & NAME_ID_MASK);
}
