// sockets::Socket: a descriptor that remembers its family and type and keeps its own last error.
#include "sockets_internal.h"
#include <osApiWrappers/tmv_sockets.h>
#include <debug/tmv_log.h>
#include <utility>

using namespace sockets;

// A failed create does not stop construction; it shows as a negative fd with the reason in
// lastError.
Socket::Socket(OsSocketAddressFamily f, OsSocketType t, bool create_now) : family(f), type(t)
{
  if (create_now)
    create();
}

// The source gives up its descriptor, so the two objects cannot both close it.
Socket::Socket(Socket &&o) noexcept :
  fd(std::exchange(o.fd, OS_SOCKET_INVALID)), lastError(o.lastError), family(o.family), type(o.type)
{}

Socket &Socket::operator=(Socket &&o) noexcept
{
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &o)
  {
    close();
    fd = std::exchange(o.fd, OS_SOCKET_INVALID);
    lastError = o.lastError;
    family = o.family;
    type = o.type;
  }
  return *this;
}

// Overwrites fd without closing it, so an open descriptor must be closed first, as reset does.
void Socket::create()
{
  fd = os_socket_create(family, type);
  if (fd < 0)
    lastError = os_socket_last_error();
}

// Must wrap the call directly, before another failing call on this thread replaces the last error.
// Success leaves lastError unchanged.
int Socket::fail(int result)
{
  if (result < 0)
    lastError = os_socket_last_error();
  return result;
}

void Socket::close()
{
  if (fd >= 0)
    os_socket_close(fd);
  // Makes a second close harmless.
  fd = OS_SOCKET_INVALID;
}

void Socket::reset()
{
  close();
  create();
}

int Socket::send(const void *data, int len, int flags) { return fail(os_socket_send(fd, data, len, flags)); }

int Socket::sendto(const SocketAddr<OSAF_IPV4> &addr, const void *data, int len, int flags)
{
  return fail(os_socket_sendto(fd, data, len, flags, addr.get(), addr.size()));
}

int Socket::connect(const SocketAddr<OSAF_IPV4> &addr) { return fail(os_socket_connect(fd, addr.get(), addr.size())); }

int Socket::setopt(OsSocketOption option, int value) { return fail(os_socket_set_option(fd, option, value)) < 0 ? -1 : 0; }

int Socket::sendtoWithResetOnErrorInternal(const os_socket_addr *addr, int addr_len, const void *data, int len,
  int flags)
{
  int r = os_socket_sendto(fd, data, len, flags, addr, addr_len);
  if (r >= 0)
    return r;
  // For UDP, EINVAL is taken to mean that the descriptor is gone: a new socket is made and the
  // frame sent once more. The new one starts without the old one's options or binding.
  if (os_socket_last_error() != EINVAL || type != OST_UDP)
    return fail(r);
  char text[32] = "";
  os_socket_addr_to_string(addr, addr_len, text, int(sizeof(text)));
  logdbg("[network] failed to send UDP frame to %s. socket had been destroyed.", (const char *)text);
  close();
  fd = os_socket_create(family, type);
  if (fd < 0)
    return fail(-1);
  return fail(os_socket_sendto(fd, data, len, flags, addr, addr_len));
}
