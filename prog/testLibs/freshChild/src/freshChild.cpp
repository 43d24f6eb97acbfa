// The fresh child's both sides: the parent starts the program again and waits with a limit; the new run finds its
// body's name in the environment, runs the body before any test and exits with its result.
#include <freshChild/freshChild.h>
#include <gtest/gtest.h>
#include <chrono>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace
{
const char BODY_VAR[] = "FRESH_CHILD_BODY";
const char ARGC_VAR[] = "FRESH_CHILD_ARGC";
const char ARG_VAR[] = "FRESH_CHILD_ARG";
const char REPLY_VAR[] = "FRESH_CHILD_REPLY";

std::map<std::string, fresh_child::Body> &bodies()
{
  static std::map<std::string, fresh_child::Body> all;
  return all;
}

bool is_child_var(const char *entry) { return strncmp(entry, "FRESH_CHILD_", 12) == 0; }

// In the new run: the body named in the environment, before any test; its variables are dropped first so that what
// the body starts does not inherit them.
class ChildDispatch : public testing::EmptyTestEventListener
{
  void OnTestProgramStart(const testing::UnitTest &) override
  {
    const char *name = getenv(BODY_VAR);
    if (!name)
      return;
    const std::string bodyName = name;
    fresh_child::Args args;
    const int argc = atoi(getenv(ARGC_VAR) ? getenv(ARGC_VAR) : "0");
    for (int i = 0; i < argc; i++)
    {
      const std::string var = ARG_VAR + std::to_string(i);
      const char *v = getenv(var.c_str());
      args.push_back(v ? v : "");
      unsetenv(var.c_str());
    }
    const std::string replyPath = getenv(REPLY_VAR) ? getenv(REPLY_VAR) : "";
    unsetenv(BODY_VAR);
    unsetenv(ARGC_VAR);
    unsetenv(REPLY_VAR);
    auto it = bodies().find(bodyName);
    if (it == bodies().end())
    {
      fprintf(stderr, "fresh child: no body named %s in this program\n", bodyName.c_str());
      fflush(nullptr);
      _exit(3);
    }
    std::string reply;
    const bool ok = it->second(args, reply);
    if (FILE *f = replyPath.empty() ? nullptr : fopen(replyPath.c_str(), "wb"))
    {
      fwrite(reply.data(), 1, reply.size(), f);
      fclose(f);
    }
    fflush(nullptr);
    // Ended as a death test's child ends: what the body left (a desktop library's lifetime allocations, say) is no
    // leak of the program's.
    _exit(ok ? 0 : 1);
  }
};

std::string self_path()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// A file for the body's reply, made before the child starts and removed once read.
struct ReplyFile
{
  std::string path;
  ReplyFile()
  {
    char tmpl[] = "/tmp/freshchild_replyXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
    {
      close(fd);
      path = tmpl;
    }
  }
  ~ReplyFile()
  {
    if (!path.empty())
      unlink(path.c_str());
  }
  std::string read() const
  {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb"))
    {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
      fclose(f);
    }
    return text;
  }
};

fresh_child::Result failed(const std::string &why)
{
  fresh_child::Result r;
  r.why = why;
  return r;
}
} // namespace

bool fresh_child::register_body(const char *name, Body body)
{
  if (bodies().empty())
    testing::UnitTest::GetInstance()->listeners().Append(new ChildDispatch);
  return bodies().emplace(name, body).second;
}

fresh_child::Result fresh_child::run(const char *name, const Args &args, int timeoutSeconds)
{
  const std::string exe = self_path();
  if (exe.empty())
    return failed("the test program's own path is unknown");
  const ReplyFile replyFile;
  if (replyFile.path.empty())
    return failed("no file for the body's reply could be made");
  // Only the calling test is selected: should the body not be found, the new run does no other work.
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
    std::string("--gtest_filter=") + (test ? std::string(test->test_suite_name()) + "." + test->name() : "-*");
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    if (!is_child_var(*e))
      env.push_back(*e);
  env.push_back(std::string(BODY_VAR) + "=" + name);
  env.push_back(std::string(ARGC_VAR) + "=" + std::to_string(args.size()));
  env.push_back(std::string(REPLY_VAR) + "=" + replyFile.path);
  for (size_t i = 0; i < args.size(); i++)
    env.push_back(ARG_VAR + std::to_string(i) + "=" + args[i]);
  std::vector<char *> envp, argv = {const_cast<char *>(exe.c_str()), const_cast<char *>(filter.c_str()), nullptr};
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  // A group of its own: a child killed at the limit takes what it started with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return failed(std::string("the test program could not be started: ") + strerror(err));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;)
  {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid)
      break;
    if (r < 0)
      return failed(std::string("waiting for the child failed: ") + strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline)
    {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return failed(std::string("body ") + name + " still ran after " + std::to_string(timeoutSeconds) +
                    " s and was killed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result r;
  r.reply = replyFile.read();
  if (WIFSIGNALED(status))
    r.why = std::string("body ") + name + " ended by signal " + std::to_string(WTERMSIG(status));
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    r.why = std::string("body ") + name + " exited with " + std::to_string(WEXITSTATUS(status));
  r.ok = r.why.empty();
  return r;
}
