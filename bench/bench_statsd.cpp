// statsd metrics on a running client (plain and tagged counters, and a downloader metric with its tag through the
// launcher's adapter) against a bare send() of the same datagram on a connected loopback UDP socket, in the same
// run. Each case also reports the heap allocations it makes per call ("allocs_per_call", expected 0).
//
// The line kind of the client is fixed by its first tagged start, so the plain case runs first.
#include "bench_ratio.h"
#include <statsd/statsd.h>
#include <zvloadStatsd.h>
#include <statsd_test_util.h>
#include <memory/tmv_memStats.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
class Quiet final : public statsd::ILogger
{
public:
  void logerrImpl(const char *, va_list) override {}
  void debugImpl(const char *, va_list) override {}
} quiet;

// The collector: bound on 127.0.0.1 and never read in the timed loops, so datagrams past its queue are dropped
// by the system alike for both sides.
statsdtest::Receiver &collector()
{
  static statsdtest::Receiver r;
  return r;
}

// The datagram that `send` makes, for its peer to send again.
std::string catch_one(void (*send)())
{
  collector().drain();
  send();
  const std::string line = collector().next();
  return line == "<none>" ? std::string() : line;
}

const char *KEYS[] = {"production", "myproject", "linux", nullptr};
const statsd::MetricTag TORRENT{"torrent", "game"};
const ZvdStatTag ERROR_TAG{"error", "network"};
std::string plain_line, tagged_line, adapter_line;

void send_plain() { statsd::counter("download_start", 1); }
void send_tagged() { statsd::counter("download_start", 1, TORRENT); }
void send_adapter() { stat_sender.counter("error", 1, &ERROR_TAG, 1); }

// Runs `send` in the timed loop and reports items per second and heap allocations per call.
template <typename Send>
void measure(benchmark::State &state, Send send)
{
  const int before = tamro_memory_stat::get_malloc_call_count();
  for (auto _ : state)
    send();
  const int calls = tamro_memory_stat::get_malloc_call_count() - before;
  state.counters["allocs_per_call"] = state.iterations() ? double(calls) / double(state.iterations()) : 0;
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_StatsdPlainCounter(benchmark::State &state)
{
  if (!statsd::init(&quiet, KEYS, "127.0.0.1", collector().port()))
    return state.SkipWithError("statsd did not start");
  plain_line = catch_one(&send_plain);
  if (plain_line.empty() || plain_line.find(",env=") != std::string::npos)
    return state.SkipWithError("the plain line kind is gone (a tagged start ran first)");
  measure(state, &send_plain);
  statsd::shutdown();
}

void BM_StatsdTaggedCounter(benchmark::State &state)
{
  if (!statsd::init(&quiet, KEYS, "127.0.0.1", collector().port(), statsd::Env::production, statsd::Circuit("production"),
        statsd::Application("myproject"), statsd::Platform("linux"), statsd::Project("launcher"),
        statsd::Host("host_client")))
    return state.SkipWithError("statsd did not start");
  tagged_line = catch_one(&send_tagged);
  measure(state, &send_tagged);
  statsd::shutdown();
}

void BM_ZvloadStatsdTag(benchmark::State &state)
{
  stat_sender.setCollector("127.0.0.1", collector().port());
  if (!stat_sender.init("launcher", "unknown"))
    return state.SkipWithError("the adapter did not start");
  adapter_line = catch_one(&send_adapter);
  measure(state, &send_adapter);
  stat_sender.shutdown();
}

// The peer: one send() of the same bytes on a connected, non-blocking UDP socket.
void bare_send(benchmark::State &state, const std::string &line)
{
  if (line.empty())
    return state.SkipWithError("its statsd case did not run first");
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(collector().port()));
  connect(fd, (sockaddr *)&a, sizeof(a));
  measure(state, [fd, &line] { benchmark::DoNotOptimize(send(fd, line.data(), line.size(), MSG_NOSIGNAL)); });
  close(fd);
}

void BM_SendPlain(benchmark::State &state) { bare_send(state, plain_line); }
void BM_SendTagged(benchmark::State &state) { bare_send(state, tagged_line); }
void BM_SendAdapterLine(benchmark::State &state) { bare_send(state, adapter_line); }
} // namespace

BENCHMARK(BM_StatsdPlainCounter);
BENCHMARK(BM_SendPlain);
BENCHMARK(BM_StatsdTaggedCounter);
BENCHMARK(BM_SendTagged);
BENCHMARK(BM_ZvloadStatsdTag);
BENCHMARK(BM_SendAdapterLine);

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"statsd_plain_counter_vs_send", "BM_StatsdPlainCounter", "BM_SendPlain"},
      {"statsd_tagged_counter_vs_send", "BM_StatsdTaggedCounter", "BM_SendTagged"},
      {"zvload_statsd_tag_vs_send", "BM_ZvloadStatsdTag", "BM_SendAdapterLine"}});
}
