// Start, stop, restart, failures and the asynchronous start with its queue.
#include "statsd_test_fixture.h"

using statsdtest::StatsdTest;

namespace
{
// The null ends the list. "other" stands in none of the expected lines, so a line built from these
// keys would fail its comparison.
const char *const OTHER_KEYS[] = {"other", nullptr};
} // namespace

TEST_F(StatsdTest, BeforeInitAndAfterShutdownMetricsAreDropped)
{
  const statsd::MetricTag tag{"k", "v"};
  statsd::counter("m", 1);
  statsd::counter("m", 1, tmv::Span<const statsd::MetricTag>(&tag, 1)); // its error goes nowhere: no logger yet
  ASSERT_TRUE(startPlain());
  statsd::shutdown();
  // The two forms differ once the client is stopped: the brace list is dropped without a word,
  // while the span form logs an error. The empty-log check has to stand between them.
  statsd::counter("m", 1, {tag});
  EXPECT_TRUE(log.errors.empty());
  statsd::counter("m", 1, tmv::Span<const statsd::MetricTag>(&tag, 1));
  EXPECT_EQ(log.errorCount("send_internal: uninitialized socket, init_statsd isn't called yet?"), 1);
  EXPECT_EQ(rx.next(100), "<none>");
}

// The second init reports success but takes nothing from its arguments. The line still reaches the
// first receiver with the first tags, and the second receiver stays silent.
TEST_F(StatsdTest, SecondInitKeepsHostPrefixAndTags)
{
  ASSERT_TRUE(startTagged());
  statsdtest::Receiver other;
  EXPECT_TRUE(statsd::init(&log, const_cast<const char **>(OTHER_KEYS), "127.0.0.1", other.port(), statsd::Env::test,
    statsd::Circuit("c2"), statsd::Application("a2"), statsd::Platform(), statsd::Project("p2"), statsd::Host()));
  statsd::counter("m", 1);
  EXPECT_EQ(rx.next(), "m,env=production,circuit=production,application=myproject,project=launcher,platform=linux,"
                       "host=host_client:1|c");
  EXPECT_EQ(other.next(100), "<none>");
}

// The fixed tags outlive shutdown(). An init without tags sends them on to the new port, and an
// init that brings its own replaces the whole set: platform and host are given empty there and
// vanish from the line instead of keeping their old values.
TEST_F(StatsdTest, ShutdownThenInitStartsAgainWithTheTagsKept)
{
  ASSERT_TRUE(startTagged());
  statsd::shutdown();
  EXPECT_FALSE(statsd::stats_sock.isValid());
  EXPECT_FALSE(statsd::sockets_initialized);

  statsdtest::Receiver second;
  ASSERT_TRUE(statsd::init(&log, const_cast<const char **>(OTHER_KEYS), "127.0.0.1", second.port()));
  statsd::gauge("m", 2);
  EXPECT_EQ(second.next(), "m,env=production,circuit=production,application=myproject,project=launcher,"
                           "platform=linux,host=host_client:2|g");
  statsd::shutdown();
  ASSERT_TRUE(statsd::init(&log, const_cast<const char **>(OTHER_KEYS), "127.0.0.1", second.port(),
    statsd::Env::test, statsd::Circuit("c"), statsd::Application("a"), statsd::Platform(), statsd::Project("p"),
    statsd::Host()));
  statsd::gauge("m", 3);
  EXPECT_EQ(second.next(), "m,env=test,circuit=c,application=a,project=p:3|g");
  EXPECT_EQ(rx.next(100), "<none>");
}

TEST_F(StatsdTest, CollectorsThatCannotBeReachedStopTheClient)
{
  // The rows fail at different points: in resolving the name, in the check for an empty host, and
  // in connect() itself. A UDP socket without SO_BROADCAST may not connect to the broadcast
  // address, which gives "Permission denied".
  struct Row
  {
    const char *host;
    const char *error;
  };
  const std::string port = std::to_string(rx.port());
  // A name with an empty label is refused by the resolver itself: no query leaves the machine.
  for (Row r : {Row{"bad..name", "connect: bad statsd address: bad..name:"},
         Row{"", "connect: empty statsd host (failed check: addr && *addr)"},
         Row{"255.255.255.255", "connect: connect() call failed: Permission denied"}})
  {
    SCOPED_TRACE(r.host);
    // Cleared for each row, so that the count of one error below belongs to this row.
    log.clear();
    EXPECT_FALSE(startPlain(r.host));
    EXPECT_EQ(log.errorCount(r.error), 1);
    EXPECT_FALSE(statsd::sockets_initialized);
    EXPECT_FALSE(statsd::stats_sock.isValid());
    EXPECT_TRUE(statsd::prefix.empty());
  }
  log.clear();
  // An empty host is refused within the call, before any resolution starts, so the in-progress
  // flag stays false. A host such as "bad..name" is accepted at first and fails later, with the
  // answer.
  EXPECT_FALSE(statsd::init_async(&log, statsdtest::KEYS, "", rx.port()));
  EXPECT_EQ(log.errorCount("connect_async: empty statsd host (failed check: addr && *addr)"), 1);
  EXPECT_FALSE(statsd::sockets_initialized);
  EXPECT_FALSE(statsd::g_async_resolve_in_progress);
}

TEST_F(StatsdTest, RefusedSendsAreLoggedAndChangeNothing)
{
  ASSERT_TRUE(startPlain());
  rx.close(); // the port now answers with "unreachable", which the next send reports
  // The "unreachable" answer comes back on its own time, so the number of sends needed is not
  // fixed. The loop tries up to 200 times, 2 ms apart, which is about 0.4 s, and stops at the
  // first logged failure, so the count below is exactly 1.
  for (int i = 0; i < 200 && !log.debugCount("failed to send batch"); i++)
  {
    statsd::counter("m", 1);
    usleep(2000);
  }
  EXPECT_EQ(log.debugCount("statsd_send: failed to send batch to statsd: Connection refused"), 1);
  EXPECT_TRUE(statsd::stats_sock.isValid());
}

TEST_F(StatsdTest, AsyncStartQueuesUntilTheAnswer)
{
  ASSERT_TRUE(statsd::init_async(&log, statsdtest::KEYS, "localhost", rx.port()));
  EXPECT_TRUE(statsd::g_async_resolve_in_progress);
  // One more than the queue takes: q0 to q63 are kept and q64 is dropped. The "schedule" line is
  // logged for the dropped one too, hence 65 of those and one "queue is full".
  for (int i = 0; i < 65; i++)
    statsd::counter(std::string("q").append(std::to_string(i)).c_str(), i);
  EXPECT_EQ(rx.next(100), "<none>"); // nothing leaves before the main thread runs the answer
  EXPECT_EQ(log.debugCount("statsd_send: [STATSD] schedule message for send after resolve"), 65);
  EXPECT_EQ(log.debugCount("statsd_send: [STATSD] send queue is full, dropping message"), 1);

  ASSERT_TRUE(pumpUntil([] { return !statsd::g_async_resolve_in_progress; }));
  EXPECT_EQ(log.debugCount("on_resolved: [STATSD] flush message queue after resolve: 64"), 1);
  // Sent after the flush, so it has to arrive behind the 64 queued lines, as the last of 65.
  statsd::counter("after", 1);
  std::vector<std::string> got = rx.drain();
  ASSERT_EQ(got.size(), 65u);
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(got[size_t(i)], "production.myproject.linux.q" + std::to_string(i) + ":" + std::to_string(i) + "|c");
  EXPECT_EQ(got[64], "production.myproject.linux.after:1|c");
  EXPECT_EQ(statsd::g_send_queue.count, 0);
}

TEST_F(StatsdTest, AnswerOfAnEarlierStartIsIgnored)
{
  ASSERT_TRUE(statsd::init_async(&log, statsdtest::KEYS, "localhost", rx.port()));
  statsd::counter("queued", 1);
  statsd::shutdown();
  // With the flag cleared, the next start sends "now" directly instead of queueing it behind
  // "queued".
  EXPECT_FALSE(statsd::g_async_resolve_in_progress);
  ASSERT_TRUE(startPlain());
  statsd::counter("now", 1);
  EXPECT_EQ(rx.next(), "production.myproject.linux.now:1|c");
  // The flag is already false here and cannot show that the old answer was handled, so the test
  // waits for the log line instead.
  ASSERT_TRUE(pumpUntil([this] { return log.debugCount("on_resolved: [STATSD] answer of an earlier start ignored"); }));
  // The ignored answer neither sends nor empties the queue, and shutdown() left it alone as well.
  EXPECT_EQ(statsd::g_send_queue.count, 1);

  // The line queued back then goes out with the next asynchronous start that succeeds.
  statsd::shutdown();
  ASSERT_TRUE(statsd::init_async(&log, statsdtest::KEYS, "localhost", rx.port()));
  ASSERT_TRUE(pumpUntil([] { return !statsd::g_async_resolve_in_progress; }));
  EXPECT_EQ(rx.next(), "production.myproject.linux.queued:1|c");
}

TEST_F(StatsdTest, FailedAsyncResolutionStopsTheClientAndKeepsTheQueue)
{
  // The bad name still gives true here, because the failure shows up only when the answer is
  // handled.
  ASSERT_TRUE(statsd::init_async(&log, statsdtest::KEYS, "bad..name", rx.port()));
  statsd::counter("queued", 1);
  ASSERT_TRUE(pumpUntil([] { return !statsd::g_async_resolve_in_progress; }));
  EXPECT_EQ(log.errorCount("on_resolved: bad statsd address"), 1);
  EXPECT_FALSE(statsd::sockets_initialized);
  EXPECT_FALSE(statsd::stats_sock.isValid());
  EXPECT_EQ(statsd::g_send_queue.count, 1);
  // Once resolution has failed, the client no longer queues: this metric is lost and the count
  // stays at 1.
  statsd::counter("dropped", 1);
  EXPECT_EQ(statsd::g_send_queue.count, 1);
}
