// Requests as the server sees them, and results as the callbacks see them.
#include "client_fixture.h"
#include <debug/tmv_logCapture.h>

using namespace httptest;
using loopback::Request;
using loopback::Response;

TEST_F(HttpClientFixture, EachMethodSendsWhatTheServerSees)
{
  server.fallback([](const Request &r) { return Response::text(200, r.method + ":" + r.body); });
  const std::string url = server.url("/m");
  struct Case
  {
    HttpRequestType type;
    const char *body;
    const char *method;
    const char *answer;
  };
  const Case cases[] = {
    {HTTP_GET, "ignored", "GET", "GET:"},
    {HTTP_POST, "hello", "POST", "POST:hello"},
    {HTTP_POST, "", "POST", "POST:"},
    {HTTP_PUT, "put-body", "PUT", "PUT:put-body"},
    {HTTP_HEAD, "ignored", "HEAD", ""},
    {HTTP_DELETE, "ignored", "DELETE", "DELETE:"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.method);
    server.clearRequests();
    AsyncRequestParams p;
    p.url = url.c_str();
    p.reqType = c.type;
    p.postData = tmv::Span<const char>(c.body, strlen(c.body));
    p.headers = {{"X-One", "1"}, {"X-Two", "two"}};
    p.userAgent = "agent/1";
    auto r = send(p);
    ASSERT_TRUE(wait({r.get()}));
    EXPECT_EQ(r->status, RequestStatus::SUCCESS);
    EXPECT_EQ(r->code, 200);
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(r->ip, "127.0.0.1");
    const std::vector<Request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].header("X-One"), "1");
    EXPECT_EQ(seen[0].header("X-Two"), "two");
    EXPECT_EQ(seen[0].header("User-Agent"), "agent/1");
    const bool sendsBody = c.type == HTTP_POST || c.type == HTTP_PUT;
    EXPECT_EQ(seen[0].body, sendsBody ? c.body : "");
    // The body's length goes out once, after the caller's headers.
    size_t lengths = 0;
    for (size_t at = 0; (at = seen[0].rawHead.find("Content-Length:", at)) != std::string::npos; at++)
      lengths++;
    if (c.type == HTTP_POST && *c.body)
    {
      EXPECT_EQ(lengths, 1u);
      EXPECT_GT(seen[0].rawHead.find("Content-Length: 5"), seen[0].rawHead.find("X-Two: two"));
    }
  }
}

TEST_F(HttpClientFixture, ErrorCodesAreSuccessesAndHeadersAreParsed)
{
  server.route("/h",
    [](const Request &)
    {
      return Response::text(404, "missing")
        .header("X-Spaced", "   three ")
        .header("X-Empty", "   ")
        .header("X-Twice", "first")
        .header("X-Twice", "second")
        .header("x-twice", "lower");
    });
  auto r = send(get(server.url("/h")));
  ASSERT_TRUE(wait({r.get()}));
  EXPECT_EQ(r->status, RequestStatus::SUCCESS);
  EXPECT_EQ(r->code, 404);
  EXPECT_EQ(r->body, "missing");
  EXPECT_EQ(r->headers["X-Spaced"], "three ");
  EXPECT_EQ(r->headers.count("X-Empty"), 0u);
  EXPECT_EQ(r->headers["X-Twice"], "second");
  EXPECT_EQ(r->headers["x-twice"], "lower");
  EXPECT_EQ(r->headerReports, 1);

  // Without needResponseHeaders nothing is collected.
  AsyncRequestParams p = get(server.url("/h"));
  const std::string keep = server.url("/h");
  p.url = keep.c_str();
  p.needResponseHeaders = false;
  auto quiet = send(p);
  ASSERT_TRUE(wait({quiet.get()}));
  EXPECT_EQ(quiet->headerReports, 0);
  EXPECT_TRUE(quiet->headers.empty());

  // An interim 100 Continue block is dropped: only the final block is reported.
  AsyncRequestParams post;
  post.url = keep.c_str();
  post.headers = {{"Expect", "100-continue"}};
  post.postData = tmv::Span<const char>("body", 4);
  auto continued = send(post);
  ASSERT_TRUE(wait({continued.get()}));
  EXPECT_EQ(continued->code, 404);
  EXPECT_EQ(continued->headerReports, 1);
  EXPECT_EQ(continued->reportedHeaders["X-Spaced"], "three ");
  EXPECT_EQ(server.requests().back().body, "body");
}

TEST_F(HttpClientFixture, ResponseLimitAndConsumedBodies)
{
  server.route("/big", [](const Request &) { return Response::text(200, std::string(1500, 'x')); });
  const std::string url = server.url("/big");
  LogCapture log;
  AsyncRequestParams p = get(url);
  p.maxResponseSize = 1000;
  auto limited = send(p);
  auto consumed = send(p, nullptr, true);
  ASSERT_TRUE(wait({limited.get(), consumed.get()}));
  EXPECT_EQ(limited->status, RequestStatus::FAILED);
  EXPECT_LE(limited->body.size(), 1000u);
  EXPECT_EQ(log.count("exceeded maximum limit of 1000 bytes. Request aborted"), 1);
  EXPECT_EQ(consumed->status, RequestStatus::SUCCESS);
  EXPECT_EQ(consumed->body, "");
  EXPECT_EQ(consumed->consumed, 1500u);
}

TEST_F(HttpClientFixture, RedirectsReportTheFinalBlockAndRefuseBadTargets)
{
  server.route("/from", [](const Request &) { return Response::redirect(302, "/to").header("X-Hop", "1"); });
  server.route("/to", [](const Request &) { return Response::text(200, "arrived").header("X-Final", "1"); });
  server.route("/loop", [](const Request &) { return Response::redirect(302, "/loop"); });
  server.route("/file", [](const Request &) { return Response::redirect(302, "file:///etc/passwd"); });
  server.route("/guarded", [](const Request &) { return Response::redirect(302, "/to?secret=1"); });
  auto ok = send(get(server.url("/from")));
  auto loop = send(get(server.url("/loop")));
  auto file = send(get(server.url("/file")));
  AsyncRequestParams g = get(server.url("/guarded"));
  const std::string guardedUrl = server.url("/guarded");
  g.url = guardedUrl.c_str();
  std::string asked;
  g.redirectCheck = [&asked](const char *target)
  {
    asked = target;
    return false;
  };
  auto guarded = send(g);
  ASSERT_TRUE(wait({ok.get(), loop.get(), file.get(), guarded.get()}));
  EXPECT_EQ(ok->status, RequestStatus::SUCCESS);
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->headerReports, 1);
  EXPECT_EQ(ok->headers.count("X-Hop"), 0u);
  EXPECT_EQ(ok->headers["X-Final"], "1");
  EXPECT_EQ(loop->status, RequestStatus::FAILED);
  EXPECT_EQ(file->status, RequestStatus::FAILED);
  EXPECT_EQ(guarded->status, RequestStatus::FAILED);
  EXPECT_EQ(asked, server.url("/to?secret=1"));
  for (const Request &r : server.requests())
    EXPECT_EQ(r.query.find("secret"), std::string::npos) << "the refused target was never asked for";
}

TEST_F(HttpClientFixture, TlsVerificationAgainstTheTestCa)
{
  loopback::Server good, otherName;
  ASSERT_TRUE(good.startTls(loopback::TlsOptions::serving(certs.serverCert, certs.serverKey)));
  ASSERT_TRUE(otherName.startTls(loopback::TlsOptions::serving(certs.otherNameCert, certs.otherNameKey)));
  good.fallback([](const Request &r) { return Response::text(200, r.tls ? "tls" : "plain"); });
  otherName.fallback([](const Request &) { return Response::text(200, "x"); });
  good.route("/down", [this](const Request &) { return Response::redirect(302, server.url("/")); });
  auto ok = send(get(good.url("/")));
  auto wrongName = send(get(otherName.url("/")));
  auto downgrade = send(get(good.url("/down")));
  ASSERT_TRUE(wait({ok.get(), wrongName.get(), downgrade.get()}));
  EXPECT_EQ(ok->status, RequestStatus::SUCCESS);
  EXPECT_EQ(ok->body, "tls");
  EXPECT_EQ(wrongName->status, RequestStatus::FAILED);
  EXPECT_EQ(downgrade->status, RequestStatus::FAILED) << "https never follows a redirect to http";
  EXPECT_EQ(server.requestCount(), 0u);

  InitAsyncParams stranger;
  stranger.caBundleFile = certs.strangerCaCert.c_str();
  init_async(stranger);
  auto untrusted = send(get(good.url("/")));
  ASSERT_TRUE(wait({untrusted.get()}));
  EXPECT_EQ(untrusted->status, RequestStatus::FAILED);
  InitAsyncParams back;
  back.caBundleFile = certs.caCert.c_str();
  init_async(back);
}

TEST_F(HttpClientFixture, FailuresOfTheConnectionAndOfTheBody)
{
  server.route("/cut",
    [](const Request &)
    {
      Response r = Response::text(200, std::string(4000, 'c'));
      r.closeAfter = 100;
      return r;
    });
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  LogCapture log;
  auto refused = send(get(closed));
  auto cut = send(get(server.url("/cut")));
  ASSERT_TRUE(wait({refused.get(), cut.get()}));
  EXPECT_EQ(refused->status, RequestStatus::FAILED);
  EXPECT_EQ(refused->code, 0);
  EXPECT_EQ(cut->status, RequestStatus::FAILED);
  EXPECT_EQ(cut->code, 200);
  EXPECT_EQ(log.count("failed: Couldn't connect to server. times:"), 1);
}

TEST_F(HttpClientFixture, HeaderTextsWithLineBreaksAreRefused)
{
  const std::string url = server.url("/");
  struct Case
  {
    const char *name, *value, *agent;
  };
  const Case cases[] = {
    {"X-A\r\nX-B", "v", nullptr},
    {"X A", "v", nullptr},
    {"", "v", nullptr},
    {"X-A", "v\r\nInjected: 1", nullptr},
    {"X-A", "v\n", nullptr},
    {"X-A", "v", "agent\r\nInjected: 1"},
  };
  for (const Case &c : cases)
  {
    AsyncRequestParams p = get(url);
    p.headers = {{c.name, c.value}};
    p.userAgent = c.agent;
    Recorder *rec = new Recorder(std::make_shared<Result>());
    p.callback = rec;
    EXPECT_EQ(async_request(p), 0) << c.name << " / " << c.value;
    rec->release();
  }
  uint32_t queued = 0, active = 0;
  get_request_counts(queued, active);
  EXPECT_EQ(queued + active, 0u);
  EXPECT_TRUE(is_valid_header_name("Content-Type"));
  EXPECT_TRUE(is_valid_header_value("a: b; c=\"d\""));
}

TEST_F(HttpClientFixture, SecretsNeverReachTheLog)
{
  server.fallback([](const Request &) { return Response::text(200, "ok").header("Set-Cookie", "session=SETCOOKIE1"); });
  InitAsyncParams verbose;
  verbose.verboseDebug = true;
  init_async(verbose);
  LogCapture log;
  const std::string url = "http://user:URLPASS1@127.0.0.1:" + std::to_string(server.port()) + "/p?token=QUERYTOK1";
  AsyncRequestParams p;
  p.url = url.c_str();
  p.reqType = HTTP_POST;
  p.headers = {{"Authorization", "Bearer AUTHTOK1"}, {"Cookie", "c=COOKIE1"}};
  const std::string body = "user=a&password=BODYPASS1";
  p.postData = tmv::Span<const char>(body.data(), body.size());
  auto r = send(p);
  auto again = send(p); // the second request carries the cookie the first one got
  ASSERT_TRUE(wait({r.get(), again.get()}));
  init_async(InitAsyncParams{});
  EXPECT_EQ(r->status, RequestStatus::SUCCESS);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer AUTHTOK1");
  const std::vector<LogCapture::Line> lines = log.lines();
  EXPECT_GT(lines.size(), 10u);
  bool sawHidden = false;
  for (const LogCapture::Line &l : lines)
  {
    for (const char *secret : {"URLPASS1", "QUERYTOK1", "AUTHTOK1", "COOKIE1", "SETCOOKIE1", "BODYPASS1"})
      EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
    sawHidden = sawHidden || l.text.find("Authorization: <hidden>") != std::string::npos;
  }
  EXPECT_TRUE(sawHidden);
}
