/*
 * Receives the launcher's metrics on a loopback UDP socket. The constructor binds the socket
 * first, because stat_sender needs its port, and drain then splits the datagrams into lines for
 * countCounter.
 */
#include "statsListener.h"
#include <zvloadStatsd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>

namespace launchertest
{
StatsListener::StatsListener()
{
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port was left 0, so the system picks a free one, and getsockname reads back which.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  portNo = ntohs(a.sin_port);
  stat_sender.shutdown();
  stat_sender.setCollector("127.0.0.1", portNo);
  ok = stat_sender.init("launcher", "test");
}

StatsListener::~StatsListener()
{
  stat_sender.shutdown();
  if (fd >= 0)
    close(fd);
}

std::vector<std::string> StatsListener::drain(int wait_ms)
{
  std::vector<std::string> out;
  for (;;)
  {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, wait_ms) != 1)
      break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    // A datagram may carry several lines.
    std::istringstream lines(std::string(buf, size_t(n)));
    for (std::string l; std::getline(lines, l);)
      if (!l.empty())
        out.push_back(l);
    // After the first datagram, 50 ms of silence end the loop, so a steady stream can hold it
    // longer than wait_ms.
    wait_ms = 50;
  }
  return out;
}

int StatsListener::countCounter(const std::vector<std::string> &lines, const std::string &name)
{
  int n = 0;
  // The character after the name must end it: for "hits", "hits:1|c" counts, while "hits2:1|c" and
  // "hits:5|ms" do not.
  for (const std::string &l : lines)
    if (l.compare(0, name.size(), name) == 0 && l.size() > name.size() && (l[name.size()] == ',' || l[name.size()] == ':') &&
        l.find("|c") != std::string::npos)
      n++;
  return n;
}
} // namespace launchertest
