// Writers of GRP and DxP pack files from named entries, and of the header files ("cache.bin") that a header
// image holds for them. The layouts are the ones the patcher reads: tables, names, then the data.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace resupdtest
{
struct GrpRes
{
  std::string name;
  std::string data;
};

struct GrpOptions
{
  bool grp3 = true;
  // Each record gets a reference array of two entries (an offset and a count of 2), else none.
  bool withRefs = false;
};

// A whole GRP pack: the entries' data one after the other from the first 16-byte boundary behind the header,
// so each entry's size is exactly its data. Equal names share one name; one record per distinct name.
std::string make_grp(const std::vector<GrpRes> &entries, const GrpOptions &opt = {});

struct DxpTex
{
  std::string name; // with its option suffix, if any
  std::string data;
  uint32_t format = 0x31545844; // "DXT1"
  uint16_t width = 64, height = 64;
};

// A whole DxP pack of version 2 or 3: textures sorted by name, each texture's data followed by zeros up to the
// next multiple of 8 of the file offset when another follows. The DDSx headers carry the format, the
// dimensions and the data size.
std::string make_dxp(std::vector<DxpTex> textures, int version = 3);

// The 16-byte file header and the header data of a pack file (GRP or DxP): what the header image holds.
std::string pack_header_of(const std::string &pack);

// Offsets inside a pack written by the writers above, for tests that edit the bytes.
struct PackLayout
{
  uint32_t dataSize;   // header-data size (GRP fullDataSize, DxP size at offset 12)
  uint32_t namesOfs;   // the names table (file offset)
  uint32_t namesCount;
  uint32_t table2Ofs;  // GRP entries or DxP DDSx headers (file offset)
  uint32_t table2Count;
  uint32_t table3Ofs;  // GRP records or DxP texture records (file offset)
  uint32_t table3Count;
};
PackLayout grp_layout(const std::string &pack);
PackLayout dxp_layout(const std::string &pack);

template <typename T>
T get_at(const std::string &s, size_t at)
{
  T v{};
  if (at + sizeof(T) <= s.size())
    __builtin_memcpy(&v, s.data() + at, sizeof(T));
  return v;
}
template <typename T>
void put_at(std::string &s, size_t at, T v)
{
  if (at + sizeof(T) <= s.size())
    __builtin_memcpy(s.data() + at, &v, sizeof(T));
}
} // namespace resupdtest
