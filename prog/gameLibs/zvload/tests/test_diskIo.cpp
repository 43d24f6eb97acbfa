#include "zvd_diskIo.h"
#include "zvd_zvpParse.h"
#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <zovix2/zv_fs.h>
#include "zvd_ltDiskTestUtil.h"
#include <zvd_zvpMaker.h>
#include <chrono>
#include <thread>

namespace lt = libtorrent;
using zvdtest::TempDir;

namespace
{
std::string content(size_t n, int seed)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = char((i * 131 + size_t(seed) * 7) & 0xFF);
  return s;
}

// A manifest of the files written below folder, its model and its torrent.
struct Manifest
{
  ZvdZvp zvp;
  std::shared_ptr<lt::torrent_info> ti;
};

Manifest make_manifest(const TempDir &d, const std::string &folder,
  const std::vector<std::pair<std::string, size_t>> &files, int seed)
{
  Manifest m;
  for (size_t i = 0; i < files.size(); ++i)
    d.write(folder + "/" + files[i].first, content(files[i].second, int(i) + seed));
  zv::string error;
  const ZvPath zvpPath(d / "game.zvp");
  EXPECT_TRUE(zvd_make_zvp_file(ZvPath(d / folder), ZvdZvpMakeOptions(), zvpPath, error)) << error;
  EXPECT_TRUE(zvd_parse_zvp(zvpPath, m.zvp, 0));
  zv::bytes bytes;
  EXPECT_TRUE(ZvFs::loadFile(zvpPath, bytes));
  m.ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
  return m;
}

// Connects the leech to the seed once both torrents are ready, again while it has no peer.
bool try_connect(const lt::torrent_handle &seed, const lt::torrent_handle &leech, int port)
{
  const lt::torrent_status s = seed.status(), l = leech.status();
  if (!s.is_seeding || l.state != lt::torrent_status::downloading || l.num_peers > 0)
    return false;
  leech.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), std::uint16_t(port)));
  return true;
}

} // namespace

TEST(ZvdDiskIo, LeechesFromAPlainSeedIntoTheCacheAndMovesFilesOnCompletion)
{
  TempDir d;
  const std::vector<std::pair<std::string, size_t>> files = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"c.bin", 5}};
  const Manifest m = make_manifest(d, "src/game", files, 0);
  const ZvdZvp &zvp = m.zvp;
  const std::shared_ptr<lt::torrent_info> ti = m.ti;

  lt::session seeder(zvdtest::local_session_params());
  lt::add_torrent_params sp;
  sp.ti = ti;
  sp.save_path = d / "src";
  lt::torrent_handle seed = seeder.add_torrent(sp);

  auto registry = std::make_shared<ZvdDiskRegistry>();
  ZvPath game(d / "dst"), cache(d / "dst/.cache");
  bool sparse = true, fat32 = false;
  LtDisk disk(zvp, game, cache, sparse, fat32);
  ZvdDiskEvents events;
  registry->add(ti->info_hashes().v1, {&disk, &events, {}});
  lt::session_params lp = zvdtest::local_session_params();
  lp.disk_io_constructor = zvd_disk_io_constructor(registry);
  lt::session leecher(lp);
  lt::add_torrent_params ap;
  ap.ti = ti;
  ap.save_path = d / "unused";
  lt::torrent_handle leech = leecher.add_torrent(ap);

  bool connected = false;
  size_t completed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until)
  {
    connected |= try_connect(seed, leech, seeder.listen_port());
    std::vector<lt::alert *> alerts;
    leecher.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
    {
      if (auto *pf = lt::alert_cast<lt::piece_finished_alert>(a))
        disk.pieceComplete(int(pf->piece_index));
      else if (auto *hf = lt::alert_cast<lt::hash_failed_alert>(a))
        disk.pieceFailed(int(hf->piece_index));
    }
    completed += events.drain().size();
    if (completed == files.size())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected);
  EXPECT_EQ(completed, files.size());
  for (size_t i = 0; i < files.size(); ++i)
  {
    EXPECT_TRUE(d.read("dst/" + files[i].first) == content(files[i].second, int(i))) << files[i].first;
    EXPECT_FALSE(d.exists("dst/.cache/" + files[i].first)) << files[i].first;
    EXPECT_TRUE(disk.isFileComplete(uint32_t(i)));
  }
  leecher.remove_torrent(leech);
}

TEST(ZvdDiskIo, PlainSessionLeechesFromOurs)
{
  TempDir d;
  const std::vector<std::pair<std::string, size_t>> files = {{"a.bin", 70000}, {"d/b.bin", 3}, {"z.bin", 16384}};
  const Manifest m = make_manifest(d, "game", files, 10);
  const ZvdZvp &zvp = m.zvp;
  const std::shared_ptr<lt::torrent_info> ti = m.ti;

  // Ours seeds the game folder in place (no cache folder); without a record it checks every piece first.
  auto registry = std::make_shared<ZvdDiskRegistry>();
  ZvPath game(d / "game"), cache("");
  bool sparse = true, fat32 = false;
  LtDisk disk(zvp, game, cache, sparse, fat32);
  registry->add(ti->info_hashes().v1, {&disk, nullptr, {}});
  lt::session_params op = zvdtest::local_session_params();
  op.disk_io_constructor = zvd_disk_io_constructor(registry);
  lt::session ours(op);
  lt::add_torrent_params sp;
  sp.ti = ti;
  sp.save_path = d / "unused";
  lt::torrent_handle seed = ours.add_torrent(sp);

  lt::session plain(zvdtest::local_session_params());
  lt::add_torrent_params ap;
  ap.ti = ti;
  ap.save_path = d / "plain";
  lt::torrent_handle leech = plain.add_torrent(ap);

  bool connected = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && !leech.status().is_seeding)
  {
    connected |= try_connect(seed, leech, ours.listen_port());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected);
  ASSERT_TRUE(leech.status().is_seeding);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("plain/game/" + files[i].first) == content(files[i].second, int(i) + 10)) << files[i].first;
}
