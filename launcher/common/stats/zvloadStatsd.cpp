/*
 * Forwards counters, gauges and timings to the statsd client and mirrors each one as a line in the
 * SDK log. The collector is chosen first, then init creates the logger and starts the client;
 * until that succeeds the metric methods return at once. Once started, a metric takes two steps
 * with the same arguments: hand_on passes it to the client, then log_stat writes it out. The
 * logger belongs to the adapter, and the client has to forget it before it is deleted.
 */
#include "zvloadStatsd.h"
#include <generic/tmv_relocatableFixedVector.h>
#include <zovix2/zv_debug.h>
#include <string.h>
#include <string>

constinit ZvloadStatsd stat_sender; // before any constructor, so that one may set the collector

namespace
{
const char *text(const char *s) { return s ? s : ""; }

// Hands one metric to the client in the form its tags call for: none or one tag as the one-tag form, more as a
// span over a copy of their own.
template <typename V, typename Send>
void hand_on(const char *name, V value, const ZvdStatTag *tags, unsigned count, Send send)
{
  static_assert(sizeof(ZvdStatTag) == sizeof(statsd::MetricTag), "a run of tags is passed on as a run of metric tags");
  // A null list means no tags, whatever count says. A list that is not null but has a count of 0
  // takes the last branch and goes out as an empty span.
  if (!tags)
    send(name, value, statsd::MetricTag());
  else if (count == 1)
    send(name, value, statsd::MetricTag{tags[0].name, tags[0].value});
  else
  {
    tmv::RelocatableFixedVector<statsd::MetricTag, 8> copy;
    for (unsigned i = 0; i < count; i++)
      copy.push_back(statsd::MetricTag{tags[i].name, tags[i].value});
    send(name, value, tmv::Span<const statsd::MetricTag>(copy.data(), copy.size()));
  }
}

// "Stat name=value", with one tag ", k=v", with more ", k=v, k=v"; `value` is already formatted.
void log_stat(const char *name, const char *value, const ZvdStatTag *tags, unsigned count)
{
  if (!tags)
    ZvDebug::out("Stat %s=%s", text(name), value);
  else if (count == 1)
    ZvDebug::out("Stat %s=%s, %s=%s", text(name), value, text(tags[0].name), text(tags[0].value));
  else
  {
    std::string joined;
    joined.reserve(256);
    for (unsigned i = 0; i < count; i++)
      joined.append(i ? ", " : "").append(text(tags[i].name)).append("=").append(text(tags[i].value));
    ZvDebug::out("Stat %s=%s, %s", text(name), value, joined.c_str());
  }
}

// Formats a number into its own buffer, so the text lives as long as the object; as a temporary in
// a log_stat call it lasts until that call returns. The longest 64-bit long, -9223372036854775808,
// takes 20 characters and fits.
struct ValueText
{
  char text[32];
  explicit ValueText(long v) { snprintf(text, sizeof(text), "%ld", v); }
  explicit ValueText(float v) { snprintf(text, sizeof(text), "%g", double(v)); }
};
} // namespace

void ZvloadStatsd::StatsLogger::logerrImpl(const char *fmt, va_list args) { ZvDebug::outVaList(fmt, args); }
void ZvloadStatsd::StatsLogger::debugImpl(const char *fmt, va_list args) { ZvDebug::outVaList(fmt, args); }

const char *ZvloadStatsd::collectorHost() const { return hostSet ? host : TMV_STATSD_COLLECTOR_HOST; }

void ZvloadStatsd::setCollector(const char *h, int p)
{
  // A host of 255 characters still fits the buffer with its terminator. A longer one is refused
  // whole, and the earlier host and port stay in force.
  if (h && strlen(h) > size_t(MAX_HOST_LENGTH))
  {
    ZvDebug::out("statsd: collector host of %u characters refused", unsigned(strlen(h)));
    return;
  }
  snprintf(host, sizeof(host), "%s", text(h));
  // Set even for a null or empty host, which then overrides the build's setting and makes init
  // fail.
  hostSet = true;
  port = p;
}

bool ZvloadStatsd::init(const char *application, const char *project)
{
  if (inited)
    return true;
  const char *collector = collectorHost();
  if (!collector[0])
  {
    ZvDebug::out("statsd: no metrics collector host is set, metrics are not sent");
    return false;
  }
  // Created before the client starts, so that errors during the connection attempt already reach
  // the SDK log.
  logger = new StatsLogger;
  const char *keys[] = {"production", application, "linux", nullptr};
  inited = statsd::init(logger, keys, collector, port, statsd::Env("production"), statsd::Circuit("production"),
    statsd::Application(application), statsd::Platform("linux"), statsd::Project(project), statsd::Host("host_client"));
  if (!inited)
  {
    // The client keeps its logger after a failure; it must not keep one that is about to go.
    statsd::forget_logger(logger);
    delete logger;
    logger = nullptr;
  }
  return inited;
}

void ZvloadStatsd::shutdown()
{
  if (!inited)
    return;
  // The order matters: the client stops and drops its pointer to the logger before the logger is
  // freed.
  statsd::shutdown();
  statsd::forget_logger(logger);
  delete logger;
  logger = nullptr;
  inited = false;
}

void ZvloadStatsd::counter(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount)
{
  if (!inited)
    return;
  hand_on(name, value, tags, tagCount, [](const char *n, long v, const auto &t) { statsd::counter(n, v, t); });
  log_stat(name, ValueText(value).text, tags, tagCount);
}

void ZvloadStatsd::gauge(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount)
{
  if (!inited)
    return;
  hand_on(name, value, tags, tagCount, [](const char *n, long v, const auto &t) { statsd::gauge_inc(n, v, t); });
  log_stat(name, ValueText(value).text, tags, tagCount);
}

void ZvloadStatsd::time(const char *name, float value, const ZvdStatTag *tags, unsigned tagCount)
{
  if (!inited)
    return;
  hand_on(name, value, tags, tagCount, [](const char *n, float v, const auto &t) { statsd::profile(n, v, t); });
  log_stat(name, ValueText(value).text, tags, tagCount);
}
