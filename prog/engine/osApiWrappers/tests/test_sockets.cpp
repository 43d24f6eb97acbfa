/*
 * Tests the socket layer on addresses held in raw storage, on plain descriptors and through the
 * Socket and SocketAddr wrappers. Traffic stays on the loopback interface, with ports chosen by
 * the system, so no fixed port can be in use already. Calls signal failure with -1 and keep the
 * reason in os_socket_last_error, which has to be read before another socket call replaces it.
 * Most cases run in a single thread and rely on the kernel to queue data and connections.
 */
#include <osApiWrappers/tmv_sockets.h>
#include <debug/tmv_assertCapture.h>
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using sockets::Socket;
using sockets::SocketAddr;

namespace
{
// Brackets each test with one init and one shutdown of the library, which are counted. A test that
// shuts the library down itself must start it again before TearDown.
class Sockets : public testing::Test
{
protected:
  void SetUp() override { os_sockets_init(); }
  void TearDown() override { os_sockets_shutdown(); }

  // A socket bound to 127.0.0.1 on a port the system picks.
  static os_socket_t bound(OsSocketType type, SocketAddr<OSAF_IPV4> &addr)
  {
    os_socket_t s = os_socket_create(OSAF_IPV4, type);
    EXPECT_GE(s, 0);
    EXPECT_EQ(addr.setFromString("127.0.0.1:0"), 0);
    EXPECT_EQ(os_socket_bind(s, addr.get(), addr.size()), 0);
    // Overwrites addr with the real address, so the caller learns which port was picked in place
    // of 0.
    socklen_t len = socklen_t(addr.size());
    getsockname(s, (sockaddr *)addr.get(), &len);
    return s;
  }
  static std::string text(const os_socket_addr *a, int len)
  {
    char buf[64];
    // The result is copied into the returned string before buf goes out of scope.
    return os_socket_addr_to_string(a, len, buf, sizeof(buf)) == 0 ? buf : "<error>";
  }
};

} // namespace

TEST_F(Sockets, AddressesFromText)
{
  struct Row
  {
    OsSocketAddressFamily family;
    // A string and not a pointer, because one row builds its 256-character host name at run time.
    std::string text;
    const char *address; // null: EINVAL
    int port;
  };
  // A missing port gives 0, but a colon with nothing behind it is an error. Ports end at 65535,
  // and 99999999999 checks a number too large for 32 bits. An IPv6 address needs brackets to carry
  // a port, since its own colons would be ambiguous: "::1" is read as an address alone.
  const Row rows[] = {
    {OSAF_IPV4, "127.0.0.1:8125", "127.0.0.1", 8125},
    {OSAF_IPV4, "127.0.0.1", "127.0.0.1", 0},
    {OSAF_IPV4, "10.1.2.3:65535", "10.1.2.3", 65535},
    {OSAF_IPV4, "localhost:53", "127.0.0.1", 53},
    {OSAF_IPV4, "127.0.0.1:70000", nullptr, 0},
    {OSAF_IPV4, "127.0.0.1:99999999999", nullptr, 0},
    {OSAF_IPV4, "127.0.0.1:", nullptr, 0},
    {OSAF_IPV4, "127.0.0.1:80x", nullptr, 0},
    {OSAF_IPV4, "127.0.0.1:-1", nullptr, 0},
    {OSAF_IPV4, ":80", nullptr, 0},
    {OSAF_IPV4, std::string(256, 'a') + ":80", nullptr, 0},
    {OSAF_IPV6, "[::1]:80", "::1", 80},
    {OSAF_IPV6, "::1", "::1", 0},
    {OSAF_IPV6, "[fe80::1]", "fe80::1", 0},
    {OSAF_IPV6, "[::1]:", nullptr, 0},
    {OSAF_IPV6, "[::1]:65536", nullptr, 0},
    {OSAF_IPV6, "[::1", nullptr, 0},
    {OSAF_IPV6, "[::1]80", nullptr, 0},
  };
  for (const Row &r : rows)
  {
    // Adds the text of the row to failure messages, which would otherwise all point to the same
    // lines.
    SCOPED_TRACE(r.text);
    char storage[OS_SOCKET_ADDR_SIZE_MAX];
    os_socket_addr *a = (os_socket_addr *)storage;
    const int len = r.family == OSAF_IPV4 ? OS_SOCKET_ADDR_SIZE_IPV4 : OS_SOCKET_ADDR_SIZE_IPV6;
    const int res = os_socket_addr_from_string(r.family, r.text.c_str(), a, len);
    if (!r.address)
    {
      EXPECT_EQ(res, -1);
      EXPECT_EQ(os_socket_last_error(), EINVAL);
      // The storage was never initialised, so a failed parse must itself leave it marked as
      // holding no address.
      EXPECT_EQ(os_socket_addr_get_family(a, len), OSAF_UNSPEC);
      continue;
    }
    ASSERT_EQ(res, 0);
    EXPECT_EQ(os_socket_addr_get_family(a, len), r.family);
    EXPECT_EQ(text(a, len), r.address);
    EXPECT_EQ(os_socket_addr_get_port(a, len), r.port);
  }

  char storage[OS_SOCKET_ADDR_SIZE_MAX];
  os_socket_addr *a = (os_socket_addr *)storage;
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV6, "[::1]:80", a, OS_SOCKET_ADDR_SIZE_IPV4), -1) << "storage too small";
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  // An unknown family has its own error code, unlike bad text or storage that is too small.
  EXPECT_EQ(os_socket_addr_from_string(OsSocketAddressFamily(7), "x", a, OS_SOCKET_ADDR_SIZE_MAX), -1);
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, "", a, OS_SOCKET_ADDR_SIZE_MAX), -1);
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, nullptr, a, OS_SOCKET_ADDR_SIZE_MAX), -1);

  ASSERT_EQ(os_socket_addr_from_string(OSAF_LOCAL, "/tmp/tmv.sock", a, OS_SOCKET_ADDR_SIZE_LOCAL), 0);
  EXPECT_EQ(os_socket_addr_get_family(a, OS_SOCKET_ADDR_SIZE_LOCAL), OSAF_LOCAL);
  EXPECT_EQ(text(a, OS_SOCKET_ADDR_SIZE_LOCAL), "/tmp/tmv.sock");
  // A local address has no port: setting one succeeds and leaves the path unchanged.
  EXPECT_EQ(os_socket_addr_set_port(a, OS_SOCKET_ADDR_SIZE_LOCAL, 80), 0);
  EXPECT_EQ(text(a, OS_SOCKET_ADDR_SIZE_LOCAL), "/tmp/tmv.sock");
  char cut[5];
  // Text that does not fit is cut to 4 characters and a terminator, and the call still returns 0.
  EXPECT_EQ(os_socket_addr_to_string(a, OS_SOCKET_ADDR_SIZE_LOCAL, cut, sizeof(cut)), 0);
  EXPECT_STREQ(cut, "/tmp");
}

TEST_F(Sockets, AddressStorageChecks)
{
  char zeroed[OS_SOCKET_ADDR_SIZE_IPV4] = {};
  os_socket_addr *z = (os_socket_addr *)zeroed;
  os_socket_addr_set_family(nullptr, 0, OSAF_IPV4); // leaves EINVAL
  os_socket_addr_set_family(z, sizeof(zeroed), OSAF_UNSPEC);
  // Whatever error the two calls above left is the baseline; the query that follows must not
  // change it.
  const int before = os_socket_last_error();
  EXPECT_EQ(os_socket_addr_get_family(z, sizeof(zeroed)), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), before) << "a zeroed storage is no error";

  SocketAddr<OSAF_IPV4> v4;
  // An IPv4 address takes 16 bytes, so a length of 12 is refused before the family is read.
  EXPECT_EQ(os_socket_addr_get_family(v4.get(), 12), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  // 16 bytes hold an IPv4 address but neither of the other two kinds, so the family must not be
  // set.
  EXPECT_EQ(os_socket_addr_set_family(v4.get(), 16, OSAF_IPV6), -1);
  EXPECT_EQ(os_socket_addr_set_family(v4.get(), 16, OSAF_LOCAL), -1);

  const uint8_t raw[4] = {192, 168, 7, 9};
  EXPECT_EQ(os_socket_addr_set(v4.get(), v4.size(), raw), 0);
  EXPECT_EQ(v4.setPort(4242), 0);
  EXPECT_EQ(text(v4.get(), v4.size()), "192.168.7.9");
  // 4242 is 0x1092, and network order puts the high byte 0x10 first.
  EXPECT_EQ(((const uint8_t *)v4.get())[2], 4242 >> 8) << "port in network byte order at offset 2";
  uint8_t back[4];
  EXPECT_EQ(os_socket_addr_get(v4.get(), v4.size(), back), 0);
  EXPECT_EQ(memcmp(back, raw, 4), 0);

  SocketAddr<OSAF_IPV6> v6;
  EXPECT_EQ(v6.setFromString("[2001:db8::5]:443"), 0);
  EXPECT_EQ(v6.getPort(), 443);
  uint8_t raw6[16];
  EXPECT_EQ(os_socket_addr_get(v6.get(), v6.size(), raw6), 0);
  // "2001:db8::5" starts with byte 0x20 and ends with 5; the "::" stands for the zeros between
  // them.
  EXPECT_EQ(raw6[0], 0x20);
  EXPECT_EQ(raw6[15], 5);
  EXPECT_EQ(os_htons(0x1234), htons(0x1234));
  EXPECT_EQ(os_ntohl(os_htonl(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST_F(Sockets, CreationRulesAndLibraryCounter)
{
  // IPv6 addresses can be parsed, but creating an IPv6 TCP socket is refused.
  EXPECT_EQ(os_socket_create(OSAF_IPV6, OST_TCP), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_create(OSAF_IPV4, OsSocketType(5)), -1);
  os_socket_t local = os_socket_create(OSAF_LOCAL, OST_UDP);
  EXPECT_GE(local, 0);
  EXPECT_EQ(os_socket_close(local), 0);
  EXPECT_EQ(os_socket_close(local), -1);
  EXPECT_EQ(os_socket_last_error(), EBADF);

  {
    AssertCapture asserts;
    // Undoes the init made by SetUp, so the count is now 0. This is a valid step and raises no
    // assert; creating a socket or shutting down once more does.
    os_sockets_shutdown();
    EXPECT_EQ(asserts.last(), "");
    os_socket_t s = os_socket_create(OSAF_IPV4, OST_UDP);
    EXPECT_EQ(asserts.last(), "g_socket_library_initialized > 0");
    os_socket_close(s);
    // Both failing calls raise the same condition, so the first text has to be cleared to show
    // that the second call reports too.
    asserts.clear();
    os_sockets_shutdown();
    EXPECT_EQ(asserts.last(), "g_socket_library_initialized > 0");
    // Pairs with the shutdown that TearDown will make.
    os_sockets_init();
  }

  char buf[64];
  EXPECT_STREQ(os_socket_error_str(EINVAL, buf, sizeof(buf)), "Invalid argument");
  EXPECT_STREQ(os_socket_error_str(99999, buf, sizeof(buf)), "Unknown error 99999");
  // A buffer of 5 takes 4 characters and the terminator.
  EXPECT_STREQ(os_socket_error_str(EINVAL, buf, 5), "Inva");
  EXPECT_NE(os_gethostname(buf, sizeof(buf)), nullptr);
  // A buffer of 1 has room for the terminator only. With a fallback the result is then an empty
  // string, and without one it is null.
  EXPECT_STREQ(os_gethostname(buf, 1, "fallback"), "");
  EXPECT_EQ(os_gethostname(buf, 1), nullptr);
}

TEST_F(Sockets, UdpOverLoopback)
{
  SocketAddr<OSAF_IPV4> to;
  os_socket_t rx = bound(OST_UDP, to);
  ASSERT_NE(to.getPort(), 0);

  // The last argument false defers creation: the object holds no valid descriptor until reset
  // makes one.
  Socket tx(OSAF_IPV4, OST_UDP, false);
  EXPECT_FALSE(tx.isValid());
  tx.reset();
  ASSERT_TRUE(tx.isValid());
  EXPECT_EQ(tx.sendto(to, "hello", 5), 5);

  EXPECT_EQ(os_socket_read_select(rx, 5, 0), 1);
  char buf[16];
  SocketAddr<OSAF_IPV4> from;
  // Goes in as the size of the storage and comes back as the length of the address that was
  // written.
  int from_len = from.size();
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, from.get(), &from_len), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(text(from.get(), from_len), "127.0.0.1");

  EXPECT_EQ(os_socket_set_option(rx, OSO_NONBLOCK, 1), 0);
  // Nothing is queued any more. Without the non-blocking option set above, this call would wait
  // forever.
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), -1);
  EXPECT_EQ(os_socket_last_error(), EAGAIN);
  // 0 means that the time ran out, as opposed to 1 for readable and -1 for an error.
  EXPECT_EQ(os_socket_read_select(rx, 0, 1000), 0);
  EXPECT_EQ(os_socket_set_option(rx, OsSocketOption(3), 1), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);

  // A frame the system rejects with EINVAL makes the datagram socket re-create itself and try once more.
  EXPECT_EQ(tx.sendtoWithResetOnErrorInternal(to.get(), 3, "x", 1, 0), -1);
  EXPECT_TRUE(tx.isValid());
  EXPECT_EQ(tx.getLastError(), EINVAL);
  EXPECT_EQ(tx.sendtoWithResetOnErrorInternal(to.get(), to.size(), "again", 5, 0), 5);
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), 5);

  Socket connected(OSAF_IPV4, OST_UDP);
  // Connecting a datagram socket sends nothing; it only fixes the peer, so that send needs no
  // address.
  EXPECT_EQ(connected.connect(to), 0);
  EXPECT_EQ(connected.setopt(OSO_NONBLOCK, 1), 0);
  EXPECT_EQ(connected.send("abc", 3), 3);
  EXPECT_EQ(os_socket_read_select(rx, 5, 0), 1);
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), 3);
  os_socket_close(rx);
}

TEST_F(Sockets, TcpOverLoopbackWithHighDescriptorAndNoSigpipe)
{
  SocketAddr<OSAF_IPV4> at;
  os_socket_t listener = bound(OST_TCP, at);
  EXPECT_EQ(os_socket_set_reuse_addr(listener, true), 0);
  ASSERT_EQ(os_socket_listen(listener, -1), 0);

  Socket client(OSAF_IPV4, OST_TCP);
  // The kernel completes the handshake for a listening socket by itself, so connect returns before
  // accept is called and one thread can play both sides.
  ASSERT_EQ(client.connect(at), 0);
  EXPECT_EQ(os_socket_set_no_delay(client.getFd(), true), 0);
  EXPECT_EQ(os_socket_enable_keepalive(client.getFd(), true), 0);
  EXPECT_EQ(os_socket_set_recv_timeout(client.getFd(), 5), 0);
  SocketAddr<OSAF_IPV4> peer;
  int peer_len = peer.size();
  os_socket_t served = os_socket_accept(listener, peer.get(), &peer_len);
  ASSERT_GE(served, 0);
  EXPECT_EQ(text(peer.get(), peer_len), "127.0.0.1");

  // Waits must work past the 1024 descriptors that select can watch.
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raises the soft limit only where the hard limit allows it. Where it stays lower, the test goes
  // on with the ordinary descriptor.
  if (lim.rlim_cur < 2100 && lim.rlim_max >= 2100)
  {
    lim.rlim_cur = 2100;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= 2100)
  {
    ASSERT_EQ(dup2(served, 2000), 2000);
    // The original must go, because a connection closes only with its last descriptor. Otherwise
    // closing 2000 later would leave the peer open and the sends below would not fail.
    close(served);
    served = 2000;
  }
  // Nothing has been sent yet, so a wait of zero length reports 0 at once.
  EXPECT_EQ(os_socket_read_select(served, 0, 0), 0);
  EXPECT_EQ(client.send("ping", 4), 4);
  EXPECT_EQ(os_socket_read_select(served, 5, 0), 1);
  char buf[8];
  EXPECT_EQ(os_socket_recvfrom(served, buf, sizeof(buf), 0, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(os_socket_error(served), 0);

  // Writing to a connection the peer closed fails with EPIPE instead of killing the process.
  os_socket_close(served);
  int r = 0;
  // The first send after the peer has closed can still succeed, since the refusal comes back only
  // afterwards. The loop therefore repeats until a send fails, at most 100 times.
  for (int i = 0; i < 100 && r >= 0; i++)
    r = client.send("data", 4);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(client.getLastError() == EPIPE || client.getLastError() == ECONNRESET) << client.getLastError();
  // No descriptor with this number is open, and the wait must report that as an error, not as a
  // timeout.
  EXPECT_EQ(os_socket_read_select(12345, 0, 0), -1);
  EXPECT_EQ(os_socket_last_error(), EBADF);
  os_socket_close(listener);
}

// Any int may reach the calls as a family, type or option; those naming no member are refused.
TEST_F(Sockets, ValuesNamingNoMemberAreRefused)
{
  char storage[OS_SOCKET_ADDR_SIZE_MAX];
  os_socket_addr *a = (os_socket_addr *)storage;
  // The list has values below, just above and far above the small numbers, up to the largest int.
  // Setting the family and creating a socket answer with EINVAL, while parsing answers with
  // EAFNOSUPPORT.
  for (int v : {-1, 4, 7, 1000, 0x7fffffff})
  {
    const OsSocketAddressFamily family = OsSocketAddressFamily(v);
    EXPECT_EQ(os_socket_create(family, OST_TCP), -1) << v;
    EXPECT_EQ(os_socket_last_error(), EINVAL) << v;
    EXPECT_EQ(os_socket_addr_set_family(a, OS_SOCKET_ADDR_SIZE_MAX, family), -1) << v;
    EXPECT_EQ(os_socket_last_error(), EINVAL) << v;
    EXPECT_EQ(os_socket_addr_from_string(family, "127.0.0.1", a, OS_SOCKET_ADDR_SIZE_MAX), -1) << v;
    EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT) << v;
  }
  for (int v : {-1, 2, 5, 1000})
  {
    EXPECT_EQ(os_socket_create(OSAF_IPV4, OsSocketType(v)), -1) << v;
    EXPECT_EQ(os_socket_last_error(), EINVAL) << v;
  }
  // A real descriptor is needed here, so that EINVAL can only come from the option; a bad
  // descriptor would fail with EBADF.
  os_socket_t s = os_socket_create(OSAF_IPV4, OST_UDP);
  ASSERT_GE(s, 0);
  for (int v : {-1, 1, 3, 1000})
  {
    EXPECT_EQ(os_socket_set_option(s, OsSocketOption(v), 1), -1) << v;
    EXPECT_EQ(os_socket_last_error(), EINVAL) << v;
  }
  EXPECT_EQ(os_socket_close(s), 0);
}
