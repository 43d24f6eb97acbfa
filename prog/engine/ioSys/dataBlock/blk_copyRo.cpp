// Copies of a read-only dump block into a DataBlock tree.
#include <debug/tmv_fatal.h>
#include <generic/tmv_vector.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_roDataBlock.h>
#include <memory/tmv_memBase.h>

void DataBlock::setParamsFrom(const RoDataBlock &src)
{
  G_ASSERT(this != &emptyBlock);
  if (this == &emptyBlock)
    return;
  clearParams();
  for (uint32_t i = 0, n = uint32_t(src.paramCount()); i < n; i++)
  {
    const RoDataBlock::Param &p = src.getParam(i);
    if (p.type < TYPE_STRING || p.type > TYPE_IPOINT4)
    {
      G_ASSERT_TEXT(false, "0");
      continue;
    }
    const char *value = src.getParamData(p);
    if (!value)
      continue; // an out-of-line value without a name map to count from
    insertParamAt(uint32_t(numParams), uint32_t(addNameId(src.getName(p.nameId))), p.type, value);
  }
}

// Filled level by level from a work list, so a deep dump needs no deep recursion.
void DataBlock::setFrom(const RoDataBlock &src)
{
  G_ASSERT(this != &emptyBlock);
  if (this == &emptyBlock)
    return;
  clearData();
  struct Work
  {
    DataBlock *dst;
    const RoDataBlock *src;
  };
  tmv::Vector<Work> work(tmpmem);
  work.push_back(Work{this, &src});
  while (!work.empty())
  {
    const Work w = work.back();
    work.pop_back();
    w.dst->setParamsFrom(*w.src);
    for (uint32_t i = 0, n = uint32_t(w.src->blockCount()); i < n; i++)
    {
      const RoDataBlock *c = w.src->getBlock(i);
      if (DataBlock *b = w.dst->addNewBlock(c->getBlockName()))
        work.push_back(Work{b, c});
    }
  }
}
