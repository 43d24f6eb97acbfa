#include "blk_parser.h"
#include <memory/tmv_memBase.h>

// Integer syntax of BLK values: an optional sign; after '+' or without a sign "0x" and hex digits (none reads
// 0); otherwise one or more decimal digits. A value beyond `bits` (hex digits) or beyond the signed range of
// `bits` (decimal) gives null instead of wrapping around.
// A template on the width, so that each reader gets its own copy with the limits folded in.
template <int bits>
static const char *scan_int(const char *s, const char *end, int64_t &out)
{
  if (!s || s >= end)
    return nullptr;
  const char *p = s;
  bool neg = false;
  if (*p == '-')
    neg = true, p++;
  else if (*p == '+')
    p++;
  if (p >= end)
    return nullptr;
  if (!neg && p + 1 < end && p[0] == '0' && p[1] == 'x')
  {
    p += 2;
    uint64_t v = 0;
    for (; p < end; p++)
    {
      const char c = *p;
      const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0)
        break;
      if (v >> (bits - 4))
        return nullptr;
      v = (v << 4) | uint64_t(d);
    }
    out = bits == 32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
    return p;
  }
  if (*p < '0' || *p > '9')
    return nullptr;
  const uint64_t limit = (uint64_t(1) << (bits - 1)) - (neg ? 0 : 1);
  uint64_t v = 0;
  // The first 9 (18) digits cannot pass the limit and are taken without the check.
  constexpr int SAFE_DIGITS = bits == 32 ? 9 : 18;
  for (const char *safeEnd = end - p > SAFE_DIGITS ? p + SAFE_DIGITS : end; p < safeEnd && uint8_t(*p - '0') < 10; p++)
    v = v * 10 + uint64_t(*p - '0');
  for (; p < end && *p >= '0' && *p <= '9'; p++)
  {
    const uint64_t d = uint64_t(*p - '0');
    if (v > (limit - d) / 10)
      return nullptr;
    v = v * 10 + d;
  }
  out = neg ? int64_t(uint64_t(0) - v) : int64_t(v);
  return p;
}

const char *parse_naive_int_templ(const char *s, const char *end, int &out)
{
  int64_t v;
  const char *p = scan_int<32>(s, end, v);
  if (p)
    out = int(v);
  return p;
}

const char *parse_naive_number(const char *s, const char *end, int64_t &out)
{
  int64_t v;
  const char *p = scan_int<64>(s, end, v);
  if (!p || (p < end && *p))
    return nullptr;
  out = v;
  return p;
}

void TempString::pushLong(char c)
{
  toHeap();
  heap.back() = c;
  heap.push_back(0);
  length++;
}

void TempString::appendLong(const char *p, uint32_t n)
{
  toHeap();
  heap.pop_back();
  heap.insert(heap.end(), p, p + n);
  heap.push_back(0);
  length += n;
}

void TempString::erase(int pos, int n)
{
  if (pos < 0 || n <= 0 || uint32_t(pos) >= length - 1)
    return;
  if (uint32_t(pos + n) > length - 1)
    n = int(length - 1) - pos;
  char *d = data();
  memmove(d + pos, d + pos + n, length - pos - n);
  if (heapUsed)
    heap.erase(heap.end() - n, heap.end());
  length -= uint32_t(n);
}

void DataBlockParser::syntaxError(const char *msg)
{
  failed = true;
  if (curLineStart < textStart || curLineStart >= textStart + buffer.size())
  {
    curLineStart = textStart;
    curLine = 1;
  }
  // The parse is ending: the buffer may be cut to show just the offending line.
  char *line = buffer.data() + (curLineStart - textStart);
  if (char *lf = static_cast<char *>(memchr(line, '\n', buffer.data() + buffer.size() - line)))
    *lf = 0;
  const DataBlock *errBlk = curBlk ? curBlk : &DataBlock::emptyBlock;
  errBlk->issue_error_parsing(fileName, curLine, msg, line);
}

static const char COMMENT_LINE_NAME[] = {'@', 0x0C, 0x01, 0};
static const char COMMENT_BLOCK_NAME[] = {'@', 0x0C, 0x02, 0};

void DataBlockParser::flushPendingComments(DataBlock &blk, bool as_params)
{
  for (const PendingComment &c : pendingComments)
  {
    const char *name = c.lineComment ? COMMENT_LINE_NAME : COMMENT_BLOCK_NAME;
    const int len = int(c.end - c.start);
    String text(strmem);
    if (len > 0 && c.start && *c.start)
      text.setStr(c.start, len);
    if (as_params)
      blk.addStr(name, text.str());
    else if (DataBlock *b = curBlk->addNewBlock(name))
      b->addStr(name, text.str());
  }
  pendingComments.clear();
}

DataBlockParser::~DataBlockParser() = default;
