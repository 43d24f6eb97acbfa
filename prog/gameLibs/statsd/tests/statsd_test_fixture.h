// The client is a process-wide singleton: each test starts from the stopped state with the plain line.
#pragma once
#include "statsd_test_util.h"
#include "../statsd_internal.h"
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <gtest/gtest.h>

namespace statsdtest
{
inline const char *KEYS[] = {"production", "myproject", "linux", nullptr};

class StatsdTest : public testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    reset();
  }
  void TearDown() override { reset(); }

  static void reset()
  {
    statsd::shutdown();
    statsd::logger = nullptr;
    statsd::useNewMetricFormat = false;
    statsd::sending_enabled = true;
    for (SimpleString &l : statsd::g_send_queue.lines)
      l = nullptr;
    statsd::g_send_queue.count = 0;
    for (SimpleString *s : {&statsd::internal::env, &statsd::internal::circuit, &statsd::internal::application,
           &statsd::internal::platform, &statsd::internal::project, &statsd::internal::hostcl})
      *s = nullptr;
  }

  bool startPlain(const char *host = "127.0.0.1") { return statsd::init(&log, KEYS, host, rx.port()); }
  bool startTagged(const char *circuit = "production", const char *platform = "linux", const char *host = "host_client")
  {
    return statsd::init(&log, KEYS, "127.0.0.1", rx.port(), statsd::Env::production, statsd::Circuit(circuit),
      statsd::Application("myproject"), statsd::Platform(platform), statsd::Project("launcher"), statsd::Host(host));
  }
  // Runs the main thread's delayed actions until `done` holds (at most about ten seconds).
  template <typename F>
  static bool pumpUntil(F done)
  {
    for (int i = 0; i < 10000 && !done(); i++)
    {
      perform_delayed_actions();
      usleep(1000);
    }
    return done();
  }

  Receiver rx;
  Lines log;
};
} // namespace statsdtest
