// The test host program downloading a game end to end: from a loopback peer, from an HTTP seed, and again
// after it was killed in the middle of a download.
#include <gtest/gtest.h>
#include <loopbackServer/loopback_server.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using zvdtest::FileList;
using zvdtest::TempDir;
using zvdtest::wait_for;

namespace
{
// zvd_host run as its own process, its output in files of the test's folder.
class HostProcess
{
public:
  HostProcess(const TempDir &d, const std::vector<std::string> &args) : outPath(d / "host.out"), errPath(d / "host.err")
  {
    std::vector<const char *> argv = {ZVD_HOST_PATH};
    for (const std::string &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0)
    {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], const_cast<char *const *>(argv.data()));
      _exit(127);
    }
  }
  ~HostProcess()
  {
    if (pid > 0 && status < 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit code once the program ended within the seconds; -1 when it still runs.
  int wait(int seconds)
  {
    wait_for([&] {
      int st;
      if (status < 0 && waitpid(pid, &st, WNOHANG) == pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status >= 0;
    }, seconds);
    return status;
  }
  void killHard()
  {
    kill(pid, SIGKILL);
    wait(30);
  }
  std::string out() const { return read(outPath); }
  std::string err() const { return read(errPath); }

private:
  static std::string read(const std::string &path)
  {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb"))
    {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        s.append(buf, n);
      fclose(f);
    }
    return s;
  }
  std::string outPath, errPath;
  pid_t pid = -1;
  int status = -1;
};

// A game written below src/game with its manifest game.zvp, an empty game folder dst for it, and the loopback
// server's HTTP seed of src under /cdn/game/1/.
struct HostGame
{
  explicit HostGame(const FileList &list, int64_t pieceLength = 16384) : files(list)
  {
    std::string why;
    ok = zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why, pieceLength);
    EXPECT_TRUE(ok) << why;
    ZvFs::createTree(ZvPath(d / "dst"));
    ok = ok && server.start();
    server.routeFolder("/cdn/game/1/", d / "src");
  }
  // The host's arguments for a download of dst that ends once the project seeds.
  std::vector<std::string> download(std::vector<std::string> options) const
  {
    for (const char *a : {"--save-zvp", "", "--until", "onProjectState:6", "--linger", "0.5", "--timeout", "120"})
      options.push_back(a);
    options[options.size() - 7] = d / "game.zvp";
    for (const std::string &a : {std::string("download"), std::string("game"), d / "dst"})
      options.push_back(a);
    return options;
  }
  void expectWhole(const HostProcess &h) const
  {
    std::string why;
    EXPECT_TRUE(zvdtest::files_match_manifest(m.zvp, d / "dst", why)) << why;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i))) << files[i].first;
    const std::string out = h.out();
    for (const char *line : {"\nonProjectState 5 4\n", "\nonDownloadDone\n", "\nonProjectState 6 5\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out << h.err();
    EXPECT_EQ(out.find("onError"), std::string::npos) << out;
  }

  TempDir d;
  FileList files;
  zvdtest::LtManifest m;
  bool ok = false;
  loopback::Server server;
};

const FileList GAME = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"sub/deep/c.bin", 5}, {"d.bin", 16384}};
} // namespace

TEST(ZvdHostDownload, FromALoopbackPeerGivenOnTheCommandLine)
{
  HostGame g(GAME);
  ASSERT_TRUE(g.ok);
  zvdtest::PlainSeed seed(g.m.ti, g.d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  HostProcess h(g.d, g.download({"--add-peer", "127.0.0.1", std::to_string(seed.port())}));
  EXPECT_EQ(h.wait(150), 0) << h.err();
  g.expectWhole(h);
  EXPECT_EQ(g.server.requestCount(), 0u);
}

TEST(ZvdHostDownload, FromAnHttpSeedWithRanges)
{
  HostGame g(GAME);
  ASSERT_TRUE(g.ok);
  HostProcess h(g.d, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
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
    HostProcess h(g.d, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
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
  HostProcess again(g.d, g.download({"--add-http-seed", g.server.url("/cdn"), "1"}));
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
  HostProcess h(g.d, {"--stats", "--add-http-seed", g.server.url("/cdn"), "1", "--save-zvp", g.d / "game.zvp", "--until",
                       "statGauge:\"http_127_0_0_1\"", "--linger", "0.2", "--timeout", "150", "download", "game", g.d / "dst"});
  EXPECT_EQ(h.wait(180), 0) << h.err();
  const std::string out = h.out();
  for (const char *metric : {"statGauge \"download_kbs\" ", "statGauge \"download_p2p_kbs\" 0",
         "statGauge \"download_http_kbs\" ", "statGauge \"http_127_0_0_1\" "})
    EXPECT_NE(out.find(metric), std::string::npos) << metric << " in\n" << out;
  EXPECT_EQ(out.find("onDownloadDone"), std::string::npos) << out;
}
