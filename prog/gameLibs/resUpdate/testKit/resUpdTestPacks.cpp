/*
 * Writes packs in two passes: all header positions are computed first, then a zeroed string of the
 * final size is filled in and the data appended. That order matters because put_at() silently
 * drops a write past the end of the string. GRP tables and names are stored as file offsets, while
 * DxP ones count from the header data, 16 bytes into the file; the layout functions return file
 * offsets for both.
 */
#include "resUpdTestPacks.h"
#include <algorithm>
#include <map>

namespace resupdtest
{
namespace
{
// Works only when `a` is a power of two: align(50, 16) is 64, and a value already aligned stays as
// it is.
size_t align(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

void put_table(std::string &hd, size_t at, uint32_t ofs, uint32_t count)
{
  // An empty table stores offset 0 instead of a position. Tables are placed 16 bytes apart and
  // only the first 8 bytes of each are set.
  put_at<uint32_t>(hd, at, count ? ofs : 0);
  put_at<uint32_t>(hd, at + 4, count);
}

std::string file_header(uint32_t label, uint32_t w1, uint32_t w2, uint32_t w3)
{
  std::string h(16, '\0');
  put_at(h, 0, label);
  put_at(h, 4, w1);
  put_at(h, 8, w2);
  put_at(h, 12, w3);
  return h;
}
} // namespace

std::string make_grp(const std::vector<GrpRes> &entries, const GrpOptions &opt)
{
  std::vector<std::string> names;
  // Emplacing a known name fails and leaves its first index in place, so entries a, b, a get the
  // name indices 0, 1, 0. Indices are 16-bit, which limits a pack to 65536 distinct names.
  std::map<std::string, uint16_t> nameIdx;
  for (const GrpRes &e : entries)
    if (nameIdx.emplace(e.name, uint16_t(names.size())).second)
      names.push_back(e.name);

  // Header data (positions from file offset 16): tables, names table, entries, records, references, names.
  const size_t recSize = opt.grp3 ? 16 : 24;
  // The names table starts at 48, behind three 16-byte tables. With 2 names and 3 entries, the
  // entries start at 56, the records at 92 and, for GRP3, the references at 124.
  const size_t namesAt = 48, entriesAt = namesAt + 4 * names.size(), recordsAt = entriesAt + 12 * entries.size();
  const size_t refsAt = recordsAt + recSize * names.size();
  size_t at = refsAt + (opt.withRefs ? 4 * names.size() : 0);
  std::vector<size_t> nameAt;
  for (const std::string &n : names)
  {
    nameAt.push_back(at);
    at += n.size() + 1;
  }
  // The zero fill also supplies the names' terminators and the contents of the reference arrays,
  // which are not written below.
  std::string hd(at, '\0');
  put_table(hd, 0, uint32_t(16 + namesAt), uint32_t(names.size()));
  put_table(hd, 16, uint32_t(16 + entriesAt), uint32_t(entries.size()));
  put_table(hd, 32, uint32_t(16 + recordsAt), uint32_t(names.size()));
  for (size_t i = 0; i < names.size(); i++)
  {
    put_at<int32_t>(hd, namesAt + 4 * i, int32_t(16 + nameAt[i]));
    hd.replace(nameAt[i], names[i].size(), names[i]);
    const size_t r = recordsAt + recSize * i;
    put_at<uint32_t>(hd, r, uint32_t(0x1000 + i));
    put_at<uint16_t>(hd, r + 4, uint16_t(i));
    const uint32_t refs = opt.withRefs ? uint32_t(16 + refsAt + 4 * i) : 0, refCount = opt.withRefs ? 2 : 0;
    // GRP3 squeezes the reference count into 16 bits next to the name index; the longer GRP2
    // record has a 32-bit count behind the offset.
    if (opt.grp3)
    {
      put_at<uint16_t>(hd, r + 6, uint16_t(refCount));
      put_at<uint32_t>(hd, r + 8, refs);
    }
    else
    {
      put_at<uint32_t>(hd, r + 8, refs);
      put_at<uint32_t>(hd, r + 12, refCount);
    }
  }
  const size_t dataAt = align(16 + hd.size(), 16);
  size_t ofs = dataAt;
  for (size_t j = 0; j < entries.size(); j++)
  {
    const size_t e = entriesAt + 12 * j;
    put_at<uint32_t>(hd, e, uint32_t(0xE000 + j));
    put_at<uint32_t>(hd, e + 4, uint32_t(ofs));
    put_at<uint16_t>(hd, e + 8, nameIdx[entries[j].name]);
    // No padding goes between entries, as it would count towards the size of the entry before it.
    // After the loop `ofs` is the end of the file, and the file header stores it less 16.
    ofs += entries[j].data.size();
  }
  const uint32_t label = opt.grp3 ? 0x33505247 : 0x32505247;
  std::string pack = file_header(label, 0x600DF00D, uint32_t(hd.size()), uint32_t(ofs - 16)) + hd;
  pack.resize(dataAt, '\0');
  for (const GrpRes &e : entries)
    pack += e.data;
  return pack;
}

std::string make_dxp(std::vector<DxpTex> textures, int version)
{
  // Sorting comes before any index is used, because name, DDSx header, record and data of a
  // texture are all matched by the same i.
  std::sort(textures.begin(), textures.end(), [](const DxpTex &a, const DxpTex &b) { return a.name < b.name; });
  const size_t n = textures.size(), recSize = version == 2 ? 24 : 12;
  // Header data (positions from its start): tables, names table, DDSx headers, records, names.
  const size_t namesAt = 48, ddsxAt = namesAt + 8 * n, recsAt = ddsxAt + 32 * n;
  size_t at = recsAt + recSize * n;
  std::vector<size_t> nameAt;
  for (const DxpTex &t : textures)
  {
    nameAt.push_back(at);
    at += t.name.size() + 1;
  }
  std::string hd(at, '\0');
  put_table(hd, 0, uint32_t(namesAt), uint32_t(n));
  put_table(hd, 16, uint32_t(ddsxAt), uint32_t(n));
  put_table(hd, 32, uint32_t(recsAt), uint32_t(n));
  size_t ofs = align(16 + hd.size(), 16);
  const size_t dataAt = ofs;
  std::vector<size_t> texAt;
  for (size_t i = 0; i < n; i++)
  {
    const DxpTex &t = textures[i];
    // Name slots are 8 bytes wide, but only the lower 4 hold the offset; the rest stays zero.
    put_at<int32_t>(hd, namesAt + 8 * i, int32_t(nameAt[i]));
    hd.replace(nameAt[i], t.name.size(), t.name);
    const size_t d = ddsxAt + 32 * i;
    put_at<uint32_t>(hd, d, 0x78534444); // "DDSx"
    put_at<uint32_t>(hd, d + 4, t.format);
    put_at<uint16_t>(hd, d + 12, t.width);
    put_at<uint16_t>(hd, d + 14, t.height);
    put_at<uint32_t>(hd, d + 16, 1);
    put_at<uint32_t>(hd, d + 20, uint32_t(t.data.size()));
    put_at<uint32_t>(hd, d + 24, uint32_t(t.data.size()));
    const size_t r = recsAt + recSize * i;
    // Version 2 keeps the data offset and size at 12 and 16 of a 24-byte record, version 3 at 4
    // and 8 of a 12-byte one. Unlike the table offsets, the data offset is a file offset.
    if (version == 2)
    {
      put_at<uint32_t>(hd, r + 12, uint32_t(ofs));
      put_at<uint32_t>(hd, r + 16, uint32_t(t.data.size()));
    }
    else
    {
      put_at<uint32_t>(hd, r, uint32_t(0xA000 + i));
      put_at<uint32_t>(hd, r + 4, uint32_t(ofs));
      put_at<uint32_t>(hd, r + 8, uint32_t(t.data.size()));
    }
    texAt.push_back(ofs);
    ofs += t.data.size();
    // A 13-byte texture at 256 ends at 269, so the next starts at 272. The last one gets no
    // padding, and the file ends with its data.
    if (i + 1 < n)
      ofs = align(ofs, 8);
  }
  std::string pack = file_header(0x32507844, uint32_t(version), 0xD00DFEED, uint32_t(hd.size())) + hd;
  pack.resize(dataAt, '\0');
  for (size_t i = 0; i < n; i++)
  {
    // Growing the pack to the recorded offset writes the zeros between textures, so data and
    // records cannot drift apart.
    pack.resize(texAt[i], '\0');
    pack += textures[i].data;
  }
  return pack;
}

std::string pack_header_of(const std::string &pack)
{
  // The label decides where the header-data size stands: at 12 for DxP, at 8 for GRP. A size of
  // 100 yields 116 bytes, without the padding before the data.
  const bool dxp = get_at<uint32_t>(pack, 0) == 0x32507844;
  const uint32_t size = get_at<uint32_t>(pack, dxp ? 12 : 8);
  return pack.substr(0, 16 + size_t(size));
}

PackLayout grp_layout(const std::string &pack)
{
  return {get_at<uint32_t>(pack, 8), get_at<uint32_t>(pack, 16), get_at<uint32_t>(pack, 20), get_at<uint32_t>(pack, 32),
    get_at<uint32_t>(pack, 36), get_at<uint32_t>(pack, 48), get_at<uint32_t>(pack, 52)};
}

PackLayout dxp_layout(const std::string &pack)
{
  return {get_at<uint32_t>(pack, 12), get_at<uint32_t>(pack, 16) + 16, get_at<uint32_t>(pack, 20),
    get_at<uint32_t>(pack, 32) + 16, get_at<uint32_t>(pack, 36), get_at<uint32_t>(pack, 48) + 16,
    get_at<uint32_t>(pack, 52)};
}
} // namespace resupdtest
