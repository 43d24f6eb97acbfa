// The tests' defaults table (every built-in host on loopback) and the silent listener.
#include "zv_sessionTestKit.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int sessiontest::InstantAction::marker = 0;

namespace
{
// No session of the tests can reach a built-in host: names under .localhost and 127.0.0.x addresses only.
class LoopbackDefaults : public ::testing::Environment
{
public:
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
[[maybe_unused]] const auto *registered = ::testing::AddGlobalTestEnvironment(new LoopbackDefaults);
} // namespace

sessiontest::SilentListener::SilentListener(int backlog)
{
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    boundPort = ntohs(a.sin_port);
}

sessiontest::SilentListener::~SilentListener() { close(fd); }
