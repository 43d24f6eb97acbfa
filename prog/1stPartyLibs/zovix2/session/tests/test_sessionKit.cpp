// The tests' defaults table (every built-in host on loopback) and the silent listener.
#include "zv_sessionTestKit.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int sessiontest::InstantAction::marker = 0;

namespace
{
// No session of the tests can reach a built-in host: names under .localhost and 127.0.0.x addresses only.
class LoopbackDefaults : public ::testing::Environment
{
public:
  // Runs once before the first test, so sessions created in tests start from these values.
  void SetUp() override
  {
    ZvSessionDefaults &d = zv_session_defaults();
    d.authHost = "auth.zovix.localhost";
    d.ssoHost = "login.zovix.localhost";
    d.apiHost = "api.zovix.localhost";
    d.zvpmasterHost = "zvpmaster.zovix.localhost";
    d.authFallbackIp = "127.0.0.250";
    d.zvpmasterFallbackIp = "127.0.0.251";
    d.apiFallbackIp = "127.0.0.252";
    d.webSiteUrl = "https://www.zovix.localhost";
    d.purchaseCheckUrl = "https://purchase.zovix.localhost/check.php";
    zvtest::reset_system_id();
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] const auto *registered = ::testing::AddGlobalTestEnvironment(new LoopbackDefaults);
} // namespace

// Port 0 lets the system choose a free port, and boundPort is set only if bind, listen and
// getsockname all succeed. Without plainReply nothing accepts the connections: they wait in the
// backlog unanswered.
sessiontest::SilentListener::SilentListener(int backlog, bool plainReply)
{
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    boundPort = ntohs(a.sin_port);
  if (!plainReply || pipe2(wake, O_CLOEXEC) != 0)
    return;
  replier = std::thread([this] {
    for (;;)
    {
      // The pipe's read end is polled too, since poll has no timeout and the destructor needs a
      // way to end it.
      pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
        return;
      const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      char buf[512];
      (void)!recv(c, buf, sizeof(buf), 0);
      // The length sent leaves out the terminating zero. MSG_NOSIGNAL keeps a client that has
      // already gone from killing the process with SIGPIPE.
      const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!send(c, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
      close(c);
    }
  });
}

// The thread is woken and joined before any descriptor is closed, because it still polls them
// until then. It is joinable only if the pipe was created.
sessiontest::SilentListener::~SilentListener()
{
  if (replier.joinable())
  {
    (void)!write(wake[1], "x", 1);
    replier.join();
    close(wake[0]);
    close(wake[1]);
  }
  close(fd);
}
