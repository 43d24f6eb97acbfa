// Reader of the older binary DataBlock layout: a names section whose names are found by hash slot, a strings
// section, then the root block record with its children nested inside. Every length is checked against what
// the stream can still hold before anything is allocated for it.
#include "blk_readBBF3.h"
#include "blk_errors.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <generic/tmv_vector.h>
#include <ioSys/tmv_genIo.h>
#include <string.h>

using Param = DataBlock::Param;

namespace
{
const char *const BAD_NAMEMAP = "incompatible namemap params in BBF\\3 format";
const char *const BAD_STRINGS = "bad strings table in BBF\\3 format";
const char *const EMPTY_PARAM_NAME = "empty param name in BBF\\3 format";
const char *const TOO_DEEP = "blocks nested deeper than 256 levels in BBF\\3 format";

constexpr uint32_t MAX_NAMES = 0x200000;
constexpr uint32_t MAX_STRING_BYTES = 0x10000000;
constexpr uint32_t MAX_STRINGS = 0x4000000;
// Param words keep 24 bits of a name slot, and a tree holds fewer names than that: no slot of a usable
// table lies beyond, and the bound keeps a hostile slot numbering from sizing the table at will.
constexpr uint64_t MAX_SLOTS = DataBlock::maxNameIdCount;
// Pieces in which a strings section is read when the stream cannot tell its size.
constexpr uint32_t READ_PIECE = 1u << 20;

// Bytes the stream still holds, -1 when it cannot tell.
int64_t bytes_left(IGenLoad &crd)
{
  const int64_t size = crd.getTargetDataSize();
  if (size < 0)
    return -1;
  const int64_t left = size - crd.tell();
  return left > 0 ? left : 0;
}

bool fits(IGenLoad &crd, uint64_t n)
{
  const int64_t left = bytes_left(crd);
  return left < 0 || n <= uint64_t(left);
}

// Fixed-size fields past the end of the data fail as the stream's own read would, but before the room for
// them is allocated.
void need(IGenLoad &crd, uint64_t n)
{
  if (!fits(crd, n))
    throw IGenLoad::LoadException("BBF3 data past the end of the stream", crd.tell());
}

// Little-endian unsigned field of 1, 2 or 4 bytes.
uint32_t read_uint(IGenLoad &crd, int width)
{
  uint8_t b[4] = {0, 0, 0, 0};
  crd.read(b, width);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void skip(IGenLoad &crd, int n)
{
  uint8_t pad[4];
  if (n > 0)
    crd.read(pad, n);
}

// Bytes of a length prefix after its first byte b.
int prefix_extra(uint8_t b) { return b < 0x80 ? 0 : b < 0xC0 ? 1 : 2; }

uint32_t prefix_value(const uint8_t *b)
{
  switch (prefix_extra(b[0]))
  {
    case 0: return b[0];
    case 1: return uint32_t(b[0] & 0x3F) << 8 | b[1];
    default: return uint32_t(b[0] & 0x3F) << 16 | uint32_t(b[1]) << 8 | b[2];
  }
}

// Reads a length prefix from the stream; false on a short read. `bytes` receives the prefix's own size.
bool read_prefix(IGenLoad &crd, uint32_t &len, int &bytes)
{
  uint8_t b[3];
  if (crd.tryRead(b, 1) != 1)
    return false;
  const int extra = prefix_extra(b[0]);
  if (extra && crd.tryRead(b + 1, extra) != extra)
    return false;
  len = prefix_value(b);
  bytes = 1 + extra;
  return true;
}

uint32_t djb2(const char *s)
{
  uint32_t h = 5381;
  for (; *s; s++)
    h = h * 33 + uint8_t(*s);
  return h;
}

// The names section: fills `slots` (slot number -> tree name id, -1 for none). False when the section is
// unusable; every failure is reported here.
bool read_names(DataBlock &blk, IGenLoad &crd, tmv::Vector<int> &slots, const char *src)
{
  const uint32_t h = read_uint(crd, 2);
  const uint32_t width_class = h >> 14, table_size = h & 0x3FFF;
  if (width_class == 0)
  {
    skip(crd, 2);
    return true;
  }
  const int count_bytes = width_class == 1 ? 1 : width_class == 2 ? 2 : 4;
  const uint32_t count = read_uint(crd, count_bytes);
  if (!table_size || (table_size & (table_size - 1)) || (width_class != 2 && count > MAX_NAMES))
  {
    blk.issue_error_load_failed(src, BAD_NAMEMAP);
    return false;
  }

  tmv::Vector<uint32_t> bucket_used(table_size, 0u);
  tmv::Vector<char> text;
  uint64_t section = 2 + count_bytes;
  for (uint32_t k = 0; k < count; k++)
  {
    uint32_t len;
    int prefix_bytes;
    if (!read_prefix(crd, len, prefix_bytes) || !fits(crd, len))
    {
      blk.issue_error_load_failed(src, BAD_NAMEMAP);
      return false;
    }
    text.resize_noinit(len + 1);
    if (len && crd.tryRead(text.data(), int(len)) != int(len))
    {
      blk.issue_error_load_failed(src, BAD_NAMEMAP);
      return false;
    }
    text[len] = 0;
    section += uint32_t(prefix_bytes) + len;

    const uint32_t bucket = djb2(text.data()) & (table_size - 1);
    const uint64_t slot = bucket + uint64_t(table_size) * bucket_used[bucket];
    if (slot >= MAX_SLOTS)
    {
      blk.issue_error_load_failed(src, BAD_NAMEMAP);
      return false;
    }
    bucket_used[bucket]++;
    if (slot >= slots.size())
      slots.resize(uint32_t(slot) + 1, -1);
    if (!len)
      continue;
    const int id = blk.addNameId(text.data());
    if (id < 0)
      return false; // the tree's name limit, reported by addNameId
    slots[uint32_t(slot)] = id;
  }
  skip(crd, int((4 - section % 4) % 4));
  return true;
}

// The strings section into `strings`, entry i as id i. False for a malformed section (not reported here).
bool read_strings(IGenLoad &crd, DBNameMap &strings)
{
  const uint32_t head = read_uint(crd, 4);
  if (!head)
    return true;
  const uint32_t data_bytes = head & 0x3FFFFFFF, width_class = head >> 30;
  const int count_bytes = width_class == 3 ? 4 : int(width_class);
  if (data_bytes > MAX_STRING_BYTES)
    return false;
  const uint32_t count = count_bytes ? read_uint(crd, count_bytes) : 0;
  // Each entry takes at least its one-byte prefix.
  if (count > MAX_STRINGS || count > data_bytes || !fits(crd, data_bytes))
    return false;

  // With the stream's size known the section is read at once (it fits, checked above); otherwise the buffer
  // grows with the bytes actually delivered.
  tmv::Vector<char> buf;
  const bool whole = bytes_left(crd) >= 0;
  for (uint32_t done = 0; done < data_bytes;)
  {
    const uint32_t rest = data_bytes - done;
    const uint32_t piece = whole || rest < READ_PIECE ? rest : READ_PIECE;
    buf.resize_noinit(done + piece);
    if (crd.tryRead(buf.data() + done, int(piece)) != int(piece))
      return false;
    done += piece;
  }
  skip(crd, int((4 - (uint32_t(count_bytes) + data_bytes) % 4) % 4));

  strings.entries.reserve(count);
  const uint8_t *d = reinterpret_cast<const uint8_t *>(buf.data());
  uint64_t pos = 0;
  for (uint32_t i = 0; i < count; i++)
  {
    if (pos >= data_bytes)
      return false;
    const int prefix_bytes = 1 + prefix_extra(d[pos]);
    if (pos + prefix_bytes > data_bytes)
      return false;
    const uint32_t len = prefix_value(d + pos);
    const uint64_t start = pos + prefix_bytes;
    if (start + len > data_bytes)
      return false;
    strings.addString(buf.data() + start, len);
    pos = start + len;
  }
  return true;
}

// Bytes a param value of that type takes in the block's value data (0: kept in the param record).
uint32_t out_of_line_size(uint32_t type)
{
  if (type == DataBlock::TYPE_STRING || type >= DataBlock::TYPE_UNKNOWN)
    return 0;
  const uint32_t sz = DataBlock::typeSize(type);
  return sz > 4 ? sz : 0;
}

struct Bbf3Reader
{
  IGenLoad &crd;
  const int *slots;
  uint32_t slotCount;
  const DBNameMap &strings;

  bool readBlock(DataBlock &blk, int depth) const;
  bool readParams(DataBlock &blk, uint32_t n) const;
};

bool Bbf3Reader::readParams(DataBlock &blk, uint32_t n) const
{
  need(crd, uint64_t(n) * 4);
  tmv::Vector<uint32_t> words;
  words.resize_noinit(n);
  crd.read(words.data(), int(n * 4));
  for (uint32_t i = 0; i < n; i++)
  {
    const uint32_t slot = words[i] & 0xFFFFFF;
    if (slot >= slotCount)
      return false;
    if (slots[slot] < 0)
    {
      blk.issue_error_load_failed(crd.getTargetName(), EMPTY_PARAM_NAME);
      return false;
    }
  }

  if (blk.numParams + n > DataBlock::maxParamsCount)
  {
    dblk::report_param_limit(blk, uint32_t(slots[words[0] & 0xFFFFFF]));
    return false;
  }
  if (!blk.isOwned())
    blk.convertToOwned();
  if (!blk.data)
    blk.createData();

  // Records and out-of-line values are laid out in full first and then filled in order; a read that fails or
  // throws on the way takes the block's new params out again, so that no half-read param is left behind.
  uint32_t complex_bytes = 0;
  for (uint32_t i = 0; i < n; i++)
    complex_bytes += out_of_line_size((words[i] >> 24) & 0x7F);
  need(crd, complex_bytes);
  const uint32_t first = blk.numParams;
  const uint32_t complex_before = blk.complexParamsSize();
  blk.insertAt(first * uint32_t(sizeof(Param)), n * uint32_t(sizeof(Param)));
  blk.numParams = uint16_t(first + n);
  memset(blk.insertAt(blk.getUsedSize() + complex_before, complex_bytes), 0, complex_bytes);
  Param *p = reinterpret_cast<Param *>(blk.data->buf()) + first;
  for (uint32_t i = 0, ofs = complex_before; i < n; i++)
  {
    const uint32_t type = (words[i] >> 24) & 0x7F;
    p[i].nameId = uint32_t(slots[words[i] & 0xFFFFFF]);
    p[i].type = type;
    p[i].v = 0;
    if (type == DataBlock::TYPE_BOOL)
      p[i].v = words[i] >> 31;
    else if (const uint32_t sz = out_of_line_size(type))
    {
      p[i].v = ofs;
      ofs += sz;
    }
  }
  const uint32_t complexParamsData = complex_before + complex_bytes;
  G_ASSERT_TEXT(complexParamsData == blk.complexParamsSize(), "complexParamsData == complexParamsSize()");
  struct Rollback
  {
    DataBlock &blk;
    uint32_t first, n, complexBefore, complexBytes;
    bool keep = false;
    ~Rollback()
    {
      if (keep)
        return;
      blk.data->erase(blk.getUsedSize() + complexBefore, complexBytes);
      blk.data->erase(first * uint32_t(sizeof(Param)), n * uint32_t(sizeof(Param)));
      blk.numParams = uint16_t(first);
    }
  } rollback{blk, first, n, complex_before, complex_bytes};

  for (uint32_t i = first; i < first + n; i++)
  {
    const uint32_t type = blk.getParamsPtr()[i].type;
    if (type == DataBlock::TYPE_BOOL)
      continue;
    if (type == DataBlock::TYPE_NONE || type >= DataBlock::TYPE_UNKNOWN)
      return false;
    uint32_t v;
    if (type == DataBlock::TYPE_STRING)
    {
      const uint32_t idx = read_uint(crd, 4);
      if (idx >= strings.nameCount())
        return false;
      const char *text = strings.getName(int(idx));
      v = blk.insertNewString(text, strlen(text));
    }
    else if (type == DataBlock::TYPE_E3DCOLOR)
    {
      // Stored as alpha, blue, green, red.
      const uint32_t w = read_uint(crd, 4);
      v = (w >> 8) | (w << 24);
    }
    else if (DataBlock::typeSize(type) == 4)
      v = read_uint(crd, 4);
    else
    {
      Param &rec = reinterpret_cast<Param *>(blk.data->buf())[i];
      crd.read(blk.rwDataAt(blk.getUsedSize() + rec.v), int(DataBlock::typeSize(type)));
      continue;
    }
    reinterpret_cast<Param *>(blk.data->buf())[i].v = v;
  }
  rollback.keep = true;
  return true;
}

bool Bbf3Reader::readBlock(DataBlock &blk, int depth) const
{
  const uint32_t n = read_uint(crd, 2);
  const uint32_t m = read_uint(crd, 2);
  if (n && !readParams(blk, n))
    return false;
  for (uint32_t i = 0; i < m; i++)
  {
    const int32_t slot = int32_t(read_uint(crd, 4));
    if (slot < 0 || uint32_t(slot) >= slotCount)
      return false;
    if (depth + 1 >= dblk::BBF3_MAX_DEPTH)
    {
      blk.issue_error_load_failed(crd.getTargetName(), TOO_DEEP);
      return false;
    }
    const int id = slots[slot];
    DataBlock *child = blk.addNewBlock(id >= 0 ? blk.getName(id) : "");
    if (!child || !readBlock(*child, depth + 1))
      return false;
  }
  return true;
}
} // namespace

bool DataBlock::loadFromStreamBBF3(IGenLoad &crd, const int *slots, const int *slots_end, const DBNameMap &strings)
{
  G_ASSERT(this != &emptyBlock);
  if (!shared || this == &emptyBlock)
    return false;
  const Bbf3Reader reader{crd, slots, uint32_t(slots_end - slots), strings};
  return reader.readBlock(*this, 0);
}

bool DataBlock::doLoadFromStreamBBF3(IGenLoad &crd)
{
  G_ASSERT(this != &emptyBlock);
  if (!shared || this == &emptyBlock)
    return false;
  tmv::Vector<int> slots;
  if (!read_names(*this, crd, slots, crd.getTargetName()))
    return false;
  DBNameMap strings;
  if (!read_strings(crd, strings))
  {
    issue_error_load_failed(crd.getTargetName(), BAD_STRINGS);
    return false;
  }
  return loadFromStreamBBF3(crd, slots.data(), slots.data() + slots.size(), strings);
}

bool dblk::load_bbf3_body(DataBlock &blk, IGenLoad &crd, const char (&hdr)[12], const char *fname)
{
  const uint8_t *h = reinterpret_cast<const uint8_t *>(hdr);
  const unsigned version = unsigned(h[4]) | unsigned(h[5]) << 8;
  if (version != BBF3_VERSION)
  {
    blk.issue_error_load_failed_ver(fname, BBF3_VERSION, version);
    return false;
  }
  const uint32_t body = uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24;
  const int64_t start = crd.tell();
  return blk.doLoadFromStreamBBF3(crd) && int64_t(crd.tell()) == start + int64_t(body);
}
