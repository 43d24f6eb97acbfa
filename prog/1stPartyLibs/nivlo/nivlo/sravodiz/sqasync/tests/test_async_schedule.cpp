// When the bodies of async functions run: each case is a script, the pump calls made after it (with the
// records each must run and what the bodies note meanwhile), the final states of the Futures the script
// keeps in the root table, and the unhandled-fault lines printed.
#include "async_fixture.h"
#include <sqapi.h>

namespace
{
struct PumpCall
{
  SQInteger maxSteps;
  // The value pump must return: the steps it ran, not counting the sweep for unhandled faults, so
  // a pump that only prints a report gives 0.
  SQInteger ran;
  // What takeNotes() must return after this pump, with several notes joined by spaces.
  const char *notes;
};

struct ScheduleCase
{
  const char *name;
  const char *script;
  const char *notesAfterScript;
  std::vector<PumpCall> pumps;
  std::vector<std::pair<const char *, const char *>> states;
  const char *reports; // the "[sqasync]" lines printed, joined
};

// The lines of the printed output that are reports (the traces after them are left out).
std::string report_lines(const std::string &printed)
{
  // Joins the kept lines with "|": "[sqasync] a\ntrace\n[sqasync] b" gives "[sqasync] a|[sqasync]
  // b". A last line without a newline counts too; end is then the size of the text, and pos = end
  // + 1 ends the loop.
  std::string out;
  size_t pos = 0;
  while (pos < printed.size())
  {
    size_t end = printed.find('\n', pos);
    if (end == std::string::npos)
      end = printed.size();
    const std::string line = printed.substr(pos, end - pos);
    if (line.rfind("[sqasync]", 0) == 0)
      out += (out.empty() ? "" : "|") + line;
    pos = end + 1;
  }
  return out;
}

// An await costs a step even when its value is ready: with await 7, one step runs the body up to
// the await and a second one resumes it. A body's fault comes up during a pump, so {10, 1} raises
// "boom", the following {10, 0} reports it, and the third pump would expose a duplicate. A Future
// rejected by the script itself is older than the first pump and is judged at the end of that one,
// unless a task awaits it in the same pump, as the "q" case does.
const ScheduleCase kScheduleCases[] = {
  {"nothing of a body runs before a pump",
    "async function t() { note(\"body\") }\n::a <- t()\nnote(\"called\")", "\"called\"", {{10, 1, "\"body\""}},
    {{"a", "fulfilled"}}, ""},
  {"pump(1) runs one start step",
    "async function t(n) { note(n) }\n::a <- t(1)\n::b <- t(2)\n::c <- t(3)", "",
    {{1, 1, "1"}, {1, 1, "2"}, {10, 1, "3"}, {10, 0, ""}}, {{"a", "fulfilled"}, {"b", "fulfilled"}, {"c", "fulfilled"}},
    ""},
  {"pump(0) runs nothing", "async function t() { note(\"body\") }\n::a <- t()", "", {{0, 0, ""}, {-3, 0, ""}},
    {{"a", "pending"}}, ""},
  {"await of a value that is not a Future resumes in a later step",
    "async function t() { note(\"before\"); let x = await 7; note(x) }\n::a <- t()", "",
    {{1, 1, "\"before\""}, {1, 1, "7"}}, {{"a", "fulfilled"}}, ""},
  {"await of a fulfilled Future resumes in a later step",
    "let f = Future()\nf.resolve(3)\nasync function t() { note(await f) }\n::a <- t()", "", {{1, 1, ""}, {1, 1, "3"}},
    {{"a", "fulfilled"}}, ""},
  {"await of a faulted Future throws in a later step",
    "let f = Future()\nf.reject(\"bad\")\n"
    "async function t() { try { await f } catch (e) { note(e) } }\n::a <- t()",
    "", {{1, 1, ""}, {1, 1, "\"bad\""}}, {{"a", "fulfilled"}}, ""},
  {"a value step for every settle of a pending Future",
    "::f <- Future()\nasync function t(n) { note(n + (await ::f)) }\n::a <- t(1)\n::b <- t(10)", "",
    {{10, 2, ""}, {10, 0, ""}}, {{"a", "pending"}, {"b", "pending"}}, ""},
  {"a task returning its own Future faults it",
    "::a <- null\nasync function t() { await null\n return ::a }\n::a <- t()", "", {{10, 2, ""}, {10, 0, ""}},
    {{"a", "faulted"}},
    "[sqasync] unhandled error in async t (test.nut:2); reason: string \"future settled with itself\""},
  {"an error in a body faults its Future, reported at the end of the next pump",
    "async function t() { throw \"boom\" }\n::a <- t()", "", {{10, 1, ""}, {10, 0, ""}, {10, 0, ""}},
    {{"a", "faulted"}}, "[sqasync] unhandled error in async t (test.nut:1); reason: string \"boom\""},
  {"a bare Future faulted before a pump is judged at its end",
    "::f <- Future()\n::f.reject(\"early\")", "", {{0, 0, ""}}, {{"f", "faulted"}},
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"early\""},
  {"markHandled keeps a fault from the report",
    "::f <- Future()\n::f.reject(\"m\")\n::f.markHandled()", "", {{10, 0, ""}}, {{"f", "faulted"}}, ""},
  {"markHandled on a pending Future counts once it faults",
    "::f <- Future()\n::f.markHandled()\n::f.reject(\"m\")", "", {{10, 0, ""}}, {{"f", "faulted"}}, ""},
  {"awaiting a fault before the sweep keeps it from the report",
    "::f <- Future()\nasync function w() { try { await ::f } catch (e) { note(e) } }\n::t <- w()\n::f.reject(\"q\")",
    "", {{10, 2, "\"q\""}, {10, 0, ""}}, {{"f", "faulted"}, {"t", "fulfilled"}}, ""},
  {"getValue does not acknowledge a fault",
    "::f <- Future()\n::f.reject(\"n\")\nnote(::f.getValue())", "\"n\"", {{10, 0, ""}}, {{"f", "faulted"}},
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"n\""},
  {"non-string reasons are described",
    "::f <- Future()\n::f.reject(5)\n::g <- Future()\n::g.reject()\n::h <- Future()\n::h.reject([1])", "",
    {{10, 0, ""}}, {{"f", "faulted"}, {"g", "faulted"}, {"h", "faulted"}},
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: integer 5|"
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: null|"
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: <array>"},
};

class VmAsyncSchedule : public VmAsyncFixture
{
};
} // namespace

TEST_F(VmAsyncSchedule, CasesRunInTheirSteps)
{
  for (const ScheduleCase &c : kScheduleCases)
  {
    SCOPED_TRACE(c.name);
    run(c.script);
    EXPECT_EQ(takeNotes(), c.notesAfterScript);
    for (size_t i = 0; i < c.pumps.size(); i++)
    {
      EXPECT_EQ(sqasync::pump(v, c.pumps[i].maxSteps), c.pumps[i].ran) << "pump " << i;
      EXPECT_EQ(takeNotes(), c.pumps[i].notes) << "pump " << i;
    }
    for (const auto &[name, expect] : c.states)
      EXPECT_EQ(state(global(name)), expect) << name;
    EXPECT_EQ(report_lines(takePrinted()), c.reports);
    // The next case starts from a clean root table and an empty queue.
    for (const char *name : {"a", "b", "c", "f", "g", "h", "t"})
      _table(v->_roottable)->Set(str(name), SQObjectPtr());
    // Some cases leave work behind: after "pump(0) runs nothing" the start step of t is still
    // queued, and its "body" note would land in the next case. The notes and output made while
    // draining are thrown away below.
    while (sqasync::pump(v, 1000) > 0)
    {
    }
    sqasync::pump(v, 1000);
    takeNotes();
    takePrinted();
  }
}

TEST_F(VmAsyncSchedule, PumpZeroMovesPostedCallbacksAndSweeps)
{
  // The callback is a plain function pointer, so its lambda cannot capture a local and counts in a
  // static, which is reset for repeated runs of the test.
  static int calls = 0;
  calls = 0;
  ASSERT_EQ(sqasync::post_from_any_thread(v, [](void *) { calls++; }, nullptr), SQ_OK);
  run("::f <- Future()\n::f.reject(\"z\")");
  // A limit of 0 runs no step, yet the pump still moves posted callbacks into the step queue and
  // sweeps the faulted Futures, which is why the report is out while calls is still 0.
  EXPECT_EQ(sqasync::pump(v, 0), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(v->_sharedstate->_async_runtime->steps.size(), 1u) << "the posted callback waits in the step queue";
  EXPECT_NE(takePrinted().find("reason: string \"z\""), std::string::npos);
  EXPECT_TRUE(sqasync::has_pending(v));
  EXPECT_EQ(sqasync::pump(v, 1), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(sqasync::has_pending(v));
}

TEST_F(VmAsyncSchedule, PostedCallbacksRunAfterTheStepsQueuedBefore)
{
  run("async function t(n) { note(n) }\n::a <- t(1)");
  static VmAsyncFixture *self = nullptr;
  self = this;
  sqasync::post_from_any_thread(v, [](void *) { self->notesOf().push_back("posted"); }, nullptr);
  // Posting on the VM thread goes straight into the step queue, behind the start step of t. The
  // callback posted above from any thread waits apart until the pump moves it, so it runs last
  // although it was posted first.
  sqasync::post_on_vm_thread(v, [](void *) { self->notesOf().push_back("vm"); }, nullptr);
  EXPECT_EQ(sqasync::pump(v, 10), 3);
  EXPECT_EQ(takeNotes(), "1 vm posted");
}

TEST_F(VmAsyncSchedule, CallbacksPostingAgainRunInTheSamePumpWhileTheLimitAllows)
{
  static int depth = 0;
  depth = 0;
  struct Poster
  {
    static void again(void *p)
    {
      HSRAVODIZVM vm = static_cast<HSRAVODIZVM>(p);
      // Each run posts the next one until depth reaches 5; the limit of 3 cuts the first pump off
      // with the fourth run already queued.
      if (++depth < 5)
        sqasync::post_on_vm_thread(vm, &again, vm);
      // Posted from inside a pump: waits for the next pump's move.
      if (depth == 1)
        sqasync::post_from_any_thread(vm, [](void *) { depth += 100; }, nullptr);
      // A pump from inside a pump does nothing.
      EXPECT_EQ(sqasync::pump(vm, 10), 0);
    }
  };
  sqasync::post_on_vm_thread(v, &Poster::again, v);
  EXPECT_EQ(sqasync::pump(v, 3), 3);
  EXPECT_EQ(depth, 3);
  // The fourth run is queued ahead of the callback that this pump moves in: depth goes to 4, then
  // 104, then 105 in the fifth run. Were the moved callback first, the fourth run would see 104
  // and post nothing, leaving two steps and a depth of 104.
  EXPECT_EQ(sqasync::pump(v, 10), 3);
  EXPECT_EQ(depth, 105);
  EXPECT_FALSE(sqasync::has_pending(v));
}

TEST_F(VmAsyncSchedule, FaultDuringAPumpIsJudgedAtTheEndOfTheNext)
{
  run("::f <- Future()\nasync function t() { ::f.reject(\"late\") }\n::a <- t()");
  EXPECT_EQ(sqasync::pump(v, 10), 1);
  EXPECT_EQ(takePrinted(), "") << "faulted during this pump";
  // The gap between the two pumps is the chance to acknowledge the fault: the next sweep finds the
  // mark and leaves reported unset.
  run("::f.markHandled()");
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  EXPECT_EQ(takePrinted(), "");
  EXPECT_TRUE(impl(global("f"))->markedHandled);
  EXPECT_FALSE(impl(global("f"))->reported);
}

TEST_F(VmAsyncSchedule, AReportedFutureIsNotReportedAgainWhenReleased)
{
  run("::f <- Future()\n::f.reject(\"once\")");
  sqasync::pump(v, 10);
  EXPECT_EQ(report_lines(takePrinted()),
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"once\"");
  // Drops the root table's reference, so the Future can be freed; its release must not print the
  // fault a second time.
  _table(v->_roottable)->Set(str("f"), SQObjectPtr());
  sq_collectgarbage(v);
  EXPECT_EQ(takePrinted(), "");
}

TEST_F(VmAsyncSchedule, AnUnreportedFaultIsPrintedWhenItsFutureIsReleased)
{
  HSQOBJECT f;
  ASSERT_EQ(sqasync::future_create(v, &f), SQ_OK);
  SQObjectPtr reason = str("dropped");
  ASSERT_EQ(sqasync::future_throw(v, &f, &reason), SQ_OK);
  // The faulted list keeps it alive until the sweep judges it.
  sq_release_refcounted(v, &f);
  EXPECT_EQ(takePrinted(), "");
  // The line comes from the sweep at the end of this pump, not from the release above, and the
  // sweep does not count as a step, so the result is 0.
  EXPECT_EQ(sqasync::pump(v, 1), 0);
  EXPECT_EQ(report_lines(takePrinted()),
    "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"dropped\"");
}

TEST_F(VmAsyncSchedule, AnObservedFaultIsNotPrintedOnRelease)
{
  run("::f <- Future()\nasync function w() { try { await ::f } catch (e) {} }\n::t <- w()");
  sqasync::pump(v, 10);
  // The task has awaited ::f since the first pump, so the fault counts as observed when it is
  // raised. Clearing the slot in the same script leaves the runtime to keep the Future until the
  // task has received the fault.
  run("::f.reject(\"seen\")\n::f <- null");
  sqasync::pump(v, 10);
  sqasync::pump(v, 10);
  sq_collectgarbage(v);
  EXPECT_EQ(takePrinted(), "");
}
