// Hostile answers against the client's limits: bodies without end and compressed bombs stop at the limit on
// decoded bytes, kept or consumed; an abort from a callback stops the transfer at once; a transfer without
// compression stores the bytes as the server sent them.
#include "client_fixture.h"
#include <algorithm>
#include <debug/tmv_logCapture.h>
#include <loopbackServer/loopback_hostile.h>

namespace httptest
{
namespace
{
// A consumer that counts what it is given and may abort its request at its first chunk.
class Consumer final : public IAsyncHTTPCallback
{
public:
  Consumer(std::shared_ptr<Result> r, bool abortAtFirst) : res(std::move(r)), abortAtFirst(abortAtFirst) {}
  void onRequestDone(RequestStatus status, int code, tmv::Span<const char> data, const StringMapView &) override
  {
    res->status = status;
    res->code = code;
    res->body.assign(data.begin(), data.end());
    res->done = true;
  }
  bool onResponseData(tmv::Span<const char> bytes) override
  {
    res->consumed += bytes.size();
    if (res->calls++ == 0 && abortAtFirst)
      abort_request(handle);
    return true;
  }
  void release() override { delete this; }
  RequestHandle handle = 0;

private:
  std::shared_ptr<Result> res;
  bool abortAtFirst;
};
} // namespace

class HostileAnswers : public HttpClientFixture
{
protected:
  void SetUp() override
  {
    HttpClientFixture::SetUp();
    loopback::route_hostile(server);
  }
};

TEST_F(HostileAnswers, BodiesStopAtTheLimitOnDecodedBytes)
{
  constexpr uint64_t LIMIT = 1 << 20;
  const char *const paths[] = {"/endless", "/endless-length", "/endless-chunked", "/gzip-bomb", "/deflate-bomb"};
  for (const char *path : paths)
    for (const bool consume : {false, true})
    {
      SCOPED_TRACE(std::string(path) + (consume ? " consumed" : " kept"));
      LogCapture log;
      const std::string url = server.url(path);
      AsyncRequestParams p = get(url);
      p.maxResponseSize = LIMIT;
      p.limitConsumedBytes = consume;
      std::shared_ptr<Result> r = send(p, nullptr, consume);
      // Every poll returns, and what the transfer decoded never passes the limit.
      int polls = 0;
      int longestPollMs = 0;
      for (const int deadline = get_time_msec() + 20000; !r->done && get_time_msec() < deadline; polls++)
      {
        const int start = get_time_msec();
        poll();
        longestPollMs = std::max(longestPollMs, get_time_msec() - start);
        EXPECT_LE(r->consumed, LIMIT);
        sleep_msec(1);
      }
      ASSERT_TRUE(r->done);
      EXPECT_EQ(r->status, RequestStatus::FAILED);
      EXPECT_LE((consume ? r->consumed : r->body.size()), LIMIT);
      EXPECT_GT((consume ? r->consumed : r->body.size()), LIMIT / 2) << "the body was read up to its limit";
      EXPECT_EQ(log.count("exceeded maximum limit of 1048576 bytes. Request aborted"), 1);
      EXPECT_GE(polls, 1);
      // Generous: a poll takes what has arrived and returns, it does not run the transfer to its end.
      EXPECT_LT(longestPollMs, 5000);
    }
}

TEST_F(HostileAnswers, AnAbortFromACallbackStopsTheTransferAtOnce)
{
  auto r = std::make_shared<Result>();
  const std::string url = server.url("/endless");
  AsyncRequestParams p = get(url);
  Consumer *c = new Consumer(r, true);
  p.callback = c;
  c->handle = async_request(p);
  ASSERT_NE(c->handle, 0);
  ASSERT_TRUE(wait({r.get()}));
  EXPECT_EQ(r->status, RequestStatus::ABORTED);
  EXPECT_EQ(r->calls, 1) << "no chunk reaches the callback after its abort";
}

TEST_F(HostileAnswers, WithoutCompressionTheBytesAreTheServers)
{
  const std::string url = server.url("/gzip-text");
  AsyncRequestParams plain = get(url);
  plain.allowCompression = false;
  auto raw = send(plain);
  ASSERT_TRUE(wait({raw.get()}));
  EXPECT_FALSE(server.requests().back().hasHeader("Accept-Encoding"));
  EXPECT_EQ(raw->body, loopback::compressed("plain text", "gzip"));
  auto decoded = send(get(url));
  ASSERT_TRUE(wait({decoded.get()}));
  EXPECT_TRUE(server.requests().back().hasHeader("Accept-Encoding"));
  EXPECT_EQ(decoded->body, "plain text");
}
} // namespace httptest
