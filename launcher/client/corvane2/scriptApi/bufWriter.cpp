/*
 * Collects text in memory and hands it to the file in blocks, with one sticky error flag shared by
 * all the calls. Both storing overloads flush as soon as the buffer is full, so there is room for
 * at least one byte on entry. What is left at the end needs an explicit flush.
 */
#include "bufWriter.h"
#include "zvd_fileUtils.h"
#include <string.h>

BufWriter::BufWriter(const ZvFileHandle &h) : handle(h), buf(new char[BUF_SIZE]) {}

bool BufWriter::put(char c)
{
  if (!good)
    return false;
  buf[pos++] = c;
  if (pos == BUF_SIZE)
    return flush();
  return true;
}

bool BufWriter::put(const char *text, size_t n)
{
  while (n > 0 && good)
  {
    // With pos at 65530 and 10 bytes to store, 6 go in, the flush empties the buffer and the last
    // 4 start at 0.
    const size_t part = n < BUF_SIZE - pos ? n : BUF_SIZE - pos;
    memcpy(buf.get() + pos, text, part);
    pos += part;
    text += part;
    n -= part;
    if (pos == BUF_SIZE)
      flush();
  }
  return good;
}

bool BufWriter::put(const char *text) { return put(text, strlen(text)); }

bool BufWriter::flush()
{
  if (!good)
    return false;
  if (pos > 0 && !zvd_write_file(handle, buf.get(), pos))
    good = false;
  // Reset even after a failed write, which keeps pos below BUF_SIZE.
  pos = 0;
  return good;
}

bool writeDatablockValue(BufWriter &writer, const char *text)
{
  const char *p = text;
  for (;;)
  {
    // The bytes up to the next one that needs a tilde go out in one piece.
    const size_t run = strcspn(p, "\t\n\r\"~");
    if (run && !writer.put(p, run))
      return false;
    p += run;
    const char *esc = nullptr;
    switch (*p)
    {
      case '\t': esc = "~t"; break;
      case '\n': esc = "~n"; break;
      case '\r': esc = "~r"; break;
      case '"': esc = "~\""; break;
      case '~': esc = "~~"; break;
      // Only the terminating zero gets here, since strcspn stops at nothing else outside the cases
      // above.
      default: return writer.ok();
    }
    if (!writer.put(esc, 2))
      return false;
    p++;
  }
}
