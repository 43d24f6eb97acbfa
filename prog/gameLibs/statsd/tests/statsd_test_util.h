// A UDP receiver on 127.0.0.1 for the collector's side of the tests, and a logger that keeps the client's lines.
#pragma once
#include <statsd/statsd.h>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace statsdtest
{
class Receiver
{
public:
  Receiver()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the initializer, so the kernel picks a free port, and
    // getsockname reads the choice back. Two receivers open at once in one test therefore get
    // different ports.
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    portNo = ntohs(a.sin_port);
  }
  ~Receiver() { close(); }
  void close()
  {
    if (fd >= 0)
      ::close(fd);
    // The -1 makes a second call do nothing. A test may close the socket early, and the destructor
    // then calls close() again.
    fd = -1;
  }
  int port() const { return portNo; }

  // The next datagram, or "<none>" when none arrives within the time.
  std::string next(int timeout_ms = 2000)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
      return "<none>";
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n < 0 ? "<error>" : std::string(buf, size_t(n));
  }
  // Every datagram that has arrived by now.
  std::vector<std::string> drain()
  {
    std::vector<std::string> out;
    // Each datagram restarts the 50 ms wait, so the loop ends at the first gap of that length.
    for (std::string d = next(50); d != "<none>"; d = next(50))
      out.push_back(d);
    return out;
  }

private:
  int fd = -1;
  int portNo = 0;
};

class Lines final : public statsd::ILogger
{
public:
  void logerrImpl(const char *fmt, va_list args) override { add(errors, fmt, args); }
  void debugImpl(const char *fmt, va_list args) override { add(debugs, fmt, args); }

  int count(const std::vector<std::string> &of, const std::string &part)
  {
    std::lock_guard<std::mutex> g(mutex);
    int n = 0;
    // Adds 0 or 1 for each line, so a line that holds the text twice counts once.
    for (const std::string &l : of)
      n += l.find(part) != std::string::npos;
    return n;
  }
  int errorCount(const std::string &part) { return count(errors, part); }
  int debugCount(const std::string &part) { return count(debugs, part); }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    errors.clear();
    debugs.clear();
  }

  std::vector<std::string> errors, debugs;

private:
  void add(std::vector<std::string> &to, const char *fmt, va_list args)
  {
    char buf[4096];
    // A line longer than 4095 characters is cut to fit the buffer, and a null format is kept as an
    // empty line.
    vsnprintf(buf, sizeof(buf), fmt ? fmt : "", args);
    std::lock_guard<std::mutex> g(mutex);
    to.push_back(buf);
  }
  std::mutex mutex;
};
} // namespace statsdtest
