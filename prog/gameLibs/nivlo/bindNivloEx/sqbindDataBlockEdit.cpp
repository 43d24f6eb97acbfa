// The DataBlock members that edit blocks. Every member that destroys or rebuilds blocks first cuts off the
// borrowed instances inside them; a copy whose source lies in the target's own tree reads from a deep copy
// made first, so it never reads what it is writing.
#include "sqbindDataBlockMembers.h"
#include <string>

namespace bindnivlo
{
namespace blkbind
{
namespace
{
const char *const TOO_MANY_BLOCKS = "too many child blocks";

// In the lookups a null Child is an ordinary answer; here null means the block could not be added,
// so it becomes a script error and is never returned.
Child new_child(DataBlock *b)
{
  if (!b)
    throw BlkError(TOO_MANY_BLOCKS);
  return {b};
}

// Blocks of one tree hold the same `shared` pointer. The null test keeps two blocks that both lack
// it from counting as one tree.
bool same_tree(const DataBlock &a, const DataBlock &b) { return a.shared && a.shared == b.shared; }
} // namespace

Child add_block(const Self &s, const char *name) { return new_child(s.blk->addBlock(name)); }
Child add_new_block(const Self &s, const char *name) { return new_child(s.blk->addNewBlock(name)); }

bool remove_param(const Self &s, const char *name) { return s.blk->removeParam(name); }

bool remove_param_by_id(const Self &s, SQInteger index)
{
  // Checked before the cast: 4294967296 would otherwise become 0 and remove the first param.
  return index >= 0 && index < s.blk->paramCount() && s.blk->removeParam(uint32_t(index));
}

bool remove_block(const Self &s, const char *name)
{
  // A negative id must stop here, since the search below would take -1 for the children without a
  // name.
  const int id = s.blk->getNameId(name);
  if (id < 0)
    return false;
  // Walks all children of the name, each hit being the start of the next search. It has to finish
  // before removeBlock, while the block pointers are still valid. The true is passed because the
  // child itself goes away, not just its contents.
  for (int i = s.blk->findBlock(id, -1); i >= 0; i = s.blk->findBlock(id, i))
    detach_inside(s.vm, s.blk->getBlock(uint32_t(i)), true);
  return s.blk->removeBlock(name);
}

bool remove_block_by_id(const Self &s, SQInteger index)
{
  if (index < 0 || index >= s.blk->blockCount())
    return false;
  detach_inside(s.vm, s.blk->getBlock(uint32_t(index)), true);
  return s.blk->removeBlock(uint32_t(index));
}

void set_param_from(const Self &s, const char *name, BlkSrc src, SQInteger index)
{
  const DataBlock &from = *src.blk;
  // The script gets an error with the index, and the target has not been touched yet.
  if (index < 0 || index >= from.paramCount())
    throw BlkError("param index " + std::to_string(index) + " out of range");
  DataBlock &to = *s.blk;
  const uint32_t i = uint32_t(index);
  switch (from.getParamType(i))
  {
    case DataBlock::TYPE_STRING:
    {
      // The text may live in the pages the write grows.
      const std::string text = from.getStr(i);
      to.setStr(name, text.c_str());
      break;
    }
    case DataBlock::TYPE_INT: to.setInt(name, from.getInt(i)); break;
    case DataBlock::TYPE_REAL: to.setReal(name, from.getReal(i)); break;
    case DataBlock::TYPE_POINT2: to.setPoint2(name, from.getPoint2(i)); break;
    case DataBlock::TYPE_POINT3: to.setPoint3(name, from.getPoint3(i)); break;
    case DataBlock::TYPE_POINT4: to.setPoint4(name, from.getPoint4(i)); break;
    case DataBlock::TYPE_IPOINT2: to.setIPoint2(name, from.getIPoint2(i)); break;
    case DataBlock::TYPE_IPOINT3: to.setIPoint3(name, from.getIPoint3(i)); break;
    case DataBlock::TYPE_BOOL: to.setBool(name, from.getBool(i)); break;
    case DataBlock::TYPE_E3DCOLOR: to.setE3dcolor(name, from.getE3dcolor(i)); break;
    case DataBlock::TYPE_MATRIX: to.setTm(name, from.getTm(i)); break;
    case DataBlock::TYPE_INT64: to.setInt64(name, from.getInt64(i)); break;
    case DataBlock::TYPE_IPOINT4: to.setIPoint4(name, from.getIPoint4(i)); break;
    // A type not listed above leaves the target unchanged, without an error.
    default: break;
  }
}

void set_params_from(const Self &s, BlkSrc src)
{
  if (src.blk == s.blk || !same_tree(*src.blk, *s.blk))
  {
    s.blk->clearParams();
    src.blk->addParamsTo(*s.blk);
    return;
  }
  // Another block of the same tree shares the target's storage, so its params are gathered in a
  // separate tree before the target is cleared.
  DataBlock copy;
  src.blk->addParamsTo(copy);
  s.blk->clearParams();
  copy.addParamsTo(*s.blk);
}

void copy_into(HSRAVODIZVM vm, DataBlock &to, const DataBlock &from)
{
  // Returning before any detach keeps the instances inside the block valid when it is copied onto
  // itself.
  if (&to == &from)
    return;
  if (same_tree(to, from))
  {
    // The copy must precede both the detach and setFrom: in a.setFrom(child of a), rebuilding a
    // destroys the child being read.
    const DataBlock copy(from);
    detach_inside(vm, &to, false);
    to.setFrom(&copy);
    return;
  }
  detach_inside(vm, &to, false);
  to.setFrom(&from);
}

void set_from(const Self &s, BlkSrc src) { copy_into(s.vm, *s.blk, *src.blk); }

void clear_data(const Self &s)
{
  // False here, because the block itself survives and only what lies inside it is destroyed.
  detach_inside(s.vm, s.blk, false);
  s.blk->clearData();
}

void reset(const Self &s)
{
  // Tested before the detach, so a refused call on a child block changes nothing.
  if (!s.blk->topMost())
    throw BlkError("reset is allowed only on a root DataBlock");
  detach_inside(s.vm, s.blk, false);
  s.blk->reset();
}

void change_block_name(const Self &s, const char *name) { s.blk->changeBlockName(name); }
} // namespace blkbind
} // namespace bindnivlo
