// Zip archives for the file manager's tests, written with libzip: entries stored or deflated, folder entries,
// and raw bytes for archives libzip would not write (an empty one, broken ones).
#pragma once
#include <zovix2/zv_fs.h>
#include <zip.h>
#include <string>
#include <utility>
#include <vector>

struct ZipEntry
{
  std::string name;
  std::string data;
  bool deflate = false;
  bool folder = false;
};

// Writes the archive to `path`; false when libzip refuses.
inline bool write_zip(const std::string &path, const std::vector<ZipEntry> &entries)
{
  int err = 0;
  zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za)
    return false;
  for (const ZipEntry &e : entries)
  {
    if (e.folder)
    {
      if (zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return zip_discard(za), false;
      continue;
    }
    zip_source_t *src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t idx = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0)
      return zip_discard(za), false;
    zip_set_file_compression(za, zip_uint64_t(idx), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  return zip_close(za) == 0;
}

inline zv::bytes zip_bytes(const std::string &scratch, const std::vector<ZipEntry> &entries)
{
  zv::bytes out;
  if (write_zip(scratch, entries))
    ZvFs::loadFile(scratch, out);
  return out;
}

// An archive of no entries: its end record alone.
inline std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }
