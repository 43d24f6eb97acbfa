// Resolves on a thread of its own; the caller's data is copied, so nothing of the caller is touched later.
#include "asyncResolveAddr.h"
#include <util/tmv_delayedAction.h>
#include <memory/tmv_memBase.h>
#include <debug/tmv_log.h>
#include <utility>

namespace
{
// The host text on the string allocator, owned by the resolving thread.
struct HostCopy
{
  char *text;
  // A null and an empty host both end up as a null text, which resolve() turns into a failed
  // answer.
  explicit HostCopy(const char *h) : text(h && *h ? str_dup(h, strmem) : nullptr) {}
  // Taking the pointer out of the source leaves one owner, so the text is freed once however often
  // the closure holding it is moved.
  HostCopy(HostCopy &&o) noexcept : text(std::exchange(o.text, nullptr)) {}
  HostCopy(const HostCopy &) = delete;
  ~HostCopy()
  {
    if (text)
      strmem->free(text);
  }
};

// The checks run left to right and stop at the first failure. The port range comes before the cast
// to uint16_t, which would otherwise turn 70000 into 4464 and let it pass.
sockets::SocketAddr<OSAF_IPV4> resolve(const char *host, int port)
{
  sockets::SocketAddr<OSAF_IPV4> addr;
  const bool ok = host && port >= 0 && port <= 65535 && addr.setFromString(host) == 0 && addr.setPort(uint16_t(port)) == 0;
  // The address may already hold a parsed host when a later step fails, so the family is reset to
  // mark the whole answer as failed.
  if (!ok)
    os_socket_addr_set_family(addr.get(), addr.size(), OSAF_UNSPEC);
  return addr;
}

// `deliver` runs on the main thread with the address.
template <typename Deliver>
void resolve_and_deliver(const char *host, int port, Deliver deliver)
{
  execute_in_new_thread(
    [host_copy = HostCopy(host), port, deliver] {
      const char *h = host_copy.text ? host_copy.text : "";
      logdbg("[network] async resolving address %s:%d", h, port);
      const sockets::SocketAddr<OSAF_IPV4> addr = resolve(host_copy.text, port);
      if (addr.getFamily() != OSAF_UNSPEC)
      {
        char text[64] = "";
        addr.toString(text, int(sizeof(text)));
        logdbg("[network] %s:%d has been resolved: %s", h, port, (const char *)text);
      }
      else
        logdbg("[network] %s:%d has been failed", h, port);
      // The address is captured by value because this thread's locals are gone by the time the
      // main thread runs the action.
      add_delayed_action(make_delayed_action([deliver, addr] { deliver(addr); }),
        "DelayedCall @\n\tprog/gameLibs/asyncResolveAddr/asyncResolveAddr(29):");
    },
    nullptr, 64 << 10, 0, ~uint64_t(0));
}
} // namespace

void sockets::resolve_socket_addr_async(const char *host, int port, resolve_socket_addr_cb_t callback)
{
  resolve_and_deliver(host, port, [callback](const SocketAddr<OSAF_IPV4> &addr) {
    // With a null callback the host is still resolved and logged, and the answer is dropped.
    if (callback)
      callback(addr);
  });
}

void sockets::resolve_socket_addr_async(const char *host, int port, resolve_socket_addr_arg_cb_t callback, void *arg)
{
  resolve_and_deliver(host, port, [callback, arg](const SocketAddr<OSAF_IPV4> &addr) {
    if (callback)
      callback(addr, arg);
  });
}
