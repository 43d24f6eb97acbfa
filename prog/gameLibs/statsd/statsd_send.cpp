// Building the two line kinds on the caller's stack, and sending or queueing them.
#include "statsd_internal.h"
#include <debug/tmv_fatal.h>
#include <errno.h>
#include <stdio.h>

namespace statsd
{
namespace
{
struct TypeInfo
{
  const char *field;
  const char *prefix;
};
constexpr TypeInfo TYPES[] = {{"c", ""}, {"ms", ""}, {"g", ""}, {"h", ""}, {"g", "+"}, {"g", "-"}};

const TypeInfo &type_info(MetricType type) { return TYPES[int(type)]; }

bool no_text(const char *s) { return !s || !*s; }

void queue_line(const char *func, const char *line)
{
  debug("%s: [STATSD] schedule message for send after resolve", func);
  if (g_send_queue.count >= QUEUE_CAPACITY)
  {
    debug("%s: [STATSD] send queue is full, dropping message", func);
    return;
  }
  g_send_queue.lines[g_send_queue.count++] = line;
}

void queue_or_send(const char *func, const char *line, int len)
{
  if (g_async_resolve_in_progress)
    queue_line(func, line);
  else
    send_line(func, line, len);
}

// Appends one formatted piece when it fits with its terminating zero; false leaves the buffer as it was.
template <typename... A>
bool append_piece(char *buf, int &used, const char *fmt, const A &...a)
{
  const int room = LINE_SIZE - used;
  const int n = snprintf(buf + used, size_t(room), fmt, a...);
  if (n < 0 || n >= room)
  {
    buf[used] = 0;
    return false;
  }
  used += n;
  return true;
}
} // namespace

const char *type_field(MetricType type) { return type_info(type).field; }

LineValue line_value(MetricType type, long value)
{
  LineValue v;
  v.prefix = type_info(type).prefix;
  const unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
  if (type == MetricType::gauge_dec)
    snprintf(v.text, sizeof(v.text), "%lu", magnitude);
  else if (type == MetricType::gauge_inc && value < 0)
  {
    // A negative amount lowers the gauge: "-" and the magnitude, never "+-".
    v.prefix = "-";
    snprintf(v.text, sizeof(v.text), "%lu", magnitude);
  }
  else
    snprintf(v.text, sizeof(v.text), "%ld", value);
  return v;
}

LineValue line_value(MetricType type, float value, bool tagged)
{
  LineValue v;
  v.prefix = type_info(type).prefix;
  snprintf(v.text, sizeof(v.text), tagged ? "%f" : "%g", double(value));
  return v;
}

void send_line(const char *func, const char *line, int len)
{
  if (os_socket_send(stats_sock.getFd(), line, len) >= 0)
    return;
  const int code = os_socket_last_error();
  if (code == EAGAIN || code == EWOULDBLOCK)
    return;
  char err[128];
  debug("%s: failed to send batch to statsd: %s", func, os_socket_error_str(code, err, sizeof(err)));
}

void statsd_send(const char *metric, MetricType type, const LineValue &value)
{
  const char *field = type_field(type);
  G_ASSERT(metric && *metric);
  G_ASSERT(field && *field);
  if (no_text(metric) || prefix.empty() || !sending_enabled)
    return;
  if (!stats_sock.isValid() && !g_async_resolve_in_progress)
  {
    logerr("%s: uninitialized socket, init_statsd isn't called yet?", "statsd_send");
    return;
  }
  char line[LINE_SIZE];
  const int n = snprintf(line, sizeof(line), "%s%s:%s%s|%s", prefix.str(), metric, value.prefix, value.text, field);
  if (n < 0 || n >= LINE_SIZE)
  {
    logerr("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %s, type: '%s'",
      "statsd_send", prefix.str(), metric, value.prefix, value.text, field);
    return;
  }
  queue_or_send("statsd_send", line, n);
}

void send_internal(const char *metric, tmv::Span<const MetricTag> tags, MetricType type, const LineValue &value)
{
  if (!sending_enabled)
    return;
  if (!stats_sock.isValid() && !g_async_resolve_in_progress)
  {
    logerr("%s: uninitialized socket, init_statsd isn't called yet?", "send_internal");
    return;
  }
  if (!metric)
    metric = "";
  if (!useNewMetricFormat)
  {
    logerr("[STATSD] Tags array support only with new metric format, metric=%s", metric);
    return;
  }
  char line[LINE_SIZE];
  int used = 0;
  // The head carries the start-up's tag values, which come from settings: too long is an error, not an assertion.
  if (!append_piece(line, used, "%s,env=%s,circuit=%s,application=%s,project=%s", metric, internal::env.str(),
        internal::circuit.str(), internal::application.str(), internal::project.str()))
  {
    logerr("%s: should never happens, something went wrong (failed check: %s)", "send_internal",
      "(size_t)bytesAdded < bytes_left");
    return;
  }
  bool fits = true;
  if (!internal::platform.empty())
    fits = append_piece(line, used, ",platform=%s", internal::platform.str());
  if (fits && !internal::hostcl.empty())
    fits = append_piece(line, used, ",host=%s", internal::hostcl.str());
  for (const MetricTag &tag : tags)
    if (fits && !no_text(tag.key) && !no_text(tag.value))
      fits = append_piece(line, used, ",%s=%s", tag.key, tag.value);
  if (fits)
    fits = append_piece(line, used, ":%s%s|%s", value.prefix, value.text, type_field(type));
  if (!fits)
  {
    logerr("%s: Metric too long for batch, skipping: %s", "send_internal", metric);
    return;
  }
  queue_or_send("send_internal", line, used);
}
} // namespace statsd
