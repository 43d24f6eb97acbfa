// The HTTP-seed balancer and the download statistics driven second by second with made-up peer samples.
#include "zvd_downloadStats.h"
#include "zvd_peerBalancer.h"
#include "zvd_speedStats.h"
#include "zvd_statsTestUtil.h"
#include "zvd_testUtil.h"
#include <libtorrent/torrent_status.hpp>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace lt = libtorrent;
using Balancer = ZvdProject::Download::PeerBalancer;
constexpr int DOWNLOADING = lt::torrent_status::downloading;
constexpr int SEEDING = lt::torrent_status::seeding;
constexpr int FINISHED = lt::torrent_status::finished;
constexpr int CHECKING = lt::torrent_status::checking_files;

class FakeTorrent final : public IZvdTorrentSeeds
{
public:
  void addUrlSeed(const zv::string &url) override { events.push_back("add " + url); }
  void removeUrlSeed(const zv::string &url) override { events.push_back("remove " + url); }
  void addTracker(const zv::string &url) override { events.push_back("tracker " + url); }
  std::vector<std::string> take()
  {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  std::vector<std::string> events;
};

using FakeSink = zvdtest::MetricLines;

ZvdPeerSpeed web(const std::string &url, uint64_t speed) { return ZvdPeerSpeed{true, url, speed}; }
ZvdPeerSpeed p2p(uint64_t speed) { return ZvdPeerSpeed{false, "", speed}; }

using PeersAt = std::function<ZvdPeerSpeeds(uint32_t t)>;

bool has(const std::vector<std::string> &v, const std::string &s)
{
  return std::find(v.begin(), v.end(), s) != v.end();
}

struct BalancerRig
{
  explicit BalancerRig(uint64_t minSpeed = 0, uint64_t desired = 0, uint64_t foreign = 300, uint64_t firstCheck = 60) :
    stats(sinkPtr, {}, torrent),
    balancer(torrent, "game", "1.0", pool, minSpeed, desired, foreign, firstCheck, &stats, [] { return time_t(42); })
  {
  }
  // Runs seconds from+1 .. to, returning the torrent's events of each second that had any.
  std::vector<std::string> run(uint32_t from, uint32_t to, const PeersAt &peers)
  {
    std::vector<std::string> all;
    for (uint32_t t = from + 1; t <= to; t++)
    {
      balancer.tick(DOWNLOADING, peers(t));
      for (const std::string &e : torrent.take())
        all.push_back(std::to_string(t) + " " + e);
    }
    return all;
  }
  FakeTorrent torrent;
  FakeSink sink;
  IZovix2DownloaderStats *sinkPtr = &sink;
  ZvdHttpSeeds pool;
  ZvdDownloadStats stats;
  Balancer balancer;
};
} // namespace

TEST(SpeedStats, WindowAveragesAndNewestMaxima)
{
  SpeedStats w(3);
  EXPECT_EQ(w.avg(), SpeedStats::Pair(0, 0));
  EXPECT_EQ(w.maxHttp(), SpeedStats::Pair(0, 0));
  w.push(10, 1);
  w.push(20, 5);
  w.push(30, 5);
  w.push(40, 2); // the first sample falls out
  EXPECT_EQ(w.size(), 3u);
  EXPECT_TRUE(w.full());
  EXPECT_EQ(w.avg(), SpeedStats::Pair(30, 4));
  EXPECT_EQ(w.avg(1), SpeedStats::Pair(40, 2));
  EXPECT_EQ(w.avg(10), SpeedStats::Pair(30, 4));
  // Of the two samples with http 5 the newer wins.
  EXPECT_EQ(w.maxHttp(), SpeedStats::Pair(30, 5));
  EXPECT_EQ(w.maxHttp(1), SpeedStats::Pair(40, 2));
  EXPECT_EQ(w.maxP2p(), SpeedStats::Pair(40, 2));
  // Integer averages.
  SpeedStats v(60);
  v.push(1, 1);
  v.push(2, 2);
  EXPECT_EQ(v.avg(), SpeedStats::Pair(1, 1));
}

TEST(PeerBalancer, DeadSeedsAtTheFifteenSecondSteps)
{
  struct Case
  {
    uint32_t first;  // the seed is connected from this second on
    uint64_t speed;  // bytes per second
    uint32_t until;  // seconds run
    bool dead;
    const char *why;
  } cases[] = {
    {21, 800, 45, true, "25 samples of 800"},
    {27, 800, 45, false, "19 samples of 800"},
    {26, 1023, 45, true, "20 samples of 1023"},
    {26, 1024, 45, false, "20 samples of 1024"},
    {17, 5000, 75, false, "59 samples of 5000"},
    {16, 5000, 75, true, "60 samples of 5000"},
    {16, 10240, 75, true, "60 samples of 10240"},
    {16, 10241, 75, false, "60 samples of 10241"},
  };
  for (const Case &c : cases)
  {
    BalancerRig rig;
    zvdtest::LogCapture log;
    const std::string url = "http://seed.example/game/1.0";
    const std::vector<std::string> ev = rig.run(0, c.until, [&](uint32_t t) {
      ZvdPeerSpeeds v{p2p(100000)};
      if (t >= c.first)
        v.push_back(web(url, c.speed));
      return v;
    });
    if (c.dead)
    {
      EXPECT_EQ(ev, std::vector<std::string>{std::to_string(c.until) + " remove " + url}) << c.why;
      EXPECT_TRUE(log.has("1 dead seeds")) << c.why;
      EXPECT_TRUE(log.has("HTTP seed " + url + " removed")) << c.why;
      EXPECT_EQ(rig.balancer.getSeedSpeeds().count(url), 0u) << c.why;
    }
    else
    {
      EXPECT_TRUE(ev.empty()) << c.why;
      EXPECT_FALSE(log.has("dead seeds")) << c.why;
    }
  }
}

TEST(PeerBalancer, SeedDroppedByTheTorrentFillsWithZerosUntilDead)
{
  BalancerRig rig;
  const std::string url = "http://seed.example/game/1.0";
  // Fast for 4 seconds, then gone: at 30 its 30 samples average 1333 bytes per second, at 45 its 45 average 888.
  const std::vector<std::string> ev = rig.run(0, 45, [&](uint32_t t) {
    return t <= 4 ? ZvdPeerSpeeds{web(url, 10000)} : ZvdPeerSpeeds{};
  });
  EXPECT_EQ(ev, std::vector<std::string>{"45 remove " + url});
}

TEST(PeerBalancer, DeadSeedsAreReplacedFromThePoolUpToEight)
{
  struct Case
  {
    int connected; // other live seeds
    int dead;
    size_t added;
  } cases[] = {{0, 2, 2}, {6, 2, 2}, {7, 2, 1}, {8, 1, 0}, {9, 1, 0}};
  for (const Case &c : cases)
  {
    BalancerRig rig;
    rig.pool.add("http://spare.example/", 1);
    const std::vector<std::string> ev = rig.run(0, 30, [&](uint32_t) {
      ZvdPeerSpeeds v;
      for (int i = 0; i < c.connected; i++)
        v.push_back(web("http://live" + std::to_string(i) + ".example/g", 50000));
      for (int i = 0; i < c.dead; i++)
        v.push_back(web("http://dead" + std::to_string(i) + ".example/g", 10));
      return v;
    });
    size_t removed = 0, added = 0;
    // The pool hands the one spare seed out again once every seed is in use, so each addition shows.
    for (const std::string &e : ev)
    {
      removed += e.rfind("30 remove http://dead", 0) == 0;
      added += e == "30 add http://spare.example/game/1.0";
    }
    EXPECT_EQ(ev.size(), removed + added);
    EXPECT_EQ(removed, size_t(c.dead)) << c.connected << " " << c.dead;
    EXPECT_EQ(added, c.added) << c.connected << " " << c.dead;
  }
}

TEST(PeerBalancer, SlowestSeedAtTheSixtySecondStep)
{
  struct Case
  {
    int seeds;         // connected ordinary seeds, speeds 20000, 21000, ...
    uint64_t desired;  // desired speed
    std::vector<std::string> at60;
  } cases[] = {
    // Below the desired speed with 8 seeds: the slowest goes and one new seed comes.
    {8, 1000000000, {"60 remove http://s0.example/g", "60 add http://new.example/game/1.0"}},
    // With 9 the slowest goes and none comes.
    {9, 1000000000, {"60 remove http://s0.example/g"}},
    // With fewer than 8 one seed is added and none removed.
    {3, 1000000000, {"60 add http://new.example/game/1.0"}},
    // At or above the desired speed the slowest goes.
    {3, 1000, {"60 remove http://s0.example/g"}},
    // Without a desired speed nothing changes.
    {3, 0, {}},
  };
  for (const Case &c : cases)
  {
    BalancerRig rig(0, c.desired);
    rig.pool.add("http://new.example/", 1);
    zvdtest::LogCapture log;
    const std::vector<std::string> ev = rig.run(0, 60, [&](uint32_t) {
      ZvdPeerSpeeds v;
      for (int i = 0; i < c.seeds; i++)
        v.push_back(web("http://s" + std::to_string(i) + ".example/g", 20000 + 1000 * uint64_t(i)));
      return v;
    });
    EXPECT_EQ(ev, c.at60) << c.seeds << " " << c.desired;
    if (has(c.at60, "60 remove http://s0.example/g"))
    {
      EXPECT_TRUE(log.has("Slowest HTTP seed http://s0.example/g with average speed 19.5KB/s"));
      EXPECT_EQ(rig.sink.all(), std::vector<std::string>{"gauge slowest_s0_example 19"});
    }
  }
}

TEST(PeerBalancer, EightSeedsOfUnknownAddressAtVeryLowSpeedGetANinth)
{
  struct Case
  {
    uint64_t each;
    bool added;
  } cases[] = {{128, true}, {129, false}}; // 8 x 128 = 1024
  for (const Case &c : cases)
  {
    BalancerRig rig(0, 1000000);
    rig.pool.add("http://new.example/", 1);
    // Connections whose addresses match no seed: counted as connected, no windows, so no slowest seed.
    const std::vector<std::string> ev =
      rig.run(0, 60, [&](uint32_t) { return ZvdPeerSpeeds(8, web("", c.each)); });
    EXPECT_EQ(ev.size(), c.added ? 1u : 0u) << c.each;
    EXPECT_TRUE(rig.balancer.getSeedSpeeds().size() == (c.added ? 1u : 0u));
  }
}

TEST(PeerBalancer, SlowestThatIsAlsoDeadGoesOnceAsDead)
{
  // At 60 the slow seed holds 60 samples of 5000: dead, and the slowest; the speed is above the desired one.
  BalancerRig rig(0, 1000);
  zvdtest::LogCapture log;
  const std::vector<std::string> ev = rig.run(0, 60, [&](uint32_t) {
    return ZvdPeerSpeeds{web("http://fast.example/g", 50000), web("http://slow.example/g", 5000)};
  });
  EXPECT_EQ(ev, std::vector<std::string>{"60 remove http://slow.example/g"});
  EXPECT_EQ(log.count("Slowest HTTP seed "), 1u);
  EXPECT_TRUE(log.has("1 dead seeds"));
  EXPECT_EQ(rig.sink.all(), std::vector<std::string>{"gauge slowest_slow_example 4"});
}

TEST(PeerBalancer, EarlyCheckAgainstTheMinimumSpeed)
{
  struct Case
  {
    uint64_t minSpeed;
    uint64_t firstCheck;
    uint64_t p2p, http;
    const char *line; // expected early-check line, null for none
    bool highband;
  } cases[] = {
    {0, 10, 0, 0, "After 10 sec downloading max p2p: 0B/s; http: 0B/s; total: 0B/s that is more than minimal 0B/s",
      false},
    {102400, 10, 1024, 512,
      "After 10 sec downloading max p2p: 1.0KB/s; http: 512B/s; total: 1.5KB/s that is less than minimal 100.0KB/s",
      true},
    {1024, 10, 1024, 512,
      "After 10 sec downloading max p2p: 1.0KB/s; http: 512B/s; total: 1.5KB/s that is more than minimal 1.0KB/s",
      false},
    {102400, 60, 0, 0, nullptr, false},
  };
  for (const Case &c : cases)
  {
    BalancerRig rig(c.minSpeed, 0, 300, c.firstCheck);
    rig.pool.addSeed("http://hb.example/", 0);
    zvdtest::LogCapture log;
    const std::vector<std::string> ev = rig.run(0, 59, [&](uint32_t) {
      return ZvdPeerSpeeds{p2p(c.p2p), web("http://hb.example/game/1.0", c.http)};
    });
    if (c.line)
      EXPECT_TRUE(log.has(c.line)) << log.all();
    else
      EXPECT_FALSE(log.has("sec downloading max")) << c.firstCheck;
    EXPECT_EQ(rig.balancer.isHighbandOn(), c.highband);
    EXPECT_EQ(log.has("Turned on highband HTTP seed usage"), c.highband);
    if (c.highband)
    {
      EXPECT_EQ(ev, std::vector<std::string>{"10 add http://hb.example/game/1.0"});
      EXPECT_TRUE(log.has("Current highband HTTP seed changed from  to http://hb.example/game/1.0"));
    }
    else
      EXPECT_TRUE(ev.empty());
  }
}

TEST(PeerBalancer, HighbandRotatesEveryThreeHundredSecondsWhileSlowAndStopsAfter)
{
  // No desired speed: the low state ends when the average is above the minimum, and nothing else is added.
  BalancerRig rig(102400, 0, 100000, 10);
  rig.pool.addSeed("http://hb1.example/", 0);
  zvdtest::LogCapture log;
  auto slow = [](uint32_t) { return ZvdPeerSpeeds{p2p(1000)}; };
  EXPECT_EQ(rig.run(0, 10, slow), std::vector<std::string>{"10 add http://hb1.example/game/1.0"});
  // The same seed at the 300-second mark (second 310): nothing changes and nothing is logged.
  log.clear();
  EXPECT_TRUE(rig.run(10, 310, slow).empty());
  EXPECT_FALSE(log.has("Current highband HTTP seed changed"));
  // A different one at the next mark: the old goes, the new comes.
  rig.pool.addSeed("http://hb2.example/", 0);
  rig.pool.addSeed("http://hb1.example/", 1);
  EXPECT_TRUE(rig.run(310, 609, slow).empty());
  EXPECT_EQ(rig.run(609, 610, slow),
    (std::vector<std::string>{"610 remove http://hb1.example/game/1.0", "610 add http://hb2.example/game/1.0"}));
  EXPECT_TRUE(log.has("Current highband HTTP seed changed from http://hb1.example/game/1.0 to "
                      "http://hb2.example/game/1.0"));
  // Fast again: the average is back above the minimum at the 60-second step of 660, the mode ends at 910.
  auto fast = [](uint32_t) { return ZvdPeerSpeeds{p2p(300000)}; };
  EXPECT_TRUE(rig.run(610, 659, fast).empty());
  EXPECT_TRUE(rig.balancer.isLowSpeed());
  rig.run(659, 660, fast);
  EXPECT_FALSE(rig.balancer.isLowSpeed());
  EXPECT_EQ(rig.run(660, 910, fast), std::vector<std::string>{"910 remove http://hb2.example/game/1.0"});
  EXPECT_TRUE(log.has("Highband HTTP seed http://hb2.example/game/1.0 removed"));
  EXPECT_FALSE(rig.balancer.isHighbandOn());
  EXPECT_TRUE(rig.balancer.getHighbandSeed().empty());
  EXPECT_TRUE(rig.run(910, 1300, fast).empty());
}

TEST(PeerBalancer, LowSpeedForTheForeignTimeoutTurnsHighbandOn)
{
  BalancerRig rig(102400, 0, 30, 60);
  rig.pool.addSeed("http://hb.example/", 0);
  zvdtest::LogCapture log;
  auto slow = [](uint32_t) { return ZvdPeerSpeeds{p2p(500)}; };
  // Low from the 60-second step on; 30 low seconds later the mode starts and takes a seed at once.
  EXPECT_TRUE(rig.run(0, 89, slow).empty());
  EXPECT_TRUE(rig.balancer.isLowSpeed());
  EXPECT_FALSE(rig.balancer.isHighbandOn());
  EXPECT_EQ(rig.run(89, 90, slow), std::vector<std::string>{"90 add http://hb.example/game/1.0"});
  EXPECT_TRUE(log.has("Couldn't reach average 100.0KB/s and turned on highband HTTP seed"));
  EXPECT_TRUE(log.has("Avg speed: p2p: 500B/s; http: 0B/s; total: 500B/s. Desired speed: n/a"));
}

TEST(PeerBalancer, HighbandSeedsAreNotBalancedAsOrdinaryOnes)
{
  BalancerRig rig(0, 1000000000);
  rig.pool.addSeed("http://hb.example/", 0);
  EXPECT_TRUE(rig.run(0, 60, [](uint32_t) { return ZvdPeerSpeeds{web("http://hb.example/game/1.0", 5)}; }).empty());
  EXPECT_TRUE(rig.balancer.getSeedSpeeds().empty());
}

TEST(PeerBalancer, OnlyDownloadingSecondsCount)
{
  BalancerRig rig;
  for (int state : {CHECKING, FINISHED, SEEDING})
    rig.balancer.tick(state, {web("http://s.example/g", 1)});
  EXPECT_EQ(rig.balancer.getTicks(), 0u);
  EXPECT_TRUE(rig.balancer.getSeedSpeeds().empty());
}

TEST(PeerBalancer, EmptyPoolAddsNothing)
{
  BalancerRig rig(0, 1000000);
  zvdtest::LogCapture log;
  EXPECT_TRUE(rig.run(0, 180, [](uint32_t) { return ZvdPeerSpeeds{p2p(10)}; }).empty());
  EXPECT_FALSE(log.has("added"));
}

TEST(PeerBalancer, SeedUrlsAreHiddenInLogLines)
{
  zvdtest::LogCapture log;
  BalancerRig adding(0, 1000000000);
  adding.pool.add("http://user:secret@new.example/", 1);
  EXPECT_EQ(adding.run(0, 60, [](uint32_t) { return ZvdPeerSpeeds{}; }),
    std::vector<std::string>{"60 add http://user:secret@new.example/game/1.0"});
  BalancerRig removing(0, 1000);
  removing.run(0, 60, [](uint32_t) { return ZvdPeerSpeeds{web("http://u:pw@s.example/g?token=abc", 20000)}; });
  EXPECT_TRUE(log.has("HTTP seed http://<hidden>@new.example/game/1.0 added"));
  EXPECT_TRUE(log.has("Slowest HTTP seed http://<hidden>@s.example/g?<hidden> with average speed 19.5KB/s"));
  EXPECT_TRUE(log.has("HTTP seed http://<hidden>@s.example/g?<hidden> removed"));
  EXPECT_FALSE(log.has("secret"));
  EXPECT_FALSE(log.has("token"));
  EXPECT_FALSE(log.has(":pw"));
  // Nor do they reach the metric names.
  EXPECT_EQ(removing.sink.all(), std::vector<std::string>{"gauge slowest_s_example 19"});
}

namespace
{
struct StatsRig
{
  explicit StatsRig(const zv::set<zv::string> &trackers = {}) : stats(sinkPtr, trackers, torrent) {}
  void run(int seconds, int state, const ZvdPeerSpeeds &peers)
  {
    for (int i = 0; i < seconds; i++)
      stats.tick(state, peers);
  }
  FakeTorrent torrent;
  FakeSink sink;
  IZovix2DownloaderStats *sinkPtr = &sink;
  ZvdDownloadStats stats;
};
} // namespace

TEST(ZvdDownloadStats, ReportEverySixtyDownloadingSeconds)
{
  StatsRig rig;
  const ZvdPeerSpeeds peers{p2p(3072), web("http://cdn-1.seed.example:8080/g/1", 2048)};
  rig.run(59, DOWNLOADING, peers);
  EXPECT_TRUE(rig.sink.all().empty());
  rig.run(1, DOWNLOADING, peers);
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"gauge download_kbs 5", "gauge download_p2p_kbs 3",
                               "gauge download_http_kbs 2", "gauge http_cdn_1_seed_example 2"}));
  // A pause at 59 seconds: the count starts again after it.
  rig.run(59, DOWNLOADING, peers);
  rig.run(3, CHECKING, peers);
  rig.run(59, DOWNLOADING, peers);
  EXPECT_TRUE(rig.sink.all().empty());
  rig.run(1, DOWNLOADING, peers);
  EXPECT_EQ(rig.sink.all().size(), 4u);
}

TEST(ZvdDownloadStats, StuckBelowOneKilobytePerSecond)
{
  struct Case
  {
    uint64_t speed;
    bool stuck;
  } cases[] = {{1023, true}, {1024, false}, {0, true}};
  for (const Case &c : cases)
  {
    StatsRig rig;
    rig.run(60, DOWNLOADING, {p2p(c.speed)});
    EXPECT_EQ(has(rig.sink.all(), "counter error 1 error=stuck"), c.stuck) << c.speed;
    EXPECT_TRUE(has(rig.sink.all(), "gauge download_kbs " + std::to_string(c.speed >> 10))) << c.speed;
  }
}

TEST(ZvdDownloadStats, HostWithoutDataIsReportedUntilAMinuteOfZeros)
{
  StatsRig rig;
  const ZvdPeerSpeeds with{web("http://a.example/g", 61440), web("http://a.example/h", 61440)};
  rig.run(60, DOWNLOADING, with);
  // Two connections to one host add up.
  EXPECT_TRUE(has(rig.sink.take(), "gauge http_a_example 120"));
  rig.run(60, DOWNLOADING, {});
  // At 120 the window holds 60 zeros: dropped before the report.
  EXPECT_FALSE(has(rig.sink.all(), "gauge http_a_example 0"));
  EXPECT_EQ(rig.stats.hostCount(), 0u);

  StatsRig falling;
  falling.run(60, DOWNLOADING, with);
  falling.run(30, DOWNLOADING, {});
  falling.run(30, DOWNLOADING, {web("http://b.example/g", 0)});
  const std::vector<std::string> lines = falling.sink.take();
  EXPECT_FALSE(has(lines, "gauge http_a_example 0"));
  // b delivered nothing for its 30 seconds: still reported.
  EXPECT_TRUE(has(lines, "gauge http_b_example 0"));
}

TEST(ZvdDownloadStats, FallingAverageOfAHostWhoseSeedsAreGone)
{
  StatsRig rig;
  rig.run(60, DOWNLOADING, {p2p(4096)});
  rig.run(30, DOWNLOADING, {web("http://a.example/g", 102400)});
  rig.run(30, DOWNLOADING, {});
  EXPECT_TRUE(has(rig.sink.take(), "gauge http_a_example 50"));
  // The last sample with data leaves the window after 60 more seconds, and the host with it.
  rig.run(29, DOWNLOADING, {});
  EXPECT_EQ(rig.stats.hostCount(), 1u);
  rig.run(1, DOWNLOADING, {});
  EXPECT_EQ(rig.stats.hostCount(), 0u);
  rig.run(30, DOWNLOADING, {});
  const std::vector<std::string> lines = rig.sink.take();
  EXPECT_EQ(lines.size(), 4u); // stuck and the three totals
  EXPECT_TRUE(has(lines, "counter error 1 error=stuck"));
}

TEST(ZvdDownloadStats, SeederTrackersAndSeederCount)
{
  StatsRig rig({"http://t2.example/announce", "http://t1.example/announce?key=1"});
  zvdtest::LogCapture log;
  rig.run(299, SEEDING, {});
  EXPECT_TRUE(rig.torrent.events.empty());
  EXPECT_TRUE(rig.sink.all().empty());
  rig.run(1, FINISHED, {});
  EXPECT_EQ(rig.torrent.take(), (std::vector<std::string>{"tracker http://t1.example/announce?key=1",
                                  "tracker http://t2.example/announce"}));
  EXPECT_EQ(rig.sink.take(), std::vector<std::string>{"counter seeder 1"});
  EXPECT_TRUE(log.has("Using seed tracker http://t1.example/announce?<hidden>"));
  rig.run(59, SEEDING, {});
  EXPECT_TRUE(rig.sink.all().empty());
  rig.run(1, SEEDING, {});
  EXPECT_EQ(rig.sink.take(), std::vector<std::string>{"counter seeder 1"});
  // Leaving and re-entering seeding counts again from 0 but adds no tracker a second time.
  rig.run(1, DOWNLOADING, {});
  rig.run(300, SEEDING, {});
  EXPECT_TRUE(rig.torrent.events.empty());
  EXPECT_EQ(rig.sink.take(), std::vector<std::string>{"counter seeder 1"});
  EXPECT_EQ(rig.stats.getTicks(), 0);
}

TEST(ZvdDownloadStats, WithoutSinkNothingIsSentButTrackersAreAdded)
{
  FakeTorrent torrent;
  IZovix2DownloaderStats *none = nullptr;
  ZvdDownloadStats stats(none, {"http://t.example/announce"}, torrent);
  for (int i = 0; i < 120; i++)
    stats.tick(DOWNLOADING, {web("http://a.example/g", 0)});
  stats.counter("error", "error", "finish");
  for (int i = 0; i < 300; i++)
    stats.tick(SEEDING, {});
  EXPECT_EQ(torrent.events, std::vector<std::string>{"tracker http://t.example/announce"});
  // The sink is read at every send: one set later is used.
  FakeSink sink;
  none = &sink;
  stats.counter("error", "error", "finish");
  stats.gauge("slowest_x", 3);
  EXPECT_EQ(sink.all(), (std::vector<std::string>{"counter error 1 error=finish", "gauge slowest_x 3"}));
}

TEST(ZvdDownloadStats, ErrorMetricNames)
{
  StatsRig rig;
  zvdtest::LogCapture log;
  for (int code = -1; code <= 10; code++)
    rig.stats.countError(code);
  const std::vector<std::string> expected = {"counter error 1 error=metric_lost", "counter error 1 error=unknown",
    "counter error 1 error=access", "counter error 1 error=space", "counter error 1 error=running",
    "counter error 1 error=zvp", "counter error 1 error=disk", "counter error 1 error=unzip",
    "counter error 1 error=locked", "counter error 1 error=network", "counter error 1 error=metric_lost",
    "counter error 1 error=metric_lost"};
  EXPECT_EQ(rig.sink.all(), expected);
  EXPECT_TRUE(log.has("Error code 9 is out of metrics name range"));
  EXPECT_TRUE(log.has("Error code -1 is out of metrics name range"));
}

TEST(ZvdSeedAddresses, MetricHostsCarryNoUserInfo)
{
  const std::pair<const char *, const char *> cases[] = {
    {"http://cdn-1.example/g", "cdn-1.example"},
    {"http://token@cdn.example/g", "cdn.example"},
    {"http://user:secret@cdn.example:8080/g?x=1", "cdn.example"},
    {"http://cdn.example/g/a@b", "cdn.example"},
    {"cdn.example/g", "cdn.example"},
    {"http:///g", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zvd_url_metric_host(c.first), c.second) << c.first;
  StatsRig rig;
  rig.run(60, DOWNLOADING, {web("http://key@a-b.example/g", 4096)});
  EXPECT_TRUE(has(rig.sink.all(), "gauge http_a_b_example 4"));
}

TEST(ZvdSeedAddresses, HostAndPortOfSeedUrls)
{
  struct Case
  {
    const char *url;
    bool ok;
    const char *host;
    uint16_t port;
  } cases[] = {
    {"http://seed.example/g/1", true, "seed.example", 80},
    {"https://seed.example/g/1", true, "seed.example", 443},
    {"HTTPS://seed.example", true, "seed.example", 443},
    {"http://seed.example:8080/g", true, "seed.example", 8080},
    {"http://user:pw@seed.example:81/g", true, "seed.example", 81},
    {"http://[::1]:8080/g", true, "::1", 8080},
    {"http://[::1]/g", true, "::1", 80},
    {"http://seed.example?x=1", true, "seed.example", 80},
    {"seed.example:99/x", true, "seed.example", 99},
    {"http:///g", false, "", 0},
    {"http://seed.example:0/", false, "", 0},
    {"http://seed.example:70000/", false, "", 0},
    {"http://seed.example:8a/", false, "", 0},
    {"http://[::1/", false, "", 0},
  };
  for (const Case &c : cases)
  {
    zv::string host;
    uint16_t port = 0;
    ASSERT_EQ(zvd_url_host_port(c.url, host, port), c.ok) << c.url;
    if (c.ok)
    {
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(ZvdSeedAddresses, ConnectionsBelongToTheFirstSeedWithTheirAddress)
{
  zvdtest::LogCapture log;
  ZvdSeedAddresses a;
  EXPECT_TRUE(a.add("http://127.0.0.1:8081/b/game"));
  EXPECT_TRUE(a.add("http://127.0.0.1:8081/a/game"));
  EXPECT_TRUE(a.add("http://localhost:8082/game"));
  EXPECT_FALSE(a.add("http://user:pw@:8083/game?k=v"));
  EXPECT_TRUE(log.has("Couldn't resolve HTTP seed http://<hidden>@:8083/game?<hidden>"));
  const lt::tcp::endpoint ep(lt::make_address("127.0.0.1"), 8081);
  EXPECT_EQ(a.find(ep), "http://127.0.0.1:8081/a/game");
  EXPECT_EQ(a.find(lt::tcp::endpoint(lt::make_address("127.0.0.1"), 8082)), "http://localhost:8082/game");
  EXPECT_EQ(a.find(lt::tcp::endpoint(lt::make_address("127.0.0.1"), 8084)), "");
  a.remove("http://127.0.0.1:8081/a/game");
  EXPECT_EQ(a.find(ep), "http://127.0.0.1:8081/b/game");
}

TEST(PeerBalancer, SeedsTheDownloadAddedThatNeverConnectAreDead)
{
  BalancerRig rig;
  rig.pool.addSeed("http://hb.example/", 0);
  rig.balancer.addKnownSeed("http://never.example/game/1.0");
  rig.balancer.addKnownSeed("http://hb.example/game/1.0");
  EXPECT_EQ(rig.balancer.getSeedSpeeds().size(), 1u);
  EXPECT_EQ(rig.run(0, 30, [](uint32_t) { return ZvdPeerSpeeds{p2p(100000)}; }),
    std::vector<std::string>{"30 remove http://never.example/game/1.0"});
}
