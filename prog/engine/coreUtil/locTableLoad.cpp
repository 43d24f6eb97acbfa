// Loading localisation CSV files into the table: the members of LocalizationTable and the free loaders,
// each of which holds the write side of locRwLock for its whole run.
#include "locState.h"
#include "locTable.h"
#include "locTableParserCB.h"
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <type_traits>

using namespace locstate;

SimpleString LocalizationTable::lastFileNameForDebug;

LocalizationTable::LocalizationTable() : tableFull(midmem), langPluralFns(midmem) {}

bool LocalizationTable::loadCsv(const char *text, int len, int langCol, LocKeyDump *dump)
{
  // The callback lives for this one load, so its key indexes start at 0 again while the table
  // keeps the texts of earlier loads.
  LocTableParserCB cb(*this, dump);
  // The last argument is false, so the first row is read as data; the V2 loads pass true and skip
  // it as the header.
  return parseCsvV2(text, len, langCol, &cb, false);
}

bool LocalizationTable::loadCsvV2(const char *text, int len, int langCol, LocKeyDump *dump)
{
  LocTableParserCB cb(*this, dump);
  return parseCsvV2(text, len, langCol, &cb, true);
}

bool LocalizationTable::loadCsvV2Full(const char *text, int len, tmv::Span<const int> langCols, LocKeyDump *dump)
{
  LocTableParserCB cb(*this, dump);
  return parseCsvV2Full(text, len, langCols, &cb, true);
}

bool LocalizationTable::loadCsvV2ForLang(const char *text, int len, const char *lang, LocKeyDump *dump)
{
  int col = getColForLang(text, len, lang);
  // Only a missing column (-1) leads to the default language. An unreadable header (-2) would give
  // the same result for any language, so it goes straight to the return below.
  if (col == -1)
    col = getColForLang(text, len, default_lang_locked());
  if (col == LOC_CSV_HEADER_TOO_LONG)
    return false;
  // A col still at -1 means that neither language is in the header, and column 0, the first after
  // the key, is loaded.
  return loadCsvV2(text, len, col < 0 ? 0 : col, dump);
}

bool LocalizationTable::loadCsvFull(const char *fileName, LocKeyDump *dump)
{
  LocCsvText csv;
  if (!csv.readFile(fileName))
    return false;
  // Indexed by language id, as parseCsvV2Full expects: with languages English (0) and German (1)
  // and a header "ID;<English>;<French>;<German>" it becomes {0, 2}.
  tmv::Vector<int> langCols(uint32_t(nLangs()), -1, tmpmem);
  for (int i = 0; i < nLangs(); i++)
  {
    langCols[i] = getColForLang(csv.text(), csv.length(), langs.getName(i));
    if (langCols[i] == LOC_CSV_HEADER_TOO_LONG)
      return false;
    // That language gets no texts from this file.
    if (langCols[i] < 0)
      logerr("Language '%s' not found.", langs.getName(i));
  }
  return loadCsvV2Full(csv.text(), csv.length(), tmv::make_span_const(langCols), dump);
}

namespace
{
// Runs a load over the text of a file or of a memory stream, under the write lock.
template <typename Source, typename Load>
bool load_under_lock(const Source &source, Load &&load)
{
  // Taken before the table is created or the file is read, because demandInit and the static
  // lastFileNameForDebug are shared by all loaders.
  WriteLock lock;
  LocalizationTable &t = *locTable.demandInit();
  LocCsvText csv;
  bool read;
  // Decided at compile time, since each branch compiles for its own source type only.
  if constexpr (std::is_same_v<Source, const char *>)
    read = csv.readFile(source);
  else
    read = csv.copyStream(source);
  // A failed read skips the load, so the texts loaded before stay as they were.
  return read && load(t, csv);
}
} // namespace

bool load_localization_table_from_csv(MemGeneralLoadCB *stream, int langCol, LocKeyDump *dump)
{
  return load_under_lock(stream, [&](LocalizationTable &t, const LocCsvText &csv) {
    return t.loadCsv(csv.text(), csv.length(), langCol, dump);
  });
}

bool load_localization_table_from_csv(const char *fileName, int langCol, LocKeyDump *dump)
{
  return load_under_lock(fileName, [&](LocalizationTable &t, const LocCsvText &csv) {
    return t.loadCsv(csv.text(), csv.length(), langCol, dump);
  });
}

static bool load_v2(LocalizationTable &t, const LocCsvText &csv, const char *lang, LocKeyDump *dump)
{
  // The default language may live in this thread's language copy, which the load computes again.
  const SimpleString chosen(lang ? lang : default_lang_locked());
  return t.loadCsvV2ForLang(csv.text(), csv.length(), chosen.str(), dump);
}

bool load_localization_table_from_csv_V2(MemGeneralLoadCB *stream, const char *lang, LocKeyDump *dump)
{
  return load_under_lock(stream, [&](LocalizationTable &t, const LocCsvText &csv) { return load_v2(t, csv, lang, dump); });
}

bool load_localization_table_from_csv_V2(const char *fileName, const char *lang, LocKeyDump *dump)
{
  return load_under_lock(fileName, [&](LocalizationTable &t, const LocCsvText &csv) { return load_v2(t, csv, lang, dump); });
}

LocKeyDump *make_loc_key_dump() { return new LocKeyDump; }

void destroy_loc_key_dump(LocKeyDump *dump) { delete dump; }

void get_all_localization(const LocKeyDump *dump, tmv::Vector<const char *> &keys, tmv::Vector<const char *> &texts)
{
  // Emptied before the early returns, so that a null dump or a missing table gives two empty lists
  // and not the caller's old content.
  keys.clear();
  texts.clear();
  if (!dump)
    return;
  ReadLock lock;
  if (!locTable)
    return;
  keys.reserve(dump->size());
  texts.reserve(dump->size());
  const LocStringTable &table = locTable->table;
  dump->forEach([&](uint64_t hash, const char *key) {
    // A key without a text in the single-language table is left out of both lists, which keeps
    // keys[i] and texts[i] a pair. The pointers lead into the pages of the dump and of the table
    // and are not copies: they must not be used after the dump is destroyed or the table cleared.
    if (const char *text = table.find(hash))
    {
      keys.push_back(key);
      texts.push_back(text);
    }
  });
}
