// Shared by the SDK tests: a log capture, a temporary folder and a recording HTTP callback.
#pragma once
#include <zovix2/zv_debug.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_system.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

// Set where a sanitizer shadows the address space (GCC and clang name them differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_TEST_SANITIZED 1
#endif
#endif

namespace zvtest
{
// Collects everything the SDK log writes while it lives.
class LogCapture
{
public:
  LogCapture()
  {
    {
      std::lock_guard<std::mutex> g(mutex());
      text().clear();
    }
    // Not under the capture's lock: the log calls the sink under its own lock.
    prev = ZvDebug::redirectDebug(&sink);
  }
  ~LogCapture() { ZvDebug::redirectDebug(prev); }
  std::string all() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return text();
  }
  bool has(const std::string &s) const { return all().find(s) != std::string::npos; }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex());
    text().clear();
  }
  size_t count(const std::string &s) const
  {
    const std::string t = all();
    size_t n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1))
      n++;
    return n;
  }

private:
  static void sink(const char *s)
  {
    std::lock_guard<std::mutex> g(mutex());
    text() += s;
  }
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::string &text()
  {
    static std::string t;
    return t;
  }
  ZvDebug::Sink prev = nullptr;
};

class TempDir
{
public:
  TempDir()
  {
    char tmpl[] = "/tmp/zvtest.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir()
  {
    if (!path.empty())
    {
      const std::string cmd = "rm -rf '" + path + "'";
      (void)!system(cmd.c_str());
    }
  }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
  std::string path;
};

// Caps the address space just above what the process uses now, so that no new thread finds room for its stack.
inline bool leave_no_room_for_threads()
{
  long pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r"))
  {
    if (fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    fclose(f);
  }
  rlimit lim;
  lim.rlim_cur = lim.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// Points the system identity back at a file that lives as long as the test process.
inline void reset_system_id()
{
  static TempDir stable;
  ZvSystem::setSystemIdPath(stable / "id");
}

// The calls a recording callback has seen, under one lock; ends are counted for the waits.
class CallLog : public IHttpCallback
{
public:
  std::vector<std::string> eventList()
  {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  bool waitEnds(int n, int seconds = 30)
  {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return ends >= n; });
  }
  int endCount()
  {
    std::lock_guard<std::mutex> g(m);
    return ends;
  }

protected:
  ~CallLog() = default;
  void add(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  void addEnd(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
    ends++;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  int ends = 0;
};

// Records the calls of one or more requests; waitEnds() waits for a number of onHttpEnd calls.
class RecordingCallback : public CallLog
{
public:
  bool onHttpStart(const zv::string &url) override
  {
    add("start " + url);
    return allowStart;
  }
  void onHttpResponse(const zv::string &, const zv::bytes &b) override
  {
    std::lock_guard<std::mutex> g(m);
    body.assign(b.begin(), b.end());
    events.push_back("response");
    responses++;
  }
  void onHttpError(const zv::string &, int code) override
  {
    std::lock_guard<std::mutex> g(m);
    codes.push_back(code);
    events.push_back("error " + std::to_string(code));
  }
  void onHttpEnd(const zv::string &) override { addEnd("end"); }
  void onHttpProgress(const zv::string &, int percent) override
  {
    std::lock_guard<std::mutex> g(m);
    progress.push_back(percent);
    if (percent > 0 && !sawData)
    {
      sawData = true;
      cv.notify_all();
    }
  }
  bool onHttpHeaders(const zv::string &, const zv::string_map &h) override
  {
    std::lock_guard<std::mutex> g(m);
    headers = h;
    events.push_back("headers");
    return allowHeaders;
  }

  bool waitData(int seconds = 30)
  {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return sawData; });
  }
  // Events without the start line and the progress reports.
  std::vector<std::string> outcome()
  {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> out;
    for (const std::string &e : events)
      if (e.compare(0, 6, "start ") != 0)
        out.push_back(e);
    return out;
  }
  int lastCode()
  {
    std::lock_guard<std::mutex> g(m);
    return codes.empty() ? 0 : codes.back();
  }

  bool allowStart = true;
  bool allowHeaders = true;
  std::string body;
  zv::string_map headers;
  std::vector<int> progress;
  std::vector<int> codes;
  int responses = 0;

private:
  bool sawData = false;
};
} // namespace zvtest
