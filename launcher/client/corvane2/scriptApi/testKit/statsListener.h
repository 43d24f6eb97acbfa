// A metrics collector on 127.0.0.1 for the launcher's tests: the launcher's `stat_sender` is started towards
// it, and the test reads the metric names that arrived. Stopped again when the listener goes.
#pragma once
#include <string>
#include <vector>

namespace launchertest
{
class StatsListener
{
public:
  StatsListener();
  ~StatsListener();
  StatsListener(const StatsListener &) = delete;
  StatsListener &operator=(const StatsListener &) = delete;

  bool started() const { return ok; }
  int port() const { return portNo; }
  // Every datagram that arrived within the time, one metric line each.
  std::vector<std::string> drain(int wait_ms = 200);
  // The number of counter lines "<name>,...:<value>|c" among the lines.
  static int countCounter(const std::vector<std::string> &lines, const std::string &name);

private:
  int fd = -1;
  int portNo = 0;
  bool ok = false;
};
} // namespace launchertest
