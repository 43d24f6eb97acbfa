// The SDK client's news fetch against hostile answers on a loopback server: the peak memory that a fetch of a
// body without end and of a gzip bomb adds, each in a child process of its own, against libcurl alone keeping
// the same answer in a string up to the same limit. The answers end after 512 MiB (decoded), so that a client
// without a limit ends too.
#include "bench_peak.h"
#include "bench_process.h"
#include "bench_ratio.h"
#include <loopbackServer/loopback_hostile.h>
#include <zovix2/zv_http.h>
#include <curl/curl.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

namespace
{
// The launcher's news limit.
constexpr uint64_t NEWS_LIMIT = 8ull << 20;
constexpr uint64_t BODY_BYTES = 512ull << 20;
constexpr const char *CHILD = "--fetch-child";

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

size_t keep_up_to_limit(char *bytes, size_t size, size_t n, void *user)
{
  std::string &kept = *static_cast<std::string *>(user);
  if (kept.size() + size * n > NEWS_LIMIT)
    return 0;
  kept.append(bytes, size * n);
  return size * n;
}

// The child's part: one fetch of the URL by one side, then the growth of its peak memory in KiB on its output.
int run_fetch_child(const std::string &side, const std::string &url)
{
  reset_peak_rss();
  const long before = status_kb("VmRSS:");
  if (side == "ours")
  {
    zv::bytes out;
    ZvHttpSimpleCb cb(&out);
    // As the launcher's news road makes it: the news limit and the fetch time.
    ZvHttp::HttpReq req(url, ZvHttp::HttpReq::GET, 15, 120, &cb);
    req.maxAnswerSize = NEWS_LIMIT;
    req.send();
  }
  else
  {
    std::string kept;
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep_up_to_limit);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &kept);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
  }
  printf("%ld\n", status_kb("VmHWM:") - before);
  fflush(stdout);
  return 0;
}

void fetch(benchmark::State &state, const char *side, const char *path)
{
  const std::string url = server().url(path);
  long kb = -1;
  for (auto _ : state)
    kb = bench_program_number({"/proc/self/exe", CHILD, side, url});
  if (kb < 0)
    state.SkipWithError("the child did not report");
  state.counters["peak_MB"] = double(kb) / 1024;
}

void BM_NewsFetchEndless(benchmark::State &state) { fetch(state, "ours", "/endless"); }
void BM_CurlKeepEndless(benchmark::State &state) { fetch(state, "peer", "/endless"); }
void BM_NewsFetchGzipBomb(benchmark::State &state) { fetch(state, "ours", "/gzip"); }
void BM_CurlKeepGzipBomb(benchmark::State &state) { fetch(state, "peer", "/gzip"); }

BENCHMARK(BM_NewsFetchEndless)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlKeepEndless)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsFetchGzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlKeepGzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], CHILD) == 0)
    return run_fetch_child(argv[2], argv[3]);
  BenchRatioReporter reporter;
  if (!bench_run_all(argc, argv, reporter))
    return 1;
  // Memory over memory: lower is better.
  const BenchRatio pairs[] = {
    {"http_news_endless_peak", "BM_NewsFetchEndless/iterations:1", "BM_CurlKeepEndless/iterations:1"},
    {"http_news_gzip_bomb_peak", "BM_NewsFetchGzipBomb/iterations:1", "BM_CurlKeepGzipBomb/iterations:1"}};
  for (const BenchRatio &p : pairs)
  {
    const double ours = reporter.counterOf(p.ours, "peak_MB"), peer = reporter.counterOf(p.peer, "peak_MB");
    if (ours > 0 && peer > 0)
      printf("ratio %s %.2f (peak memory %.1f MB against %.1f MB)\n", p.name, ours / peer, ours, peer);
  }
  fflush(stdout);
  return 0;
}
