/*
 * Checks that a background resolution comes back on the main thread with the right address, or
 * with an unspecified family on failure. A test resets the global answer, starts a request and
 * calls pump(), which runs delayed actions until on_resolved() has copied the result into that
 * global. Since the callback runs inside pump() on the same thread, the global needs no lock.
 * Captured log lines confirm the outcome as well.
 */
#include "asyncResolveAddr.h"
#include <util/tmv_delayedAction.h>
#include <debug/tmv_logCapture.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
struct Answer
{
  int calls = 0;
  bool onMain = false;
  OsSocketAddressFamily family = OSAF_UNSPEC;
  std::string address;
  int port = -1;
} answer;

void on_resolved(const sockets::SocketAddr<OSAF_IPV4> &addr)
{
  answer.calls++;
  answer.onMain = is_main_thread();
  answer.family = addr.getFamily();
  char text[64] = "";
  addr.toString(text, sizeof(text));
  answer.address = text;
  answer.port = addr.getPort();
}

// Runs the main loop's perform passes until the callback came.
bool pump()
{
  // With a sleep of 1 ms a pass, this gives up after roughly ten seconds at the earliest. Two
  // callbacks in one pass make the result false, as the count is then 2.
  for (int i = 0; i < 10000 && answer.calls == 0; i++)
  {
    perform_delayed_actions();
    sleep_msec(1);
  }
  return answer.calls == 1;
}

class AsyncResolve : public testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    os_sockets_init();
    // Each test starts from zero calls, or pump() would return at once on an earlier answer.
    answer = Answer();
  }
  void TearDown() override { os_sockets_shutdown(); }
};
} // namespace

TEST_F(AsyncResolve, LoopbackNamesArriveOnTheMainThread)
{
  struct Row
  {
    const char *host;
    int port;
  };
  for (Row r : {Row{"localhost", 8125}, Row{"127.0.0.1", 0}})
  {
    SCOPED_TRACE(r.host);
    answer = Answer();
    LogCapture log;
    std::string host = r.host;
    sockets::resolve_socket_addr_async(host.c_str(), r.port, &on_resolved);
    host.assign(host.size(), 'x'); // the resolver keeps its own copy
    ASSERT_TRUE(pump());
    EXPECT_TRUE(answer.onMain);
    EXPECT_EQ(answer.family, OSAF_IPV4);
    EXPECT_EQ(answer.address, "127.0.0.1");
    EXPECT_EQ(answer.port, r.port);
    EXPECT_EQ(log.count(std::string("[network] async resolving address ") + r.host), 1);
    EXPECT_EQ(log.count("has been resolved: 127.0.0.1"), 1);
  }
}

TEST_F(AsyncResolve, FailuresArriveAsUnspecifiedAddress)
{
  for (const char *host : {"", "127.0.0.1:", "127.0.0.1:99999"})
  {
    SCOPED_TRACE(host);
    answer = Answer();
    LogCapture log;
    // The empty row is passed as a null host; the other two rows are malformed as host texts,
    // while port 80 itself is valid.
    sockets::resolve_socket_addr_async(*host ? host : nullptr, 80, &on_resolved);
    ASSERT_TRUE(pump());
    EXPECT_TRUE(answer.onMain);
    EXPECT_EQ(answer.family, OSAF_UNSPEC);
    EXPECT_EQ(log.count("has been failed"), 1);
  }
  answer = Answer();
  sockets::resolve_socket_addr_async("127.0.0.1", 70000, &on_resolved);
  ASSERT_TRUE(pump());
  EXPECT_EQ(answer.family, OSAF_UNSPEC) << "a port out of range fails";
}
