// The one downloader object of the process: the host's network settings, the BitTorrent session (created by
// the first download), the tracker lists, the known peers and the registered projects.
#pragma once
#include "zvd_constants.h"
#include "zvd_downloader.h"
#include "zvd_floodGuard.h"
#include "zvd_httpSeeds.h"
#include "zvd_installDb.h"
#include "zvd_ltAlertPump.h"
#include "zvd_project.h"
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/settings_pack.hpp>
#include <atomic>
#include <memory>
#include <mutex>

struct LtSettingInt
{
  int32_t id;
  int32_t value;
};

struct LtSettingBool
{
  int32_t id;
  bool value;
};

// Milliseconds of the monotonic clock, wrapping at 32 bits.
uint32_t zvd_mono_ms();

void init_lt_settings_int(libtorrent::settings_pack &pack, const LtSettingInt *rows, size_t count);
class ZvdDiskRegistry;
class ZvdCheckGate;
class LtDisk;
class ZvdDiskEvents;

void init_lt_settings_bool(libtorrent::settings_pack &pack, const LtSettingBool *rows, size_t count);

class ZvdLoader final : public IZovix2Downloader
{
public:
  enum TrackerType
  {
    TRACKERS_GLOBAL = 0,
    TRACKERS_LOCAL = 1,
    TRACKERS_SEEDER = 2,
  };

  ZvdLoader();
  ~ZvdLoader();

  void free() override { delete this; }
  bool getStats(Zovix2DownloaderStats *out) override;
  void enableStatsd(IZovix2DownloaderStats *sink) override;
  void addHttpSeed(const char *url, int tier) override;
  void addHighbandHttpSeed(const char *url) override;
  void forceHttpSeed(const char *url) override;
  void setLookupPorts(uint16_t from, uint16_t to) override;
  void setTrackers(const char **urls, unsigned count) override { addTrackers(TRACKERS_GLOBAL, urls, count); }
  void setLocalTrackers(const char **urls, unsigned count) override { addTrackers(TRACKERS_LOCAL, urls, count); }
  void setSeedTrackers(const char **urls, unsigned count) override { addTrackers(TRACKERS_SEEDER, urls, count); }
  void setBalancerSpeeds(unsigned minSpeed, unsigned goodSpeed) override;
  void setBalancerForeignCdnTimeout(unsigned seconds) override { balancerForeignTimeout = seconds; }
  void setBalancerFirstForeignCheckTimeout(unsigned seconds) override;
  void setSilentMode(bool on) override;
  void setSilentModeSettings(unsigned downloadLimit, unsigned connections) override;
  void addPeer(const char *host, int port) override;
  void setDHT(bool on) override;
  void setLSD(bool on) override;
  void setPeerExchange(bool on) override { peerExchange = on; }
  void setTorrentExchange(bool on) override { torrentExchange = on; }
  void setTrackerExchange(bool on) override { trackerExchange = on; }
  void setUTP(bool on) override;
  void setIncomingEncryption(bool on) override;
  void setOutcomingEncryption(bool on) override;
  void setEncryptionLevel(int level) override;
  void setPreferRc4(bool on) override;
  void setDownloadLimit(unsigned bytesPerSecond) override;
  void setUploadLimit(unsigned bytesPerSecond) override;
  IZovix2DownloaderProject *registerProject(const char *name, const char *folder,
    IZovix2DownloaderProjectCB *callback) override;

  // The session, created at the first call.
  libtorrent::session *getSession();
  bool hasSession() const;

  // The session stores every torrent through the LtDisk registered under its info-hash: a download registers
  // its project's storage, event queue and raw resume record (or none) before add_torrent and unregisters it
  // after remove_torrent. A torrent added without one gets a storage whose every job fails. resumeLoaded: the
  // storage has accepted and loaded the record itself, so the torrent's check takes it as it is. checkGate: the
  // check's result waits until the download opens it (ZvdCheckGate says why).
  void registerDisk(const libtorrent::sha1_hash &infoHash, LtDisk *disk, ZvdDiskEvents *events,
    const zv::bytes &resume, bool resumeLoaded = false, std::shared_ptr<ZvdCheckGate> checkGate = nullptr);
  void unregisterDisk(const libtorrent::sha1_hash &infoHash);
  // The alerts of a torrent: queued from registerDisk until unregisterDisk, taken by its download.
  zv::vector<ZvdLtEvent> takeAlerts(const libtorrent::sha1_hash &infoHash);

  // Outside the host's interface: UPnP and NAT-PMP are on for hosts; tests and the test host switch them off.
  void setPortMapping(bool on) { portMapping = on; }
  // Outside the host's interface: the address the session listens on ("0.0.0.0" for hosts).
  void setListenAddress(const zv::string &address) { listenAddress = address; }
  // Outside the host's interface: the public DHT bootstrap router.
  void setDhtRouter(const zv::string &host) { dhtRouter = host; }

  // Readers for the download actions.
  const zv::set<zv::string> &getTrackers(TrackerType type) const { return trackers[type]; }
  const ZvdEndpoints &getPeers() const { return peers; }
  ZvdHttpSeeds &getHttpSeeds() { return httpSeeds; }
  ZvdStorage &getInstallDb() { return installDb; }
  IZovix2DownloaderStats *getStatsSink() const { return stats; }
  // The sink as a reference, for readers that take it anew at every send.
  IZovix2DownloaderStats *const &getStatsSinkRef() const { return stats; }
  unsigned getDownloadLimit() const { return downloadLimit; }
  unsigned getUploadLimit() const { return uploadLimit; }
  unsigned getBalancerMinSpeed() const { return balancerMinSpeed; }
  unsigned getBalancerGoodSpeed() const { return balancerGoodSpeed; }
  unsigned getBalancerForeignTimeout() const { return balancerForeignTimeout; }
  unsigned getBalancerFirstForeignCheckTimeout() const { return balancerFirstForeignCheck; }
  bool getSilentMode() const { return silentMode; }
  bool getTrackerExchange() const { return trackerExchange; }
  uint16_t getPortFrom() const { return portFrom; }
  uint16_t getPortTo() const { return portTo; }
  int getEncryptionLevel() const { return encryptionLevel; }
  size_t projectCount() const { return projects.size(); }

private:
  void addTrackers(TrackerType type, const char **urls, unsigned count);
  void silentLimits(libtorrent::settings_pack &pack) const;
  void encryptionSettings(libtorrent::settings_pack &pack) const;
  void dhtSettings(libtorrent::settings_pack &pack) const;
  void apply(const libtorrent::settings_pack &pack);

  zv::map<zv::pair<zv::string, ZvPath>, ZvdProject *> projects;
  libtorrent::session *session = nullptr;
  mutable std::mutex sessionMutex;
  // The connection limit as the flood guard reads it, set with the session's.
  std::shared_ptr<ZvdFloodGuardSettings> guardSettings = std::make_shared<ZvdFloodGuardSettings>();
  // Shared with the session's disk I/O, which may outlive the loader's reference while the session closes.
  std::shared_ptr<ZvdDiskRegistry> diskRegistry;
  ZvdEndpoints peers;
  zv::set<zv::string> trackers[3];
  uint32_t startTime;
  ZvdHttpSeeds httpSeeds;
  ZvdStorage installDb;
  ZvdAlertPump alertPump;
  uint16_t portFrom = ZVD_DEFAULT_PORT_FROM, portTo = ZVD_DEFAULT_PORT_TO;
  bool dht = true;
  bool lsd = true;
  bool peerExchange = true;
  bool trackerExchange = false;
  bool torrentExchange = true;
  bool utp = true;
  bool incomingEncryption = false;
  bool outgoingEncryption = false;
  int encryptionLevel = 3;
  bool preferRc4 = false;
  unsigned balancerMinSpeed = 0, balancerGoodSpeed = 0;
  unsigned balancerForeignTimeout = 300;
  unsigned balancerFirstForeignCheck = 60;
  unsigned downloadLimit = 0;
  unsigned uploadLimit = 0;
  IZovix2DownloaderStats *stats = nullptr;
  bool silentMode = false;
  unsigned silentDownloadLimit = 0;
  unsigned silentConnections = 50;

  bool portMapping = true;
  zv::string listenAddress = "0.0.0.0";
  zv::string dhtRouter = ZVD_DHT_ROUTER;
};
