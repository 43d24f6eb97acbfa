// The datagrams of both line kinds, their limits, and what each form sends on which line kind.
#include "statsd_test_fixture.h"
#include <debug/tmv_assertCapture.h>
#include <functional>

using statsdtest::StatsdTest;

namespace
{
struct Case
{
  const char *what;
  // Both form tests run this, once on each line kind, so it must not depend on an earlier call.
  std::function<void()> send;
  const char *plain;  // the datagram on the plain line, or "<none>"
  const char *tagged; // the part after "<name>,<fixed tags>" on the tagged line, or "<none>"
};

const statsd::MetricTag torrent{"torrent", "game"};
// These need static storage: the lambdas in cases() hold spans over them and run after cases() has
// returned. The empty value of b makes that tag drop out, which leaves ",a=1,c=3".
const statsd::MetricTag tags3[] = {{"a", "1"}, {"b", ""}, {"c", "3"}};

// On the plain line a single tag or a brace list is ignored and the metric still goes out, while a
// span, even an empty one, stops it. Fractions differ as well: 1.5 is written "1.5" on the plain
// line and "1.500000" on the tagged one.
std::vector<Case> cases()
{
  using namespace statsd;
  const tmv::Span<const MetricTag> span3(tags3, 3);
  // gauge_dec expects a negative result for either sign: 3 gives -3 and -3 stays -3. LONG_MIN has
  // to come through unchanged, because its positive counterpart does not fit in a long. A sign in
  // front of a StatsD gauge means a relative change, so gauge_inc writes "+3" where gauge would
  // write "3".
  return {
    {"counter", [] { counter("start", 1); }, "production.myproject.linux.start:1|c", ":1|c"},
    {"counter one tag", [] { counter("start", 1, torrent); }, "production.myproject.linux.start:1|c",
      ",torrent=game:1|c"},
    {"counter list", [] { counter("start", 2, {{"a", "1"}, {"c", "3"}}); }, "production.myproject.linux.start:2|c",
      ",a=1,c=3:2|c"},
    {"counter span, empty value skipped", [span3] { counter("start", 1, span3); }, "<none>", ",a=1,c=3:1|c"},
    {"gauge", [] { gauge("start", 5); }, "production.myproject.linux.start:5|g", ":5|g"},
    {"gauge list", [] { gauge("start", 5, {torrent}); }, "production.myproject.linux.start:5|g",
      ",torrent=game:5|g"},
    {"gauge span", [] { gauge("start", 5, tmv::Span<const MetricTag>(&torrent, 1)); }, "<none>",
      ",torrent=game:5|g"},
    {"gauge_inc", [] { gauge_inc("start", 3); }, "production.myproject.linux.start:+3|g", ":+3|g"},
    {"gauge_inc negative", [] { gauge_inc("start", -3); }, "production.myproject.linux.start:-3|g", ":-3|g"},
    {"gauge_dec", [] { gauge_dec("start", 3); }, "production.myproject.linux.start:-3|g", ":-3|g"},
    {"gauge_dec negative", [] { gauge_dec("start", -3); }, "production.myproject.linux.start:-3|g", ":-3|g"},
    {"gauge_dec lowest", [] { gauge_dec("start", LONG_MIN); }, "production.myproject.linux.start:-9223372036854775808|g",
      ":-9223372036854775808|g"},
    {"profile", [] { profile("start", 12l); }, "production.myproject.linux.start:12|ms", ":12|ms"},
    {"profile fractional", [] { profile("start", 1.5f); }, "production.myproject.linux.start:1.5|ms",
      ":1.500000|ms"},
    {"profile fractional list", [] { profile("start", 0.25f, {torrent}); }, "production.myproject.linux.start:0.25|ms",
      ",torrent=game:0.250000|ms"},
    {"histogram", [] { histogram("start", 7l, torrent); }, "production.myproject.linux.start:7|h",
      ",torrent=game:7|h"},
    {"histogram fractional", [] { histogram("start", 1e10f); }, "production.myproject.linux.start:1e+10|h",
      ":10000000000.000000|h"},
    {"histogram fractional span", [] { histogram("start", 2.f, tmv::Span<const MetricTag>()); }, "<none>",
      ":2.000000|h"},
    {"report", [] { report(counter, 4, "peers_%s_%d", "x", 9); }, "production.myproject.linux.peers_x_9:4|c",
      ":4|c"},
  };
}

// Starts with a comma so that it can follow the metric name directly. It must match the tags that
// startTagged() sets by default, and its length is used to work out the longest name that fits.
const char *const TAGGED_HEAD = ",env=production,circuit=production,application=myproject,project=launcher,"
                                "platform=linux,host=host_client";
} // namespace

TEST_F(StatsdTest, PlainLinesOfEveryForm)
{
  ASSERT_TRUE(startPlain());
  for (const Case &c : cases())
  {
    SCOPED_TRACE(c.what);
    log.clear();
    c.send();
    // A case that sends nothing has to wait out its whole time, so it gets 100 ms, while an
    // expected datagram may take up to 2 s.
    EXPECT_EQ(rx.next(c.plain == std::string("<none>") ? 100 : 2000), c.plain);
    if (c.plain == std::string("<none>"))
    {
      EXPECT_EQ(log.errorCount("[STATSD] Tags array support only with new metric format, metric=start"), 1);
    }
  }
}

TEST_F(StatsdTest, TaggedLinesOfEveryForm)
{
  ASSERT_TRUE(startTagged());
  for (const Case &c : cases())
  {
    SCOPED_TRACE(c.what);
    // report() builds its name from the format: "peers_%s_%d" with "x" and 9 gives "peers_x_9".
    std::string name = std::string(c.what) == "report" ? "peers_x_9" : "start";
    c.send();
    EXPECT_EQ(rx.next(), name + TAGGED_HEAD + c.tagged);
  }
}

TEST_F(StatsdTest, PrefixOf255CharactersFitsAndOneMoreStopsSending)
{
  ASSERT_TRUE(startPlain());
  // A dot is added behind the key, so 254 characters make a prefix of 255, which fits, and 255
  // make 256, which does not.
  const std::string fits(254, 'k'), over(255, 'k');
  const char *fitsKeys[] = {fits.c_str(), nullptr}, *overKeys[] = {over.c_str(), nullptr};

  // A prefix that is too long is refused and also switches sending off, so metrics are lost until
  // enable(true) is called.
  statsd::set_prefix(overKeys);
  EXPECT_EQ(log.errorCount("set_prefix: too long prefix '" + over + "' (failed check: 0)"), 1);
  statsd::counter("m", 1);
  EXPECT_EQ(rx.next(100), "<none>");
  statsd::enable(true);
  statsd::counter("m", 1);
  EXPECT_EQ(rx.next(), "production.myproject.linux.m:1|c"); // the former prefix stayed

  statsd::set_prefix(fitsKeys);
  EXPECT_EQ(log.debugCount("set_prefix: setting statsd prefix: '" + fits + ".'"), 1);
  statsd::counter("m", 1);
  EXPECT_EQ(rx.next(), fits + ".m:1|c");
}

TEST_F(StatsdTest, LinesOf995CharactersAreSentAndLongerOnesDropped)
{
  const std::string plainHead = "production.myproject.linux.";
  ASSERT_TRUE(startPlain());
  for (size_t extra : {0, 1})
  {
    // The plain head has 27 characters and ":1|c" has 4, so the first name is 964 long and the
    // line exactly 995. The second round adds one character.
    const std::string name(995 - plainHead.size() - 4 + extra, 'n');
    statsd::counter(name.c_str(), 1);
    EXPECT_EQ(rx.next(extra ? 100 : 2000), extra ? "<none>" : plainHead + name + ":1|c");
  }
  EXPECT_EQ(log.errorCount("statsd_send: failed to format string data for statsd (tag: 'production.myproject.linux.', "
                           "metric: 'nnn"),
    1);

  // An init on a running client changes nothing, so the client is brought back to its start before
  // the line kind changes.
  reset();
  ASSERT_TRUE(startTagged());
  for (size_t extra : {0, 1})
  {
    // The fixed tags take 105 characters, which leaves 886 for the name in the first round.
    const std::string name(995 - strlen(TAGGED_HEAD) - 4 + extra, 'n');
    // The extra tag adds 13 characters, so this call goes over the limit in both rounds. The call
    // after it fits in the first round only, hence one error and then two. The log needs no
    // clearing, since the shorter name's error does not contain the longer name.
    statsd::counter(name.c_str(), 1, torrent);
    statsd::counter(name.c_str(), 1);
    EXPECT_EQ(rx.next(extra ? 100 : 2000), extra ? "<none>" : name + TAGGED_HEAD + ":1|c");
    EXPECT_EQ(log.errorCount("send_internal: Metric too long for batch, skipping: " + name), extra ? 2 : 1);
  }
  // A name that does not leave room for the fixed tags is an error line, not an assertion.
  const std::string huge(1000, 'h');
  statsd::counter(huge.c_str(), 1);
  EXPECT_EQ(log.errorCount(
              "send_internal: should never happens, something went wrong (failed check: (size_t)bytesAdded < bytes_left)"),
    1);
  EXPECT_EQ(rx.next(100), "<none>");
}

TEST_F(StatsdTest, AbsentTagValuesLeaveTheirPlaceEmptyOrOut)
{
  // The absent values are not treated alike: "circuit=" stays in the line with nothing behind it,
  // while platform and host are left out altogether.
  ASSERT_TRUE(startTagged(nullptr, "", nullptr));
  // A tag with an empty name and a tag with a null value are both skipped, so k=v alone is added.
  statsd::counter("m", 1, {{"", "x"}, {"k", nullptr}, {"k", "v"}});
  EXPECT_EQ(rx.next(), "m,env=production,circuit=,application=myproject,project=launcher,k=v:1|c");
}

TEST_F(StatsdTest, ReportCutsLongNamesTo127Characters)
{
  ASSERT_TRUE(startPlain());
  // Has to exist before the report, because cutting the name also raises an assertion, whose text
  // is compared below. The metric goes out all the same.
  AssertCapture asserts;
  const std::string name(200, 'r');
  statsd::report(statsd::gauge, 2, "%s", name.c_str());
  EXPECT_EQ(rx.next(), "production.myproject.linux." + name.substr(0, 127) + ":2|g");
  EXPECT_EQ(asserts.last(), "(size_t)written < sizeof(metric)");
}

TEST_F(StatsdTest, PreparedLinesAreTheLinesOfTheirOperationAndGoOutLater)
{
  statsd::PreparedLine line;
  // Without a running client there is no line to build: the size stays 0, and send_prepared()
  // refuses such a line.
  EXPECT_FALSE(statsd::prepare_line(line, statsd::MetricType::counter, "crash", 1));
  EXPECT_EQ(line.size, 0);
  EXPECT_FALSE(statsd::send_prepared(line));

  ASSERT_TRUE(startTagged());
  ASSERT_TRUE(statsd::prepare_line(line, statsd::MetricType::counter, "crash", 1));
  EXPECT_EQ(std::string(line.text, size_t(line.size)), std::string("crash") + TAGGED_HEAD + ":1|c");
  EXPECT_EQ(rx.next(100), "<none>");
  EXPECT_TRUE(statsd::send_prepared(line));
  // Sending does not use the line up, so the same text can go out again.
  EXPECT_TRUE(statsd::send_prepared(line));
  EXPECT_EQ(rx.next(), std::string("crash") + TAGGED_HEAD + ":1|c");
  EXPECT_EQ(rx.next(), std::string("crash") + TAGGED_HEAD + ":1|c");

  // Whether sending is on and the socket is open is decided at the time of sending, so a line
  // prepared earlier is refused here and again after shutdown().
  statsd::enable(false);
  EXPECT_FALSE(statsd::send_prepared(line));
  statsd::enable(true);
  statsd::shutdown();
  EXPECT_FALSE(statsd::send_prepared(line));
  EXPECT_EQ(rx.next(100), "<none>");

  reset(); // the tagged line is kept for good otherwise
  ASSERT_TRUE(startPlain());
  // The operation is settled while preparing: the text already holds "-3", and send_prepared()
  // needs no metric type.
  ASSERT_TRUE(statsd::prepare_line(line, statsd::MetricType::gauge_dec, "users", 3));
  EXPECT_TRUE(statsd::send_prepared(line));
  EXPECT_EQ(rx.next(), "production.myproject.linux.users:-3|g");
}
