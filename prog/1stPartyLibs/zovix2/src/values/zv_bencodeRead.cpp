#include "zv_textShare.h"
#include "zv_valueRead.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_str.h>
#include <string.h>

using zv_read::advance;
using zv_read::NestLevel;
using zv_read::StackTail;

bool ZvBencode::doDecode(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (!remaining)
    return false;
  char c = *cursor;
  if (c >= '0' && c <= '9')
    return decodeString(cursor, remaining, out);
  if (c == 'i')
    return decodeInt(cursor, remaining, out);
  if (c == 'l')
    return decodeList(cursor, remaining, out);
  if (c == 'd')
    return decodeDict(cursor, remaining, out, nullptr);
  return false;
}

namespace
{
// ZvBencode::decodeInt, in line in the readers of lists and dictionaries.
inline bool read_int(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  if (!remaining || *cursor != 'i')
    return false;
  advance(cursor, remaining, 1);
  if (!remaining)
    return false;
  bool neg = *cursor == '-';
  if (neg)
  {
    advance(cursor, remaining, 1);
    if (!remaining)
      return false;
  }
  // Digits wrap modulo 2^64: bencode integers have no size limit, ours is 64 bits. The digits are scanned
  // through a local pointer; the cursor moves once, to where the byte-by-byte reading would leave it.
  uint64_t v = 0;
  const char *p = cursor, *const end = cursor + remaining;
  // Eight digits at a time while eight bytes of digits follow (file lengths and sizes), the rest one by one.
  constexpr uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ull, DIGIT_HIGH = 0x3030303030303030ull;
  while (end - p >= 8)
  {
    uint64_t w;
    memcpy(&w, p, 8);
    if ((w & HIGH_NIBBLES) != DIGIT_HIGH || ((w + 0x0606060606060606ull) & HIGH_NIBBLES) != DIGIT_HIGH)
      break;
    w -= DIGIT_HIGH; // byte k is the digit at p[k]
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
    w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFull;
    v = v * 100000000 + w;
    p += 8;
  }
  for (; p != end; ++p)
  {
    const unsigned digit = (unsigned)(unsigned char)*p - '0';
    if (digit > 9)
    {
      if (*p != 'e')
        break;
      advance(cursor, remaining, (unsigned int)(p + 1 - cursor));
      ZvValueTree::assignInt(out, (int64_t)(neg ? 0 - v : v));
      return true;
    }
    v = v * 10 + digit;
  }
  advance(cursor, remaining, (unsigned int)(p - cursor));
  return false;
}
} // namespace

bool ZvBencode::decodeInt(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  return read_int(cursor, remaining, out);
}

namespace
{
enum class Prefix
{
  READ,
  FAILED,
  LONG // more than two digits, or no digits: for the byte-by-byte reading
};

// Lengths of one or two digits (keys, names, folder names) read with their colon at once; where the bytes are not
// such a length, nothing is consumed, and the byte-by-byte reading stops where this would.
inline Prefix read_short_prefix(const char *&cursor, unsigned int &remaining, const char *&data, unsigned int &length)
{
  if (remaining < 3)
    return Prefix::LONG;
  const unsigned d0 = (unsigned)(unsigned char)cursor[0] - '0', d1 = (unsigned)(unsigned char)cursor[1] - '0';
  unsigned int n = d0, skip = 2;
  if (d1 <= 9 && cursor[2] == ':')
  {
    n = d0 * 10 + d1;
    skip = 3;
  }
  if (d0 > 9 || cursor[skip - 1] != ':')
    return Prefix::LONG;
  advance(cursor, remaining, skip);
  if (n > remaining)
    return Prefix::FAILED;
  data = cursor;
  length = n;
  advance(cursor, remaining, n);
  return Prefix::READ;
}

// A length of any number of digits and its text, byte by byte. Out of line: the short lengths are the ones read
// in line, this is their rare fallback.
__attribute__((noinline)) bool read_long_text_place(
  const char *&cursor, unsigned int &remaining, const char *&data, unsigned int &length)
{
  uint64_t n = 0;
  bool digits = false;
  for (;;)
  {
    if (!remaining)
      return false;
    char c = *cursor;
    if (c == ':')
      break;
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (unsigned)(c - '0');
    if (n > UINT32_MAX)
      return false; // cannot fit any input we could be given
    digits = true;
    advance(cursor, remaining, 1);
  }
  if (!digits)
    return false;
  advance(cursor, remaining, 1);
  if (n > remaining)
    return false;
  data = cursor;
  length = (unsigned int)n;
  advance(cursor, remaining, length);
  return true;
}

// ZvBencode::decodeString of the text's place, with short lengths read in line.
inline bool read_text_place(const char *&cursor, unsigned int &remaining, const char *&data, unsigned int &length)
{
  const Prefix r = read_short_prefix(cursor, remaining, data, length);
  if (r != Prefix::LONG)
    return r == Prefix::READ;
  return read_long_text_place(cursor, remaining, data, length);
}
} // namespace

bool ZvBencode::decodeString(const char *&cursor, unsigned int &remaining, const char *&data, unsigned int &length)
{
  return read_text_place(cursor, remaining, data, length);
}

namespace
{
// ZvBencode::decodeString into a holder, in line in the readers of lists and dictionaries.
inline bool read_text(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  const char *data = nullptr;
  unsigned int length = 0;
  if (!read_text_place(cursor, remaining, data, length))
    return false;
  // A holder that has a string takes a new one (its old bytes stay with whoever shares them).
  if (!zv_read::share_text(data, length, out))
    ZvValueTree::adopt(out, ZvValueTree::Text::make(data, length));
  return true;
}

// One list element or dictionary value, remaining not 0: as ZvBencode::doDecode, with texts and integers (the
// kinds most values are) read without the dispatch.
inline bool decode_member(ZvBencode &reader, const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  const char c = *cursor;
  if ((unsigned)(unsigned char)c - '0' <= 9)
    return read_text(cursor, remaining, out);
  if (c == 'i')
    return read_int(cursor, remaining, out);
  if (c == 'l')
    return reader.decodeList(cursor, remaining, out);
  if (c == 'd')
    return reader.decodeDict(cursor, remaining, out, nullptr);
  return false;
}
} // namespace

bool ZvBencode::decodeString(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  return read_text(cursor, remaining, out);
}

bool ZvBencode::decodeList(const char *&cursor, unsigned int &remaining, ZvParserVal &out)
{
  NestLevel level(depth, cursor, remaining, 'l', "Bencode nested deeper than %d levels");
  if (!level.ok())
    return false;
  if (!remaining)
    return false;
  StackTail<ZvParserVal> tail(items);
  for (;;)
  {
    if (*cursor == 'e')
    {
      advance(cursor, remaining, 1);
      ZvValueTree::adopt(out, tail.takeArray());
      return true;
    }
    ZvParserVal element;
    if (!decode_member(*this, cursor, remaining, element))
      return false;
    items.push_back(std::move(element));
    if (!remaining)
      return false;
  }
}

bool ZvBencode::decodeDict(const char *&cursor, unsigned int &remaining, ZvParserVal &out, Bytes *infoHash)
{
  NestLevel level(depth, cursor, remaining, 'd', "Bencode nested deeper than %d levels");
  if (!level.ok())
    return false;
  if (!remaining)
    return false;
  StackTail<zv::pair<zv::string_view, ZvParserVal>> tail(members);
  while (*cursor != 'e')
  {
    const char *key = nullptr;
    unsigned int keyLength = 0;
    if (!read_text_place(cursor, remaining, key, keyLength) || !remaining)
      return false;
    const char *valueStart = cursor;
    ZvParserVal value;
    if (!decode_member(*this, cursor, remaining, value))
      return false;
    if (infoHash && keyLength == 4 && memcmp(key, "info", 4) == 0)
      ZvStr::sha1(valueStart, cursor - valueStart, *infoHash);
    members.emplace_back(zv::string_view(key, keyLength), std::move(value));
    if (!remaining)
      return false;
  }
  advance(cursor, remaining, 1);
  ZvValueTree::adopt(out, tail.takeDict(cursor + remaining)); // the last duplicate wins
  return true;
}

bool ZvBencode::doDecodeTorrent(const char *&cursor, unsigned int &remaining, ZvParserVal &out, Bytes &infoHash)
{
  if (!remaining)
    return false;
  if (*cursor == 'd')
    return decodeDict(cursor, remaining, out, &infoHash);
  return doDecode(cursor, remaining, out);
}

bool ZvBencode::decodeTorrent(const Bytes &input, Bytes &infoHash)
{
  if (input.empty())
    return false;
  if (input.size() > UINT32_MAX)
  {
    ZvDebug::out("Document of %zu bytes is too large to decode", input.size());
    return false;
  }
  const char *cursor = input.data();
  unsigned int remaining = (unsigned int)input.size();
  zv_read::TextShareScope share;
  zv_pool::LargeTreeScope large(input.size());
  return doDecodeTorrent(cursor, remaining, root, infoHash);
}
