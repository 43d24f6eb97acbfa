// Host-name resolution on a background thread; the answer reaches the main thread as a delayed action.
#pragma once
#include <osApiWrappers/tmv_sockets.h>

namespace sockets
{
typedef void (*resolve_socket_addr_cb_t)(const SocketAddr<OSAF_IPV4> &addr);

// Resolves `host` as an IPv4 address with `port`; the next perform pass on the main thread calls `callback`
// with the address, whose family is unspecified when resolution failed.
void resolve_socket_addr_async(const char *host, int port, resolve_socket_addr_cb_t callback);

// The same with a value handed back to the callback, so that a caller can tell its requests apart.
typedef void (*resolve_socket_addr_arg_cb_t)(const SocketAddr<OSAF_IPV4> &addr, void *arg);
void resolve_socket_addr_async(const char *host, int port, resolve_socket_addr_arg_cb_t callback, void *arg);
} // namespace sockets
