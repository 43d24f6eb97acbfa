// Socket address storage: family, port, raw address, text forms and host-name resolution.
#include "sockets_internal.h"
#include <osApiWrappers/tmv_sockets.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

using tmv_sockets::fail;

namespace
{
constexpr size_t MAX_HOST_LEN = 255;

// Storage bytes needed for a system family, or -1 for one not handled here. An unspecified address
// is held to the IPv4 size.
int min_size(int sys_family)
{
  switch (sys_family)
  {
    case AF_UNSPEC:
    case AF_INET: return OS_SOCKET_ADDR_SIZE_IPV4;
    case AF_INET6: return OS_SOCKET_ADDR_SIZE_IPV6;
    case AF_UNIX: return OS_SOCKET_ADDR_SIZE_LOCAL;
    default: return -1;
  }
}

// The stored family when the storage is long enough for it; 0 with the last error set otherwise.
int checked_family(const os_socket_addr *addr, int len)
{
  // Checked in two steps: first that the family field itself can be read, then that the storage
  // covers that family's whole address. Callers match a failure as -1, while AF_UNSPEC passes as a
  // valid family.
  if (!addr || len < int(sizeof(sa_family_t)))
    return fail(EINVAL);
  const int f = ((const sockaddr *)addr)->sa_family;
  const int need = min_size(f);
  if (need < 0)
    return fail(EAFNOSUPPORT);
  if (len < need)
    return fail(EINVAL);
  return f;
}

// Digits only, at most 65535.
bool parse_port(const char *s, uint16_t &port)
{
  if (!*s)
    return false;
  unsigned v = 0;
  for (; *s; s++)
  {
    if (*s < '0' || *s > '9')
      return false;
    v = v * 10 + unsigned(*s - '0');
    // Testing after each digit keeps v from overflowing on long input: "70000" stops here at
    // 70000, and leading zeros do no harm. port is written only on success.
    if (v > 65535)
      return false;
  }
  port = uint16_t(v);
  return true;
}

// getaddrinfo has its own result codes, so they are turned into errno values here. errno is
// preferred where it was set, with EADDRNOTAVAIL as the fallback.
void set_lookup_error(int gai_result)
{
  if (gai_result == EAI_SYSTEM && errno)
    tmv_sockets::last_error = errno;
  else if (gai_result == EAI_MEMORY)
    tmv_sockets::last_error = ENOMEM;
  else
    tmv_sockets::last_error = errno ? errno : EADDRNOTAVAIL;
}

// The storage already holds the family: a numeric address is used as it is, anything else is looked up.
int resolve_host(const char *host, sockaddr *sa, int len)
{
  // Only IPv4 and IPv6 may arrive here, since anything but AF_INET is handled as IPv6.
  const int family = sa->sa_family;
  void *raw = family == AF_INET ? (void *)&((sockaddr_in *)sa)->sin_addr : (void *)&((sockaddr_in6 *)sa)->sin6_addr;
  if (inet_pton(family, host, raw) == 1)
    return 0;
  addrinfo hints = {};
  hints.ai_family = family;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo *res = nullptr;
  // Cleared so that set_lookup_error does not pick up a value left by some earlier call.
  errno = 0;
  int r = getaddrinfo(host, nullptr, &hints, &res);
  if (r == EAI_NONAME || r == EAI_ADDRFAMILY)
  {
    // A host with no configured address of the family (loopback only) still resolves its own names.
    hints.ai_flags = 0;
    r = getaddrinfo(host, nullptr, &hints, &res);
  }
  if (r != 0 || !res)
  {
    set_lookup_error(r);
    return -1;
  }
  const int need = min_size(family);
  if (int(res->ai_addrlen) < need || need > len)
  {
    freeaddrinfo(res);
    return fail(EAFNOSUPPORT);
  }
  // Takes the first result and overwrites the whole structure, port included; the lookup named no
  // service, so a port has to be set after this.
  memcpy(sa, res->ai_addr, size_t(need));
  freeaddrinfo(res);
  return 0;
}
} // namespace

int os_socket_addr_set_family(os_socket_addr *addr, int len, OsSocketAddressFamily family)
{
  int f;
  switch (family)
  {
    case OSAF_IPV4: f = AF_INET; break;
    case OSAF_IPV6: f = AF_INET6; break;
    case OSAF_UNSPEC: f = AF_UNSPEC; break;
    // OSAF_LOCAL ends up here too; local addresses get their family in parse_address instead.
    default: return fail(EINVAL);
  }
  if (!addr || len < min_size(f))
    return fail(EINVAL);
  ((sockaddr *)addr)->sa_family = sa_family_t(f);
  return 0;
}

OsSocketAddressFamily os_socket_addr_get_family(const os_socket_addr *addr, int len)
{
  // Bad storage and a truly unspecified family both give OSAF_UNSPEC; only the former sets the
  // last error.
  switch (checked_family(addr, len))
  {
    case AF_INET: return OSAF_IPV4;
    case AF_INET6: return OSAF_IPV6;
    case AF_UNIX: return OSAF_LOCAL;
    default: return OSAF_UNSPEC;
  }
}

int os_socket_addr_set_port(os_socket_addr *addr, int len, uint16_t port)
{
  switch (checked_family(addr, len))
  {
    case AF_INET: ((sockaddr_in *)addr)->sin_port = htons(port); return 0;
    case AF_INET6: ((sockaddr_in6 *)addr)->sin6_port = htons(port); return 0;
    // Local addresses have no port: setting one succeeds without effect, whereas
    // os_socket_addr_get_port reports EAFNOSUPPORT.
    case AF_UNIX: return 0;
    case -1: return -1;
    default: return fail(EAFNOSUPPORT);
  }
}

int os_socket_addr_get_port(const os_socket_addr *addr, int len)
{
  switch (checked_family(addr, len))
  {
    case AF_INET: return ntohs(((const sockaddr_in *)addr)->sin_port);
    case AF_INET6: return ntohs(((const sockaddr_in6 *)addr)->sin6_port);
    case -1: return -1;
    default: return fail(EAFNOSUPPORT);
  }
}

// src must hold 4 bytes for IPv4 or 16 for IPv6, already in network byte order, as they are copied
// unchanged. Family and port stay as they were.
int os_socket_addr_set(os_socket_addr *addr, int len, const void *src)
{
  if (!src)
    return fail(EINVAL);
  switch (checked_family(addr, len))
  {
    case AF_INET: memcpy(&((sockaddr_in *)addr)->sin_addr, src, 4); return 0;
    case AF_INET6: memcpy(&((sockaddr_in6 *)addr)->sin6_addr, src, 16); return 0;
    case -1: return -1;
    default: return fail(EAFNOSUPPORT);
  }
}

int os_socket_addr_get(const os_socket_addr *addr, int len, void *dst)
{
  if (!dst)
    return fail(EINVAL);
  switch (checked_family(addr, len))
  {
    case AF_INET: memcpy(dst, &((const sockaddr_in *)addr)->sin_addr, 4); return 0;
    case AF_INET6: memcpy(dst, &((const sockaddr_in6 *)addr)->sin6_addr, 16); return 0;
    case -1: return -1;
    default: return fail(EAFNOSUPPORT);
  }
}

int os_socket_addr_to_string(const os_socket_addr *addr, int len, char *dst, int dst_len)
{
  if (!dst || dst_len <= 0)
    return fail(EINVAL);
  const int f = checked_family(addr, len);
  if (f == AF_INET || f == AF_INET6)
  {
    const void *raw = f == AF_INET ? (const void *)&((const sockaddr_in *)addr)->sin_addr
                                   : (const void *)&((const sockaddr_in6 *)addr)->sin6_addr;
    // Only the address is written, without the port. A buffer too small for it is an error here,
    // unlike the local path below, which is cut to fit.
    if (!inet_ntop(f, raw, dst, socklen_t(dst_len)))
      return tmv_sockets::sys_result(-1);
    return 0;
  }
  if (f == AF_UNIX)
  {
    const char *path = ((const sockaddr_un *)addr)->sun_path;
    const size_t n = strnlen(path, sizeof(sockaddr_un::sun_path) - 1);
    // One byte is kept for the terminator: with dst_len 5, "/tmp/a" becomes "/tmp".
    const size_t cut = n < size_t(dst_len - 1) ? n : size_t(dst_len - 1);
    memcpy(dst, path, cut);
    dst[cut] = '\0';
    return 0;
  }
  return f == -1 ? -1 : fail(EAFNOSUPPORT);
}

// Relies on the caller having zeroed the storage: that gives the default port 0 and the terminator
// of a local path.
static int parse_address(OsSocketAddressFamily family, const char *text, os_socket_addr *addr, int len)
{
  sockaddr *sa = (sockaddr *)addr;

  if (family == OSAF_LOCAL)
  {
    if (len < OS_SOCKET_ADDR_SIZE_LOCAL)
      return fail(EINVAL);
    sockaddr_un *un = (sockaddr_un *)addr;
    un->sun_family = AF_UNIX;
    strncpy(un->sun_path, text, sizeof(un->sun_path) - 1);
    return 0;
  }

  const char *host = text, *host_end = text + strlen(text), *port_text = nullptr;
  if (family == OSAF_IPV4)
  {
    if (len < OS_SOCKET_ADDR_SIZE_IPV4)
      return fail(EINVAL);
    sa->sa_family = AF_INET;
    if (const char *colon = strchr(text, ':'))
    {
      host_end = colon;
      port_text = colon + 1;
    }
  }
  else
  {
    if (len < OS_SOCKET_ADDR_SIZE_IPV6)
      return fail(EINVAL);
    sa->sa_family = AF_INET6;
    if (text[0] == '[')
    {
      const char *close = strchr(text, ']');
      if (!close)
        return fail(EINVAL);
      host = text + 1;
      host_end = close;
      if (close[1] == ':')
        port_text = close + 2;
      else if (close[1])
        return fail(EINVAL);
    }
  }

  uint16_t port = 0;
  const size_t host_len = size_t(host_end - host);
  // A colon with nothing after it is refused, since parse_port rejects empty text. The length
  // limit also protects host_buf.
  if (host_len == 0 || host_len > MAX_HOST_LEN || (port_text && !parse_port(port_text, port)))
    return fail(EINVAL);
  char host_buf[MAX_HOST_LEN + 1];
  memcpy(host_buf, host, host_len);
  host_buf[host_len] = '\0';
  if (resolve_host(host_buf, sa, len) != 0)
    return -1;
  // Must follow resolve_host, which may have replaced the port along with the address.
  if (port_text)
    os_socket_addr_set_port(addr, len, port);
  return 0;
}

// A failed parse leaves the storage cleared (family unspecified).
int os_socket_addr_from_string(OsSocketAddressFamily family, const char *text, os_socket_addr *addr, int len)
{
  // Rejections up to the memset leave the caller's storage as it was.
  if (!text || !*text || !addr || len <= 0)
    return fail(EINVAL);
  if (family != OSAF_IPV4 && family != OSAF_IPV6 && family != OSAF_LOCAL)
    return fail(EAFNOSUPPORT);
  memset(addr, 0, size_t(len));
  if (parse_address(family, text, addr, len) == 0)
    return 0;
  memset(addr, 0, size_t(len));
  return -1;
}
