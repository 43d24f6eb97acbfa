/*
 * Runs series of HTTP attempts against a fake service that listens on several loopback addresses,
 * and checks the order of the attempts and the single outcome of each series. A Probe is sent to
 * an address where nothing answers, moves on through the fallback hosts and then the fallback
 * address, and writes its callbacks into a Record. The Probe is made with new and not deleted by
 * the tests; its destructor marks the Record as gone, and a test must wait for that before it
 * reads the events or lets the Record go. The stop and cancel cases check that an ended series
 * makes no further attempt.
 */
#include "zvpmasterFailbackCb.h"
#include "zvpmasterTestKit.h"
#include <condition_variable>
#include <mutex>

using zvpmtest::Service;
using Strings = std::vector<std::string>;

namespace
{
const char *const PATH = "/launcher/probe";

// What one series told its object, and when the object went.
struct Record
{
  // Guards events and gone, which the callbacks write while the test thread waits.
  std::mutex m;
  std::condition_variable cv;
  Strings events;
  bool gone = false;

  void add(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  // Returns false if the object still lives after 20 seconds, so a series that never ends fails
  // the test and does not hang it.
  bool waitGone()
  {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return gone; });
  }
};

// Takes the body "good" only.
class Probe : public ZvpmasterFailbackCb
{
public:
  Probe(Record &r, const std::string &url, const Strings &hosts, const std::string &ip, ZvEvent *stop = nullptr) :
    ZvpmasterFailbackCb(url, {{"proj", "demo"}}, hosts, ip, stop), rec(r)
  {
  }
  // Once gone is set no further callback can come, so the test may read events without the lock.
  // Notifying under the lock keeps the waiter, and the Record on its stack, in place until
  // notify_all has returned.
  ~Probe() override
  {
    std::lock_guard<std::mutex> g(rec.m);
    rec.gone = true;
    rec.cv.notify_all();
  }
  void onFailbackHttpError(const zv::string &, int code) override { rec.add("error " + std::to_string(code)); }
  // Records the body before judging it, so refused answers leave a trace as well: a refusal shows
  // as "verify bad" with no "answer" after it.
  bool verifyAnswer(const zv::bytes &body) override
  {
    const std::string text(body.begin(), body.end());
    rec.add("verify " + text);
    return text == "good";
  }
  void onAnswer(const zv::bytes &body) override { rec.add("answer " + std::string(body.begin(), body.end())); }

  Record &rec;
};

class ZvpmasterFailback : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override { ASSERT_TRUE(svc.start(GetParam())) << svc.fake.lastError() << svc.certs.error; }
  // Each address answers as given; nothing listens on 127.0.0.4.
  void answers(const std::map<std::string, wsfake::Answer> &by)
  {
    // The map is captured by value because the handler runs after answers() has returned. An
    // address that is not in the map gets a 404 and still counts as an arrival.
    svc.fake.handle(PATH, [by](const wsfake::Seen &s) {
      auto it = by.find(Service::address(s));
      return it == by.end() ? wsfake::Answer::text("", 404) : it->second;
    });
  }
  // The main URL leads nowhere, so the first attempt always fails without an arrival, and what the
  // service does see comes from the fallbacks.
  std::string base() const { return svc.fake.url(PATH, "127.0.0.4"); }
  Service svc;
};

INSTANTIATE_TEST_SUITE_P(Transports, ZvpmasterFailback, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "https" : "http"; });
} // namespace

TEST_P(ZvpmasterFailback, OrderOfAttemptsAndOneOutcome)
{
  const wsfake::Answer fail = wsfake::Answer::text("down", 500), bad = wsfake::Answer::text("bad"),
                       good = wsfake::Answer::text("good");
  struct Case
  {
    const char *name;
    std::map<std::string, wsfake::Answer> by;
    Strings hosts;
    std::string ip;
    Strings arrivals, events;
  };
  const Case cases[] = {
    {"every attempt fails", {{"127.0.0.1", fail}, {"127.0.0.2", fail}, {"127.0.0.3", fail}}, {"127.0.0.2", "127.0.0.3"},
      "127.0.0.1", {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, {"error 22"}},
    {"every answer refused", {{"127.0.0.1", bad}, {"127.0.0.2", bad}, {"127.0.0.3", bad}}, {"127.0.0.2", "127.0.0.3"},
      "127.0.0.1", {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, {"verify bad", "verify bad", "verify bad", "error 101"}},
    {"second host answers", {{"127.0.0.1", good}, {"127.0.0.2", fail}, {"127.0.0.3", good}}, {"127.0.0.2", "127.0.0.3"},
      "127.0.0.1", {"127.0.0.2", "127.0.0.3"}, {"verify good", "answer good"}},
    {"the address answers", {{"127.0.0.1", good}, {"127.0.0.2", bad}}, {"127.0.0.2"}, "127.0.0.1",
      {"127.0.0.2", "127.0.0.1"}, {"verify bad", "verify good", "answer good"}},
    {"empty entries and address skipped", {{"127.0.0.3", good}}, {"", "127.0.0.3", ""}, "", {"127.0.0.3"},
      {"verify good", "answer good"}},
    {"nothing to fall back on", {}, {"", ""}, "", {}, {"error 7"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    svc.fake.clear();
    answers(c.by);
    Record rec;
    ASSERT_NE((new Probe(rec, base(), c.hosts, c.ip))->send(), nullptr);
    ASSERT_TRUE(rec.waitGone());
    EXPECT_EQ(rec.events, c.events);
    EXPECT_EQ(svc.arrivals(PATH), c.arrivals);
    for (const wsfake::Seen &s : svc.fake.requestsTo(PATH))
    {
      EXPECT_EQ(s.field("proj"), "demo");
      EXPECT_EQ(s.tls, GetParam());
      // The address takes only the connection: the request still names the service's host.
      if (Service::address(s) == "127.0.0.1")
      {
        EXPECT_EQ(s.header("Host"), svc.fake.hostPort("127.0.0.4"));
      }
    }
  }
}

TEST_P(ZvpmasterFailback, StoppedRequestsAreNotRepeated)
{
  // Set before sending: nothing goes out and nothing is reported.
  {
    // Declared before the Record and the Probe that hold on to it, so the event outlives the
    // series.
    ZvEvent stop;
    stop.set();
    Record rec;
    (new Probe(rec, base(), {"127.0.0.2"}, "127.0.0.1", &stop))->send();
    ASSERT_TRUE(rec.waitGone());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(svc.arrivals(PATH).empty());
  }
  // Cancelled while the first answer is held, or while its body arrives: one final error, no repetition.
  struct Case
  {
    const char *name;
    bool drip;
  };
  for (const Case c : {Case{"held", false}, Case{"dripping", true}})
  {
    SCOPED_TRACE(c.name);
    svc.fake.clear();
    // In the dripping case 4096 bytes at 16 bytes every 50 ms take about 12.8 seconds, so a cancel
    // 200 ms after the request arrives falls well inside the body.
    wsfake::Answer slow = wsfake::Answer::text(std::string(4096, 'x'));
    std::shared_ptr<wsfake::Gate> gate;
    if (c.drip)
    {
      slow.dripBytes = 16;
      slow.dripIntervalMs = 50;
      svc.fake.route(PATH, {slow});
    }
    else
      gate = svc.fake.hold(PATH, slow);
    Record rec;
    void *h = (new Probe(rec, svc.fake.url(PATH, "127.0.0.2"), {"127.0.0.3"}, "127.0.0.1"))->send();
    ASSERT_NE(h, nullptr);
    // Waits up to 2 seconds for the request to reach the service; a cancel before that would test
    // a request that was never sent. If it does not arrive, the check of the arrivals below fails.
    for (int i = 0; i < 400 && svc.fake.count(PATH) == 0; i++)
      usleep(5000);
    usleep(c.drip ? 200000 : 20000);
    ZvHttp::self()->cancel(h);
    ASSERT_TRUE(rec.waitGone());
    ASSERT_EQ(rec.events.size(), 1u);
    // Which of the two codes comes depends on where the cancel meets the transfer, so either is
    // accepted.
    EXPECT_TRUE(rec.events[0] == "error 42" || rec.events[0] == "error 23") << rec.events[0];
    EXPECT_EQ(svc.arrivals(PATH), Strings{"127.0.0.2"});
    // The held answer is let go only after the checks, so it was the cancel and not a late answer
    // that ended the request.
    if (gate)
      gate->release();
  }
}
