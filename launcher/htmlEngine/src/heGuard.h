// The one place where exceptions from litehtml stop: its text parsers throw on some malformed markup and CSS.
#pragma once
#include <exception>
#include <utility>

namespace htmlengine
{
// Writes the log line of a call into litehtml that threw.
void guard_report(const char *what, const char *why);

// Selector matching within the outermost guarded call has a budget of its own (see heSelectMemo.h).
void guard_match_budget_open();
void guard_match_budget_close(const char *what);

// Runs `call`, which reaches litehtml's parsers; false, with one log line naming `what`, when it threw.
template <class Call>
bool guard_litehtml(const char *what, Call &&call) noexcept
{
  struct Budget
  {
    const char *what;
    explicit Budget(const char *w) : what(w) { guard_match_budget_open(); }
    ~Budget() { guard_match_budget_close(what); }
  } budget(what);
  try
  {
    std::forward<Call>(call)();
    return true;
  }
  catch (const std::exception &e)
  {
    guard_report(what, e.what());
  }
  catch (...)
  {
    guard_report(what, "unknown exception");
  }
  return false;
}
} // namespace htmlengine
