// The statsd metrics client: counters, gauges, timings and histograms sent as UDP datagrams, one metric per
// datagram, to one collector. Two line kinds: the plain line (dotted key prefix, name, value, type) and the
// tagged line (name, the fixed tags given to init, the metric's own tags, value, type); an init with a non-null
// Env switches to the tagged line for good.
//
// Once running, metric operations may be called from any thread (they format on the caller's stack and send on
// the shared connected socket). init, init_async, set_prefix, enable and shutdown are for one thread while no
// other thread sends. With init_async, metrics are queued until the answer of the resolution arrives on the main
// thread (perform_delayed_actions), so they are sent from the main thread until then.
#pragma once
#include <generic/tmv_span.h>
#include <initializer_list>
#include <stdarg.h>

namespace statsd
{
// Receiver of the client's messages; the client never deletes it, the caller keeps it alive while the client
// may run.
class ILogger
{
public:
  virtual void logerrImpl(const char *fmt, va_list args) = 0;
  virtual void debugImpl(const char *fmt, va_list args) = 0;

protected:
  ~ILogger() = default;
};

// One tag of a metric, both texts borrowed; a tag with a null or empty key or value is left out of the line.
struct MetricTag
{
  const char *key = nullptr;
  const char *value = nullptr;
};

// The fixed tags of the tagged line, one type each so that init's trailing arguments cannot be swapped.
#define STATSD_TAG_VALUE_TYPE(T, ...)                 \
  struct T                                            \
  {                                                   \
    const char *value = nullptr;                      \
    constexpr T() = default;                          \
    constexpr explicit T(const char *v) : value(v) {} \
    __VA_ARGS__                                       \
  }
STATSD_TAG_VALUE_TYPE(Env, static const Env production; static const Env test;);
STATSD_TAG_VALUE_TYPE(Circuit);
STATSD_TAG_VALUE_TYPE(Application, static const Application client; static const Application dedicated;);
STATSD_TAG_VALUE_TYPE(Platform);
STATSD_TAG_VALUE_TYPE(Project);
STATSD_TAG_VALUE_TYPE(Host);
#undef STATSD_TAG_VALUE_TYPE
inline constexpr Env Env::production{"production"};
inline constexpr Env Env::test{"test"};
inline constexpr Application Application::client{"client"};
inline constexpr Application Application::dedicated{"dedicated"};

struct MetricFormat
{
  static constexpr const char *statsd = "statsd";
  static constexpr const char *influx = "influx";
  static constexpr const char *influx_test = "influx_test";
};

enum class MetricType
{
  counter = 0,
  profile = 1,
  gauge = 2,
  histogram = 3,
  gauge_inc = 4,
  gauge_dec = 5,
};

// Start: socket, prefix from the null-terminated `keys`, collector host:port resolved now; a non-null `env`
// stores the six tag values and selects the tagged line. A second call while running changes nothing.
bool init(ILogger *logger, const char **keys, const char *host, int port, Env env = Env(), Circuit circuit = Circuit(),
  Application application = Application(), Platform platform = Platform(), Project project = Project(),
  Host host_tag = Host());
// The same with the host resolved on a background thread; metrics are queued (at most 64) until then.
bool init_async(ILogger *logger, const char **keys, const char *host, int port, Env env = Env(),
  Circuit circuit = Circuit(), Application application = Application(), Platform platform = Platform(),
  Project project = Project(), Host host_tag = Host());
// Stores the logger and (re)creates the non-blocking socket.
bool init_socket(ILogger *logger);
void set_prefix(const char **keys);
bool connect(const char *host, int port);
void enable(bool on);
void shutdown();
// Forgets `logger` when it is the one the client holds (for an owner about to delete it).
void forget_logger(ILogger *logger);

// A finished line of one metric without tags, for a sender that cannot format when it sends (a crash handler).
struct PreparedLine
{
  char text[996];
  int size = 0;
};
// The line the metric operation would send now (plain or tagged, with the fixed tags); false when the client is
// not running, is still resolving its host, or the line cannot be made.
bool prepare_line(PreparedLine &out, MetricType type, const char *metric, long value);
// One send of a prepared line on the client's socket: no formatting, no lock, no log line, so it may be called
// from a signal handler. False when the client is not running or the datagram did not go out whole.
bool send_prepared(const PreparedLine &line);

using ReportAction = void (*)(const char *metric, long value, const MetricTag &tag);
// Formats the metric name (at most 127 characters) and calls `action` with it, `value` and no tag.
void report(ReportAction action, long value, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Each operation in three forms: one tag (the plain line ignores it), a span of tags (tagged line only), an
// initializer list (the plain line ignores it).
#define STATSD_DECLARE_OPERATION(name, value_type)                                                    \
  void name(const char *metric, value_type value, const MetricTag &tag = MetricTag());                \
  void name(const char *metric, value_type value, tmv::Span<const MetricTag> tags);                   \
  void name(const char *metric, value_type value, std::initializer_list<MetricTag> tags)
STATSD_DECLARE_OPERATION(counter, long);
STATSD_DECLARE_OPERATION(gauge, long);
// A gauge changed by an amount ("+" before the value) ...
STATSD_DECLARE_OPERATION(gauge_inc, long);
// ... or lowered by one ("-" and the magnitude).
STATSD_DECLARE_OPERATION(gauge_dec, long);
STATSD_DECLARE_OPERATION(profile, long);
STATSD_DECLARE_OPERATION(profile, float);
STATSD_DECLARE_OPERATION(histogram, long);
STATSD_DECLARE_OPERATION(histogram, float);
#undef STATSD_DECLARE_OPERATION
} // namespace statsd
