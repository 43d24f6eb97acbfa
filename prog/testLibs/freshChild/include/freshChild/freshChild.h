// A test's body run in a fresh process: the test program itself started again, never a bare fork.
// A forked child of a threaded program may only exec or keep to async-signal-safe calls: another thread may have
// held a lock (GLib's, the logger's, the allocator's) at the fork, and the child waits on it for ever. Here the
// child is a new run of the same program that runs the named body before any test and exits with its result, and
// the parent waits for it with a limit.
#pragma once
#include <string>
#include <vector>

namespace fresh_child
{
using Args = std::vector<std::string>;
// A body gets its arguments and may leave a text for the parent in reply; its result is the child's.
using Body = bool (*)(const Args &args, std::string &reply);

// Registers a body under its name; FRESH_CHILD_BODY does it for a body of the test file.
bool register_body(const char *name, Body body);

struct Result
{
  bool ok = false;   // the body returned true
  std::string reply; // what the body left, also when it returned false
  std::string why;   // when not ok: a false result, the child's end otherwise, or the limit
};

// Runs the body registered as name with args in a new run of this program, its environment this process's. A child
// still running after timeoutSeconds is killed, with what it started.
Result run(const char *name, const Args &args = {}, int timeoutSeconds = 60);
} // namespace fresh_child

// FRESH_CHILD_BODY(name) { ... use args, set reply ...; return ok; } defines and registers a body.
#define FRESH_CHILD_BODY(name)                                                                    \
  static bool name(const fresh_child::Args &args, std::string &reply);                            \
  [[maybe_unused]] static const bool name##_registered = fresh_child::register_body(#name, name); \
  static bool name([[maybe_unused]] const fresh_child::Args &args, [[maybe_unused]] std::string &reply)
