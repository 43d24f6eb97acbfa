// The client against hostile servers over HTTPS: an answer past its size limit, counted after content decoding,
// ends at the limit with 63 and one log line; a total time limit ends a drip and a silence; the memory such an
// answer takes stays bounded, measured in a child process.
#include "zv_certsSuite.h"
#include <childMemory/childMemory.h>
#include <freshChild/freshChild.h>
#include <loopbackServer/loopback_hostile.h>
#include <loopbackServer/loopback_server.h>
#include <zovix2/zv_http.h>
#include <gtest/gtest.h>
#include <stdlib.h>

using loopback::Request;
using loopback::Response;
using Events = std::vector<std::string>;

namespace
{
constexpr uint64_t LIMIT = 1 << 20;

class HttpLimits : public zvtest::CertsSuite
{
protected:
  void SetUp() override
  {
    CertsSuite::SetUp();
    http->setCaFile("127.0.0.1", ZvPath(certs->caCert));
    loopback::route_hostile(server);
    ASSERT_TRUE(server.startTls(loopback::TlsOptions::serving(certs->serverCert, certs->serverKey))) << server.lastError();
  }
  void TearDown() override
  {
    server.stop();
    CertsSuite::TearDown();
  }
  // One GET of the path with the limits; the calls after its start.
  Events fetch(const std::string &path, uint64_t limit, unsigned totalSec, std::string *body = nullptr)
  {
    zvtest::RecordingCallback cb;
    void *h = http->createGet(server.url(path), &cb);
    EXPECT_TRUE(http->setAnswerLimit(h, limit));
    EXPECT_TRUE(http->setTotalTimeout(h, totalSec));
    EXPECT_TRUE(http->send(h));
    // Limits apply to unstarted requests only.
    EXPECT_FALSE(http->setAnswerLimit(h, 0));
    EXPECT_FALSE(http->setTotalTimeout(h, 0));
    EXPECT_TRUE(cb.waitEnds(1, 120)) << path;
    if (body)
      *body = cb.body;
    return cb.outcome();
  }

  loopback::Server server;
};

// A child's fetch of one hostile answer within a limit of 8 MiB: "CODE PEAK_GROWTH_KB". Everything that makes
// threads comes after the fork of the measuring child.
FRESH_CHILD_BODY(hostile_fetch_peak)
{
  const std::string url = args.at(0), ca = args.at(1);
  int code = -1;
  const ChildMemory m = child_memory_of([&] {
    ZvHttp::self()->setCaFile("127.0.0.1", ZvPath(ca));
    zv::bytes out;
    ZvHttpSimpleCb cb(&out);
    ZvHttp::HttpReq req(url, ZvHttp::HttpReq::GET, 15, 60, &cb);
    req.maxAnswerSize = 8 << 20;
    req.send();
    code = cb.errorCode;
    return code == ZV_HTTP_ERROR_TOO_LARGE;
  });
  // The peak growth in KiB, for a refusal at the limit only.
  reply = m.result ? std::to_string(m.peakGrowthKb) : "error " + std::to_string(code);
  return m.ran && m.result;
}
} // namespace

TEST_F(HttpLimits, HostileAnswersEndInTheCallersError)
{
  struct Case
  {
    const char *path;
    unsigned totalSec;
    int code;
  } cases[] = {
    {"/endless", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/endless-chunked", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/gzip", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/gzip-chunked", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/deflate", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/deflate-chunked", 60, ZV_HTTP_ERROR_TOO_LARGE},
    {"/drip", 2, 28},
    {"/silent", 2, 28},
  };
  for (const Case &c : cases)
  {
    zvtest::LogCapture log;
    server.resetBytesServed();
    EXPECT_EQ(fetch(c.path, LIMIT, c.totalSec), (Events{"error " + std::to_string(c.code), "end"})) << c.path;
    const std::string refusal = "The answer of " + server.url(c.path) + " passed its limit of 1048576 bytes";
    EXPECT_EQ(log.count(refusal), c.code == ZV_HTTP_ERROR_TOO_LARGE ? 1u : 0u) << c.path;
    // The refusal ends the transfer: the server wrote no more than what the connection held.
    EXPECT_LT(server.bytesServed(), 64ull << 20) << c.path;
  }
}

TEST_F(HttpLimits, TheLimitCountsDecodedBytes)
{
  const std::string exact(LIMIT, 'a'), over(LIMIT + 1, 'a');
  struct Case
  {
    const char *path, *encoding;
    const std::string &text;
    bool passes;
  } cases[] = {
    {"/plain-exact", "", exact, true},
    {"/plain-over", "", over, false},
    {"/gzip-exact", "gzip", exact, true},
    {"/gzip-over", "gzip", over, false},
    {"/deflate-exact", "deflate", exact, true},
    {"/deflate-over", "deflate", over, false},
  };
  for (const Case &c : cases)
  {
    const std::string encoding = c.encoding;
    const std::string wire = encoding.empty() ? c.text : loopback::compressed(c.text, encoding);
    // Far below the limit on the wire, and above it decoded.
    if (!encoding.empty())
    {
      EXPECT_LT(wire.size(), LIMIT / 100);
    }
    server.route(c.path, [wire, encoding](const Request &) {
      Response r = Response::text(200, wire, "application/octet-stream");
      if (!encoding.empty())
        r.header("Content-Encoding", encoding);
      return r;
    });
    std::string body;
    const Events outcome = fetch(c.path, LIMIT, 60, &body);
    if (c.passes)
    {
      EXPECT_EQ(outcome, (Events{"headers", "response", "end"})) << c.path;
      EXPECT_EQ(body, c.text) << c.path;
    }
    else
      EXPECT_EQ(outcome, (Events{"error 63", "end"})) << c.path;
  }
  // Without a limit the whole answer comes, as before.
  std::string body;
  EXPECT_EQ(fetch("/gzip-over", 0, 60, &body), (Events{"headers", "response", "end"}));
  EXPECT_EQ(body.size(), over.size());
}

TEST_F(HttpLimits, RefusedAnswersTakeLittleMemory)
{
  for (const char *path : {"/endless", "/endless-chunked", "/gzip", "/deflate-chunked"})
  {
    const fresh_child::Result r = fresh_child::run("hostile_fetch_peak", {server.url(path), certs->caCert}, 120);
    ASSERT_TRUE(r.ok) << path << ": " << r.why << " " << r.reply;
    // A bound that only a body kept past its limit could pass.
    EXPECT_LT(atol(r.reply.c_str()), 300l << 10) << path;
  }
}
