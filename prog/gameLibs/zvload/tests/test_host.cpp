#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zvd_callbackPrinter.h>
#include <zvd_host.h>
#include <zvd_strings.h>
#include <zvd_testUtil.h>

using zvdtest::TempDir;

namespace
{
struct HostRun
{
  int code;
  std::string out, err;
};

std::string slurp(FILE *f)
{
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    s.append(buf, n);
  fclose(f);
  return s;
}

HostRun host(std::vector<std::string> args)
{
  args.insert(args.begin(), "zvd_host");
  std::vector<const char *> argv;
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  FILE *out = tmpfile(), *err = tmpfile();
  HostRun r;
  r.code = zvd_host_main(int(argv.size()), argv.data(), out, err);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}
} // namespace

TEST(ZvdCallbackPrinter, LineFormat)
{
  ZvdCallbackPrinter p;
  ZvdStrings list({"a.bin", "sub/b c.dat"});
  p.onBrokenFiles(&list);
  p.onFilesToDownload(nullptr);
  p.onPackComplete("q\"\\\x01\x7f\xc3\xa9");
  p.onProgress(1.005f);
  p.onTorrentPause(false);
  p.onDownloadSize(-1, 5000000000LL);
  Zovix2DownloaderNetStatus s = {};
  s.progress = 0.5f;
  s.paused = true;
  s.eta = -1;
  s.seedingTime = 9;
  p.onNetworkStatus(&s);
  p.onFileUnpack("/g/t", "e", IZovix2DownloaderProjectCB::UNPACK_APP);
  ZvdStatsPrinter stats(p);
  const ZvdStatTag tags[] = {{"project", "demo"}, {"kind", "x y"}};
  stats.counter("zvload.errors", 3, tags, 2);
  stats.gauge("zvload.peers", -2, nullptr, 0);
  stats.time("zvload.check", 1.5f, tags, 1);
  const std::vector<std::string> expected = {
    "onBrokenFiles 2 \"a.bin\" \"sub/b c.dat\"",
    "onFilesToDownload -",
    "onPackComplete \"q\\\"\\\\\\x01\\x7F\xc3\xa9\"",
    "onProgress 1.00",
    "onTorrentPause 0",
    "onDownloadSize -1 5000000000",
    "onNetworkStatus progress=0.50 paused=1 torrentSize=0 rest=0 total=0 downloaded=0 uploaded=0 numPeers=0 p2pPeers=0 "
    "webSeeds=0 uploadSpeed=0 p2pSpeed=0 webSpeed=0 eta=-1 activeTime=0 finishedTime=0 seedingTime=9",
    "onFileUnpack \"/g/t\" \"e\" 4",
    "statCounter \"zvload.errors\" 3 \"project\"=\"demo\" \"kind\"=\"x y\"",
    "statGauge \"zvload.peers\" -2",
    "statTime \"zvload.check\" 1.50 \"project\"=\"demo\"",
  };
  EXPECT_EQ(p.lines(), expected);
}

TEST(ZvdHost, RegisterPrintsTheFirstState)
{
  TempDir dir;
  const HostRun r = host({"register", "demo", dir / "game"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "onProjectState 0 0\n");
  EXPECT_NE(r.err.find("Creating thread \"demo action manager\"..."), std::string::npos);
}

TEST(ZvdHost, OptionsActInOrder)
{
  TempDir dir;
  const HostRun r = host({"--set-download-limit", "1048576", "--set-file-time-in-fast-check", "force", "--set-trackers",
    "http://a/", "--set-trackers", "http://b/", "--add-http-seed", "http://s/", "3", "--set-cache-folder", "c", "--stats",
    "register", "demo", dir.path});
  EXPECT_EQ(r.code, 0) << r.err;
  const size_t limit = r.err.find("Set download limit to 1048576 (1.00 MB/sec)");
  const size_t mode = r.err.find("File time check mode set to force");
  const size_t cache = r.err.find("Using .zvp contents cache in " + dir / "c");
  ASSERT_NE(limit, std::string::npos);
  ASSERT_NE(mode, std::string::npos);
  ASSERT_NE(cache, std::string::npos);
  EXPECT_LT(limit, mode);
  EXPECT_LT(mode, cache);
  EXPECT_NE(r.err.find("Enabled statsd in zvload"), std::string::npos);
}

TEST(ZvdHost, UsageErrors)
{
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
    {},
    {"register", "demo"},
    {"--no-such-option", "register", "demo", dir.path},
    {"--set-dht", "2", "register", "demo", dir.path},
    {"--set-lookup-ports", "1", "70000", "register", "demo", dir.path},
    {"--add-http-seed", "http://s/", "register", "demo", dir.path},
    {"--set-file-time-in-fast-check", "sometimes", "register", "demo", dir.path},
    {"--timeout", "soon", "register", "demo", dir.path},
    {"download", "demo", dir.path},
    {"register", "demo", dir.path, "extra"},
    {"register", "", dir.path},
  };
  for (const auto &c : cases)
  {
    const HostRun r = host(c);
    EXPECT_EQ(r.code, 2) << (c.empty() ? "" : c[0]);
    EXPECT_NE(r.err.find("usage: zvd_host"), std::string::npos);
  }
}

TEST(ZvdHost, UntilTimeoutAndSaveZvp)
{
  TempDir dir;
  const HostRun until = host({"--until", "onProjectState:0 0", "register", "demo", dir.path});
  EXPECT_EQ(until.code, 0);
  const HostRun late = host({"--until", "onError", "--timeout", "0.2", "register", "demo", dir.path});
  EXPECT_EQ(late.code, 3);
  EXPECT_NE(late.err.find("timed out"), std::string::npos);

  dir.write("new.zvp", "d4:infodee");
  dir.write("demo.zvp", "old");
  const HostRun save = host({"--save-zvp", dir / "new.zvp", "register", "demo", dir.path});
  EXPECT_EQ(save.code, 0);
  EXPECT_EQ(dir.read("demo.zvp"), "d4:infodee");
  EXPECT_EQ(dir.read("demo_old.zvp"), "old");
  const HostRun missing = host({"--save-zvp", dir / "none.zvp", "register", "demo", dir.path});
  EXPECT_EQ(missing.code, 1);
}

TEST(ZvdHost, TheProgram)
{
  TempDir dir;
  const std::string cmd = "cd '" + dir.path + "' && '" ZVD_HOST_PATH "' register demo game 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(out, "onProjectState 0 0\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int usage = system(("'" ZVD_HOST_PATH "' download demo '" + dir.path + "' 2>/dev/null >/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(usage) && WEXITSTATUS(usage) == 2);
}
