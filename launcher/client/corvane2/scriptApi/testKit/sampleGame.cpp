/*
 * Builds a small game on disk with its manifest, and serves it to downloaders from a torrent peer
 * and an HTTP server. build must succeed before the game is given to GameSeeds::add, which uses
 * its ti and seedRoot. The bytes kept in files are what installedIn later compares an installation
 * with.
 */
#include "sampleGame.h"
#include <zvd_testZip.h>
#include <zvd_zvpMaker.h>
#include <zovix2/zv_fs.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace launchertest
{
namespace
{
// A file that cannot be opened reads as an empty text, with no error.
std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &data)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return bool(out);
}
} // namespace

bool SampleGame::build(const std::string &root, const std::string &game_name, int game_version, std::string &error)
{
  name = game_name;
  version = game_version;
  seedRoot = root + "/v" + std::to_string(version);
  zvpPath = root + "/" + name + "_v" + std::to_string(version) + ".zvp";
  const std::string src = seedRoot + "/" + name;
  // The bytes differ by game name as well, so that two games never share content, and by process, so that a
  // test's downloader cannot be fed by the peers of the same game in a test running beside it.
  const int salt = int(std::hash<std::string>()(name) % 1000) + variant * 1000 + int(getpid() % 256);
  // Any version but 1 gets the later set. The salt leaves the version out, so versions 2 and 3 of
  // one game have the same bytes. Between 1 and 2, l2.bin stays the same, l1.bin keeps its 50000
  // bytes in length but changes content, and tex1.bin shrinks from 30000 to 11000.
  const bool first = version == 1;
  files = {
    {"readme.txt", zvdtest::pattern_bytes(first ? 20000 : 26000, salt + 1)},
    {"data/levels/l1.bin", zvdtest::pattern_bytes(50000, salt + (first ? 2 : 20))},
    {"data/levels/deep/l2.bin", zvdtest::pattern_bytes(7, salt + 3)},
    {"hd/tex1.bin", zvdtest::pattern_bytes(first ? 30000 : 11000, salt + 4)},
  };
  // The later version also brings a file, in a folder of its own.
  if (!first)
    files.push_back({"data/maps/m1.bin", zvdtest::pattern_bytes(24000, salt + 5)});
  for (const auto &[path, bytes] : files)
    if (!write_file(src + "/" + path, bytes))
    {
      error = "cannot write " + path;
      return false;
    }
  fs::create_directories(src + "/bin");
  if (!zvd_test_write_zip(ZvPath((src + "/bin/tools.zip").c_str()), {{"tools/run.sh", "echo run\n"}}))
  {
    error = "cannot write the archive";
    return false;
  }
  // The archive's bytes are known only once it is written, so they are read back and listed after
  // the loop that writes the other files.
  files.push_back({"bin/tools.zip", read_file(src + "/bin/tools.zip")});

  ZvdZvpMakeOptions o;
  o.project = name;
  o.version = std::to_string(version);
  // The patterns tag hd/tex1.bin and bin/tools.zip; the readme and the files below data stay
  // untagged.
  o.tags = {{"pack_hd", "", "hd/*"}, {"bin", "", "bin/*.zip"}};
  zv::string why;
  if (!zvd_make_zvp_file(ZvPath(src.c_str()), o, ZvPath(zvpPath.c_str()), why))
  {
    error = "manifest not built: " + std::string(why.c_str());
    return false;
  }
  const std::string bytes = read_file(zvpPath);
  libtorrent::error_code ec;
  // The manifest is parsed as a torrent from memory; with ec given, a parse failure is reported
  // there.
  ti = std::make_shared<libtorrent::torrent_info>(libtorrent::span<char const>(bytes.data(), long(bytes.size())), ec,
    libtorrent::from_span);
  if (ec)
  {
    error = "torrent not loaded: " + ec.message();
    return false;
  }
  return true;
}

bool SampleGame::placeManifest(const std::string &folder) const
{
  // The target name has no version, so placing version 2 replaces the manifest of version 1.
  return write_file(folder + "/" + name + ".zvp", read_file(zvpPath));
}

bool SampleGame::installedIn(const std::string &folder, std::string &why) const
{
  for (const auto &[path, bytes] : files)
  {
    const std::string full = folder + "/" + path;
    // Tested first because read_file gives "" for a missing file, which would be reported as
    // differing. Files in the folder that the game does not list go unnoticed.
    if (!fs::exists(full))
    {
      why = path + " is missing";
      return false;
    }
    if (read_file(full) != bytes)
    {
      why = path + " differs";
      return false;
    }
  }
  return true;
}

// Reaches only the peers added so far, so call it after add; a peer added later starts with its
// own limits.
void GameSeeds::throttle(int bytes_per_second)
{
  server.setFileRate(uint64_t(bytes_per_second));
  for (auto &peer : peers)
  {
    // Connections on this machine are in the local class, which has no limit of its own by default.
    for (auto id : {libtorrent::session::local_peer_class_id, libtorrent::session::global_peer_class_id})
    {
      // The class is read, changed and set back, so that its other settings stay as they were.
      libtorrent::peer_class_info info = peer->session.get_peer_class(id);
      info.upload_limit = bytes_per_second;
      peer->session.set_peer_class(id, info);
    }
  }
}

GameSeeds::GameSeeds() { started = server.start(); }

GameSeeds::~GameSeeds()
{
  peers.clear();
  server.stop();
}

bool GameSeeds::add(const SampleGame &game)
{
  // Version 2 of a game "g" is routed from /cdn/g/2/ to seedRoot, so its readme is at
  // /cdn/g/2/g/readme.txt.
  server.routeFolder("/cdn/" + game.name + "/" + std::to_string(game.version) + "/", game.seedRoot);
  peers.push_back(std::make_unique<zvdtest::PlainSeed>(game.ti, game.seedRoot));
  zvdtest::PlainSeed &peer = *peers.back();
  // Without a running server this fails at once, with no wait, though the peer stays in the list
  // and keeps its index.
  return started && zvdtest::wait_for([&peer] { return peer.handle.status().is_seeding; }, 10);
}
} // namespace launchertest
