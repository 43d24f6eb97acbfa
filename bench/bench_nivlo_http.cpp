// The scripts' HTTP client on a loopback server: small GETs with 1, 10 and 33 in flight through async_request
// and poll, and a 200 MB download into a file, against curl_easy_perform doing the same in the same run (one
// blocking handle per parallel slot, each on its own thread); and the bytes one poll moves when a script polls
// once per 50 ms frame.
#include "bench_ratio.h"
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <atomic>
#include <curl/curl.h>
#include <loopbackServer/loopback_server.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <stdio.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int PER_SLOT = 20; // small GETs per parallel slot and iteration
// This is 209715200 bytes, exactly 200 of the 1 MiB chunks that the Setup constructor writes. The
// download benchmarks multiply it by the iteration count to get their byte totals.
constexpr uint64_t BIG_BYTES = uint64_t(200) << 20;

struct Setup
{
  Setup()
  {
    // mkdtemp replaces the six X in place, so the template has to be a writable string and not a
    // literal.
    std::string tmpl = "/tmp/bench_nivlo_http_" + std::string(6, 'X'); // mkdtemp's template
    dir = mkdtemp(tmpl.data());
    bigPath = dir + "/big.bin";
    if (FILE *f = fopen(bigPath.c_str(), "wb"))
    {
      std::vector<char> chunk(1 << 20, 'b');
      for (uint64_t done = 0; done < BIG_BYTES; done += chunk.size())
        fwrite(chunk.data(), 1, chunk.size(), f);
      fclose(f);
    }
    server.route("/small", [](const loopback::Request &) { return loopback::Response::text(200, std::string(64, 's')); });
    // The handler keeps this and reads bigPath on each request, so the Setup object must stay at
    // one address while the server runs. The static in setup() ensures that.
    server.route("/big", [this](const loopback::Request &r) { return loopback::Response::file(r, bigPath); });
    ok = server.start();
    init_main_thread_id();
    httprequests::init_async(httprequests::InitAsyncParams{});
  }
  ~Setup()
  {
    // The client goes down first, while the server it may still be talking to is up. The directory
    // is removed last because the /big route serves its file from there and the downloads write
    // their output there.
    httprequests::shutdown_async();
    server.stop();
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
      fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  // Members are destroyed in reverse order, so both strings outlive the server whose /big handler
  // reads bigPath.
  std::string dir, bigPath;
  loopback::Server server;
  bool ok = false;
};

Setup &setup()
{
  // Built on the first call, which main makes before any benchmark runs, so writing the 200 MB
  // file never falls into a timed loop.
  static Setup s;
  return s;
}

// Counts results; consuming callbacks write the body to a file instead of storing it.
class Counter final : public httprequests::IAsyncHTTPCallback
{
public:
  // The counter is held by reference, so each benchmark loop must wait for its callbacks before
  // its local atomic goes out of scope.
  Counter(std::atomic<int> &done, FILE *out = nullptr) : done(done), out(out) {}
  // The status is ignored: every outcome reported here counts as one finished request, which is
  // what the waiting loops need in order to end.
  void onRequestDone(httprequests::RequestStatus, int, tmv::Span<const char>, const httprequests::StringMapView &) override
  {
    done++;
  }
  bool onResponseData(tmv::Span<const char> bytes) override
  {
    if (!out)
      return false;
    fwrite(bytes.data(), 1, bytes.size(), out);
    received += bytes.size();
    return true;
  }
  // The object deletes itself, so it must be created with new and nobody else may delete it.
  void release() override { delete this; }
  std::atomic<int> &done;
  FILE *out;
  // Static because each Counter deletes itself and the total has to survive it. It sums over all
  // file downloads until someone resets it.
  static inline uint64_t received = 0;
};

httprequests::RequestHandle get(const std::string &url, httprequests::IAsyncHTTPCallback *cb)
{
  // The url field points into the caller's string, which in these benchmarks lives until the whole
  // function ends.
  httprequests::AsyncRequestParams p;
  p.url = url.c_str();
  p.reqType = httprequests::HTTP_GET;
  p.needResponseHeaders = false;
  p.callback = cb;
  return httprequests::async_request(p);
}

void BM_async_small_gets(benchmark::State &state)
{
  Setup &s = setup();
  const int slots = int(state.range(0));
  const std::string url = s.server.url("/small");
  for (auto _ : state)
  {
    std::atomic<int> done{0};
    const int total = slots * PER_SLOT;
    int started = 0;
    while (done < total)
    {
      // Keeps the window full: started - done is the number in flight. With 10 slots, 12 started
      // and 3 done leave 9 in flight, so one more request starts before the next poll.
      while (started < total && started - done < slots)
      {
        get(url, new Counter(done));
        started++;
      }
      httprequests::poll();
    }
  }
  state.SetItemsProcessed(state.iterations() * slots * PER_SLOT);
}

size_t discard(char *, size_t size, size_t n, void *) { return size * n; }
// libcurl aborts a transfer when the callback returns fewer bytes than it was given. fwrite
// returns whole items, so the count is multiplied by size to get bytes.
size_t to_file(char *p, size_t size, size_t n, void *f) { return fwrite(p, size, n, static_cast<FILE *>(f)) * size; }

void BM_curl_easy_small_gets(benchmark::State &state)
{
  Setup &s = setup();
  const int slots = int(state.range(0));
  const std::string url = s.server.url("/small");
  for (auto _ : state)
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < slots; i++)
      threads.emplace_back(
        [&url]
        {
          // One handle serves all 20 requests of its thread, which lets libcurl reuse the
          // connection when the server keeps it open.
          CURL *h = curl_easy_init();
          curl_easy_setopt(h, CURLOPT_URL, url.c_str());
          curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
          // Keeps libcurl from using signals for timeouts, which is required when several threads
          // run handles.
          curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
          for (int k = 0; k < PER_SLOT; k++)
            curl_easy_perform(h);
          curl_easy_cleanup(h);
        });
    for (std::thread &t : threads)
      t.join();
  }
  state.SetItemsProcessed(state.iterations() * slots * PER_SLOT);
}

void BM_async_download(benchmark::State &state)
{
  Setup &s = setup();
  const std::string url = s.server.url("/big"), out = s.dir + "/ours.bin";
  for (auto _ : state)
  {
    FILE *f = fopen(out.c_str(), "wb");
    std::atomic<int> done{0};
    get(url, new Counter(done, f));
    // The callback writes to f and increments done, so neither may go away before this loop ends.
    while (!done)
      httprequests::poll();
    fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * BIG_BYTES));
}

void BM_curl_easy_download(benchmark::State &state)
{
  Setup &s = setup();
  const std::string url = s.server.url("/big"), out = s.dir + "/peer.bin";
  for (auto _ : state)
  {
    FILE *f = fopen(out.c_str(), "wb");
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &to_file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * BIG_BYTES));
}

// A script that polls once per 50 ms frame: what one poll moves is the ceiling of its download speed.
void BM_async_download_frame_paced(benchmark::State &state)
{
  Setup &s = setup();
  const std::string url = s.server.url("/big"), out = s.dir + "/paced.bin";
  uint64_t polls = 0;
  // BM_async_download is registered earlier and adds its bytes to the same static total, so the
  // count has to start from zero here.
  Counter::received = 0;
  for (auto _ : state)
  {
    FILE *f = fopen(out.c_str(), "wb");
    std::atomic<int> done{0};
    const httprequests::RequestHandle h = get(url, new Counter(done, f));
    // At most 40 frames of 50 ms, about two seconds, so the transfer is usually cut off rather
    // than finished.
    for (int frame = 0; frame < 40 && !done; frame++)
    {
      httprequests::poll();
      polls++;
      sleep_msec(50);
    }
    httprequests::abort_request(h);
    while (!done)
      httprequests::poll();
    fclose(f);
  }
  state.counters["bytes_per_poll"] = double(Counter::received) / double(polls ? polls : 1);
  // Counts the bytes that really arrived, not BIG_BYTES, because the download may be aborted
  // partway.
  state.SetBytesProcessed(int64_t(Counter::received));
}
} // namespace

// Wall time is needed because much of the work happens outside the benchmark thread's own CPU
// time. UseRealTime also appends "/real_time" to the benchmark's name.
BENCHMARK(BM_async_small_gets)->Arg(1)->Arg(10)->Arg(33)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_easy_small_gets)->Arg(1)->Arg(10)->Arg(33)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_async_download)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_easy_download)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_async_download_frame_paced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
  if (!setup().ok)
  {
    fprintf(stderr, "the loopback server did not start\n");
    return 1;
  }
  // The names must match the registered ones exactly, including the suffixes that Iterations and
  // UseRealTime add. The frame-paced run has no peer and so appears in no ratio.
  return bench_main_with_ratios(argc, argv,
    {{"http_small_gets_1", "BM_async_small_gets/1/real_time", "BM_curl_easy_small_gets/1/real_time"},
      {"http_small_gets_10", "BM_async_small_gets/10/real_time", "BM_curl_easy_small_gets/10/real_time"},
      {"http_small_gets_33", "BM_async_small_gets/33/real_time", "BM_curl_easy_small_gets/33/real_time"},
      {"http_download_200mb", "BM_async_download/iterations:2/real_time",
        "BM_curl_easy_download/iterations:2/real_time"}});
}
