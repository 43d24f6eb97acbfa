/*
 * Sets up loopback torrent tests: it writes patterned files, turns them into a manifest, and seeds
 * them from a plain session to a leech. A test first fills a folder through make_lt_manifest,
 * hands the resulting torrent to PlainSeed, then polls try_connect until both ends are ready.
 * Afterwards files_match_manifest judges the leech's folder file by file, and good_pieces judges
 * it piece by piece. The helpers share no state; the manifest and the folder on disk link them.
 */
#include "zvd_ltSeed.h"
#include "zvd_loader.h"
#include "zvd_zvpMaker.h"
#include "zvd_zvpParse.h"
#include "zvd_fileUtils.h"
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>
#include <chrono>
#include <stdio.h>
#include <strings.h>
#include <thread>

namespace lt = libtorrent;

namespace zvdtest
{
ZvdLoader *local_loader()
{
  // The cast is unchecked, so it relies on the factory creating a ZvdLoader.
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  l->setDHT(false);
  l->setLSD(false);
  l->setPortMapping(false);
  l->setListenAddress("127.0.0.1");
  l->setLookupPorts(0, 0);
  return l;
}

lt::session_params local_session_params()
{
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  pack.set_int(lt::settings_pack::alert_mask,
    int(lt::alert_category::status | lt::alert_category::error | lt::alert_category::piece_progress |
      lt::alert_category::storage));
  return lt::session_params(pack);
}

std::string pattern_bytes(size_t n, int seed)
{
  // With seed 1 the bytes run 7, 138, 13: the third is 2 * 131 + 7 = 269, cut to 8 bits. The
  // pattern repeats every 256 bytes.
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = char((i * 131 + size_t(seed) * 7) & 0xFF);
  return s;
}

bool make_lt_manifest(const TempDir &dir, const std::string &folder, const FileList &files, int seed,
  LtManifest &out, std::string &error, int64_t pieceLength, int64_t mtime)
{
  for (size_t i = 0; i < files.size(); ++i)
  {
    // The time is set after the write, which would otherwise replace it; the manifest is built
    // last because it reads sizes, hashes and times from disk.
    dir.write(folder + "/" + files[i].first, pattern_bytes(files[i].second, int(i) + seed));
    if (mtime != 0 && !ZvFs::setFileTime(ZvPath(dir / (folder + "/" + files[i].first)), mtime))
      return error = "time of " + files[i].first + " not set", false;
  }
  zv::string why;
  // The manifest goes into dir rather than the scanned folder, so a later build does not list it
  // as a game file.
  const ZvPath zvpPath(dir / "game.zvp");
  ZvdZvpMakeOptions options;
  options.pieceLength = pieceLength;
  if (!zvd_make_zvp_file(ZvPath(dir / folder), options, zvpPath, why))
  {
    error = "manifest not built: " + std::string(why.c_str());
    return false;
  }
  out.zvp = ZvdZvp();
  if (!zvd_parse_zvp(zvpPath, out.zvp, 0))
  {
    error = "manifest not parsed";
    return false;
  }
  zv::bytes bytes;
  if (!ZvFs::loadFile(zvpPath, bytes))
  {
    error = "manifest not read";
    return false;
  }
  lt::error_code ec;
  // Parsed from the same file as out.zvp, so the model and the torrent describe one manifest.
  out.ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), ec,
    lt::from_span);
  if (ec)
  {
    error = "torrent not loaded: " + ec.message();
    return false;
  }
  return true;
}

bool wait_for(const std::function<bool()> &f, int seconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until)
  {
    if (f())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check catches a condition that came true during the final sleep, and gives a zero
  // time-out its single try.
  return f();
}

bool files_match_manifest(const ZvdZvp &zvp, const std::string &folder, std::string &why)
{
  for (const ZvdZvp::File &f : zvp.files)
  {
    const ZvPath path(folder + "/" + f.path.c_str());
    struct stat st;
    // The size is compared first, which spares hashing a file that is plainly incomplete. Files
    // the manifest does not list go unnoticed.
    if (stat(path.c_str(), &st) != 0 || st.st_size != f.size)
      return why = std::string(f.path.c_str()) + ": missing or of another size", false;
    if (strcasecmp(zvd_sha1_file(path).c_str(), f.hash.c_str()) != 0)
      return why = std::string(f.path.c_str()) + ": SHA-1 differs", false;
  }
  return true;
}

std::vector<int> good_pieces(const lt::torrent_info &ti, const std::string &folder, int64_t &bytes)
{
  const lt::file_storage &fs = ti.orig_files();
  std::vector<int> good;
  bytes = 0;
  std::vector<char> buf;
  for (lt::piece_index_t p(0); p < fs.end_piece(); ++p)
  {
    const int size = fs.piece_size(p);
    // Pad files are never read, so their part of the piece keeps these zeros, which is what the
    // piece hash expects.
    buf.assign(size_t(size), 0);
    int64_t payload = 0;
    bool readable = true;
    int at = 0;
    for (const lt::file_slice &s : fs.map_block(p, 0, size))
    {
      if (!fs.pad_file_at(s.file_index))
      {
        // The torrent's paths begin with its name; the game folder stands in for it.
        std::string path = fs.file_path(s.file_index);
        // With the folder /tmp/x, game/a/b.bin becomes /tmp/x/a/b.bin.
        path = folder + path.substr(path.find('/'));
        FILE *f = fopen(path.c_str(), "rb");
        readable = readable && f && fseeko(f, off_t(s.offset), SEEK_SET) == 0 &&
                   fread(buf.data() + at, 1, size_t(s.size), f) == size_t(s.size);
        if (f)
          fclose(f);
        payload += s.size;
      }
      // Pads advance the position too: after a 10000-byte file and a 6384-byte pad, the next slice
      // would start at 16384.
      at += int(s.size);
    }
    if (readable && lt::hasher(buf.data(), size).final() == ti.hash_for_piece(p))
    {
      good.push_back(int(static_cast<int>(p)));
      bytes += payload;
    }
  }
  return good;
}

bool try_connect(const lt::torrent_handle &seed, const lt::torrent_handle &leech, int port)
{
  const lt::torrent_status s = seed.status(), l = leech.status();
  // False also covers a leech that already has a peer, so repeated calls do not pile up
  // connections.
  if (!s.is_seeding || l.state != lt::torrent_status::downloading || l.num_peers > 0)
    return false;
  leech.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), std::uint16_t(port)));
  return true;
}

static lt::session_params listening_on(int port)
{
  lt::session_params p = local_session_params();
  p.settings.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(port));
  return p;
}

PlainSeed::PlainSeed(std::shared_ptr<lt::torrent_info> ti, const std::string &savePath, int listenPort) :
  session(listening_on(listenPort))
{
  // The torrent is added without a resume state, so the session checks the files on disk before it
  // reports seeding.
  lt::add_torrent_params p;
  p.ti = std::move(ti);
  p.save_path = savePath;
  handle = session.add_torrent(p);
}

// Removing without a delete flag leaves the seeded files on disk.
PlainSeed::~PlainSeed() { session.remove_torrent(handle); }
} // namespace zvdtest
