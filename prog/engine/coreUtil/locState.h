// The process-wide state of localisation and its locks.
//   locRwLock guards locTable (creation, loading, lookups, shutdown), defLangOverride, fakeLocKeys and the
//   reads and writes of the settings' language entries: loads, start-up, shutdown, override changes, table
//   creation and placeholder insertion take its write side, lookups its read side.
//   rtaLock guards rtaTable; it is taken under the read side of locRwLock (order: locRwLock, then rtaLock),
//   except by clear_rta_localization, which takes it alone.
//   missing_loc_keys_lock guards the set of keys reported missing; taken under the read side of locRwLock.
// None of them is re-entrant: code that holds locRwLock calls the *_locked helpers below.
#pragma once
#include "locStringTable.h"
#include "locTable.h"
#include <osApiWrappers/tmv_spinlock.h>
#include <util/tmv_initOnDemand.h>
#include <util/tmv_simpleString.h>

class DataBlock;

namespace locstate
{
enum
{
  WRITE_TOKEN = 5,
  READ_TOKEN = 6,
};

extern InitOnDemand<LocalizationTable> locTable;
extern NoWritersSpinLockReadWriteLock locRwLock;
extern NoWritersSpinLockReadWriteLock rtaLock;
extern LocStringTable rtaTable;
extern LocStringTable fakeLocKeys;
extern SimpleString defLangOverride;

struct ReadLock : ScopedSpinReadLock<NoWritersSpinLockReadWriteLock>
{
  ReadLock() : ScopedSpinReadLock<NoWritersSpinLockReadWriteLock>(locRwLock, READ_TOKEN) {}
};
struct WriteLock : ScopedSpinWriteLock<NoWritersSpinLockReadWriteLock>
{
  WriteLock() : ScopedSpinWriteLock<NoWritersSpinLockReadWriteLock>(locRwLock, WRITE_TOKEN) {}
};

// The process settings block, null when there is none.
const DataBlock *settings();
// The value of the block's first parameter of that name when it is a string (bool), else null (def).
const char *blk_string(const DataBlock *blk, const char *name);
bool blk_bool(const DataBlock *blk, const char *name, bool def);

// With locRwLock held (either side).
const char *override_lang_locked();      // the override-derived language (the thread's copy)
const char *default_lang_locked();       // the override-derived language when set, else "English"
const char *default_lang_locked(const DataBlock &cfg);
bool override_set_locked();
} // namespace locstate
