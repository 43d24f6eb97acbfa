// Socket descriptor functions over the POSIX calls.
#include "sockets_internal.h"
#include <osApiWrappers/tmv_sockets.h>
#include <debug/tmv_fatal.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Per thread, so a failure on one thread cannot replace the error another is about to read.
constinit thread_local int tmv_sockets::last_error = 0;
// Counts os_sockets_init calls not yet matched by os_sockets_shutdown; the library counts as
// initialized while it is above zero.
std::atomic<int> tmv_sockets::library_initialized{0};

using tmv_sockets::fail;
using tmv_sockets::sys_result;

void tmv_sockets::check_library_initialized()
{
  const int g_socket_library_initialized = library_initialized.load();
  G_ASSERTF(g_socket_library_initialized > 0, "Socket library has not been initialized, call os_sockets_init() before");
}

int os_sockets_init()
{
  tmv_sockets::library_initialized++;
  return 0;
}

int os_sockets_shutdown()
{
  int g_socket_library_initialized = tmv_sockets::library_initialized.load();
  // Decrements only from a positive value, so the count cannot go negative. If two threads shut
  // down at a count of 1, one stores 0; the other's exchange fails, reloads 0, leaves the loop and
  // trips the assertion. After a successful exchange the local still holds the old positive value.
  while (g_socket_library_initialized > 0 &&
         !tmv_sockets::library_initialized.compare_exchange_weak(g_socket_library_initialized,
           g_socket_library_initialized - 1))
  {
  }
  G_ASSERTF(g_socket_library_initialized > 0, "Socket library has not been initialized, call os_sockets_init() before");
  return 0;
}

// Descriptors are not inherited by programs the process starts.
os_socket_t os_socket_create(OsSocketAddressFamily family, OsSocketType type)
{
  tmv_sockets::check_library_initialized();
  int domain, sock_type, protocol = 0;
  // Only IPv4 and local sockets are created here; OSAF_IPV6 is refused with EINVAL.
  if (family == OSAF_IPV4)
    domain = AF_INET;
  else if (family == OSAF_LOCAL)
    domain = AF_UNIX;
  else
    return fail(EINVAL);
  if (type == OST_TCP)
  {
    sock_type = SOCK_STREAM;
    // Local sockets take protocol 0, as the IP protocol numbers do not apply to them.
    protocol = domain == AF_INET ? IPPROTO_TCP : 0;
  }
  else if (type == OST_UDP)
  {
    sock_type = SOCK_DGRAM;
    protocol = domain == AF_INET ? IPPROTO_UDP : 0;
  }
  else
    return fail(EINVAL);
  // Setting the flag at creation leaves no gap in which another thread could start a program that
  // inherits the descriptor.
  return sys_result(socket(domain, sock_type | SOCK_CLOEXEC, protocol));
}

int os_socket_close(os_socket_t s) { return sys_result(close(s)); }

int os_socket_connect(os_socket_t s, const os_socket_addr *addr, int addr_len)
{
  return sys_result(connect(s, (const sockaddr *)addr, socklen_t(addr_len)));
}

static int send_flags(int flags)
{
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
  // which would end the process by default. Bits other than the two tested below are dropped.
  int f = MSG_NOSIGNAL;
  if (flags & OS_SOCKET_MSG_DONTROUTE)
    f |= MSG_DONTROUTE;
  if (flags & OS_SOCKET_MSG_OOB)
    f |= MSG_OOB;
  return f;
}

int os_socket_send(os_socket_t s, const void *data, int len, int flags)
{
  // A negative length would become a huge size_t in the cast below. On a stream socket the result
  // may be less than len, so callers must handle partial sends.
  if (len < 0)
    return fail(EINVAL);
  return sys_result(int(send(s, data, size_t(len), send_flags(flags))));
}

int os_socket_sendto(os_socket_t s, const void *data, int len, int flags, const os_socket_addr *addr, int addr_len)
{
  if (len < 0)
    return fail(EINVAL);
  return sys_result(int(sendto(s, data, size_t(len), send_flags(flags), (const sockaddr *)addr, socklen_t(addr_len))));
}

int os_socket_recvfrom(os_socket_t s, void *buf, int size, int flags, os_socket_addr *addr, int *addr_len)
{
  // addr_len is both input and output: it gives the room at addr and receives the address size.
  // That size may exceed the room, in which case the stored address was cut. Without addr it is
  // not updated.
  if (size < 0 || (addr && !addr_len) || (addr_len && *addr_len < 0))
    return fail(EINVAL);
  socklen_t alen = addr_len ? socklen_t(*addr_len) : 0;
  const int r = sys_result(int(recvfrom(s, buf, size_t(size), flags, (sockaddr *)addr, addr ? &alen : nullptr)));
  if (r >= 0 && addr && addr_len)
    *addr_len = int(alen);
  return r;
}

int os_socket_bind(os_socket_t s, const os_socket_addr *addr, int addr_len)
{
  return sys_result(bind(s, (const sockaddr *)addr, socklen_t(addr_len)));
}

// A negative backlog selects 128.
int os_socket_listen(os_socket_t s, int backlog) { return sys_result(listen(s, backlog < 0 ? 128 : backlog)); }

os_socket_t os_socket_accept(os_socket_t s, os_socket_addr *addr, int *addr_len)
{
  if ((addr && !addr_len) || (addr_len && *addr_len < 0))
    return fail(EINVAL);
  socklen_t alen = addr_len ? socklen_t(*addr_len) : 0;
  // An accepted descriptor does not inherit close-on-exec from the listening one, so it is
  // requested again.
  const int r = sys_result(accept4(s, (sockaddr *)addr, addr ? &alen : nullptr, SOCK_CLOEXEC));
  if (r >= 0 && addr && addr_len)
    *addr_len = int(alen);
  return r;
}

int os_socket_set_option(os_socket_t s, OsSocketOption option, int value)
{
  if (option != OSO_NONBLOCK)
    return fail(EINVAL);
  // The current flags are read first so that only O_NONBLOCK changes and the others survive.
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0)
    return sys_result(flags);
  return sys_result(fcntl(s, F_SETFL, value ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK))) < 0 ? -1 : 0;
}

// poll, not select: descriptors above 1023 are common in a process with many files and connections.
int os_socket_read_select(os_socket_t s, int seconds, int microseconds)
{
  if (seconds < 0 || microseconds < 0)
    return fail(EINVAL);
  // Rounds microseconds up, so a wait of 1 becomes 1 ms rather than an immediate return; 2 s and
  // 1500 microseconds give 2002 ms. The sum is 64-bit because a large seconds value would overflow
  // int, and it is then clamped to the largest timeout poll accepts.
  const long long ms = (long long)seconds * 1000 + (microseconds + 999) / 1000;
  pollfd p = {s, POLLIN, 0};
  const int r = sys_result(poll(&p, 1, ms > 0x7fffffff ? 0x7fffffff : int(ms)));
  // poll reports a closed descriptor as an event, not as a failure, so it would otherwise look
  // ready to read.
  if (r > 0 && (p.revents & POLLNVAL))
    return fail(EBADF);
  return r;
}

static int set_int_option(os_socket_t s, int level, int name, int value)
{
  return setsockopt(s, level, name, &value, sizeof(value));
}

int os_socket_set_reuse_addr(os_socket_t s, bool on) { return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int os_socket_set_no_delay(os_socket_t s, bool on) { return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
int os_socket_enable_keepalive(os_socket_t s, bool on) { return set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }

static int set_timeout(os_socket_t s, int name, int seconds)
{
  // Zero seconds means no timeout: the operation may block indefinitely.
  timeval tv = {seconds, 0};
  return sys_result(setsockopt(s, SOL_SOCKET, name, &tv, sizeof(tv)));
}
int os_socket_set_send_timeout(os_socket_t s, int seconds) { return set_timeout(s, SO_SNDTIMEO, seconds); }
int os_socket_set_recv_timeout(os_socket_t s, int seconds) { return set_timeout(s, SO_RCVTIMEO, seconds); }

// Nothing to set, since send_flags already suppresses the signal on each send.
int os_socket_set_no_sigpipe(os_socket_t) { return 0; }

// Returns an error code, with 0 for none. Reading SO_ERROR also clears it, so a pending error,
// such as that of a non-blocking connect, is delivered once. If the query itself fails, its errno
// is returned instead.
int os_socket_error(os_socket_t s)
{
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    return tmv_sockets::last_error = errno;
  return err;
}

int os_socket_last_error() { return tmv_sockets::last_error; }

const char *os_socket_error_str(int code, char *buf, int len)
{
  if (!buf || len <= 0)
    return buf;
  // A null description means an unknown code. Known texts are cut to fit the buffer, but the
  // numbered form is expected to fit whole: the longest int needs 26 bytes with the terminator.
  if (const char *text = strerrordesc_np(code))
  {
    snprintf(buf, size_t(len), "%s", text);
    return buf;
  }
  const int sprintf_result_len_ = snprintf(buf, size_t(len), "Unknown error %d", code);
  G_ASSERT((unsigned)sprintf_result_len_ < (unsigned)len);
  return buf;
}

intptr_t os_socket_sys_handle(os_socket_t s) { return s; }

const char *os_gethostname(char *buf, int len, const char *fallback)
{
  if (buf && len > 0 && gethostname(buf, size_t(len)) == 0)
  {
    // A name that was cut may come back without a terminator.
    buf[len - 1] = '\0';
    return buf;
  }
  // The fallback is copied into buf, so a non-null result is the caller's own buffer; without a
  // usable buffer or a fallback the result is null.
  if (!fallback || !buf || len <= 0)
    return nullptr;
  snprintf(buf, size_t(len), "%s", fallback);
  return buf;
}

uint32_t os_htonl(uint32_t v) { return htonl(v); }
uint16_t os_htons(uint16_t v) { return htons(v); }
uint32_t os_ntohl(uint32_t v) { return ntohl(v); }
uint16_t os_ntohs(uint16_t v) { return ntohs(v); }
