// The per-peer log line limit: windows of a minute a key, bounded in number.
#include "zvd_lineLimit.h"
#include <algorithm>

namespace
{
constexpr std::chrono::minutes WINDOW{1};
}

std::string zvd_held_lines_text(const std::string &key, long held)
{
  return key + ": " + std::to_string(held) + " more like this";
}

bool ZvdLineLimit::admit(const std::string &key, std::string &report, Clock::time_point now)
{
  report.clear();
  std::lock_guard<std::mutex> g(mutex);
  auto it = windows.find(key);
  if (it != windows.end() && now - it->second.start >= WINDOW)
  {
    if (it->second.held)
      report = zvd_held_lines_text(key, it->second.held);
    windows.erase(it);
    it = windows.end();
  }
  if (it == windows.end())
  {
    // Many peers at once: the oldest window goes (its held count unreported) rather than the map growing.
    if (windows.size() >= MAX_KEYS)
      windows.erase(std::min_element(windows.begin(), windows.end(),
        [](const auto &a, const auto &b) { return a.second.start < b.second.start; }));
    it = windows.emplace(key, Window{now}).first;
  }
  Window &w = it->second;
  if (w.logged < LINES_PER_MINUTE)
  {
    ++w.logged;
    return true;
  }
  ++w.held;
  return false;
}

void ZvdLineLimit::flush(const std::function<void(const std::string &line)> &out, Clock::time_point now)
{
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto it = windows.begin(); it != windows.end();)
    {
      if (now - it->second.start < WINDOW)
      {
        ++it;
        continue;
      }
      if (it->second.held)
        lines.push_back(zvd_held_lines_text(it->first, it->second.held));
      it = windows.erase(it);
    }
  }
  for (const std::string &l : lines)
    out(l);
}
