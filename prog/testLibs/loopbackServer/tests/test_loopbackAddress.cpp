#include <loopbackServer/loopback_server.h>
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using loopback::Request;
using loopback::Response;

namespace
{
// One HTTP/1.0 GET over a plain socket; the whole answer as received.
std::string get_from(const std::string &address, uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval wait{5, 0}; // a server that accepts nothing: an empty answer, not a hang
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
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
  std::string why;
  ASSERT_TRUE(loopback::start_on_one_port({{&first, "127.0.0.1"}, {&second, "127.0.0.6"}}, why)) << why;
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

// A server whose start failed, or one stopped, starts again and serves: servers that share a port try another
// when one of their addresses has it taken.
TEST(LoopbackAddress, AServerStartsAgainAfterAFailedStartOrAStop)
{
  loopback::Server holder, server;
  ASSERT_TRUE(holder.start()) << holder.lastError();
  EXPECT_FALSE(server.start("127.0.0.1", holder.port()));
  EXPECT_NE(server.lastError().find("Address already in use"), std::string::npos) << server.lastError();
  server.route("/who", [](const Request &) { return Response::text(200, "again"); });
  for (int round = 0; round < 2; ++round)
  {
    SCOPED_TRACE(round);
    ASSERT_TRUE(server.start("127.0.0.1", 0)) << server.lastError();
    EXPECT_NE(get_from("127.0.0.1", server.port()).find("\r\n\r\nagain"), std::string::npos);
    server.stop();
  }
}

// A port held refused beside a server: a connection there is refused and no other server or holder can have it
// until it is let go.
TEST(LoopbackAddress, APortHeldRefusedBesideTheServerTurnsConnectionsAndServersAway)
{
  loopback::Server server, intruder;
  loopback::RefusedPort refused;
  std::string why;
  ASSERT_TRUE(loopback::start_on_one_port({{&server, "127.0.0.1"}}, why, nullptr, {{&refused, "127.0.0.6"}})) << why;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  inet_pton(AF_INET, "127.0.0.6", &a.sin_addr);
  const int connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  const int err = errno;
  EXPECT_NE(connected, 0);
  EXPECT_EQ(err, ECONNREFUSED);
  close(fd);
  EXPECT_FALSE(intruder.start("127.0.0.6", server.port()));
  loopback::RefusedPort other;
  EXPECT_FALSE(other.hold("127.0.0.6", server.port())) << "a second holder of a held port";
  refused.release();
  EXPECT_TRUE(other.hold("127.0.0.6", server.port()));
}
