// The downloader's public surface for its host: the factory, the downloader, project and callback interfaces,
// the structures that cross the boundary, and the project states and error codes shared with the host.
// Interfaces have no virtual destructors; objects handed to the host are released through their own free().
#pragma once
#include <zovix2/zv_stringResults.h>
#include <stdint.h>

#if defined(__has_include)
#if __has_include("zvd_zvpView.h")
#include "zvd_zvpView.h"
#endif
#endif

// Forward declarations are enough here, because the interfaces below pass these types by pointer.
class IZovix2Zvp;
class IZovix2ZvpFile;

// Plain data with its text stored inline, so a copy owns everything it needs. The layout is shared
// with the host: adding, moving or resizing a field requires both sides to be built with the same
// header.
struct Zovix2DownloaderPeerInfo
{
  // Room for 31 characters and a terminating null; longer text has to be cut by whoever fills it
  // in.
  char address[32];
  uint32_t port;
  int32_t downloadSpeed;
  int32_t uploadSpeed;
  // The totals are 64-bit because a game's traffic soon passes the 2 GiB that an int32_t can
  // count; the speeds above are 32-bit.
  int64_t totalDownloaded;
  int64_t totalUploaded;
  // Separate flags rather than one value: libtorrent can learn of the same peer from several
  // sources, so more than one may be true.
  bool fromTracker, fromDht, fromPex, fromLsd, fromResumeData;
  bool choked, remoteChoked, localConnection, queued, connecting, handshake, onParole, snubbed, holepunched, seed;
  int32_t failCount;
  char client[512];
  int32_t connectionKind; // 0 TCP, 1 uTP, 2 web seed, 3 HTTP seed
  int32_t sendQuota;
  int32_t downloadRatePeak;
  int32_t rtt;
};

// The protected destructor makes delete through this pointer a compile error, so the holder gives
// the list back with free(). Valid indexes for at() are below count(), and an empty list has none.
class IZovix2DownloaderPeers
{
public:
  virtual unsigned count() = 0;
  virtual const Zovix2DownloaderPeerInfo *at(unsigned i) = 0;
  virtual void free() = 0;

protected:
  ~IZovix2DownloaderPeers() = default;
};

struct Zovix2DownloaderNetStatus
{
  float progress;
  bool paused;
  int64_t torrentSize;
  int64_t rest;
  int64_t total;
  int64_t downloaded;
  int64_t uploaded;
  int32_t numPeers;
  int32_t p2pPeers;
  int32_t webSeeds;
  int64_t uploadSpeed;
  int64_t p2pSpeed;
  int64_t webSpeed;
  int64_t eta;
  int64_t activeTime;
  int64_t finishedTime;
  int64_t seedingTime;
};

struct Zovix2DownloaderStats
{
  int64_t downloaded;
  int64_t uploaded;
  uint64_t uptime;
};

// Both pointers are borrowed for the duration of a sink call. ZvdDownloadStats::counter builds its
// tag on the stack, so a sink that queues metrics has to copy the texts.
struct ZvdStatTag
{
  const char *name;
  const char *value;
};

// Metrics sink of the host; it may be called from several threads at once.
class IZovix2DownloaderStats
{
public:
  // Without tags the call comes with tags null and tagCount 0, so an implementation must go by the
  // count before it reads the array.
  virtual void counter(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) = 0;
  // The download speed gauges arrive in whole KiB per second, and the tags are null with a count
  // of 0 as for an untagged counter.
  virtual void gauge(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) = 0;
  virtual void time(const char *name, float value, const ZvdStatTag *tags, unsigned tagCount) = 0;

protected:
  ~IZovix2DownloaderStats() = default;
};

// The host must implement the pure callbacks. Those without "= 0" have a default, so hosts that
// don't override them still build; making one pure would break those hosts.
class IZovix2DownloaderProjectCB
{
public:
  // The fast check casts a manifest file's stored unpackType straight to this enum, so renumbering
  // would change what those stored numbers mean. Entries of type UNPACK_EXE are also marked
  // executable.
  enum UnpackType : int
  {
    UNPACK_NONE = 0,
    UNPACK_BIN = 1,
    UNPACK_EXE = 2,
    UNPACK_SIGN = 3,
    UNPACK_APP = 4,
  };

  virtual void onProjectState(int state, int prev) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onNetworkStatus(const Zovix2DownloaderNetStatus *status) = 0;
  virtual void onPackComplete(const char *pack) = 0;
  virtual void onFileComplete(const char *path);
  virtual void onActionTerminated() = 0;
  virtual void onBrokenFiles(IZovix2Strings *files) = 0;
  virtual void onFilesCheckDone() = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onError(int code) = 0;
  virtual void onTorrentPause(bool paused) = 0;
  virtual void onFilesToDownload(IZovix2Strings *files) = 0;
  virtual void onDownloadSize(int64_t missingBytes, int64_t selectedBytes);
  virtual void onOldZvpUpdateFiles(IZovix2Strings *files);
  // Null keeps the target; a result's text replaces it and the downloader frees the result.
  virtual IZovix2String *onFileUnpack(const char *target, const char *entryName, UnpackType type);
  virtual bool usePoll() const;

protected:
  ~IZovix2DownloaderProjectCB() = default;
};

// There is no free() here and the destructor is protected, so a host can't release a project by
// itself. Calls go through the table of virtual functions: a method inserted in the middle shifts
// those after it and breaks a host built with the older order.
class IZovix2DownloaderProject
{
public:
  // These values are repeated as plain constants at the end of the header, so a new state needs an
  // entry there too.
  enum State : int
  {
    ZV2_STATE_UNKNOWN = 0,
    ZV2_STATE_CHECKING = 1,
    ZV2_STATE_PREPARING = 2,
    ZV2_STATE_COPYING = 3,
    ZV2_STATE_DOWNLOADING = 4,
    ZV2_STATE_DONE = 5,
    ZV2_STATE_SEEDING = 6,
    ZV2_STATE_DOWNLOADING_ZVP = 7,
    ZV2_STATE_PATCH_PREPARING = 8,
    ZV2_STATE_PATCH_GAMERES = 9,
    ZV2_STATE_PATCH_TEX = 10,
    ZV2_STATE_PATCH_FINISHING = 11,
  };

  // Codes 3 and 8 have no name: they reach the host as plain integers.
  enum Error : int
  {
    // The codes double as indexes into the metric names in ZvdDownloadStats::countError, so they
    // can't be renumbered alone: 5 must stay "disk". Codes 3 and 8 are taken there by "running"
    // and "network", so a new error shouldn't reuse them.
    ZV2_ERROR_UNKNOWN = 0,
    ZV2_ERROR_ACCESS_RIGHTS = 1,
    ZV2_ERROR_SPACE = 2,
    ZV2_ERROR_ZVP = 4,
    ZV2_ERROR_DISK = 5,
    ZV2_ERROR_UNPACKING_ARCHIVE = 6,
    ZV2_ERROR_FILE_LOCKED = 7,
    ZV2_ERROR_ZVP_ACCESS = 9,
    ZV2_ERROR_NO_ZVP_DOWNLOADED = 10,
  };

  enum FastCheckFileTime : int
  {
    // A file of the right size but the wrong time counts as broken.
    FILE_TIME_CHECK = 0,
    // A wrong time is logged and the file is otherwise accepted; its archive entries are still
    // checked, times included.
    FILE_TIME_IGNORE = 1,
    // A wrong time is overwritten with the manifest's time, and the check then goes on as if it
    // had matched.
    FILE_TIME_FORCE = 2,
  };

  virtual int getState() const = 0;
  virtual bool getNetStatus(Zovix2DownloaderNetStatus *out) const = 0;
  // The returned list is the caller's to release with its free().
  virtual IZovix2DownloaderPeers *getPeersInfo() const = 0;
  virtual IZovix2Zvp *getZvp() = 0;
  virtual const char *getZvpPath() const = 0;
  virtual bool poll() = 0;
  virtual void stop() = 0;
  virtual void shutdown() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool isPaused() const = 0;
  // Calls stop() before it adds the check as a new action, so asking for a check also ends what
  // was under way.
  virtual void checkFilesFast() = 0;
  virtual void download() = 0;
  virtual bool downloadFiles(const char *const *paths, unsigned count) = 0;
  virtual void update() = 0;
  virtual void seed() = 0;
  virtual void uninstall() = 0;
  virtual void purify(const char **keepPaths, unsigned count) = 0;
  virtual void purifyEx(const char **purify_masks, unsigned pm_cnt, const char **ignoreMasks, unsigned ignoreCount) = 0;
  virtual void confirmDownload() = 0;
  virtual void setCacheFolder(const char *folder) = 0;
  // The fast check looks here for "*.rq2" pack requests and their ".ver" files; with an empty path
  // or a missing folder it skips that part.
  virtual void setPacksFolder(const char *packs_folder) = 0;
  // May be called while a fast check runs: the check looks up the enabled packs under the
  // project's lock.
  virtual void enablePack(const char *pack) = 0;
  virtual void enableTag(const char *tag) = 0;
  virtual void enableAllPacks() = 0;
  virtual void setPackPriority(const char *pack, unsigned priority) = 0;
  virtual int64_t getPackFilesSize(const char *pack) = 0;
  virtual int64_t getPacksFilesSize(const char **packs, unsigned count) = 0;
  virtual void downloadOnlyChangedFiles() = 0;
  virtual void downloadOnlyPackFiles() = 0;
  // Read once when a check starts, so a change made during a check applies to the next one. While
  // an update is unfinished the check uses FILE_TIME_CHECK whatever is set here.
  virtual void setFileTimeInFastCheck(FastCheckFileTime mode) = 0;
  virtual void forceWin32Platform() = 0;
  virtual void disableSparseMode() = 0;
  virtual void addUnpackPlatform(const char *platform) = 0;
  virtual void resetFastCheckResult() = 0;
  virtual void needDownloadConfirmation() = 0;
  virtual void setOldZvpPath(const char *path) = 0;
  virtual void ignoreRunningProcess(const char *path) = 0;
  virtual void useSamePacks(IZovix2DownloaderProject *other) = 0;
  virtual void addCleanupMask(const char *mask) = 0;
  virtual void addCleanupIgnoreMask(const char *mask) = 0;
  virtual const char *getErrorDesc() = 0;
  virtual void getFilesToResPatch() = 0;
  virtual bool stopCurrentAction() = 0;

protected:
  ~IZovix2DownloaderProject() = default;
};

class IZovix2Downloader
{
public:
  virtual void free() = 0;
  virtual bool getStats(Zovix2DownloaderStats *out) = 0;
  // The sink has no free() and a protected destructor, so it stays the host's property and must
  // live as long as it is set here.
  virtual void enableStatsd(IZovix2DownloaderStats *sink) = 0;
  virtual void addHttpSeed(const char *url, int tier) = 0;
  virtual void addHighbandHttpSeed(const char *url) = 0;
  virtual void forceHttpSeed(const char *url) = 0;
  virtual void setLookupPorts(uint16_t from, uint16_t to) = 0;
  virtual void setTrackers(const char **urls, unsigned count) = 0;
  virtual void setLocalTrackers(const char **urls, unsigned count) = 0;
  virtual void setSeedTrackers(const char **urls, unsigned count) = 0;
  // Each speed is capped by a nonzero download limit when a download's balancer is created: a
  // goodSpeed of 900000 with a limit of 300000 becomes 300000.
  virtual void setBalancerSpeeds(unsigned minSpeed, unsigned goodSpeed) = 0;
  virtual void setBalancerForeignCdnTimeout(unsigned seconds) = 0;
  virtual void setBalancerFirstForeignCheckTimeout(unsigned seconds) = 0;
  virtual void setSilentMode(bool on) = 0;
  virtual void setSilentModeSettings(unsigned downloadLimit, unsigned connections) = 0;
  virtual void addPeer(const char *host, int port) = 0;
  virtual void setDHT(bool on) = 0;
  virtual void setLSD(bool on) = 0;
  virtual void setPeerExchange(bool on) = 0;
  virtual void setTorrentExchange(bool on) = 0;
  virtual void setTrackerExchange(bool on) = 0;
  virtual void setUTP(bool on) = 0;
  virtual void setIncomingEncryption(bool on) = 0;
  virtual void setOutcomingEncryption(bool on) = 0;
  virtual void setEncryptionLevel(int level) = 0;
  virtual void setPreferRc4(bool on) = 0;
  // A value of 0 is taken as no limit when the balancer's speeds are capped.
  virtual void setDownloadLimit(unsigned bytesPerSecond) = 0;
  virtual void setUploadLimit(unsigned bytesPerSecond) = 0;
  // The callback stays the host's, as this interface gives no way to release it, and it has to
  // outlive its use by the project.
  virtual IZovix2DownloaderProject *registerProject(const char *name, const char *folder,
    IZovix2DownloaderProjectCB *callback) = 0;

protected:
  ~IZovix2Downloader() = default;
};

// What was under way in a game folder when its downloader last stopped, read from the record beside the
// manifest (getZvpPath): ZV2_UNFINISHED_NONE, ZV2_UNFINISHED_INSTALL (no install completed since the manifest
// came) or ZV2_UNFINISHED_UPDATE (an installed game being updated or repaired). The record is written when an
// install or update starts and removed when it completes, so a host can name the next step after a restart.
enum : int
{
  // A separate set of numbers from the states and errors: 1 is an unfinished install here, but
  // also the value of ZV2_STATE_CHECKING and of ZV2_ERROR_ACCESS_RIGHTS.
  ZV2_UNFINISHED_NONE = 0,
  ZV2_UNFINISHED_INSTALL = 1,
  ZV2_UNFINISHED_UPDATE = 2,
};
int zovix2_unfinished_action(const char *zvpPath);

// A new downloader with its defaults and no BitTorrent session yet; released with free().
IZovix2Downloader *zovix2_create_downloader();

// Shared with the host's scripts: the project states and error codes as plain constants.
enum : int
{
  // Each constant takes its value from the interface's enum, so the two can't drift apart, but a
  // newly added name doesn't appear here by itself.
  ZV2_STATE_UNKNOWN = IZovix2DownloaderProject::ZV2_STATE_UNKNOWN,
  ZV2_STATE_CHECKING = IZovix2DownloaderProject::ZV2_STATE_CHECKING,
  ZV2_STATE_PREPARING = IZovix2DownloaderProject::ZV2_STATE_PREPARING,
  ZV2_STATE_COPYING = IZovix2DownloaderProject::ZV2_STATE_COPYING,
  ZV2_STATE_DOWNLOADING = IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING,
  ZV2_STATE_DONE = IZovix2DownloaderProject::ZV2_STATE_DONE,
  ZV2_STATE_SEEDING = IZovix2DownloaderProject::ZV2_STATE_SEEDING,
  ZV2_STATE_DOWNLOADING_ZVP = IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING_ZVP,
  ZV2_STATE_PATCH_PREPARING = IZovix2DownloaderProject::ZV2_STATE_PATCH_PREPARING,
  ZV2_STATE_PATCH_GAMERES = IZovix2DownloaderProject::ZV2_STATE_PATCH_GAMERES,
  ZV2_STATE_PATCH_TEX = IZovix2DownloaderProject::ZV2_STATE_PATCH_TEX,
  ZV2_STATE_PATCH_FINISHING = IZovix2DownloaderProject::ZV2_STATE_PATCH_FINISHING,

  // Errors and states overlap in value: 4 is both ZV2_STATE_DOWNLOADING and ZV2_ERROR_ZVP. A bare
  // number therefore has meaning only together with the callback or method it came from.
  ZV2_ERROR_UNKNOWN = IZovix2DownloaderProject::ZV2_ERROR_UNKNOWN,
  ZV2_ERROR_ACCESS_RIGHTS = IZovix2DownloaderProject::ZV2_ERROR_ACCESS_RIGHTS,
  ZV2_ERROR_SPACE = IZovix2DownloaderProject::ZV2_ERROR_SPACE,
  ZV2_ERROR_ZVP = IZovix2DownloaderProject::ZV2_ERROR_ZVP,
  ZV2_ERROR_DISK = IZovix2DownloaderProject::ZV2_ERROR_DISK,
  ZV2_ERROR_UNPACKING_ARCHIVE = IZovix2DownloaderProject::ZV2_ERROR_UNPACKING_ARCHIVE,
  ZV2_ERROR_FILE_LOCKED = IZovix2DownloaderProject::ZV2_ERROR_FILE_LOCKED,
  ZV2_ERROR_ZVP_ACCESS = IZovix2DownloaderProject::ZV2_ERROR_ZVP_ACCESS,
  ZV2_ERROR_NO_ZVP_DOWNLOADED = IZovix2DownloaderProject::ZV2_ERROR_NO_ZVP_DOWNLOADED,
};
