#include <loopbackServer/loopback_server.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using loopback::Request;
using loopback::Response;

namespace
{
// One HTTP/1.0 GET over a plain socket; the whole answer as received.
std::string get_from(const std::string &address, uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0)
  {
    const std::string req = "GET /who HTTP/1.0\r\n\r\n";
    if (send(fd, req.data(), req.size(), 0) == ssize_t(req.size()))
    {
      char buf[512];
      for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;)
        out.append(buf, size_t(n));
    }
  }
  close(fd);
  return out;
}
} // namespace

TEST(LoopbackAddress, TwoAddressesShareOnePort)
{
  loopback::Server first, second;
  ASSERT_TRUE(first.start()) << first.lastError();
  ASSERT_TRUE(second.start("127.0.0.6", first.port())) << second.lastError();
  EXPECT_EQ(second.port(), first.port());
  EXPECT_EQ(second.url("/x"), "http://127.0.0.6:" + std::to_string(first.port()) + "/x");
  first.route("/who", [](const Request &) { return Response::text(200, "first"); });
  second.route("/who", [](const Request &) { return Response::text(200, "second"); });

  EXPECT_NE(get_from("127.0.0.1", first.port()).find("\r\n\r\nfirst"), std::string::npos);
  EXPECT_NE(get_from("127.0.0.6", first.port()).find("\r\n\r\nsecond"), std::string::npos);
  ASSERT_EQ(second.requestCount(), 1u);
  EXPECT_EQ(second.requests()[0].localAddress, "127.0.0.6");
  EXPECT_EQ(second.requests()[0].localPort, first.port());
  EXPECT_EQ(first.requests()[0].localAddress, "127.0.0.1");

  loopback::Server bad;
  EXPECT_FALSE(bad.start("localhost", 0));
}
