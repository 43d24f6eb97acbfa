// A download with HTTP seeds on loopback: the balancer drops the seeds that deliver next to nothing and the
// statistics reach the host's sink.
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <loopbackServer/loopback_server.h>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include "zvd_statsTestUtil.h"
#include <functional>
#include <mutex>

using zvdtest::FileList;
using zvdtest::TempDir;

namespace
{
// Serves the files below root: the request path with leading components dropped until it names a file.
loopback::Response serve_files(const TempDir &root, const loopback::Request &req, size_t drip, unsigned intervalMs)
{
  std::string rel = req.path;
  while (!rel.empty())
  {
    const std::string name = rel[0] == '/' ? rel.substr(1) : rel;
    if (!name.empty() && root.exists("src/" + name))
    {
      loopback::Response r = loopback::Response::bytes(req, root.read("src/" + name));
      r.dripBytes = drip;
      r.dripIntervalMs = intervalMs;
      return r;
    }
    const size_t slash = rel.find('/', 1);
    rel = slash == std::string::npos ? "" : rel.substr(slash);
  }
  return loopback::Response::text(404, "no such file");
}
} // namespace

// Takes a little over a minute: the first statistics report comes after 60 downloading seconds.
TEST(SeedBalancing, SeedsBelowTheDeadLimitAreDroppedAndMetricsSent)
{
  TempDir d;
  const FileList files = {{"a.bin", 3u << 20}, {"b.bin", 3u << 20}};
  zvdtest::LtManifest m;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why)) << why;
  d.write("dst/game.zvp", d.read("game.zvp"));

  loopback::Server good, drip, missing;
  // About 80 KiB/s, so the download lasts beyond the first report; 100 bytes a second is below every limit.
  good.fallback([&](const loopback::Request &r) { return serve_files(d, r, 16384, 200); });
  drip.fallback([&](const loopback::Request &r) { return serve_files(d, r, 100, 1000); });
  ASSERT_TRUE(good.start() && drip.start() && missing.start());
  const std::string goodUrl = good.url("/game/1"), dripUrl = drip.url("/game/1"), missingUrl = missing.url("/game/1");

  zvdtest::LogCapture log;
  zvdtest::MetricLines sink;
  ZvdCallbackPrinter host([](const std::string &) {});
  ZvdLoader *loader = zvdtest::local_loader();
  loader->enableStatsd(&sink);
  for (const loopback::Server *s : {&good, &drip, &missing})
    loader->addHttpSeed(s->url("/").c_str(), 1);
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->download();

  auto removed = [&](const std::string &url) { return log.has("HTTP seed " + url + " removed"); };
  EXPECT_TRUE(zvdtest::wait_until([&] { return removed(dripUrl) && removed(missingUrl); }, 50)) << log.all();
  EXPECT_TRUE(log.has("2 dead seeds")) << log.all();
  EXPECT_FALSE(removed(goodUrl));
  EXPECT_TRUE(sink.hasPrefix("gauge slowest_127_0_0_1 0"));
  // One report sends its gauges one after the other: wait for the last of them.
  EXPECT_TRUE(zvdtest::wait_until([&] { return sink.hasPrefix("gauge http_127_0_0_1 "); }, 45)) << log.all();
  EXPECT_TRUE(sink.hasPrefix("gauge download_kbs "));
  EXPECT_TRUE(sink.hasPrefix("gauge download_http_kbs "));
  EXPECT_FALSE(removed(goodUrl));
  project->stop();
  loader->free();
  good.stop();
  drip.stop();
  missing.stop();
}
