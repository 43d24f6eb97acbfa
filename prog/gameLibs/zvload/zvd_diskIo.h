// The session's disk I/O: every torrent a download registered beforehand is stored through its project's LtDisk.
// Jobs run on a small pool: those of one piece on one worker in order (a hash must follow the writes of its
// piece), checks, releases and stops after everything queued before them. Handlers are posted to the session's
// network thread.
#pragma once
#include "zvd_checkGate.h"
#include "zvd_ltDisk.h"
#include <zovix2/zv_types.h>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/session_params.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// What a download hands over before it adds its torrent, found again by the torrent's info-hash.
class ZvdDiskRegistry
{
public:
  struct Entry
  {
    LtDisk *disk = nullptr;
    ZvdDiskEvents *events = nullptr;
    zv::bytes resume; // the raw record, or empty
    // The storage has checked and loaded the record already: checking it again would find the times it set
    // on complete files and refuse it.
    bool resumeLoaded = false;
    std::shared_ptr<ZvdCheckGate> checkGate = nullptr; // or none
  };

  void add(const libtorrent::sha1_hash &infoHash, const Entry &e);
  void remove(const libtorrent::sha1_hash &infoHash);
  bool find(const libtorrent::sha1_hash &infoHash, Entry &out) const;

private:
  mutable std::mutex mutex;
  zv::map<libtorrent::sha1_hash, Entry> entries;
};

// The constructor for session_params::disk_io_constructor.
libtorrent::disk_io_constructor_type zvd_disk_io_constructor(std::shared_ptr<ZvdDiskRegistry> registry,
  int threads = 2);
