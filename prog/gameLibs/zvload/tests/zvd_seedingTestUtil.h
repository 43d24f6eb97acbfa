// Shared by the seeding guard tests: the installed game seeded by a downloader on loopback, and a plain session
// that fetches it from there.
#pragma once
#include "zvd_downloadTestUtil.h"
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <chrono>

namespace zvdtest
{
// The game written below dir/"game" with its manifest beside its files, registered and seeded by a local
// downloader; stopped and freed at the end.
class SeedingGame
{
public:
  ~SeedingGame()
  {
    if (project)
      project->stop();
    if (loader)
      loader->free();
  }
  bool start(const FileList &files, std::string &why, int64_t pieceLength = 65536)
  {
    if (!make_lt_manifest(d, "game", files, 7, m, why, pieceLength))
      return false;
    d.write("game/game.zvp", d.read("game.zvp"));
    loader = local_loader();
    project = loader->registerProject("game", (d / "game").c_str(), &host);
    if (!project)
      return why = "not registered", false;
    project->seed();
    if (!wait_for([&] { return project->getState() == ZV2_STATE_SEEDING; }, 60))
      return why = "not seeding", false;
    port = uint16_t(loader->getSession()->listen_port());
    return true;
  }

  TempDir d;
  LtManifest m;
  RecordingHost host;
  ZvdLoader *loader = nullptr;
  IZovix2DownloaderProject *project = nullptr;
  uint16_t port = 0;
};

// A plain libtorrent session on 127.0.0.1 that fetches the game from the seeding downloader.
class Leech
{
public:
  Leech() : session(local_session_params()) {}
  // Fetches the game into folder within the seconds, connecting again while it has no peer; true when every
  // file arrived right (why tells otherwise). firstByteMs: when its first byte of the game came, from the start.
  bool fetch(const SeedingGame &seed, const std::string &folder, int seconds, std::string &why,
    long *firstByteMs = nullptr)
  {
    const auto start = std::chrono::steady_clock::now();
    libtorrent::add_torrent_params p;
    p.ti = seed.m.ti;
    p.save_path = folder;
    libtorrent::torrent_handle h = session.add_torrent(p);
    const auto seedAt = libtorrent::tcp::endpoint(libtorrent::make_address("127.0.0.1"), seed.port);
    wait_for([&] {
      const libtorrent::torrent_status s = h.status();
      if (s.num_peers == 0)
        h.connect_peer(seedAt);
      if (firstByteMs && *firstByteMs < 0 && s.total_payload_download > 0)
        *firstByteMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start).count());
      return s.is_seeding;
    }, seconds);
    const bool whole = h.status().is_seeding && files_match_manifest(seed.m.zvp, folder + "/game", why);
    if (!h.status().is_seeding)
      why = "not complete in time";
    return whole;
  }

  libtorrent::session session;
};
} // namespace zvdtest
