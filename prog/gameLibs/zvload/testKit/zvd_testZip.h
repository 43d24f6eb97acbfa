// Zip archives for the downloader's tests and tools, written through libzip with one fixed time on every
// entry so that the same entries always give the same bytes.
#pragma once
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <time.h>

struct ZvdTestZipEntry
{
  zv::string name;
  zv::string data;
  bool folder = false; // a folder entry ("name/"); data is ignored
};

// 2020-01-01 00:00:00 UTC.
constexpr time_t ZVD_TEST_ZIP_TIME = 1577836800;

// Creates or replaces the archive; false (with a log line) when libzip refuses.
bool zvd_test_write_zip(const ZvPath &path, const zv::vector<ZvdTestZipEntry> &entries, time_t mtime = ZVD_TEST_ZIP_TIME);

// What an archive holds: the names of its file entries in archive order and their total unpacked size.
// False when the file is missing or is not a readable zip.
bool zvd_test_read_zip_listing(const ZvPath &path, zv::vector<zv::string> &names, int64_t &unpackedSize);
