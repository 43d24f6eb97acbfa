// The output buffer of the text writers, decimal output and string quoting.
#include "blk_textWriter.h"
#include <memory/tmv_framemem.h>
#include <string.h>

BufferedWriter::BufferedWriter(IGenSave &cwr_, int buf_size) : buffer(framemem_ptr()), cwr(cwr_)
{
  buffer.resize(uint32_t(buf_size > 0 ? buf_size : 1024));
}

void BufferedWriter::write(const void *ptr, int size)
{
  if (size <= 0)
    return;
  const char *p = static_cast<const char *>(ptr);
  size_t n = size_t(size);
  const size_t cap = buffer.size();
  if (n < cap - used)
  {
    memcpy(buffer.data() + used, p, n);
    used += n;
    return;
  }
  if (used)
  {
    const size_t fill = cap - used;
    memcpy(buffer.data() + used, p, fill);
    used = 0;
    cwr.write(buffer.data(), int(cap));
    p += fill;
    n -= fill;
  }
  if (n >= cap)
    cwr.write(p, int(n));
  else if (n)
  {
    memcpy(buffer.data(), p, n);
    used = n;
  }
}

void BufferedWriter::flush()
{
  if (!used)
    return;
  const size_t n = used;
  used = 0;
  cwr.write(buffer.data(), int(n));
}

void writeString(BufferedWriter &cb, const char *s)
{
  if (s)
    cb.write(s, int(strlen(s)));
}

void writeIndent(BufferedWriter &cb, int n)
{
  static const char spaces[] = "                                                                ";
  constexpr int chunk = int(sizeof(spaces) - 1);
  for (; n > 0; n -= chunk)
    cb.write(spaces, n < chunk ? n : chunk);
}

// Digits of the magnitude, most significant first; the magnitude is taken unsigned so the most negative value
// of the type comes out right.
static void write_decimal(BufferedWriter &cb, bool negative, unsigned long long mag)
{
  char buf[24];
  char *end = buf + sizeof(buf), *p = end;
  do
  {
    *--p = char('0' + mag % 10);
    mag /= 10;
  } while (mag);
  if (negative)
    *--p = '-';
  cb.write(p, int(end - p));
}

void writeInt(BufferedWriter &cb, int v) { writeInt(cb, (long long)v); }

void writeInt(BufferedWriter &cb, long long v)
{
  write_decimal(cb, v < 0, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v);
}

void writeIPoint4(BufferedWriter &cb, int x, int y, int z, int w)
{
  const int v[4] = {x, y, z, w};
  for (int i = 0; i < 4; i++)
  {
    if (i)
      cb.write(", ", 2);
    writeInt(cb, v[i]);
  }
}

void writeStringValue(BufferedWriter &cb, const char *s)
{
  if (!s)
  {
    cb.write("\"\"", 2);
    return;
  }
  bool line_break = false, dquote = false, apos = false, special = false;
  for (const char *c = s; *c; c++)
    switch (*c)
    {
      case '\r':
      case '\n': line_break = special = true; break;
      case '"': dquote = special = true; break;
      case '\'': apos = special = true; break;
      case '\t':
      case '~': special = true; break;
      default: break;
    }
  const char q = (dquote && !apos) ? '\'' : '"';
  const char open3[4] = {q, q, q, '\n'};
  const char close3[4] = {'\n', q, q, q};
  if (line_break)
    cb.write(open3, 4);
  else
    cb.write(&q, 1);

  if (!special)
    writeString(cb, s);
  else
  {
    // Runs of bytes that need no escape go out in one piece.
    const char *run = s;
    auto escape = [&](const char *at, const char *with, int n) {
      cb.write(run, int(at - run));
      cb.write(with, n);
      run = at + 1;
    };
    for (const char *c = s; *c; c++)
    {
      if (*c == '~')
        escape(c, "~~", 2);
      else if (*c == '\t')
        escape(c, "~t", 2);
      else if (*c == q && (!line_break || c[1] == q))
      {
        const char esc[2] = {'~', q};
        escape(c, esc, 2);
      }
      else if (*c == '\r' && line_break)
        escape(c, "~r", 2); // the parser drops a raw CR inside triple quotes
    }
    writeString(cb, run);
  }

  if (line_break)
    cb.write(close3, 4);
  else
    cb.write(&q, 1);
}
