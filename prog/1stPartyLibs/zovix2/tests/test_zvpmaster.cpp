/*
 * Drives a two-step download against a loopback server: a query to a service returns an MD5 digest
 * and a URL, then the file at that URL is fetched and compared with the digest. A failed download
 * leads to a new query that lists the failed URLs as ignore[n] parameters, while a failed query or
 * an unusable answer moves on to the next fallback host. The fixture scripts the service's
 * answers, and a recorder notes the requests started and the final outcome. Tests compare that
 * outcome with the requests the server saw, which shows both the result and how many attempts it
 * took. Codes such as 78, 42 and 63 end the fetch without a retry.
 */
#include "zv_seriesRecorder.h"
#include "zv_test_support.h"
#include <loopbackServer/loopback_hostile.h>
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_zvpmaster.h>
#include <debug/tmv_fatal.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using loopback::Request;
using loopback::Response;
using Events = std::vector<std::string>;

namespace
{
const std::string HELLO_MD5 = "5d41402abc4b2a76b9719d911017c592"; // MD5 of "hello"
// Well formed as a digest, so an answer carrying it is accepted and the failure comes only when
// the file is compared.
const std::string OTHER_MD5 = "00000000000000000000000000000000";

// Counts destructions in a counter that outlives the object. Fetches are created with new and free
// themselves when they end, so the tests do not delete a started one.
class TrackedFetch : public ZvpmasterGetFile
{
public:
  TrackedFetch(int retries, const zv::string_vector &hosts, std::atomic<int> &gone) :
    ZvpmasterGetFile(retries, hosts, ""), destroyed(gone)
  {
  }
  ~TrackedFetch() override { destroyed++; }
  std::atomic<int> &destroyed;
};

std::string percent_decode(const std::string &s)
{
  std::string out;
  // "a%2fb+c" becomes "a/b c". A percent sign without two characters after it is copied as it
  // stands, and non-hex digits after one make std::stoi throw.
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '%' && i + 2 < s.size())
    {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    else
      out += s[i] == '+' ? ' ' : s[i];
  return out;
}

// The parameters of a query, values decoded.
zv::string_map query_params(const Request &r)
{
  zv::string_map out;
  size_t pos = 0;
  while (pos < r.query.size())
  {
    size_t amp = r.query.find('&', pos);
    if (amp == std::string::npos)
      amp = r.query.size();
    const std::string part = r.query.substr(pos, amp - pos);
    const size_t eq = part.find('=');
    // Without "=" the whole part becomes the name and the value is empty. Names are not decoded,
    // so "ignore[0]" is found only if the brackets were sent as they are. A repeated name keeps
    // its last value.
    out[part.substr(0, eq)] = eq == std::string::npos ? "" : percent_decode(part.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

// Holds one server, two addresses that refuse connections on the same port, and the recorder for a
// test's main fetch. A test that runs several fetches uses a local recorder for the others,
// because TearDown allows cb at most one end.
class ManifestFetch : public ::testing::Test
{
protected:
  void SetUp() override
  {
    http = ZvHttp::self();
    // 127.0.0.2 and 127.0.0.3 stand for hosts that refuse the service's port.
    std::string why;
    ASSERT_TRUE(loopback::start_on_one_port({{&server, "127.0.0.1"}}, why, nullptr,
      {{&refused[0], "127.0.0.2"}, {&refused[1], "127.0.0.3"}})) << why;
    // The service answers from the script, repeating its last line when the script runs out.
    server.route("/svc", [this](const Request &) {
      std::lock_guard<std::mutex> g(scriptLock);
      // With two lines in the script the answers are first, second, second and so on. The index
      // keeps growing, and std::min holds it at the last line. The lock is needed because the
      // route and the test run on different threads.
      const std::string a = script.empty() ? "NOITEM" : script[std::min(nextAnswer++, script.size() - 1)];
      return Response::text(200, a);
    });
    server.route("/f/hello", [](const Request &) { return Response::text(200, "hello").header("X-File", "one"); });
    server.route("/f/cut", [](const Request &) {
      Response r = Response::text(200, "hello");
      // Two of the five body bytes are sent before the connection closes.
      r.closeAfter = 2;
      return r;
    });
    server.route("/f/slow", [](const Request &) {
      Response r = Response::text(200, "hello");
      // 20 s is far beyond what the tests need, so a request to this route is still open when it
      // is stopped or times out.
      r.delayMs = 20000;
      return r;
    });
  }
  void TearDown() override
  {
    // Requests are stopped first, while the server and the recorder they report to still exist.
    http->stopAll();
    server.stop();
    EXPECT_LE(cb.endCount(), 1);
  }

  void answers(const std::vector<std::string> &lines)
  {
    std::lock_guard<std::mutex> g(scriptLock);
    script = lines;
    // A new script starts from its first line, however many answers the previous one gave.
    nextAnswer = 0;
  }
  std::string answer(const std::string &hash, const std::string &path) { return hash + "\n" + server.url(path) + "\n"; }
  std::string svc() const { return server.url("/svc"); }

  // Runs one fetch to its end.
  void fetch(int maxRetries, const zv::string_vector &hosts = {}, const std::string &service = "")
  {
    // The object owns itself once started, so the pointer is not used after get().
    auto *f = new TrackedFetch(maxRetries, hosts, destroyed);
    ASSERT_NE(f->get(service.empty() ? svc() : service, {{"item", "x"}}, &cb), nullptr);
    ASSERT_TRUE(cb.waitEnd());
    http->stopAll();
    // Zero would mean a leaked fetch, two a double delete.
    EXPECT_EQ(destroyed.load(), 1);
  }
  // The matching requests keep the order of the server's list, so an index is the number of the
  // attempt.
  std::vector<Request> requestsTo(const std::string &path)
  {
    std::vector<Request> out;
    for (const Request &r : server.requests())
      if (r.path == path)
        out.push_back(r);
    return out;
  }

  ZvHttp *http = nullptr;
  loopback::Server server;
  loopback::RefusedPort refused[2];
  zvtest::SeriesRecorder cb;
  std::atomic<int> destroyed{0};
  std::mutex scriptLock;
  std::vector<std::string> script;
  size_t nextAnswer = 0;
};
} // namespace

TEST_F(ManifestFetch, DeliversTheCheckedFileWithItsHeaders)
{
  // Digests compare without regard to case.
  for (const std::string &hash : {HELLO_MD5, std::string("5D41402ABC4B2A76B9719D911017C592")})
  {
    zvtest::SeriesRecorder rec;
    answers({answer(hash, "/f/hello")});
    server.clearRequests();
    // The fallback address refuses connections. The two starts expected below show that it is not
    // tried while the service answers.
    auto *f = new ZvpmasterGetFile(5, "127.0.0.2");
    ASSERT_NE(f->get(svc(), {{"item", "x"}}, &rec), nullptr);
    ASSERT_TRUE(rec.waitEnd()) << hash;
    http->stopAll();

    const std::string file = server.url("/f/hello");
    EXPECT_EQ(rec.starts(), (Events{svc(), file})) << hash;
    EXPECT_EQ(rec.outcome(), (Events{"headers " + file, "response " + file, "end"})) << hash;
    EXPECT_EQ(rec.body, "hello");
    EXPECT_EQ(rec.headers["X-File"], "one");
    // Progress comes from the download only.
    EXPECT_FALSE(rec.progressUrls.empty());
    for (const std::string &u : rec.progressUrls)
      EXPECT_EQ(u, file);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "item=x");
    // The query parameters belong to the service and must not be passed on to the file's URL.
    EXPECT_EQ(reqs[1].query, "");
  }
}

TEST_F(ManifestFetch, WrongHashOnEveryAttemptEndsWith102)
{
  zvtest::LogCapture log;
  answers({answer(OTHER_MD5, "/f/hello")});
  fetch(5);
  const std::string file = server.url("/f/hello");
  // Five retries come on top of the first attempt, and each attempt is one query plus one
  // download, hence six of both.
  EXPECT_EQ(requestsTo("/svc").size(), 6u);
  EXPECT_EQ(requestsTo("/f/hello").size(), 6u);
  EXPECT_EQ(cb.outcome(), (Events{"error " + file + " 102", "end"}));
  EXPECT_EQ(log.count(file + " hash " + HELLO_MD5 + " doesn't match with " + OTHER_MD5), 6u);
  // Every repeated query carries the one failed location.
  const auto queries = requestsTo("/svc");
  EXPECT_EQ(query_params(queries[0]), (zv::string_map{{"item", "x"}}));
  // The same URL failing again is not added twice: even the sixth query has ignore[0] and no
  // ignore[1].
  for (size_t i = 1; i < queries.size(); i++)
    EXPECT_EQ(query_params(queries[i]), (zv::string_map{{"ignore[0]", file}, {"item", "x"}}));
}

TEST_F(ManifestFetch, FailedLocationsGoBackInByteOrder)
{
  zvtest::LogCapture log;
  // b fails first, then a; the ignore list is sorted whichever failed first.
  answers({answer(HELLO_MD5, "/f/b"), answer(HELLO_MD5, "/f/a"), answer(HELLO_MD5, "/f/hello")});
  fetch(5);
  EXPECT_EQ(cb.outcome(), (Events{"headers " + server.url("/f/hello"), "response " + server.url("/f/hello"),
                            "end"}));
  const auto queries = requestsTo("/svc");
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(query_params(queries[1]), (zv::string_map{{"ignore[0]", server.url("/f/b")}, {"item", "x"}}));
  EXPECT_EQ(query_params(queries[2]),
    (zv::string_map{{"ignore[0]", server.url("/f/a")}, {"ignore[1]", server.url("/f/b")}, {"item", "x"}}));
  EXPECT_EQ(log.count("An error 22 occurred (HTTP response code said error), retrying"), 2u);
}

TEST_F(ManifestFetch, ServerClosingMidBodyIsRetried)
{
  zvtest::LogCapture log;
  answers({answer(HELLO_MD5, "/f/cut"), answer(HELLO_MD5, "/f/hello")});
  // One retry is just enough: the cut download uses the first attempt and the whole file the
  // second.
  fetch(1);
  EXPECT_EQ(cb.body, "hello");
  EXPECT_EQ(cb.outcome().back(), "end");
  EXPECT_TRUE(log.has("An error 18 occurred ("));
  EXPECT_EQ(query_params(requestsTo("/svc")[1]).at("ignore[0]"), server.url("/f/cut"));
}

TEST_F(ManifestFetch, NoItemEndsAtOnce)
{
  zvtest::LogCapture log;
  answers({"NOITEM and more"});
  // The fallback host would answer, so the single request shows that NOITEM is final and not a
  // failure to work around. The text after the word does not matter.
  fetch(5, {"127.0.0.1"});
  EXPECT_EQ(cb.outcome(), (Events{"error " + svc() + " 78", "end"}));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_FALSE(log.has("fallback"));
}

TEST_F(ManifestFetch, MalformedAnswersEndWith101)
{
  const std::string file = server.url("/f/hello");
  // Each entry breaks one rule of the form "digest, line feed, http or https URL". substr(1) drops
  // a digit to leave 31, while "zz" with substr(2) keeps the length at 32 and spoils only the
  // characters.
  const std::vector<std::pair<const char *, std::string>> cases = {
    {"empty", ""},
    {"one line", HELLO_MD5},
    {"CR LF line ends", HELLO_MD5 + "\r\n" + file + "\r\n"},
    {"31-digit hash", HELLO_MD5.substr(1) + "\n" + file},
    {"non-hex hash", "zz" + HELLO_MD5.substr(2) + "\n" + file},
    {"ftp URL", HELLO_MD5 + "\nftp://127.0.0.1/f/hello"},
    {"other scheme starting with http", HELLO_MD5 + "\nhttpx://127.0.0.1/f/hello"},
    {"scheme alone", HELLO_MD5 + "\nhttps://"},
    {"CR in the URL", HELLO_MD5 + "\n" + file + "\r"},
    {"blank line between", HELLO_MD5 + "\n\n" + file},
  };
  for (const auto &c : cases)
  {
    zvtest::LogCapture log;
    zvtest::SeriesRecorder rec;
    answers({c.second});
    server.clearRequests();
    // Three retries are allowed, yet one request is expected below: retries are for failed
    // downloads, not for bad answers.
    ASSERT_NE((new ZvpmasterGetFile(3))->get(svc(), {}, &rec), nullptr);
    ASSERT_TRUE(rec.waitEnd()) << c.first;
    http->stopAll();
    EXPECT_EQ(rec.outcome(), (Events{"error " + svc() + " 101", "end"})) << c.first;
    EXPECT_TRUE(log.has("Unexpected answer from " + svc())) << c.first;
    EXPECT_TRUE(log.has("Couldn't work with " + svc() + ", no fallback left")) << c.first;
    EXPECT_EQ(server.requestCount(), 1u) << c.first;
  }
}

TEST_F(ManifestFetch, UnusableAnswerAsksTheNextHost)
{
  zvtest::LogCapture log;
  answers({"garbage", answer(HELLO_MD5, "/f/hello")});
  // "localhost" reaches the same server under another name, so the second query gets the script's
  // second line and can be told apart in the list of starts.
  fetch(1, {"localhost"});
  EXPECT_TRUE(log.has("Unexpected answer from " + svc()));
  EXPECT_TRUE(log.has("Couldn't work with " + svc() + ", doing fallback call"));
  EXPECT_EQ(cb.starts(), (Events{svc(), server.url("/svc", "localhost"), server.url("/f/hello")}));
  EXPECT_EQ(cb.body, "hello");
}

TEST_F(ManifestFetch, SingleLineRepeatDoesNotReuseTheOldLocation)
{
  // The second answer has a digest but no URL. If the URL of the first one were kept, /f/missing
  // would be requested again instead of ending with 101.
  answers({answer(HELLO_MD5, "/f/missing"), HELLO_MD5});
  fetch(5);
  EXPECT_EQ(cb.outcome(), (Events{"error " + svc() + " 101", "end"}));
  EXPECT_EQ(requestsTo("/f/missing").size(), 1u);
}

TEST_F(ManifestFetch, QueryFailuresMoveThroughTheHosts)
{
  answers({answer(HELLO_MD5, "/f/hello")});
  fetch(1, {"127.0.0.3", "127.0.0.1"}, server.url("/svc", "127.0.0.2"));
  EXPECT_EQ(cb.body, "hello");
  // Two refused queries, one that is answered and the download make four starts. Changing hosts
  // does not use up the single retry, or the third host would not be reached.
  EXPECT_EQ(cb.starts().size(), 4u);

  zvtest::SeriesRecorder lost;
  ASSERT_NE((new ZvpmasterGetFile(1))->get(server.url("/svc", "127.0.0.2"), {}, &lost), nullptr);
  ASSERT_TRUE(lost.waitEnd());
  // With no other host to try, the connection error itself is passed on.
  EXPECT_EQ(lost.outcome(), (Events{"error " + server.url("/svc", "127.0.0.2") + " 7", "end"}));
}

TEST_F(ManifestFetch, FallbackAddressKeepsTheServiceUrl)
{
  // The fallback IP only redirects the connection: the query keeps its URL and Host.
  answers({answer(HELLO_MD5, "/f/hello")});
  server.clearRequests();
  zvtest::SeriesRecorder rec;
  const std::string away = server.url("/svc", "127.0.0.2");
  // A string as second argument is an address to connect to, unlike the list of hosts used above,
  // which changes the URL. That is why the same URL is started twice: once directly and once
  // through the fallback.
  ASSERT_NE((new ZvpmasterGetFile(1, "127.0.0.1"))->get(away, {{"item", "x"}}, &rec), nullptr);
  ASSERT_TRUE(rec.waitEnd());
  http->stopAll();
  EXPECT_EQ(rec.body, "hello");
  EXPECT_EQ(rec.starts(), (Events{away, away, server.url("/f/hello")}));
  const std::vector<Request> queries = requestsTo("/svc");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].header("Host"), "127.0.0.2:" + std::to_string(server.port()));
}

TEST_F(ManifestFetch, StopDuringTheDownload)
{
  answers({answer(HELLO_MD5, "/f/slow")});
  auto *f = new TrackedFetch(5, {}, destroyed);
  ASSERT_NE(f->get(svc(), {}, &cb), nullptr);
  // Waiting until the server has the request makes sure that stop() hits the download and not the
  // query. The route's long delay also keeps the fetch alive, so f is still valid for the call.
  while (requestsTo("/f/slow").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(f->stop());
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/f/slow") + " 42", "end"}));
  // A stop is final: no second query follows, though five retries were left.
  EXPECT_EQ(requestsTo("/svc").size(), 1u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ManifestFetch, RefusedStartEndsTheFetch)
{
  answers({answer(HELLO_MD5, "/f/hello")});
  // The query is let through and only the download is refused, so the error names the file's URL.
  cb.refuseStart = [](const zv::string &u) { return u.find("/f/") != zv::string::npos; };
  fetch(5);
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/f/hello") + " 42", "end"}));
  EXPECT_TRUE(requestsTo("/f/hello").empty());

  zvtest::SeriesRecorder none;
  none.refuseStart = [](const zv::string &) { return true; };
  // Here the very first start is refused. The error must come at once, without going to the
  // fallback address.
  ASSERT_NE((new ZvpmasterGetFile(5, "127.0.0.1"))->get(svc(), {}, &none), nullptr);
  ASSERT_TRUE(none.waitEnd());
  EXPECT_EQ(none.outcome(), (Events{"error " + svc() + " 42", "end"}));
}

TEST_F(ManifestFetch, DownloadTimeOutCountsAsAFailedAttempt)
{
  answers({answer(HELLO_MD5, "/f/slow")});
  // This default is shared by all fetches and must be put back. The assertions inside fetch()
  // return only from that helper, so the reset below runs even when one fails.
  ZvpmasterGetFile::defaultTimeoutSec = 1;
  fetch(1);
  ZvpmasterGetFile::defaultTimeoutSec = 0;
  // One retry gives two downloads of about a second each. A time-out of a single download is
  // retried like any other failure and ends with 102.
  EXPECT_EQ(requestsTo("/f/slow").size(), 2u);
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/f/slow") + " 102", "end"}));
}

TEST_F(ManifestFetch, FilePastItsSizeIsNotFetchedAgain)
{
  loopback::route_hostile(server);
  for (const char *path : {"/endless", "/gzip-chunked", "/deflate"})
  {
    zvtest::SeriesRecorder rec;
    answers({answer(HELLO_MD5, path)});
    server.clearRequests();
    auto *f = new ZvpmasterGetFile(5);
    // The limit is 1 MiB. Going past it ends the fetch with 63 at once, since asking again would
    // bring the same oversized file.
    f->maxFileSize = 1 << 20;
    ASSERT_NE(f->get(svc(), {{"item", "x"}}, &rec), nullptr);
    ASSERT_TRUE(rec.waitEnd()) << path;
    http->stopAll();
    EXPECT_EQ(rec.outcome(), (Events{"error " + server.url(path) + " 63", "end"})) << path;
    EXPECT_EQ(requestsTo("/svc").size(), 1u) << path;
    EXPECT_EQ(requestsTo(path).size(), 1u) << path;
  }
}

TEST_F(ManifestFetch, ServiceAnswerPastItsSizeIsRefused)
{
  loopback::route_hostile(server);
  // No size limit is set here, so the service's answer has to have one of its own; without it this
  // endless reply would keep the query busy.
  fetch(5, {}, server.url("/endless-chunked"));
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/endless-chunked") + " 63", "end"}));
  EXPECT_EQ(requestsTo("/endless-chunked").size(), 1u);
}

TEST_F(ManifestFetch, AllAttemptsEndWithinTheFetchTime)
{
  // Each download drips for ever, and every query is answered: only the fetch's own limit ends it.
  loopback::route_hostile(server);
  for (const char *path : {"/drip", "/silent"})
  {
    zvtest::SeriesRecorder rec;
    zvtest::LogCapture log;
    answers({answer(HELLO_MD5, path)});
    server.clearRequests();
    auto *f = new ZvpmasterGetFile(5);
    // The limit covers queries and downloads together. When it runs out the result is 28 with no
    // retry, unlike the time-out of a single download, which counts as one failed attempt.
    f->fetchTimeoutSec = 2;
    ASSERT_NE(f->get(svc(), {{"item", "x"}}, &rec), nullptr);
    ASSERT_TRUE(rec.waitEnd()) << path;
    http->stopAll();
    EXPECT_EQ(rec.outcome(), (Events{"error " + server.url(path) + " 28", "end"})) << path;
    EXPECT_EQ(log.count("The fetch of " + svc() + " used up its 2 seconds"), 1u) << path;
    EXPECT_EQ(requestsTo(path).size(), 1u) << path;
  }
}

TEST_F(ManifestFetch, TheCallersShorterTimeOutHoldsWithinTheFetchTime)
{
  // The service answers after 3 s: a query given the fetch's 30 s instead of the caller's 1 s would get it.
  server.route("/svc-late", [this](const Request &) {
    Response r = Response::text(200, answer(HELLO_MD5, "/f/hello"));
    r.delayMs = 3000;
    return r;
  });
  auto *f = new ZvpmasterGetFile(5);
  f->fetchTimeoutSec = 30;
  ASSERT_NE(f->getTimeout(server.url("/svc-late"), {{"item", "x"}}, 0, 1, &cb), nullptr);
  ASSERT_TRUE(cb.waitEnd());
  http->stopAll();
  EXPECT_EQ(cb.outcome(), (Events{"error " + server.url("/svc-late") + " 28", "end"}));
  // Had the late answer been accepted, the file it names would have been requested.
  EXPECT_TRUE(requestsTo("/f/hello").empty());
}

TEST(ManifestFetchSetup, NonPositiveAttemptCountIsAsserted)
{
  // The handler is a plain function pointer, so its lambda cannot capture; a static variable is
  // reachable without that.
  static std::string seen;
  const auto prev = tsg_assertion_handler;
  tsg_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *,
                            const TamroSafeArg *, int) {
    seen = cond;
    return false;
  };
  // This fetch is never started and so will not free itself; the test has to delete it. The
  // handler's return lets the constructor finish after the failed condition.
  delete new ZvpmasterGetFile(0);
  // The handler is global, so the previous one is restored before the check, for the tests that
  // follow.
  tsg_assertion_handler = prev;
  EXPECT_EQ(seen, "maxRetries > 0");
}
