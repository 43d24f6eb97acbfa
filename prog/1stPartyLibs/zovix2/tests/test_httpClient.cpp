/*
 * Exercises ZvHttp's blocking and callback-driven requests against an HTTP server that runs inside
 * the test process. A test adds the routes it needs, sends requests, and then checks both sides:
 * what the caller or callback received, and what the server recorded. Callback tests wait for the
 * end event before they read the recorded events, because the request runs on while the test
 * continues. The client is one shared instance, so a test that changes its settings restores them
 * or destroys it.
 */
#include "zv_test_support.h"
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_system.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using loopback::Request;
using loopback::Response;

namespace
{
// A new fixture is built for each test, so routes and recorded requests start empty. The client
// outlives the fixture and has to be fetched again each time, since one test destroys it.
class HttpClient : public ::testing::Test
{
protected:
  // A failed ASSERT here makes googletest skip the test body, so no test runs without a listening
  // server.
  void SetUp() override
  {
    http = ZvHttp::self();
    ASSERT_TRUE(server.start()) << server.lastError();
    server.route("/ok", [](const Request &) { return Response::text(200, "hello"); });
    server.route("/missing", [](const Request &) { return Response::text(404, "nothing here"); });
    server.route("/echo", [](const Request &r) { return Response::text(200, r.body); });
  }
  // Runs before the fixture's members are destroyed, so requests are stopped while the server
  // still exists.
  void TearDown() override { http->stopAll(); }

  ZvHttp *http = nullptr;
  loopback::Server server;
};

// The port is left at 0 in the bind, so the system picks a free one. getsockname has to read it
// before the close. The socket never listens, so a connection to the returned port finds nobody.
uint16_t closed_port()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The header lines of a request in arrival order, without the request line.
std::vector<std::string> head_lines(const Request &r)
{
  std::vector<std::string> out;
  // Skips the request line and its line end: for "GET / HTTP/1.1" the find gives 14 and pos starts
  // at 16. Each header line, the last included, must end in \r\n, because the loop steps two past
  // that mark.
  size_t pos = r.rawHead.find("\r\n") + 2;
  while (pos < r.rawHead.size())
  {
    const size_t e = r.rawHead.find("\r\n", pos);
    out.push_back(r.rawHead.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}
} // namespace

TEST_F(HttpClient, StatusDecidesBetweenAnswerAndError)
{
  // The old content shows whether a success replaces the buffer instead of appending to it, and -1
  // shows that code is written on success too.
  zv::bytes out = {'o', 'l', 'd'};
  int code = -1;
  EXPECT_TRUE(http->getSync(server.url("/ok"), out, code));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_EQ(code, 0);

  // Filled again, so that the failing call can be seen to leave the caller's buffer untouched.
  out = {'o', 'l', 'd'};
  EXPECT_FALSE(http->getSync(server.url("/missing"), out, code));
  EXPECT_EQ(code, 22);
  EXPECT_EQ(out, (zv::bytes{'o', 'l', 'd'}));

  // A partial answer is not the answer either.
  server.route("/file", [](const Request &r) { return Response::bytes(r, "0123456789"); });
  zvtest::RecordingCallback cb;
  http->get(server.url("/file"), {}, {{"Range", "bytes=2-5"}}, &cb);
  ASSERT_TRUE(cb.waitEnds(1));
  EXPECT_EQ(cb.outcome(), (std::vector<std::string>{"error 22", "end"}));
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=2-5");

  // A GET carries no body, so the echo is empty. An empty answer is still a success and must clear
  // the old text.
  std::string s = "keep";
  EXPECT_TRUE(http->getSync(server.url("/echo"), s));
  EXPECT_EQ(s, "");
}

TEST_F(HttpClient, AsyncCallbacksComeInOrderWithTheHeaderMap)
{
  server.route("/h", [](const Request &) {
    return Response::text(200, "body").header("X-Time", "Mon, 01 Jan 2024 12:34:56 GMT").header("X-Twice", "first").header("X-Twice", "second");
  });
  zvtest::RecordingCallback cb;
  const std::string url = server.url("/h");
  void *h = http->get(url, &cb);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(cb.waitEnds(1));
  const auto events = cb.eventList();
  // An ASSERT, because front() needs a non-empty list. Four is the start event plus the three of
  // outcome(), which leaves the start out.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "start " + url);
  EXPECT_EQ(cb.outcome(), (std::vector<std::string>{"headers", "response", "end"}));
  EXPECT_EQ(cb.body, "body");
  EXPECT_EQ(cb.headers["X-Time"], "Mon, 01 Jan 2024 12:34:56 GMT");
  // The map holds one value per name, so the later of two equal headers wins. The status line is
  // stored as a key of the same map.
  EXPECT_EQ(cb.headers["X-Twice"], "second");
  EXPECT_EQ(cb.headers.count("HTTP/1.1 200 OK"), 1u);
  EXPECT_TRUE(http->wait(h, 5000));
}

TEST_F(HttpClient, RefusalsFromTheCallback)
{
  zvtest::RecordingCallback noStart;
  noStart.allowStart = false;
  http->get(server.url("/ok"), &noStart);
  ASSERT_TRUE(noStart.waitEnds(1));
  EXPECT_EQ(noStart.outcome(), (std::vector<std::string>{"end"}));
  // Refusing at the start keeps the request off the wire altogether, and it ends without an error
  // event.
  EXPECT_EQ(server.requestCount(), 0u);

  zvtest::RecordingCallback noHeaders;
  noHeaders.allowHeaders = false;
  http->get(server.url("/ok"), &noHeaders);
  ASSERT_TRUE(noHeaders.waitEnds(1));
  // Here the headers had already arrived, yet neither a response nor an error follows the refusal,
  // only the end.
  EXPECT_EQ(noHeaders.outcome(), (std::vector<std::string>{"headers", "end"}));
}

TEST_F(HttpClient, ClosedPortIsAConnectionError)
{
  zv::bytes out;
  int code = 0;
  EXPECT_FALSE(http->getSync("http://127.0.0.1:" + std::to_string(closed_port()) + "/", out, code));
  EXPECT_EQ(code, 7);
}

TEST_F(HttpClient, ServerClosingMidBodyIsAnError)
{
  server.route("/cut", [](const Request &) {
    Response r = Response::text(200, std::string(1000, 'x'));
    // Far less than the 1000 bytes of the body, so the connection ends before the body is
    // complete.
    r.closeAfter = 100;
    return r;
  });
  zv::bytes out;
  int code = 0;
  EXPECT_FALSE(http->getSync(server.url("/cut"), out, code));
  EXPECT_EQ(code, 18);
}

TEST_F(HttpClient, LargeBodyArrivesWholeWithProgress)
{
  std::string big(5 << 20, '\0');
  // The first term repeats every 256 bytes, the second shifts the pattern by one every 8 KiB: byte
  // 0 is 0 and byte 8192 is 1. A lost or swapped 8 KiB block therefore shows up in the comparison.
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char(i * 131 + (i >> 13));
  server.route("/big", [&](const Request &) { return Response::text(200, big, "application/octet-stream"); });
  zvtest::RecordingCallback cb;
  http->get(server.url("/big"), &cb);
  ASSERT_TRUE(cb.waitEnds(1));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 5 MiB of binary data.
  EXPECT_TRUE(cb.body == big);
  ASSERT_FALSE(cb.progress.empty());
  EXPECT_EQ(cb.progress.back(), 100);
  // Equal neighbours pass: a percentage may be reported repeatedly but must not fall.
  EXPECT_TRUE(std::is_sorted(cb.progress.begin(), cb.progress.end()));
}

TEST_F(HttpClient, UnknownSizeReportsZeroPercent)
{
  server.route("/nolength", [](const Request &) {
    Response r = Response::text(200, std::string(300000, 'y'));
    // Without a length there is no total to take a percentage of, so each report has to be 0.
    r.noContentLength = true;
    return r;
  });
  zvtest::RecordingCallback cb;
  http->get(server.url("/nolength"), &cb);
  ASSERT_TRUE(cb.waitEnds(1));
  EXPECT_EQ(cb.body.size(), 300000u);
  for (int p : cb.progress)
    EXPECT_EQ(p, 0);
}

TEST_F(HttpClient, WireFormOfGetPostAndHead)
{
  zv::bytes out;
  ASSERT_TRUE(http->getSync(server.url("/ok?x=1"), {{"b", "2"}, {"a", "x y"}}, out));
  ASSERT_TRUE(http->postSync(server.url("/ok"), out));
  ASSERT_TRUE(http->postSync(server.url("/ok"), zv::bytes{'r', 'a', 'w'}, {{"content-type", "text/mine"}}, out));
  ASSERT_TRUE(http->postSync(server.url("/ok"), zv::bytes{'r', 'a', 'w'}, out));
  ZvHttp::HttpReq head(server.url("/ok"), {{"p", "1"}}, ZvHttp::HttpReq::HEAD, 0, 0, nullptr);
  head.send();

  const auto seen = server.requests();
  // Guards the indexing below. The calls block one after another, so the log is in call order.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/ok?x=1?a=x+y&b=2");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].body, "raw");
  EXPECT_EQ(seen[2].header("Content-Type"), "text/mine");
  // The lookup by name above ignores case; the raw text shows that the name goes out as the caller
  // spelled it.
  EXPECT_NE(seen[2].rawHead.find("\r\ncontent-type: text/mine\r\n"), std::string::npos);
  EXPECT_EQ(seen[3].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[4].method, "HEAD");
  // The parameter p=1 given to the HEAD request does not appear in the target.
  EXPECT_EQ(seen[4].target, "/ok");
  for (const Request &r : seen)
  {
    EXPECT_EQ(r.header("User-Agent"), "zovix2 lib");
    EXPECT_EQ(r.header("X-Client-Id"), ZvSystem::getSystemId());
  }

  // The suffix belongs to the shared client, so it is emptied again before other tests can see it.
  http->setUserAgentSuffix("Game Launcher");
  ASSERT_TRUE(http->getSync(server.url("/ok"), out));
  http->setUserAgentSuffix("");
  EXPECT_EQ(server.requests().back().header("User-Agent"), "zovix2 lib / Game Launcher");
}

TEST_F(HttpClient, HeaderLinesGoOutSortedAndTheMultipartBodyIsExact)
{
  zvtest::TempDir dir;
  ASSERT_TRUE(ZvFs::saveFile(dir / "f.bin", zv::bytes{'\x01', '\x02', '\x03'}));
  ZvFormData form;
  form["a"] = "x";
  form["f"] = ZvPath(dir / "f.bin");
  zv::bytes out;
  ASSERT_TRUE(http->postSync(server.url("/ok"), form,
    {{"b-lower", "1"}, {"Accept", "text/x"}, {"Content-Type", "text/caller"}, {"Zeta", "z"}, {"X-Aa", "q"}}, out));

  const Request r = server.requests().at(0);
  // Leaves out four headers that are not under test here. The rest is compared as a whole list, so
  // order, duplicates and extra lines all count.
  std::vector<std::string> ours;
  for (const std::string &line : head_lines(r))
    if (line.rfind("Host:", 0) != 0 && line.rfind("User-Agent:", 0) != 0 && line.rfind("Accept-Encoding:", 0) != 0 &&
        line.rfind("Content-Length:", 0) != 0)
      ours.push_back(line);
  const std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string boundary = type.substr(prefix.size());
  // Byte order puts capitals before small letters, hence Zeta ahead of b-lower. The caller's
  // Content-Type gives way to the multipart one, which must announce the boundary used in the
  // body.
  EXPECT_EQ(ours, (std::vector<std::string>{"Accept: text/x", "Content-Type: " + type, "X-Aa: q",
                    "X-Client-Id: " + ZvSystem::getSystemId(), "Zeta: z", "b-lower: 1"}));

  // The boundary is taken from the received header, so the body check also proves that both agree.
  // Each part opens with this line; the closing one has two more dashes.
  const std::string b = "--" + boundary + "\r\n";
  EXPECT_EQ(r.body, b + "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n" + b +
                      "Content-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n\x01\x02\x03\r\n--" +
                      boundary + "--\r\n");
}

TEST_F(HttpClient, LineBreaksInHeadersRefuseTheRequest)
{
  // The third value needs its explicit length of 3, as a plain C string would end at the zero
  // byte. The fourth puts the break in the name instead of the value.
  const zv::string_map bad[] = {{{"X-Evil", "a\r\nInjected: 1"}}, {{"X-Evil", "a\nb"}}, {{"X-Evil", zv::string("a\0b", 3)}},
    {{"X-Evil\r\nInjected", "1"}}};
  for (const auto &headers : bad)
  {
    zvtest::RecordingCallback cb;
    http->get(server.url("/ok"), {}, headers, &cb);
    ASSERT_TRUE(cb.waitEnds(1));
    EXPECT_EQ(cb.outcome(), (std::vector<std::string>{"error 43", "end"}));
  }

  zvtest::TempDir dir;
  ASSERT_TRUE(ZvSystem::setSystemIdPath(dir / "id"));
  // The system id is sent as the X-Client-Id header, so a line break in its file must stop the
  // request just as one in a caller's header does.
  ASSERT_TRUE(ZvFs::saveFile(dir / "id", zv::string("0123ABCD-4567-89EF-0000-00000000000A\r\nInjected: 1")));
  zv::bytes out;
  int code = 0;
  EXPECT_FALSE(http->getSync(server.url("/ok"), out, code));
  EXPECT_EQ(code, 43);
  zvtest::reset_system_id();
  // Covers all five requests of this test: none of them reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClient, RedirectsStayOnWebSchemesAndAreBounded)
{
  server.route("/to-ok", [](const Request &) { return Response::redirect(302, "/ok"); });
  server.route("/to-file", [](const Request &) { return Response::redirect(302, "file:///etc/passwd"); });
  server.route("/loop", [](const Request &) { return Response::redirect(302, "/loop"); });
  zv::bytes out;
  int code = 0;
  EXPECT_TRUE(http->getSync(server.url("/to-ok"), out, code));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_FALSE(http->getSync(server.url("/to-file"), out, code));
  EXPECT_EQ(code, 1);
  // Drops the earlier requests so that the count below is the loop's alone: the first request plus
  // ten followed redirects make 11, and the next redirect fails.
  server.clearRequests();
  EXPECT_FALSE(http->getSync(server.url("/loop"), out, code));
  EXPECT_EQ(code, 47);
  EXPECT_EQ(server.requestCount(), 11u);
  EXPECT_FALSE(http->getSync("file:///etc/passwd", out, code));
  EXPECT_EQ(code, 1);
}

TEST_F(HttpClient, HandlesOfMadeAndStartedRequests)
{
  EXPECT_FALSE(http->wait(nullptr, 1000));
  EXPECT_FALSE(http->cancel(nullptr));
  EXPECT_FALSE(http->send(nullptr));

  zvtest::RecordingCallback cb;
  void *h = http->createGet(server.url("/ok"), &cb);
  // A request that was made but not sent can be neither waited for nor cancelled, and nothing has
  // reached the server.
  EXPECT_FALSE(http->wait(h, 0));
  EXPECT_FALSE(http->cancel(h));
  EXPECT_EQ(server.requestCount(), 0u);
  ASSERT_TRUE(http->send(h));
  // Capturing starts after the first send, so the message found must come from the second.
  zvtest::LogCapture log;
  EXPECT_FALSE(http->send(h));
  EXPECT_TRUE(log.has("Attempt to start already running HTTP request"));
  EXPECT_TRUE(http->wait(h, -1));
  EXPECT_TRUE(cb.waitEnds(1));
  EXPECT_TRUE(http->cancel(h)); // ended, still held: nothing changes
  EXPECT_FALSE(http->send(h));
  // A single run of events: the refused sends and the late cancel added none.
  EXPECT_EQ(cb.outcome(), (std::vector<std::string>{"headers", "response", "end"}));
  EXPECT_FALSE(http->setSSLCertificate(h, {'x'}));
}

TEST_F(HttpClient, CancelInTheMiddleOfABody)
{
  server.route("/slow", [](const Request &) {
    // 200 pieces of 1000 bytes, 50 ms apart, take about ten seconds, so a cancel after the first
    // data falls inside the body.
    Response r = Response::text(200, std::string(200000, 'z'));
    r.dripBytes = 1000;
    r.dripIntervalMs = 50;
    return r;
  });
  zvtest::RecordingCallback cb;
  void *h = http->get(server.url("/slow"), &cb);
  ASSERT_TRUE(cb.waitData());
  EXPECT_TRUE(http->cancel(h));
  ASSERT_TRUE(cb.waitEnds(1));
  // onHttpEnd runs before the request's thread is done with it: only then does wait answer at once.
  EXPECT_TRUE(http->wait(h, 30000));
  EXPECT_TRUE(http->wait(h, 0));
  EXPECT_EQ(cb.outcome().back(), "end");
  EXPECT_EQ(cb.codes, (std::vector<int>{42}));
  EXPECT_EQ(cb.responses, 0);
}

TEST_F(HttpClient, DripBelowTheLowSpeedLimitIsATimeOut)
{
  server.route("/drip", [](const Request &) {
    // One byte every 200 ms is 5 bytes a second, so the whole body would need about 20 seconds.
    Response r = Response::text(200, std::string(100, 'd'));
    r.dripBytes = 1;
    r.dripIntervalMs = 200;
    return r;
  });
  zvtest::RecordingCallback cb;
  http->getTimeout(server.url("/drip"), {}, 0, 0, 1, &cb);
  ASSERT_TRUE(cb.waitEnds(1));
  EXPECT_EQ(cb.codes, (std::vector<int>{28}));
}

TEST_F(HttpClient, StopAllEndsEveryRunningRequest)
{
  server.route("/endless", [](const Request &) {
    // At 1000 bytes every 100 ms this lasts about 100 seconds, so all three requests are still
    // running when stopAll is called.
    Response r = Response::text(200, std::string(1000000, 'e'));
    r.dripBytes = 1000;
    r.dripIntervalMs = 100;
    return r;
  });
  zvtest::RecordingCallback cbs[3];
  void *handles[3];
  for (int i = 0; i < 3; i++)
    handles[i] = http->get(server.url("/endless"), &cbs[i]);
  for (auto &cb : cbs)
    ASSERT_TRUE(cb.waitData());
  http->stopAll();
  for (auto &cb : cbs)
  {
    // The zero wait demands that each end event was delivered before stopAll returned.
    EXPECT_TRUE(cb.waitEnds(1, 0));
    EXPECT_EQ(cb.codes, (std::vector<int>{42}));
  }
  EXPECT_FALSE(http->wait(handles[0], 0)); // no handle is valid after a stop-all
  http->stopAll();                         // nothing running: returns at once
}

TEST_F(HttpClient, FreshClientAfterDestruction)
{
  // Each value differs from the default checked below, so a setting carried over to the new client
  // would fail the test.
  http->connectTimeoutSec = 3;
  http->timeoutSec = 4;
  http->verbose = true;
  http->setCaFile("*", "/nowhere");
  http->setUserAgentSuffix("s");
  ZvHttp::destroySelf();
  // The old pointer is dead after destroySelf, and TearDown uses this member too, so it has to be
  // replaced.
  http = ZvHttp::self();
  EXPECT_EQ(http->connectTimeoutSec, 15u);
  EXPECT_EQ(http->timeoutSec, 0u);
  EXPECT_FALSE(http->verbose);
  EXPECT_TRUE(http->caFiles.empty());
  EXPECT_EQ(http->getUserAgentSuffix(), "");
  zv::bytes out;
  EXPECT_TRUE(http->getSync(server.url("/ok"), out));
}
