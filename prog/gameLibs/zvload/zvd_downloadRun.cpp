// The download's run: the torrent added paused with the project's storage registered, seeds, trackers and
// peers, the 50 ms loop with progress and network status, pause, resume records and the stop.
#include "zvd_checkGate.h"
#include "zvd_download.h"
#include "zvd_downloadStats.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_ltNetStatus.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <algorithm>
#include <stdexcept>
#include <thread>

namespace lt = libtorrent;

// Runs the torrent from start to removal on the action's own loop. startTorrent prepares the
// folder, obtains a resume record, registers the storage and adds the torrent paused; seeds,
// trackers and peers are attached before it is resumed. action() then turns every 50 ms, serving
// pause requests, alerts and restarts, and reports to the host about once a second. The waits for
// pause, resume data and removal each pair a request to libtorrent with an event, which is reset
// before the request so that the answer can't be lost. onStop undoes it all in reverse dependency
// order.
static constexpr uint32_t STOP_WAIT_MS = 5000;
// The largest 32-bit value, used for waits that aren't part of a stop.
static constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;
static constexpr uint32_t CHECK_WAIT_MS = 2000;

// The unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
// it gives 32, logged as 0.032 seconds.
static void log_waited(const char *what, uint32_t start)
{
  const uint32_t ms = zvd_mono_ms() - start;
  ZvDebug::out("Waited %u.%03u seconds for %s", ms / 1000, ms % 1000, what);
}

// Also called again by action() after a refused resume record, so it must work with state left by
// an earlier start. False means that no torrent is running and that the disk registration, if
// made, has been undone.
bool ZvdProject::Download::startTorrent()
{
  // Seeding skips this and the preparation: it works on the game folder as it stands and must not
  // change files there.
  if (!seeding && !killExecutedFromTargetFolder())
  {
    onError(3);
    return false;
  }
  if (!seeding)
    prepareToDownload();
  // Every start has a record, so libtorrent never checks the files itself.
  zv::bytes record;
  // The storage is asked when a record was loaded, and a refusal leads to the full check below,
  // which fills a new record.
  const bool loaded = getResumeInfo(record) && !resumeRefusedByStorage(record);
  if (loaded)
    ZvDebug::out("Resume data used");
  else
  {
    record.clear();
    if (!doFullFilesCheck(record))
      return false;
  }
  lt::add_torrent_params p;
  {
    lt::error_code ec;
    p = lt::read_resume_data(lt::span<char const>(record.data(), long(record.size())), ec);
    if (ec)
      ZvDebug::out("LT error: %s", ec.message().c_str());
  }
  // The fields below win over the record's.
  p.ti = torrentInfo;
  // The layout's paths already begin with a folder name, so libtorrent needs the parent folder
  // here; the folder itself would appear twice in the path.
  p.save_path = getTorrentFolder().base().str();
  p.storage_mode = project.isSparse() ? lt::storage_mode_sparse : lt::storage_mode_allocate;
  filePrioToStartTorrent(p.file_priorities);
  // The flood guard refuses addresses through the session's IP filter, which the session applies to incoming
  // connections as it accepts them only while every torrent applies it.
  p.flags = lt::torrent_flags::paused | lt::torrent_flags::apply_ip_filter;
  // In libtorrent -1 means no limit, which also discards limits kept in the record.
  p.max_uploads = p.max_connections = p.upload_limit = p.download_limit = -1;
  // Trackers and seeds from the record are dropped, since the current ones are added from the
  // loader below.
  p.trackers.clear();
  p.url_seeds.clear();

  ZvdLoader &loader = project.getLoader();
  lt::session *session = loader.getSession();
  if (!session)
    return false;
  const lt::sha1_hash infoHash = torrentInfo->info_hashes().v1;
  // Events left from an earlier start are emptied before the new storage registration can produce
  // its own.
  project.getDiskEvents().drain();
  // The check's result may reach libtorrent before or after the resume below. libtorrent connects the forced
  // peers at once at the resume of a torrent it has checked, else at its next tick; the HTTP seeds at once when
  // the check of a running torrent ends, else at its next tick (ZvdCheckGate). So with forced peers the check
  // goes first, and without them, when there are HTTP seeds, the resume. The gate is opened whichever way this
  // returns.
  struct OpenAtReturn
  {
    std::shared_ptr<ZvdCheckGate> gate = std::make_shared<ZvdCheckGate>();
    ~OpenAtReturn() { gate->open(); }
  } checkGate;
  // Must come before add_torrent, because libtorrent creates the torrent's storage while adding
  // it. Both failure paths below take the registration back.
  loader.registerDisk(infoHash, &project.getStorage(), &project.getDiskEvents(), record, loaded, checkGate.gate);
  try
  {
    lt::error_code ec;
    handle = session->add_torrent(std::move(p), ec);
    if (ec)
    {
      ZvDebug::out("LT error: %s", ec.message().c_str());
      loader.unregisterDisk(infoHash);
      return false;
    }
  }
  catch (const std::exception &e)
  {
    ZvDebug::out("Couldn't init libtorrent session: %s", e.what());
    loader.unregisterDisk(infoHash);
    return false;
  }
  // Files outside the interest are switched off first, so that the pack priorities applied next
  // have the last word.
  manageFilesOnStart();
  for (const auto &pp : project.getPackPriorities())
    onPackPriorityChanged(pp.first, pp.second);
  handle.set_flags(lt::torrent_flags::sequential_download);
  startSeedTick();
  urlSeedAdded = false;
  // addHttpSeed returns true for a regular seed, so this adds at most four. If the loader offers
  // two and then none, the third call tries a highband seed, returns false and ends the loop.
  for (int i = 0; i < 4 && addHttpSeed(true); ++i)
  {
  }
  // Local trackers go first when there are any; the flag records whether the global ones are
  // already in use.
  globalTrackersAdded = loader.getTrackers(ZvdLoader::TRACKERS_LOCAL).empty();
  addTrackers(globalTrackersAdded ? ZvdLoader::TRACKERS_GLOBAL : ZvdLoader::TRACKERS_LOCAL);
  forcePeersConnection(loader.getPeers());
  if (!loader.getPeers().empty())
  {
    checkGate.gate->open();
    waitCheckTaken();
  }
  else if (!urlSeedAdded)
    checkGate.gate->open();
  // Set before the resume so that the loop looks at the state once the resumed event arrives.
  stateCheckPending = true;
  handle.resume();
  return true;
}

// Polls once a millisecond until libtorrent leaves the checking state, so that forced peers find a
// checked torrent at the resume. A stop request ends the wait early.
void ZvdProject::Download::waitCheckTaken()
{
  // Bounded: a check that takes longer leaves the order to chance, as without the wait.
  const uint32_t start = zvd_mono_ms();
  while (handle.status({}).state == lt::torrent_status::checking_resume_data && !stopEvent.check() &&
         zvd_mono_ms() - start < CHECK_WAIT_MS)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// True means refused, and by then the record's file is deleted and the fast check result reset, so
// the caller just goes on to the full check.
bool ZvdProject::Download::resumeRefusedByStorage(const zv::bytes &record)
{
  // libtorrent 2.0 checks a refused record itself, with no rejection alert: the storage sees it first, and a
  // refusal takes the way of a rejected record (the file deleted, the full check run).
  lt::session *session = project.getLoader().getSession();
  LtDisk &disk = project.getStorage();
  const int slots = session ? session->get_settings().get_int(lt::settings_pack::file_pool_size) : 1;
  lt::error_code ec;
  const lt::bdecode_node node = lt::bdecode(lt::span<char const>(record.data(), long(record.size())), ec);
  lt::storage_error err;
  // The order counts: an undecodable record is refused before the storage is set up, and the
  // storage must be set up before it can judge the record.
  if (!ec && disk.init(uint32_t(std::max(0, slots)), torrentInfo->files(), &project.getDiskEvents()) &&
      disk.verifyResume(node, err))
    return false;
  // The storage's own error is preferred; when decoding failed the storage was not asked, and the
  // decoder's message is printed.
  ZvDebug::out("Resume info rejected due to: %s", err.ec ? err.ec.message().c_str() : ec.message().c_str());
  deleteTorrentResume(false);
  ZvDebug::out("Restarting torrent due to resume info fail");
  project.resetFastCheckResult();
  return true;
}

// An existing mark on disk is kept, so an interrupted installation that has some files by now
// isn't turned into a repair. The flag spares later calls the disk access.
void ZvdProject::Download::recordUnfinished()
{
  const ZvPath zvpPath(project.getZvpPath());
  if (unfinishedRecorded || zvd_load_unfinished(zvpPath) != ZV2_UNFINISHED_NONE)
  {
    unfinishedRecorded = true;
    return;
  }
  // A folder that holds none of the files yet is being installed; any other is being repaired.
  const ZvdZvp &zvp = project.getModel();
  int what = ZV2_UNFINISHED_INSTALL;
  // One file of interest on disk is enough to decide for repair, and the loop ends there.
  for (size_t i = 0; i < zvp.files.size() && what == ZV2_UNFINISHED_INSTALL; ++i)
    if (filesOfInterest.test(i) && ZvFs::fileExists(getFilePathInGameOrCache(zvp.files[i].path)))
      what = ZVD_UNFINISHED_REPAIR;
  // A save that fails is tried again by the next call.
  unfinishedRecorded = zvd_save_unfinished(zvpPath, what);
}

void ZvdProject::Download::action()
{
  if (stopEvent.check())
  {
    onStop();
    return;
  }
  // Must come before startTorrent, whose preparation can put files in place and make a fresh
  // installation look like a repair.
  if (!seeding)
    recordUnfinished();
  project.onState(ZV2_STATE_PREPARING, false);
  if (!startTorrent())
  {
    project.onTerminated();
    return;
  }
  loopTimer.start(50);
  ZvTimer statusTick;
  statusTick.start(1000);
  int finishedWhileDownloading = 0;
  while (!stopEvent.check())
  {
    if (pauseRequest.check())
    {
      // Cleared before the pause is carried out, so a request that arrives during the wait is
      // served on the next turn.
      pauseRequest.reset();
      pauseTorrent(true);
    }
    if (stopEvent.check())
      break;
    handleLtAlerts();
    if (stopEvent.check())
      break;
    if (restartRequested)
    {
      restartRequested = false;
      ZvDebug::out("Restarting torrent due to resume info fail");
      project.resetFastCheckResult();
      lt::session *session = project.getLoader().getSession();
      // The old torrent and its disk registration go first, because the new start registers and
      // adds the same info hash.
      session->remove_torrent(handle);
      project.getLoader().unregisterDisk(torrentInfo->info_hashes().v1);
      handle = lt::torrent_handle();
      if (!startTorrent())
      {
        project.onTerminated();
        return;
      }
    }
    if (stateCheckPending && resumed.check() && handle.is_valid())
    {
      stateCheckPending = false;
      const lt::torrent_status st = handle.status({});
      // 7 is libtorrent's checking_resume_data. In any other state the resumed event is consumed,
      // and the state is handled here if the last recorded one differs, so a change isn't missed.
      if (int(st.state) != 7)
      {
        resumed.reset();
        if (stopEvent.check())
          ZvDebug::out("LT message skipped due to action stop");
        else if (int(st.state) != lastLtState)
          onLtStateChanged(int(st.state), getResumeStatus(), true);
      }
    }
    if (statusTick.check() && handle.is_valid())
    {
      const lt::torrent_status st = handle.status(lt::torrent_handle::query_accurate_download_counters);
      const int s = int(st.state);
      if (s == lt::torrent_status::downloading)
      {
        project.onProgress(100.0f * zvd_download_share(bytesToDownload, st.total_wanted, st.total_wanted_done));
      }
      else if (s == lt::torrent_status::checking_files)
      {
        if (stopEvent.check())
          break;
        // libtorrent's progress runs from 0 to 1: 0.25 is reported as 25.
        project.onProgress(100.0f * st.progress);
      }
      if (s >= lt::torrent_status::downloading && s <= lt::torrent_status::seeding)
      {
        Zovix2DownloaderNetStatus status;
        {
          // The status is copied under the mutex and reported after its release. A host that calls
          // getNetStatus from the callback would otherwise wait for a mutex held by its own
          // thread.
          std::lock_guard<std::mutex> g(netStatusMutex);
          zvd_fill_lt_network_status(handle, st, netStatus, bytesToDownload);
          status = netStatus;
        }
        if (stopEvent.check())
          break;
        project.setNetStatus(status);
        project.onNetStatus(&status);
      }
      seedTickStep(s);
      // Counts status ticks, one per second, on which libtorrent is done but the project still
      // says downloading. The sixth forces completion; the ticks needn't be consecutive, as the
      // count is cleared just here after forcing.
      if (project.getState() == ZV2_STATE_DOWNLOADING &&
          (s == lt::torrent_status::finished || s == lt::torrent_status::seeding) && ++finishedWhileDownloading >= 6)
      {
        if (ZvdDownloadStats *stats = getDownloadStats())
          stats->counter("error", "error", "finish");
        ZvDebug::out("Torrent is finished but we still treat it as downloading");
        forceTorrentComplete();
        finishedWhileDownloading = 0;
      }
    }
    loopTimer.wait(-1);
  }
  onStop();
}

void ZvdProject::Download::onStop()
{
  // Releases a wait in notifyDownload before the torrent is taken down.
  confirmationEvent.set();
  stopTorrent();
  Action::onStop();
}

void ZvdProject::Download::resume()
{
  // Withdraws a pause the loop hasn't served yet, which would otherwise stop the torrent again on
  // its next turn.
  pauseRequest.reset();
  if (handle.is_valid())
    handle.resume();
}

bool ZvdProject::Download::isPaused()
{
  return handle.is_valid() && (handle.flags() & lt::torrent_flags::paused);
}

// Each way out without a pending request sets pauseState, so code waiting on it isn't left
// hanging. With wait false, the event is set later by the alert handling.
void ZvdProject::Download::pauseTorrent(bool wait)
{
  ZvDebug::out("Pausing torrent...");
  if (!handle.is_valid())
  {
    ZvDebug::out("Torrent handle invalid, nothing to pause");
    pauseState.set();
    return;
  }
  const lt::torrent_status st = handle.status({});
  if (st.flags & lt::torrent_flags::paused)
  {
    ZvDebug::out("Torrent is already paused");
    pauseState.set();
    return;
  }
  if (st.state != lt::torrent_status::downloading)
  {
    ZvDebug::out("Torrent isn't downloading, nothing to pause");
    pauseState.set();
    return;
  }
  // Reset ahead of the request; in the other order an answer that came quickly would be wiped out.
  pauseState.reset();
  handle.pause();
  if (!wait)
    return;
  const uint32_t start = zvd_mono_ms();
  // During a stop the wait is held to 5 seconds so that shutdown goes on without libtorrent's
  // answer; otherwise it may last as long as the pause takes.
  if (!waitLtAlert(pauseState, stopEvent.check() ? STOP_WAIT_MS : NO_LIMIT))
  {
    ZvDebug::out("Torrent haven't become paused for reasonable time");
    pauseState.set();
  }
  log_waited("pause", start);
}

void ZvdProject::Download::saveTorrentResume(bool wait)
{
  ZvDebug::out("Saving resume data...");
  if (!handle.is_valid())
  {
    ZvDebug::out("Torrent handle invalid, nothing to resume");
    resumeSaved.set();
    return;
  }
  // libtorrent reports no change since the last save, so no alert would be worth waiting for and
  // the event is set at once.
  if (!handle.need_save_resume_data())
  {
    ZvDebug::out("Torrent have no reason to save resume data");
    resumeSaved.set();
    return;
  }
  resumeSaved.reset();
  handle.save_resume_data();
  if (!wait)
    return;
  const uint32_t start = zvd_mono_ms();
  if (!waitLtAlert(resumeSaved, stopEvent.check() ? STOP_WAIT_MS : NO_LIMIT))
  {
    ZvDebug::out("Torrent haven't generated resume info for reasonable time");
    resumeSaved.set();
  }
  log_waited("resume", start);
}

// Pausing comes first so that the resume data describes a torrent at rest. The second call does
// nothing, because the handle is cleared at the end.
void ZvdProject::Download::stopTorrent()
{
  if (!handle.is_valid())
    return;
  pauseTorrent(true);
  // Pausing sets a flag and leaves the state as it was, so a paused download still reads as
  // downloading here.
  if (handle.status({}).state == lt::torrent_status::downloading)
    saveTorrentResume(true);
  ZvDebug::out("Removing torrent from session...");
  torrentRemoved.reset();
  project.getLoader().getSession()->remove_torrent(handle);
  ZvDebug::out("Waiting for complete torrent stop...");
  const uint32_t start = zvd_mono_ms();
  if (waitLtAlert(torrentRemoved, stopEvent.check() ? STOP_WAIT_MS : NO_LIMIT))
    ZvDebug::out("Torrent removed");
  else
  {
    ZvDebug::out("Torrent haven't removed for reasonable time");
    torrentRemoved.set();
  }
  log_waited("torrent stop", start);
  // Unregistered after the wait for removal, since libtorrent may use the storage until the
  // torrent is gone.
  project.getLoader().unregisterDisk(torrentInfo->info_hashes().v1);
  stopSeedTick();
  handle = lt::torrent_handle();
}

void ZvdProject::Download::addTrackers(ZvdLoader::TrackerType type)
{
  static const char *const words[] = {"global", "local", "seeder"};
  // The cast makes a negative type large as well, so one comparison keeps the index inside the
  // table of three words.
  const char *word = unsigned(type) < 3 ? words[type] : "unknown";
  const zv::set<zv::string> urls = project.getLoader().getTrackers(type);
  for (const zv::string &url : urls)
  {
    ZvDebug::out("Using %s tracker %s", word, zvd_hidden_url(url).c_str());
    handle.add_tracker(lt::announce_entry(url));
  }
}

// True is returned for a regular seed alone. Adding a highband seed gives false too, which ends
// the loop in startTorrent after one of them.
bool ZvdProject::Download::addHttpSeed(bool allowHighband)
{
  ZvdHttpSeeds &seeds = project.getLoader().getHttpSeeds();
  const ZvdZvp &zvp = project.getModel();
  const zv::string url = seeds.getSeed(zvp.project, zvp.version);
  if (!url.empty())
  {
    addUrlSeed(url);
    ZvDebug::out("HTTP seed %s added", zvd_hidden_url(url).c_str());
    return true;
  }
  if (!allowHighband)
    return false;
  const zv::string high = seeds.getHighSeed(zvp.project, zvp.version);
  if (!high.empty())
  {
    addUrlSeed(high);
    ZvDebug::out("Highband HTTP seed %s added due to lack of casual seeds", zvd_hidden_url(high).c_str());
  }
  return false;
}

// Peers that arrive in other states are dropped here; startTorrent calls forcePeersConnection
// directly because its torrent is still paused.
void ZvdProject::Download::connectPeers(const ZvdEndpoints &peers)
{
  if (handle.is_valid() && handle.status({}).state == lt::torrent_status::downloading)
    forcePeersConnection(peers);
}

void ZvdProject::Download::forcePeersConnection(const ZvdEndpoints &peers)
{
  if (!handle.is_valid())
    return;
  for (const lt::tcp::endpoint &ep : peers)
  {
    ZvDebug::out("Forced peer %s:%d", ep.address().to_string().c_str(), int(ep.port()));
    // The flags tell libtorrent what to assume of the peer: that it supports encryption, uTP and
    // hole punching.
    handle.connect_peer(ep, {}, lt::pex_encryption | lt::pex_utp | lt::pex_holepunch);
  }
}

// Each folder is tested once however many files it holds, and folders that don't exist yet are
// passed over. The loop goes on after a failure so that the log names all folders without write
// permission.
bool ZvdProject::Download::checkWritableTree() const
{
  zv::set<ZvPath> folders;
  folders.insert(getTorrentFolder());
  for (const ZvdZvp::File &f : project.getModel().files)
  {
    const ZvPath folder(getTorrentFolder(), f.path.base());
    if (ZvFs::dirExists(folder))
      folders.insert(folder);
  }
  bool ok = true;
  for (const ZvPath &folder : folders)
    if (!ZvFs::isWritable(folder))
    {
      ZvDebug::out("No write permissions on folder %s", folder.c_str());
      ok = false;
    }
  return ok;
}

void ZvdProject::Download::filePrioToStartTorrent(std::vector<lt::download_priority_t> &priorities) const
{
  // Everything starts switched off, pad files included. For a layout of file, pad, file with just
  // the second manifest file wanted, the result is 0, 0, 4, where 4 is libtorrent's default
  // priority.
  priorities.assign(size_t(torrentLayout.num_files()), lt::dont_download);
  for (int i = 0; i < torrentLayout.num_files(); ++i)
  {
    if (torrentLayout.pad_file_at(lt::file_index_t(i)))
      continue;
    const uint32_t idx = storage_idx_to_zvp_idx(i, torrentLayout);
    if (idx < filesOfInterest.size() && filesOfInterest.test(idx))
      priorities[size_t(i)] = lt::default_priority;
  }
}

// Switches off files that are active in libtorrent but not of interest, each with the pad file
// behind it.
void ZvdProject::Download::manageFilesOnStart()
{
  const std::vector<lt::download_priority_t> prio = handle.get_file_priorities();
  for (int i = 0; i < torrentLayout.num_files() && !stopEvent.check(); ++i)
  {
    const lt::file_index_t f(i);
    if (size_t(i) >= prio.size() || prio[size_t(i)] == lt::dont_download || torrentLayout.pad_file_at(f))
      continue;
    const uint32_t idx = storage_idx_to_zvp_idx(i, torrentLayout);
    if (idx < filesOfInterest.size() && filesOfInterest.test(idx))
      continue;
    handle.file_priority(f, lt::dont_download);
    // The file's last byte leads to its last piece. With 16-byte pieces, a file of 20 bytes at
    // offset 32 ends at byte 51, so piece 3, bytes 48 to 63, holds 4 bytes of it and 12 of
    // padding.
    const int64_t last = torrentLayout.file_offset(f) + torrentLayout.file_size(f) - 1;
    if (last < 0 || i + 1 >= torrentLayout.num_files())
      continue;
    const std::vector<lt::file_slice> span =
      torrentLayout.map_block(lt::piece_index_t(int(last / torrentLayout.piece_length())), 0, torrentLayout.piece_length());
    // Two slices, the second a pad, mean that the piece holds just this file's tail and its
    // padding. A file that ends on a piece boundary gives one slice and has no pad to switch off.
    if (span.size() == 2 && torrentLayout.pad_file_at(span[1].file_index))
    {
      handle.file_priority(span[1].file_index, lt::dont_download);
      // The pad was handled with its file, so the loop steps over it.
      ++i;
    }
  }
}

void ZvdProject::Download::onPackPriorityChanged(const zv::string &pack, uint32_t priority)
{
  if ((pack == "-" && project.onlyPackFilesOn()) || stopEvent.check() || !handle.is_valid())
    return;
  // 7 is libtorrent's highest priority, so 9 becomes 7, while 0 switches the pack's files off.
  const uint32_t p = priority > 7 ? 7 : priority;
  ZvDebug::out("Setting priority %u for pack %s...", p, pack.c_str());
  auto it = packFiles.find(pack);
  if (it == packFiles.end())
    return;
  for (uint64_t idx : it->second)
  {
    if (stopEvent.check())
      break;
    // packFiles holds manifest indices, but libtorrent counts pad files too, so each index is
    // converted to its place in the layout.
    handle.file_priority(lt::file_index_t(int(zvp_idx_to_storage_idx(size_t(idx), project.getModel(), torrentLayout))),
      lt::download_priority_t(uint8_t(p)));
  }
}
