// Collects the formatted log lines written while it is alive, from any thread, and keeps them off the log
// (for tests and tools that check what was logged). One capture at a time.
#pragma once
#include <debug/tmv_log.h>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogCapture
{
public:
  struct Line
  {
    int level;
    std::string text;
  };

  LogCapture()
  {
    instance = this;
    prev = debug_set_log_callback(&collect);
  }
  ~LogCapture()
  {
    debug_set_log_callback(prev);
    instance = nullptr;
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<Line> lines()
  {
    std::lock_guard<std::mutex> g(mutex);
    return captured;
  }
  // Lines that contain `part`.
  int count(std::string_view part)
  {
    std::lock_guard<std::mutex> g(mutex);
    int n = 0;
    for (const Line &l : captured)
      n += l.text.find(part) != std::string::npos;
    return n;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    captured.clear();
  }

private:
  static int collect(int level, const char *fmt, const void *args, int n, const char *, int)
  {
    char buf[4096];
    TamroSafeArg::mixed_print_fmt(buf, int(sizeof(buf)), fmt ? fmt : "", args, n);
    if (LogCapture *c = instance)
    {
      std::lock_guard<std::mutex> g(c->mutex);
      c->captured.push_back({level, buf});
    }
    return 0;
  }

  static inline LogCapture *instance = nullptr;
  debug_log_callback_t prev = nullptr;
  std::mutex mutex;
  std::vector<Line> captured;
};
