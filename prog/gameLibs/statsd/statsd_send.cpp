// Building the two line kinds on the caller's stack, and sending or queueing them.
#include "statsd_internal.h"
#include <debug/tmv_fatal.h>
#include <errno.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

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

// A line on the caller's stack, built from pieces of plain texts (formatting is done before, for the value only).
class Line
{
public:
  // Appends the texts as one piece when it fits with the terminating zero; false leaves the line as it was.
  bool piece(std::initializer_list<const char *> parts)
  {
    size_t lens[12], total = 0, i = 0;
    for (const char *p : parts)
      total += lens[i++] = strlen(p);
    if (size_t(used) + total >= sizeof(buf))
      return false;
    i = 0;
    for (const char *p : parts)
    {
      memcpy(buf + used, p, lens[i]);
      used += int(lens[i++]);
    }
    buf[used] = 0;
    return true;
  }
  const char *text() const { return buf; }
  int size() const { return used; }

private:
  char buf[LINE_SIZE];
  int used = 0;
};

// Decimal digits of an unsigned value, with a minus sign first when asked.
void format_decimal(char *out, unsigned long v, bool minus)
{
  char digits[24];
  int n = 0;
  do
    digits[n++] = char('0' + v % 10);
  while (v /= 10);
  if (minus)
    *out++ = '-';
  while (n)
    *out++ = digits[--n];
  *out = 0;
}
} // namespace

const char *type_field(MetricType type) { return type_info(type).field; }

LineValue line_value(MetricType type, long value)
{
  LineValue v;
  v.prefix = type_info(type).prefix;
  const unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
  // gauge_dec carries the magnitude after its "-"; a negative gauge_inc amount lowers the gauge the same way.
  if (type == MetricType::gauge_inc && value < 0)
    v.prefix = "-";
  const bool signless = type == MetricType::gauge_dec || type == MetricType::gauge_inc;
  format_decimal(v.text, magnitude, value < 0 && !signless);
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

namespace
{
// The plain line "<prefix><metric>:<value>|<type>"; false (with its error line) when it cannot be made.
bool build_plain(Line &line, const char *metric, MetricType type, const LineValue &value)
{
  const char *field = type_field(type);
  G_ASSERT(metric && *metric);
  G_ASSERT(field && *field);
  if (no_text(metric) || prefix.empty() || !sending_enabled)
    return false;
  if (!stats_sock.isValid() && !g_async_resolve_in_progress)
  {
    logerr("%s: uninitialized socket, init_statsd isn't called yet?", "statsd_send");
    return false;
  }
  if (!line.piece({prefix.str(), metric, ":", value.prefix, value.text, "|", field}))
  {
    logerr("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %s, type: '%s'",
      "statsd_send", prefix.str(), metric, value.prefix, value.text, field);
    return false;
  }
  return true;
}

// The tagged line "<metric>,env=...[,platform=][,host=][,tags]:<value>|<type>".
bool build_tagged(Line &line, const char *metric, tmv::Span<const MetricTag> tags, MetricType type, const LineValue &value)
{
  if (!sending_enabled)
    return false;
  if (!stats_sock.isValid() && !g_async_resolve_in_progress)
  {
    logerr("%s: uninitialized socket, init_statsd isn't called yet?", "send_internal");
    return false;
  }
  if (!metric)
    metric = "";
  if (!useNewMetricFormat)
  {
    logerr("[STATSD] Tags array support only with new metric format, metric=%s", metric);
    return false;
  }
  // The head carries the start-up's tag values, which come from settings: too long is an error, not an assertion.
  if (!line.piece({metric, ",env=", internal::env.str(), ",circuit=", internal::circuit.str(), ",application=",
        internal::application.str(), ",project=", internal::project.str()}))
  {
    logerr("%s: should never happens, something went wrong (failed check: %s)", "send_internal",
      "(size_t)bytesAdded < bytes_left");
    return false;
  }
  bool fits = true;
  if (!internal::platform.empty())
    fits = line.piece({",platform=", internal::platform.str()});
  if (fits && !internal::hostcl.empty())
    fits = line.piece({",host=", internal::hostcl.str()});
  for (const MetricTag &tag : tags)
    if (fits && !no_text(tag.key) && !no_text(tag.value))
      fits = line.piece({",", tag.key, "=", tag.value});
  if (fits)
    fits = line.piece({":", value.prefix, value.text, "|", type_field(type)});
  if (!fits)
  {
    logerr("%s: Metric too long for batch, skipping: %s", "send_internal", metric);
    return false;
  }
  return true;
}
} // namespace

void statsd_send(const char *metric, MetricType type, const LineValue &value)
{
  Line line;
  if (build_plain(line, metric, type, value))
    queue_or_send("statsd_send", line.text(), line.size());
}

void send_internal(const char *metric, tmv::Span<const MetricTag> tags, MetricType type, const LineValue &value)
{
  Line line;
  if (build_tagged(line, metric, tags, type, value))
    queue_or_send("send_internal", line.text(), line.size());
}

bool prepare_line(PreparedLine &out, MetricType type, const char *metric, long value)
{
  out.size = 0;
  out.text[0] = 0;
  // A line held back for a pending resolution could not be sent by one call later.
  if (!stats_sock.isValid() || g_async_resolve_in_progress)
    return false;
  Line line;
  const bool made = useNewMetricFormat ? build_tagged(line, metric, {}, type, line_value(type, value))
                                       : build_plain(line, metric, type, line_value(type, value));
  if (!made)
    return false;
  static_assert(sizeof(out.text) >= size_t(LINE_SIZE), "a prepared line holds any line");
  memcpy(out.text, line.text(), size_t(line.size()) + 1);
  out.size = line.size();
  return true;
}

bool send_prepared(const PreparedLine &line)
{
  const int fd = stats_sock.getFd();
  if (line.size <= 0 || fd < 0 || !sending_enabled)
    return false;
  return sendto(fd, line.text, size_t(line.size), MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0) == ssize_t(line.size);
}
} // namespace statsd
