// The two row parsers of the localisation CSV format: key and one value column, or key and several language
// columns. Both run one row driver; only the single-column form reports a text that ends inside a row.
#include "locCsvScan.h"
#include "locTable.h"
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>

using namespace loccsv;

bool (*tmv_on_duplicate_loc_key)(const char *key) = nullptr;

namespace
{
constexpr int MAX_KEY_LEN = 255;
constexpr int MAX_KEY_LEN_SHOWN = 4096;
constexpr int SKIP_COLUMN = -2;

// The value columns 0..lastCol of every row, and the language each one's value goes to.
struct RowPlan
{
  bool full;
  int lastCol;
  const int *colToLang; // full: language id of each column, -1 for none
  int langCol;          // single column: the one value column, given the language -1

  int langOf(int c) const
  {
    if (full)
      return colToLang[c] >= 0 ? colToLang[c] : SKIP_COLUMN;
    return c == langCol ? -1 : SKIP_COLUMN;
  }
};

// The row's key into key; false (reported) when it is too long to be one.
bool read_key(const char *p, const char *end, char (&key)[MAX_KEY_LEN + 1], Field &f)
{
  f = scan_field(p, end, nullptr, true);
  if (f.len > MAX_KEY_LEN)
  {
    if (f.len <= MAX_KEY_LEN_SHOWN)
    {
      char shown[MAX_KEY_LEN_SHOWN + 1];
      scan_field(p, end, shown, false);
      shown[f.len] = 0;
      logerr("Too long key in CSV, len = %d, key = %s", f.len, shown);
    }
    else
      logerr("key longer than 4096 bytes in CSV");
    return false;
  }
  scan_field(p, end, key, false);
  key[f.len] = 0;
  return true;
}

// The key's index for the row's values; `skip` is set for a row whose values are dropped.
int register_key(ICsvParserCB *cb, const char *key, int len, bool full, bool &skip)
{
  skip = len == 0;
  if (skip)
    return -1;
  int idx = cb->getKey(key, full);
  if (idx < 0)
  {
    char *copy = cb->addKey(idx, len + 1);
    memcpy(copy, key, size_t(len) + 1);
    cb->onKeyProcessed(idx, copy, full);
    return cb->getKey(key, full);
  }
  if (tmv_on_duplicate_loc_key && !tmv_on_duplicate_loc_key(key))
    skip = true;
  return idx;
}

bool parse_rows(const char *text, int len, const RowPlan &plan, ICsvParserCB *cb, bool skipHeader)
{
  skip_bom(text, len);
  if (len <= 0)
    return !skipHeader;
  const char *p = text, *end = text + len;
  // A last line without a line end is a row too.
  int rows = count_line_ends(p, end) + (end[-1] != '\n');
  if (skipHeader)
  {
    bool in_quotes;
    const char *header_end = skip_row(p, end, in_quotes);
    if (header_end >= end)
      return true;
    p = step_line_end(header_end, end);
    if (p >= end)
      return false;
    rows--;
  }
  if (plan.full)
    cb->reserve(rows);

  const char *fname = file_name_for_messages();
  const bool full = plan.full;
  char key[MAX_KEY_LEN + 1];
  for (int row = 1;; row++)
  {
    Field kf;
    if (!read_key(p, end, key, kf))
      return false;
    p = kf.next;
    bool skip;
    const int idx = register_key(cb, key, kf.len, full, skip);
    if (!full && p >= end)
    {
      logerr("unexpected end in row %d (%s), %s", row, key, fname);
      return false;
    }

    FieldEnd last = kf.end;
    bool has = true; // the row still has the field at p
    for (int c = 0; c <= plan.lastCol; c++)
    {
      has = has && to_next_field(p, last);
      if (!full && has && p >= end)
      {
        if (c < plan.langCol)
          logerr("unexpected end in row %d (%s), lang column %d, %s", row, key, c, fname);
        else
          logerr("unexpected end in row %d (%s), %s", row, key, fname);
        return false;
      }
      const int lang = skip ? SKIP_COLUMN : plan.langOf(c);
      Field v = {p, 0, FieldEnd::TEXT_END, false};
      if (has)
        v = scan_field(p, end, nullptr, true);
      // A field the row lacks is an empty value.
      if (lang != SKIP_COLUMN)
      {
        char *value = cb->addValue(idx, v.len + 1, lang);
        if (has)
          scan_field(p, end, value, false);
        value[v.len] = 0;
        cb->onValueProcessed(idx, value);
      }
      if (has)
      {
        p = v.next;
        last = v.end;
      }
    }
    if (p >= end)
      return true;

    bool in_quotes;
    p = skip_row(p, end, in_quotes);
    if (in_quotes)
    {
      if (!full)
      {
        logerr("Non-paired quotation marks in row %d (%s), %s", row, key, fname);
        return false;
      }
      logerr("Non-paired quotation marks in csv file %s", fname);
      return true;
    }
    if (p >= end || row >= rows)
      return true;
    p = step_line_end(p, end);
    if (p >= end)
      return true;
  }
}
} // namespace

bool LocalizationTable::parseCsvV2(const char *text, int len, int langCol, ICsvParserCB *cb, bool skipHeader)
{
  if (langCol < 0)
  {
    logerr("[LANG] bad CSV value column %d", langCol);
    return false;
  }
  return parse_rows(text, len, RowPlan{false, langCol, nullptr, langCol}, cb, skipHeader);
}

bool LocalizationTable::parseCsvV2Full(const char *text, int len, tmv::Span<const int> langCols, ICsvParserCB *cb,
  bool skipHeader)
{
  int maxCol = -1;
  for (int c : langCols)
    maxCol = c > maxCol ? c : maxCol;
  if (maxCol < 0)
  {
    logerr("parseCsvV2Full found no required translations");
    return false;
  }
  // A later language wins a shared column.
  tmv::Vector<int> colToLang(uint32_t(maxCol + 1), -1, tmpmem);
  for (size_t k = 0; k < langCols.size(); k++)
    if (langCols[k] >= 0)
      colToLang[langCols[k]] = int(k);
  return parse_rows(text, len, RowPlan{true, maxCol, colToLang.data(), -1}, cb, skipHeader);
}
