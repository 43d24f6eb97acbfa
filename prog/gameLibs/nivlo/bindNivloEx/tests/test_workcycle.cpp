// "tamro.workcycle": deferred calls and timers advanced by frame updates under a clock the test moves by
// hand. Cases are tables of (script, clock steps, calls seen): the script runs, then each step moves the
// clock by its milliseconds and runs one frame update; the trace is what the script printed, then "|" and
// what each update printed.
#include "bind_fixture.h"
#include <bindNivloEx/tamroWorkCycle.h>
#include <debug/tmv_logCapture.h>
#include <memory/tmv_memBase.h>
#include <nivlo/sqmemtrace.h>
#include <osApiWrappers/tmv_threads.h>
#include <sqstdlib/sqstdaux.h>
#include <util/tmv_delayedAction.h>
#include <thread>

namespace
{
// The trace has one bar for each step, so steps {0, 0} with "||z" mean that neither the script nor
// the first update printed and the second update printed z.
struct CycleCase
{
  const char *what;
  const char *script;
  std::vector<int> steps; // milliseconds before each frame update
  const char *trace;
};

// Counts the blocks an allocator hands out while it stands in for another.
class CountingAlloc final : public IMemAlloc
{
public:
  explicit CountingAlloc(IMemAlloc *real) : real(real) {}
  // Empty because the wrapped allocator is only borrowed and has to live on after the count.
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  // Requests are counted even if they fail. Blocks come straight from the real allocator, so one
  // taken while this object stands in may be freed after it is gone, and the other way round.
  void *alloc(size_t size) override { return allocs++, real->alloc(size); }
  void *tryAlloc(size_t size) override { return allocs++, real->tryAlloc(size); }
  void *allocAligned(size_t size, size_t alignment) override { return allocs++, real->allocAligned(size, alignment); }
  // Not counted, since no new block is handed out; realloc counts even where the block stays in
  // place.
  bool resizeInplace(void *p, size_t size) override { return real->resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override { return allocs++, real->realloc(p, size); }
  void free(void *p) override { real->free(p); }
  void freeAligned(void *p) override { real->freeAligned(p); }

  IMemAlloc *real;
  int allocs = 0;
};
} // namespace

class TamroWorkCycle : public BindFixture
{
protected:
  // Unsigned, so adding a step past 32 bits wraps in a defined way. manualClock returns it as int,
  // which turns negative from 0x80000000 on.
  static inline uint32_t clockMs = 0;
  static int manualClock() { return int(clockMs); }

  void SetUp() override
  {
    BindFixture::SetUp();
    // The test thread has to count as the main one, because a registration made on another thread
    // gets its record only later, through a delayed action.
    init_main_thread_id();
    clockMs = 1000;
    // Installed before the first record is made, so that no record starts from the real clock.
    prevClock = bindnivlo::set_workcycle_clock(&manualClock);
    freshRecord(true);
    bindModuleNames("tamro.workcycle");
  }
  // A new manager and a new record for the VM: its next update only takes the time. The functions bound
  // as names keep working, they serve whatever record the VM has.
  void freshRecord(bool runInIdleCycle)
  {
    // The old record goes first, and with it the calls and timers that an earlier case left
    // behind.
    bindnivlo::cleanup_tamro_workcycle_module(v);
    useMemory({});
    bindnivlo::bind_tamro_workcycle(&manager(), runInIdleCycle, "test");
  }
  void TearDown() override
  {
    // Undone in the reverse order of SetUp: the record, then the clock, then the base fixture.
    bindnivlo::cleanup_tamro_workcycle_module(v);
    bindnivlo::set_workcycle_clock(prevClock);
    BindFixture::TearDown();
  }

  std::string takePrinted()
  {
    const std::string text = PrintRecord::printedText();
    // Emptied on reading, so each part of the trace holds only what was printed since the part
    // before.
    PrintRecord::printed.clear();
    return text;
  }

  // The script's outcome when it fails, else the trace of the steps.
  std::string runTrace(const char *script, const std::vector<int> &steps)
  {
    PrintRecord::printed.clear();
    const std::string r = runSource(script, "cycle.nut");
    // Tests for the prefix at position 0 only. The steps are skipped then, so a failing script
    // yields its error text without bars.
    if (r.rfind("error: ", 0) == 0)
      return r;
    std::string trace = takePrinted();
    for (int ms : steps)
    {
      // The clock moves before the update, so a step is the time that this update sees as passed.
      clockMs += uint32_t(ms);
      bindnivlo::tamro_workcycle_frame_update(v);
      trace += "|" + takePrinted();
    }
    return trace;
  }

  void runCases(const std::vector<CycleCase> &cases)
  {
    for (const CycleCase &c : cases)
    {
      // A timer still armed from the row before would print into this row's trace.
      freshRecord(true);
      EXPECT_EQ(runTrace(c.script, c.steps), c.trace) << c.what;
      // Drops the errors this row reported, so they don't carry over to the next one.
      takeErrors();
    }
  }

  bindnivlo::WorkCycleClock prevClock = nullptr;
};

// Rules the rows rely on: the due timers are chosen before any handler runs, so one that is
// cleared by an earlier handler still gets its call. A one-shot timer has given up its id by the
// time its handler runs, which lets the handler set it again. Timeouts and intervals share one set
// of ids, and ids compare by value, so 3 and 3.0 clash.
TEST_F(TamroWorkCycle, Timers)
{
  // In the first row the first update counts no time, then 1000, 500 and 500 ms add up to the 2
  // seconds that resetTimeout asked for, so f prints at the fourth update. Time beyond an interval
  // is dropped: after 3000 ms a 0.5 s interval fires once and then needs a full 500 ms again,
  // which the steps 250 and 250 supply.
  runCases({
    {"a timer's id is its handler by default, re-armed in place by resetTimeout",
      "function f() { print(\"f \") }\nprint((setTimeout(1.0, f) == f) + \" \")\nprint(hasTimer(f) + \" \")\n"
      "try { setTimeout(1.0, f) } catch (e) { print(e + \" \") }\nprint(resetTimeout(2.0, f) == f)",
      {0, 1000, 500, 500, 1000}, "true true Duplicate timer id true||||f |"},
    {"the first update only takes the time", "setTimeout(0, @() print(\"z\"))", {0, 0}, "||z"},
    {"a one-shot timer fires once, after its time",
      "setTimeout(0.5, @() print(\"a\"))", {0, 250, 250, 250}, "|||a|"},
    {"negative times are due at once", "setTimeout(-5, @() print(\"n\"))", {0, 1}, "||n"},
    {"ids compare by value",
      "function f() { print(\"f \") }\nsetTimeout(1, f, 3)\ntry { setTimeout(1, f, 3.0) } catch (e) { print(e + \" \") }\n"
      "print(hasTimer(3.0) + \" \")\nsetTimeout(1, f, \"s\")\ntry { setInterval(1, f, \"s\") } catch (e) { print(e) }",
      {0, 1000}, "Duplicate timer id true Duplicate timer id||f f "},
    {"two closures of one source are two ids",
      "let mk = @() @() print(\"c \")\nsetTimeout(1, mk())\nsetTimeout(1, mk())", {0, 1000}, "||c c "},
    {"null is no id", "try { setTimeout(1, @() null, null) } catch (e) { print(e) }", {0}, "Cannot use null as timer id|"},
    {"a one-shot handler may set its own id again",
      "function f() { print(\"f \")\nsetTimeout(0.5, f) }\nsetTimeout(0.5, f)", {0, 500, 500, 250, 250},
      "||f |f ||f "},
    {"an interval fires at most once an update",
      "setInterval(0.5, @() print(\"i \"))", {0, 3000, 250, 250, 500}, "||i ||i |i "},
    {"an interval of 0 fires once",
      "setInterval(0, @() print(\"z \"), \"z\")\ndefer(@() print(hasTimer(\"z\") + \" \"))", {0, 0, 100, 100},
      "|true |z ||"},
    {"timers fire in creation order, a reset one in its place",
      "setTimeout(1, @() print(\"a \"), \"a\")\nsetTimeout(1, @() print(\"b \"), \"b\")\n"
      "resetTimeout(1, @() print(\"A \"), \"a\")",
      {0, 1000}, "||A b "},
    {"a timer cleared by a handler of the same update still runs, and is gone after",
      "setTimeout(1, function() { clearTimer(\"B\")\nprint(\"a \" + hasTimer(\"B\") + \" \") })\n"
      "setInterval(1, @() print(\"b \"), \"B\")",
      {0, 1000, 1000}, "||a false b |"},
    {"clearTimer and hasTimer of an id that has no timer",
      "clearTimer(\"none\")\nprint(hasTimer(\"none\"))", {0}, "false|"},
    {"a NaN time never fires and stays until clearTimer",
      "let inf = 1e30 * 1e30\nsetTimeout(inf - inf, @() print(\"nan\"), \"n\")\n"
      "setInterval(1, function() { print(hasTimer(\"n\") + \" \")\nclearTimer(\"n\") }, \"i\")",
      {0, 1000, 1000, 100000}, "||true |false |false "},
  });
}

TEST_F(TamroWorkCycle, DeferredCalls)
{
  // The queue is set aside before it runs, so calls added by a deferred function wait for the next
  // update. That is why f, queued by defer and skipped by deferOnce as already present, prints
  // once an update while it keeps queueing itself. Unlike timers, deferred calls already run at
  // the first update.
  runCases({
    {"deferred calls run once at the next update, in order",
      "defer(@() print(\"a \"))\ndefer(@() print(\"b \"))", {0, 0}, "|a b |"},
    {"a call deferred by a deferred call waits for the next update",
      "defer(function() { print(\"a \")\ndefer(@() print(\"g \")) })", {0, 0, 0}, "|a |g |"},
    {"deferOnce queues a function once; a deferred function may queue itself again",
      "function f() { print(\"f \")\ndeferOnce(f) }\ndefer(f)\ndeferOnce(f)", {0, 0, 0}, "|f |f |f "},
    {"deferOnce compares functions by identity",
      "let mk = @() @() print(\"c \")\ndeferOnce(mk())\ndeferOnce(mk())", {0}, "|c c "},
    {"a deferred function must take no arguments",
      "try { defer(@(x) x) } catch (e) { print(e + \" \") }\ntry { deferOnce(function(a, b) {}) } catch (e) { print(e) }\n"
      "defer(function() { print(\" none\") })",
      {0}, "Deferred function must not require arguments Deferred function must not require arguments| none"},
    {"deferred calls run before the timers of the same update",
      "setTimeout(0, @() print(\"t \"))\ndefer(@() print(\"d \"))", {0, 0}, "|d |t "},
  });
  EXPECT_EQ(runSource("defer(5)", "bad.nut"),
    "error: parameter 1 of 'defer' has an invalid type 'integer' ; expected: 'function|function'");
  EXPECT_EQ(runSource("setTimeout(\"1\", @() null)", "bad.nut"),
    "error: parameter 1 of 'setTimeout' has an invalid type 'string' ; expected: 'integer|float'");
}

TEST_F(TamroWorkCycle, FailingCallbacksAreReportedAndTheOthersStillRun)
{
  // The first update runs boom, which throws, and still prints "after"; the second runs tick,
  // which throws, and still prints "t"; at the third only tick is due.
  EXPECT_EQ(runTrace("function boom() { throw \"deferred\" }\nfunction tick() { throw \"timer\" }\n"
                     "defer(boom)\ndefer(@() print(\"after \"))\n"
                     "setInterval(1, tick, \"tick\")\nsetTimeout(1, @() print(\"t \"))",
              {0, 1000, 1000}),
    "|after |t |");
  // Taken once and kept, because reading the errors also removes them.
  const std::string errors = takeErrors();
  // Counts the places where the text occurs. The newline at the end of the searched text makes the
  // function name match whole.
  auto count = [&errors](const char *text) {
    size_t n = 0;
    for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
      n++;
    return n;
  };
  EXPECT_EQ(count("Failed to call sravodiz function boom\n"), 1u) << errors;
  // The throwing interval stays armed: it failed at both counting updates.
  EXPECT_EQ(count("Failed to call sravodiz function tick\n"), 2u) << errors;
  EXPECT_EQ(runSource("return hasTimer(\"tick\")", "t.nut"), "true");
}

TEST_F(TamroWorkCycle, SkipUpdateAndAWrappingClock)
{
  // Half of the second is used up here; the checks below work with the 500 ms that remain.
  EXPECT_EQ(runTrace("setTimeout(1, @() print(\"a\"))", {0, 500}), "||");
  clockMs += 5000;
  // Takes the current time as seen without advancing the timers. Without it the next update would
  // count the 5000 ms and fire at once.
  bindnivlo::tamro_workcycle_skip_update(v);
  EXPECT_EQ(runTrace("", {0, 499}), "||") << "the skipped time is not counted";
  // 500 + 499 ms left one millisecond to go, and this step supplies it.
  EXPECT_EQ(runTrace("", {1}), "|a");
  // The clock passes the largest int, then wraps its 32 bits: the differences still count.
  for (uint32_t start : {0x7FFFFE00u, 0xFFFFFE00u})
  {
    clockMs = start;
    // The jump to the new start must not count as time passed.
    bindnivlo::tamro_workcycle_skip_update(v);
    EXPECT_EQ(runTrace("setTimeout(1, @() print(\"w\"))", {500, 499, 1}), "|||w") << start;
  }
}

TEST_F(TamroWorkCycle, ClearKeepsTheRecordAndCleanupRemovesIt)
{
  // One step only: the deferred call runs, while the timer of 0 stays armed because the first
  // update counts no time.
  EXPECT_EQ(runTrace("defer(@() print(\"d\"))\nsetTimeout(0, @() print(\"t\"))", {0}), "|d");
  bindnivlo::clear_workcycle_actions(v);
  // Two updates, so a timer that had survived would have printed "t" here.
  EXPECT_EQ(runTrace("defer(@() print(\"again\"))", {0, 0}), "|again|") << "the timer went, the record stayed";

  bindnivlo::cleanup_tamro_workcycle_module(v);
  // Functions that add a call or a timer need the record and throw without it.
  for (const char *call : {"defer(@() null)", "deferOnce(@() null)", "setTimeout(1, @() null)",
         "resetTimeout(1, @() null)", "setInterval(1, @() null)"})
    EXPECT_EQ(runSource(call, "gone.nut"), "error: VM is not registered") << call;
  // These two only look for an id, so without a record they find nothing instead of throwing.
  EXPECT_EQ(runSource("clearTimer(1)\nreturn hasTimer(1)", "gone.nut"), "false");
  // The native calls accept a VM without a record as well and do nothing.
  bindnivlo::tamro_workcycle_frame_update(v);
  bindnivlo::tamro_workcycle_skip_update(v);
  bindnivlo::clear_workcycle_actions(v);
  takeErrors();
}

TEST_F(TamroWorkCycle, TheRemovalIsLoggedWithWhatTheRecordHeld)
{
  // No steps, so no update runs, and one call and two timers are still held when the record goes.
  ASSERT_EQ(runTrace("defer(@() null)\nsetTimeout(1, @() null)\nsetTimeout(2, @() null)", {}), "");
  LogCapture log;
  bindnivlo::cleanup_tamro_workcycle_module(v);
  // The second cleanup finds no record and logs nothing, so one line is expected in total.
  bindnivlo::cleanup_tamro_workcycle_module(v);
  const std::vector<LogCapture::Line> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOGLEVEL_DEBUG);
  EXPECT_NE(lines[0].text.find("workcycle VmData::dtor(0x"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("name = 'test', 1 deferred calls, 2 timers"), std::string::npos) << lines[0].text;
}

TEST_F(TamroWorkCycle, UpToEightDueTimersAllocateNothing)
{
  // 8 is the largest number handled without a block, and 9 the first that needs one.
  for (int timers : {1, 8, 9})
  {
    std::string script;
    for (int i = 0; i < timers; i++)
      script += "setInterval(0.5, function() {})\n";
    bindnivlo::clear_workcycle_actions(v);
    // A warm-up: the first update takes the time and the second fires the timers once, so that
    // allocations made only the first time stay out of the measurement.
    ASSERT_EQ(runTrace(script.c_str(), {0, 500}), "||");
    clockMs += 500;
    CountingAlloc counting(midmem);
    IMemAlloc *saved = midmem;
    const uint32_t blocks = sqmemtrace::mem_cur_ptrs.load();
    // Lowering the peak to the current count makes even a block that is freed again within the
    // update show up as a higher peak.
    sqmemtrace::mem_max_ptrs.store(blocks);
    midmem = &counting;
    bindnivlo::tamro_workcycle_frame_update(v);
    // Put back before the checks, which may allocate themselves and would spoil the count.
    midmem = saved;
    EXPECT_EQ(sqmemtrace::mem_max_ptrs.load(), blocks) << timers << " due: no VM block, not even for a moment";
    EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocks) << timers;
    // With 9 due timers the update takes exactly one block from midmem; with 1 or 8 it takes none.
    EXPECT_EQ(counting.allocs, timers > 8 ? 1 : 0) << timers << " due";
  }
}

TEST_F(TamroWorkCycle, SleepTakesMilliseconds)
{
  // Checks that zero, negative and fractional times are accepted and return, not how long they
  // take.
  EXPECT_EQ(runSource("sleep(0)\nsleep(1)\nsleep(-3)\nsleep(1.5)\nreturn 1", "sleep.nut"), "1");
  EXPECT_EQ(runSource("sleep(\"1\")", "sleep.nut"), "error: Wrong argument type, expected 'integer', got 'string'");
  EXPECT_EQ(runSource("sleep()", "sleep.nut"),
    "error: wrong number of parameters passed to native closure 'sleep' (1 passed, 2 required)");
}

TEST_F(TamroWorkCycle, TheIdleCycleAdvancesTheRecordsThatAskForIt)
{
  ASSERT_EQ(runTrace("defer(@() print(\"idle \"))", {}), "");
  // Runs the queued call with no frame update at all.
  perform_regular_actions_for_idle_cycle(true);
  EXPECT_EQ(takePrinted(), "idle ");
  freshRecord(false);
  ASSERT_EQ(runTrace("defer(@() print(\"frame \"))", {}), "");
  perform_regular_actions_for_idle_cycle(true);
  EXPECT_EQ(takePrinted(), "") << "runInIdleCycle false: only the frame update advances it";
  // Shows that the call was still waiting in the queue and had not been lost by the idle cycle.
  bindnivlo::tamro_workcycle_frame_update(v);
  EXPECT_EQ(takePrinted(), "frame ");
  takeErrors();
}

namespace
{
// A VM of its own with a manager, for what the fixture's VM cannot show.
struct OwnVm
{
  HSRAVODIZVM vm = sq_open(1024);
  // Declared before the manager that holds its address, so it is destroyed after it.
  sqmtest::MemoryFileAccess files;
  std::unique_ptr<SqModules> modules;
  OwnVm()
  {
    sqstd_seterrorhandlers(vm);
    modules = std::make_unique<SqModules>(vm, &files);
  }
  ~OwnVm()
  {
    // The manager works on the VM, so it has to go before the VM is closed.
    modules.reset();
    if (vm)
      sq_close(vm);
  }
  // Calls the module's function with a script function that does nothing (after a time of 1 when asked);
  // the error text or "".
  std::string callWithClosure(const char *fn, bool withTime = false)
  {
    const char *src = "return @() null";
    // The stack height to return to; the exits after the script has compiled restore it.
    const SQInteger top = sq_gettop(vm);
    std::string error;
    if (SQ_FAILED(sq_compile(vm, src, SQInteger(strlen(src)), "own.nut", SQTrue, nullptr)))
      return "does not compile";
    sq_pushroottable(vm);
    if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQTrue)))
    {
      sq_settop(vm, top);
      return "does not run";
    }
    // A plain handle that holds no reference: the closure stays alive because its stack slot is
    // kept until the sq_settop at the end.
    const HSQOBJECT closure = Sqbind::detail::stack_object(vm, -1);
    const Sqbind::Object *exports = modules->findNativeModule("tamro.workcycle");
    sq_pushobj(vm, exports->GetObject());
    sq_pushstring(vm, fn, -1);
    sq_get(vm, -2);
    // Null serves as `this`, which sq_call counts as a parameter: 2 with the closure alone, 3 with
    // the time before it.
    sq_pushnull(vm);
    if (withTime)
      sq_pushfloat(vm, 1);
    sq_pushobj(vm, closure);
    if (SQ_FAILED(sq_call(vm, withTime ? 3 : 2, SQFalse, SQFalse)))
    {
      const char *text = "";
      sq_getlasterror(vm);
      sq_getstring(vm, -1, &text);
      // Copied before the stack is reset, because the text belongs to the VM.
      error = text;
    }
    sq_settop(vm, top);
    return error;
  }
};
} // namespace

TEST_F(TamroWorkCycle, RegistrationFromAWorkerTakesEffectOnTheMainThread)
{
  OwnVm own;
  std::thread worker([&own] { bindnivlo::bind_tamro_workcycle(own.modules.get(), false, "worker"); });
  // Joined before the checks, so the manager isn't used from two threads at once.
  worker.join();
  ASSERT_NE(own.modules->findNativeModule("tamro.workcycle"), nullptr) << "the table is registered at once";
  EXPECT_EQ(own.callWithClosure("defer"), "VM is not registered") << "the record waits for the main thread";
  // Runs the step that the worker left for the main thread; from here on the VM has its record.
  perform_delayed_actions();
  EXPECT_EQ(own.callWithClosure("defer"), "");
  LogCapture log;
  bindnivlo::cleanup_tamro_workcycle_module(own.vm);
  // One call, not two: the defer that was refused before the record existed left nothing behind.
  EXPECT_EQ(log.count("name = 'worker', 1 deferred calls, 0 timers"), 1);
}

TEST_F(TamroWorkCycle, AVmClosedWithoutCleanupTakesItsRecordAlong)
{
  LogCapture log;
  HSRAVODIZVM closed = nullptr;
  {
    OwnVm own;
    bindnivlo::bind_tamro_workcycle(own.modules.get(), true, nullptr);
    EXPECT_EQ(own.callWithClosure("defer"), "");
    EXPECT_EQ(own.callWithClosure("setTimeout", true), "");
    // Only the address is kept. The VM is closed at the end of the block, so the later calls use
    // the value just to show that no record is found under it.
    closed = own.vm;
  }
  // Closing the VM removed the record without an explicit cleanup; a null name is logged as
  // '<unknown>'.
  EXPECT_EQ(log.count("name = '<unknown>', 1 deferred calls, 1 timers"), 1);
  // Nothing is left for that address: a later VM there starts without a record.
  bindnivlo::cleanup_tamro_workcycle_module(closed);
  bindnivlo::tamro_workcycle_frame_update(closed);
  // Still one removal, so the calls with the old address neither found nor made a record.
  EXPECT_EQ(log.count("VmData::dtor"), 1);
}
