// The download action: brings the game folder to what the project's manifest describes over BitTorrent.
// This file holds what happens before the torrent runs: the manifest made a torrent, the files indexed by
// pack, the folder made ready (writable files, additional files with their pack requests, files only older
// manifests name removed) and the path helpers the rest of the download uses.
#pragma once
#include "zvd_loader.h"
#include "zvd_project.h"
#include "zvd_ltAlertPump.h"
#include "zvd_peersInfo.h"
#include "zvd_syncList.h"
#include <zovix2/zv_timer.h>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <memory>
#include <mutex>

class ZvdDownloadStats;

class ZvdProject::Download : public ZvdProject::Action
{
public:
  class PeerBalancer;
  struct SeedTick;
  using PackFiles = zv::map<zv::string, zv::vector<uint64_t>, ZvStrILess>;
  static constexpr uint64_t NO_FILE = ~uint64_t(0);
  // Pieces above this are refused before anything is sized by them.
  static constexpr int64_t MAX_PIECE_LENGTH = int64_t(128) << 20;

  Download(ZvdProject &project, const zv::string &name, bool needConfirmation);
  Download(ZvdProject &project, bool needConfirmation);

  void *cast(ZvdTypeId id) override { return id == 0 ? this : nullptr; }
  bool init() override;
  void confirmDownload() override { confirmationEvent.set(); }
  void action() override;
  void pause() override { pauseRequest.set(); }
  void resume() override;
  bool isPaused() override;
  void connectPeers(const ZvdEndpoints &peers) override;
  void onPackPriorityChanged(const zv::string &pack, uint32_t priority) override;
  void onStop() override;
  bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
    IZovix2DownloaderProjectCB::UnpackType type) override;
  // The final steps walk an archive up to three times (its pack, the torrent, the clean-up): the host is
  // asked once per entry and its answer kept for the rest of the action.
  ZvPath entryTarget(const ZvPath &zipPath, const ZvPath &target, const char *entryName,
    IZovix2DownloaderProjectCB::UnpackType type) override;
  // The saved resume record, adjusted; false when there is none to use (the full check runs then).
  virtual bool getResumeInfo(zv::bytes &out);
  virtual int getResumeStatus() const { return 1; }

  // The record built from the last fast check and a hash check of the files that need it (mustHash among them).
  bool doFullFilesCheck(zv::bytes &out);
  // Notes beside the manifest that an install or update is under way, unless a note is there already.
  void recordUnfinished();
  bool checkFiles(const ZvdBitset &toCheck, libtorrent::torrent_info &info, ZvdBitset &filesOk, ZvdBitset &piecesOk,
    ZvdBitset &filesSome) const;
  bool getCheckedResumeInfo(zv::bytes &out, const libtorrent::torrent_info &info, const ZvdBitset &files,
    const ZvdBitset &pieces) const;
  bool getSeedingResumeInfo(zv::bytes &out, const libtorrent::torrent_info &info, const ZvdBitset &files) const;
  bool checkFilesResume(const ZvdBitset &updated, zv::bytes &out);

  // Before the torrent starts: the folder made ready, files copied from other installations.
  void prepareToDownload();
  bool tryStorageFile(uint64_t index, const ZvPath &target, bool &copying) const;
  // The files still to fetch, reported to the host, with the wait for its confirmation when asked for.
  void notifyDownload();
  ZvdStrings *getBrokenFiles(int64_t &total, int64_t &missing);
  void setAllPiecesComplete();
  // From host threads.
  void getNetStatus(Zovix2DownloaderNetStatus &out);
  ZvdPeersInfo *getPeersInfo() const;

  // The run: the torrent added with the project's storage, its alerts, states and completion.
  bool startTorrent();
  // Before the resume of the paused torrent: until libtorrent has taken its check's result.
  void waitCheckTaken();
  // True (logged, the resume file removed) when the project's storage does not take the record.
  bool resumeRefusedByStorage(const zv::bytes &record);
  void pauseTorrent(bool wait);
  void saveTorrentResume(bool wait);
  void stopTorrent();
  void addTrackers(ZvdLoader::TrackerType type);
  bool addHttpSeed(bool allowHighband);
  void forcePeersConnection(const ZvdEndpoints &peers);
  bool checkWritableTree() const;
  void filePrioToStartTorrent(std::vector<libtorrent::download_priority_t> &priorities) const;
  void manageFilesOnStart();
  void handleLtAlerts();
  bool waitLtAlert(const ZvEvent &event, uint32_t timeout);
  // start: the state the start-state check found, not a change libtorrent reported.
  void onLtStateChanged(int state, int prev, bool start = false);
  void fileCompleteAction(int storageIndex, bool checked);
  void onPieceFinished(int piece);
  void completeFinishedFiles();
  void flushCache();
  void cacheFlushedAction();
  void forceTorrentComplete();
  // Completion steps.
  void markFileComplete(uint32_t index);
  bool packCompleteAction(const zv::string &pack);
  bool torrentCompleteAction();
  void torrentComplete();
  void deleteTorrentResume(bool log);
  void onError(int code);
  void cleanupAfterDownload();
  void cleanupFolder(const ZvPath &folder, const ZvPathSet &keep, ZvPathSet *visited) const;
  const libtorrent::torrent_handle &getHandle() const { return handle; }

  // The HTTP-seed balancer and the metrics of the running torrent, driven by the status tick.
  void startSeedTick();
  void seedTickStep(int state);
  void stopSeedTick();
  // Gives the torrent a URL seed with its address resolved for the balancer.
  void addUrlSeed(const zv::string &url);
  // Null while no torrent runs.
  ZvdDownloadStats *getDownloadStats() const;

  // The torrent's files re-rooted under the game folder's last component, pads kept (called by init).
  void initTorrentStorage();
  bool addAdditionalFiles(ZvdBitset *added);
  bool getFileIdxToAdd(ZvdBitset &added) const;
  uint64_t getFileIdxByPath(const ZvPath &path) const;
  void removeReadOnlyFromFiles() const;
  void removeReadOnlyFromFile(const ZvPath &file) const;
  void removeObsoleteFiles();

  const ZvPath &getTorrentFolder() const;
  ZvPath getFilePathInGameOrCache(const ZvPath &manifestPath) const;
  ZvPath getFilePathInGameOrCache(const ZvPath &manifestPath, bool &inCache) const;

  const std::shared_ptr<libtorrent::torrent_info> &getTorrentInfo() const { return torrentInfo; }
  const libtorrent::file_storage &getTorrentLayout() const { return torrentLayout; }
  const PackFiles &getPackFiles() const { return packFiles; }

protected:
  std::shared_ptr<libtorrent::torrent_info> torrentInfo;
  bool seeding = false;
  // The action under way is known to be recorded: after an update's own call Download::action's has nothing
  // to do, as nothing removes the record before the files are complete.
  bool unfinishedRecorded = false;
  // Files the full check hashes whatever the fast check said of them (an update's changed files).
  ZvdBitset mustHash;
  libtorrent::file_storage torrentLayout;
  ZvEvent confirmationEvent;
  PackFiles packFiles;
  bool finishedSeen = false;
  bool downloadingSeen = false;
  bool completing = false;
  // What the final steps changed (files' times, archives unpacked, side files removed) that no sync has made
  // durable yet: synced before a completion is reported.
  ZvdSyncList finalSteps;
  bool stateCheckPending = false;
  // The last torrent state handled: libtorrent 2.0 also reports the states of a paused torrent, so the
  // start-state check may find one already handled.
  int lastLtState = -1;
  bool restartRequested = false;
  bool globalTrackersAdded = false;
  bool urlSeedAdded = false; // by the torrent's start
  int64_t bytesToDownload = 0;
  int32_t unpackError = 6;
  libtorrent::torrent_handle handle;
  ZvEvent resumeSaved, torrentRemoved, pauseState, pauseRequest, resumed;
  ZvTimer loopTimer;
  ZvStrISet handledPacks, donePacks, packsDoneDuringFlush;
  Zovix2DownloaderNetStatus netStatus = {};
  // Files this run reported complete (the model's status may come complete from an earlier check).
  ZvdBitset reportedFiles;
  std::shared_ptr<SeedTick> seedTick;
  // The network status is refilled here and read by host threads.
  std::mutex netStatusMutex;
  // While set, archive entries are only gathered (their targets relative to the game folder).
  ZvPathSet *unpackCollector = nullptr;
  // Archive path and entry name → the entry's target.
  zv::map<std::pair<zv::string, zv::string>, ZvPath> entryTargets;

private:
  void onLtEvent(const ZvdLtEvent &e);
  void writeResume(const libtorrent::add_torrent_params &params);
  void fillPackFiles();
  void removeObsoleteFile(const ZvPath &base, const ZvPath &path, zv::map<ZvPath, ZvPath> &touched) const;
};
