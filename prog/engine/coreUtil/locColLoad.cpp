// load_col_from_csv: one column of a header-less CSV into containers of the caller, not into the table.
#include "locState.h"
#include "locTable.h"
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

namespace
{
// Every key is new to the parser; a key enters `ids` with its value, so that col[id] stays the text of id
// whatever the parse met.
class LoadColParserCB final : public ICsvParserCB
{
public:
  LoadColParserCB(OAHashNameMap<false> *ids, tmv::Vector<char *> *col) : ids(ids), col(col) {}
  ~LoadColParserCB() { memfree_anywhere(pendingKey); }
  LoadColParserCB(const LoadColParserCB &) = delete;
  LoadColParserCB &operator=(const LoadColParserCB &) = delete;

  void allocateColumns(int) override {}
  int getCount(bool) override { return int(ids->nameCount()); }
  char *addKey(int, int len) override { return static_cast<char *>(memalloc(size_t(len))); }
  int getKey(const char *, bool) override { return -1; }
  void onKeyProcessed(int, char *key, bool) override
  {
    memfree_anywhere(pendingKey);
    pendingKey = nullptr;
    if (ids->getNameId(key) >= 0)
    {
      logerr("Duplicate localization table entry '%s'", key);
      duplicates = true;
      memfree_anywhere(key);
      return;
    }
    pendingKey = key;
  }
  char *addValue(int, int len, int) override
  {
    if (!pendingKey)
    {
      if (dropped.size() < uint32_t(len))
        dropped.resize(uint32_t(len));
      return dropped.data();
    }
    ids->addNameId(pendingKey);
    memfree_anywhere(pendingKey);
    pendingKey = nullptr;
    char *value = static_cast<char *>(inimem->alloc(size_t(len)));
    col->push_back(value);
    return value;
  }
  void onValueProcessed(int, char *) override {}
  void reserve(int) override {}

  bool duplicates = false;

private:
  OAHashNameMap<false> *ids;
  tmv::Vector<char *> *col;
  char *pendingKey = nullptr;
  tmv::Vector<char> dropped{tmpmem};
};
} // namespace

bool load_col_from_csv(const char *fileName, int langCol, OAHashNameMap<false> *ids, tmv::Vector<char *> *col)
{
  if (!ids || !col)
    return false;
  locstate::WriteLock lock;
  LocCsvText csv;
  if (!csv.readFile(fileName))
    return false;
  LoadColParserCB cb(ids, col);
  const bool parsed = LocalizationTable::parseCsvV2(csv.text(), csv.length(), langCol, &cb, false);
  return parsed && !cb.duplicates;
}
