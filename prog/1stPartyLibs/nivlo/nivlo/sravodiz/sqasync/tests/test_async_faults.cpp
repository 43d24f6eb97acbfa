// How faults spread through tasks waiting on each other, and how an unhandled one is reported: to the
// error handler, or printed in its bounded form.
#include "async_fixture.h"
#include <sqapi.h>
#include <sqarray.h>
#include <sqtable.h>

namespace
{
// Tests mostly pump by hand, with small limits, to see what happens in a settle, in a step or in
// the sweep after it.
class VmAsyncFaults : public VmAsyncFixture
{
protected:
  // The "func" of each frame of a trace, "!" before awaited frames.
  std::string frames(const SQObjectPtr &trace)
  {
    // Gives, for example, `reject rejecter !taskB taskA@taskroot`: "!" for an awaited frame, "@"
    // before the kind, "?" for a frame without a function name.
    if (sq_type(trace) != OT_ARRAY)
      return "<no trace>";
    std::string s;
    for (SQInteger i = 0; i < _array(trace)->Size(); i++)
    {
      const SQObjectPtr &frame = _array(trace)->_values[uint32_t(i)];
      SQObjectPtr func, awaited, kind;
      _table(frame)->Get(str("func"), func);
      _table(frame)->Get(str("awaited"), awaited);
      _table(frame)->Get(str("kind"), kind);
      s += (s.empty() ? "" : " ") + std::string(sq_type(awaited) == OT_BOOL ? "!" : "") +
           (sq_type(func) == OT_STRING ? _stringval(func) : "?");
      if (sq_type(kind) == OT_STRING)
        s += std::string("@") + _stringval(kind);
    }
    return s;
  }
  // taskA waits for taskB, which waits for the bare Future c, and neither has a try block. The
  // tasks are started inside launch(), so that the report has a launching function to name.
  static constexpr const char *kChain = "::c <- Future()\n"
                                        "async function taskB() { return await ::c }\n"
                                        "async function taskA() { return await ::b }\n"
                                        "function launch() {\n"
                                        "  ::b <- taskB()\n"
                                        "  ::a <- taskA()\n"
                                        "}\n"
                                        "launch()";
};
} // namespace

// Rejecting c has to fault b and a before reject() returns; the pump then only reports.
TEST_F(VmAsyncFaults, ChainWithoutTryFaultsWithinOneSettle)
{
  run(kChain);
  // One step for each task: taskB runs up to its await of c, then taskA up to its await of b.
  EXPECT_EQ(sqasync::pump(v, 10), 2);
  run("function rejecter() { ::c.reject(\"x\") }\nrejecter()");
  // Settled at once, without any task being resumed.
  for (const char *name : {"a", "b", "c"})
  {
    EXPECT_EQ(state(global(name)), "faulted") << name;
    EXPECT_EQ(render(impl(global(name))->value), "\"x\"") << name;
  }
  // No step is queued, but the three faulted Futures still wait for the sweep, which counts as
  // pending work.
  EXPECT_TRUE(sqasync::has_pending(v));
  EXPECT_EQ(v->_sharedstate->_async_runtime->steps.size(), 0u);
  EXPECT_TRUE(impl(global("c"))->observed);
  EXPECT_TRUE(impl(global("b"))->observed);
  // Nobody awaits a, so it is the one left to report.
  EXPECT_FALSE(impl(global("a"))->observed);
  // The trace: where c was rejected, then one awaited frame per task.
  EXPECT_EQ(frames(impl(global("c"))->trace), "reject rejecter __main__");
  EXPECT_EQ(frames(impl(global("b"))->trace), "reject rejecter __main__ !taskB");
  EXPECT_EQ(frames(impl(global("a"))->trace), "reject rejecter __main__ !taskB !taskA");

  recordErrorHandler();
  // No step runs, yet the sweep does: the faults were there before the pump began.
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  ASSERT_EQ(handled.size(), 1u) << "only the outermost task is reported";
  EXPECT_EQ(handled[0].error, "\"x\"");
  // The last two frames are added for the report only; the trace checked above, on the Future
  // itself, lacks them.
  EXPECT_EQ(frames(handled[0].trace), "reject rejecter __main__ !taskB !taskA taskA@taskroot launch@launched");
  // The entries left the queue in the first sweep, so a second pump finds nothing to judge.
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  EXPECT_EQ(handled.size(), 1u) << "reported once";
  EXPECT_EQ(takePrinted(), "");
}

// The same chain without an error handler, so the report goes to the error print function.
TEST_F(VmAsyncFaults, ChainPrintedReport)
{
  run(kChain);
  sqasync::pump(v, 10);
  run("::c.reject(\"x\")");
  sqasync::pump(v, 10);
  const std::string printed = takePrinted();
  // taskA is declared on the third line of kChain, hence `test.nut:3`.
  EXPECT_EQ(printed.rfind("[sqasync] unhandled error in async taskA (test.nut:3); reason: string \"x\"\n"
                          "\nERROR TRACE\n",
              0),
    0u)
    << printed;
  EXPECT_NE(printed.find("taskB"), std::string::npos);
  EXPECT_NE(printed.find("launch"), std::string::npos);
  // Searching from position 1 skips the prefix of the first report.
  EXPECT_EQ(printed.find("[sqasync]", 1), std::string::npos) << "one report";
}

// The open try block in taskA stops the spreading: b faults at once, while a gets a queued step
// that throws into it.
TEST_F(VmAsyncFaults, ChainWithTryIsResumedByAThrow)
{
  run("::c <- Future()\n"
      "async function taskB() { return await ::c }\n"
      "async function taskA() { try { await ::b } catch (e) { note(\"caught \" + e); return 1 } }\n"
      "::b <- taskB()\n"
      "::a <- taskA()");
  sqasync::pump(v, 10);
  run("::c.reject(\"x\")");
  EXPECT_EQ(state(global("b")), "faulted");
  EXPECT_EQ(state(global("a")), "pending");
  EXPECT_EQ(takeNotes(), "");
  // One step is enough for the throw, the catch, the note and the return.
  EXPECT_EQ(sqasync::pump(v, 1), 1);
  EXPECT_EQ(takeNotes(), "\"caught x\"");
  EXPECT_EQ(state(global("a")), "fulfilled");
  EXPECT_EQ(render(impl(global("a"))->value), "1");
  sqasync::pump(v, 10);
  // c was awaited by taskB and b by taskA, and a ended with a value, so nothing is left to report.
  EXPECT_EQ(takePrinted(), "") << "every fault of the chain was observed";
}

// Here c has faulted before anyone awaits it, so the fault arrives through run_step and not by
// spreading to a waiter.
TEST_F(VmAsyncFaults, AThrowThatEscapesCarriesTheAwaitedTrace)
{
  run("::c <- Future()\n"
      "function rejecter() { ::c.reject(\"y\") }\n"
      "rejecter()\n"
      "async function outer() { await ::c }\n"
      "::a <- outer()");
  // This step only reaches the await, finds c faulted and queues the throw; the next one resumes
  // the task with it.
  EXPECT_EQ(sqasync::pump(v, 1), 1);
  EXPECT_EQ(state(global("a")), "pending") << "resumed by a throw in a later step";
  EXPECT_EQ(sqasync::pump(v, 1), 1);
  EXPECT_EQ(state(global("a")), "faulted");
  // No `!outer` frame: that one is added only to tasks that fail without being resumed.
  EXPECT_EQ(frames(impl(global("a"))->trace), "reject rejecter __main__");
  EXPECT_EQ(sq_type(v->_lasterrortrace), OT_NULL);
  EXPECT_EQ(sq_type(v->_lasterror), OT_NULL) << "a task's error never reaches the pump's caller";
}

// With a recursive settle, 100000 waiting tasks would need as many nested calls.
TEST_F(VmAsyncFaults, ALongChainSettlesWithoutRecursion)
{
  run("::root <- Future()\n"
      "async function link(prev) { return await prev }\n"
      "::tasks <- []\n"
      "local prev = ::root\n"
      "for (local i = 0; i < 100000; i++) {\n"
      "  prev = link(prev)\n"
      "  ::tasks.append(prev)\n"
      "}");
  // Each task takes a single step, up to its await of the one before it.
  EXPECT_EQ(sqasync::pump(v, 1000000), 100000);
  recordErrorHandler();
  run("::root.reject(\"deep\")");
  const SQObjectPtr tasks = global("tasks");
  ASSERT_EQ(_array(tasks)->Size(), 100000);
  EXPECT_EQ(state(_array(tasks)->_values[0]), "faulted");
  EXPECT_EQ(state(_array(tasks)->_values[99999]), "faulted");
  // The trace keeps the first awaited frames only: every task holds its own copy.
  EXPECT_EQ(_array(impl(_array(tasks)->_values[99999])->trace)->Size(), 256);
  EXPECT_EQ(_array(impl(_array(tasks)->_values[10])->trace)->Size(), 2 + 11) << "reject, __main__ and 11 awaited";
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  // The sweep goes through 100001 faulted Futures, but only the last task has no waiter.
  EXPECT_EQ(handled.size(), 1u);
  _table(v->_roottable)->Set(str("tasks"), SQObjectPtr());
  _table(v->_roottable)->Set(str("root"), SQObjectPtr());
}

// A bare Future has no source name, so its report carries the captured trace alone, without root
// or launch frames.
TEST_F(VmAsyncFaults, ErrorHandlerReceivesBareFaultsWithTheirTrace)
{
  recordErrorHandler();
  run("function fail() { let f = Future()\n f.reject(\"r\") }\nfail()");
  // The local f is gone when fail() returns; the pin of the faulted queue keeps the Future for
  // this sweep.
  EXPECT_EQ(sqasync::pump(v, 1), 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].error, "\"r\"");
  EXPECT_EQ(frames(handled[0].trace), "reject fail __main__");
  EXPECT_EQ(takePrinted(), "");

  // future_throw captures nothing: the handler gets no trace.
  HSQOBJECT f;
  ASSERT_EQ(sqasync::future_create(v, &f), SQ_OK);
  SQObjectPtr reason(SQInteger(7));
  sqasync::future_throw(v, &f, &reason);
  sqasync::pump(v, 1);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].error, "7");
  // With neither a captured trace nor a source name, build_report_trace returns null.
  EXPECT_EQ(sq_type(handled[1].trace), OT_NULL);
  // Gives back the reference that future_create handed out.
  sq_release_refcounted(v, &f);
}

// Each text is longer than its limit: the reason has 200 characters for 96, the function name 300
// for 80 and the source name 400 for 160.
TEST_F(VmAsyncFaults, PrintedReportsStayWithinTheirLimits)
{
  const std::string longReason(200, 'r');
  const std::string longName(300, 'n');
  const std::string script = "::f <- Future()\n::f.reject(\"" + longReason + "\")\nasync function " + longName +
                             "() { throw \"" + longReason + "\" }\n::a <- " + longName + "()";
  const std::string source(400, 's');
  const SQInteger top = sq_gettop(v);
  ASSERT_EQ(sq_compile(v, script.c_str(), SQInteger(script.size()), source.c_str(), SQTrue, &v->_roottable), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK);
  sq_settop(v, top);
  // Reports f only. The task throws during this pump, after the sweep's limit was taken, so its
  // report comes with the next pump.
  sqasync::pump(v, 10);
  const std::string bare = takePrinted();
  EXPECT_EQ(bare.substr(0, bare.find('\n') + 1),
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"" + std::string(96, 'r') +
      "...\"\n");
  sqasync::pump(v, 10);
  const std::string task = takePrinted();
  const std::string line = task.substr(0, task.find('\n') + 1);
  // The async function stands on the third line of the script, hence `:3`.
  EXPECT_EQ(line, "[sqasync] unhandled error in async " + std::string(80, 'n') + " (" + std::string(160, 's') +
                    ":3); reason: string \"" + std::string(96, 'r') + "...\"\n");
  // The line comes to 399 characters here, well below the size of the buffer.
  EXPECT_LE(line.size(), 767u);
}

// The sweep marks the Future before it tries to print, so the flag is set although there is
// nowhere to print to.
TEST_F(VmAsyncFaults, WithoutHandlerOrPrintFunctionNothingIsReportedButTheFutureCounts)
{
  sq_setprintfunc(v, nullptr, nullptr);
  run("::f <- Future()\n::f.reject(\"quiet\")");
  sqasync::pump(v, 1);
  EXPECT_TRUE(impl(global("f"))->reported);
  EXPECT_EQ(takePrinted(), "");
}

TEST_F(VmAsyncFaults, TheCollectorKeepsTheTraceAndNamesOfAFuture)
{
  run("::c <- Future()\n"
      "async function taskB() { return await ::c }\n"
      "::b <- taskB()");
  sqasync::pump(v, 10);
  run("function rejecter() { let keep = ::c\n keep.reject(\"kept\") }\nrejecter()");
  // This sweep also drops the queue's pins, so the collector below runs without them.
  sqasync::pump(v, 10);
  sq_collectgarbage(v);
  // The traces and names are reached only through the class's mark hook.
  EXPECT_EQ(frames(impl(global("b"))->trace), "reject rejecter __main__ !taskB");
  EXPECT_EQ(render(impl(global("b"))->sourceName), "\"test.nut\"");
  EXPECT_EQ(render(impl(global("b"))->funcName), "\"taskB\"");
  // Discards the report of b, which the second pump printed.
  takePrinted();
}
