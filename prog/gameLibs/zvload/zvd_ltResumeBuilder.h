// The fast-resume record the downloader builds itself, from the torrent of the manifest, the wanted files and
// the pieces known to be good; sizes and times are taken from disk.
#pragma once
#include "zvd_bitset.h"
#include <zovix2/zv_event.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

// Adds the record's keys to out. Good pieces without any bits: every piece of every wanted file is good.
// False when the stop event was set before or during the file pass (out then holds the fixed keys only).
bool zvd_create_lt_resume_entry(libtorrent::entry &out, const ZvPath &gameFolder, const libtorrent::torrent_info &torrent,
  const libtorrent::file_storage &layout, const ZvdBitset &wanted, const ZvdBitset &good, const ZvEvent &stop,
  const ZvPath *cacheFolder);
// The record bencoded and appended to out.
bool zvd_create_lt_resume(zv::bytes &out, const ZvPath &gameFolder, const libtorrent::torrent_info &torrent,
  const libtorrent::file_storage &layout, const ZvdBitset &wanted, const ZvdBitset &good, const ZvEvent &stop);
bool zvd_create_lt_resume(zv::bytes &out, const ZvPath &gameFolder, const libtorrent::torrent_info &torrent,
  const libtorrent::file_storage &layout, const ZvdBitset &wanted, const ZvEvent &stop);
