// The downloader's disk I/O against libtorrent's own. A plain session seeds a manifest's files (1 GiB by default,
// ZVD_BENCH_DISKIO_MIB sets another size) on 127.0.0.1; one leech stores through ZvdDiskIo into a cache folder
// and moves each file into the game folder when it completes, another through libtorrent's default disk I/O.
// Then the pieces of the first 256 MiB are hashed through ZvdDiskIo's async_hash (reads of the files, which lie
// in the page cache, and SHA-1), against zvd_sha1 over the same bytes held in memory: the cost of our read path.
#include "bench_ratio.h"
#include <zvd_diskIo.h>
#include <zvd_fileUtils.h>
#include <zvd_ltSeed.h>
#include <zovix2/zv_debug.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace lt = libtorrent;

namespace
{
constexpr int64_t MIB = 1 << 20;
constexpr int64_t FILE_MIB = 64;
constexpr int64_t HASH_MIB = 256;

void quiet(const char *) {}

int64_t total_mib()
{
  const char *env = getenv("ZVD_BENCH_DISKIO_MIB");
  const long long v = env ? atoll(env) : 0;
  return v > 0 ? v : 1024;
}

// The seeded files: 64 MiB each (one smaller file when the size asks for it), 1 MiB pieces.
struct Source
{
  zvdtest::TempDir dir;
  zvdtest::FileList files;
  zvdtest::LtManifest m;
  std::unique_ptr<zvdtest::PlainSeed> seed;
  int64_t bytes = 0;
  std::string error;

  Source()
  {
    for (int64_t left = total_mib(), i = 0; left > 0; left -= FILE_MIB, ++i)
    {
      const int64_t size = std::min(left, FILE_MIB) * MIB;
      // Names in the manifest's order (it sorts by path).
      char name[32];
      snprintf(name, sizeof(name), "data/file%04d.bin", int(i));
      files.push_back({name, size_t(size)});
      bytes += size;
    }
    if (zvdtest::make_lt_manifest(dir, "src/game", files, 3, m, error, MIB))
      seed = std::make_unique<zvdtest::PlainSeed>(m.ti, dir / "src");
    // The seed's own check of its files and the source's write-back must not fall into the first leech's time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (seed && !seed->handle.status().is_seeding && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sync();
  }
};

Source &source()
{
  static Source s;
  return s;
}

// Loopback sessions over TCP: uTP's congestion control holds loopback far below what the disks do.
lt::session_params tcp_session_params()
{
  lt::session_params p = zvdtest::local_session_params();
  p.settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  p.settings.set_bool(lt::settings_pack::enable_incoming_utp, false);
  return p;
}

// Connects the leech and handles its alerts until done() or ten minutes passed; false on timeout.
template <typename OnAlert, typename Done>
bool leech(const Source &s, lt::session &session, const lt::torrent_handle &h, OnAlert onAlert, Done done)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::vector<lt::alert *> alerts;
  while (!done())
  {
    if (std::chrono::steady_clock::now() > until)
      return false;
    s.seed->connect(h);
    session.wait_for_alert(std::chrono::milliseconds(20));
    session.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      onAlert(a);
  }
  return true;
}

void BM_leech_zvd_disk_io(benchmark::State &state)
{
  Source &s = source();
  if (!s.seed)
  {
    state.SkipWithError(s.error.c_str());
    return;
  }
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&quiet);
  for (auto _ : state)
  {
    state.PauseTiming();
    sync();
    {
      zvdtest::TempDir d;
      ZvPath game(d / "game"), cache(d / "game/.cache");
      bool sparse = true, fat32 = false;
      LtDisk disk(s.m.zvp, game, cache, sparse, fat32);
      ZvdDiskEvents events;
      auto registry = std::make_shared<ZvdDiskRegistry>();
      registry->add(s.m.ti->info_hashes().v1, {&disk, &events, {}});
      lt::session_params p = tcp_session_params();
      p.disk_io_constructor = zvd_disk_io_constructor(registry);
      lt::session session(std::move(p));
      lt::add_torrent_params ap;
      ap.ti = s.m.ti;
      ap.save_path = d / "unused";
      state.ResumeTiming();
      lt::torrent_handle h = session.add_torrent(ap);
      size_t completed = 0;
      // The download's own loop: libtorrent's verdicts reach the storage, which moves complete files.
      const bool ok = leech(
        s, session, h,
        [&](lt::alert *a) {
          if (auto *pf = lt::alert_cast<lt::piece_finished_alert>(a))
            disk.pieceComplete(int(pf->piece_index));
          else if (auto *hf = lt::alert_cast<lt::hash_failed_alert>(a))
            disk.pieceFailed(int(hf->piece_index));
        },
        [&] {
          completed += events.drain().size();
          return completed == s.files.size();
        });
      state.PauseTiming();
      if (!ok)
        state.SkipWithError("leech through ZvdDiskIo did not finish");
      session.remove_torrent(h);
    }
    state.ResumeTiming();
  }
  ZvDebug::redirectDebug(prev);
  state.SetBytesProcessed(int64_t(state.iterations()) * s.bytes);
}

void BM_leech_lt_default_disk_io(benchmark::State &state)
{
  Source &s = source();
  if (!s.seed)
  {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state)
  {
    state.PauseTiming();
    sync();
    {
      zvdtest::TempDir d;
      lt::session session(tcp_session_params());
      lt::add_torrent_params ap;
      ap.ti = s.m.ti;
      ap.save_path = d / "game";
      state.ResumeTiming();
      lt::torrent_handle h = session.add_torrent(ap);
      bool finished = false;
      const bool ok = leech(
        s, session, h,
        [&](lt::alert *a) {
          if (lt::alert_cast<lt::torrent_finished_alert>(a))
            finished = true;
        },
        [&] { return finished; });
      state.PauseTiming();
      if (!ok)
        state.SkipWithError("leech through the default disk I/O did not finish");
      session.remove_torrent(h);
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.bytes);
}

// Pieces of the first HASH_MIB of the seeded files.
int hashed_pieces(const Source &s) { return int(std::min<int64_t>(s.m.ti->num_pieces(), HASH_MIB)); }

void BM_zvd_disk_io_async_hash(benchmark::State &state)
{
  Source &s = source();
  if (!s.seed)
  {
    state.SkipWithError(s.error.c_str());
    return;
  }
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&quiet);
  ZvPath game(s.dir / "src/game"), cache("");
  bool sparse = true, fat32 = false;
  LtDisk disk(s.m.zvp, game, cache, sparse, fat32);
  auto registry = std::make_shared<ZvdDiskRegistry>();
  registry->add(s.m.ti->info_hashes().v1, {&disk, nullptr, {}});
  lt::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  lt::settings_pack pack;
  lt::counters counters;
  std::unique_ptr<lt::disk_interface> io = zvd_disk_io_constructor(registry)(ioc, pack, counters);
  const std::string path = s.dir / "unused";
  const lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio;
  const lt::storage_params params(s.m.ti->files(), nullptr, path, lt::storage_mode_sparse, prio,
    s.m.ti->info_hashes().v1);
  {
    lt::storage_holder storage = io->new_torrent(params, nullptr);
    const int pieces = hashed_pieces(s);
    for (auto _ : state)
    {
      int done = 0;
      bool failed = false;
      for (int p = 0; p < pieces; ++p)
        io->async_hash(lt::storage_index_t(storage), lt::piece_index_t(p), {}, {},
          [&](lt::piece_index_t piece, const lt::sha1_hash &hash, const lt::storage_error &err) {
            ++done;
            failed |= err.ec || hash != s.m.ti->hash_for_piece(piece);
          });
      io->submit_jobs();
      while (done < pieces)
        ioc.run_one();
      if (failed)
        state.SkipWithError("a piece hashed wrong");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pieces * MIB);
  }
  io->abort(true);
  ZvDebug::redirectDebug(prev);
}

void BM_zvd_sha1_in_memory(benchmark::State &state)
{
  Source &s = source();
  if (!s.seed)
  {
    state.SkipWithError(s.error.c_str());
    return;
  }
  // The same bytes: the files' patterns, piece by piece.
  const int pieces = hashed_pieces(s);
  std::vector<std::string> data;
  for (size_t i = 0; i < s.files.size() && int64_t(data.size()) * FILE_MIB < pieces; ++i)
    data.push_back(zvdtest::pattern_bytes(s.files[i].second, int(i) + 3));
  for (auto _ : state)
  {
    bool failed = false;
    for (int p = 0; p < pieces; ++p)
    {
      const std::string &f = data[size_t(p / FILE_MIB)];
      const zv::bytes h = zvd_sha1(f.data() + size_t(p % FILE_MIB) * MIB, size_t(MIB));
      failed |= lt::sha1_hash(h.data()) != s.m.ti->hash_for_piece(lt::piece_index_t(p));
    }
    if (failed)
      state.SkipWithError("a piece hashed wrong");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * pieces * MIB);
}

BENCHMARK(BM_leech_zvd_disk_io)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_leech_lt_default_disk_io)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zvd_disk_io_async_hash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_zvd_sha1_in_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"zvd_disk_io_leech", "BM_leech_zvd_disk_io/iterations:1/real_time",
       "BM_leech_lt_default_disk_io/iterations:1/real_time"},
      {"zvd_disk_io_async_hash", "BM_zvd_disk_io_async_hash/min_time:2.000/real_time",
        "BM_zvd_sha1_in_memory/min_time:2.000/real_time"}});
}
