// Texts added at run time: kept for keys that the loaded table lacks, first text first; they outlive
// shutdown_localization and go with clear_rta_localization.
#include "locHash.h"
#include "locState.h"
#include <ioSys/tmv_dataBlock.h>
#include <string.h>

using namespace locstate;

namespace
{
// Holds the read side of locRwLock with the table made first when there is none.
class TableReadLock
{
public:
  TableReadLock()
  {
    locRwLock.lockRead(READ_TOKEN);
    if (locTable)
      return;
    locRwLock.unlockRead();
    {
      WriteLock lock;
      locTable.demandInit();
    }
    locRwLock.lockRead(READ_TOKEN);
  }
  ~TableReadLock() { locRwLock.unlockRead(); }
  TableReadLock(const TableReadLock &) = delete;
  TableReadLock &operator=(const TableReadLock &) = delete;
};

// With the read side of locRwLock and the write side of rtaLock held. A shutdown may have come between the
// table's creation and the read hold: no table then holds no key.
void add_locked(const char *key, const char *text)
{
  if (!key || !*key)
    return;
  const uint64_t hash = loc_hash_key(key);
  if (locTable && locTable->table.find(hash))
    return;
  if (!text)
    text = "";
  rtaTable.tryAddString(hash, text, strlen(text), nullptr);
}
} // namespace

void add_rta_localized_key_text(const char *key, const char *text)
{
  if (!key || !*key)
    return;
  TableReadLock lock;
  ScopedSpinWriteLock<NoWritersSpinLockReadWriteLock> rta(rtaLock, WRITE_TOKEN);
  add_locked(key, text);
}

void add_rta_localized_key_text(const DataBlock &blk)
{
  if (!blk.paramCount())
    return;
  TableReadLock lock;
  ScopedSpinWriteLock<NoWritersSpinLockReadWriteLock> rta(rtaLock, WRITE_TOKEN);
  for (int i = 0; i < blk.paramCount(); i++)
    if (blk.getParamType(uint32_t(i)) == DataBlock::TYPE_STRING)
      add_locked(blk.getParamName(uint32_t(i)), blk.getStr(i));
}

void clear_rta_localization()
{
  ScopedSpinWriteLock<NoWritersSpinLockReadWriteLock> rta(rtaLock, WRITE_TOKEN);
  rtaTable.clear();
}
