// Shutdown of the runtime: what still runs, what is dropped, what is printed, and what is refused while it
// goes on.
#include "async_fixture.h"
#include <sqapi.h>

namespace
{
class VmAsyncShutdown : public VmAsyncFixture
{
protected:
  // Closes the VM here instead of at the end of the test (the leak check still runs then).
  void closeNow()
  {
    sq_close(v);
    // Both pointers lead into the closed VM, so neither may be used after this.
    v = nullptr;
    ss = nullptr;
  }
};

struct DuringShutdown
{
  HSRAVODIZVM vm;
  SQObjectPtr asyncFn;
  // The value 1 is neither SQ_OK nor SQ_ERROR, so a result that the callback never wrote fails the
  // checks.
  SQRESULT posted = 1;
  SQRESULT postedOnVm = 1;
  std::string asyncCallError;
  SQRESULT created = 1;
  SQRESULT pushed = 1;
  int runs = 0;
};

void during_shutdown(void *p)
{
  DuringShutdown *d = static_cast<DuringShutdown *>(p);
  d->runs++;
  d->posted = sqasync::post_from_any_thread(d->vm, [](void *) { ADD_FAILURE() << "refused callbacks never run"; }, nullptr);
  d->postedOnVm = sqasync::post_on_vm_thread(d->vm, [](void *) { ADD_FAILURE() << "refused callbacks never run"; }, nullptr);
  const SQInteger top = sq_gettop(d->vm);
  sq_pushobj(d->vm, d->asyncFn);
  sq_pushroottable(d->vm);
  // The text is copied at once, as the calls that follow may replace _lasterror.
  if (SQ_FAILED(sq_call(d->vm, 1, SQTrue, SQFalse)))
    d->asyncCallError = _stringval(d->vm->_lasterror);
  sq_settop(d->vm, top);
  HSQOBJECT f;
  d->created = sqasync::future_create(d->vm, &f);
  d->pushed = sqasync::future_push_class(d->vm);
  sq_settop(d->vm, top);
}
} // namespace

TEST_F(VmAsyncShutdown, RunsCallbacksDropsTasksPrintsFaultsAndRefusesNewWork)
{
  recordErrorHandler();
  run("::gate <- Future()\n"
      "async function waiter() { note(\"start\"); await ::gate; note(\"never\") }\n"
      "::w <- waiter()\n"
      "::later <- waiter()\n"
      "::t <- async function() {}\n"
      "::bad <- Future()\n");
  // The limit of 1 starts only ::w, which then waits on ::gate; the start step of ::later stays
  // queued, so shutdown meets one suspended task and one that never began.
  EXPECT_EQ(sqasync::pump(v, 1), 1);
  EXPECT_EQ(takeNotes(), "\"start\"");
  // Rejected after the pump, so no sweep has judged it yet and the report is left to shutdown.
  run("::bad.reject(\"left\")");

  DuringShutdown d;
  d.vm = v;
  d.asyncFn = global("t");
  ASSERT_EQ(sqasync::post_from_any_thread(v, &during_shutdown, &d), SQ_OK);
  sqasync::shutdown(ss);

  EXPECT_EQ(d.runs, 1) << "the posted callback ran during shutdown";
  EXPECT_EQ(d.posted, SQ_ERROR);
  EXPECT_EQ(d.postedOnVm, SQ_ERROR);
  EXPECT_EQ(d.asyncCallError, "sqasync: cannot create task-future (runtime missing or shutting down)");
  EXPECT_EQ(d.created, SQ_ERROR);
  // Unlike future_create, pushing the class still works at this point, so a callback run by
  // shutdown can reach the class but cannot create a Future with it.
  EXPECT_EQ(d.pushed, SQ_OK) << "the class lives until the end of shutdown";
  EXPECT_EQ(takeNotes(), "") << "no task resumed";
  // The refused async call is the only error the handler sees (the VM reports a failed top-level call).
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].error, "\"sqasync: cannot create task-future (runtime missing or shutting down)\"")
    << "the unhandled fault does not go to the error handler at shutdown";
  const std::string printed = takePrinted();
  EXPECT_EQ(printed.rfind(
              "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"left\"\n", 0),
    0u)
    << printed;

  EXPECT_EQ(ss->_async_runtime, nullptr);
  EXPECT_EQ(state(global("w")), "pending") << "dropped unfinished";
  EXPECT_EQ(impl(global("w"))->owner, nullptr) << "what it pinned was let go";
  EXPECT_EQ(sq_type(impl(global("w"))->generator), OT_NULL);
  EXPECT_EQ(sqasync::post_from_any_thread(v, [](void *) {}, nullptr), SQ_ERROR);
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  EXPECT_FALSE(sqasync::has_pending(v));
  // The text differs from the one seen during shutdown: there the runtime was still attached but
  // refusing work, here the shared state no longer has one.
  EXPECT_EQ(runError("::t()"), "async function called but sqasync runtime is not bound");
}

TEST_F(VmAsyncShutdown, ClosingTheVmShutsTheRuntimeDown)
{
  static int ran = 0;
  ran = 0;
  // ::loop is fulfilled with an array that holds ::loop itself, a cycle that reference counting
  // alone cannot free, so the close has to break it.
  run("::gate <- Future()\n"
      "async function waiter() { await ::gate }\n"
      "::w <- waiter()\n"
      "::f <- Future()\n"
      "::f.reject(\"at close\")\n"
      "::loop <- Future()\n"
      "::loop.resolve([::loop])");
  sqasync::pump(v, 10);
  takePrinted();
  // Rejected after the last pump, so only the shutdown inside the close can report it, while "at
  // close" was already printed by the sweep above and must not come again.
  run("::g <- Future()\n::g.reject(\"unswept\")");
  sqasync::post_from_any_thread(v, [](void *) { ran++; }, nullptr);
  closeNow();
  EXPECT_EQ(ran, 1);
  const std::string printed = takePrinted();
  EXPECT_NE(printed.find("reason: string \"unswept\""), std::string::npos) << printed;
  EXPECT_EQ(printed.find("reason: string \"at close\""), std::string::npos) << "reported once, at its sweep";
}

TEST_F(VmAsyncShutdown, FutureCreateAndTasksBeforeShutdownAreFreed)
{
  // A pending task, a pinned Future the host still holds, and a task waiting on another task.
  HSQOBJECT held;
  // This pin is never released by the test, so the close has to free a Future whose count has not
  // dropped to zero.
  ASSERT_EQ(sqasync::future_create(v, &held), SQ_OK);
  run("::gate <- Future()\n"
      "async function inner() { return await ::gate }\n"
      "async function outer() { return await inner() }\n"
      "outer()\n"
      "::gate <- null");
  // Starts both tasks, leaving outer waiting on inner and inner on a gate that no root slot refers
  // to any more; nothing can settle that chain before the close.
  sqasync::pump(v, 100);
  // The host's pin goes with the state.
  closeNow();
}
