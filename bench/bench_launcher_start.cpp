// The launcher's start-up under one Xvfb: the real launcher with the sample launcherr.dat in a fresh run folder
// (its own HOME, no run options, so it shows the page only), from its start to "First frame drawn" on its stdout,
// and its resident memory then. Peer: a GTK window showing the same main.html and main.css through WebKitGTK 4.1
// from a file:// URI (bench/peers/webkit_page), to its "first frame", its memory summed over its web and network
// processes; where WebKitGTK is not built or cannot show the page, a bare GTK window with one label.
// Every run has a fresh folder; all runs of both sides share one font cache (XDG_CACHE_HOME), filled by a first
// run of each side that is not measured, so the figures are those of a user's second start, not the one-off
// building of the cache.
#include "bench_ratio.h"
#include <xvfbDisplay/xvfbDisplay.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const int REPETITIONS = 7;
const int LINE_TIMEOUT_MS = 60000;

fs::path work_dir;  // the benchmark's scratch folder: the shared cache and the run folders
int run_count = 0;

struct Side
{
  std::string name;                // the benchmark's name
  std::string program;             // copied into the run folder's app/ with `files`, run from there
  std::vector<std::string> files;  // beside it
  std::vector<std::string> args;
  std::string line;                // the line on stdout that marks the first frame
};

struct Start
{
  double seconds = 0;
  double rssMb = 0;
  double cpuMs = 0;
  std::string error;  // empty when the run reached its first frame
};

// VmRSS of one process in kB; 0 when it is gone.
long rss_kb(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key)
  {
    if (key == "VmRSS:")
    {
      long kb = 0;
      in >> kb;
      return kb;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// The process and all its descendants, found through the parent ids in /proc.
std::vector<pid_t> process_tree(pid_t root)
{
  std::multimap<pid_t, pid_t> children;
  if (DIR *d = opendir("/proc"))
  {
    while (dirent *e = readdir(d))
    {
      const pid_t pid = atoi(e->d_name);
      if (pid <= 0)
        continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string stat;
      std::getline(in, stat);
      // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after the last ')'.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos)
        continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
        children.emplace(ppid, pid);
    }
    closedir(d);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); i++)
  {
    const auto range = children.equal_range(tree[i]);
    for (auto it = range.first; it != range.second; ++it)
      tree.push_back(it->second);
  }
  return tree;
}

// Processor time (user and system) one process has used so far, in ms; 0 when it is gone.
double cpu_ms(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  // After the command: state, then fields 4 to 13, then utime and stime.
  unsigned long long utime = 0, stime = 0;
  if (sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return 0;
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Resident memory (MB) and processor time (ms) summed over the process and its descendants.
void tree_usage(pid_t root, double &rssMb, double &cpuMs)
{
  long kb = 0;
  cpuMs = 0;
  for (pid_t pid : process_tree(root))
  {
    kb += rss_kb(pid);
    cpuMs += cpu_ms(pid);
  }
  rssMb = kb / 1024.0;
}

// Reads the child's stdout until a line holds `line`; false on its end or after the time-out.
bool wait_for_line(int fd, const std::string &line)
{
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINE_TIMEOUT_MS);
  char buf[4096];
  for (;;)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0)
      continue;
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0)
      return false;
    got.append(buf, size_t(n));
    if (got.find(line) != std::string::npos)
      return true;
    // Only the last partial line can still become the one looked for.
    const size_t nl = got.rfind('\n');
    if (nl != std::string::npos)
      got.erase(0, nl + 1);
  }
}

// Ends the child's process group (it was started as its leader) and waits until none of it is left.
void end_group(pid_t pid)
{
  kill(-pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++)
    usleep(10000);
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  for (int i = 0; i < 200 && kill(-pid, 0) == 0; i++)
    usleep(10000);
}

std::string tail_of(const fs::path &file)
{
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 400 ? text.substr(text.size() - 400) : text;
}

// One start of the side in a fresh run folder, removed afterwards.
Start start_once(const Side &side)
{
  Start result;
  const fs::path run = work_dir / ("run" + std::to_string(run_count++));
  const fs::path app = run / "app", home = run / "home";
  std::error_code ec;
  fs::create_directories(app, ec);
  fs::create_directories(home / ".local/share", ec);
  fs::create_directories(home / ".config", ec);
  for (const std::string &f : side.files)
    fs::copy_file(f, app / fs::path(f).filename(), ec);
  fs::copy_file(side.program, app / fs::path(side.program).filename(), ec);
  if (ec)
  {
    result.error = "cannot lay out the run folder: " + ec.message();
    return result;
  }

  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "HOME=", 5) && strncmp(*e, "XDG_DATA_HOME=", 14) && strncmp(*e, "XDG_CONFIG_HOME=", 16) &&
        strncmp(*e, "XDG_CACHE_HOME=", 15))
      env.push_back(*e);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (work_dir / "cache").string());
  std::vector<std::string> args{"./" + fs::path(side.program).filename().string()};
  args.insert(args.end(), side.args.begin(), side.args.end());
  std::vector<char *> argv, envp;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
  {
    result.error = "no pipe";
    return result;
  }
  const std::string errFile = (run / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, app.c_str());
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  close(out[1]);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0)
    result.error = "cannot start " + side.program + ": " + strerror(spawned);
  else if (!wait_for_line(out[0], side.line))
    result.error = "no \"" + side.line + "\" from " + side.name + "; its stderr ends: " + tail_of(errFile);
  else
  {
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tree_usage(pid, result.rssMb, result.cpuMs);
  }
  if (spawned == 0)
    end_group(pid);
  close(out[0]);
  fs::remove_all(run, ec);
  return result;
}

void run_side(benchmark::State &state, const Side &side)
{
  for (auto _ : state)
  {
    const Start s = start_once(side);
    if (!s.error.empty())
      return state.SkipWithError(s.error.c_str());
    state.SetIterationTime(s.seconds);
    state.counters["rss_MB"] = s.rssMb;
    state.counters["first_frame_ms"] = s.seconds * 1000;
    state.counters["cpu_ms"] = s.cpuMs;
  }
}

void register_side(const Side &side)
{
  benchmark::RegisterBenchmark(side.name.c_str(), [side](benchmark::State &st) { run_side(st, side); })
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
}

// The full name Google Benchmark gives a side registered above.
std::string run_name(const Side &side)
{
  return side.name + "/iterations:1/repeats:" + std::to_string(REPETITIONS) + "/manual_time";
}
} // namespace

int main(int argc, char **argv)
{
  XvfbDisplay display;
  if (!XvfbDisplay::available() || !display.start(1280, 1024, 24))
  {
    fprintf(stderr, "bench_launcher_start: needs Xvfb, not run\n");
    return 0;
  }
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_launcher_start.XXXXXX";
  if (!mkdtemp(pattern.data()))
  {
    fprintf(stderr, "bench_launcher_start: no scratch folder under %s\n", tmp && *tmp ? tmp : "/tmp");
    return 1;
  }
  work_dir = pattern;

  const Side launcher{"launcher_start", LAUNCHER_PATH, {HTML_ENGINE_PATH, LAUNCHER_DATA}, {"--copy_log_to_stdout"},
                      "First frame drawn"};
  const std::string uri = "file://" + fs::absolute(SAMPLE_DATA_DIR "/main.html").string();
  std::vector<Side> peers;
#ifdef WEBKIT_PAGE_PATH
  // The peer watches a point of the page's header (main.css colours it #1f6feb) for the page's first frame.
  peers.push_back({"webkit_page_start", WEBKIT_PAGE_PATH, {}, {uri, "400", "4", "1F6FEB"}, "first frame"});
#endif
  peers.push_back({"gtk_label_start", GTK_LABEL_PAGE_PATH, {}, {}, "first frame"});

  // The unmeasured first runs fill the shared cache; the first peer that shows its frame is the one measured.
  const Start warm = start_once(launcher);
  if (!warm.error.empty())
    fprintf(stderr, "launcher: %s\n", warm.error.c_str());
  const Side *peer = nullptr;
  for (const Side &p : peers)
  {
    const Start s = start_once(p);
    if (s.error.empty())
    {
      peer = &p;
      break;
    }
    fprintf(stderr, "peer %s: %s\n", p.name.c_str(), s.error.c_str());
  }
  register_side(launcher);
  if (peer)
    register_side(*peer);

  BenchRatioReporter reporter;
  const bool ran = bench_run_all(argc, argv, reporter);
  const std::string ours = run_name(launcher);
  const double oursMs = reporter.counterOf(ours.c_str(), "first_frame_ms");
  const double oursRss = reporter.counterOf(ours.c_str(), "rss_MB");
  if (oursMs > 0)
    printf("launcher start to first frame: %.0f ms (goal < 300 ms), processor time %.0f ms, RSS then %.1f MB (goal "
           "< 80 MB), medians of %d\n",
           oursMs, reporter.counterOf(ours.c_str(), "cpu_ms"), oursRss, REPETITIONS);
  if (peer)
  {
    const bool webkit = peer->name == "webkit_page_start";
    const std::string theirs = run_name(*peer);
    const double peerMs = reporter.counterOf(theirs.c_str(), "first_frame_ms");
    const double peerRss = reporter.counterOf(theirs.c_str(), "rss_MB");
    if (peerMs > 0)
      printf("peer %s: first frame %.0f ms, processor time %.0f ms, RSS then %.1f MB%s\n",
             webkit ? "webkit_page (WebKitGTK 4.1)" : "gtk_label_page (bare GTK window, no WebKitGTK)", peerMs,
             reporter.counterOf(theirs.c_str(), "cpu_ms"), peerRss,
             webkit ? ", both summed over its UI, web and network processes" : "");
    const char *tag = webkit ? "webkit" : "gtk_label";
    // Higher is better for both, as for every ratio: the peer's time or memory over ours.
    if (const double r = reporter.ratio(ours.c_str(), theirs.c_str()))
      printf("ratio launcher_start_vs_%s_time %.2f\n", tag, r);
    if (oursRss > 0 && peerRss > 0)
      printf("ratio launcher_start_vs_%s_rss %.2f\n", tag, peerRss / oursRss);
  }
  else
    printf("no peer could show its first frame\n");
  fflush(stdout);
  std::error_code ec;
  fs::remove_all(work_dir, ec);
  return ran ? 0 : 1;
}
