/*
 * Checks how Response::bytes turns a Range header into a status, a body and a Content-Range,
 * called directly on a ten-byte text with no server or socket.
 */
#include <loopbackServer/loopback_server.h>
#include <gtest/gtest.h>

using loopback::Request;
using loopback::Response;

TEST(LoopbackRange, SingleRangesAndTheirLimits)
{
  struct Case
  {
    const char *range;
    int status;
    const char *body, *contentRange;
  };
  // Limits past the text are clipped: -30 starts at 0, and 8-100 ends at 9. A list of ranges gets
  // the whole text with 200.
  const Case cases[] = {
    {"", 200, "0123456789", ""},
    {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
    {"bytes=7-", 206, "789", "bytes 7-9/10"},
    {"bytes=-3", 206, "789", "bytes 7-9/10"},
    {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
    {"bytes=8-100", 206, "89", "bytes 8-9/10"},
    {"bytes=10-", 416, "", "bytes */10"},
    {"bytes=5-2", 416, "", "bytes */10"},
    {"bytes=x-", 416, "", "bytes */10"},
    {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.range);
    Request req;
    // An empty range stands for a request without the header.
    if (*c.range)
      req.headers.emplace_back("range", c.range);
    const Response r = Response::bytes(req, "0123456789");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    std::string contentRange;
    for (const auto &h : r.headers)
      if (h.first == "Content-Range")
        contentRange = h.second;
    EXPECT_EQ(contentRange, c.contentRange);
  }
}
