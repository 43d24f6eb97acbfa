/*
 * Writes and lists zip archives through libzip for tests and for the manifest maker. Writing
 * queues the entries and produces the file only at zip_close, so any earlier failure discards the
 * whole archive. Listing opens the archive read-only and unpacks nothing.
 */
#include "zvd_testZip.h"
#include <zovix2/zv_debug.h>
#include <zip.h>

bool zvd_test_write_zip(const ZvPath &path, const zv::vector<ZvdTestZipEntry> &entries, time_t mtime)
{
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive)
  {
    ZvDebug::out("Couldn't create zip %s, error %d", path.c_str(), error);
    return false;
  }
  for (const ZvdTestZipEntry &e : entries)
  {
    // Stays -1 when the source could not be made, so one check below covers that and both kinds of
    // failed add.
    zip_int64_t index = -1;
    if (e.folder)
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    else
    {
      // The entries outlive zip_close, so libzip may read the bytes in place.
      zip_source_t *src = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
      if (src)
      {
        // A successful add hands the source to the archive; it is freed here only when the add
        // fails.
        index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0)
          zip_source_free(src);
      }
    }
    if (index < 0 || zip_file_set_mtime(archive, (zip_uint64_t)index, mtime, 0) < 0)
    {
      ZvDebug::out("Couldn't add %s to zip %s: %s", e.name.c_str(), path.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return false;
    }
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) < 0)
  {
    ZvDebug::out("Couldn't write zip %s: %s", path.c_str(), zip_strerror(archive));
    zip_discard(archive);
    return false;
  }
  return true;
}

bool zvd_test_read_zip_listing(const ZvPath &path, zv::vector<zv::string> &names, int64_t &unpackedSize)
{
  names.clear();
  unpackedSize = 0;
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive)
    return false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool ok = count >= 0;
  for (zip_int64_t i = 0; ok && i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, (zip_uint64_t)i, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME))
    {
      ok = false;
      break;
    }
    zv::string name = st.name;
    // A trailing slash marks a folder entry, which is not listed.
    if (name.empty() || name.back() == '/')
      continue;
    names.push_back(name);
    // An entry without a recorded size is still listed but adds nothing to the total.
    if (st.valid & ZIP_STAT_SIZE)
      unpackedSize += (int64_t)st.size;
  }
  zip_discard(archive);
  return ok;
}
