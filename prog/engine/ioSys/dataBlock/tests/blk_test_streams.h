// Byte-vector streams and a canonical dump of a tree for the format tests.
#pragma once
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_genIo.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

// Keeps what is written in memory. Seeking does nothing, so a writer that went back to fill in a
// size would append those bytes at the end instead.
struct VecSave : IGenSave
{
  std::vector<uint8_t> bytes;
  int failAfter = -1; // throws once this many bytes were written
  void write(const void *p, int n) override
  {
    // A write that would cross the limit is refused whole: with failAfter 10 and 8 bytes held, 4
    // more throw and the 8 stay, while 2 more still fit.
    if (failAfter >= 0 && int(bytes.size()) + n > failAfter)
      throw SaveException("full", int(bytes.size()));
    bytes.insert(bytes.end(), (const uint8_t *)p, (const uint8_t *)p + n);
  }
  int tell() override { return int(bytes.size()); }
  void seekto(int) override {}
  void seektoend(int) override {}
  const char *getTargetName() override { return "mem"; }
  void beginBlock() override {}
  void endBlock(unsigned) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}
};

struct VecLoad : IGenLoad
{
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  // When false, getTargetDataSize returns -1, so a loader cannot check a size against the stream
  // up front and meets a short input only while reading.
  bool tellSize = true;
  explicit VecLoad(std::vector<uint8_t> b, bool tell_size = true) : bytes(std::move(b)), tellSize(tell_size) {}
  void read(void *p, int n) override
  {
    // By the time this throws, the bytes that were left have been copied to p and pos has moved
    // past them.
    if (tryRead(p, n) != n)
      throw LoadException("eof", int(pos));
  }
  int tryRead(void *p, int n) override
  {
    const size_t k = std::min(size_t(n), bytes.size() - pos);
    if (k)
      memcpy(p, bytes.data() + pos, k);
    pos += k;
    return int(k);
  }
  int tell() override { return int(pos); }
  void seekto(int p) override { pos = size_t(p); }
  void seekrel(int d) override { pos += d; }
  const char *getTargetName() override { return "mem.bin"; }
  int64_t getTargetDataSize() override { return tellSize ? int64_t(bytes.size()) : -1; }
  int beginBlock(unsigned *) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }
};

// Every block as name{params...children...}, every param as name:type=value bytes in hex (strings as text).
inline void dump_block(const DataBlock &b, std::string &out)
{
  const char *bn = b.getBlockName();
  out += bn ? bn : "<null>";
  out += '{';
  const DataBlock::Param *p = b.getParamsPtr();
  for (int i = 0; i < b.paramCount(); i++)
  {
    const char *pn = b.getName(int(p[i].nameId));
    out += pn ? pn : "<bad>";
    out += ':' + std::to_string(p[i].type) + '=';
    const char *d = b.getParamData(p[i]);
    if (p[i].type == DataBlock::TYPE_STRING)
      out += '"' + std::string(d ? d : "<null>") + '"';
    else
      for (uint32_t k = 0; k < DataBlock::typeSize(p[i].type); k++)
      {
        char h[4];
        // The cast keeps a byte such as 0xff from being sign-extended where char is signed; it
        // would print as ffffffff and be cut to fff by the buffer.
        snprintf(h, sizeof(h), "%02x", uint8_t(d[k]));
        out += h;
      }
    out += ';';
  }
  // Recurses once per tree level, so a very deep tree needs a matching stack.
  for (int i = 0; i < b.blockCount(); i++)
    dump_block(*b.getBlock(uint32_t(i)), out);
  out += '}';
}
// Names are written as text and their ids left out, so trees that number their names differently
// give equal dumps if blocks, params and values agree in order and content.
inline std::string dump_tree(const DataBlock &b)
{
  std::string s;
  dump_block(b, s);
  return s;
}
