// The downloader's end-to-end tests of the host program: zvd_host run as a process of its own, and a game
// for it to download from the loopback server's HTTP seed.
#pragma once
#include <gtest/gtest.h>
#include <loopbackServer/loopback_server.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zvdtest
{
// A program (zvd_host, or a system tool found on PATH) run as its own process, its output in the folder's
// files NAME.out and NAME.err. The test files name zvd_host by ZVD_HOST_PATH, which only they are given.
class HostProcess
{
public:
  HostProcess(const char *program, const std::string &folder, const std::vector<std::string> &args,
    const std::string &name = "host") :
    outPath(folder + "/" + name + ".out"), errPath(folder + "/" + name + ".err")
  {
    std::vector<const char *> argv = {program};
    for (const std::string &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0)
    {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execvp(argv[0], const_cast<char *const *>(argv.data()));
      _exit(127);
    }
  }
  ~HostProcess()
  {
    if (pid > 0 && status < 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit code once the program ended within the seconds; -1 when it still runs.
  int wait(int seconds)
  {
    wait_for([&] {
      int st;
      if (status < 0 && waitpid(pid, &st, WNOHANG) == pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status >= 0;
    }, seconds);
    return status;
  }
  void killHard()
  {
    kill(pid, SIGKILL);
    wait(30);
  }
  std::string out() const { return read(outPath); }
  std::string err() const { return read(errPath); }
  // A whole file; empty when it cannot be read.
  static std::string read(const std::string &path)
  {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb"))
    {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        s.append(buf, n);
      fclose(f);
    }
    return s;
  }

private:
  std::string outPath, errPath;
  pid_t pid = -1;
  int status = -1;
};

// A game written below src/game with its manifest game.zvp, an empty game folder dst for it, and the loopback
// server's HTTP seed of src under /cdn/game/1/.
struct HostGame
{
  // mtime, unless 0, is every file's time in the manifest.
  explicit HostGame(const FileList &list, int64_t pieceLength = 16384, int64_t mtime = 0) : files(list)
  {
    std::string why;
    ok = zvdtest::make_lt_manifest(d, "src/game", files, 0, m, why, pieceLength, mtime);
    EXPECT_TRUE(ok) << why;
    ZvFs::createTree(ZvPath(d / "dst"));
    ok = ok && server.start();
    server.routeFolder("/cdn/game/1/", d / "src");
  }
  // The host's arguments for a download of dst that ends once the project seeds.
  std::vector<std::string> download(std::vector<std::string> options) const
  {
    for (const char *a : {"--save-zvp", "", "--until", "onProjectState:6", "--linger", "0.5", "--timeout", "120"})
      options.push_back(a);
    options[options.size() - 7] = d / "game.zvp";
    for (const std::string &a : {std::string("download"), std::string("game"), d / "dst"})
      options.push_back(a);
    return options;
  }
  void expectWhole(const HostProcess &h) const
  {
    std::string why;
    EXPECT_TRUE(zvdtest::files_match_manifest(m.zvp, d / "dst", why)) << why;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(d.read("dst/" + files[i].first) == zvdtest::pattern_bytes(files[i].second, int(i))) << files[i].first;
    const std::string out = h.out();
    for (const char *line : {"\nonProjectState 5 4\n", "\nonDownloadDone\n", "\nonProjectState 6 5\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out << h.err();
    EXPECT_EQ(out.find("onError"), std::string::npos) << out;
  }

  TempDir d;
  FileList files;
  zvdtest::LtManifest m;
  bool ok = false;
  loopback::Server server;
};
} // namespace zvdtest
