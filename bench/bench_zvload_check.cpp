// The full files check (piece by piece SHA-1 through the piece checker, pieces over file ends padded with
// zeros) of a 1 GiB game in four file sets, against `sha1sum` of the same files and `openssl speed -evp sha1`,
// with a warm cache: on one core (the four sets one after the other) and four sets at once on four cores
// (`sha1sum` four ways with `xargs -P`). The sets are made once per run below /tmp and removed at exit.
#include "bench_ratio.h"
#include <testKit/zvd_callbackPrinter.h>
#include <testKit/zvd_zvpMaker.h>
#include <zvd_download.h>
#include <zvd_loader.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <memory>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <thread>

namespace
{
// Times the downloader's full check of generated game folders and sets it beside command-line
// SHA-1 tools. sets() writes the folders and their manifests once, on first use, and the
// benchmarks share them. Each check benchmark makes a Loader, with a silent log and a config
// folder of its own, then one Checker per set, and runs an untimed check before the timed ones.
// The checkers run one after another or in a thread each. sha1sum runs through the shell on the
// same files, while the rate that openssl speed reports is turned into a time.
constexpr int SETS = 4;
constexpr int FILES_PER_SET = 16;
constexpr int64_t SET_BYTES = int64_t(256) << 20;

// Serves as the debug sink, so log lines cost no output while a check is timed.
void quiet(const char *) {}

class QuietHost : public ZvdCallbackPrinter
{
public:
  void onProgress(float) override {}
};

// SETS game folders of FILES_PER_SET files each (sizes off the piece boundaries) with their manifests.
struct Sets
{
  Sets()
  {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zvdcheck.XXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "";
    std::mt19937_64 rng(7);
    std::vector<uint64_t> block(1 << 17);
    for (int s = 0; s < SETS && ok; s++)
    {
      const std::string folder = root + "/set" + std::to_string(s);
      ZvFs::createTree(ZvPath(folder + "/data"));
      int64_t left = SET_BYTES;
      for (int f = 0; f < FILES_PER_SET && ok; f++)
      {
        // Sizes vary around 16 MiB by f % 3: 16764871, 16777216 and 16789561 bytes, so ten of the
        // 16 files are not a whole number of 1 MiB pieces. The last file takes what is left,
        // 16777216 bytes after five such triples, which makes the set exactly 256 MiB.
        const int64_t size = f + 1 == FILES_PER_SET ? left : SET_BYTES / FILES_PER_SET + 12345 * (f % 3) - 12345;
        left -= size;
        const std::string path = folder + "/data/f" + std::to_string(f) + ".bin";
        FILE *out = fopen(path.c_str(), "wb");
        ok = out != nullptr;
        for (int64_t done = 0; ok && done < size;)
        {
          // New random words for each 1 MiB block keep the pieces different from each other; the
          // fixed seed repeats the same data in each run.
          for (uint64_t &w : block)
            w = rng();
          // The last write may be shorter: the file of 16764871 bytes takes 15 full blocks and
          // then 1036231 bytes.
          const size_t n = size_t(std::min<int64_t>(size - done, int64_t(block.size() * 8)));
          ok = fwrite(block.data(), 1, n, out) == n;
          done += int64_t(n);
        }
        if (out)
          fclose(out);
        // Each path is quoted and led by a space, so the list can follow a command name directly
        // in the shell.
        files += " '" + path + "'";
        setFiles[s] += " '" + path + "'";
      }
      ZvdZvpMakeOptions o;
      // Checker registers the project under this same name, so the two must agree.
      o.project = "bench";
      o.pieceLength = 1 << 20;
      zv::string why;
      // The manifest comes after the files are written and closed, since it describes their
      // content. After an earlier failure the maker is not called.
      ok = ok && zvd_make_zvp_file(ZvPath(folder), o, ZvPath(folder + "/bench.zvp"), why);
    }
  }
  ~Sets()
  {
    if (!root.empty())
      ZvFs::removeTree(ZvPath(root), false);
  }
  std::string root, files, setFiles[SETS];
  bool ok = true;
};

Sets &sets()
{
  // The first call writes 1 GiB, so the benchmarks reach it before their timed loops.
  static Sets s;
  return s;
}

// One set's project and download action, ready to check every file.
struct Checker
{
  explicit Checker(ZvdLoader &loader, int set)
  {
    // The host is passed by address, so it has to stay in place as long as the project may call
    // it.
    project = static_cast<ZvdProject *>(loader.registerProject("bench", (sets().root + "/set" + std::to_string(set)).c_str(), &host));
    download = std::make_unique<ZvdProject::Download>(*project, false);
    ok = download->init();
  }
  bool check()
  {
    const size_t files = download->filesOfInterest.size();
    // New bitsets for each call, so nothing carries over from an earlier pass. The file sets have
    // one bit per file, the piece set one per piece.
    ZvdBitset filesOk, piecesOk, filesSome;
    filesOk.reset(files);
    filesSome.reset(files);
    piecesOk.reset(size_t(download->getTorrentInfo()->num_pieces()));
    // A true result from checkFiles is not enough: the bits of the good files must also add up, so
    // one bad file out of 16 gives 15 and fails.
    return download->checkFiles(download->filesOfInterest, *download->getTorrentInfo(), filesOk, piecesOk, filesSome) &&
           filesOk.count() == files;
  }
  QuietHost host;
  ZvdProject *project = nullptr;
  std::unique_ptr<ZvdProject::Download> download;
  bool ok = false;
};

struct Loader
{
  Loader()
  {
    // The log is silenced before the loader exists, so its creation is quiet too. The old sink is
    // kept for the destructor.
    prev = ZvDebug::redirectDebug(&quiet);
    char tmpl[] = "/tmp/zvdcheck-cfg.XXXXXX";
    cfg = mkdtemp(tmpl) ? tmpl : "";
    // Set before the loader is created, so a config lookup through this variable finds the new
    // folder and not the user's own.
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
  }
  ~Loader()
  {
    // Undoes the constructor in reverse: the loader goes while its config folder still exists, and
    // the old log sink comes back last.
    loader->free();
    ZvFs::removeTree(ZvPath(cfg), false);
    ZvDebug::redirectDebug(prev);
  }
  ZvdLoader *loader;
  std::string cfg;
  ZvDebug::Sink prev;
};

void BM_zvd_check_1core(benchmark::State &state)
{
  if (!sets().ok)
    return state.SkipWithError("the sets could not be made");
  // Declared before the checkers, so they are destroyed first, while the loader that registered
  // their projects still exists.
  Loader l;
  std::vector<std::unique_ptr<Checker>> checkers;
  for (int s = 0; s < SETS; s++)
    checkers.push_back(std::make_unique<Checker>(*l.loader, s));
  for (auto &c : checkers)
    if (!c->ok || !c->check()) // warms the cache
      return state.SkipWithError("the check failed");
  for (auto _ : state)
    for (auto &c : checkers)
      if (!c->check())
        state.SkipWithError("the check failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * SET_BYTES * SETS);
}

void BM_zvd_check_4cores(benchmark::State &state)
{
  if (!sets().ok)
    return state.SkipWithError("the sets could not be made");
  Loader l;
  std::vector<std::unique_ptr<Checker>> checkers;
  for (int s = 0; s < SETS; s++)
    checkers.push_back(std::make_unique<Checker>(*l.loader, s));
  // This untimed pass goes set by set. It catches a failed init before check is called and brings
  // the files into the page cache.
  for (auto &c : checkers)
    if (!c->ok || !c->check())
      return state.SkipWithError("the check failed");
  for (auto _ : state)
  {
    // Each thread writes its own element, and the array is read after the joins, so it needs no
    // lock.
    bool good[SETS];
    std::vector<std::thread> threads;
    // s is captured by value because the loop changes it while earlier threads may still be
    // starting. Starting and joining the threads is part of the timing.
    for (int s = 0; s < SETS; s++)
      threads.emplace_back([&, s] { good[s] = checkers[size_t(s)]->check(); });
    for (std::thread &t : threads)
      t.join();
    for (bool g : good)
      if (!g)
        state.SkipWithError("the check failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * SET_BYTES * SETS);
}

void run_command(benchmark::State &state, const std::string &cmd)
{
  if (!sets().ok)
    return state.SkipWithError("the sets could not be made");
  // An untimed run warms the cache and shows whether the command works. The timed runs include
  // starting the shell.
  if (system(cmd.c_str()) != 0)
    return state.SkipWithError("the command failed");
  for (auto _ : state)
    if (system(cmd.c_str()) != 0)
      state.SkipWithError("the command failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * SET_BYTES * SETS);
}

void BM_sha1sum_1core(benchmark::State &state) { run_command(state, "sha1sum" + sets().files + " > /dev/null"); }

// printf repeats its format for each number, giving xargs one line per set. The inner sh expands
// the *.bin pattern after {} is replaced, and keeps the redirect with its own sha1sum.
void BM_sha1sum_4cores(benchmark::State &state)
{
  // One sha1sum per set, four at once.
  run_command(state, "printf '%s\\n' 0 1 2 3 | xargs -P 4 -I{} sh -c 'sha1sum " + sets().root +
    "/set{}/data/*.bin > /dev/null'");
}

// OpenSSL's own figure for SHA-1 over 1 MiB blocks, reported as the time 1 GiB would take.
void BM_openssl_speed_sha1(benchmark::State &state)
{
  for (auto _ : state)
  {
    FILE *p = popen("openssl speed -evp sha1 -bytes 1048576 -seconds 1 2>/dev/null | tail -1", "r");
    char line[256] = {};
    const bool read = p && fgets(line, sizeof(line), p);
    if (p)
      pclose(p);
    double kbps = 0;
    // The %*s skips the name in front of the rate, so one converted value means success.
    if (!read || sscanf(line, "%*s %lfk", &kbps) != 1 || kbps <= 0)
      return state.SkipWithError("openssl speed gave no figure");
    // The figure counts thousands of bytes per second: 2000000k is 2e9 bytes per second, so
    // 1073741824 bytes take about 0.54 s. This is reported instead of the time the command itself
    // ran.
    state.SetIterationTime(double(SET_BYTES * SETS) / (kbps * 1000.0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * SET_BYTES * SETS);
}

// Wall time is needed because work in child processes or other threads is missing from the main
// thread's CPU time. These settings add suffixes to the row names, such as
// /iterations:3/real_time, and main's strings must match them.
BENCHMARK(BM_zvd_check_1core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_sha1sum_1core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_openssl_speed_sha1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_zvd_check_4cores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_sha1sum_4cores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace

// The last pair sets the four-thread check against a single sha1sum process, so its ratio includes
// the gain from threads.
int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv,
    {{"zvd_check_vs_sha1sum_1core", "BM_zvd_check_1core/iterations:3/real_time", "BM_sha1sum_1core/iterations:3/real_time"},
      {"zvd_check_vs_openssl_speed", "BM_zvd_check_1core/iterations:3/real_time",
        "BM_openssl_speed_sha1/iterations:1/manual_time"},
      {"zvd_check_vs_sha1sum_4cores", "BM_zvd_check_4cores/iterations:3/real_time",
        "BM_sha1sum_4cores/iterations:3/real_time"},
      {"zvd_check_4cores_vs_sha1sum_1core", "BM_zvd_check_4cores/iterations:3/real_time",
        "BM_sha1sum_1core/iterations:3/real_time"}});
}
