// The field scanner of the localisation CSV format, shared by the parsers, the header reader and the passes
// that count and skip rows.
//   A field that begins with a double quote is quoted: it ends at the next double quote not followed by
//   another one, two double quotes standing for one; ';', CR and LF are ordinary inside it. After it, blanks
//   are skipped and a byte other than ';', CR, LF or NUL is reported and begins the next field.
//   Any other field ends before ';', CR, LF or NUL; double quotes and blanks are ordinary in it.
//   In both, a backslash followed by n, r or t stands for LF, CR or TAB; any other backslash stays.
// A double quote therefore opens a quoted section only where a field begins, in every pass alike.
#pragma once

namespace loccsv
{
enum class FieldEnd : unsigned char
{
  SEPARATOR,  // at ';'
  LINE_END,   // at CR or LF
  STOP,       // at a NUL byte inside the text
  TEXT_END,   // at the end of the text
  NEXT_FIELD, // at the byte that begins the next field (after a quoted field, without ';')
};

struct Field
{
  const char *next; // where the scan stopped
  int len;          // unescaped length
  FieldEnd end;
  bool unterminated; // a quoted field that met a NUL or the text's end before its closing quote
};

// The byte-order mark is stepped over.
void skip_bom(const char *&text, int &len);
// Scans the field at p; with `out` its unescaped text is written there (len bytes, no NUL). With `report`
// the scan logs the missing closing quote and the missing separator.
Field scan_field(const char *p, const char *end, char *out, bool report);
// Moves p to the next field of the same row after a field that ended with `e`; false when the row has none.
bool to_next_field(const char *&p, FieldEnd e);
// Steps over the rest of a row: the position of its line end, or of the text's end. `in_quotes` tells that
// the text ended inside a quoted field.
const char *skip_row(const char *p, const char *end, bool &in_quotes);
// Past one line end (CR, LF, or CR LF) at p.
const char *step_line_end(const char *p, const char *end);
// Line ends of the text outside quoted fields.
int count_line_ends(const char *p, const char *end);
// The name shown in parser messages.
const char *file_name_for_messages();
} // namespace loccsv
