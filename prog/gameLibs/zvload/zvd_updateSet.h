// Which files of interest an update must fetch or hash, judged without reading them: the files whose hash
// changed since the older manifest, the missing ones, and those whose size or time says they are not the
// current copy. A file with the older manifest's time and an unchanged hash only gets the new time.
#pragma once
#include "zvd_bitset.h"
#include "zvd_zvp.h"
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>

struct ZvdUpdateSetInput
{
  const ZvdZvp *zvp = nullptr;       // the current manifest
  const ZvdZvp *older = nullptr;     // the older manifest
  const ZvdBitset *interest = nullptr;
  const ZvdBitset *changed = nullptr; // files new or with another hash since the older manifest
  bool onlyChangedFiles = false;      // the project's downloadOnlyChangedFiles switch
  bool fat32 = false;
  // Where a manifest file lies now: in the game folder, else in the cache folder.
  zv::function<ZvPath(const ZvPath &)> place;
};

enum class ZvdUpdateSet
{
  READY,      // the set is made: the update goes on with it
  FULL_CHECK, // a size mismatch: no record, every file is checked in full
  FAILED,     // a time the older manifest cannot explain: the fast path failed
};

ZvdUpdateSet zvd_make_update_set(const ZvdUpdateSetInput &in, ZvdBitset &update);
