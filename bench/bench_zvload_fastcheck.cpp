// The fast files check of an installation of 100,000 small files against `find -type f -printf '%s %T@\n'`
// over the same tree, both with a warm cache; both read metadata only. The tree is made once per run (sparse
// files, times as the manifest records them); the closing line gives the check's speed relative to find's.
#include "bench_ratio.h"
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_zvpMaker.h>
#include <zvd_loader.h>
#include <zvd_project.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace
{
constexpr int FILES = 100000;

void quiet(const char *) {}

// The tree and its manifest, made at the first use and removed at exit.
struct Tree
{
  Tree()
  {
    char tmpl[] = "/tmp/zvdfastcheck.XXXXXX";
    folder = mkdtemp(tmpl) ? tmpl : "";
    zv::vector<ZvdZvpMakeFile> files;
    files.reserve(FILES);
    char rel[64];
    for (int i = 0; i < FILES; i++)
    {
      snprintf(rel, sizeof(rel), "content/d%03d/f%06d.dat", i % 1000, i);
      const std::string full = folder + "/" + rel;
      if (i < 1000)
        ZvFs::createTree(ZvPath(full).base());
      ZvdZvpMakeFile f;
      f.path = rel;
      f.size = 3 + (int64_t(i) * 37) % 4000;
      f.mtime = 1600000000 + i % 5000;
      f.sha1.assign(20, char(i));
      const int fd = open(full.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0 || ftruncate(fd, f.size) != 0)
        ok = false;
      if (fd >= 0)
        close(fd);
      utimbuf t{time_t(f.mtime), time_t(f.mtime)};
      utime(full.c_str(), &t);
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const ZvdZvpMakeFile &a, const ZvdZvpMakeFile &b) { return a.path < b.path; });
    ZvdZvpMakeOptions o;
    o.project = "bench";
    o.pieceLength = 1 << 20;
    int64_t total = 0;
    for (const ZvdZvpMakeFile &f : files)
      total += f.size;
    ZvParserVal root;
    zvd_make_zvp_tree_of("bench", o, files, zv::bytes(20 * size_t((total >> 20) + 1), 'p'), root);
    zv::bytes bytes;
    ok = ok && zvd_encode_zvp(root, bytes) && ZvFs::saveFile(ZvPath(folder + "/bench.zvp"), bytes);
  }
  ~Tree()
  {
    if (!folder.empty())
      ZvFs::removeTree(ZvPath(folder), false);
  }
  std::string folder;
  bool ok = true;
};

Tree &tree()
{
  static Tree t;
  return t;
}

// Counts finished checks; progress is dropped so that the host side costs nothing.
class CheckWaiter : public ZvdCallbackPrinter
{
public:
  void onProgress(float) override {}
  void onFilesCheckDone() override { done(true); }
  void onBrokenFiles(IZovix2Strings *) override { done(false); }
  void onActionTerminated() override { done(false); }
  bool wait()
  {
    std::unique_lock<std::mutex> g(mutex);
    cond.wait(g, [&] { return finished; });
    finished = false;
    return sound;
  }

private:
  void done(bool ok)
  {
    std::lock_guard<std::mutex> g(mutex);
    finished = true;
    sound = ok;
    cond.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool finished = false, sound = false;
};

void BM_zvd_fast_check(benchmark::State &state)
{
  Tree &t = tree();
  if (!t.ok)
    return state.SkipWithError("the tree could not be made");
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&quiet);
  // The install database writes below the configuration folder: a temporary one.
  char cfg[] = "/tmp/zvdfastcheck-cfg.XXXXXX";
  setenv("XDG_CONFIG_HOME", mkdtemp(cfg), 1);
  {
    CheckWaiter waiter;
    ZvdLoader *loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    IZovix2DownloaderProject *p = loader->registerProject("bench", t.folder.c_str(), &waiter);
    p->checkFilesFast(); // loads the manifest and warms the cache
    bool sound = waiter.wait();
    for (auto _ : state)
    {
      p->checkFilesFast();
      sound = waiter.wait() && sound;
    }
    loader->free();
    if (!sound)
      state.SkipWithError("the check found broken files");
  }
  ZvFs::removeTree(ZvPath(cfg), false);
  ZvDebug::redirectDebug(prev);
  state.SetItemsProcessed(int64_t(state.iterations()) * FILES);
}

void BM_find_printf(benchmark::State &state)
{
  Tree &t = tree();
  if (!t.ok)
    return state.SkipWithError("the tree could not be made");
  const std::string cmd = "find '" + t.folder + "/content' -type f -printf '%s %T@\\n' > /dev/null";
  if (system(cmd.c_str()) != 0) // warm cache
    return state.SkipWithError("find failed");
  for (auto _ : state)
    if (system(cmd.c_str()) != 0)
      state.SkipWithError("find failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * FILES);
}

BENCHMARK(BM_zvd_fast_check)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_find_printf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv, {{"zvd_fast_check_vs_find", "BM_zvd_fast_check/min_time:2.000/real_time",
                                         "BM_find_printf/min_time:2.000/real_time"}});
}
