// The driver: queue and connection limits, aborts, shutdown and delivery on the main thread.
#include "client_fixture.h"
#include <debug/tmv_logCapture.h>
#include <thread>
#include <vector>

using namespace httptest;
using loopback::Request;
using loopback::Response;

namespace
{
Response slow(const Request &)
{
  Response r = Response::text(200, "slow");
  r.delayMs = 150;
  return r;
}
} // namespace

TEST_F(HttpClientFixture, FortyRequestsStayWithinTheLimits)
{
  server.fallback(&slow);
  const std::string url = server.url("/s");
  std::vector<std::shared_ptr<Result>> results;
  for (int i = 0; i < 40; i++)
    results.push_back(send(get(url)));
  uint32_t queued = 0, active = 0;
  get_request_counts(queued, active);
  EXPECT_EQ(queued, 40u) << "nothing moves before a poll";
  poll();
  get_request_counts(queued, active);
  EXPECT_EQ(active, 33u);
  EXPECT_EQ(queued, 7u);
  uint32_t mostActive = active;
  for (const auto &r : results)
  {
    ASSERT_TRUE(wait({r.get()}));
    get_request_counts(queued, active);
    mostActive = std::max(mostActive, active);
    EXPECT_EQ(r->status, RequestStatus::SUCCESS);
    EXPECT_EQ(r->body, "slow");
  }
  EXPECT_EQ(mostActive, 33u);
  EXPECT_EQ(server.requestCount(), 40u);
  EXPECT_LE(server.maxOpenConnections(), 10u);
  EXPECT_GT(server.maxOpenConnections(), 1u);
}

TEST_F(HttpClientFixture, AbortsOfActiveAndQueuedRequests)
{
  server.fallback(&slow);
  const std::string url = server.url("/a");
  LogCapture log;
  // Aborted before any poll: moved into the engine, marked, delivered by the next poll.
  RequestHandle first = 0;
  auto early = send(get(url), &first);
  abort_request(first);
  EXPECT_FALSE(early->done);
  poll();
  EXPECT_TRUE(early->done);
  EXPECT_EQ(early->status, RequestStatus::ABORTED);
  // A stale handle only logs.
  abort_request(first);
  EXPECT_EQ(log.count("HTTP: trying to abort non-existent http request"), 1);

  // With 33 active, the 34th waits in the queue and its abort delivers at once.
  std::vector<std::shared_ptr<Result>> held;
  for (int i = 0; i < 33; i++)
    held.push_back(send(get(url)));
  poll();
  RequestHandle queuedHandle = 0, markedHandle = 0;
  auto queuedOne = send(get(url), &queuedHandle);
  abort_request(queuedHandle);
  EXPECT_TRUE(queuedOne->done);
  EXPECT_EQ(queuedOne->status, RequestStatus::ABORTED);
  EXPECT_EQ(queuedOne->code, 0);
  EXPECT_EQ(queuedOne->body, "");

  // A shutdown delivers SHUTDOWN to everything pending.
  shutdown_async();
  for (const auto &r : held)
  {
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->status, RequestStatus::SHUTDOWN);
  }
  uint32_t queued = 1, active = 1;
  get_request_counts(queued, active);
  EXPECT_EQ(queued + active, 0u);

  // ... except to a request already marked aborted; the client was built again for it.
  auto marked = send(get(url), &markedHandle);
  abort_request(markedHandle);
  EXPECT_FALSE(marked->done);
  shutdown_async();
  EXPECT_TRUE(marked->done);
  EXPECT_EQ(marked->status, RequestStatus::ABORTED);

  // The client comes back on the next request.
  server.fallback([](const Request &) { return Response::text(200, "back"); });
  auto after = send(get(url));
  ASSERT_TRUE(wait({after.get()}));
  EXPECT_EQ(after->body, "back");
  abort_all_requests(AbortMode::ABORT); // nothing left: nothing happens
}

TEST_F(HttpClientFixture, AWorkersPollIsDeliveredOnTheMainThread)
{
  server.fallback([](const Request &) { return Response::text(200, "w").header("X-K", "v"); });
  const std::string url = server.url("/w");
  auto mainOnly = send(get(url));
  AsyncRequestParams anyThread = get(url);
  anyThread.sendResponseInMainThreadOnly = false;
  auto onWorker = send(anyThread);
  std::thread worker(
    [&]
    {
      const int deadline = get_time_msec() + 20000;
      uint32_t queued = 1, active = 1;
      while ((queued || active || !onWorker->done) && get_time_msec() < deadline)
      {
        poll();
        sleep_msec(1);
        get_request_counts(queued, active);
      }
    });
  worker.join();
  EXPECT_TRUE(onWorker->done);
  EXPECT_FALSE(onWorker->deliveredOnMain);
  EXPECT_FALSE(mainOnly->done);
  perform_delayed_actions();
  ASSERT_TRUE(mainOnly->done);
  EXPECT_TRUE(mainOnly->deliveredOnMain);
  EXPECT_EQ(mainOnly->body, "w");
  EXPECT_EQ(mainOnly->headers["X-K"], "v");
  EXPECT_EQ(mainOnly->ip, "127.0.0.1");
}

TEST_F(HttpClientFixture, APollThreadDrivesTheTransfers)
{
  shutdown_async();
  InitAsyncParams p;
  p.caBundleFile = certs.caCert.c_str();
  p.usePollThread = true;
  init_async(p);
  server.fallback([](const Request &) { return Response::text(200, "t"); });
  const std::string url = server.url("/t");
  std::vector<std::shared_ptr<Result>> results;
  for (int i = 0; i < 5; i++)
    results.push_back(send(get(url)));
  const int deadline = get_time_msec() + 20000;
  auto allDone = [&]
  {
    for (const auto &r : results)
      if (!r->done)
        return false;
    return true;
  };
  while (!allDone() && get_time_msec() < deadline)
  {
    poll(); // only wakes the thread
    perform_delayed_actions();
    sleep_msec(1);
  }
  ASSERT_TRUE(allDone());
  for (const auto &r : results)
  {
    EXPECT_TRUE(r->deliveredOnMain);
    EXPECT_EQ(r->body, "t");
  }
  shutdown_async();
}
