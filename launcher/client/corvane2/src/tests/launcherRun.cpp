/*
 * Runs a copy of the launcher as a child process in a temporary folder and reads back what it
 * leaves there. The constructor makes the folder and a HOME inside it, start() forks and executes
 * with a rebuilt environment, and finish() polls for the end and turns the wait status into an
 * exit code or a signal number. Output, logs and recorded calls are files in that folder, so they
 * are complete only once their writer has ended. One object tracks one child at a time: each
 * start() needs its finish() before the next start().
 */
#include "launcherRun.h"
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

std::string read_file(const std::string &path)
{
  zv::bytes b;
  ZvFs::loadFile(ZvPath(path), b);
  return std::string(b.begin(), b.end());
}

// Each search begins where the last match ended, so parts cannot overlap or swap: in "abc" the
// parts "b", "a" give back "a".
std::string missing_in_order(const std::string &text, const std::vector<std::string> &parts)
{
  size_t pos = 0;
  for (const std::string &p : parts)
  {
    const size_t at = text.find(p, pos);
    if (at == std::string::npos)
      return p;
    pos = at + p.size();
  }
  return "";
}

LauncherRun::LauncherRun(const char *exe)
{
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/launcherrunXXXXXX";
  folder = mkdtemp(tmpl);
  homeDir = folder + "/home";
  ZvFs::createTree(ZvPath(homeDir));
  ZvFs::copyFile(ZvPath(exe), ZvPath(path("launcher")), false);
  chmod(path("launcher").c_str(), 0755);
  env["HOME"] = homeDir;
  env["XDG_CONFIG_HOME"] = homeDir + "/.config";
}

// `first` must outlive this object, since its destructor removes the shared folder. The child pid
// is not taken over, so each object waits only for its own process.
LauncherRun::LauncherRun(const LauncherRun &first, const std::string &tag)
  : env(first.env), folder(first.folder), homeDir(first.homeDir), outTag("." + tag), ownsFolder(false)
{
}

LauncherRun::~LauncherRun()
{
  // A limit of 0 polls once and then kills, so no launcher is left running in the folder when it
  // is removed.
  if (child > 0)
    finish(0);
  if (ownsFolder)
    ZvFs::removeTree(ZvPath(folder), false);
}

void LauncherRun::put(const std::string &name, const std::string &content, int mode) const
{
  ZvFs::createTree(ZvPath(path(name)).base());
  ZvFs::saveFile(ZvPath(path(name)), zv::string(content));
  chmod(path(name).c_str(), mode_t(mode));
}

void LauncherRun::putRecorder(const std::string &name, int mode) const
{
  ZvFs::copyFile(ZvPath(ARGV_RECORDER_EXE), ZvPath(path(name)), true);
  chmod(path(name).c_str(), mode_t(mode));
}

std::vector<std::vector<std::string>> LauncherRun::calls(const std::string &name) const
{
  std::vector<std::vector<std::string>> out;
  const std::string text = read_file(path(name) + ".calls");
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // "run" opens a new call, and lines before the first one are dropped. The folder is put in
    // front wherever its line stands: "run 1", "arg x", "cwd /d" give {"cwd=/d", "x"}.
    if (line.rfind("run ", 0) == 0)
      out.emplace_back();
    else if (line.rfind("arg ", 0) == 0 && !out.empty())
      out.back().push_back(line.substr(4));
    else if (line.rfind("cwd ", 0) == 0 && !out.empty())
      out.back().insert(out.back().begin(), "cwd=" + line.substr(4));
  }
  return out;
}

void LauncherRun::start(const std::vector<std::string> &args)
{
  std::vector<std::string> envs;
  for (char **e = environ; *e; e++)
  {
    const std::string kv(*e);
    const std::string key = kv.substr(0, kv.find('='));
    // Names set in `env` replace the inherited ones, and inherited LAUNCHER_TEST_ variables are
    // dropped, so test hooks come from the test alone.
    if (!env.count(key) && key.rfind("LAUNCHER_TEST_", 0) != 0)
      envs.push_back(kv);
  }
  for (const auto &kv : env)
    envs.push_back(kv.first + "=" + kv.second);
  // These arrays point into `envs`, `exe` and `args`, which must not change before execve. They
  // are built before fork() because a child forked from a threaded process may find the
  // allocator's lock held.
  std::vector<char *> envp, argv;
  for (std::string &e : envs)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = path("launcher");
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string outPath = path("stdout" + outTag + ".txt"), errPath = path("stderr" + outTag + ".txt");
  killedBy = 0;
  child = fork();
  if (child == 0)
  {
    // Started from another folder than its own: the launcher moves into its folder itself.
    if (chdir("/") != 0)
      _exit(126);
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    execve(exe.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit leaves the parent's copied stdio buffers and exit
    // handlers alone, and finish() returns 127.
    _exit(127);
  }
}

int LauncherRun::finish(int seconds)
{
  if (child <= 0)
    return -1;
  int status = 0;
  const time_t until = time(nullptr) + seconds;
  for (;;)
  {
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child)
      break;
    if (time(nullptr) >= until)
    {
      // The blocking wait collects the killed child. killedBy stays 0 here, which tells a timeout
      // from a death by signal, as both return -1.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      child = -1;
      return -1;
    }
    usleep(20000);
  }
  child = -1;
  if (WIFSIGNALED(status))
  {
    killedBy = WTERMSIG(status);
    return -1;
  }
  return WEXITSTATUS(status);
}

int LauncherRun::run(const std::vector<std::string> &args, int seconds)
{
  start(args);
  return finish(seconds);
}

std::string LauncherRun::out() const { return read_file(path("stdout" + outTag + ".txt")); }
std::string LauncherRun::err() const { return read_file(path("stderr" + outTag + ".txt")); }

std::vector<std::string> LauncherRun::logFiles() const
{
  std::vector<std::string> out;
  for (const ZvPath &p : ZvFs::findFiles(ZvPath(path(".launcher_log")), "*.txt", false))
    out.push_back(p.str());
  return out;
}

std::string LauncherRun::log(size_t i) const
{
  const std::vector<std::string> files = logFiles();
  // An index past the end gives an empty text, so waitForLog() can poll before the log file
  // exists.
  return i < files.size() ? read_file(files[i]) : "";
}

bool LauncherRun::waitForLog(const std::string &line, int seconds, size_t i) const
{
  const time_t until = time(nullptr) + seconds;
  while (time(nullptr) < until)
  {
    if (log(i).find(line) != std::string::npos)
      return true;
    usleep(50000);
  }
  return false;
}
