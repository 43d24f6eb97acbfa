// Writer of vromfs dumps.
#include "vromfsInternal.h"
#include <ioSys/tmv_vromfsWrite.h>
#include <debug/tmv_log.h>
#include <hash/tmv_md5.h>
#include <hash/tmv_sha1.h>
#include <ioSys/tmv_zstd.h>
#include <memory/tmv_memBase.h>
#include <zlib.h>
#include <zstd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// Writes vromfs dumps from a list of entries or a folder. build_vromfs_body normalises and sorts
// the names, works out the offsets in a first pass and then fills the body: header, name slots,
// name text, data slots, optional digests and attributes, contents. write_vromfs_dump packs that
// body if asked and writes the header, optional extended header, body, MD5 and signature in that
// order. The folder variant reads its files into memory and hands them on as entries.
struct Item
{
  std::string name;
  // Points into the caller's entry, which must outlive the build.
  tmv::Span<const char> data;
  uint8_t attr;
};

// Needs a power of two for a; align(37, 16) gives 48.
size_t align(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

template <typename T>
void put(tmv::Vector<char> &b, size_t at, T v)
{
  memcpy(b.data() + at, &v, sizeof(T));
}
} // namespace

bool build_vromfs_body(tmv::Vector<char> &body, tmv::Span<const VromfsDumpEntry> entries, const VromfsDumpWriteOptions &opt)
{
  std::vector<Item> items;
  items.reserve(entries.size());
  for (const VromfsDumpEntry &e : entries)
  {
    std::string n = e.name ? e.name : "";
    // Brings names to one spelling, so Dir\A.blk and dir/a.blk are the same file and fail as
    // duplicates below.
    for (char &c : n)
      c = c == '\\' ? '/' : char(tolower((unsigned char)c));
    if (n.empty())
      return logerr("vromfs writer: file without name"), false;
    items.push_back({std::move(n), e.data, e.attr});
  }
  // BodyView bisects the names with strcmp, so they must be in strcmp order. Sorting also puts
  // duplicates side by side for the next check.
  std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  for (size_t i = 1; i < items.size(); i++)
    if (items[i - 1].name == items[i].name)
      return logerr("vromfs writer: duplicate name <%s>", items[i].name.c_str()), false;

  const size_t n = items.size();
  // Options pull each other in: the pack layout turns on digests, and digests turn on the larger
  // header that records their offset.
  const bool contentDigests = opt.contentDigests || opt.packLayout;
  const bool dirHeader = opt.dirHeader || contentDigests;
  const size_t namesOfs = dirHeader ? VROMFS_BODY_EXT_NAMES_OFS : VROMFS_BODY_HDR_SIZE;
  size_t at = namesOfs + n * VROMFS_NAME_SLOT_SIZE;
  if (opt.packLayout)
    at = align(at, 16);
  std::vector<size_t> nameAt(n);
  for (size_t i = 0; i < n; i++)
  {
    nameAt[i] = at;
    at += items[i].name.size() + 1;
  }
  const size_t dataOfs = align(at, 16);
  at = dataOfs + n * VROMFS_DATA_SLOT_SIZE;
  const size_t digestOfs = contentDigests ? at : 0;
  if (contentDigests)
    at += n * VROMFS_CONTENT_DIGEST_SIZE;
  const size_t attrOfs = opt.attributes ? at : 0;
  if (opt.attributes)
    at += n + 1;
  const size_t hdrSz = at;
  std::vector<size_t> fileAt(n);
  // The keys are views of the entries' bytes, so equal contents meet whatever the file names are.
  std::unordered_map<std::string_view, size_t> firstWithData; // pack layout: bytes -> the first file with them
  at = align(hdrSz, 16);
  // An empty file takes no room and keeps offset 0.
  for (size_t i = 0; i < n; i++)
    if (!items[i].data.empty())
    {
      if (opt.packLayout)
      {
        auto [it, first] = firstWithData.emplace(std::string_view(items[i].data.data(), items[i].data.size()), i);
        if (!first)
        {
          // If files 0 and 2 hold the same bytes, file 2 takes the offset of file 0 and at does
          // not move.
          fileAt[i] = fileAt[it->second];
          continue;
        }
      }
      fileAt[i] = at;
      at = align(at + items[i].data.size(), 16);
    }
  // Checked before the offsets are narrowed to 32 bits below.
  if (at > VROMFS_MAX_BODY_SIZE)
    return logerr("vromfs writer: body of %llu bytes is too large", (unsigned long long)at), false;

  body.clear();
  // Zero filling gives the alignment gaps fixed bytes, so equal input gives an equal body.
  body.resize(uint32_t(at), 0);
  put<uint32_t>(body, 0, uint32_t(n ? namesOfs : 0));
  put<uint32_t>(body, 4, uint32_t(n));
  put<uint32_t>(body, 16, uint32_t(n ? dataOfs : 0));
  put<uint32_t>(body, 20, uint32_t(n));
  if (dirHeader)
  {
    put<uint32_t>(body, 32, uint32_t(hdrSz));
    put<int32_t>(body, 40, int32_t(digestOfs));
  }
  for (size_t i = 0; i < n; i++)
  {
    put<uint32_t>(body, namesOfs + i * VROMFS_NAME_SLOT_SIZE, uint32_t(nameAt[i]));
    memcpy(body.data() + nameAt[i], items[i].name.c_str(), items[i].name.size() + 1);
    const size_t slot = dataOfs + i * VROMFS_DATA_SLOT_SIZE;
    put<uint32_t>(body, slot, uint32_t(fileAt[i]));
    put<uint32_t>(body, slot + 4, uint32_t(items[i].data.size()));
    if (!items[i].data.empty())
      memcpy(body.data() + fileAt[i], items[i].data.data(), items[i].data.size());
    if (contentDigests)
      sha1_csum(items[i].data.data(), int(items[i].data.size()),
        (unsigned char *)body.data() + digestOfs + i * VROMFS_CONTENT_DIGEST_SIZE);
    if (opt.attributes)
      body[uint32_t(attrOfs + 1 + i)] = char(items[i].attr);
  }
  // per_file_feed uses the attributes just when this leading byte is 1.
  if (opt.attributes)
    body[uint32_t(attrOfs)] = 1;
  return true;
}

bool write_vromfs_dump(IGenSave &out, tmv::Span<const VromfsDumpEntry> entries, const VromfsDumpWriteOptions &opt)
{
  tmv::Vector<char> body(midmem);
  if (!build_vromfs_body(body, entries, opt))
    return false;
  const bool ext = opt.extHeader || opt.attributes || opt.packLayout;
  int32_t attrOfs = 0;
  if (opt.attributes)
  {
    VromfsBodyHdr bh = vromfsload::rd<VromfsBodyHdr>(body.data());
    // Repeats the layout order of build_vromfs_body, with attributes behind the data slots and
    // digests; a change in one has to be made in both.
    size_t at = bh.dataOfs + size_t(bh.dataCount) * VROMFS_DATA_SLOT_SIZE;
    if (opt.contentDigests || opt.packLayout)
      at += size_t(bh.dataCount) * VROMFS_CONTENT_DIGEST_SIZE;
    attrOfs = int32_t(at);
  }

  std::vector<char> packed;
  if (opt.packing == VromfsPacking::ZLIB)
  {
    uLongf len = compressBound(uLong(body.size()));
    packed.resize(len);
    if (compress2((Bytef *)packed.data(), &len, (const Bytef *)body.data(), uLong(body.size()),
          opt.level ? opt.level : Z_DEFAULT_COMPRESSION) != Z_OK)
      return logerr("vromfs writer: zlib failed"), false;
    packed.resize(len);
  }
  else if (opt.packing == VromfsPacking::ZSTD)
  {
    packed.resize(zstd_compress_bound(body.size()));
    size_t r = zstd_compress(packed.data(), packed.size(), body.data(), body.size(), opt.level ? opt.level : 3);
    if (ZSTD_isError(r))
      return logerr("vromfs writer: zstd failed"), false;
    packed.resize(r);
    vromfs_zstd_scramble(packed.data(), packed.size());
  }
  if (packed.size() >= (1u << 30))
    return logerr("vromfs writer: packed body too large"), false;

  VirtualRomFsDataHdr hdr = {};
  hdr.label = ext ? VROMFS_MAGIC_EXT : VROMFS_MAGIC_PLAIN;
  hdr.target = opt.target;
  hdr.fullSz = body.size();
  hdr.packedSz = uint32_t(packed.size());
  hdr.zstdPacked = opt.packing == VromfsPacking::ZSTD;
  hdr.signedPlain = opt.signedPlain;
  out.write(&hdr, sizeof(hdr));
  if (ext)
  {
    char e[VROMFS_EXT_HDR_WITH_ATTR_SIZE] = {};
    // Without attributes the header ends after the version, so the offset copied to byte 8 is not
    // written out.
    uint16_t size = opt.attributes ? VROMFS_EXT_HDR_WITH_ATTR_SIZE : 8;
    uint16_t flags = uint16_t(opt.extFlags | (opt.attributes ? EXTF_FILE_ATTRIBUTES : 0));
    memcpy(e, &size, 2);
    memcpy(e + 2, &flags, 2);
    memcpy(e + 4, &opt.version, 4);
    memcpy(e + 8, &attrOfs, 4);
    out.write(e, size);
  }
  if (packed.empty())
    out.write(body.data(), int(body.size()));
  else
    out.write(packed.data(), int(packed.size()));
  md5_state_t ms;
  md5_init(&ms);
  // The digest covers the unpacked body, whatever the packing.
  md5_append(&ms, body.data(), int(body.size()));
  unsigned char digest[16];
  md5_finish(&ms, digest);
  out.write(digest, 16);
  // The signature comes ready-made from the caller and goes last.
  if (!opt.signature.empty())
    out.write(opt.signature.data(), int(opt.signature.size()));
  return true;
}

bool write_vromfs_dump_from_folder(IGenSave &out, const char *folder, const VromfsDumpWriteOptions &opt)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> files;
  // A failed step ends the loop through ec, so the check behind it has to tell a full scan from a
  // broken one.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
  {
    if (!it->is_regular_file(ec))
      continue;
    std::ifstream f(it->path(), std::ios::binary);
    if (!f)
      return logerr("vromfs writer: cannot read <%s>", it->path().c_str()), false;
    std::string data((std::istreambuf_iterator<char>(f)), {});
    files.emplace_back(fs::relative(it->path(), folder, ec).generic_string(), std::move(data));
  }
  if (ec)
    return logerr("vromfs writer: cannot scan <%s>", folder), false;
  std::vector<VromfsDumpEntry> entries;
  // The entries point into the strings of files, so they are made after that vector has stopped
  // growing.
  for (auto &f : files)
    entries.push_back({f.first.c_str(), {f.second.data(), f.second.size()}});
  return write_vromfs_dump(out, {entries.data(), entries.size()}, opt);
}
