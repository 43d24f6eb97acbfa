// The script tools' tests run the programs as child processes: exit status and both outputs.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolRunResult
{
  int status = -1; // -1 when the program did not start or did not exit
  std::string out, err;
};

inline std::string tool_read_all(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `program` with the arguments in workDir (null: here); its outputs go through files in scratchDir.
inline ToolRunResult run_tool(const std::string &program, const std::vector<std::string> &args,
  const std::string &scratchDir, const char *workDir = nullptr)
{
  const std::string outPath = scratchDir + "/.out", errPath = scratchDir + "/.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (workDir)
    posix_spawn_file_actions_addchdir_np(&fa, workDir);
  std::string path = program;
  std::vector<std::string> copies = args;
  std::vector<char *> argv{path.data()};
  for (std::string &a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRunResult r;
  pid_t pid;
  const int spawned = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0)
    return r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = tool_read_all(outPath);
  r.err = tool_read_all(errPath);
  return r;
}
