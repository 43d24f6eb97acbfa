// Peak memory of a download under a flood of small messages: our downloader fetching a 60 MB game from a 4 MiB/s
// loopback HTTP seed while four connections of a hostile peer flood it, against a plain libtorrent session with the
// same settings (read from our session, the socket buffer of the bound left at the system's) and smart ban, under
// the same flood from the same seed. Each side runs in a fresh process of this program; after the table, one line
// "ratio NAME X.XX" per flood kind: our peak growth over the plain session's (lower is better).
#include "bench_peak.h"
#include "bench_process.h"
#include "bench_ratio.h"
#include <hostilePeer/hostile_peer.h>
#include <hostilePeer/hostile_torrent.h>
#include <loopbackServer/loopback_server.h>
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_ltSeed.h>
#include <zvd_loader.h>
#include <zovix2/zv_debug.h>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <atomic>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace lt = libtorrent;
using hostile_peer::Mode;

namespace
{
constexpr int CONNECTIONS = 4;
constexpr uint64_t SEED_RATE = 4 << 20;
const zvdtest::FileList GAME = {{"data/level.bin", 48000000}, {"data/sound.bin", 12000001}, {"readme.txt", 777}};
const char *const FLOOD_CHILD = "--flood-child";

struct Flood
{
  Mode mode;
  const char *name;
};
const Flood FLOODS[] = {
  {Mode::FloodInterest, "interest"},
  {Mode::FloodKeepAlive, "keep_alive"},
  {Mode::FloodAllowedFast, "allowed_fast"},
  {Mode::FloodPort, "port"},
  {Mode::FloodMixed, "mixed"},
};

void quiet(const char *) {}

class DoneHost final : public ZvdCallbackPrinter
{
public:
  DoneHost() : ZvdCallbackPrinter([](const std::string &) {}) {}
  void onDownloadDone() override { done = true; }
  void onError(int) override { failed = true; }
  std::atomic<bool> done{false}, failed{false};
};

ZvdLoader *bench_loader()
{
  ZvdLoader *l = zvdtest::local_loader();
  // The hostile peer speaks TCP only; a forced peer would be tried over uTP first.
  l->setUTP(false);
  return l;
}

bool our_download(const zvdtest::TempDir &d, const std::string &seedUrl, const std::vector<uint16_t> &ports)
{
  DoneHost host;
  ZvdLoader *loader = bench_loader();
  loader->addHttpSeed(seedUrl.c_str(), 1);
  for (uint16_t p : ports)
    loader->addPeer("127.0.0.2", p);
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst/game").c_str(), &host);
  if (project)
  {
    project->download();
    zvdtest::wait_for([&] { return host.done || host.failed; }, 300);
    project->stop();
  }
  loader->free();
  return host.done;
}

bool plain_download(const zvdtest::TempDir &d, const zvdtest::LtManifest &m, const std::string &seedUrl,
  const std::vector<uint16_t> &ports)
{
  // Our session's settings, as the downloader makes them, less the socket buffer that is part of the bound.
  ZvdLoader *loader = bench_loader();
  lt::session_params params(loader->getSession()->get_settings());
  loader->free();
  params.settings.set_int(lt::settings_pack::recv_socket_buffer_size, 0);
  params.extensions.clear();
  lt::session session(std::move(params));
  session.add_extension(&lt::create_smart_ban_plugin);
  lt::add_torrent_params p;
  p.ti = m.ti;
  p.save_path = d / "dst";
  p.url_seeds = {seedUrl + "/game/1/"};
  lt::torrent_handle h = session.add_torrent(p);
  for (uint16_t port : ports)
    h.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.2"), port));
  return zvdtest::wait_for([&] { return h.status().is_seeding; }, 300);
}

// A fresh process: one side's download under the flood; prints the growth of its peak resident set in KiB.
int flood_child(const char *side, int mode)
{
  ZvDebug::redirectDebug(&quiet);
  zvdtest::TempDir d;
  setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
  zvdtest::LtManifest m;
  std::string why;
  if (!zvdtest::make_lt_manifest(d, "src/game", GAME, 3, m, why, 262144))
    return 1;
  d.write("dst/game/game.zvp", d.read("game.zvp"));
  loopback::Server server;
  if (!server.start())
    return 1;
  server.setFileRate(SEED_RATE);
  server.routeFolder("/cdn/game/1/", d / "src");
  std::vector<std::unique_ptr<hostile_peer::Peer>> peers;
  std::vector<uint16_t> ports;
  for (int i = 0; i < CONNECTIONS && mode >= 0; i++)
  {
    peers.push_back(std::make_unique<hostile_peer::Peer>(hostile_peer::torrent_of(*m.ti), Mode(mode)));
    if (!peers.back()->listen())
      return 1;
    ports.push_back(peers.back()->port());
  }
  const long before = status_kb("VmRSS:");
  reset_peak_rss();
  const bool done = strcmp(side, "ours") == 0 ? our_download(d, server.url("/cdn"), ports)
                                              : plain_download(d, m, server.url("/cdn"), ports);
  const long peak = status_kb("VmHWM:");
  for (auto &p : peers)
    p->stop();
  std::string bad;
  if (!done || !zvdtest::files_match_manifest(m.zvp, d / "dst/game", bad))
    return 1;
  printf("%ld\n", peak - before);
  return 0;
}

std::map<std::string, long> growthKb;

// Arguments: the flood (an index of FLOODS, or -1 for none) and the side (0 ours, 1 the plain session).
void BM_flood_peak(benchmark::State &state)
{
  const int flood = int(state.range(0));
  const char *side = state.range(1) == 0 ? "ours" : "plain";
  const std::string key = std::string(flood < 0 ? "none" : FLOODS[flood].name) + "/" + side;
  for (auto _ : state)
  {
    const long kb = bench_program_number(
      {"/proc/self/exe", FLOOD_CHILD, side, std::to_string(flood < 0 ? -1 : int(FLOODS[flood].mode))});
    if (kb < 0)
      return state.SkipWithError("the download did not finish with every file right");
    growthKb[key] = kb;
    state.counters["peak_growth_MB"] = double(kb) / 1024;
  }
}
} // namespace

BENCHMARK(BM_flood_peak)
  ->ArgsProduct({{-1, 0, 1, 2, 3, 4}, {0, 1}})
  ->Iterations(1)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], FLOOD_CHILD) == 0)
    return flood_child(argv[2], atoi(argv[3]));
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  for (const Flood &f : FLOODS)
  {
    const std::string k = f.name;
    if (growthKb.count(k + "/ours") && growthKb.count(k + "/plain") && growthKb[k + "/plain"] > 0)
      printf("ratio zvload_flood_%s_vs_plain_session %.2f (peak growth: ours %.1f MB, plain session %.1f MB)\n",
        f.name, double(growthKb[k + "/ours"]) / double(growthKb[k + "/plain"]), growthKb[k + "/ours"] / 1024.0,
        growthKb[k + "/plain"] / 1024.0);
  }
  if (growthKb.count("none/ours"))
    printf("without a flood: ours %.1f MB, plain session %.1f MB\n", growthKb["none/ours"] / 1024.0,
      growthKb["none/plain"] / 1024.0);
  fflush(stdout);
  return 0;
}
