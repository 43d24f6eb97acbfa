// A callback that records every call of a request series with its URL, for the fallback and fetch tests.
#pragma once
#include "zv_test_support.h"
#include <functional>

namespace zvtest
{
class SeriesRecorder : public CallLog
{
public:
  bool onHttpStart(const zv::string &url) override
  {
    add("start " + url);
    return !refuseStart || !refuseStart(url);
  }
  void onHttpResponse(const zv::string &url, const zv::bytes &b) override
  {
    {
      std::lock_guard<std::mutex> g(m);
      body.assign(b.begin(), b.end());
    }
    add("response " + url);
    if (onResponse)
      onResponse(url);
  }
  void onHttpError(const zv::string &url, int code) override { add("error " + url + " " + std::to_string(code)); }
  // The URL of the end is that of whichever request of the series ended last, which is a matter of timing.
  void onHttpEnd(const zv::string &) override { addEnd("end"); }
  void onHttpProgress(const zv::string &url, int) override
  {
    std::lock_guard<std::mutex> g(m);
    progressUrls.push_back(url);
  }
  bool onHttpHeaders(const zv::string &url, const zv::string_map &h) override
  {
    {
      std::lock_guard<std::mutex> g(m);
      headers = h;
    }
    add("headers " + url);
    return true;
  }

  bool waitEnd(int seconds = 60) { return waitEnds(1, seconds); }
  // The calls without the start lines, and the URLs of the start lines.
  std::vector<std::string> outcome() { return pick(false); }
  std::vector<std::string> starts() { return pick(true); }

  // Set before the series starts.
  std::function<bool(const zv::string &)> refuseStart;
  std::function<void(const zv::string &)> onResponse;
  std::string body;
  zv::string_map headers;
  std::vector<std::string> progressUrls;

private:
  std::vector<std::string> pick(bool startLines)
  {
    std::vector<std::string> out;
    for (const std::string &e : eventList())
      if ((e.compare(0, 6, "start ") == 0) == startLines)
        out.push_back(startLines ? e.substr(6) : e);
    return out;
  }
};
} // namespace zvtest
