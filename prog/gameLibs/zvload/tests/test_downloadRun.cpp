#include "zvd_download.h"
#include "zvd_loader.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace lt = libtorrent;
using zvdtest::FileList;
using zvdtest::TempDir;

namespace
{
// The host's side of a download: the states, the progress and the end it was told of.
class RecordingHost final : public ZvdCallbackPrinter
{
public:
  RecordingHost() : ZvdCallbackPrinter([](const std::string &) {}) {}
  void onProjectState(int s, int prev) override
  {
    std::lock_guard<std::mutex> g(mutex);
    states.push_back(s);
    ZvdCallbackPrinter::onProjectState(s, prev);
  }
  void onProgress(float percent) override { lastProgress = percent; }
  void onFileComplete(const char *) override { ++filesComplete; }
  void onDownloadDone() override { done = true; }
  void onError(int code) override { error = code; }
  bool sawState(int s)
  {
    std::lock_guard<std::mutex> g(mutex);
    return std::find(states.begin(), states.end(), s) != states.end();
  }

  std::mutex mutex;
  std::vector<int> states;
  std::atomic<float> lastProgress{-1.0f};
  std::atomic<int> filesComplete{0};
  std::atomic<bool> done{false};
  std::atomic<int> error{-1};
};

bool wait_for(const std::function<bool()> &f, int seconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until)
  {
    if (f())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

ZvdLoader *local_loader()
{
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  l->setDHT(false);
  l->setLSD(false);
  l->setPortMapping(false);
  l->setListenAddress("127.0.0.1");
  l->setLookupPorts(0, 0);
  return l;
}
} // namespace

TEST(DownloadRun, DownloadsAGameFromAPlainSeedIntoAnEmptyFolder)
{
  TempDir d;
  const FileList files = {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"sub/deep/c.bin", 5}, {"d.bin", 16384}};
  zvdtest::LtManifest m;
  std::string why;
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why)) << why;
  zvdtest::PlainSeed seed(m.ti, d / "src");
  ASSERT_TRUE(wait_for([&] { return seed.handle.status().is_seeding; }, 10));
  d.write("dst/game.zvp", d.read("game.zvp"));

  RecordingHost host;
  ZvdLoader *loader = local_loader();
  loader->addPeer("127.0.0.1", seed.port());
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->download();
  EXPECT_TRUE(wait_for([&] { return host.done.load(); }, 30));
  EXPECT_TRUE(wait_for([&] { return project->getState() == ZV2_STATE_SEEDING; }, 10));
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i)))
      << files[i].first;
  EXPECT_TRUE(host.sawState(ZV2_STATE_PREPARING));
  EXPECT_TRUE(host.sawState(ZV2_STATE_DONE));
  EXPECT_TRUE(host.sawState(ZV2_STATE_SEEDING));
  EXPECT_EQ(host.lastProgress.load(), 100.0f);
  EXPECT_EQ(host.filesComplete.load(), int(files.size()));
  EXPECT_EQ(host.error.load(), -1);
  EXPECT_FALSE(d.exists("dst/game.zvp.resume"));
  project->stop();
  loader->free();
}
