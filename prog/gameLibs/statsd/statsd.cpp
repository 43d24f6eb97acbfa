// Start, stop and settings of the statsd client.
#include "statsd_internal.h"
#include <asyncResolveAddr.h>
#include <debug/tmv_fatal.h>
#include <stdint.h>
#include <stdio.h>

namespace statsd
{
// Holds the client's process-wide state and moves it between stopped and started. A start runs
// through init_impl: open the socket layer and the socket, set the prefix, then connect at once or
// ask for a resolution that ends in on_resolved. While that resolution is pending, lines wait in
// g_send_queue, and on_resolved sends them once the socket is connected. Failed connects and
// shutdown go back through stop_client, so a later init can begin again.
sockets::Socket stats_sock(OSAF_IPV4, OST_UDP, false);
ILogger *logger = nullptr;
SimpleString prefix;
bool useNewMetricFormat = false;
bool sending_enabled = true;
bool sockets_initialized = false;
bool g_async_resolve_in_progress = false;
SendQueue g_send_queue;

namespace internal
{
// Filled by init_impl when an env is given. The tagged line always carries env, circuit,
// application and project, but platform and hostcl only when they are not empty.
SimpleString env, circuit, application, platform, project, hostcl;
} // namespace internal

namespace
{
// Every start and stop takes a new number; a resolution answers only the start that asked for it.
uintptr_t start_number = 0;

const char *error_text(int code, char *buf, int size) { return os_socket_error_str(code, buf, size); }

// Back to the stopped state: socket closed, prefix dropped, socket layer released.
void stop_client()
{
  stats_sock.close();
  prefix = nullptr;
  // The flag keeps one os_sockets_shutdown for each successful os_sockets_init, even when shutdown
  // is called twice or without a start.
  if (sockets_initialized)
  {
    sockets_initialized = false;
    os_sockets_shutdown();
  }
}

// The collector host comes from the caller's settings: an empty one is reported and refused, never asserted.
bool host_given(const char *host, const char *func)
{
  if (host && *host)
    return true;
  logerr("%s: empty statsd host (failed check: %s)", func, "addr && *addr");
  return false;
}

// The common first steps of both connects: a host given and the socket open.
bool ready_to_connect(const char *host, int port, const char *func)
{
  if (!host_given(host, func))
    return false;
  if (!stats_sock.isValid())
  {
    logerr("%s: uninitialized socket", func);
    return false;
  }
  debug("%s: statsd server: %s:%d", func, host, port);
  return true;
}

void on_resolved(const sockets::SocketAddr<OSAF_IPV4> &addr, void *start)
{
  // Example: the first init takes number 1, shutdown moves it to 2 and the next init to 3. An
  // answer carrying 1 is dropped here, before it can clear the pending flag or connect the socket
  // of start 3.
  if (uintptr_t(start) != start_number)
  {
    debug("%s: [STATSD] answer of an earlier start ignored", "on_resolved");
    return;
  }
  if (!stats_sock.isValid())
    return;
  // Cleared on success and failure alike, so later lines are no longer queued for an answer that
  // has already come.
  g_async_resolve_in_progress = false;
  char err[128];
  if (addr.isValid())
  {
    if (stats_sock.connect(addr) == 0)
    {
      debug("%s: [STATSD] flush message queue after resolve: %d", "on_resolved", g_send_queue.count);
      for (int i = 0; i < g_send_queue.count; i++)
      {
        // Goes straight to send_line in queue order, since these lines were fully built before
        // they were queued.
        send_line("on_resolved", g_send_queue.lines[i].str(), g_send_queue.lines[i].length());
        g_send_queue.lines[i] = nullptr;
      }
      g_send_queue.count = 0;
      return;
    }
    logerr("%s: connect() call failed: %s", "on_resolved", error_text(stats_sock.getLastError(), err, sizeof(err)));
  }
  else
    logerr("%s: bad statsd address", "on_resolved");
  // Reached only when the address was bad or connect failed, as success returned above.
  stop_client();
}

// A failure here leaves the client to be stopped by the caller.
bool connect_async(const char *host, int port)
{
  if (!ready_to_connect(host, port, "connect_async"))
    return false;
  g_async_resolve_in_progress = true;
  // The number travels by value inside the pointer argument, so there is nothing to free. True
  // from here means the resolution was requested, not that the socket is connected.
  sockets::resolve_socket_addr_async(host, uint16_t(port), &on_resolved, (void *)start_number);
  return true;
}

bool init_impl(bool async, ILogger *lg, const char **keys, const char *host, int port, Env env, Circuit circuit,
  Application application, Platform platform, Project project, Host host_tag)
{
  // A second init while started changes nothing: the logger, prefix, host and tags of the first
  // one stay.
  if (sockets_initialized)
  {
    G_ASSERT_TEXT(stats_sock.isValid(), "stats_sock");
    return true;
  }
  logger = lg;
  g_async_resolve_in_progress = false;
  // Must come before connect_async, which hands this number to the resolution.
  start_number++;
  if (os_sockets_init() != 0)
  {
    logerr("%s: Fail to init sockets", "init_impl");
    return false;
  }
  if (!init_socket(lg))
  {
    // sockets_initialized is still false here, so stop_client would skip this release; it is done
    // directly.
    os_sockets_shutdown();
    return false;
  }
  sockets_initialized = true;
  set_prefix(keys);
  if (async ? !connect_async(host, port) : !connect(host, port))
  {
    stop_client();
    return false;
  }
  // Giving an env switches the client to tagged lines. This comes after the connect step, so a
  // start that fails there leaves the format as it was.
  if (env.value)
  {
    internal::env = env.value;
    internal::circuit = circuit.value;
    internal::application = application.value;
    internal::platform = platform.value;
    internal::project = project.value;
    internal::hostcl = host_tag.value;
    useNewMetricFormat = true;
  }
  return true;
}
} // namespace

void logerr(const char *fmt, ...)
{
  if (ILogger *l = logger)
  {
    va_list args;
    va_start(args, fmt);
    l->logerrImpl(fmt, args);
    va_end(args);
  }
}

void debug(const char *fmt, ...)
{
  if (ILogger *l = logger)
  {
    va_list args;
    va_start(args, fmt);
    l->debugImpl(fmt, args);
    va_end(args);
  }
}

bool init(ILogger *lg, const char **keys, const char *host, int port, Env env, Circuit circuit, Application application,
  Platform platform, Project project, Host host_tag)
{
  return init_impl(false, lg, keys, host, port, env, circuit, application, platform, project, host_tag);
}

bool init_async(ILogger *lg, const char **keys, const char *host, int port, Env env, Circuit circuit,
  Application application, Platform platform, Project project, Host host_tag)
{
  return init_impl(true, lg, keys, host, port, env, circuit, application, platform, project, host_tag);
}

bool init_socket(ILogger *lg)
{
  logger = lg;
  char err[128];
  stats_sock.reset();
  if (!stats_sock.isValid())
  {
    const int code = stats_sock.getLastError();
    logerr("%s: failed to reinitialize statsd socket: %s (%d)", "init_socket", error_text(code, err, sizeof(err)), code);
    return false;
  }
  // With a full send buffer a non-blocking send returns at once with EAGAIN, which send_line
  // drops, instead of stalling the caller.
  if (stats_sock.setopt(OSO_NONBLOCK, 1) != 0)
  {
    const int code = stats_sock.getLastError();
    logerr("%s: failed to set non-blocking mode for statsd socket: %s (%d)", "init_socket",
      error_text(code, err, sizeof(err)), code);
    stats_sock.close();
    return false;
  }
  return true;
}

// Joins the null-terminated keys, each followed by a dot: "production", "myproject", "linux" give
// "production.myproject.linux.", with used going 11, 21, 27. The metric name is appended directly
// after the last dot.
void set_prefix(const char **keys)
{
  G_ASSERT(keys);
  if (!keys)
    return;
  char buf[PREFIX_SIZE] = "";
  int used = 0;
  for (const char **k = keys; *k; k++)
  {
    const int room = PREFIX_SIZE - used;
    const int n = snprintf(buf + used, size_t(room), "%s.", *k);
    // snprintf returns the length it wanted to write without the terminating zero, so n equal to
    // room already means a cut text.
    if (n < 0 || n >= room)
    {
      // The keys come from settings: reported as an error, and sending stops until enable(true).
      logerr("%s: too long prefix '%s' (failed check: %s)", "set_prefix", buf, "0");
      enable(false);
      return;
    }
    used += n;
  }
  if (!prefix.empty() && prefix == buf)
    return;
  debug("%s: setting statsd prefix: '%s'", "set_prefix", buf);
  prefix = buf;
}

bool connect(const char *host, int port)
{
  if (!ready_to_connect(host, port, "connect"))
    return false;
  sockets::SocketAddr<OSAF_IPV4> addr;
  if (addr.setFromString(host) != 0 || addr.setPort(uint16_t(port)) != 0)
  {
    logerr("%s: bad statsd address: %s:%d", "connect", host, port);
    return false;
  }
  if (stats_sock.connect(addr) != 0)
  {
    char err[128];
    logerr("%s: connect() call failed: %s", "connect", error_text(stats_sock.getLastError(), err, sizeof(err)));
    return false;
  }
  return true;
}

void enable(bool on) { sending_enabled = on; }

void shutdown()
{
  stop_client();
  g_async_resolve_in_progress = false;
  // Makes the answer of a resolution still under way count as an earlier start's.
  start_number++;
}

void forget_logger(ILogger *lg)
{
  // Compares first, so that an owner going away does not detach a logger set by someone else
  // since.
  if (logger == lg)
    logger = nullptr;
}

void report(ReportAction action, long value, const char *fmt, ...)
{
  G_ASSERT(action);
  if (!action)
    return;
  char metric[128];
  va_list args;
  va_start(args, fmt);
  const int written = vsnprintf(metric, sizeof(metric), fmt, args);
  va_end(args);
  if (written < 0)
    metric[0] = 0;
  // vsnprintf cuts the text to 127 characters but returns the full length, so 128 or more trips
  // this check.
  G_ASSERT((size_t)written < sizeof(metric));
  action(metric, value, MetricTag());
}
} // namespace statsd
