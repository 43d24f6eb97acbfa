// The manifest update job's processing of a downloaded manifest (decode, checks of every path below the
// folders it is joined to, the folders of the patch cache tree) for a manifest of 100,000 files, against the
// SDK's bencode decode of the same bytes plus `mkdir -p` of the same folder list through `xargs`, both on a
// tmpfs (/dev/shm), in the same run. The trees are removed between iterations, outside the timing.
#include "bench_process.h"
#include "bench_ratio.h"
#include <manifestUpdateJob.h>
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_fs.h>
#include <chrono>
#include <fstream>
#include <stdlib.h>

namespace
{
constexpr int FILES = 100000;

struct Sample
{
  std::string root;
  ZvPath game, cache;
  zv::bytes bytes;
  std::string folderList; // one folder a line, for xargs
  size_t folders = 0;

  Sample()
  {
    char tmpl[] = "/dev/shm/benchManifestXXXXXX";
    root = mkdtemp(tmpl) ? tmpl : "/tmp";
    game = ZvPath(root + "/game");
    cache = ZvPath(root + "/game/game_zvpcache");
    ZvFs::createTree(game);
    ZvParserVal tree;
    tree.at("zvp").at("project").assign("game");
    tree.at("zvp").at("version").assign("1");
    tree.at("zvp").at("respatch").assign(std::string(64, 'h'));
    ZvParserVal::Array files;
    std::string list;
    std::string lastFolder;
    for (int i = 0; i < FILES; i++)
    {
      const std::string a = "pack" + std::to_string(i / 1000), b = "dir" + std::to_string((i / 50) % 20);
      ZvParserVal path, file;
      path.assign(ZvParserVal::Array{});
      ZvParserVal::Array parts(3);
      parts[0].assign(a);
      parts[1].assign(b);
      parts[2].assign("file" + std::to_string(i) + ".bin");
      path.assign(parts);
      file.at("length").assign(int64_t(1000 + i));
      file.at("path") = path;
      files.push_back(file);
      const std::string folder = cache.str() + "/" + a + "/" + b;
      if (folder != lastFolder)
      {
        list += folder + "\n";
        lastFolder = folder;
        folders++;
      }
    }
    tree.at("info").at("name").assign("game");
    tree.at("info").at("files").assign(files);
    zv::string out;
    ZvBencoder::bencode(tree, out);
    bytes.assign(out.begin(), out.end());
    folderList = root + "/folders.txt";
    std::ofstream(folderList) << list;
  }
  ~Sample() { ZvFs::removeTree(ZvPath(root), false); }
  void clearTree() const { ZvFs::removeTree(cache, false); }
};

Sample &sample()
{
  static Sample s;
  return s;
}

void BM_JobManifestProcessing(benchmark::State &state)
{
  Sample &s = sample();
  for (auto _ : state)
  {
    state.PauseTiming();
    s.clearTree();
    state.ResumeTiming();
    ZvpPatchPlan plan;
    if (!zvp_plan_update(s.bytes, s.game, s.cache, true, plan) || !zvp_make_cache_tree(s.cache, plan) ||
        plan.cacheDirs.size() != s.folders)
    {
      state.SkipWithError("the manifest was refused");
      break;
    }
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * FILES);
}

void BM_DecodeAndMkdirP(benchmark::State &state)
{
  Sample &s = sample();
  for (auto _ : state)
  {
    s.clearTree();
    const auto start = std::chrono::steady_clock::now();
    bool decoded;
    {
      // The decoded tree is freed inside the timing, as the job frees its own.
      ZvBencode parser;
      decoded = parser.decode(s.bytes);
      benchmark::DoNotOptimize(parser.root);
    }
    const double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mkdirs = bench_time_program({"xargs", "-a", s.folderList, "mkdir", "-p"});
    if (!decoded || mkdirs < 0)
    {
      state.SkipWithError("decode or xargs failed");
      break;
    }
    state.SetIterationTime(decode + mkdirs);
  }
  state.SetItemsProcessed(state.iterations() * FILES);
}
} // namespace

BENCHMARK(BM_JobManifestProcessing)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeAndMkdirP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char **argv)
{
  return bench_main_with_ratios(argc, argv, {{"launcher_manifest_job", "BM_JobManifestProcessing/iterations:5", "BM_DecodeAndMkdirP/iterations:5/manual_time"}});
}
