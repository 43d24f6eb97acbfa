// Sample games of the launcher's tests and their seeds. A game has nested folders, files of the content pack
// "hd" and the archive bin/tools.zip tagged "bin"; version 2 changes the bytes of one file, grows one, shrinks
// one of the pack and adds one in a new folder. Each version's files sit below <root>/v<version>/<name>, its
// manifest in <root>/<name>_v<version>.zvp. The seeds are a plain libtorrent peer per version and one HTTP
// server whose folder routes serve every version under /cdn/<name>/<version>/ (a forced HTTP seed of base /cdn
// gets the project and version appended).
#pragma once
#include <loopbackServer/loopback_server.h>
#include <zvd_ltSeed.h>
#include <libtorrent/torrent_info.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace launchertest
{
class SampleGame
{
public:
  // Writes the files and the manifest; false with the reason in error.
  bool build(const std::string &root, const std::string &name, int version, std::string &error);

  // Copies the manifest to <folder>/<name>.zvp, where the game's project looks for it.
  bool placeManifest(const std::string &folder) const;
  // True when each of the game's files below folder has its bytes; else the first that differs in why.
  bool installedIn(const std::string &folder, std::string &why) const;

  std::string name;
  int version = 0;
  // Set before build: games of one name and version but another variant have other bytes, so other torrents.
  int variant = 0;
  std::string zvpPath;
  // The folder the seeds serve from: it holds <name>/ with the files.
  std::string seedRoot;
  // Relative path and bytes of every file of the manifest.
  std::vector<std::pair<std::string, std::string>> files;
  std::shared_ptr<libtorrent::torrent_info> ti;
};

class GameSeeds
{
public:
  GameSeeds();
  ~GameSeeds();
  // Starts a peer seeding the game and routes the game's version on the HTTP server; false when the peer does
  // not reach seeding within ten seconds.
  bool add(const SampleGame &game);
  // Every source sends at most this fast (0: as fast as it can): the peers' loopback connections and the HTTP
  // server's file bodies.
  void throttle(int bytes_per_second);
  // The port of the peer of the game added as the index-th.
  int peerPort(size_t index) const { return peers[index]->port(); }
  // The base URL to give as a forced HTTP seed.
  std::string httpSeedBase() const { return server.url("/cdn"); }

  loopback::Server server;
  std::vector<std::unique_ptr<zvdtest::PlainSeed>> peers;
  bool started = false;
};
} // namespace launchertest
