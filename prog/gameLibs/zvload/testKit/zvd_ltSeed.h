// Torrent peers for the downloader's tests: a loopback-only session, a manifest of files written by the test,
// and a plain session (libtorrent's own disk I/O) seeding it.
#pragma once
#include "zvd_testUtil.h"
#include "zvd_zvp.h"
#include <functional>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZvdLoader;

namespace zvdtest
{
// A session that keeps to this machine: loopback only, no DHT, LSD or port mapping.
libtorrent::session_params local_session_params();

// A downloader that keeps to this machine: no DHT, LSD or port mapping, listening on loopback.
ZvdLoader *local_loader();

// n bytes of a pattern that differs by seed.
std::string pattern_bytes(size_t n, int seed);

// A manifest of the files written below a folder, its model and its torrent.
struct LtManifest
{
  ZvdZvp zvp;
  std::shared_ptr<libtorrent::torrent_info> ti;
};

using FileList = std::vector<std::pair<std::string, size_t>>;

// Writes each file below dir/folder (file i holds pattern_bytes(size, i + seed)), with the time mtime unless it is
// 0, builds dir/"game.zvp" from the folder with the given piece length and loads it. False with the reason in
// error on failure.
bool make_lt_manifest(const TempDir &dir, const std::string &folder, const FileList &files, int seed,
  LtManifest &out, std::string &error, int64_t pieceLength = 16384, int64_t mtime = 0);

// Polls the condition every 20 ms for up to the given seconds.
bool wait_for(const std::function<bool()> &f, int seconds);

// True when every file of the manifest below folder has the manifest's size and SHA-1; else the first that
// differs in why.
bool files_match_manifest(const ZvdZvp &zvp, const std::string &folder, std::string &why);

// The pieces of the torrent whose bytes below folder (the game folder: paths without the torrent's name) match
// their hashes, and the bytes they cover outside pad files.
std::vector<int> good_pieces(const libtorrent::torrent_info &ti, const std::string &folder, int64_t &bytes);

// Connects the leech to the seed on 127.0.0.1:port once both torrents are ready, and again while it has no
// peer; true when it asked for the connection.
bool try_connect(const libtorrent::torrent_handle &seed, const libtorrent::torrent_handle &leech, int port);

// A plain session seeding a torrent from savePath (the files below savePath/<torrent name>), listening on the
// given port of 127.0.0.1 (0: one the system picks; port() is 0 when that port could not be had).
class PlainSeed
{
public:
  PlainSeed(std::shared_ptr<libtorrent::torrent_info> ti, const std::string &savePath, int listenPort = 0);
  ~PlainSeed();

  int port() const { return session.listen_port(); }
  // Connects leech to this seed (see try_connect).
  bool connect(const libtorrent::torrent_handle &leech) const { return try_connect(handle, leech, port()); }

  libtorrent::session session;
  libtorrent::torrent_handle handle;
};
} // namespace zvdtest
