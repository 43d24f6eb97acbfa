// In-memory headers of GRP packs (game resources) and DxP packs (DDSx textures): their loaders with the
// corruption checks, and the rules by which an entry of a new pack finds its data in an old one.
#pragma once
#include <generic/tmv_span.h>
#include <generic/tmv_vector.h>
#include <util/tmv_string.h>
#include <stdint.h>
#include <string.h>

class IGenLoad;

namespace resupd
{
template <typename T>
inline T rd(const void *p)
{
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void wr(void *p, T v)
{
  memcpy(p, &v, sizeof(T));
}

// One block of tmpmem, owned; moving it keeps its address, so pointers into it stay valid.
class HeaderBuf
{
public:
  HeaderBuf() = default;
  HeaderBuf(HeaderBuf &&o) noexcept : p(o.p) { o.p = nullptr; }
  HeaderBuf &operator=(HeaderBuf &&o) noexcept;
  HeaderBuf(const HeaderBuf &) = delete;
  HeaderBuf &operator=(const HeaderBuf &) = delete;
  ~HeaderBuf() { reset(); }

  bool tryAlloc(uint32_t size);
  void reset();
  char *get() const { return p; }
  explicit operator bool() const { return p != nullptr; }

private:
  char *p = nullptr;
};

// What both pack kinds keep of a loaded header.
struct PackHeader
{
  HeaderBuf headerData;       // the header data; released once the pack is found corrupt
  uint32_t headerSize = 0;    // its length
  tmv::Vector<char> hdrImage; // the file header and the header data as read (for GRP padded to 16 bytes)
  int fileSize = 0;
  String fileName;            // the pack file, simplified, without the "cache.bin" of a header file
  tmv::Vector<const char *> names; // the names table, pointing into headerData
  // Records of the older form converted to the current one. They are kept apart from the header data: a
  // table may overlap others there, and rewriting it in place could undo what their checks found.
  tmv::Vector<char> convertedRecords;

  PackHeader();
  // Logs "file is corrupted: %s (%d)", releases the header data and returns false.
  bool corrupted(int check);
  // Sets fileName from the name the file was opened under.
  void setFileName(const char *opened_as, bool header_file);
  // Allocates and reads `size` bytes of header data; false after logging `alloc_fmt` or `short_fmt` (the
  // name the file was opened under, the size).
  bool readHeaderData(IGenLoad &crd, uint32_t size, const char *alloc_fmt, const char *short_fmt);
  // The file header followed by the header data, zero-padded to `image_size` bytes.
  void setHdrImage(const char *file_hdr, uint32_t image_size);
  // Resolves `count` name offsets (`ofs_of(i)`, counted from `base` of the header data) into `names`; false
  // for an offset that is negative or outside the header data, or a name with no NUL before the end of the
  // header data and within 2048 bytes.
  template <typename OfsOf>
  bool resolveNames(uint32_t count, int64_t base, OfsOf &&ofs_of);
};

// A table of `count` elements of `elem` bytes at `ofs` (relative to the header data) lies in `size` bytes.
inline bool table_fits(int64_t ofs, uint32_t count, uint32_t elem, uint32_t size)
{
  return count == 0 || (ofs >= 0 && ofs + int64_t(count) * elem <= int64_t(size));
}

// Names longer than this (without their NUL) make a pack corrupt.
constexpr int MAX_PACK_NAME_LEN = 2047;

bool name_fits(const char *data, uint32_t size, int64_t pos);
// The size limit of a header read from a header image (its file size unknown): no more header data than
// the header file holds after its 16-byte file header, nor than a positive size setting allows.
bool header_size_allowed(uint32_t size, IGenLoad &crd);

template <typename OfsOf>
bool PackHeader::resolveNames(uint32_t count, int64_t base, OfsOf &&ofs_of)
{
  names.resize(count);
  for (uint32_t i = 0; i < count; i++)
  {
    const int64_t pos = ofs_of(i) - base;
    if (!name_fits(headerData.get(), headerSize, pos))
      return false;
    names[i] = headerData.get() + pos;
  }
  return true;
}
} // namespace resupd

// A GRP pack. Entries are 12 bytes (data offset at 4, name index at 8); records are kept in the 16-byte GRP3
// form (a GRP2 pack's are converted at load, into convertedRecords).
struct GrpBinData : resupd::PackHeader
{
  struct ResMapItem
  {
    const char *name; // points into headerData
    int entry;
  };

  char *entries = nullptr;
  uint32_t entryCount = 0;
  char *records = nullptr;
  uint32_t recordCount = 0;
  tmv::Vector<int> resSize; // one data size per entry
  // Sorted names with the first entry that bears each; built on the first lookup.
  tmv::Vector<ResMapItem> resMap;
  bool resMapBuilt = false;
  bool ignoreCase = false;

  uint32_t entryOfs(uint32_t i) const { return resupd::rd<uint32_t>(entries + i * 12 + 4); }
  const char *entryName(uint32_t i) const { return names[resupd::rd<uint16_t>(entries + i * 12 + 8)]; }
  void buildResMap();
  // The first entry named `name`, or -1.
  int findEntry(const char *name);

  // Finds the entry `name` of `size` bytes among the old packs, the preferred pack (or -1) first: true when
  // found with that size; `pack` and `entry` say where (entry -1: not found).
  static bool findRes(tmv::Span<GrpBinData> old, int preferred, const char *name, int size, int &pack, int &entry);
};

// A DxP pack. Texture records are kept in the 12-byte version-3 form (data offset at 4, size at 8; a version-2
// pack's are converted at load, into convertedRecords).
struct DxpBinData : resupd::PackHeader
{
  static constexpr int DDSX_HDR_SIZE = 32;

  char *ddsx = nullptr; // DDSx headers, one per texture
  char *texRecs = nullptr;
  uint32_t texCount = 0;

  uint32_t texOfs(uint32_t i) const { return resupd::rd<uint32_t>(texRecs + i * 12 + 4); }
  int texSize(uint32_t i) const { return resupd::rd<int32_t>(texRecs + i * 12 + 8); }
  const char *ddsxHdr(uint32_t i) const { return ddsx + i * DDSX_HDR_SIZE; }
  // The texture among the sorted names whose first strlen(name) characters are `name`, or -1.
  int findName(const char *name) const;

  // Finds the texture of base name `name` among the old packs, the preferred pack (or -1) first: true when
  // found with the same DDSx format and dimensions as `ddsx_hdr`; `pack` and `tex` say where (-1: not found).
  static bool findTex(tmv::Span<DxpBinData> old, int preferred, const char *name, const char *ddsx_hdr, int size,
    int &pack, int &tex);
};

namespace resupd
{
// The preferred pack (when not negative) first, then every other pack in vector order: the first pack where
// `find_in(pack)` gives an index wins. The pack's index (its find in `index`), or -1 (and index -1).
template <typename Pack, typename FindIn>
int search_packs(tmv::Span<Pack> packs, int preferred, FindIn &&find_in, int &index)
{
  if (preferred >= 0 && preferred < int(packs.size()))
    if ((index = find_in(packs[preferred])) >= 0)
      return preferred;
  for (int p = 0; p < int(packs.size()); p++)
    if (p != preferred && (index = find_in(packs[p])) >= 0)
      return p;
  index = -1;
  return -1;
}
} // namespace resupd

// Load a header from the start of `crd`: a whole pack of `file_size` bytes, or, with -1, a header file of a
// header image. False (logged) when the header is unusable; the record is then dropped.
bool load_grp(GrpBinData &grp, IGenLoad &crd, int64_t file_size);
bool load_dxp(DxpBinData &dxp, IGenLoad &crd, int64_t file_size);
