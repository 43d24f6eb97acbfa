// The download's alerts: the torrent's queue taken from the session's pump, the state machine, files and
// packs completed with the cache flush between a pack's completion and its final steps.
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_packs.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

namespace lt = libtorrent;

// Moves the download forward by feeding the session's queued events, in order, to a state machine.
// A file found complete is marked and its packs are tested; packs with no incomplete file gather
// in donePacks, and a cache flush is requested unless the data came from a check. The flush's
// alert comes back through the same queue and runs cacheFlushedAction, which does the packs' final
// steps. The torrent's end sets completing, so the same action also does the torrent's own final
// steps. Waiting code has to keep pumping the queue, as waitLtAlert does, or none of this
// advances.
void ZvdProject::Download::handleLtAlerts()
{
  if (!torrentInfo)
    return;
  // The storage's file-complete events come in this queue too, in order with the alerts.
  for (const ZvdLtEvent &e : project.getLoader().takeAlerts(torrentInfo->info_hashes().v1))
  {
    if (e.type != lt::piece_finished_alert::alert_type && e.type != lt::block_finished_alert::alert_type &&
        e.type != ZVD_FILE_COMPLETE_ALERT)
      ZvDebug::out("LT: %s", e.text.c_str());
    if (e.type == lt::url_seed_alert::alert_type)
      addHttpSeed(false);
    onLtEvent(e);
  }
}

void ZvdProject::Download::onLtEvent(const ZvdLtEvent &e)
{
  // These events are handled even after stopEvent is set: they set the removal, resume and pause
  // flags, and they keep the storage's record of pieces right. Everything below the stop test is
  // dropped during a stop.
  switch (e.type)
  {
    case lt::torrent_removed_alert::alert_type: torrentRemoved.set(); return;
    case lt::save_resume_data_alert::alert_type:
      // During a stop the first record is still written, but once resumeSaved is set a later one
      // is ignored. The flag is set below whether or not a record was written, so a wait on it
      // ends.
      if (!(stopEvent.check() && resumeSaved.check()) && e.resume)
        writeResume(*e.resume);
      resumeSaved.set();
      return;
    case lt::torrent_paused_alert::alert_type:
      ZvDebug::out("Torrent paused");
      pauseState.set();
      project.onTorrentPause(true);
      return;
    case lt::piece_finished_alert::alert_type: onPieceFinished(e.piece); return;
    case lt::hash_failed_alert::alert_type: project.getStorage().pieceFailed(e.piece); return;
    default: break;
  }
  if (stopEvent.check())
  {
    ZvDebug::out("LT message skipped due to action stop");
    return;
  }
  switch (e.type)
  {
    case lt::state_changed_alert::alert_type:
      // The start-state check may have handled this state already.
      if (e.state != lastLtState)
        onLtStateChanged(e.state, e.prev);
      return;
    case lt::cache_flushed_alert::alert_type:
      ZvDebug::out("Cache flushed due to %s", completing ? "torrent complete" : "pack complete");
      cacheFlushedAction();
      return;
    case lt::save_resume_data_failed_alert::alert_type:
      ZvDebug::out("Couldn't get resume info");
      deleteTorrentResume(true);
      resumeSaved.set();
      return;
    // With seeding cleared, later file and state events take the full completion path, which a
    // seeding torrent skips.
    case lt::fastresume_rejected_alert::alert_type:
      ZvDebug::out("Resume info rejected due to: %s", e.text.c_str());
      seeding = false;
      restartRequested = true;
      deleteTorrentResume(false);
      return;
    // For this event e.piece carries a storage file index, not a piece number. If no downloading
    // state was seen yet, the file counts as checked rather than downloaded.
    case ZVD_FILE_COMPLETE_ALERT:
      if (!seeding)
        fileCompleteAction(e.piece, !downloadingSeen);
      return;
    case lt::torrent_resumed_alert::alert_type:
      ZvDebug::out("Torrent resumed");
      resumed.set();
      pauseState.set();
      project.onTorrentPause(false);
      return;
    case lt::tracker_reply_alert::alert_type:
    case lt::tracker_error_alert::alert_type:
    case lt::tracker_warning_alert::alert_type:
      // The first tracker answer of any kind, an error or warning included, brings in the global
      // trackers, and the flag keeps it to one time.
      if (!globalTrackersAdded)
      {
        globalTrackersAdded = true;
        addTrackers(ZvdLoader::TRACKERS_GLOBAL);
      }
      return;
    case lt::file_error_alert::alert_type:
      // Both flags are set so that waits for the resume record or the pause end now. The file's
      // name is stored before onError runs, and stopEvent comes last, after the error has been
      // reported.
      resumeSaved.set();
      pauseState.set();
      ZvDebug::out("File system error %d", e.errorValue);
      project.errorDescription() = e.file;
      onError(e.errorValue == 28 ? ZV2_ERROR_SPACE : ZV2_ERROR_DISK);
      stopEvent.set();
      return;
    default: return;
  }
}

void ZvdProject::Download::onPieceFinished(int piece)
{
  LtDisk &disk = project.getStorage();
  const uint32_t file = disk.getPieceMap().mapPiece(piece).file;
  // Must be read before pieceComplete changes the answer, as the test below looks for the change
  // from incomplete to complete. A piece with no file counts as complete already, so the later
  // isFileComplete is not asked about ZVD_NO_INDEX.
  const bool before = file == ZVD_NO_INDEX || disk.isFileComplete(file);
  disk.pieceComplete(piece);
  // A file this report completes is taken up at once: libtorrent may already have queued the torrent's end
  // (finished, its own cache release) behind this alert, and the file's event would come after that.
  if (!before && disk.isFileComplete(file) && !stopEvent.check() && !seeding)
    fileCompleteAction(int(disk.getLtFileId(file)), !downloadingSeen);
}

// Handles the alerts itself while it waits, so the event may be set by this very call. A timeout
// of 0xFFFFFFFF means no limit. The time is tested before the queue is handled, so even a very
// short timeout normally gets one pass over the alerts.
bool ZvdProject::Download::waitLtAlert(const ZvEvent &event, uint32_t timeout)
{
  const uint32_t start = zvd_mono_ms();
  for (;;)
  {
    if (timeout != 0xFFFFFFFFu && zvd_mono_ms() - start > timeout)
      return false;
    handleLtAlerts();
    if (event.check())
      return true;
    // The loop timer is armed only while the main loop runs; a wait before it sleeps one tick itself.
    if (!loopTimer.wait(100))
      event.wait(50);
  }
}

void ZvdProject::Download::onLtStateChanged(int s, int prev, bool start)
{
  // Stored before any early return, so that onLtEvent can recognise a state already handled and
  // not run it twice.
  lastLtState = s;
  if (seeding && s != lt::torrent_status::finished && s != lt::torrent_status::seeding)
    return;
  if (s == lt::torrent_status::finished)
  {
    // The final steps start at most once per finishedSeen, though finished can be reached from the
    // alert, from the seeding branch and from forceTorrentComplete.
    if (finishedSeen)
      return;
    finishedSeen = true;
    if (prev == lt::torrent_status::downloading)
      project.onProgress(100.0f);
    // Comes before completeFinishedFiles, which asks the storage which files are complete.
    setAllPiecesComplete();
    if (!seeding)
    {
      ZvDebug::out("Download complete, doing final steps");
      // Set before completeFinishedFiles: with it on, fileCompleteAction puts packs straight into
      // donePacks and requests no flush of its own, so the one flush below serves the packs and
      // the torrent.
      completing = true;
      completeFinishedFiles();
      // Downloaded data has to leave the cache before the final steps, which then start from the
      // flush alert. If nothing was downloaded they run right here.
      if (downloadingSeen)
        flushCache();
      else
        cacheFlushedAction();
    }
    // Cleared only now, because completeFinishedFiles and the choice of flush above both read it.
    downloadingSeen = false;
    project.resetFastCheckResult();
    project.onState(ZV2_STATE_DONE, false);
    if (seeding)
      project.onState(ZV2_STATE_SEEDING, false);
    return;
  }
  if (s == lt::torrent_status::downloading)
  {
    downloadingSeen = true;
    notifyDownload();
    // The accurate counters include blocks of unfinished pieces, so bytesToDownload is not
    // overstated by data already received.
    const lt::torrent_status st = handle.status(lt::torrent_handle::query_accurate_download_counters);
    bytesToDownload = st.total_wanted - st.total_wanted_done;
    if (!checkWritableTree())
    {
      pauseTorrent(true);
      onError(ZV2_ERROR_ACCESS_RIGHTS);
      stopEvent.set();
    }
    project.onState(ZV2_STATE_DOWNLOADING, false);
    return;
  }
  if (s == lt::torrent_status::seeding)
  {
    // A download found complete at its start (every file in place or copied from another installation)
    // still ends like a download: archives unpacked, folder cleaned, done reported.
    if (start && !seeding && !finishedSeen)
    {
      onLtStateChanged(lt::torrent_status::finished, prev);
      // Seen downloading before this check, the torrent waits for the cache flush: its final steps report
      // seeding when they are done.
      if (!completing)
        project.onState(ZV2_STATE_SEEDING, false);
      return;
    }
    if (prev == lt::torrent_status::downloading && !finishedSeen)
    {
      ZvDebug::out("Torrent become seeding before finished");
      // Clearing this makes the finished branch run the final steps at once instead of waiting for
      // a flush.
      downloadingSeen = false;
      onLtStateChanged(lt::torrent_status::finished, prev);
      return;
    }
    // While the final steps are pending, seeding is not reported here; cacheFlushedAction reports
    // it when they are over.
    if (!(completing && !seeding))
      project.onState(ZV2_STATE_SEEDING, false);
    return;
  }
  project.onState(s == lt::torrent_status::checking_files ? ZV2_STATE_CHECKING :
    s == lt::torrent_status::downloading_metadata ? ZV2_STATE_DOWNLOADING : ZV2_STATE_PREPARING, false);
}

// Replays the two closing states by hand. With downloadingSeen cleared, the final steps run inside
// the first call without a flush, and the previous state given as downloading makes it report 100
// percent.
void ZvdProject::Download::forceTorrentComplete()
{
  downloadingSeen = false;
  onLtStateChanged(lt::torrent_status::finished, lt::torrent_status::downloading);
  onLtStateChanged(lt::torrent_status::seeding, lt::torrent_status::finished);
}

// Takes a storage index, turns it into a manifest index, marks the file and then looks for packs
// this file completes. Pad files, files not of interest and files already complete are ignored, so
// a repeated report does no harm.
void ZvdProject::Download::fileCompleteAction(int storageIndex, bool checked)
{
  if (storageIndex < 0 || storageIndex >= torrentLayout.num_files() || torrentLayout.pad_file_at(lt::file_index_t(storageIndex)))
    return;
  const uint32_t idx = storage_idx_to_zvp_idx(storageIndex, torrentLayout);
  if (!filesOfInterest.test(idx))
    return;
  ZvdZvp &zvp = project.getModel();
  if (idx >= zvp.files.size() || zvp.files[idx].status == IZovix2ZvpFile::STATUS_COMPLETE)
    return;
  markFileComplete(idx);
  const ZvdZvp::File &file = zvp.files[idx];
  ZvDebug::out(checked ? "File %s checked" : "File %s complete", file.path.c_str());

  // Packs that this file could complete. The name "-" stands for the files outside any pack, and
  // packs already handled are left out.
  ZvStrISet candidates;
  if (file.inPack)
  {
    for (const zv::string &tag : file.tags)
    {
      const char *pack = get_pack_name(tag);
      if (pack && *pack && !handledPacks.count(pack))
        candidates.insert(pack);
    }
  }
  else if (!handledPacks.count("-"))
    candidates.insert("-");
  if (stopEvent.check() || candidates.empty())
    return;
  const bool doneWasEmpty = donePacks.empty();
  // A non-empty donePacks means a flush is under way that may not cover a newer pack. If A is
  // waiting and B completes, B goes to packsDoneDuringFlush and gets a flush of its own after A's.
  // When completing, one set is enough.
  ZvStrISet &target = (!donePacks.empty() && !completing) ? packsDoneDuringFlush : donePacks;
  for (const zv::string &pack : candidates)
  {
    auto it = packFiles.find(pack);
    if (it == packFiles.end())
      continue;
    bool complete = true;
    for (uint64_t f : it->second)
    {
      if (stopEvent.check())
        return;
      if (!project.getStorage().isFileComplete(uint32_t(f)))
      {
        complete = false;
        break;
      }
    }
    if (complete && !target.count(pack) && !donePacks.count(pack))
    {
      ZvDebug::out("Pack %s complete", pack.c_str());
      target.insert(pack);
    }
  }
  // A flush is requested only when donePacks goes from empty to filled, so packs found together
  // share one. When completing, onLtStateChanged starts the next step itself.
  if (doneWasEmpty && !donePacks.empty() && !completing)
  {
    if (checked)
    {
      ZvDebug::out("Pack complete during files check or resume, cache flush skipped");
      cacheFlushedAction();
    }
    else
    {
      ZvDebug::out("Need to flush cache due to pack complete");
      flushCache();
    }
  }
}

void ZvdProject::Download::completeFinishedFiles()
{
  // libtorrent 2.0 may report the last piece after the torrent's end, and the storage's events for the files
  // that the end completed are still queued: their files and packs are taken up before the final steps.
  LtDisk &disk = project.getStorage();
  for (int i = 0; i < torrentLayout.num_files() && !stopEvent.check(); ++i)
  {
    if (torrentLayout.pad_file_at(lt::file_index_t(i)))
      continue;
    const uint32_t m = storage_idx_to_zvp_idx(i, torrentLayout);
    // Files already marked are dropped inside fileCompleteAction, so going over the whole layout
    // again is harmless.
    if (filesOfInterest.test(m) && disk.isFileComplete(m))
      fileCompleteAction(i, !downloadingSeen);
  }
}

// Only requests the flush and returns; the work goes on in cacheFlushedAction when
// cache_flushed_alert arrives.
void ZvdProject::Download::flushCache()
{
  ZvDebug::out("Flushing cache...");
  if (handle.is_valid())
    handle.flush_cache();
  else
    ZvDebug::out("Torrent handle invalid, nothing to flush");
}

static zv::string implode(const ZvStrISet &names)
{
  zv::string out;
  for (const zv::string &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Runs the final steps for the packs in donePacks and, when completing, for the torrent. Packs are
// reported to the project last, after their files are synced.
void ZvdProject::Download::cacheFlushedAction()
{
  ZvStrISet completed;
  // At the torrent's end the packs set aside for a second flush join this pass, since the final
  // flush was requested after they were complete.
  if (completing && !packsDoneDuringFlush.empty())
  {
    donePacks.insert(packsDoneDuringFlush.begin(), packsDoneDuringFlush.end());
    packsDoneDuringFlush.clear();
  }
  if (!donePacks.empty())
    ZvDebug::out("%zu packs was marked as done: %s", donePacks.size(), implode(donePacks).c_str());
  if (!donePacks.empty() || completing)
  {
    for (const zv::string &pack : donePacks)
    {
      if (stopEvent.check())
        return;
      // Marked before the action runs, so files completed later do not put this pack forward
      // again.
      handledPacks.insert(pack);
      if (!packCompleteAction(pack))
      {
        ZvDebug::out("Could not complete pack %s post-download action", pack.c_str());
        donePacks.clear();
        return;
      }
      completed.insert(pack);
    }
    donePacks.clear();
    if (completing)
    {
      if (stopEvent.check())
        return;
      completing = false;
      torrentComplete();
      project.onState(ZV2_STATE_SEEDING, false);
    }
    // A pack reported complete stays complete after a power cut (torrentComplete's sync covers the last pass).
    if (!completed.empty())
      finalSteps.sync();
    for (const zv::string &pack : completed)
    {
      if (stopEvent.check())
        return;
      project.onPackComplete(pack);
    }
  }
  if (!packsDoneDuringFlush.empty())
  {
    ZvDebug::out("%zu packs was done during cache flush: %s", packsDoneDuringFlush.size(),
      implode(packsDoneDuringFlush).c_str());
    ZvDebug::out("Need to flush cache due to pack complete during previous cache flush");
    // The packs set aside become the current batch and get their own flush; its alert brings
    // control back to this method.
    donePacks = packsDoneDuringFlush;
    packsDoneDuringFlush.clear();
    flushCache();
  }
}

void ZvdProject::Download::writeResume(const lt::add_torrent_params &params)
{
  const ZvPath path = zvd_get_resume_file_path(ZvPath(project.getZvpPath()));
  try
  {
    lt::entry record = lt::write_resume_data(params);
    project.getStorage().writeResume(record);
    // The record claims pieces as present, so the data they stand for must be durable first. If
    // the sync fails nothing is saved, and a record already on the disk stays as it was.
    if (!project.getStorage().syncWritten())
    {
      ZvDebug::out("Resume info not saved: written files are not durable");
      return;
    }
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), record);
    if (ZvFs::saveFile(path, zv::bytes(out.begin(), out.end())))
      ZvDebug::out("Resume info has been saved into %s", path.c_str());
  }
  catch (const std::exception &e)
  {
    ZvDebug::out("LT error: %s", e.what());
  }
}
