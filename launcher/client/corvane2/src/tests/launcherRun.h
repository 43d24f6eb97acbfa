// A launcher run for the process tests: a temporary folder holding a copy of the executable (the real one or its
// test build), the files a test puts beside it, a temporary HOME and configuration folder, and the run itself
// with its exit status, output and log files.
#pragma once
#include <zovix2/zv_fs.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class LauncherRun
{
public:
  // exe: the program to copy in as "launcher".
  explicit LauncherRun(const char *exe);
  // Another run of the same copy in the same folder, with HOME and the environment of `first`; its output goes to
  // stdout.<tag>.txt and stderr.<tag>.txt, and the folder stays first's.
  LauncherRun(const LauncherRun &first, const std::string &tag);
  ~LauncherRun();

  const std::string &dir() const { return folder; }
  const std::string &home() const { return homeDir; }
  std::string path(const std::string &name) const { return folder + "/" + name; }
  void put(const std::string &name, const std::string &content, int mode = 0644) const;
  // The argument recorder as the start app (or under another name); its calls are read with calls().
  void putRecorder(const std::string &name = "orvik_selfupdater", int mode = 0755) const;
  std::vector<std::vector<std::string>> calls(const std::string &name = "orvik_selfupdater") const;

  std::map<std::string, std::string> env;
  // Runs and waits at most `seconds`; a run still going then is killed (status -1).
  int run(const std::vector<std::string> &args, int seconds = 60);
  // Starts in the background; finish() waits as run() does.
  void start(const std::vector<std::string> &args);
  int finish(int seconds = 60);
  pid_t pid() const { return child; }
  bool signalled() const { return killedBy != 0; }
  int signal() const { return killedBy; }
  std::string out() const;
  std::string err() const;

  // The log files in .launcher_log (not the crash dumps there), oldest name first, and the text of the first.
  std::vector<std::string> logFiles() const;
  std::string log(size_t i = 0) const;
  // Waits until the first log holds `line` (true) or `seconds` pass.
  bool waitForLog(const std::string &line, int seconds, size_t i = 0) const;

private:
  std::string folder;
  std::string homeDir;
  std::string outTag;
  bool ownsFolder = true;
  pid_t child = -1;
  int killedBy = 0;
};

// The lines of `text` that hold the parts, in that order; empty when all were found, else the first missing part.
std::string missing_in_order(const std::string &text, const std::vector<std::string> &parts);
std::string read_file(const std::string &path);
