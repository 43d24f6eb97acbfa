#include "zv_seriesRecorder.h"
#include "zv_test_support.h"
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_httpFallback.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <unistd.h>

using loopback::Request;
using loopback::Response;
using Events = std::vector<std::string>;
using Map = zv::string_map;

namespace
{
// Counts its destruction, so that the tests see when and how often a series deletes itself.
class TrackedFallback : public ZvFallbackRequest
{
public:
  TrackedFallback(const zv::string_vector &hosts, const zv::string &extra, bool own, std::atomic<int> &gone) :
    ZvFallbackRequest(hosts, extra, own), destroyed(gone)
  {
  }
  ~TrackedFallback() override { destroyed++; }
  std::atomic<int> &destroyed;
};

class FallbackRequest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    http = ZvHttp::self();
    ASSERT_TRUE(server.start()) << server.lastError();
    server.route("/ok", [](const Request &) { return Response::text(200, "hello"); });
    server.route("/echo", [](const Request &r) {
      return Response::text(200, r.method + " " + r.header("Content-Type") + " " + r.header("X-Tag") + " " + r.query + "|" + r.body);
    });
  }
  void TearDown() override
  {
    http->stopAll();
    server.stop();
  }

  // The server's URL with another loopback address in place of 127.0.0.1: nothing listens there.
  std::string on(const std::string &host, const std::string &path) const { return server.url(path, host); }

  TrackedFallback *make(const zv::string_vector &hosts, const zv::string &extra = "", bool own = true)
  {
    return new TrackedFallback(hosts, extra, own, destroyed);
  }

  ZvHttp *http = nullptr;
  loopback::Server server;
  zvtest::SeriesRecorder cb;
  std::atomic<int> destroyed{0};
};
} // namespace

TEST_F(FallbackRequest, TriesEachHostInTurnThenTheAddress)
{
  zvtest::LogCapture log;
  // Empty entries are skipped; the extra host comes last. It is an address: the first URL stays and only its
  // connection goes there.
  TrackedFallback *req = make({"", "127.0.0.3", ""}, "127.0.0.1");
  ASSERT_NE(req->get(on("127.0.0.2", "/ok"), {{"q", "1"}}, &cb), nullptr);
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();

  EXPECT_EQ(cb.starts(), (Events{on("127.0.0.2", "/ok"), on("127.0.0.3", "/ok"), on("127.0.0.2", "/ok")}));
  // The caller's own onHttpHeaders is not called through a series.
  EXPECT_EQ(cb.outcome(), (Events{"response " + on("127.0.0.2", "/ok"), "end"}));
  EXPECT_EQ(cb.body, "hello");
  EXPECT_TRUE(log.has("Couldn't work with " + on("127.0.0.2", "/ok") + ", doing fallback call"));
  EXPECT_TRUE(log.has("Couldn't work with " + on("127.0.0.3", "/ok") + ", doing fallback call"));
  EXPECT_FALSE(log.has("no fallback left"));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].query, "q=1");
  EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.2:" + std::to_string(server.port()));
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(FallbackRequest, LastFailureReachesTheCallerOnce)
{
  zvtest::LogCapture log;
  TrackedFallback *req = make({"127.0.0.3"}, "127.0.0.4");
  ASSERT_NE(req->get(on("127.0.0.2", "/ok"), {}, &cb), nullptr);
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();

  // The address attempt keeps the first URL.
  const std::string last = on("127.0.0.2", "/ok");
  EXPECT_EQ(cb.starts().size(), 3u);
  EXPECT_EQ(cb.outcome(), (Events{"error " + last + " 7", "end"}));
  EXPECT_EQ(log.count("doing fallback call"), 2u);
  EXPECT_TRUE(log.has("Couldn't work with " + last + ", no fallback left"));
  EXPECT_EQ(destroyed.load(), 1);

  // Without any host the one failure goes straight to the caller.
  zvtest::SeriesRecorder alone;
  std::atomic<int> gone{0};
  auto *single = new TrackedFallback({}, "", false, gone);
  ASSERT_NE(single->get(on("127.0.0.2", "/ok"), {}, &alone), nullptr);
  ASSERT_TRUE(alone.waitEnd());
  http->stopAll();
  EXPECT_EQ(alone.outcome(), (Events{"error " + on("127.0.0.2", "/ok") + " 7", "end"}));
  EXPECT_TRUE(log.has("Couldn't work with " + on("127.0.0.2", "/ok") + ", no fallback left"));
  // deleteSelf false: the caller destroys it.
  EXPECT_EQ(gone.load(), 0);
  delete single;
  EXPECT_EQ(gone.load(), 1);
}

TEST_F(FallbackRequest, StatusErrorMovesOnAndRejectedAnswersEndWith52)
{
  std::atomic<int> calls{0};
  server.route("/busy", [&](const Request &) {
    return calls++ == 0 ? Response::text(503, "later") : Response::text(200, "now");
  });
  make({"127.0.0.1"})->get(server.url("/busy"), {}, &cb);
  ASSERT_TRUE(cb.waitEnd());
  EXPECT_EQ(cb.outcome(), (Events{"response " + server.url("/busy"), "end"}));
  EXPECT_EQ(cb.body, "now");
  EXPECT_EQ(calls.load(), 2);

  // The caller rejects every answer: the request is repeated on the one host left, then 52.
  zvtest::SeriesRecorder picky;
  TrackedFallback *req = make({"localhost"});
  picky.onResponse = [&](const zv::string &) { req->fallbackOn = true; };
  req->get(server.url("/ok"), {}, &picky);
  ASSERT_TRUE(picky.waitEnd());
  http->stopAll();
  const std::string second = on("localhost", "/ok");
  EXPECT_EQ(picky.outcome(),
    (Events{"response " + server.url("/ok"), "response " + second, "error " + second + " 52", "end"}));
  EXPECT_EQ(destroyed.load(), 2);
}

TEST_F(FallbackRequest, StopEndsTheSeriesWithoutFallback)
{
  zvtest::LogCapture log;
  server.route("/slow", [](const Request &) {
    Response r = Response::text(200, "late");
    r.delayMs = 20000;
    return r;
  });
  TrackedFallback *req = make({"127.0.0.3"});
  ASSERT_NE(req->get(server.url("/slow"), {}, &cb), nullptr);
  while (server.requestCount() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(req->stop());
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/slow") + " 42", "end"}));
  EXPECT_FALSE(log.has("doing fallback call"));
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(FallbackRequest, RefusedStartAndMissingCallback)
{
  cb.refuseStart = [](const zv::string &) { return true; };
  make({"127.0.0.3"})->get(server.url("/ok"), {}, &cb);
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();
  EXPECT_EQ(cb.outcome(), (Events{"end"}));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(destroyed.load(), 1);

  // Without a callback nothing is sent and the caller keeps the object.
  TrackedFallback *unused = make({});
  EXPECT_EQ(unused->get(server.url("/ok"), {}, nullptr), nullptr);
  EXPECT_EQ(unused->post(server.url("/ok"), zv::bytes{'x'}, nullptr), nullptr);
  delete unused;
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FallbackRequest, BodiesAndTimeOutsReachTheWire)
{
#define STARTS(call) [](ZvFallbackRequest *r, const std::string &u, IHttpCallback *c) { return call; }
  struct Case
  {
    const char *name;
    std::function<void *(ZvFallbackRequest *, const std::string &, IHttpCallback *)> start;
    std::string expected; // method, content type, tag, query | body
  };
  ZvFormData form;
  form["f"] = "v";
  const std::vector<Case> cases = {
    {"post params", STARTS(r->post(u, Map{{"a", "x y"}}, c)),
      "POST application/x-www-form-urlencoded  |a=x+y"},
    {"post params, empty headers", STARTS(r->post(u, Map{{"a", "1"}}, Map{}, c)),
      "POST application/x-www-form-urlencoded  |a=1"},
    {"post params, headers", STARTS(r->post(u, Map{{"a", "1"}}, Map{{"X-Tag", "t"}}, c)),
      "POST application/x-www-form-urlencoded t |a=1"},
    {"post body", STARTS(r->post(u, zv::bytes{'r', 'a', 'w'}, c)),
      "POST application/octet-stream  |raw"},
    {"post timeout", STARTS(r->postTimeout(u, Map{{"b", "2"}}, 5, 30, c)),
      "POST application/x-www-form-urlencoded  |b=2"},
    {"get timeout", STARTS(r->getTimeout(u, Map{{"c", "3"}}, 5, 30, c)), "GET   c=3|"},
  };
  for (const Case &c : cases)
  {
    zvtest::SeriesRecorder rec;
    ASSERT_NE(c.start(make({}), server.url("/echo"), &rec), nullptr) << c.name;
    ASSERT_TRUE(rec.waitEnd()) << c.name;
    EXPECT_EQ(rec.body, c.expected) << c.name;
  }

  zvtest::SeriesRecorder multipart;
  make({})->post(server.url("/echo"), form, &multipart);
  ASSERT_TRUE(multipart.waitEnd());
  EXPECT_NE(multipart.body.find("POST multipart/form-data; boundary="), std::string::npos) << multipart.body;
  EXPECT_NE(multipart.body.find("name=\"f\""), std::string::npos);

  // A total time-out given without a connect time-out still limits the request.
  server.route("/slow", [](const Request &) {
    Response r = Response::text(200, "late");
    r.delayMs = 20000;
    return r;
  });
  zvtest::SeriesRecorder timed;
  make({})->getTimeout(server.url("/slow"), {}, 0, 1, &timed);
  ASSERT_TRUE(timed.waitEnd());
  EXPECT_EQ(timed.outcome(), (Events{"error " + server.url("/slow") + " 28", "end"}));
}

TEST_F(FallbackRequest, ManySeriesAtOnceEachEndOnce)
{
  // Refused connections fail at once, so series often end before their starting call has returned.
  constexpr int N = 24;
  std::vector<std::unique_ptr<zvtest::SeriesRecorder>> recs;
  for (int i = 0; i < N; i++)
  {
    recs.push_back(std::make_unique<zvtest::SeriesRecorder>());
    make({"127.0.0.3", "127.0.0.4"}, i % 2 ? "127.0.0.1" : "")->get(on("127.0.0.2", "/ok"), {}, recs.back().get());
  }
  for (auto &r : recs)
    ASSERT_TRUE(r->waitEnd());
  http->stopAll();
  for (int i = 0; i < N; i++)
  {
    const Events out = recs[i]->outcome();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], i % 2 ? "response " + on("127.0.0.2", "/ok") : "error " + on("127.0.0.4", "/ok") + " 7");
    EXPECT_EQ(recs[i]->endCount(), 1);
  }
  EXPECT_EQ(destroyed.load(), N);
}

// With no room for a request thread every request fails inside the starting call with code 2: the series moves
// through all hosts and ends, and deletes itself, before the call returns.
static void series_without_room()
{
  ZvHttp::self();
  zvtest::SeriesRecorder rec;
  std::atomic<int> gone{0};
  auto *req = new TrackedFallback({"127.0.0.3"}, "127.0.0.4", true, gone);
  if (!zvtest::leave_no_room_for_threads())
    _exit(10);
  if (!req->get("http://127.0.0.2:9/x", {}, &rec))
    _exit(11);
  if (rec.endCount() != 1 || gone.load() != 1)
    _exit(12);
  if (rec.outcome() != Events{"error http://127.0.0.2:9/x 2", "end"})
    _exit(13);
  // A request whose thread never started never asked the caller to start.
  if (!rec.starts().empty())
    _exit(14);
  _exit(0);
}

TEST(FallbackRequestNoThreads, EveryHostIsTriedAndTheSeriesEndsInsideTheCall)
{
#ifdef ZV_TEST_SANITIZED
  GTEST_SKIP() << "the address limit below cannot coexist with the sanitizer's shadow memory";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(series_without_room(), ::testing::ExitedWithCode(0), "");
}
