// The localisation table: the texts of one language (`table`), the multi-language "full" table with its
// language list, and the keys read; with the loaders that fill it and the CSV parsers they run. The caller
// of every member holds the write side of locRwLock (see locState.h).
#pragma once
#include "locCsvParserCB.h"
#include "locStringTable.h"
#include <generic/tmv_hashedKeyMap.h>
#include <generic/tmv_oaHashNameMap.h>
#include <generic/tmv_span.h>
#include <generic/tmv_vector.h>
#include <memory/tmv_stringTableAllocator.h>
#include <util/tmv_localization.h>
#include <util/tmv_simpleString.h>

struct LocKeyDump : LocStringTable
{};

// getColForLang's result for a header that cannot be read (a cell of 256 bytes or more).
inline constexpr int LOC_CSV_HEADER_TOO_LONG = -2;

class LocalizationTable
{
public:
  LocalizationTable();
  LocalizationTable(const LocalizationTable &) = delete;
  LocalizationTable &operator=(const LocalizationTable &) = delete;

  // Key hash -> text of the language loaded by the single-column loaders.
  LocStringTable table;
  PluralFormFunction pluralFn = nullptr;
  // nLangs() entries per key of mapFull: entry (key index * nLangs + language id) is the position of that
  // text in textsFull; 0 is the empty text.
  tmv::Vector<uint32_t> tableFull;
  StringTableAllocator textsFull{12, 16};
  // Key hash -> key index of the full table, in order of first appearance.
  HashedKeyMap<uint64_t, uint32_t> mapFull;
  // The full table's languages: a name's id is its language id.
  OAHashNameMap<false> langs;
  tmv::Vector<PluralFormFunction> langPluralFns;
  // Key hash -> key text, filled by every load not given a LocKeyDump (to tell collisions apart).
  LocStringTable keys;

  // The CSV file loaded last by a file loader (null for an empty name), shown in the parsers' messages.
  static SimpleString lastFileNameForDebug;

  int nLangs() const { return int(langs.nameCount()); }
  const char *fullText(uint32_t pos) const { return textsFull.getDataRawUnsafe(pos); }

  // text holds len bytes followed by a NUL byte.
  bool loadCsv(const char *text, int len, int langCol, LocKeyDump *dump);
  bool loadCsvV2(const char *text, int len, int langCol, LocKeyDump *dump);
  bool loadCsvV2Full(const char *text, int len, tmv::Span<const int> langCols, LocKeyDump *dump);
  // Reads the file and loads every language of `langs` into the full table.
  bool loadCsvFull(const char *fileName, LocKeyDump *dump);
  // loadCsvV2 by language: the column of lang, else of the default language, else the first one.
  bool loadCsvV2ForLang(const char *text, int len, const char *lang, LocKeyDump *dump);

  // Rows of a key and one value; langCol counts from 0 at the column after the key.
  static bool parseCsvV2(const char *text, int len, int langCol, ICsvParserCB *cb, bool skipHeader);
  // Rows of a key and several values; langCols[k] is the header column of language id k (-1: none).
  static bool parseCsvV2Full(const char *text, int len, tmv::Span<const int> langCols, ICsvParserCB *cb,
    bool skipHeader);
  // The language's column counted as langCol is, -1 when the header has none, LOC_CSV_HEADER_TOO_LONG when
  // the header cannot be read.
  static int getColForLang(const char *text, int len, const char *lang);
};

// A CSV text as the parsers take it: the bytes and a NUL after them, owned.
class LocCsvText
{
public:
  LocCsvText() = default;
  ~LocCsvText();
  LocCsvText(const LocCsvText &) = delete;
  LocCsvText &operator=(const LocCsvText &) = delete;

  // The whole file through the engine's file access, with LF appended; sets lastFileNameForDebug. False
  // (logging nothing) when the file does not open, its length is unknown or it reads short.
  bool readFile(const char *fileName);
  // A copy of the stream's bytes (its whole data, whatever the read position).
  bool copyStream(const MemGeneralLoadCB *stream);

  const char *text() const { return buf; }
  int length() const { return len; }

private:
  char *buf = nullptr;
  int len = 0;
};
