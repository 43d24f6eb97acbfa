// The launcher's metrics sink: the downloader's statistics interface over the statsd client, and the launcher's
// own counters and timings through the same object, `stat_sender`. Metrics sent while it is not started are
// dropped without a message; every metric handed on is also written to the SDK log as a "Stat" line.
#pragma once
#include <statsd/statsd.h>
#include <zvd_downloader.h>

class ZvloadStatsd final : public IZovix2DownloaderStats
{
public:
  static constexpr int DEFAULT_PORT = 20011;
  static constexpr int MAX_HOST_LENGTH = 255;

  // Writes the client's messages to the SDK log.
  class StatsLogger final : public statsd::ILogger
  {
  public:
    void logerrImpl(const char *fmt, va_list args) override;
    void debugImpl(const char *fmt, va_list args) override;
  };

  // The collector the next init reports to; the host defaults to the build's setting (empty unless the build
  // names one), without which init fails.
  void setCollector(const char *host, int port = DEFAULT_PORT);
  const char *collectorHost() const;
  int collectorPort() const { return port; }

  // Starts the client once, with the keys "production", application, "linux" and the launcher's fixed tags.
  bool init(const char *application, const char *project);
  // For a host that started the client itself.
  void assumeInited() { inited = true; }
  void shutdown();
  bool isInited() const { return inited; }

  void counter(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) override;
  // A gauge increment: the collector adds the value.
  void gauge(const char *name, long value, const ZvdStatTag *tags, unsigned tagCount) override;
  // A timing in milliseconds.
  void time(const char *name, float value, const ZvdStatTag *tags, unsigned tagCount) override;

private:
  bool inited = false;
  StatsLogger *logger = nullptr;
  bool hostSet = false;
  char host[MAX_HOST_LENGTH + 1] = "";
  int port = DEFAULT_PORT;
};

extern ZvloadStatsd stat_sender;
