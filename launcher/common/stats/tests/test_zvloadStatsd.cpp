// The adapter as the downloader's statistics sink, against a collector on 127.0.0.1.
#include "zvloadStatsd.h"
#include "statsd_test_util.h"
#include <zovix2/zv_debug.h>
#include <zvd_downloadStats.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{
std::mutex sdk_mutex;
std::vector<std::string> sdk_lines;
// A text that is just a newline is dropped, so each stored entry is a message that can be compared
// whole with an expected line.
void sdk_sink(const char *text)
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  if (strcmp(text, "\n") != 0)
    sdk_lines.push_back(text);
}
// Swapping under the lock hands over the captured lines and leaves the list empty, so a call
// returns just what was logged since the previous one.
std::vector<std::string> take_sdk_lines()
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  std::vector<std::string> out;
  out.swap(sdk_lines);
  return out;
}
// Counts the lines that contain part, not its occurrences: a line holding it twice still adds 1.
int count_sdk(const std::vector<std::string> &lines, const std::string &part)
{
  int n = 0;
  for (const std::string &l : lines)
    n += l.find(part) != std::string::npos;
  return n;
}

// Does nothing with seeds and trackers; it exists because ZvdDownloadStats takes a seeds object by
// reference.
class NoSeeds final : public IZvdTorrentSeeds
{
public:
  void addUrlSeed(const zv::string &) override {}
  void removeUrlSeed(const zv::string &) override {}
  void addTracker(const zv::string &) override {}
};

// The tags init sets, in datagram order, placed between the metric's name and its own tags. The
// application and project values match the arguments in start().
const std::string HEAD =
  ",env=production,circuit=production,application=launcher,project=unknown,platform=linux,host=host_client";

// The adapter under test is a global object, so whatever one test sets in it would reach the next
// unless TearDown undoes it.
class ZvloadStatsdTest : public testing::Test
{
protected:
  void SetUp() override
  {
    prevSink = ZvDebug::redirectDebug(&sdk_sink);
    // Throws away lines left from before this test, so that checks of the exact log see its own
    // lines alone.
    take_sdk_lines();
  }
  void TearDown() override
  {
    // The adapter stops while the test's sink is still in place, so what it logs on the way down
    // stays out of the previous sink. The collector needs its own reset because shutdown keeps
    // host and port.
    stat_sender.shutdown();
    stat_sender.setCollector(TMV_STATSD_DEFAULT_HOST_FOR_TESTS);
    ZvDebug::redirectDebug(prevSink);
  }
  bool start()
  {
    stat_sender.setCollector("127.0.0.1", rx.port());
    return stat_sender.init("launcher", "unknown");
  }

  statsdtest::Receiver rx;
  ZvDebug::Sink prevSink = nullptr;
};
} // namespace

TEST_F(ZvloadStatsdTest, NotStartedSendsAndLogsNothing)
{
  stat_sender.counter("start", 1, nullptr, 0);
  stat_sender.time("load", 2.f, nullptr, 0);
  EXPECT_TRUE(take_sdk_lines().empty());
  EXPECT_EQ(rx.next(100), "<none>");
}

TEST_F(ZvloadStatsdTest, WithoutACollectorHostInitFailsWithOneLine)
{
  stat_sender.setCollector("", ZvloadStatsd::DEFAULT_PORT);
  EXPECT_FALSE(stat_sender.init("launcher", "unknown"));
  EXPECT_FALSE(stat_sender.isInited());
  const std::vector<std::string> lines = take_sdk_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "statsd: no metrics collector host is set, metrics are not sent");

  // A collector that cannot be resolved: the client's error reaches the SDK log, the adapter stays stopped and
  // a later init tries again.
  stat_sender.setCollector("bad..name");
  EXPECT_FALSE(stat_sender.init("launcher", "unknown"));
  // The port in the message is DEFAULT_PORT, because setCollector was called without one.
  EXPECT_EQ(count_sdk(take_sdk_lines(), "connect: bad statsd address: bad..name:20011"), 1);
  EXPECT_TRUE(start());
}

TEST_F(ZvloadStatsdTest, MetricsOfTheLauncherAndTheDownloader)
{
  ASSERT_TRUE(start());
  // The second init returns true without looking at its arguments, which is why the rows below
  // still expect application=launcher.
  EXPECT_TRUE(stat_sender.init("other", "other")); // started once only
  EXPECT_EQ(count_sdk(take_sdk_lines(), "connect: statsd server: 127.0.0.1:"), 1);

  const ZvdStatTag two[] = {{"torrent", "game"}, {"cdn", "1"}};
  struct Row
  {
    const char *what;
    std::function<void()> send;
    std::string datagram, log;
  } rows[] = {
    {"counter", [] { stat_sender.counter("start", 1, nullptr, 0); }, "start" + HEAD + ":1|c", "Stat start=1"},
    {"gauge with two tags", [&two] { stat_sender.gauge("peers", 5, two, 2); },
      "peers" + HEAD + ",torrent=game,cdn=1:+5|g", "Stat peers=5, torrent=game, cdn=1"},
    {"time", [] { stat_sender.time("load", 1.5f, nullptr, 0); }, "load" + HEAD + ":1.500000|ms", "Stat load=1.5"},
    {"time with one tag", [&two] { stat_sender.time("load", 20.f, two, 1); }, "load" + HEAD + ",torrent=game:20.000000|ms",
      "Stat load=20, torrent=game"},
    {"a tag list without tags", [&two] { stat_sender.counter("c", 2, two, 0); }, "c" + HEAD + ":2|c", "Stat c=2, "},
  };
  // Each row must yield exactly one datagram and one log line. The two format values apart: 1.5f
  // is sent as 1.500000 but logged as 1.5.
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.what);
    r.send();
    EXPECT_EQ(rx.next(), r.datagram);
    EXPECT_EQ(take_sdk_lines(), std::vector<std::string>{r.log});
  }

  // The downloader's own statistics go through the adapter as its sink.
  IZovix2DownloaderStats *sink = &stat_sender;
  NoSeeds seeds;
  ZvdDownloadStats downloader(sink, {}, seeds);
  // The 2 selects the tag error=space and is not an amount; the counter itself goes up by 1.
  downloader.countError(2);
  EXPECT_EQ(rx.next(), "error" + HEAD + ",error=space:1|c");
  downloader.counter("seeder", nullptr, nullptr);
  EXPECT_EQ(rx.next(), "seeder" + HEAD + ":1|c");
  downloader.gauge("download_kbs", 120);
  EXPECT_EQ(rx.next(), "download_kbs" + HEAD + ":+120|g");
  EXPECT_EQ(take_sdk_lines(),
    (std::vector<std::string>{"Stat error=1, error=space", "Stat seeder=1", "Stat download_kbs=120"}));
}

TEST_F(ZvloadStatsdTest, ShutdownStopsAndANewInitStartsAgain)
{
  ASSERT_TRUE(start());
  stat_sender.shutdown();
  EXPECT_FALSE(stat_sender.isInited());
  stat_sender.counter("crash", 1, nullptr, 0);
  EXPECT_EQ(rx.next(100), "<none>");
  // The client forgot the adapter's logger with it: a tagged metric sent straight to it now logs nowhere.
  const statsd::MetricTag tag{"k", "v"};
  // Drops the lines logged by init and shutdown, so the check below sees just what the direct call
  // writes.
  take_sdk_lines();
  statsd::counter("m", 1, tmv::Span<const statsd::MetricTag>(&tag, 1));
  EXPECT_EQ(take_sdk_lines(), std::vector<std::string>());

  // No setCollector is needed here: host and port outlive shutdown, so the metric arrives at the
  // same receiver.
  ASSERT_TRUE(stat_sender.init("launcher", "unknown"));
  stat_sender.counter("crash", 1, nullptr, 0);
  EXPECT_EQ(rx.next(), "crash" + HEAD + ":1|c");
}
