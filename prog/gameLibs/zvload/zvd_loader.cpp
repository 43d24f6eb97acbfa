// The downloader object: settings, trackers, seeds, peers and projects.
#include "zvd_loader.h"
#include "zvd_diskIo.h"
#include "zvd_projectPoll.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/session.hpp>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

uint32_t zvd_mono_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in 64 bits and then cut to 32, so it starts again from 0 after about 49.7 days:
  // 5000000 seconds give 5000000000 ms, returned as 705032704.
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// How long getStats waits for the session's statistics report.
static constexpr uint32_t STATS_WAIT_MS = 2000;

// The host owns the object and releases it through free, which deletes it.
IZovix2Downloader *zovix2_create_downloader() { return new ZvdLoader; }

ZvdLoader::ZvdLoader() : diskRegistry(std::make_shared<ZvdDiskRegistry>()), startTime(zvd_mono_ms()) {}

void ZvdLoader::registerDisk(const libtorrent::sha1_hash &infoHash, LtDisk *disk, ZvdDiskEvents *events,
  const zv::bytes &resume, bool resumeLoaded, std::shared_ptr<ZvdCheckGate> checkGate)
{
  // The queue is opened before the sink is set, so the first event from the disk already has a
  // place to go.
  alertPump.open(infoHash);
  if (events)
    events->setSink([this, infoHash](const ZvdDiskEvent &e) {
      ZvdLtEvent le;
      le.type = ZVD_FILE_COMPLETE_ALERT;
      // Here the piece field carries the file's storage index, not a piece number.
      le.piece = e.storageIndex;
      alertPump.post(session, infoHash, le);
    });
  diskRegistry->add(infoHash, {disk, events, resume, resumeLoaded, std::move(checkGate)});
}

void ZvdLoader::unregisterDisk(const libtorrent::sha1_hash &infoHash)
{
  ZvdDiskRegistry::Entry e;
  // Undone in the order of registering: the sink is cleared first, so no later event is posted to
  // a closed queue. The events pointer must still be valid here.
  if (diskRegistry->find(infoHash, e) && e.events)
    e.events->setSink(nullptr);
  diskRegistry->remove(infoHash);
  alertPump.close(infoHash);
}

zv::vector<ZvdLtEvent> ZvdLoader::takeAlerts(const libtorrent::sha1_hash &infoHash)
{
  // Without a session only what is already queued is returned.
  if (libtorrent::session *s = getSession())
    alertPump.pump(*s);
  return alertPump.take(infoHash);
}

ZvdLoader::~ZvdLoader()
{
  // The projects are stopped first but deleted last: the session works on storages that belong to
  // them, so it must be gone before they are.
  for (auto &p : projects)
  {
    p.second->shutdown();
    p.second->shutdownActions();
  }
  // Signalled early, so the database thread can wind down while the session closes; the wait for
  // it comes when the member is destroyed.
  installDb.shutdown();
  if (session)
  {
    libtorrent::settings_pack pack;
    // Deleting a session waits for its last tracker announces. One-second timeouts keep a dead
    // tracker from holding up the exit.
    pack.set_int(libtorrent::settings_pack::tracker_completion_timeout, 1);
    pack.set_int(libtorrent::settings_pack::tracker_receive_timeout, 1);
    pack.set_int(libtorrent::settings_pack::stop_tracker_timeout, 1);
    session->apply_settings(pack);
    ZvDebug::out("Releasing LT session...");
    delete session;
    session = nullptr;
    ZvDebug::out("LT session deleted");
  }
  for (auto &p : projects)
    delete p.second;
  projects.clear();
}

bool ZvdLoader::getStats(Zovix2DownloaderStats *out)
{
  // Before the first download there is no session: the result is false and out stays untouched.
  if (!out || !session)
    return false;
  // The session's own totals, asked for now: a report takes one turn of libtorrent's network thread.
  const ZvdSessionTotals totals = alertPump.sessionTotals(*session, STATS_WAIT_MS);
  out->downloaded = totals.recvPayload;
  out->uploaded = totals.sentPayload;
  // Unsigned 32-bit difference: a wrapped counter still gives the time since the start.
  out->uptime = uint32_t(zvd_mono_ms() - startTime) / 1000u;
  return true;
}

void ZvdLoader::enableStatsd(IZovix2DownloaderStats *sink)
{
  // The sink is borrowed, not owned, so the host must keep it alive while downloads may send to
  // it.
  stats = sink;
  ZvDebug::out("Enabled statsd in zvload");
}

void ZvdLoader::addHttpSeed(const char *url, int tier)
{
  if (url && *url)
    httpSeeds.add(url, tier);
}

// This and forceHttpSeed go through addSeed because add would raise tiers 0 and -1 to 1.
void ZvdLoader::addHighbandHttpSeed(const char *url) { httpSeeds.addSeed(url ? url : "", 0); }
void ZvdLoader::forceHttpSeed(const char *url) { httpSeeds.addSeed(url ? url : "", -1); }

void ZvdLoader::setLookupPorts(uint16_t from, uint16_t to)
{
  // Only stored: a session that already runs is not told of new ports.
  portFrom = from;
  portTo = to;
}

// Adds to the list instead of replacing it, and the set drops repeats: {a, b} followed by {b, c}
// leaves a, b, c. A null array and null entries are skipped.
void ZvdLoader::addTrackers(TrackerType type, const char **urls, unsigned count)
{
  for (unsigned i = 0; urls && i < count; i++)
    if (urls[i])
      trackers[type].insert(urls[i]);
}

void ZvdLoader::setBalancerSpeeds(unsigned minSpeed, unsigned goodSpeed)
{
  balancerMinSpeed = minSpeed;
  balancerGoodSpeed = goodSpeed;
}

// Zero selects the default of 60 seconds.
void ZvdLoader::setBalancerFirstForeignCheckTimeout(unsigned seconds) { balancerFirstForeignCheck = seconds ? seconds : 60; }

void ZvdLoader::setSilentMode(bool on)
{
  // Stored first, because silentLimits gets nothing but the pack and reads the state from the
  // members.
  silentMode = on;
  ZvDebug::out("Silent mode %s", on ? "on" : "off");
  if (session)
  {
    libtorrent::settings_pack pack;
    silentLimits(pack);
    apply(pack);
  }
}

void ZvdLoader::setSilentModeSettings(unsigned limit, unsigned connections)
{
  // Only stored; a running session gets limits from setSilentMode, so call this before it.
  silentDownloadLimit = limit;
  silentConnections = connections;
}

void ZvdLoader::addPeer(const char *host, int port)
{
  if (!host || !*host)
    return;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // The lookup blocks the caller. A name that does not resolve to an IPv4 address adds no peer,
  // and of several addresses only the first is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return;
  const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  const libtorrent::address_v4 addr(ntohl(in->sin_addr.s_addr));
  freeaddrinfo(found);
  peers.insert(libtorrent::tcp::endpoint(addr, uint16_t(port)));
  // Projects that already exist get the whole set, not just the new peer.
  for (auto &p : projects)
    p.second->connectPeers(peers);
}

void ZvdLoader::setDHT(bool on)
{
  // Kept even without a session; as in the setters below, the pack is sent only when one is
  // running.
  dht = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    dhtSettings(pack);
    apply(pack);
  }
}

void ZvdLoader::setLSD(bool on)
{
  lsd = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    pack.set_bool(libtorrent::settings_pack::enable_lsd, on);
    apply(pack);
  }
}

void ZvdLoader::setUTP(bool on)
{
  utp = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    // One switch covers both directions, so uTP is never left on for only one of them.
    pack.set_bool(libtorrent::settings_pack::enable_outgoing_utp, on);
    pack.set_bool(libtorrent::settings_pack::enable_incoming_utp, on);
    apply(pack);
  }
}

void ZvdLoader::setIncomingEncryption(bool on)
{
  // The four encryption setters store their own field and then rebuild the whole group from the
  // members, so the field must be set before encryptionSettings runs.
  incomingEncryption = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    encryptionSettings(pack);
    apply(pack);
  }
}

void ZvdLoader::setOutcomingEncryption(bool on)
{
  outgoingEncryption = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    encryptionSettings(pack);
    apply(pack);
  }
}

void ZvdLoader::setEncryptionLevel(int level)
{
  encryptionLevel = level;
  if (session)
  {
    libtorrent::settings_pack pack;
    encryptionSettings(pack);
    apply(pack);
  }
}

void ZvdLoader::setPreferRc4(bool on)
{
  preferRc4 = on;
  if (session)
  {
    libtorrent::settings_pack pack;
    encryptionSettings(pack);
    apply(pack);
  }
}

void ZvdLoader::setDownloadLimit(unsigned limit)
{
  downloadLimit = limit;
  // The limit is in bytes per second: 5242880 is logged as 5.00 MB/sec. Zero means no limit to
  // libtorrent.
  ZvDebug::out("Set download limit to %u (%.2f MB/sec)", limit, limit / 1048576.0);
  if (session)
  {
    libtorrent::settings_pack pack;
    pack.set_int(libtorrent::settings_pack::download_rate_limit, int(limit));
    apply(pack);
  }
}

void ZvdLoader::setUploadLimit(unsigned limit)
{
  uploadLimit = limit;
  ZvDebug::out("Set upload limit to %u (%.2f MB/sec)", limit, limit / 1048576.0);
  if (session)
  {
    libtorrent::settings_pack pack;
    pack.set_int(libtorrent::settings_pack::upload_rate_limit, int(limit));
    apply(pack);
  }
}

IZovix2DownloaderProject *ZvdLoader::registerProject(const char *name, const char *folder,
  IZovix2DownloaderProjectCB *callback)
{
  if (!name || !*name || !folder || !*folder || !callback)
    return nullptr;
  const auto key = std::make_pair(zv::string(name), ZvPath(folder));
  auto it = projects.find(key);
  // The same name and folder give back the existing project, and the new callback is ignored. The
  // same name in another folder is a project of its own.
  if (it != projects.end())
    return it->second;
  installDb.loadProject(key.first);
  installDb.registerFolder(key.second, key.first);
  // usePoll is asked once, so the kind of project is fixed from here on.
  ZvdProject *project = callback->usePoll() ? new ZvdProjectPoll(*this, key.first, key.second, callback)
                                            : new ZvdProject(*this, key.first, key.second, callback);
  // The loader keeps ownership: the host gets a plain pointer that is valid until the loader is
  // destroyed.
  projects.emplace(key, project);
  return project;
}
