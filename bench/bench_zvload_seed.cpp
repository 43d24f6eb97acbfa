// An honest leech of a seeding downloader under hostile or greedy leechers: our downloader seeds a 48 MB game on
// 127.0.0.1, the leechers have it for 5 s, then a plain libtorrent session fetches the whole game while they go on.
// Each case runs in a fresh process of this program and reports the growth of its peak resident memory, the bytes
// of log lines written, the leech's fetch time and the guard's cuts of honest peers (the leech, and the leechers
// of an honest case); after the table, one line "ratio NAME X.XX (...)" per case: the leech's time under the
// leechers over its time without them (lower is better).
#include "bench_peak.h"
#include "bench_process.h"
#include "bench_ratio.h"
#include <hostilePeer/hostile_peer.h>
#include <hostilePeer/hostile_torrent.h>
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_ltSeed.h>
#include <zvd_loader.h>
#include <zovix2/zv_debug.h>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace lt = libtorrent;
using hostile_peer::Mode;
using Clock = std::chrono::steady_clock;

namespace
{
const zvdtest::FileList GAME = {{"data/level.bin", 40000000}, {"data/sound.bin", 8000001}, {"readme.txt", 777}};
const char *const SEED_CHILD = "--seed-child";
constexpr int HEAD_START_SECONDS = 5;
constexpr int FETCH_SECONDS = 60;

// A flood: from how many addresses (127.0.0.2 and up) with how many connections in all (spread over them), at
// what message rate (0: as fast as the socket takes them), a fast leech's requests outstanding (0: its default);
// every connection the seed cuts is made again. An honest case's leechers are honest peers too.
struct Flood
{
  const char *name;
  Mode mode;
  int addresses, connections, rate;
  int outstanding = 0;
  bool honest = false;
};
const Flood FLOODS[] = {
  {"requests_unread", Mode::RequestNoRead, 10, 40, 2000},
  {"metadata", Mode::FloodMetadata, 10, 40, 0},
  {"invalid_requests", Mode::FloodInvalidRequests, 1, 4, 0},
  {"idle_slots", Mode::Idle, 20, 1000, 0},
  {"fast_readers", Mode::FastLeech, 2, 5, 0, 1000, true},
  {"half_open", Mode::SlowHandshake, 1, 100, 0},
};

std::atomic<uint64_t> logBytes{0}, leechCuts{0}, guardLines{0};
void count_log(const char *text)
{
  logBytes += strlen(text);
  guardLines += strncmp(text, "Flood guard: peer ", 18) == 0;
  leechCuts += strncmp(text, "Flood guard: peer 127.0.0.1:", 28) == 0 || strncmp(text, "Flood guard: peer 127.0.0.1,", 28) == 0;
}

class QuietHost final : public ZvdCallbackPrinter
{
public:
  QuietHost() : ZvdCallbackPrinter([](const std::string &) {}) {}
};

// The leech's fetch into folder from the seed on 127.0.0.1:port, connecting again while it has no peer; the
// milliseconds from its add to seeding, -1 when it did not finish in time.
long leech_fetch_ms(const zvdtest::LtManifest &m, const std::string &folder, uint16_t port)
{
  lt::session session(zvdtest::local_session_params());
  lt::add_torrent_params p;
  p.ti = m.ti;
  p.save_path = folder;
  const Clock::time_point start = Clock::now();
  lt::torrent_handle h = session.add_torrent(p);
  const auto seedAt = lt::tcp::endpoint(lt::make_address("127.0.0.1"), port);
  const bool seeding = zvdtest::wait_for([&] {
    const lt::torrent_status s = h.status();
    if (s.num_peers == 0)
      h.connect_peer(seedAt);
    return s.is_seeding;
  }, FETCH_SECONDS);
  return seeding ? long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) : -1;
}

// A fresh process: the seed under the flood (an index of FLOODS, -1 for none) and the leech's fetch; prints
// "<peak growth KiB> <log bytes> <fetch ms> <flood handshakes> <guard lines about honest peers>".
int seed_child(int flood)
{
  zvdtest::TempDir d;
  setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
  zvdtest::LtManifest m;
  std::string why;
  if (!zvdtest::make_lt_manifest(d, "game", GAME, 7, m, why, 262144))
    return fprintf(stderr, "%s\n", why.c_str()), 1;
  d.write("game/game.zvp", d.read("game.zvp"));
  ZvDebug::redirectDebug(&count_log);
  const long before = status_kb("VmRSS:");
  reset_peak_rss();
  long fetchMs = -1;
  int handshakes = 0;
  {
    QuietHost host;
    ZvdLoader *loader = zvdtest::local_loader();
    IZovix2DownloaderProject *project = loader->registerProject("game", (d / "game").c_str(), &host);
    if (project)
      project->seed();
    if (project && zvdtest::wait_for([&] { return project->getState() == ZV2_STATE_SEEDING; }, 60))
    {
      const uint16_t port = uint16_t(loader->getSession()->listen_port());
      std::vector<std::unique_ptr<hostile_peer::Peer>> peers;
      const Flood *f = flood >= 0 ? &FLOODS[flood] : nullptr;
      bool connected = true;
      for (int a = 0; f && a < f->addresses && connected; ++a)
      {
        peers.push_back(std::make_unique<hostile_peer::Peer>(hostile_peer::torrent_of(*m.ti), f->mode,
          "127.0.0." + std::to_string(2 + a), true));
        peers.back()->setMessageRate(f->rate);
        if (f->outstanding)
          peers.back()->setOutstanding(f->outstanding);
        connected = peers.back()->connect("127.0.0.1", port,
          f->connections / f->addresses + (a < f->connections % f->addresses), true);
      }
      // Without a flood the same wait, so that both runs seed as long before the leech comes.
      std::this_thread::sleep_for(std::chrono::seconds(HEAD_START_SECONDS));
      if (connected)
        fetchMs = leech_fetch_ms(m, d / "leech", port);
      for (auto &p : peers)
      {
        p->stop();
        handshakes += p->handshakes();
      }
    }
    if (project)
      project->stop();
    loader->free();
  }
  const long peak = status_kb("VmHWM:");
  ZvDebug::redirectDebug(nullptr);
  if (fetchMs < 0 || !zvdtest::files_match_manifest(m.zvp, d / "leech/game", why))
    return fprintf(stderr, "the leech did not get the game: %s\n", why.c_str()), 1;
  const bool honest = flood >= 0 && FLOODS[flood].honest;
  printf("%ld %llu %ld %d %llu\n", peak - before, (unsigned long long)logBytes.load(), fetchMs, handshakes,
    (unsigned long long)(honest ? guardLines.load() : leechCuts.load()));
  return 0;
}

struct Outcome
{
  long growthKb = 0, fetchMs = 0;
  unsigned long long logBytes = 0, honestCuts = 0;
  int handshakes = 0;
};
std::map<std::string, Outcome> outcomes;

void BM_seed_under_flood(benchmark::State &state, int flood)
{
  const std::string name = flood < 0 ? "none" : FLOODS[flood].name;
  for (auto _ : state)
  {
    std::string out;
    bool overDeadline = false;
    int status = 0;
    Outcome o;
    if (!bench_program_output_within({"/proc/self/exe", SEED_CHILD, std::to_string(flood)}, 180, out,
          overDeadline, status) ||
        sscanf(out.c_str(), "%ld %llu %ld %d %llu", &o.growthKb, &o.logBytes, &o.fetchMs, &o.handshakes,
          &o.honestCuts) != 5)
      return state.SkipWithError("the leech did not fetch the whole game");
    outcomes[name] = o;
    state.counters["peak_growth_MB"] = double(o.growthKb) / 1024;
    state.counters["log_KB"] = double(o.logBytes) / 1024;
    state.counters["leech_ms"] = double(o.fetchMs);
    state.counters["flood_handshakes"] = double(o.handshakes);
    state.counters["honest_cuts"] = double(o.honestCuts);
  }
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], SEED_CHILD) == 0)
    return seed_child(atoi(argv[2]));
  for (int i = -1; i < int(std::size(FLOODS)); ++i)
    benchmark::RegisterBenchmark(
      (std::string("BM_seed_under_flood/") + (i < 0 ? "none" : FLOODS[i].name)).c_str(), BM_seed_under_flood, i)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  const auto none = outcomes.find("none");
  for (const Flood &f : FLOODS)
  {
    const auto it = outcomes.find(f.name);
    if (it == outcomes.end() || none == outcomes.end() || none->second.fetchMs <= 0)
      continue;
    const Outcome &o = it->second, &n = none->second;
    printf("ratio zvload_seed_%s_leech_time_vs_no_flood %.2f (peak growth: flood %.1f MB, none %.1f MB; log: flood "
           "%.1f KB, none %.1f KB; guard lines about honest peers: %llu)\n",
      f.name, double(o.fetchMs) / double(n.fetchMs), o.growthKb / 1024.0, n.growthKb / 1024.0, o.logBytes / 1024.0,
      n.logBytes / 1024.0, o.honestCuts);
  }
  fflush(stdout);
  return 0;
}
