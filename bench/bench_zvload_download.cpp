// A 1 GiB game downloaded into an empty folder from a loopback HTTP seed (byte ranges) and from a loopback
// peer (a plain libtorrent session), against curl and aria2c fetching the same files from the same server in
// the same run. Every side starts from an empty folder, the source files are in the page cache, and the
// folders are removed when the program ends.
#include "bench_ratio.h"
#include <loopbackServer/loopback_server.h>
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_ltSeed.h>
#include <zvd_loader.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <stdio.h>
#include <stdlib.h>

namespace lt = libtorrent;

namespace
{
constexpr int FILES = 8;
constexpr size_t FILE_BYTES = size_t(128) << 20;

void quiet(const char *) {}

// uTP on loopback: the kernel's default UDP receive buffer (208 KiB) overflows at once on loopback, every
// drop halves uTP's window, and a transfer crawls at about 6.5 MB/s, for a plain libtorrent leech as much as
// for ours. Both sides of every peer row get a 4 MiB socket buffer; TCP rows are not affected by it.
void loopback_utp_buffers(lt::settings_pack &p)
{
  p.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
  p.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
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
      files.push_back({"data/part" + std::to_string(i) + ".bin", FILE_BYTES});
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
    ZvdCallbackPrinter host;
    ZvdLoader *loader = zvdtest::local_loader();
    loader->getSession()->apply_settings(loopback_utp_buffers());
    sources(*loader, s);
    IZovix2DownloaderProject *p = loader->registerProject("game", dst.c_str(), &host);
    state.ResumeTiming();
    p->download();
    const bool done = host.waitFor("onDownloadDone", 600000);
    state.PauseTiming();
    if (!done)
      state.SkipWithError("the download did not finish");
    p->stop();
    loader->free();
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
    for (const auto &f : s.files)
      if (ZvFs::getFileSize(ZvPath(dst + "/" + f.first)) != int64_t(f.second))
        return "incomplete: " + f.first;
    return std::string();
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

void BM_aria2c(benchmark::State &state)
{
  // aria2c with its default settings, the list of the same URLs given on its input.
  tool_download(state, [](const Source &s, const std::string &dst) {
    std::string list;
    for (const auto &f : s.files)
      list += s.url(f.first) + "\n  out=" + f.first + "\n";
    s.dir.write("aria2.list", list);
    return "aria2c -q --allow-overwrite=true -d '" + dst + "' -i '" + (s.dir / "aria2.list") + "'";
  });
}
} // namespace

BENCHMARK(BM_zvload_http_seed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zvload_peer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zvload_peer_tcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_leech)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_leech_tcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_aria2c)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
  const char *http = "BM_zvload_http_seed/iterations:1/real_time", *peer = "BM_zvload_peer/iterations:1/real_time";
  const char *tcp = "BM_zvload_peer_tcp/iterations:1/real_time";
  const char *curl = "BM_curl/iterations:1/real_time", *aria = "BM_aria2c/iterations:1/real_time";
  const char *plain = "BM_plain_leech/iterations:1/real_time", *plainTcp = "BM_plain_leech_tcp/iterations:1/real_time";
  return bench_main_with_ratios(argc, argv,
    {{"zvload_http_seed_vs_curl", http, curl}, {"zvload_http_seed_vs_aria2c", http, aria},
      {"zvload_peer_vs_curl", peer, curl}, {"zvload_peer_vs_aria2c", peer, aria},
      {"zvload_peer_tcp_vs_curl", tcp, curl}, {"zvload_peer_tcp_vs_aria2c", tcp, aria},
      {"zvload_peer_vs_plain_leech", peer, plain}, {"zvload_peer_tcp_vs_plain_leech_tcp", tcp, plainTcp},
      {"plain_leech_vs_curl", plain, curl}, {"plain_leech_tcp_vs_curl", plainTcp, curl}});
}
