/*
 * Tests the callback queue and its holders against a live script VM: replaced duplicates, one call
 * per act(), failing callbacks, waiters, holders reset on either kind of thread, and pushes from
 * several threads at once. The script functions A, B, otherA and yes append to ::calls, so one
 * string shows which calls ran and in what order. push() queues a call, and runAll() acts until
 * nothing waits and returns that string. The tests call act() from the main thread, while worker
 * threads only queue calls or reset holders.
 */
#include "cbFixture.h"
#include <zovix2/zv_event.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// otherA holds a separate closure whose inner name is also A; it writes a small letter so that the
// two can be told apart in ::calls.
const char *const FUNCS = R"(
::calls <- ""
::A <- function A(x = "") { ::calls += $"A{x};" }
::B <- function B(x = "") { ::calls += $"B{x};" }
::otherA <- function A(x = "") { ::calls += $"a{x};" }
::Bad <- function Bad() { throw "boom" }
::yes <- function yes() { ::calls += "yes;"; return 1 }
::count <- 0
::Tick <- function Tick(_n) { ::count++ }
)";

class CbQueue : public CbFixture
{
protected:
  void SetUp() override
  {
    // The base goes first, as run() and fn() need the VM it opens.
    CbFixture::SetUp();
    run(FUNCS);
    a = fn("A"), b = fn("B"), otherA = fn("otherA");
  }
  void TearDown() override
  {
    // The handles refer to objects of the VM, so they are released before the base closes it.
    a.reset(), b.reset(), otherA.reset();
    CbFixture::TearDown();
  }
  void push(const std::unique_ptr<Sqbind::Object> &f, int x, bool replace)
  {
    (new ScriptCbCalleeInt(f.get(), x, replace))->queue();
  }
  std::string runAll()
  {
    // act() runs a call even when it returns false for the last one, so nothing is left when the
    // loop ends.
    while (cb_queue.act())
      ;
    return text("calls");
  }
  std::unique_ptr<Sqbind::Object> a, b, otherA;
};

TEST_F(CbQueue, DuplicatesAreReplacedInPlaceOfTheFirst)
{
  struct Case
  {
    std::vector<std::pair<char, bool>> pushes; // function, replace
    int eaten;
    const char *ran;
  };
  // Arguments count the pushes from 0. In the second row A3 takes the place of A0 and A1 is
  // dropped too, so two are eaten and B2 runs after A3.
  const Case cases[] = {
    {{{'A', false}, {'B', false}, {'A', true}}, 1, "A2;B1;"},
    {{{'A', false}, {'A', false}, {'B', false}, {'A', true}}, 2, "A3;B2;"},
    {{{'A', false}, {'B', false}, {'A', false}}, 0, "A0;B1;A2;"},
    // Another closure of the same name is another callback.
    {{{'A', false}, {'a', false}, {'A', true}}, 1, "A2;a1;"},
  };
  for (const Case &c : cases)
  {
    // text("calls") gathers everything since the last reset, so each row starts from an empty
    // string.
    run("::calls = \"\"");
    LogCapture log;
    int i = 0;
    for (auto [f, replace] : c.pushes)
      push(f == 'A' ? a : f == 'B' ? b : otherA, i++, replace);
    EXPECT_EQ(log.count("Sravodiz CB duplicates eaten"), c.eaten);
    EXPECT_EQ(runAll(), c.ran);
  }
}

TEST_F(CbQueue, ActRunsOneCallAndTellsWhetherMoreWait)
{
  EXPECT_FALSE(cb_queue.act());
  push(a, 1, false);
  // False means here that nothing is left, not that nothing ran: A1 did run.
  EXPECT_FALSE(cb_queue.act());
  EXPECT_EQ(text("calls"), "A1;");
  push(a, 2, false);
  push(b, 3, false);
  EXPECT_TRUE(cb_queue.act());
  EXPECT_EQ(text("calls"), "A1;A2;");
  EXPECT_FALSE(cb_queue.act());
  EXPECT_EQ(text("calls"), "A1;A2;B3;");
}

TEST_F(CbQueue, CallbackTypesAndFailures)
{
  LogCapture log;
  run("::str <- \"A\"; ::num <- 5");
  // A null or string callback is passed over silently; a number or a native function is logged
  // with its type.
  Sqbind::Object nul(v), str = root("str"), num = root("num"), native = root("print");
  ScriptCbCalleeVoid(&nul).call();
  ScriptCbCalleeVoid(&str).call();
  EXPECT_TRUE(log.lines().empty());
  ScriptCbCalleeVoid(&num).call();
  ScriptCbCalleeVoid(&native).call();
  char tag[64];
  snprintf(tag, sizeof(tag), "Script callback of invalid type 0x%08X", unsigned(OT_INTEGER));
  EXPECT_EQ(log.count(tag), 1);
  snprintf(tag, sizeof(tag), "Script callback of invalid type 0x%08X", unsigned(OT_NATIVECLOSURE));
  EXPECT_EQ(log.count(tag), 1);

  auto bad = fn("Bad");
  (new ScriptCbOwnerVoid(bad))->queue();
  // Queued behind the failing call to show that a script error does not stop the calls after it.
  push(a, 7, false);
  runAll();
  EXPECT_EQ(log.count("AN ERROR HAS OCCURRED"), 1);
  EXPECT_EQ(log.count("Failed to call sravodiz function Bad"), 1);
  EXPECT_EQ(log.count("Script callback Bad call failed"), 1);
  EXPECT_EQ(text("calls"), "A7;");
}

TEST_F(CbQueue, OwnerMembersPassTheirArguments)
{
  // rec joins the arguments of one call, each followed by a comma: ("s", 4000000000) becomes
  // "s,4000000000," and a call without arguments becomes an empty string.
  run("::got <- []; ::rec <- function rec(...) { ::got.append(vargv.reduce(@(acc, x) $\"{acc}{x},\", \"\")) }");
  bool result = false;
  ZvEvent done;
  auto f = [&] { return fn("rec"); };
  auto c1 = f(), c2 = f(), c3 = f(), c4 = f(), c5 = f(), y = fn("yes");
  ScriptCbOwnerInt(c1, -3).call();
  ScriptCbOwnerBool(c2, true).call();
  ScriptCbOwnerString(c3, "tx").call();
  // 4000000000 is above 2147483647, so passing it through a signed 32-bit value would show up as a
  // negative number.
  ScriptCbOwnerStringUint(c4, "s", 4000000000u).call();
  ScriptCbOwnerVoid(c5).call();
  {
    BoolScriptCbOwnerVoidAsync call(y, result, done);
    call.call();
    // The event is not set by call() but when the call object goes out of scope; the result is
    // already written by then.
    EXPECT_FALSE(done.check());
  }
  EXPECT_TRUE(result);
  EXPECT_TRUE(done.check());
  run("::joined <- \"|\".join(::got)");
  EXPECT_EQ(text("joined"), "-3,|true,|tx,|s,4000000000,|");
}

TEST_F(CbQueue, AsyncWaiterAlwaysWakes)
{
  bool result = true;
  // Failed call: the result stays, the event is set.
  {
    ZvEvent done;
    auto bad = fn("Bad");
    (new BoolScriptCbOwnerVoidAsync(bad, result, done))->queue();
    runAll();
    EXPECT_TRUE(done.check());
    EXPECT_TRUE(result);
  }
  // Cleared without running.
  {
    ZvEvent done;
    auto y = fn("yes");
    (new BoolScriptCbOwnerVoidAsync(y, result, done))->queue();
    cb_queue.clear();
    EXPECT_TRUE(done.check());
    EXPECT_EQ(text("calls"), "");
  }
  // Refused by the shut queue, from a worker: the waiter wakes at once, the object goes on the next act.
  {
    ZvEvent done;
    cb_queue.shutdown();
    LogCapture log;
    auto y = fn("yes");
    std::thread worker([&] {
      (new BoolScriptCbOwnerVoidAsync(y, result, done))->queue();
      EXPECT_TRUE(done.wait(5000));
    });
    // The main thread is blocked here and cannot act, so the worker's wait can end in time only
    // through the refusal itself.
    worker.join();
    EXPECT_EQ(log.count("Attempt to post Sravodiz CB into inactive queue"), 1);
    EXPECT_FALSE(cb_queue.act());
    EXPECT_EQ(text("calls"), "");
  }
}

TEST_F(CbQueue, MainHolderDropsOnlyItsOwnCalls)
{
  SqMainHolder holder;
  holder.reset(*a);
  push(a, 1, false);
  (new ScriptCbCalleeInt(holder.get(), 2, false))->queue();
  (new ScriptCbCalleeInt(holder.get(), 3, false))->queue();
  push(otherA, 4, false);
  LogCapture log;
  holder.reset();
  // The call pushed through a counts as well: calls are matched by closure, not by the handle they
  // were made with. otherA's call stays, though its function has the same name.
  EXPECT_EQ(log.count("Sravodiz CB removed from queue due to its owner reset"), 3);
  EXPECT_EQ(runAll(), "a4;");
  holder.reset(*b);
  (new ScriptCbCalleeInt(holder.get(), 5, false))->queue();
  holder.reset(*a); // the calls of the old callback go
  // ::calls was not emptied, so the unchanged text shows that call 5 never ran.
  EXPECT_EQ(runAll(), "a4;");
  // A fresh Object holds null, which is no closure: reset() asserts on it unless the second
  // argument allows it. The count staying at 1 shows that the second reset added no assert.
  Sqbind::Object num(v);
  asserts.clear();
  holder.reset(num);
  EXPECT_EQ(asserts.last(), "not_closure || sq_isclosure(from.GetObject())");
  holder.reset(num, true);
  EXPECT_EQ(asserts.conditions().size(), 1u);
}

TEST_F(CbQueue, ThreadHolderReleasesOnTheMainThread)
{
  auto holder = std::make_unique<SqThreadHolder>(*a);
  std::thread([&] { holder.reset(); }).join();
  // Off the main thread the holder only queues its release; the next act() carries it out without
  // running any script.
  EXPECT_EQ(cb_queue.size(), 1u);
  EXPECT_FALSE(cb_queue.act());
  EXPECT_EQ(text("calls"), "");
  // On the main thread at once.
  {
    SqThreadHolder here(*a);
  }
  EXPECT_EQ(cb_queue.size(), 0u);
}

TEST_F(CbQueue, ThreadHolderAfterTheVmClosedIsLeftAlone)
{
  auto holder = std::make_unique<SqThreadHolder>(*a);
  cb_queue.shutdown();
  cb_queue.closeVm();
  LogCapture log;
  std::thread([&] { holder.reset(); }).join();
  EXPECT_EQ(log.count("Attempt to post Sravodiz CB into inactive queue"), 1);
  EXPECT_EQ(cb_queue.size(), 0u);
  EXPECT_TRUE(asserts.conditions().empty());
}

TEST_F(CbQueue, PushesFromThreadsWhileTheMainThreadActs)
{
  SqMainHolder tick;
  tick.reset(root("Tick"));
  constexpr int THREADS = 8, EACH = 300;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; i++)
        (new ScriptCbCalleeInt(tick.get(), t * EACH + i, false))->queue();
      ++finished;
    });
  // The loop can end with calls still waiting, so the rest are drained after the threads have
  // joined. No push may be lost: 8 * 300 = 2400 ticks.
  while (finished < THREADS)
    cb_queue.act();
  for (std::thread &t : threads)
    t.join();
  while (cb_queue.act())
    ;
  EXPECT_EQ(integer("count"), THREADS * EACH);

  // With replacement the queue never holds more than one call of the function.
  run("::count = 0");
  finished = 0;
  threads.clear();
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; i++)
        (new ScriptCbCalleeInt(tick.get(), i, true))->queue();
      ++finished;
    });
  size_t most = 0;
  while (finished < THREADS)
  {
    // The size is sampled before each act(), while the workers may be replacing the waiting call.
    most = std::max(most, cb_queue.size());
    cb_queue.act();
  }
  for (std::thread &t : threads)
    t.join();
  while (cb_queue.act())
    ;
  EXPECT_LE(most, 1u);
  // Replaced calls never run, and how many are replaced depends on timing, so only a lower bound
  // can be checked.
  EXPECT_GE(integer("count"), 1);
}
} // namespace
