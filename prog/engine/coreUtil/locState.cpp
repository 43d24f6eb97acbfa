/*
 * Defines the tables, locks and override that the localisation sources share, and reads optional
 * settings for them. Absence passes through as a value: settings() may give null, and typed_param
 * turns a null block into -1, so the result of a block lookup can be handed in unchecked.
 */
#include "locState.h"
#include <debug/tmv_fatal.h>
#include <ioSys/tmv_dataBlock.h>

namespace locstate
{
InitOnDemand<LocalizationTable> locTable;
NoWritersSpinLockReadWriteLock locRwLock;
NoWritersSpinLockReadWriteLock rtaLock;
LocStringTable rtaTable;
LocStringTable fakeLocKeys;
SimpleString defLangOverride;

const DataBlock *settings() { return tsg_get_settings ? tsg_get_settings() : nullptr; }

// The first parameter of that name, when it has the type; -1 otherwise.
static int typed_param(const DataBlock *blk, const char *name, int type)
{
  if (!blk)
    return -1;
  const int idx = blk->findParam(blk->getNameId(name));
  // A first parameter of another type hides later ones of that name, and the caller falls back to
  // null or its default.
  return idx >= 0 && blk->getParamType(uint32_t(idx)) == type ? idx : -1;
}

const char *blk_string(const DataBlock *blk, const char *name)
{
  const int idx = typed_param(blk, name, DataBlock::TYPE_STRING);
  return idx >= 0 ? blk->getStr(idx) : nullptr;
}

bool blk_bool(const DataBlock *blk, const char *name, bool def)
{
  const int idx = typed_param(blk, name, DataBlock::TYPE_BOOL);
  return idx >= 0 ? blk->getBool(idx) : def;
}
} // namespace locstate
