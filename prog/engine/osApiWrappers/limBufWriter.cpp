/*
 * Appends raw or formatted text to a fixed buffer through a cursor and a count of bytes left, and
 * ignores further text once that count reaches zero or less.
 */
#include <osApiWrappers/tmv_limBufWriter.h>
#include <stdio.h>
#include <string.h>

LimitedBufferWriter &LimitedBufferWriter::append(const char *text, int len)
{
  if (remaining <= 0 || len <= 0)
    return *this;
  if (len < remaining)
  {
    memcpy(cursor, text, len);
    cursor += len;
    remaining -= len;
    return *this;
  }
  // One byte is kept for the terminator: with 5 bytes left and len 5, four are copied and the
  // writer closes.
  int n = remaining - 1;
  memcpy(cursor, text, n);
  cursor += n;
  *cursor = '\0';
  remaining = 0;
  return *this;
}

LimitedBufferWriter &LimitedBufferWriter::avprintf(const char *fmt, va_list args)
{
  if (remaining <= 0)
    return *this;
  int n = vsnprintf(cursor, remaining, fmt, args);
  if (n < 0)
  {
    cursor[remaining - 1] = '\0';
    remaining = 0;
    return *this;
  }
  // A cut text leaves `remaining` negative, which refuses further text; the cursor stays inside the buffer.
  int advance = n < remaining ? n : remaining - 1;
  // With 8 bytes left and n = 10, the cursor moves 7 and remaining becomes -2.
  cursor += advance;
  remaining -= n;
  return *this;
}

LimitedBufferWriter &LimitedBufferWriter::aprintf(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  avprintf(fmt, ap);
  va_end(ap);
  return *this;
}
