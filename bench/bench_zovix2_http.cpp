// The SDK client's news fetch against hostile answers on a loopback server: the peak memory that a fetch of a
// body without end and of a gzip bomb adds, against libcurl alone taking the same answer into nothing up to the
// same limit. The answers end after 512 MiB (decoded), so that a client without a limit ends too.
#include "bench_peak.h"
#include "bench_ratio.h"
#include <loopbackServer/loopback_hostile.h>
#include <zovix2/zv_http.h>
#include <curl/curl.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// The launcher's news limit.
constexpr uint64_t NEWS_LIMIT = 8ull << 20;
constexpr uint64_t BODY_BYTES = 512ull << 20;

loopback::Server &server()
{
  static loopback::Server *s = [] {
    auto *srv = new loopback::Server;
    srv->route("/endless", [](const loopback::Request &) { return loopback::endless_body(false, BODY_BYTES); });
    srv->route("/gzip", [](const loopback::Request &) { return loopback::compressed_bomb("gzip", false, BODY_BYTES); });
    if (!srv->start())
      fprintf(stderr, "loopback server: %s\n", srv->lastError().c_str());
    return srv;
  }();
  return *s;
}

// The growth of the peak resident memory over what is resident before the work, in MB.
template <typename Work>
double peak_growth_mb(Work &&work)
{
  reset_peak_rss();
  const long before = status_kb("VmRSS:");
  work();
  return double(status_kb("VmHWM:") - before) / 1024;
}

void fetch_ours(benchmark::State &state, const char *path)
{
  const std::string url = server().url(path);
  double mb = 0;
  int code = -1;
  for (auto _ : state)
    mb = peak_growth_mb([&] {
      zv::bytes out;
      ZvHttpSimpleCb cb(&out);
      // As the launcher's news road makes it: the news limit and the fetch time.
      ZvHttp::HttpReq req(url, ZvHttp::HttpReq::GET, 15, 120, &cb);
      req.maxAnswerSize = NEWS_LIMIT;
      req.send();
      code = cb.succeeded ? 0 : cb.errorCode;
    });
  state.counters["peak_MB"] = mb;
  state.counters["error"] = code;
}

size_t discard_up_to_limit(char *, size_t size, size_t n, void *user)
{
  uint64_t &taken = *static_cast<uint64_t *>(user);
  if (taken + size * n > NEWS_LIMIT)
    return 0;
  taken += size * n;
  return size * n;
}

void fetch_peer(benchmark::State &state, const char *path)
{
  const std::string url = server().url(path);
  double mb = 0;
  for (auto _ : state)
    mb = peak_growth_mb([&] {
      uint64_t taken = 0;
      CURL *h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_up_to_limit);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &taken);
      curl_easy_perform(h);
      curl_easy_cleanup(h);
    });
  state.counters["peak_MB"] = mb;
}

void BM_NewsFetchEndless(benchmark::State &state) { fetch_ours(state, "/endless"); }
void BM_CurlDiscardEndless(benchmark::State &state) { fetch_peer(state, "/endless"); }
void BM_NewsFetchGzipBomb(benchmark::State &state) { fetch_ours(state, "/gzip"); }
void BM_CurlDiscardGzipBomb(benchmark::State &state) { fetch_peer(state, "/gzip"); }

BENCHMARK(BM_NewsFetchEndless)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDiscardEndless)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsFetchGzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDiscardGzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  ZvHttp::self();
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  // Memory over memory: lower is better.
  const BenchRatio pairs[] = {{"http_news_endless_peak", "BM_NewsFetchEndless", "BM_CurlDiscardEndless"},
                              {"http_news_gzip_bomb_peak", "BM_NewsFetchGzipBomb", "BM_CurlDiscardGzipBomb"}};
  for (const BenchRatio &p : pairs)
  {
    const double ours = reporter.counterOf(p.ours, "peak_MB"), peer = reporter.counterOf(p.peer, "peak_MB");
    if (ours > 0 && peer > 0)
      printf("ratio %s %.2f (peak memory %.1f MB against %.1f MB)\n", p.name, ours / peer, ours, peer);
  }
  fflush(stdout);
  zovix2_shutdown_http();
  return 0;
}
