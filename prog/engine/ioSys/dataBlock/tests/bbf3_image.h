// A writer of images in the older binary DataBlock layout (00 42 42 46, version 3) for the reader's tests:
// the names section with its hash slots, the strings section, block records and the 12-byte header.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

struct Bbf3Bytes
{
  std::string b;

  Bbf3Bytes &u8(uint32_t v)
  {
    b.push_back(char(v & 0xFF));
    return *this;
  }
  Bbf3Bytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bbf3Bytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Bbf3Bytes &uint(uint32_t v, int width)
  {
    for (int i = 0; i < width; i++)
      u8(v >> (8 * i));
    return *this;
  }
  Bbf3Bytes &raw(const std::string &s)
  {
    b += s;
    return *this;
  }
  // Length prefix: 1 byte below 0x80, 2 bytes (10xxxxxx) below 0x4000, else 3 bytes (11xxxxxx, big-endian).
  Bbf3Bytes &prefix(uint32_t len)
  {
    if (len < 0x80)
      return u8(len);
    if (len < 0x4000)
      return u8(0x80 | (len >> 8)).u8(len);
    return u8(0xC0 | (len >> 16)).u8(len >> 8).u8(len);
  }
  Bbf3Bytes &text(const std::string &s) { return prefix(uint32_t(s.size())).raw(s); }
  // Zero bytes up to a multiple of 4 bytes since `from`.
  Bbf3Bytes &pad(size_t from)
  {
    while ((b.size() - from) % 4)
      u8(0);
    return *this;
  }
};

template <typename T>
inline std::string bbf3_value(const T &v)
{
  std::string s(sizeof(T), '\0');
  memcpy(s.data(), &v, sizeof(T));
  return s;
}

inline uint32_t bbf3_djb2(const std::string &s)
{
  uint32_t h = 5381;
  for (char c : s)
  {
    if (!c)
      break;
    h = h * 33 + uint8_t(c);
  }
  return h;
}

// Names in order, the slot table size and the width class of the count (0: no names at all).
struct Bbf3Names
{
  std::vector<std::string> names;
  uint32_t tableSize = 8;
  uint32_t widthClass = 1;

  // Slot of name k: its bucket plus tableSize for every earlier name in the same bucket.
  uint32_t slot(size_t k) const
  {
    const uint32_t bucket = bbf3_djb2(names[k]) % tableSize;
    uint32_t earlier = 0;
    for (size_t i = 0; i < k; i++)
      earlier += bbf3_djb2(names[i]) % tableSize == bucket;
    return bucket + tableSize * earlier;
  }
  uint32_t slot(const std::string &name) const
  {
    for (size_t k = 0; k < names.size(); k++)
      if (names[k] == name)
        return slot(k);
    return ~0u;
  }
  void write(Bbf3Bytes &out, uint32_t count_override = ~0u) const
  {
    const size_t from = out.b.size();
    out.u16(widthClass << 14 | tableSize);
    if (widthClass == 0)
    {
      out.u16(0);
      return;
    }
    const uint32_t count = count_override != ~0u ? count_override : uint32_t(names.size());
    out.uint(count, widthClass == 1 ? 1 : widthClass == 2 ? 2 : 4);
    for (const std::string &n : names)
      out.text(n);
    out.pad(from);
  }
};

// Strings in order and the width class of their count (3: 32 bits, 2: 16 bits, 1: 8 bits).
struct Bbf3Strings
{
  std::vector<std::string> strings;
  uint32_t widthClass = 1;

  void write(Bbf3Bytes &out) const
  {
    if (strings.empty())
    {
      out.u32(0);
      return;
    }
    Bbf3Bytes data;
    for (const std::string &s : strings)
      data.text(s);
    out.u32(widthClass << 30 | uint32_t(data.b.size()));
    const size_t from = out.b.size();
    out.uint(uint32_t(strings.size()), widthClass == 3 ? 4 : int(widthClass)).raw(data.b).pad(from);
  }
};

struct Bbf3Block
{
  struct Param
  {
    uint32_t slot;
    uint32_t type;
    std::string value; // the value bytes as stored (nothing for a bool)
    bool flag = false; // bit 31 of the param word: the value of a bool
  };
  std::vector<Param> params;
  struct Child; // (name slot, record): a pair cannot hold the block while it is still incomplete
  std::vector<Child> children;

  void write(Bbf3Bytes &out) const;
};

struct Bbf3Block::Child
{
  uint32_t first;
  Bbf3Block second;
};

inline void Bbf3Block::write(Bbf3Bytes &out) const
{
  out.u16(uint32_t(params.size())).u16(uint32_t(children.size()));
  for (const Param &p : params)
    out.u32((p.slot & 0xFFFFFF) | (p.type & 0x7F) << 24 | (p.flag ? 0x80000000u : 0));
  for (const Param &p : params)
    out.raw(p.value);
  for (const Child &c : children)
  {
    out.u32(c.first);
    c.second.write(out);
  }
}

inline std::string bbf3_body(const Bbf3Names &names, const Bbf3Strings &strings, const Bbf3Block &root)
{
  Bbf3Bytes out;
  names.write(out);
  strings.write(out);
  root.write(out);
  return out.b;
}

// The 12-byte header (signature, version, 2 unused bytes, body size) and the body.
inline std::string bbf3_file(const std::string &body, uint32_t version = 3, int64_t size = -1)
{
  Bbf3Bytes out;
  out.raw(std::string("\0BBF", 4)).u16(version).u16(0).u32(uint32_t(size < 0 ? int64_t(body.size()) : size));
  return out.raw(body).b;
}
