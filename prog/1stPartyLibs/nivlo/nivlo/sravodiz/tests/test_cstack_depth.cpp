// The C stack all threads of a shared state run on: chains of native calls and interpreter entries through
// thread calls, wake-ups, generators, metamethods and the base library's callbacks end in "Native stack
// overflow", every count comes back down, and the VM goes on working.
#include "testlib/script_fixture.h"
#include <sravodiz.h>
#include <string.h>
#include <string>

namespace
{
class VmCStackDepth : public ScriptFixture
{
protected:
  // Every count of the state at rest, and a thread still works.
  void expectAtRest(const std::string &what)
  {
    EXPECT_EQ(ss->_cstackcalls, 0) << what;
    EXPECT_EQ(v->_nnativecalls, 0) << what;
    EXPECT_EQ(runSource("return newthread(@(x) x + 1).call(41)", "after.nut"), "42") << what;
  }
};

TEST_F(VmCStackDepth, ChainsThroughThreadsEndInTheScriptError)
{
  struct Case
  {
    const char *name;
    const char *source;
    const char *outcome;
  };
  // Each chain is caught at its start, so the outcome is the error's own text.
  const Case cases[] = {
    {"thread call", "local f\nf = function() { return newthread(f).call() }\ntry { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"thread wakes up a thread that calls the first",
      "local ping, pong\n"
      "ping = function() {\n"
      "  let t = newthread(function() { suspend(); return pong() })\n"
      "  t.call()\n"
      "  return t.wakeup()\n"
      "}\n"
      "pong = function() { return newthread(ping).call() }\n"
      "try { ping() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"two threads that wake each other up: the one still running is refused",
      "local a, b\n"
      "a = newthread(function() { suspend(); return b.wakeup() })\n"
      "b = newthread(function() { suspend(); return a.wakeup() })\n"
      "a.call()\n"
      "b.call()\n"
      "try { a.wakeup() } catch (e) { return e }",
      "\"cannot wakeup a running thread\""},
    {"wake-up of a thread that wakes up its successor",
      "local f\n"
      "f = function() {\n"
      "  let t = newthread(function() { suspend(); return f() })\n"
      "  t.call()\n"
      "  return t.wakeup()\n"
      "}\n"
      "try { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"generator resumed from a thread its own body started",
      "local gen\ngen = function() { yield newthread(@() resume gen()).call() }\n"
      "try { resume gen() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"generator whose body calls a thread that resumes the next",
      "local f\nf = function() {\n  let g = (function() { yield newthread(f).call() })()\n  return resume g\n}\n"
      "try { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"a generator that resumes itself through a thread is refused at once",
      "local g\ng = (function() { yield newthread(@() resume g).call() })()\ntry { resume g } catch (e) { return e }",
      "\"resuming active generator\""},
    {"sort comparator", "local f\nf = function() { [2, 1].sort(@(a, b) newthread(f).call()) }\n"
                        "try { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"arithmetic metamethod",
      "local f\nclass C { function _add(o) { return newthread(f).call() } }\nf = @() C() + 1\n"
      "try { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"pcall and call through threads",
      "local f\nf = function() { return newthread(@() f.pcall(null) ?? f.call(null)).call() }\n"
      "try { f() } catch (e) { return e }",
      "\"Native stack overflow\""},
    {"map, call, acall, a get metamethod and sort, in turn, through threads",
      "local f\nlocal n = 0\n"
      "local innermost = null\n"
      "class C { function _get(k) { return newthread(f).call() } }\n"
      "let step = function() {\n"
      "  n++\n"
      "  let k = n % 4\n"
      "  if (k == 0)\n"
      "    return [1].map(@(x) f.call(null))[0]\n"
      "  if (k == 1)\n"
      "    return C().x\n"
      "  if (k == 2)\n"
      "    return f.acall([null])\n"
      "  return newthread(@() [2, 1].sort(@(a, b) f())).call()\n"
      "}\n"
      // Each metamethod on the way wraps the text ("Error in '_get' metamethod: ..."), so the chain keeps
      // the error as the innermost level caught it.
      "f = function() { try { return step() } catch (e) { innermost = innermost ?? e; throw e } }\n"
      "try { f() } catch (e) { return innermost }",
      "\"Error in '_get' metamethod: Native stack overflow\""},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(runSource(c.source, "chain.nut"), c.outcome) << c.name;
    expectAtRest(c.name);
  }
  // Uncaught, the error reaches the caller of the script.
  EXPECT_EQ(runSource("local f\nf = function() { return newthread(f).call() }\nf()", "uncaught.nut"),
    "error: Native stack overflow");
  expectAtRest("uncaught");
}

TEST_F(VmCStackDepth, AChainThroughThreadsGoesPastOneThreadsLimitUpToTheSharedOne)
{
  // Each level is the thread's call (a native call) and the thread's interpreter entry: no thread holds
  // more than two, the chain holds all of them.
  const std::string chain = "local f\nf = function(n) { return n == 0 ? 0 : 1 + newthread(f).call(n - 1) }\nreturn f(";
  const int within = MAX_CSTACK_CALLS / 2 - 5;
  static_assert(MAX_CSTACK_CALLS / 2 - 5 > MAX_NATIVE_CALLS / 2, "the chain nests more than one thread may");
  EXPECT_EQ(runSource(chain + std::to_string(within) + ")", "within.nut"), std::to_string(within));
  EXPECT_EQ(runSource(chain + std::to_string(MAX_CSTACK_CALLS / 2) + ")", "past.nut"), "error: Native stack overflow");
  expectAtRest("past the limit");
  // One thread alone still stops at its own limit.
  EXPECT_EQ(runSource("local f\nf = @(n) n == 0 ? 0 : 1 + [n - 1].map(f)[0]\nreturn f(200)", "one.nut"),
    "error: Native stack overflow");
  expectAtRest("one thread");
}

TEST_F(VmCStackDepth, CountsComeBackDownOnErrorsAndSuspensions)
{
  // The innermost call fails and is caught there: every level above returns normally, and a second run
  // gets exactly as deep.
  const char *deepest = "local f\n"
                        "f = function(n) {\n"
                        "  try { return newthread(f).call(n + 1) } catch (e) { return n }\n"
                        "}\n"
                        "return f(0)";
  const std::string first = runSource(deepest, "deepest.nut");
  EXPECT_GT(std::stoi(first), MAX_NATIVE_CALLS / 2);
  EXPECT_EQ(runSource(deepest, "deepest.nut"), first);
  expectAtRest("caught at the limit");

  // Many more threads and generators than the limit suspended at once, then each resumed to its end.
  const char *suspended = "let ts = array(500).map(@(_) newthread(function() { suspend(1); return 2 }))\n"
                          "let gs = array(500).map(@(_) (function() { yield 1; yield 2 })())\n"
                          "local sum = 0\n"
                          "foreach (t in ts)\n"
                          "  sum += t.call()\n"
                          "foreach (g in gs)\n"
                          "  sum += resume g\n"
                          "let deeper = newthread(@() [1].map(@(x) newthread(@() x + 1).call())[0]).call()\n"
                          "foreach (t in ts)\n"
                          "  sum += t.wakeup()\n"
                          "foreach (g in gs)\n"
                          "  sum += resume g\n"
                          "return [sum, deeper]";
  EXPECT_EQ(runSource(suspended, "suspended.nut"), "[3000, 2]");
  expectAtRest("suspended and resumed");

  // A thread suspended inside a chain (thread, map, thread) holds nothing while it waits.
  EXPECT_EQ(runSource("let outer = newthread(function() {\n"
                      "  getroottable().waiting <- newthread(function() { suspend(1); return 7 })\n"
                      "  return [1].map(@(x) getroottable().waiting.call())[0]\n"
                      "})\n"
                      "return outer.call()",
              "waiting.nut"),
    "1");
  EXPECT_EQ(ss->_cstackcalls, 0);
  EXPECT_EQ(runSource("return getroottable().waiting.wakeup()", "wake.nut"), "7");
  expectAtRest("woken later");
}

TEST_F(VmCStackDepth, AtTheLimitEveryThreadOfTheStateIsRefusedAndOtherStatesAreNot)
{
  SQObjectPtr fn = evalSource("return @() 5");
  HSRAVODIZVM t = sq_newthread(v, 1024);
  SQObjectPtr thread(t);
  sq_poptop(v);
  ss->_cstackcalls = MAX_CSTACK_CALLS;
  EXPECT_EQ(call_value(v, fn, {}, v->_roottable).error, "Native stack overflow");
  EXPECT_EQ(call_value(t, fn, {}, v->_roottable).error, "Native stack overflow") << "a thread of the same state";
  EXPECT_EQ(ss->_cstackcalls, MAX_CSTACK_CALLS) << "unchanged";
  EXPECT_EQ(v->_nnativecalls, 0);
  EXPECT_EQ(t->_nnativecalls, 0);

  // A VM of another shared state counts its own C-stack nesting.
  HSRAVODIZVM other = sq_open(1024);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->_sharedstate, ss);
  const char *src = "return 6 * 7";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(other, src, SQInteger(strlen(src)), "other.nut", SQFalse, nullptr)));
  sq_pushroottable(other);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(other, 1, SQTrue, SQFalse)));
  SQInteger got = 0;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(other, -1, &got)));
  EXPECT_EQ(got, 42);
  EXPECT_EQ(other->_sharedstate->_cstackcalls, 0);
  sq_close(other);

  ss->_cstackcalls = 0;
  EXPECT_EQ(call_value(t, fn, {}, v->_roottable).ok, true);
  expectAtRest("limit lifted");
}
} // namespace
