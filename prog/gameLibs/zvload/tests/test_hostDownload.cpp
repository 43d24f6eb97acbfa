// The test host program downloading a game end to end: from a loopback peer, from an HTTP seed, and again
// after it was killed in the middle of a download.
#include "zvd_hostTestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>

using zvdtest::FileList;
using zvdtest::HostGame;
using zvdtest::HostProcess;
using zvdtest::wait_for;

namespace
{
const FileList GAME = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"sub/deep/c.bin", 5}, {"d.bin", 16384}};
} // namespace

TEST(ZvdHostDownload, FromALoopbackPeerGivenOnTheCommandLine)
{
  HostGame g(GAME);
  ASSERT_TRUE(g.ok);
  zvdtest::PlainSeed seed(g.m.ti, g.d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  HostProcess h(ZVD_HOST_PATH, g.d.path, g.download({"--add-peer", "127.0.0.1", std::to_string(seed.port())}));
  EXPECT_EQ(h.wait(150), 0) << h.err();
  g.expectWhole(h);
  EXPECT_EQ(g.server.requestCount(), 0u);
}

TEST(ZvdHostDownload, FromAnHttpSeedWithRanges)
{
  HostGame g(GAME);
  ASSERT_TRUE(g.ok);
  HostProcess h(ZVD_HOST_PATH, g.d.path, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
  EXPECT_EQ(h.wait(150), 0) << h.err();
  g.expectWhole(h);
  bool ranged = false;
  for (const loopback::Request &r : g.server.requests())
    ranged = ranged || !r.header("Range").empty();
  EXPECT_TRUE(ranged);
}

// The rerun has no resume record: the start's own full files check finds the pieces the killed run wrote.
TEST(ZvdHostDownload, AfterAKillTheNextRunFetchesOnlyThePiecesThatWereNotGood)
{
  const FileList big = {{"a.bin", 1500000}, {"sub/b.bin", 900000}, {"sub/c.bin", 700001}};
  HostGame g(big, 32768);
  ASSERT_TRUE(g.ok);
  int64_t total = 0;
  for (const auto &f : big)
    total += int64_t(f.second);
  g.server.setFileRate(400 * 1024);
  {
    HostProcess h(ZVD_HOST_PATH, g.d.path, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
    ASSERT_TRUE(wait_for([&] { return g.server.bytesServed() > uint64_t(total) / 3; }, 60)) << h.err();
    h.killHard();
  }
  int64_t goodBytes = 0;
  const std::vector<int> good = zvdtest::good_pieces(*g.m.ti, g.d / "dst", goodBytes);
  ASSERT_FALSE(good.empty());
  ASSERT_LT(goodBytes, total);

  g.server.setFileRate(0);
  g.server.resetBytesServed();
  g.server.clearRequests();
  HostProcess again(ZVD_HOST_PATH, g.d.path, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
  EXPECT_EQ(again.wait(150), 0) << again.err();
  g.expectWhole(again);
  // Not one byte of a piece that was good before the kill came from the seed again.
  const libtorrent::file_storage &fs = g.m.ti->orig_files();
  for (const loopback::Request &r : g.server.requests())
  {
    const std::string name = r.path.substr(std::string("/cdn/game/1/").size());
    int64_t first = 0, last = -1;
    ASSERT_EQ(sscanf(r.header("Range").c_str(), "bytes=%ld-%ld", &first, &last), 2) << r.rawHead;
    for (libtorrent::file_index_t i : fs.file_range())
    {
      if (fs.file_path(i) != name)
        continue;
      const int64_t from = fs.file_offset(i) + first, to = fs.file_offset(i) + last;
      for (int64_t p = from / fs.piece_length(); p <= to / fs.piece_length(); ++p)
        EXPECT_EQ(std::count(good.begin(), good.end(), int(p)), 0) << "piece " << p << " fetched again: " << r.rawHead;
    }
  }
  EXPECT_LE(int64_t(g.server.bytesServed()), total - goodBytes + fs.piece_length()) << good.size() << " good pieces";
  EXPECT_GT(g.server.bytesServed(), 0u);
}

// A download held below full speed for a minute: the host prints the metrics of its first 60-second report
// (the per-host gauge comes last in it).
TEST(ZvdHostDownload, WithStatsThePeriodicMetricsArePrinted)
{
  HostGame g({{"a.bin", 10000000}, {"sub/b.bin", 10000000}});
  ASSERT_TRUE(g.ok);
  g.server.setFileRate(200 * 1024);
  HostProcess h(ZVD_HOST_PATH, g.d.path, {"--stats", "--add-http-seed", g.server.url("/cdn"), "1", "--save-zvp", g.d / "game.zvp", "--until",
                       "statGauge:\"http_127_0_0_1\"", "--linger", "0.2", "--timeout", "150", "download", "game", g.d / "dst"});
  EXPECT_EQ(h.wait(180), 0) << h.err();
  const std::string out = h.out();
  for (const char *metric : {"statGauge \"download_kbs\" ", "statGauge \"download_p2p_kbs\" 0",
         "statGauge \"download_http_kbs\" ", "statGauge \"http_127_0_0_1\" "})
    EXPECT_NE(out.find(metric), std::string::npos) << metric << " in\n" << out;
  EXPECT_EQ(out.find("onDownloadDone"), std::string::npos) << out;
}
