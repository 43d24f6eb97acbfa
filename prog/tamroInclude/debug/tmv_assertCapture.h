// Records the condition texts of failed assertions while it is alive, and lets execution carry on (for
// tests that check what an operation reports). One capture at a time.
#pragma once
#include <debug/tmv_fatal.h>
#include <mutex>
#include <string>
#include <vector>

class AssertCapture
{
public:
  AssertCapture()
  {
    instance = this;
    prev = tsg_assertion_handler;
    tsg_assertion_handler = &record;
  }
  ~AssertCapture()
  {
    tsg_assertion_handler = prev;
    instance = nullptr;
  }
  AssertCapture(const AssertCapture &) = delete;
  AssertCapture &operator=(const AssertCapture &) = delete;

  std::vector<std::string> conditions()
  {
    std::lock_guard<std::mutex> g(mutex);
    return recorded;
  }
  // The last failed condition, "" when none failed.
  std::string last()
  {
    std::lock_guard<std::mutex> g(mutex);
    return recorded.empty() ? std::string() : recorded.back();
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    recorded.clear();
  }

private:
  static bool record(bool, const char *, int, const char *, const char *cond, const char *, const TamroSafeArg *, int)
  {
    if (AssertCapture *c = instance)
    {
      std::lock_guard<std::mutex> g(c->mutex);
      c->recorded.push_back(cond ? cond : "");
    }
    return false;
  }

  static inline AssertCapture *instance = nullptr;
  tsg_assertion_handler_t prev = nullptr;
  std::mutex mutex;
  std::vector<std::string> recorded;
};
