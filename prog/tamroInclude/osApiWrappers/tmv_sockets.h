// Sockets over integer descriptors and caller-owned address storage, and a small socket object that can
// re-create itself. Failing calls return -1 (0 for family queries) and keep the code in the calling thread's
// last socket error.
#pragma once
#include <stdint.h>
#include <string.h>

// The enumerations have int as their underlying type: any int a caller passes is a value of the type, which the
// calls check and refuse with EINVAL (EAFNOSUPPORT for address parsing) when it names no member.
enum OsSocketAddressFamily : int
{
  OSAF_UNSPEC = 0,
  OSAF_IPV4 = 1,
  OSAF_IPV6 = 2,
  OSAF_LOCAL = 3,
};

enum OsSocketType : int
{
  OST_TCP = 0, // stream
  OST_UDP = 1, // datagram
};

enum OsSocketOption : int
{
  OSO_NONBLOCK = 0,
};

// Send flags.
enum
{
  OS_SOCKET_MSG_DONTROUTE = 1,
  OS_SOCKET_MSG_OOB = 2,
};

// Platform socket-address storage, always passed with its length in bytes.
struct os_socket_addr;
constexpr int OS_SOCKET_ADDR_SIZE_IPV4 = 16;
constexpr int OS_SOCKET_ADDR_SIZE_IPV6 = 28;
constexpr int OS_SOCKET_ADDR_SIZE_LOCAL = 110;
constexpr int OS_SOCKET_ADDR_SIZE_MAX = 128;

using os_socket_t = int;
constexpr os_socket_t OS_SOCKET_INVALID = -1;

int os_sockets_init();
int os_sockets_shutdown();

os_socket_t os_socket_create(OsSocketAddressFamily family, OsSocketType type);
int os_socket_close(os_socket_t s);
int os_socket_connect(os_socket_t s, const os_socket_addr *addr, int addr_len);
int os_socket_send(os_socket_t s, const void *data, int len, int flags = 0);
int os_socket_sendto(os_socket_t s, const void *data, int len, int flags, const os_socket_addr *addr, int addr_len);
int os_socket_recvfrom(os_socket_t s, void *buf, int size, int flags, os_socket_addr *addr, int *addr_len);
int os_socket_bind(os_socket_t s, const os_socket_addr *addr, int addr_len);
// A negative backlog means 128.
int os_socket_listen(os_socket_t s, int backlog);
os_socket_t os_socket_accept(os_socket_t s, os_socket_addr *addr, int *addr_len);
int os_socket_set_option(os_socket_t s, OsSocketOption option, int value);
// Waits until `s` is readable or the time passes: 1 readable, 0 time-out, -1 failure. Any descriptor value works.
int os_socket_read_select(os_socket_t s, int seconds, int microseconds);
int os_socket_set_reuse_addr(os_socket_t s, bool on);
int os_socket_set_no_delay(os_socket_t s, bool on);
int os_socket_enable_keepalive(os_socket_t s, bool on);
int os_socket_set_send_timeout(os_socket_t s, int seconds);
int os_socket_set_recv_timeout(os_socket_t s, int seconds);
// Sends never raise SIGPIPE already.
int os_socket_set_no_sigpipe(os_socket_t s);
int os_socket_error(os_socket_t s);
int os_socket_last_error();
const char *os_socket_error_str(int code, char *buf, int len);
intptr_t os_socket_sys_handle(os_socket_t s);
const char *os_gethostname(char *buf, int len, const char *fallback = nullptr);

uint32_t os_htonl(uint32_t v);
uint16_t os_htons(uint16_t v);
uint32_t os_ntohl(uint32_t v);
uint16_t os_ntohs(uint16_t v);

int os_socket_addr_set_family(os_socket_addr *addr, int len, OsSocketAddressFamily family);
OsSocketAddressFamily os_socket_addr_get_family(const os_socket_addr *addr, int len);
int os_socket_addr_set_port(os_socket_addr *addr, int len, uint16_t port);
int os_socket_addr_get_port(const os_socket_addr *addr, int len);
// The raw address: 4 bytes for IPv4, 16 for IPv6.
int os_socket_addr_set(os_socket_addr *addr, int len, const void *src);
int os_socket_addr_get(const os_socket_addr *addr, int len, void *dst);
// The numeric address without the port, or the path of a local address.
int os_socket_addr_to_string(const os_socket_addr *addr, int len, char *dst, int dst_len);
// "host", "host:port" (IPv4), "[host]:port" or "host" (IPv6), or a path (local); host names are resolved.
int os_socket_addr_from_string(OsSocketAddressFamily family, const char *text, os_socket_addr *addr, int len);

namespace sockets
{
template <OsSocketAddressFamily F>
struct SocketAddrSize;
template <>
struct SocketAddrSize<OSAF_IPV4>
{
  static constexpr int value = OS_SOCKET_ADDR_SIZE_IPV4;
};
template <>
struct SocketAddrSize<OSAF_IPV6>
{
  static constexpr int value = OS_SOCKET_ADDR_SIZE_IPV6;
};

// One address of family F in its own storage.
template <OsSocketAddressFamily F>
class SocketAddr
{
public:
  static constexpr int SIZE = SocketAddrSize<F>::value;

  SocketAddr() { reset(); }
  void reset()
  {
    memset(storage, 0, sizeof(storage));
    os_socket_addr_set_family(get(), SIZE, F);
  }
  os_socket_addr *get() { return (os_socket_addr *)storage; }
  const os_socket_addr *get() const { return (const os_socket_addr *)storage; }
  int size() const { return SIZE; }

  OsSocketAddressFamily getFamily() const { return os_socket_addr_get_family(get(), SIZE); }
  bool isValid() const { return getFamily() == F; }
  int setFromString(const char *text) { return os_socket_addr_from_string(F, text, get(), SIZE); }
  int setPort(uint16_t port) { return os_socket_addr_set_port(get(), SIZE, port); }
  int getPort() const { return os_socket_addr_get_port(get(), SIZE); }
  int toString(char *dst, int dst_len) const { return os_socket_addr_to_string(get(), SIZE, dst, dst_len); }

private:
  alignas(8) char storage[SIZE];
};

class Socket
{
public:
  Socket(OsSocketAddressFamily family, OsSocketType type, bool create = true);
  ~Socket() { close(); }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  Socket(Socket &&o) noexcept;
  Socket &operator=(Socket &&o) noexcept;

  void close();
  // Closes and creates a new socket of the same family and type.
  void reset();
  bool isValid() const { return fd >= 0; }
  os_socket_t getFd() const { return fd; }
  int getLastError() const { return lastError; }
  OsSocketAddressFamily getFamily() const { return family; }
  OsSocketType getType() const { return type; }

  int send(const void *data, int len, int flags = 0);
  int sendto(const SocketAddr<OSAF_IPV4> &addr, const void *data, int len, int flags = 0);
  int connect(const SocketAddr<OSAF_IPV4> &addr);
  int setopt(OsSocketOption option, int value);
  // A datagram socket that the system invalidated (EINVAL) is re-created once and the frame sent again.
  int sendtoWithResetOnErrorInternal(const os_socket_addr *addr, int addr_len, const void *data, int len, int flags);

private:
  int fail(int result);
  void create();

  os_socket_t fd = OS_SOCKET_INVALID;
  int lastError = 0;
  OsSocketAddressFamily family;
  OsSocketType type;
};
} // namespace sockets
