// A statistics sink for tests: every metric as one line "kind name value[ tag=value...]", safe for calls
// from several threads.
#pragma once
#include "zvd_downloader.h"
#include <mutex>
#include <string>
#include <vector>

namespace zvdtest
{
// Turns each metric call into one text line and keeps the lines in the order they were added. The
// three overrides format their value and hand it to add, which appends under the mutex. Reading
// with take empties the list, while all and hasPrefix leave it as it was.
class MetricLines final : public IZovix2DownloaderStats
{
public:
  void counter(const char *name, long value, const ZvdStatTag *tags, unsigned n) override
  {
    add("counter", name, std::to_string(value), tags, n);
  }
  void gauge(const char *name, long value, const ZvdStatTag *tags, unsigned n) override
  {
    add("gauge", name, std::to_string(value), tags, n);
  }
  void time(const char *name, float value, const ZvdStatTag *tags, unsigned n) override
  {
    // std::to_string writes a float with six decimals, so 1.5 becomes "1.500000" in the line.
    add("time", name, std::to_string(value), tags, n);
  }
  // The lines so far, which are then forgotten.
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> all() const
  {
    std::lock_guard<std::mutex> g(mutex);
    return lines;
  }
  bool hasPrefix(const std::string &prefix) const
  {
    // Searches the copy that all makes under the lock; holding the non-recursive mutex here as
    // well would deadlock.
    for (const std::string &l : all())
      if (l.compare(0, prefix.size(), prefix) == 0)
        return true;
    return false;
  }

private:
  void add(const char *kind, const char *name, const std::string &value, const ZvdStatTag *tags, unsigned n)
  {
    std::string line = std::string(kind) + " " + name + " " + value;
    for (unsigned i = 0; i < n; i++)
      line += std::string(" ") + tags[i].name + "=" + tags[i].value;
    // The line is complete before the lock is taken, so threads wait only for the append.
    std::lock_guard<std::mutex> g(mutex);
    lines.push_back(line);
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};
} // namespace zvdtest
