// RoDataBlock: a read-only block tree used in place inside one contiguous dump. In the dump every reference is
// an offset from its first byte (the root record is at offset 0); loading turns the offsets into pointers in
// place, so blocks, params, names and values are read where they lie. Names are looked up by bisection over
// the dump's sorted name table.
#pragma once
#include <stdint.h>

class IGenLoad;

class RoDataBlock
{
public:
  // 8 bytes: the value of an int, real, bool (byte 0) or e3dcolor param, or for the other types the signed
  // offset of its text or value counted from the name-map record.
  struct Param
  {
    uint32_t v;
    uint16_t nameId;
    uint16_t type;
  };
  struct NameEntry
  {
    const char *text; // null for an entry without a text
  };
  // 16 bytes: the sorted name table and its length.
  struct NameMap
  {
    const NameEntry *names;
    uint64_t count;
  };

  static RoDataBlock emptyBlock;

  // Reads a dump of `sz` bytes (-1: a 32-bit size comes first) into one block of `tmpmem` and patches it; the
  // caller frees the returned root with `tmpmem`. Null (logged) for a size or a layout that does not fit the
  // dump: every table, record, text and value must lie inside it, records claimed once. A short stream throws
  // its load exception.
  static RoDataBlock *load(IGenLoad &crd, int sz = -1);
  // Turns the offsets of this block and all blocks below it into pointers against `base`, without checks;
  // the name table is patched by load().
  void patchData(void *base);

  int paramCount() const { return int(paramsCount); }
  int blockCount() const { return int(blocksCount); }
  const Param &getParam(uint32_t idx) const { return params[idx]; }
  RoDataBlock *getBlock(uint32_t idx) { return idx < blocksCount ? blocks + idx : nullptr; }
  const RoDataBlock *getBlock(uint32_t idx) const { return idx < blocksCount ? blocks + idx : nullptr; }
  int getBlockNameId() const { return nameId; }
  const char *getBlockName() const { return getName(nameId); }
  // The value bytes of a param (the text of a string); null when its offset has no name map to count from.
  const char *getParamData(const Param &p) const;

  // The id of a name by bisection (byte order), -1 when absent or without a name map.
  int getNameId(const char *name) const;
  // The text of a name id; null without a name map or for an id outside the table.
  const char *getName(int id) const;
  // The first child after index `start_after` named `name_id`, or null.
  RoDataBlock *getBlockByName(int name_id, int start_after = -1);
  const RoDataBlock *getBlockByName(int name_id, int start_after = -1) const;
  // The first param after index `start_after` named `name_id`, or -1.
  int findParam(int name_id, int start_after = -1) const;

  // Layout of a 48-byte block record once patched (in the dump: 32-bit offset and 32-bit count in the first
  // word of each pair, a 32-bit name-map offset).
  Param *params;
  uint64_t paramsCount;
  RoDataBlock *blocks;
  uint64_t blocksCount;
  NameMap *nameMap;
  int32_t nameId;
  int32_t reserved;
};

static_assert(sizeof(RoDataBlock) == 48 && sizeof(RoDataBlock::Param) == 8 && sizeof(RoDataBlock::NameMap) == 16 &&
              sizeof(RoDataBlock::NameEntry) == 8);
