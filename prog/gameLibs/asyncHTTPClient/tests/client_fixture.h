// The client against loopback servers (HTTP and HTTPS with the test CA as the client's CA bundle), with
// recording callbacks and a poll loop bounded by a generous deadline.
#pragma once
#include <asyncHTTPClient/asyncHTTPClient.h>
#include <atomic>
#include <gtest/gtest.h>
#include <loopbackServer/loopback_server.h>
#include <map>
#include <memory>
#include <mutex>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <perfMon/tmv_refClock.h>
#include <stdlib.h>
#include <string>
#include <util/tmv_delayedAction.h>

namespace httptest
{
using namespace httprequests;

struct Result
{
  std::atomic<bool> done{false};
  RequestStatus status = RequestStatus::SUCCESS;
  int code = -1;
  std::string body, ip;
  std::map<std::string, std::string> headers;
  int headerReports = 0;
  std::map<std::string, std::string> reportedHeaders; // of the last onHttpHeadersResponse
  uint64_t consumed = 0;
  int calls = 0;
  bool deliveredOnMain = false;
};

class Recorder final : public IAsyncHTTPCallback
{
public:
  explicit Recorder(std::shared_ptr<Result> r, bool consume = false) : res(std::move(r)), consume(consume) {}
  void onRequestDone(RequestStatus status, int code, tmv::Span<const char> data, const StringMapView &h) override
  {
    res->status = status;
    res->code = code;
    res->body.assign(data.begin(), data.end());
    for (const auto &p : h)
      res->headers[std::string(p.first)] = std::string(p.second);
    res->deliveredOnMain = is_main_thread();
    res->calls++;
    res->done = true;
  }
  void onConnectionInfo(const char *ip) override { res->ip = ip; }
  void onHttpHeadersResponse(const StringMapView &h) override
  {
    res->headerReports++;
    res->reportedHeaders.clear();
    for (const auto &p : h)
      res->reportedHeaders[std::string(p.first)] = std::string(p.second);
  }
  bool onResponseData(tmv::Span<const char> bytes) override
  {
    if (consume)
      res->consumed += bytes.size();
    return consume;
  }
  void release() override { delete this; }

private:
  std::shared_ptr<Result> res;
  bool consume;
};

class HttpClientFixture : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    std::string tmpl = "/tmp/http_client_certs_" + std::string(6, 'X'); // mkdtemp's template
    certDir = mkdtemp(tmpl.data());
    ASSERT_TRUE(certs.make(certDir)) << certs.error;
  }
  static void TearDownTestSuite() { system(("rm -rf '" + certDir + "'").c_str()); }

  void SetUp() override
  {
    init_main_thread_id();
    measure_cpu_freq();
    InitAsyncParams p;
    p.caBundleFile = certs.caCert.c_str();
    init_async(p);
    ASSERT_TRUE(server.start()) << server.lastError();
  }
  void TearDown() override
  {
    shutdown_async();
    perform_delayed_actions();
    server.stop();
  }

  // A request with a recorder; the handle goes to *handle when given.
  std::shared_ptr<Result> send(AsyncRequestParams p, RequestHandle *handle = nullptr, bool consume = false)
  {
    auto r = std::make_shared<Result>();
    p.callback = new Recorder(r, consume);
    const RequestHandle h = async_request(p);
    EXPECT_NE(h, 0);
    if (handle)
      *handle = h;
    return r;
  }
  static AsyncRequestParams get(const std::string &url)
  {
    AsyncRequestParams p;
    p.url = url.c_str();
    p.reqType = HTTP_GET;
    return p;
  }
  // Polls until every result is in (at most 20 s).
  static bool wait(std::initializer_list<const Result *> results)
  {
    const int deadline = get_time_msec() + 20000;
    for (;;)
    {
      bool all = true;
      for (const Result *r : results)
        all = all && r->done;
      if (all)
        return true;
      if (get_time_msec() > deadline)
        return false;
      poll();
      sleep_msec(1);
    }
  }
  // A port that nothing listens on.
  static int closed_port()
  {
    loopback::Server s;
    EXPECT_TRUE(s.start());
    const int port = s.port();
    s.stop();
    return port;
  }

  static inline std::string certDir;
  static inline loopback::TestCerts certs;
  loopback::Server server;
};
} // namespace httptest
