// A bound on log lines that outside peers cause: the first few lines of each kind from one peer in a minute are
// logged, the rest only counted and reported once the minute is over.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class ZvdLineLimit
{
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int LINES_PER_MINUTE = 3;
  static constexpr size_t MAX_KEYS = 1024;

  // Whether a line of this key (a peer's address and the line's kind) is logged now; a false one is counted.
  // When the key's last minute ended with lines held back, report is set to the line that counts them (to be
  // logged first), else cleared.
  bool admit(const std::string &key, std::string &report, Clock::time_point now = Clock::now());
  // Hands over the count of each key whose minute has passed with lines held back: "<key>: N more like this".
  void flush(const std::function<void(const std::string &line)> &out, Clock::time_point now = Clock::now());

private:
  struct Window
  {
    Clock::time_point start;
    int logged = 0;
    long held = 0;
  };
  std::mutex mutex;
  std::map<std::string, Window> windows;
};

// The line that reports the lines of a key held back.
std::string zvd_held_lines_text(const std::string &key, long held);
