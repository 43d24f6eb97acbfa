// The metric operations: each in its one-tag, span and initializer-list form.
#include "statsd_internal.h"

namespace statsd
{
namespace
{
// Turns every metric call into a value text and hands it to one of the two line builders. The
// macro below generates the public functions, which wrap their tags in a span and pass through
// send_tags or send_span. Both call value_of, whose overloads let one template serve long and
// float; a long reads the same on both lines, so its flag is unused.
LineValue value_of(MetricType type, long value, bool) { return line_value(type, value); }
// For example, 0.5 becomes "0.5" on the plain line and "0.500000" on the tagged one.
LineValue value_of(MetricType type, float value, bool tagged) { return line_value(type, value, tagged); }

// One tag or a list: the tagged line carries them, the plain line leaves them out.
template <typename V>
void send_tags(MetricType type, const char *metric, V value, tmv::Span<const MetricTag> tags)
{
  if (useNewMetricFormat)
    send_internal(metric, tags, type, value_of(type, value, true));
  else
    statsd_send(metric, type, value_of(type, value, false));
}

// A span of tags needs the tagged line; send_internal reports it otherwise.
template <typename V>
void send_span(MetricType type, const char *metric, V value, tmv::Span<const MetricTag> tags)
{
  send_internal(metric, tags, type, value_of(type, value, true));
}
} // namespace

// The name serves both as the function's name and as the MetricType enumerator, so an operation
// listed below needs an enumerator spelled the same. The spans only point at the caller's tags and
// hold for the length of the call.
#define STATSD_DEFINE_OPERATION(name, value_type)                                                  \
  void name(const char *metric, value_type value, const MetricTag &tag)                            \
  {                                                                                                \
    send_tags(MetricType::name, metric, value, tmv::Span<const MetricTag>(&tag, 1));               \
  }                                                                                                \
  void name(const char *metric, value_type value, tmv::Span<const MetricTag> tags)                 \
  {                                                                                                \
    send_span(MetricType::name, metric, value, tags);                                              \
  }                                                                                                \
  void name(const char *metric, value_type value, std::initializer_list<MetricTag> tags)           \
  {                                                                                                \
    send_tags(MetricType::name, metric, value, tmv::Span<const MetricTag>(tags.begin(), tags.size())); \
  }
STATSD_DEFINE_OPERATION(counter, long)
STATSD_DEFINE_OPERATION(gauge, long)
STATSD_DEFINE_OPERATION(gauge_inc, long)
STATSD_DEFINE_OPERATION(gauge_dec, long)
STATSD_DEFINE_OPERATION(profile, long)
STATSD_DEFINE_OPERATION(profile, float)
STATSD_DEFINE_OPERATION(histogram, long)
STATSD_DEFINE_OPERATION(histogram, float)
#undef STATSD_DEFINE_OPERATION
} // namespace statsd
