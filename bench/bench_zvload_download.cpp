// A 1 GiB game downloaded into an empty folder from a loopback HTTP seed (byte ranges) and from a loopback
// peer (a plain libtorrent session), against curl (also followed by a sync of each file) and aria2c fetching the
// same files from the same server in the same run, and a plain libtorrent leech from each source. Every side starts from an empty folder, the source
// files are in the page cache, and the folders are removed when the program ends. After the table: the peak
// resident memory of our download from the HTTP seed beside aria2c's.
#include "bench_process.h"
#include "bench_ratio.h"
#include <loopbackServer/loopback_server.h>
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_ltSeed.h>
#include <zvd_heapSettings.h>
#include <zvd_loader.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <string.h>
#include <unistd.h>

namespace lt = libtorrent;

namespace
{
constexpr int FILES = 8;

// Bytes of each of the game's files: 128 MiB, or an eighth of ZVD_BENCH_DOWNLOAD_MIB (for quicker measuring runs).
size_t file_bytes()
{
  const char *mib = getenv("ZVD_BENCH_DOWNLOAD_MIB");
  const long total = mib ? atol(mib) : 0;
  return (total >= FILES ? size_t(total) : size_t(1024)) / FILES << 20;
}

void quiet(const char *) {}

// uTP on loopback: the kernel's default UDP receive buffer (208 KiB) overflows at once on loopback, every
// drop halves uTP's window, and a transfer crawls at about 6.5 MB/s, for a plain libtorrent leech as much as
// for ours. Both sides of every peer row get a 4 MiB socket buffer; TCP rows are not affected by it.
// ZVD_BENCH_PEER_SETTINGS="name=value,..." adds libtorrent settings by their names to both sides as well (booleans as
// 0 or 1), for measuring what a setting does on loopback; an unknown name stops the program.
void loopback_utp_buffers(lt::settings_pack &p)
{
  p.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
  p.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
  const char *extra = getenv("ZVD_BENCH_PEER_SETTINGS");
  std::string list = extra ? extra : "";
  for (size_t at = 0; at < list.size();)
  {
    const size_t end = std::min(list.find(',', at), list.size()), eq = list.find('=', at);
    const std::string name = list.substr(at, std::min(eq, end) - at);
    const std::string value = eq < end ? list.substr(eq + 1, end - eq - 1) : "";
    const int id = lt::setting_by_name(name);
    if (id < 0)
    {
      fprintf(stderr, "ZVD_BENCH_PEER_SETTINGS: no libtorrent setting %s\n", name.c_str());
      exit(2);
    }
    if ((id & lt::settings_pack::type_mask) == lt::settings_pack::string_type_base)
      p.set_str(id, value);
    else if ((id & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base)
      p.set_bool(id, atoi(value.c_str()) != 0);
    else
      p.set_int(id, atoi(value.c_str()));
    at = end + 1;
  }
}

lt::settings_pack loopback_utp_buffers()
{
  lt::settings_pack p;
  loopback_utp_buffers(p);
  return p;
}

// The game below src/game with its manifest, the HTTP seed of src and, made at its first use, the peer.
struct Source
{
  Source()
  {
    for (int i = 0; i < FILES; ++i)
      files.push_back({"data/part" + std::to_string(i) + ".bin", file_bytes()});
    files.back().first = "data/deep/last.bin";
    ok = zvdtest::make_lt_manifest(dir, "src/game", files, 0, m, error, 1 << 20) && server.start();
    server.routeFolder("/cdn/game/1/", dir / "src");
    for (const auto &f : files)
      bytes += int64_t(f.second);
  }
  zvdtest::PlainSeed &peer()
  {
    if (!seed)
    {
      seed = std::make_unique<zvdtest::PlainSeed>(m.ti, dir / "src");
      seed->session.apply_settings(loopback_utp_buffers());
      zvdtest::wait_for([&] { return seed->handle.status().is_seeding; }, 300);
    }
    return *seed;
  }
  std::string url(const std::string &path) const { return server.url("/cdn/game/1/game/" + path); }

  zvdtest::TempDir dir;
  zvdtest::FileList files;
  zvdtest::LtManifest m;
  std::string error = "the server did not start";
  bool ok = false;
  int64_t bytes = 0;
  loopback::Server server;
  std::unique_ptr<zvdtest::PlainSeed> seed;
};

Source &source()
{
  static Source s;
  return s;
}

// An empty destination folder, removed again after the measured step.
std::string fresh_dst(const Source &s)
{
  const std::string dst = s.dir / "dst";
  ZvFs::removeTree(ZvPath(dst), false);
  ZvFs::createTree(ZvPath(dst));
  return dst;
}

// One download of the game by our downloader into dst (which holds game.zvp), with the sources the setup gives it;
// false when it did not finish. started and ended run right before the project starts and right after it is done.
bool download_game(const std::string &dst, const std::function<void(ZvdLoader &)> &sources,
  const std::function<void()> &started = [] {}, const std::function<void()> &ended = [] {})
{
  ZvdCallbackPrinter host;
  ZvdLoader *loader = zvdtest::local_loader();
  loader->getSession()->apply_settings(loopback_utp_buffers());
  sources(*loader);
  IZovix2DownloaderProject *p = loader->registerProject("game", dst.c_str(), &host);
  started();
  p->download();
  const bool done = host.waitFor("onDownloadDone", 600000);
  ended();
  p->stop();
  loader->free();
  return done;
}

// "incomplete: " and the first file of the game that dst does not hold at its full size; empty when it holds all.
std::string incomplete_file(const Source &s, const std::string &dst)
{
  for (const auto &f : s.files)
    if (ZvFs::getFileSize(ZvPath(dst + "/" + f.first)) != int64_t(f.second))
      return "incomplete: " + f.first;
  return std::string();
}

// Our download of the game into an empty folder, with the sources the setup gives the downloader.
void zvload_download(benchmark::State &state, const std::function<void(ZvdLoader &, Source &)> &sources)
{
  Source &s = source();
  if (!s.ok)
    return state.SkipWithError(s.error.c_str());
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&quiet);
  for (auto _ : state)
  {
    state.PauseTiming();
    const std::string dst = fresh_dst(s);
    s.dir.write("dst/game.zvp", s.dir.read("game.zvp"));
    struct rusage before = {}, after = {};
    const bool done = download_game(
      dst, [&](ZvdLoader &l) { sources(l, s); },
      [&] {
        getrusage(RUSAGE_SELF, &before);
        state.ResumeTiming();
      },
      [&] {
        state.PauseTiming();
        getrusage(RUSAGE_SELF, &after);
      });
    // What the whole program (the loopback server's threads too) spent meanwhile: steadier than the time on a
    // loaded machine.
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    state.counters["cpu_s"] += seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
      seconds(before.ru_stime);
    state.counters["waits"] += double(after.ru_nvcsw - before.ru_nvcsw);
    if (!done)
      state.SkipWithError("the download did not finish");
    ZvFs::removeTree(ZvPath(dst), false);
    state.ResumeTiming();
  }
  ZvDebug::redirectDebug(prev);
  state.SetBytesProcessed(int64_t(state.iterations()) * s.bytes);
}

void BM_zvload_http_seed(benchmark::State &state)
{
  zvload_download(state, [](ZvdLoader &l, Source &s) { l.addHttpSeed(s.server.url("/cdn").c_str(), 1); });
}

void BM_zvload_peer(benchmark::State &state)
{
  zvload_download(state, [](ZvdLoader &l, Source &s) { l.addPeer("127.0.0.1", s.peer().port()); });
}

// The same with uTP switched off: forced peers are otherwise reached over uTP.
void BM_zvload_peer_tcp(benchmark::State &state)
{
  zvload_download(state, [](ZvdLoader &l, Source &s) {
    l.setUTP(false);
    l.addPeer("127.0.0.1", s.peer().port());
  });
}

// Runs step into an empty folder once per iteration: the timing runs from its start until step pauses it, at the
// end of its transfer; what step answers is the iteration's error, or empty.
void into_empty_folder(benchmark::State &state,
  const std::function<std::string(benchmark::State &, Source &, const std::string &)> &step)
{
  Source &s = source();
  if (!s.ok)
    return state.SkipWithError(s.error.c_str());
  for (auto _ : state)
  {
    state.PauseTiming();
    const std::string dst = fresh_dst(s);
    state.ResumeTiming();
    const std::string error = step(state, s, dst);
    if (!error.empty())
      state.SkipWithError(error.c_str());
    ZvFs::removeTree(ZvPath(dst), false);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.bytes);
}

// A plain libtorrent 2.0 leech (its own storage, default settings but for keeping to loopback) fetching the
// game from the same peer into an empty folder; with utp false its uTP is switched off.
void plain_leech(benchmark::State &state, bool utp)
{
  into_empty_folder(state, [utp](benchmark::State &st, Source &s, const std::string &dst) {
    st.PauseTiming();
    lt::session_params sp = zvdtest::local_session_params();
    sp.settings.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
    sp.settings.set_bool(lt::settings_pack::enable_incoming_utp, utp);
    loopback_utp_buffers(sp.settings);
    zvdtest::PlainSeed &seed = s.peer();
    st.ResumeTiming();
    lt::session leecher(sp);
    lt::add_torrent_params ap;
    ap.ti = s.m.ti;
    ap.save_path = dst;
    lt::torrent_handle h = leecher.add_torrent(ap);
    const bool done = zvdtest::wait_for([&] {
      seed.connect(h);
      return h.status().is_seeding;
    }, 600);
    st.PauseTiming();
    leecher.remove_torrent(h);
    return done ? std::string() : std::string("the plain leech did not finish");
  });
}

// A plain libtorrent 2.0 leech (its own storage, default settings) fetching the game from the HTTP seed alone.
void BM_plain_leech_http_seed(benchmark::State &state)
{
  into_empty_folder(state, [](benchmark::State &st, Source &s, const std::string &dst) {
    st.PauseTiming();
    lt::session_params sp = zvdtest::local_session_params();
    st.ResumeTiming();
    lt::session leecher(sp);
    lt::add_torrent_params ap;
    ap.ti = s.m.ti;
    ap.save_path = dst;
    ap.url_seeds.push_back(s.server.url("/cdn/game/1/"));
    lt::torrent_handle h = leecher.add_torrent(ap);
    const bool done = zvdtest::wait_for([&] { return h.status().is_seeding; }, 600);
    st.PauseTiming();
    leecher.remove_torrent(h);
    return done ? std::string() : std::string("the plain leech did not finish from the HTTP seed");
  });
}

void BM_plain_leech(benchmark::State &state) { plain_leech(state, true); }
void BM_plain_leech_tcp(benchmark::State &state) { plain_leech(state, false); }

// A command over the same files from the same server into an empty folder; command(dst) gives its text.
void tool_download(benchmark::State &state, const std::function<std::string(const Source &, const std::string &)> &command)
{
  into_empty_folder(state, [&command](benchmark::State &st, Source &s, const std::string &dst) {
    st.PauseTiming();
    const std::string cmd = command(s, dst);
    st.ResumeTiming();
    const int rc = system(cmd.c_str());
    st.PauseTiming();
    if (rc != 0)
      return "failed: " + cmd.substr(0, 60);
    return incomplete_file(s, dst);
  });
}

void BM_curl(benchmark::State &state)
{
  // One curl process: every file over one kept-alive connection.
  tool_download(state, [](const Source &s, const std::string &dst) {
    std::string cmd = "curl -s --fail --create-dirs";
    for (const auto &f : s.files)
      cmd += " -o '" + dst + "/" + f.first + "' '" + s.url(f.first) + "'";
    return cmd;
  });
}

// curl as above, then every file's data made durable (coreutils' sync -d, an fdatasync each), as the downloader
// makes each file durable before it says it is complete.
void BM_curl_synced(benchmark::State &state)
{
  tool_download(state, [](const Source &s, const std::string &dst) {
    std::string cmd = "curl -s --fail --create-dirs", files;
    for (const auto &f : s.files)
    {
      cmd += " -o '" + dst + "/" + f.first + "' '" + s.url(f.first) + "'";
      files += " '" + dst + "/" + f.first + "'";
    }
    return cmd + " && sync -d" + files;
  });
}

// The input file of aria2c with the URLs of the game's files and their names; its path.
std::string aria2c_list(const Source &s)
{
  std::string list;
  for (const auto &f : s.files)
    list += s.url(f.first) + "\n  out=" + f.first + "\n";
  s.dir.write("aria2.list", list);
  return s.dir / "aria2.list";
}

void BM_aria2c(benchmark::State &state)
{
  // aria2c with its default settings, the list of the same URLs given on its input.
  tool_download(state, [](const Source &s, const std::string &dst) {
    return "aria2c -q --allow-overwrite=true -d '" + dst + "' -i '" + aria2c_list(s) + "'";
  });
}

// ---- peak resident memory of one download from the HTTP seed, each side in a child process of its own

const char *const RSS_OF = "--peak-rss-of", *const DOWNLOAD_CHILD = "--download-child";

// The child's part (a fresh process of this program): runs the command in a grandchild started with fork, whose
// resident set starts from this small process rather than from the benchmark's, and prints the grandchild's
// peak resident set in KiB (its rusage); exits 1 when the command failed.
int peak_rss_of(char **command)
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage ru = {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 1;
  printf("%ld\n", ru.ru_maxrss);
  return 0;
}

// The grandchild of our side: the download from the seed at url into dst, as the benchmark runs it. It fixes
// the heap's mmap threshold as the launcher does (zvd_heapSettings.h says why; glibc's own adjustment held
// about 10 MB more at the peak). ZVD_BENCH_MALLOC_DEFAULTS=1 leaves glibc's adjustment on.
int download_child(const char *url, const char *dst)
{
  if (!getenv("ZVD_BENCH_MALLOC_DEFAULTS"))
    mallopt(M_MMAP_THRESHOLD, ZVD_MMAP_THRESHOLD);
  ZvDebug::redirectDebug(&quiet);
  return download_game(dst, [url](ZvdLoader &l) { l.addHttpSeed(url, 1); }) ? 0 : 1;
}

// Peak resident set in KiB of the command run as described above; negative when it failed.
long peak_rss_kib(const std::vector<std::string> &command)
{
  std::vector<std::string> args = {"/proc/self/exe", RSS_OF};
  args.insert(args.end(), command.begin(), command.end());
  return bench_program_number(args);
}

struct PeakRss
{
  long ours = -1, aria2c = -1, floor = -1;
} peakRss;

// Both downloads from the HTTP seed into an empty folder, each in a child; the figures are printed after the
// table. The floor is the same measure of a program that does nothing (the measuring process's own pages).
void BM_peak_rss(benchmark::State &state)
{
  Source &s = source();
  if (!s.ok)
    return state.SkipWithError(s.error.c_str());
  for (auto _ : state)
  {
    std::string dst = fresh_dst(s);
    s.dir.write("dst/game.zvp", s.dir.read("game.zvp"));
    peakRss.ours = peak_rss_kib({"/proc/self/exe", DOWNLOAD_CHILD, s.server.url("/cdn"), dst});
    const bool oursDone = peakRss.ours > 0 && incomplete_file(s, dst).empty();
    dst = fresh_dst(s);
    peakRss.aria2c = peak_rss_kib({"aria2c", "-q", "--allow-overwrite=true", "-d", dst, "-i", aria2c_list(s)});
    const bool ariaDone = peakRss.aria2c > 0 && incomplete_file(s, dst).empty();
    peakRss.floor = peak_rss_kib({"true"});
    ZvFs::removeTree(ZvPath(dst), false);
    if (!oursDone || !ariaDone)
      state.SkipWithError(oursDone ? "aria2c did not finish" : "our download did not finish");
  }
}

void print_peak_rss()
{
  if (peakRss.ours > 0 && peakRss.aria2c > 0)
    printf("zvload_peak_rss_vs_aria2c %.2f (peak resident set over aria2c's: ours %ld KiB, aria2c %ld KiB, an empty "
           "program %ld KiB; goal <= 1.0)\n",
      double(peakRss.ours) / double(peakRss.aria2c), peakRss.ours, peakRss.aria2c, peakRss.floor);
  fflush(stdout);
}
} // namespace

BENCHMARK(BM_zvload_http_seed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zvload_peer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zvload_peer_tcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_leech_http_seed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_leech)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_leech_tcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_synced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_aria2c)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_peak_rss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
  if (argc >= 3 && strcmp(argv[1], RSS_OF) == 0)
    return peak_rss_of(argv + 2);
  if (argc == 4 && strcmp(argv[1], DOWNLOAD_CHILD) == 0)
    return download_child(argv[2], argv[3]);
  const char *http = "BM_zvload_http_seed/iterations:1/real_time", *peer = "BM_zvload_peer/iterations:1/real_time";
  const char *tcp = "BM_zvload_peer_tcp/iterations:1/real_time";
  const char *curl = "BM_curl/iterations:1/real_time", *aria = "BM_aria2c/iterations:1/real_time";
  const char *curlSynced = "BM_curl_synced/iterations:1/real_time";
  const char *plain = "BM_plain_leech/iterations:1/real_time", *plainTcp = "BM_plain_leech_tcp/iterations:1/real_time";
  const char *plainHttp = "BM_plain_leech_http_seed/iterations:1/real_time";
  const int rc = bench_main_with_ratios(argc, argv,
    {{"zvload_http_seed_vs_curl", http, curl}, {"zvload_http_seed_vs_curl_synced", http, curlSynced},
      {"zvload_http_seed_vs_aria2c", http, aria},
      {"zvload_http_seed_vs_plain_leech_http_seed", http, plainHttp}, {"plain_leech_http_seed_vs_curl", plainHttp, curl},
      {"zvload_peer_vs_curl", peer, curl}, {"zvload_peer_vs_aria2c", peer, aria},
      {"zvload_peer_tcp_vs_curl", tcp, curl}, {"zvload_peer_tcp_vs_aria2c", tcp, aria},
      {"zvload_peer_vs_plain_leech", peer, plain}, {"zvload_peer_tcp_vs_plain_leech_tcp", tcp, plainTcp},
      {"plain_leech_vs_curl", plain, curl}, {"plain_leech_tcp_vs_curl", plainTcp, curl}});
  print_peak_rss();
  return rc;
}
