// The client's module state and the two line builders shared by its source files.
#pragma once
#include <statsd/statsd.h>
#include <osApiWrappers/tmv_sockets.h>
#include <util/tmv_simpleString.h>

namespace statsd
{
constexpr int LINE_SIZE = 996;   // a line has at most 995 characters
constexpr int PREFIX_SIZE = 256; // a prefix at most 255
constexpr int QUEUE_CAPACITY = 64;

extern sockets::Socket stats_sock;
extern ILogger *logger;
extern SimpleString prefix;
extern bool useNewMetricFormat;
extern bool sending_enabled;
extern bool sockets_initialized;
extern bool g_async_resolve_in_progress;

namespace internal
{
extern SimpleString env, circuit, application, platform, project, hostcl;
} // namespace internal

// Lines held back while init_async's resolution is pending; no growth.
struct SendQueue
{
  SimpleString lines[QUEUE_CAPACITY];
  int count = 0;
};
extern SendQueue g_send_queue;

void logerr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The value part of a line: its prefix ("", "+" or "-") and its digits.
struct LineValue
{
  const char *prefix = "";
  char text[64];
};
LineValue line_value(MetricType type, long value);
// Fractional values: "%g" on the plain line, six decimals on the tagged line.
LineValue line_value(MetricType type, float value, bool tagged);
const char *type_field(MetricType type);

// The plain line "<prefix><metric>:<value>|<type>".
void statsd_send(const char *metric, MetricType type, const LineValue &value);
// The tagged line "<metric>,env=...[,platform=][,host=][,tags]:<value>|<type>".
void send_internal(const char *metric, tmv::Span<const MetricTag> tags, MetricType type, const LineValue &value);
// Sends a finished line on the connected socket; a full buffer drops it silently.
void send_line(const char *func, const char *line, int len);
} // namespace statsd
