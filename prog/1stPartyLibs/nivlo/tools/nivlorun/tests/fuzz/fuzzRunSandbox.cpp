// The script-running fuzz target's scratch folder and its Landlock confinement.
#include "fuzzRunSandbox.h"
#include <algorithm>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <linux/landlock.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
// Rights of the later Landlock versions, which older kernel headers lack (the values are the kernel's ABI).
constexpr uint64_t FS_TRUNCATE = 1ull << 14;
constexpr uint64_t NET_BIND_TCP = 1ull << 0;
constexpr uint64_t NET_CONNECT_TCP = 1ull << 1;

// The ruleset's attributes as version 4 has them (version 1 reads the first field only).
struct RulesetAttr
{
  uint64_t handledFs;
  uint64_t handledNet;
};

const rlim_t MAX_FILE_BYTES = rlim_t(8) << 20;

std::vector<std::string> g_args;
std::string g_scratch;
struct timespec g_scratchTime = {};

std::string absolute(const std::string &path)
{
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string folder_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The value of "-name=value", or null.
const char *flag_value(const std::string &arg, const char *name)
{
  const size_t n = strlen(name);
  return arg.size() > n + 1 && arg[0] == '-' && arg.compare(1, n, name) == 0 && arg[n + 1] == '=' ? arg.c_str() + n + 2
                                                                                                     : nullptr;
}

// The folders libFuzzer writes to, as absolute names.
std::vector<std::string> libfuzzer_folders()
{
  std::vector<std::string> out;
  bool corpusSeen = false;
  for (const std::string &arg : g_args)
  {
    if (const char *v = flag_value(arg, "artifact_prefix"))
      out.push_back(*v && v[strlen(v) - 1] == '/' ? std::string(v) : folder_of(v));
    else if (const char *v = flag_value(arg, "exact_artifact_path"))
      out.push_back(folder_of(v));
    else if (const char *v = flag_value(arg, "merge_control_file"))
      out.push_back(folder_of(v));
    else if (const char *v = flag_value(arg, "features_dir"))
      out.push_back(v);
    else if (!arg.empty() && arg[0] != '-' && !corpusSeen)
    {
      corpusSeen = true; // only the first corpus folder takes new inputs; a file is an input to run
      struct stat st;
      if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        out.push_back(arg);
    }
  }
  for (std::string &f : out)
    f = absolute(f);
  return out;
}

bool is_relative(const std::string &path) { return !path.empty() && path[0] != '/'; }

// Whether a list of seed inputs (names separated by commas, or "@" and a file holding such a list) has a
// relative name.
bool seeds_relative(const char *list)
{
  std::string names = list;
  if (*list == '@')
  {
    names.clear();
    if (FILE *f = fopen(list + 1, "r"))
    {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        names.append(buf, n);
      fclose(f);
    }
  }
  for (size_t at = 0; at < names.size();)
  {
    const size_t end = std::min(names.find_first_of(",\n", at), names.size());
    if (is_relative(names.substr(at, end - at)))
      return true;
    at = end + 1;
  }
  return false;
}

// Whether libFuzzer was given a file or folder by a relative name, which it opens later by that name.
bool names_relative()
{
  const char *const pathFlags[] = {"artifact_prefix", "exact_artifact_path", "merge_control_file", "features_dir",
    "stop_file"};
  for (const std::string &arg : g_args)
  {
    if (const char *v = flag_value(arg, "seed_inputs"))
    {
      if (seeds_relative(v))
        return true;
      continue;
    }
    const char *path = arg.empty() || arg[0] != '-' ? arg.c_str() : nullptr;
    for (const char *flag : pathFlags)
      if (!path)
        path = flag_value(arg, flag);
    if (path && is_relative(path))
      return true;
  }
  return false;
}

// A program the process may still start: the sanitizer's symbolizer, for readable reports.
std::string symbolizer()
{
  if (const char *p = getenv("ASAN_SYMBOLIZER_PATH"); p && *p)
    return absolute(p);
  const char *path = getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();)
  {
    const size_t colon = rest.find(':');
    const std::string candidate = rest.substr(0, colon) + "/llvm-symbolizer";
    if (access(candidate.c_str(), X_OK) == 0)
      return absolute(candidate);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  }
  return {};
}

bool add_rule(int ruleset, const std::string &path, uint64_t allowed)
{
  if (path.empty())
    return true;
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0)
    return true; // nothing there to allow
  // A file takes only the rights of files (a folder's rights on it are refused).
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
    allowed &= LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | FS_TRUNCATE;
  struct landlock_path_beneath_attr rule = {};
  rule.allowed_access = allowed;
  rule.parent_fd = fd;
  const bool ok = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  close(fd);
  return ok;
}

bool confine(const std::vector<std::string> &writable)
{
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1)
    return false;
  uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                    LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2)
    writes |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3)
    writes |= FS_TRUNCATE;
  RulesetAttr attr = {writes | LANDLOCK_ACCESS_FS_EXECUTE, abi >= 4 ? NET_BIND_TCP | NET_CONNECT_TCP : 0};
  const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, abi >= 4 ? sizeof(attr) : sizeof(uint64_t), 0));
  if (ruleset < 0)
    return false;
  bool ok = true;
  for (const std::string &f : writable)
    ok = add_rule(ruleset, f, writes) && ok;
  // The symbolizer and the dynamic loader it is started through.
  ok = add_rule(ruleset, symbolizer(), LANDLOCK_ACCESS_FS_EXECUTE) && ok;
  ok = add_rule(ruleset, absolute("/lib64/ld-linux-x86-64.so.2"), LANDLOCK_ACCESS_FS_EXECUTE) && ok;
  ok = ok && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return ok;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *ftw)
{
  if (ftw->level > 0)
    remove(path);
  return 0;
}

void empty_scratch() { nftw(g_scratch.c_str(), &remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

bool scratch_changed()
{
  struct stat st;
  if (stat(g_scratch.c_str(), &st) != 0)
    return false;
  const bool changed = st.st_mtim.tv_sec != g_scratchTime.tv_sec || st.st_mtim.tv_nsec != g_scratchTime.tv_nsec;
  g_scratchTime = st.st_mtim;
  return changed;
}
} // namespace

namespace fuzzrun
{
void sandbox_note_args(int argc, char **argv) { g_args.assign(argv + 1, argv + argc); }

bool sandbox_enter()
{
  const std::vector<std::string> writable = libfuzzer_folders();
  // A fork job's (or a merge's) scratch folder lies in the temporary folder of the run, which libFuzzer removes.
  std::string base = "/tmp";
  for (const std::string &arg : g_args)
    if (const char *v = flag_value(arg, "features_dir"))
      base = folder_of(absolute(v));
    else if (const char *v = flag_value(arg, "merge_control_file"))
      base = folder_of(absolute(v));
  std::vector<char> name(base.begin(), base.end());
  const char pattern[] = "/fuzz_nivlo_run.XXXXXX";
  name.insert(name.end(), pattern, pattern + sizeof(pattern));
  // libFuzzer opens its folders by the names it was given: with a relative one the scratch folder is not
  // entered (a script's relative names then point to the starting folder, where it may not write).
  if (!mkdtemp(name.data()) || (!names_relative() && chdir(name.data()) != 0))
  {
    fprintf(stderr, "fuzz_nivlo_run: cannot make a scratch folder in %s\n", base.c_str());
    abort();
  }
  g_scratch = name.data();
  fprintf(stderr, "fuzz_nivlo_run: scripts write in %s\n", g_scratch.c_str());
  scratch_changed();
  atexit([] {
    empty_scratch();
    rmdir(g_scratch.c_str());
  });
  // A file past the limit fails its write instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {MAX_FILE_BYTES, MAX_FILE_BYTES};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::vector<std::string> folders = writable;
  folders.push_back(g_scratch);
  return confine(folders);
}

void sandbox_clean()
{
  if (scratch_changed())
  {
    empty_scratch();
    scratch_changed();
  }
}
} // namespace fuzzrun
