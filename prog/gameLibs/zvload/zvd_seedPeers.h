// What the peer balancer and the download statistics see of their torrent once a second (one speed per
// peer connection) and what they may do to it. The download action fills the samples from libtorrent's
// peer list and acts on the torrent's handle; tests give both by hand.
#pragma once
#include <zovix2/zv_types.h>
#include <libtorrent/socket.hpp>
#include <stdint.h>

struct ZvdPeerSpeed
{
  bool urlSeed = false; // a URL-seed (HTTP) connection
  zv::string url;       // the URL seed it belongs to; empty when its address matches none
  uint64_t downSpeed = 0;
};
using ZvdPeerSpeeds = zv::vector<ZvdPeerSpeed>;

class IZvdTorrentSeeds
{
public:
  virtual void addUrlSeed(const zv::string &url) = 0;
  virtual void removeUrlSeed(const zv::string &url) = 0;
  virtual void addTracker(const zv::string &url) = 0;

protected:
  ~IZvdTorrentSeeds() = default;
};

// The addresses of a torrent's URL seeds, resolved when each seed is added: libtorrent's peer list names a
// URL-seed connection only by the address and port it is connected to.
class ZvdSeedAddresses
{
public:
  using Endpoints = zv::vector<libtorrent::tcp::endpoint>;

  // Resolves the URL's host and port (the scheme's port when none is given); false, logged, when the host
  // does not resolve. The seed is kept either way, so it can still be removed.
  bool add(const zv::string &url);
  void set(const zv::string &url, const Endpoints &endpoints) { seeds[url] = endpoints; }
  void remove(const zv::string &url) { seeds.erase(url); }
  // The first seed in URL order with that address and port; empty when none has it.
  zv::string find(const libtorrent::tcp::endpoint &ep) const;
  size_t size() const { return seeds.size(); }

private:
  zv::map<zv::string, Endpoints> seeds;
};

// The URL's host as metric names carry it, any user-info dropped first so no credential reaches them.
zv::string zvd_url_metric_host(const zv::string &url);

// The host and port a URL connects to: user-info dropped, brackets of an IPv6 literal removed, the port
// 443 for "https" and 80 otherwise when the URL has none. False when the URL has no host or a bad port.
bool zvd_url_host_port(const zv::string &url, zv::string &host, uint16_t &port);
