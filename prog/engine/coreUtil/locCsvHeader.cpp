// The header row of a localisation CSV: which column holds a language.
#include "locCsvScan.h"
#include "locTable.h"
#include <debug/tmv_log.h>
#include <string.h>

using namespace loccsv;

// A cell names the language when it begins with it, or when its text after the first '<' does: "<English>"
// matches "English" and "Eng"; an empty name matches the first cell compared.
static bool cell_names_lang(const char *cell, const char *lang, size_t lang_len)
{
  const char *lt = strchr(cell, '<');
  return (lt && strncmp(lt + 1, lang, lang_len) == 0) || strncmp(cell, lang, lang_len) == 0;
}

int LocalizationTable::getColForLang(const char *text, int len, const char *lang)
{
  if (!text || len <= 0 || !lang)
    return -1;
  skip_bom(text, len);
  const char *p = text, *end = text + len;
  bool in_quotes;
  const char *header_end = skip_row(p, end, in_quotes);
  if (header_end >= end || header_end == p)
    return -1;

  const size_t lang_len = strlen(lang);
  char cell[256];
  // The first cell titles the key column and is never compared.
  for (int col = -1;; col++)
  {
    const Field f = scan_field(p, end, nullptr, false);
    if (f.len >= int(sizeof(cell)))
    {
      logerr("CSV header is too long, make sure the CSV separator is semicolon");
      return LOC_CSV_HEADER_TOO_LONG;
    }
    scan_field(p, end, cell, false);
    cell[f.len] = 0;
    if (col >= 0 && cell_names_lang(cell, lang, lang_len))
      return col;
    p = f.next;
    if (!to_next_field(p, f.end))
      return -1;
  }
}
