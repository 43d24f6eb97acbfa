// The one place where exceptions from litehtml stop: its text parsers throw on some malformed markup and CSS.
#pragma once
#include <exception>
#include <utility>

namespace htmlengine
{
// Writes the log line of a call into litehtml that threw.
void guard_report(const char *what, const char *why);

// Runs `call`, which reaches litehtml's parsers; false, with one log line naming `what`, when it threw.
template <class Call>
bool guard_litehtml(const char *what, Call &&call) noexcept
{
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
