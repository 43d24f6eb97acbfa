// A virtual X server for tests that need a display: Xvfb started on a display number it picks itself (so tests
// running side by side never collide), DISPLAY pointing at it while it runs.
#pragma once
#include <string>
#include <sys/types.h>

class XvfbDisplay
{
public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay &) = delete;
  XvfbDisplay &operator=(const XvfbDisplay &) = delete;

  // Whether the Xvfb program is installed.
  static bool available();
  // Starts the server with one screen of that size and sets DISPLAY; false (and a line on stderr) on failure.
  // The server ends when the calling thread does, also when the process dies without stopping it.
  bool start(int width = 1280, int height = 1024, int depth = 24);
  // Ends the server and restores DISPLAY.
  void stop();
  bool running() const { return pid > 0; }
  // ":N" while it runs.
  const std::string &name() const { return display; }

private:
  pid_t pid = -1;
  std::string display;
  std::string savedDisplay;
  bool hadDisplay = false;
};
