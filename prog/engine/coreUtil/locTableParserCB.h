// The table's side of a CSV parse: keys to indexes of this load (or of the full table), values into the
// table's string stores. A local object of each load.
#pragma once
#include "locTable.h"
#include <generic/tmv_hashedKeyMap.h>
#include <generic/tmv_vector.h>

class LocTableParserCB final : public ICsvParserCB
{
public:
  LocTableParserCB(LocalizationTable &tbl, LocKeyDump *dump);
  LocTableParserCB(const LocTableParserCB &) = delete;
  LocTableParserCB &operator=(const LocTableParserCB &) = delete;

  void allocateColumns(int) override {}
  int getCount(bool full) override;
  char *addKey(int idx, int len) override;
  int getKey(const char *key, bool full) override;
  void onKeyProcessed(int idx, char *key, bool full) override;
  char *addValue(int idx, int len, int lang) override;
  void onValueProcessed(int, char *) override {}
  void reserve(int rows) override;

private:
  // False (reported) when another key text is known under the key's hash; a key not known yet is stored.
  bool keyUsable(uint64_t hash, const char *key);
  // Room for a value that is dropped.
  char *dropValue(int len);

  LocalizationTable *locTbl;
  LocStringTable *keyStrings;
  tmv::Vector<uint64_t> idxToHash;
  HashedKeyMap<uint64_t, uint32_t> hashToIdx;
  tmv::Vector<char> scratch;
  // The hash last reported as a collision: one row asks about its key more than once.
  uint64_t reportedCollision = 0;
};
