#include <xvfbDisplay/xvfbDisplay.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char *const XVFB = "/usr/bin/Xvfb";
}

bool XvfbDisplay::available() { return access(XVFB, X_OK) == 0; }

bool XvfbDisplay::start(int width, int height, int depth)
{
  if (running())
    return true;
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  const std::string fd = std::to_string(fds[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0)
  {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0)
  {
    close(fds[0]);
    // The server ends with the process that started it, however that ends (a crash, an abort, a kill): the
    // signal comes when the starting thread ends, so a display is started from a thread that outlives its use.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
      _exit(127);
    // Its output stays out of the test's; the display number comes through the pipe once it accepts clients.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
    {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
          (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0)
  {
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos)
  {
    fprintf(stderr, "Xvfb did not start\n");
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return false;
  }
  pid = child;
  display = ":" + number.substr(0, number.find('\n'));
  const char *old = getenv("DISPLAY");
  hadDisplay = old != nullptr;
  savedDisplay = old ? old : "";
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

void XvfbDisplay::stop()
{
  if (!running())
    return;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
  {
  }
  pid = -1;
  display.clear();
  if (hadDisplay)
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
