// The launcher's download projects: the files-status file of a 100,000-file manifest against fwrite of the same
// bytes through a 64 KiB buffer and against the DataBlock text writer writing the same blocks; the script listing
// of that manifest against a Nivlo loop building the same table from an array; act() over 100 idle projects,
// with the heap calls it makes (the engine allocator's counter), against polling the downloader's projects
// directly.
#include "bench_nivlo_loop.h"
#include "bench_ratio.h"
#include <downloaderProjectMgr.h>
#include <filesStatusBlk.h>
#include <launcherGlobals.h>
#include <tests/fakeZvp.h>
#include <zvdownloadLists.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_fileIo.h>
#include <memory/tmv_memStats.h>
#include <osApiWrappers/tmv_threads.h>
#include <zovix2/zv_fs.h>
#include <zvd_loader.h>
#include <zvd_ltSeed.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int FILES = 100000;
constexpr int PROJECTS = 100;

const std::string &bench_dir()
{
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_launcher_projects_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// Paths of three levels with an escape now and then, a tag on every tenth file.
FakeZvp &manifest()
{
  static FakeZvp zvp = [] {
    FakeZvp z;
    z.files.reserve(FILES);
    for (int i = 0; i < FILES; i++)
    {
      std::string path = "content/pack" + std::to_string(i % 37) + "/dir" + std::to_string(i % 211) + "/file_" +
                         std::to_string(i) + (i % 97 == 0 ? "~\"x\".bin" : ".bin");
      std::vector<std::string> tags;
      if (i % 10 == 0)
        tags.push_back("pack_hd");
      z.files.emplace_back(std::move(path), int64_t(i) * 4099, i % 3 == 0 ? 3 : 1, std::move(tags));
    }
    return z;
  }();
  return zvp;
}

// The status file's bytes, made once by the launcher's writer.
const std::string &status_bytes()
{
  static const std::string bytes = [] {
    const std::string folder = bench_dir() + "/once";
    save_files_status_blk(&manifest(), ZvPath(folder.c_str()), "demo");
    FILE *f = fopen((folder + "/content/demo.blk").c_str(), "rb");
    std::string s;
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
      s.append(buf, n);
    if (f)
      fclose(f);
    return s;
  }();
  return bytes;
}

void BM_SaveFilesStatusBlk(benchmark::State &state)
{
  FakeZvp &zvp = manifest();
  const ZvPath folder((bench_dir() + "/ours").c_str());
  for (auto _ : state)
    if (!save_files_status_blk(&zvp, folder, "demo"))
      state.SkipWithError("not written");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(status_bytes().size()));
}

void BM_FwriteSameBytes64K(benchmark::State &state)
{
  const std::string &bytes = status_bytes();
  const std::string path = bench_dir() + "/fwrite.blk";
  std::vector<char> buf(65536);
  for (auto _ : state)
  {
    FILE *f = fopen(path.c_str(), "wb");
    setvbuf(f, buf.data(), _IOFBF, buf.size());
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_DataBlockTextWriter(benchmark::State &state)
{
  // The same blocks, read back from the status file's text. One block holds at most 65,535 children, so the
  // blocks stand in two trees written one after the other into the same file.
  const std::string &text = status_bytes();
  size_t half = 0;
  for (int n = 0; n <= FILES / 2; n++)
    half = text.find("file{\n", half + (n ? 1 : 0));
  DataBlock first, second;
  if (half == std::string::npos || !first.loadText(text.data(), int(half), "first.blk") ||
      !second.loadText(text.data() + half, int(text.size() - half), "second.blk") ||
      first.blockCount() + second.blockCount() != FILES)
  {
    state.SkipWithError("the status text does not load");
    return;
  }
  const std::string path = bench_dir() + "/datablock.blk";
  for (auto _ : state)
  {
    FullFileSaveCB cb(path.c_str());
    if (!first.saveToTextStreamCompact(cb, 65536) || !second.saveToTextStreamCompact(cb, 65536))
      state.SkipWithError("not written");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

HSRAVODIZVM bench_vm()
{
  static HSRAVODIZVM vm = sq_open(1024);
  return vm;
}

void BM_GetZvpFilesListing(benchmark::State &state)
{
  HSRAVODIZVM vm = bench_vm();
  FakeZvp &zvp = manifest();
  // One listing before the measurement, so that the VM's memory is in place as it is for the loop.
  const SQInteger warm = sq_gettop(vm);
  push_zvp_listing(vm, zvp);
  sq_settop(vm, warm);
  for (auto _ : state)
  {
    const SQInteger top = sq_gettop(vm);
    push_zvp_listing(vm, zvp);
    sq_settop(vm, top);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * FILES);
}

// The same table built by a script from an array of [path, hash, size, status] rows.
void BM_NivloLoopListing(benchmark::State &state)
{
  HSRAVODIZVM vm = bench_vm();
  Sqbind::Array rows(vm, FILES);
  sq_pushobj(vm, rows.GetObject());
  for (int i = 0; i < FILES; i++)
  {
    const FakeZvpFile &f = manifest().files[size_t(i)];
    sq_pushinteger(vm, i);
    sq_newarray(vm, 0);
    sq_pushstring(vm, f.path.c_str(), -1);
    sq_arrayappend(vm, -2);
    sq_pushstring(vm, "", -1);
    sq_arrayappend(vm, -2);
    sq_pushinteger(vm, f.size);
    sq_arrayappend(vm, -2);
    sq_pushinteger(vm, f.status);
    sq_arrayappend(vm, -2);
    sq_rawset(vm, -3);
  }
  sq_poptop(vm);
  const Sqbind::Object loop = bench_nivlo::loop_function(vm,
    "let files = []\n"
    "files.resize(f.len())\n"
    "local rest = 0\n"
    "foreach (i, r in f) {\n"
    "  files[i] = { path = r[0], hash = r[1], size = r[2], status = r[3] }\n"
    "  rest += r[2]\n"
    "}\n"
    "let size = {}\n"
    "size[\"-\"] <- rest\n"
    "let t = { files = files, packs = {}, size = size }\n"
    "return t.files.len()");
  bench_nivlo::run_loop(vm, loop, rows, FILES);
  for (auto _ : state)
    if (bench_nivlo::run_loop(vm, loop, rows, FILES) != FILES)
      state.SkipWithError("loop failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * FILES);
}

DownloaderProjectMgr &idle_projects()
{
  static DownloaderProjectMgr *mgr = [] {
    init_main_thread_id();
    if (!zvload)
      zvload = zvdtest::local_loader();
    auto *m = new DownloaderProjectMgr();
    for (int i = 0; i < PROJECTS; i++)
      m->getProject(("p" + std::to_string(i)).c_str(), (bench_dir() + "/projects/" + std::to_string(i)).c_str());
    // The projects' first messages are delivered before the measurement.
    while (m->act())
      ;
    usleep(200000);
    while (m->act())
      ;
    return m;
  }();
  return *mgr;
}

void BM_ActIdleProjects(benchmark::State &state)
{
  DownloaderProjectMgr &mgr = idle_projects();
  const int before = tamro_memory_stat::get_malloc_call_count();
  for (auto _ : state)
    benchmark::DoNotOptimize(mgr.act());
  const int calls = tamro_memory_stat::get_malloc_call_count() - before;
  state.counters["heap_calls_per_pass"] = double(calls) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * PROJECTS);
}

void BM_PollDownloaderProjects(benchmark::State &state)
{
  DownloaderProjectMgr &mgr = idle_projects();
  std::vector<IZovix2DownloaderProject *> projects;
  for (int i = 0; i < PROJECTS; i++)
    projects.push_back(mgr.getProject(("p" + std::to_string(i)).c_str(),
      (bench_dir() + "/projects/" + std::to_string(i)).c_str())->getZvdProject());
  for (auto _ : state)
  {
    bool more = false;
    for (IZovix2DownloaderProject *p : projects)
      more = p->poll() || more;
    benchmark::DoNotOptimize(more);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * PROJECTS);
}
} // namespace

BENCHMARK(BM_SaveFilesStatusBlk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteSameBytes64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataBlockTextWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetZvpFilesListing)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NivloLoopListing)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ActIdleProjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollDownloaderProjects)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
  const int rc = bench_main_with_ratios(argc, argv,
    {{"status_file_vs_fwrite_64k", "BM_SaveFilesStatusBlk", "BM_FwriteSameBytes64K"},
      {"status_file_vs_datablock_writer", "BM_SaveFilesStatusBlk", "BM_DataBlockTextWriter"},
      {"zvp_listing_vs_nivlo_loop", "BM_GetZvpFilesListing/min_time:2.000", "BM_NivloLoopListing/min_time:2.000"},
      {"act_idle_projects_vs_direct_poll", "BM_ActIdleProjects", "BM_PollDownloaderProjects"}});
  ZvFs::removeTree(ZvPath(bench_dir().c_str()), false);
  return rc;
}
