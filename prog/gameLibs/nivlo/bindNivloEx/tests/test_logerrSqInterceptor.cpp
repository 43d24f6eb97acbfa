// The log interceptor: which lines reach which callbacks and the previous log callback, tags of every kind,
// stale deliveries, lines from other threads, records of closed VMs, and threads logging while the main thread
// registers and unregisters.
#include "bindNivlo_fixture.h"
#include <bindNivloEx/logerrSqInterceptor.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <perfMon/tmv_refClock.h>
#include <sqstdlib/sqstdaux.h>
#include <sqtable.h>
#include <util/tmv_delayedAction.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// The callbacks are made by name; each delivery is recorded as [name, tag, text, time].
const char *const interceptor_main = R"(
let dbg = require("tamro.debug")
let got = []
let callbacks = {}
function make(name) {
  if (name not in callbacks)
    callbacks[name] <- function(tag, text, time) {
      got.append([name, tag, text, time])
      if (name == "thrower")
        throw "callback failed"
    }
  return callbacks[name]
}
return {
  got
  interceptor = @(name, tags) dbg.register_logerr_interceptor(tags, make(name))
  monitor = @(name, tags) dbg.register_logerr_monitor(tags, make(name))
  unregister = @(name) dbg.unregister_logerr_interceptor(make(name))
  clear = @() dbg.clear_logerr_interceptors()
  register = @(tags, cb) dbg.register_logerr_interceptor(tags, cb)
}
)";

void run_delayed_actions()
{
  while (get_delayed_actions_count() > 0)
    perform_delayed_actions();
}
} // namespace

class LogerrInterceptor : public BindNivloFixture
{
protected:
  void SetUp() override
  {
    BindNivloFixture::SetUp();
    bindnivlo::setup_logerr_interceptor();
    useMain(interceptor_main);
    std::string err;
    ASSERT_TRUE(require("main", exports, err)) << err;
    _table(bindings())->NewSlot(str("t"), SQObjectPtr(exports.GetObject()));
  }
  void TearDown() override
  {
    run_delayed_actions();
    exports.Release();
    BindNivloFixture::TearDown();
  }

  // Runs script code with the exports as `t`; the value rendered.
  std::string call(const std::string &src) { return runSource(src, "call.nut"); }
  // The deliveries so far without their times, and forgets them.
  std::string takeDeliveries()
  {
    const std::string got = call("let r = t.got.map(@(d) d.slice(0, 3))\nt.got.clear()\nreturn r");
    return got;
  }
  int passedOn(const char *part) { return log.count(part); }

  LogCapture log; // made before the interceptor is set up: it is the previous log callback
  Sqbind::Object exports;
};

TEST_F(LogerrInterceptor, InterceptorsMonitorsAndThePreviousCallback)
{
  // Two interceptors matching one line: both get it with their own tag, the previous callback does not.
  call("t.interceptor(\"A\", [\"disk\"])\nt.interceptor(\"B\", [\"full\"])");
  logerr("the disk is full");
  EXPECT_EQ(takeDeliveries(), "[]") << "nothing before the delayed actions run";
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"A\", \"disk\", \"the disk is full\"], [\"B\", \"full\", \"the disk is full\"]]");
  EXPECT_EQ(passedOn("the disk is full"), 0);

  // A monitor gets one delivery per tag that occurs, in tag order, and the line goes on; an interceptor with
  // the same tags gets one, for its first tag.
  call("t.unregister(\"A\")\nt.unregister(\"B\")\nt.monitor(\"M\", [\"net\", \"down\"])");
  logerr("the net is down");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"M\", \"net\", \"the net is down\"], [\"M\", \"down\", \"the net is down\"]]");
  EXPECT_EQ(passedOn("the net is down"), 1);
  call("t.interceptor(\"I\", [\"down\", \"net\"])");
  logerr("the net is down again");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"M\", \"net\", \"the net is down again\"], [\"M\", \"down\", \"the net is down again\"], "
                              "[\"I\", \"down\", \"the net is down again\"]]");
  EXPECT_EQ(passedOn("the net is down again"), 0);
}

TEST_F(LogerrInterceptor, ReRegisteringReplacesTheTagsAndKeepsTheKind)
{
  call("t.monitor(\"M\", [\"old\"])\nt.interceptor(\"M\", [\"new\"])");
  logerr("old and new");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"M\", \"new\", \"old and new\"]]");
  EXPECT_EQ(passedOn("old and new"), 1) << "still a monitor";
}

TEST_F(LogerrInterceptor, TagsOfEveryKind)
{
  struct Case
  {
    const char *tags;
    const char *line;
    const char *delivered;
  } cases[] = {
    {"[\"\"]", "any line", "[[\"T\", \"\", \"any line\"]]"},              // the empty tag matches everything
    {"[\"\"]", "", "[[\"T\", \"\", \"\"]]"},                              // ...the empty line too
    {"[\"x\"]", "", "[]"},                                                // which contains no other tag
    {"[42, 1.5]", "code 42 at 1.5", "[[\"T\", \"42\", \"code 42 at 1.5\"]]"}, // numbers by their text
    {"[null]", "a null here", "[[\"T\", \"null\", \"a null here\"]]"},
    {"null", "anything", "[]"},                                           // no tags: never matches
    {"[]", "anything", "[]"},
    {"[{}]", "anything", "[]"},
    {"[\"Case\"]", "case differs", "[]"},
  };
  for (const Case &c : cases)
  {
    call(std::string("t.interceptor(\"T\", ") + c.tags + ")");
    logerr("%s", c.line);
    run_delayed_actions();
    EXPECT_EQ(takeDeliveries(), c.delivered) << c.tags << " / " << c.line;
    call("t.unregister(\"T\")");
  }
  // A value whose text is empty is an empty tag.
  call("class Blank { function _tostring() { return \"\" } }\nt.interceptor(\"T\", [Blank()])");
  logerr("matched by the blank");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"T\", \"\", \"matched by the blank\"]]");

  EXPECT_NE(call("t.register({}, @(...) null)").find("Wrong argument type, expected 'array', got 'table'"),
    std::string::npos);
  EXPECT_NE(call("t.register([\"a\"], 5)").find("Wrong argument type, expected 'function', got 'integer'"),
    std::string::npos);
}

TEST_F(LogerrInterceptor, OnlyErrorLinesAreExamined)
{
  call("t.monitor(\"M\", [\"\"])");
  logwarn("a warning");
  logdbg("a debug line");
  logmessage(tmv_make_tag("SQRL"), "a tagged line");
  logmessage(tmv_make_tag("ABCD"), "another tagged line");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[]");
  EXPECT_EQ(passedOn("a warning") + passedOn("a debug line") + passedOn("tagged line"), 4);
}

TEST_F(LogerrInterceptor, StaleDeliveriesAreDropped)
{
  // Unregistered after the match: not called, and not the callback that takes the freed slot either.
  call("t.interceptor(\"A\", [\"boom\"])");
  logerr("boom one");
  call("t.unregister(\"A\")\nt.interceptor(\"B\", [\"boom\"])");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[]");
  logerr("boom two");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"B\", \"boom\", \"boom two\"]]");

  // Cleared by the script or by the host, or the whole table emptied: the same.
  logerr("boom three");
  call("t.clear()\nt.interceptor(\"C\", [\"boom\"])");
  run_delayed_actions();
  logerr("boom four");
  bindnivlo::clear_logerr_interceptors(v);
  call("t.interceptor(\"D\", [\"boom\"])");
  run_delayed_actions();
  logerr("boom five");
  bindnivlo::term_logerr_interceptor();
  call("t.interceptor(\"E\", [\"boom\"])");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[]");
  EXPECT_EQ(passedOn("boom"), 0);
}

TEST_F(LogerrInterceptor, AThrowingCallbackIsReportedAndTheOthersGoOn)
{
  call("t.monitor(\"thrower\", [\"bad\"])\nt.monitor(\"M\", [\"bad\"])");
  takeErrors();
  logerr("bad thing");
  logerr("bad thing again");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"thrower\", \"bad\", \"bad thing\"], [\"M\", \"bad\", \"bad thing\"], "
                              "[\"thrower\", \"bad\", \"bad thing again\"], [\"M\", \"bad\", \"bad thing again\"]]");
  const std::string errors = takeErrors();
  EXPECT_NE(errors.find("AN ERROR HAS OCCURRED [callback failed]"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Failed to call sravodiz function "), std::string::npos) << errors;
}

TEST_F(LogerrInterceptor, LinesFromOtherThreadsArriveOnTheMainThreadWithTheirTime)
{
  call("t.interceptor(\"A\", [\"worker\"])");
  const int before = get_time_msec();
  std::thread([] { logerr("from the worker %d", 7); }).join();
  const int after = get_time_msec();
  EXPECT_EQ(takeDeliveries(), "[]");
  run_delayed_actions();
  EXPECT_EQ(call("let d = t.got[0]\nreturn [d[1], d[2], type(d[3])]"), "[\"worker\", \"from the worker 7\", \"integer\"]");
  const SQObjectPtr time = evalSource("return t.got[0][3]");
  EXPECT_GE(_integer(time), before);
  EXPECT_LE(_integer(time), after);
  takeDeliveries();
}

TEST_F(LogerrInterceptor, RecordsGoWithTheirVm)
{
  // A second VM registers, then closes: its record is freed and its lines pass on.
  HSRAVODIZVM other = sq_open(1024);
  sqstd_seterrorhandlers(other);
  {
    sqmtest::MemoryFileAccess access;
    access.files["main"] = interceptor_main;
    SqModules modules(other, &access);
    bindnivlo::sqbind_bind_tamro_logsys(&modules, false);
    Sqbind::Object otherExports(other);
    std::string err;
    ASSERT_TRUE(modules.requireModule("main", true, SqModules::__main__, otherExports, err)) << err;
    // t.interceptor("X", ["other vm"])
    sq_pushobj(other, otherExports.GetObject());
    sq_pushstring(other, "interceptor", -1);
    sq_get(other, -2);
    sq_pushnull(other);
    sq_pushstring(other, "X", -1);
    sq_newarray(other, 0);
    sq_pushstring(other, "other vm", -1);
    sq_arrayappend(other, -2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(other, 3, SQFalse, SQTrue)));
    sq_settop(other, 0);
    logerr("other vm line one");
    EXPECT_EQ(passedOn("other vm line one"), 0);
  }
  sq_collectgarbage(other);
  sq_close(other);
  run_delayed_actions(); // the queued delivery names a freed record
  logerr("other vm line two");
  EXPECT_EQ(passedOn("other vm line two"), 1);
  // The freed slot is taken by the next registration.
  call("t.interceptor(\"A\", [\"other vm\"])");
  logerr("other vm line three");
  run_delayed_actions();
  EXPECT_EQ(takeDeliveries(), "[[\"A\", \"other vm\", \"other vm line three\"]]");
}

TEST_F(LogerrInterceptor, ThreadsLogWhileTheMainThreadRegisters)
{
  constexpr int THREADS = 4, LINES = 2000;
  std::atomic<int> running{THREADS};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; i++)
    threads.emplace_back([&running, i] {
      for (int n = 0; n < LINES; n++)
      {
        logerr("thread %d: alpha %d", i, n);
        logwarn("thread %d: a warning", i);
      }
      running--;
    });
  for (int round = 0; running.load() > 0 || round < 20; round++)
  {
    call(round % 2 ? "t.monitor(\"M\", [\"alpha\", \"thread\"])\nt.interceptor(\"I\", [\"alpha\"])"
                   : "t.unregister(\"M\")\nt.interceptor(\"I\", [\"beta\", \"alpha\"])");
    if (round % 10 == 0)
      call("t.clear()");
    perform_delayed_actions();
    call("t.got.clear()");
    log.clear();
  }
  for (std::thread &t : threads)
    t.join();
  run_delayed_actions();
  call("t.unregister(\"M\")\nt.unregister(\"I\")\nt.got.clear()");
  logerr("after the threads: alpha");
  EXPECT_EQ(passedOn("after the threads"), 1);
}
