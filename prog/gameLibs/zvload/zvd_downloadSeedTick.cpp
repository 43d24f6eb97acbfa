// The download's HTTP-seed balancer and statistics on the run's 1-second status tick: the torrent's peer
// list read once, each URL-seed connection matched to its seed by the address it connects to.
#include "zvd_download.h"
#include "zvd_downloadStats.h"
#include "zvd_peerBalancer.h"
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>

namespace lt = libtorrent;

namespace
{
// Forwards seed changes to the torrent and mirrors them in the address table that seedTickStep
// searches. Both constructor arguments are kept by reference, so the handle and the table must
// outlive this object.
class HandleSeeds final : public IZvdTorrentSeeds
{
public:
  HandleSeeds(const lt::torrent_handle &handle, ZvdSeedAddresses &addresses) : handle(handle), addresses(addresses) {}
  void addUrlSeed(const zv::string &url) override
  {
    // The address goes in before libtorrent can connect and comes out after the seed is removed,
    // so a connection seen in between can still be matched to its url.
    addresses.add(url);
    handle.add_url_seed(url);
  }
  void removeUrlSeed(const zv::string &url) override
  {
    handle.remove_url_seed(url);
    addresses.remove(url);
  }
  void addTracker(const zv::string &url) override { handle.add_tracker(lt::announce_entry(url)); }

private:
  const lt::torrent_handle &handle;
  ZvdSeedAddresses &addresses;
};

// A limit of 0 means unlimited: limited(500, 0) gives 500 and limited(500, 200) gives 200. Without
// the cap the balancer would expect a speed that the download limit rules out.
uint64_t limited(unsigned speed, unsigned limit) { return limit != 0 && limit < speed ? limit : speed; }
} // namespace

struct ZvdProject::Download::SeedTick
{
  SeedTick(ZvdProject::Download &d, ZvdLoader &loader, const ZvdZvp &zvp) :
    seeds(d.getHandle(), addresses),
    stats(loader.getStatsSinkRef(), loader.getTrackers(ZvdLoader::TRACKERS_SEEDER), seeds),
    balancer(seeds, zvp.project, zvp.version, loader.getHttpSeeds(),
      limited(loader.getBalancerMinSpeed(), loader.getDownloadLimit()),
      limited(loader.getBalancerGoodSpeed(), loader.getDownloadLimit()), loader.getBalancerForeignTimeout(),
      loader.getBalancerFirstForeignCheckTimeout(), &stats)
  {
  }
  // Declaration order matters: seeds refers to addresses, stats and balancer are built on seeds,
  // and balancer gets a pointer to stats. Destruction runs in reverse, so the users go before what
  // they use.
  ZvdSeedAddresses addresses;
  HandleSeeds seeds;
  ZvdDownloadStats stats;
  PeerBalancer balancer;
};

void ZvdProject::Download::startSeedTick()
{
  seedTick = std::make_shared<SeedTick>(*this, project.getLoader(), project.getModel());
}

void ZvdProject::Download::stopSeedTick() { seedTick.reset(); }

// Null while no tick is running. Ask again after a stop instead of keeping the pointer, since it
// points into the SeedTick.
ZvdDownloadStats *ZvdProject::Download::getDownloadStats() const { return seedTick ? &seedTick->stats : nullptr; }

void ZvdProject::Download::addUrlSeed(const zv::string &url)
{
  urlSeedAdded = true;
  if (seedTick)
  {
    seedTick->seeds.addUrlSeed(url);
    seedTick->balancer.addKnownSeed(url);
  }
  else
    handle.add_url_seed(url);
}

void ZvdProject::Download::seedTickStep(int state)
{
  if (!seedTick || !handle.is_valid())
    return;
  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  ZvdPeerSpeeds speeds;
  speeds.reserve(peers.size());
  for (const lt::peer_info &p : peers)
  {
    ZvdPeerSpeed s;
    s.urlSeed = p.connection_type == lt::peer_info::web_seed;
    if (s.urlSeed)
      s.url = seedTick->addresses.find(p.ip);
    // libtorrent's speed is a signed int; a negative value cast straight to uint64_t would become
    // huge.
    s.downSpeed = uint64_t(p.payload_down_speed > 0 ? p.payload_down_speed : 0);
    speeds.push_back(std::move(s));
  }
  // The statistics first: the balancer's gauges go through them.
  seedTick->stats.tick(state, speeds);
  seedTick->balancer.tick(state, speeds);
}
