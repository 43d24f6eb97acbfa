/*
 * Drives the script host through its public calls with real script files, and judges it by the
 * captured log, values in the root table and the VM's memory. A test writes its files into a
 * temporary folder, calls init() to mount the folder and start the host, then runs script
 * functions, passes of the main loop, a shutdown or a reload. The module manager, callback queue,
 * stop event, waitable events and limits are globals shared by the tests, so whoever changes one
 * has to put it back. A log capture must exist before the action whose lines it checks.
 */
#include "../scriptHost.h"
#include "../../launcherGlobals.h"
#include "../../launcherSeams.h"
#include <fileManager.h>
#include <scriptCb.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_threads.h>
#include <stdlib.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <webServiceFake/web_service_fake.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_httpCallback.h>

namespace fs = std::filesystem;

namespace
{
// Every module name the host registers, as the entry script requires them.
const char *const MODULES[] = {"math", "debug", "string", "system", "iostream", "io", "datetime", "types", "modules",
  "tamro.memtrace", "tamro.debug", "tamro.perf", "tamro.time", "tamro.math", "tamro.workcycle", "tamro.fs",
  "tamro.localize", "DataBlock", "tamro.system", "eventbus", "tamro.iso8601", "tamro.clipboard", "platform",
  "tamro.random", "hash", "regexp2", "utf8", "tamro.shell", "json", "zvpfile_parse", "base64", "tamro.http", "frp", "tamro.profiler", "launcher.sciter", "app.window"};

// The framework builds a new fixture object for each test, so the folder, the file manager and the
// assert capture start fresh; the host's globals do not, and SetUp and TearDown bring them to a
// known state.
class ScriptHost : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    // The result points into that local array and is copied into dir before it goes away.
    char tmpl[] = "/tmp/script_host_XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(dir + "/data/sub");
    file_manager = &files;
    // A shutdown leaves the queue refusing calls, so it is opened again before the host starts.
    cb_queue.reopen();
  }
  void TearDown() override
  {
    // Tests that stop the host themselves leave the manager null, and this is skipped. Otherwise
    // the host has to stop first, while the file manager and the folder it was started from still
    // exist.
    if (module_mgr)
      launcher_script::shutdown_script();
    cb_queue.reopen();
    script_stopped_evt.reset();
    // The collection floor is put back here for the tests that lower it. The waitable limit is
    // not: the test that shortens it restores it itself.
    script_gc_min_growth = SCRIPT_GC_MIN_GROWTH;
    file_manager = nullptr;
    fs::remove_all(dir);
  }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next line runs. An existing file is replaced, and a sub-folder must already exist, as
  // "sub" does.
  void write(const std::string &name, const std::string &text) { std::ofstream(dir + "/data/" + name) << text; }
  // Mounts the folder as it is now and starts the host.
  bool init()
  {
    // Dropping the earlier mount matters when init() is called repeatedly in one test: a
    // script.nut that has since been removed or rewritten must not be found through its old entry.
    files.clear();
    // An EXPECT, since the fatal ASSERT macros return without a value and cannot be used in a
    // function that returns bool.
    EXPECT_TRUE(files.addFolder("", ZvPath((dir + "/data").c_str())));
    return launcher_script::init_script();
  }
  static std::string joined(LogCapture &log)
  {
    std::string all;
    for (const LogCapture::Line &l : log.lines())
      all += l.text + "\n";
    return all;
  }
  static std::vector<std::string> texts(LogCapture &log)
  {
    std::vector<std::string> out;
    for (const LogCapture::Line &l : log.lines())
      out.push_back(l.text);
    return out;
  }
  // The position of each part in the log lines, in order; -1 when one is missing or out of order.
  static bool inOrder(const std::vector<std::string> &lines, const std::vector<std::string> &parts)
  {
    // One forward scan: each part takes the first line at or after the current position that
    // contains it, and the next part starts one line further, so one line never serves two parts.
    // With lines a, b, c the parts a, c match at 0 and 2, while c, a fails because nothing is left
    // after c. An empty list of parts is true.
    size_t at = 0;
    for (const std::string &p : parts)
    {
      while (at < lines.size() && lines[at].find(p) == std::string::npos)
        at++;
      if (at == lines.size())
        return false;
      at++;
    }
    return true;
  }

  // The global file_manager points at the member below, so TearDown clears that pointer before
  // this object is destroyed.
  std::string dir;
  FileManager files{false, true};
  AssertCapture asserts;
};

TEST_F(ScriptHost, EntryScriptRequiresEveryModuleAndPrintsIntoTheLog)
{
  // One require line is generated per module name. A name that is not registered makes require
  // throw, which ends the entry script and makes init() return false.
  std::string src;
  for (const char *m : MODULES)
    src += std::string("require(\"") + m + "\")\n";
  // The value printed as 42 travels through two files: the helper requires lib.nut and passes on
  // its x. The lone line break must leave no line in the log, which the loop over the lines checks
  // below.
  src += "let helper = require(\"sub/helper.nut\")\n"
         "print(\"first line\\n\")\nprint(\"\\n\")\nprint($\"from helper {helper.value}\\n\")\n"
         "print(\"no break\")\n";
  write("script.nut", src);
  // Required from a sub-folder, a name still resolves against the root of the file space.
  write("sub/helper.nut", "return { value = require(\"lib.nut\").x }");
  write("lib.nut", "return { x = 42 }");
  LogCapture log;
  ASSERT_TRUE(init());
  const std::vector<std::string> lines = texts(log);
  EXPECT_TRUE(inOrder(lines, {"first line", "from helper 42", "no break"}));
  for (const std::string &l : lines)
    EXPECT_NE(l, "") << "an empty line";
  EXPECT_EQ(log.count("first line"), 1);
  // Modules are known by their hash links.
  std::vector<std::string> loaded;
  module_mgr->getLoadedModules(loaded);
  // The three are script.nut, sub/helper.nut and lib.nut; the native modules required above are
  // not in this list.
  ASSERT_EQ(loaded.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  for (const std::string &name : loaded)
    EXPECT_EQ(name.rfind(".links/", 0), 0u) << name;
}

TEST_F(ScriptHost, NativeConstructorsRefuseAThisTheyCannotTake)
{
  // Every class a script reaches (in the root table and in each module) is made fresh with its arguments,
  // then its constructor is called on every other instance, a table and its own instance: each call must
  // raise, and every instance must go on working.
  std::string src = "let modules = [";
  // The names go into a script array literal, where the trailing comma is allowed, so the script
  // walks the same list as the test above.
  for (const char *m : MODULES)
    src += std::string("\"") + m + "\", ";
  src += "]\nlet path = \"" + dir + "/data/script.nut\"\n";
  // The script does the whole check and prints three summary lines for the C++ side. Arguments are
  // looked up by a class's short name, so "::blob" and "iostream.blob" both get [4], and a class
  // without an entry is made with none. caught() gives null when the call went through, so null is
  // good while making an instance and a fault when a constructor is called on an existing one. The
  // merge with the plain table returns a copy, leaving the set of made instances as it was.
  src += R"(
let {Watched} = require("frp")
let w = Watched(1)
let args = {blob = [4], file = [path, "r"], regexp = ["a+"], Watched = [2], Computed = [@() w.get() + 1],
  utf8 = ["text"], regexp2 = ["b+"], Point2 = [1, 2]}
let classes = {}
let scan = function(prefix, t) {
  foreach (k, v in t)
    if (type(v) == "class" && "constructor" in v)
      classes[$"{prefix}{k}"] <- [k, v]
}
scan("::", getroottable())
// The classes of "types" stand for the built-in types: their constructors convert values and attach nothing.
foreach (m in modules.filter(@(m) m != "types")) {
  let e = require(m)
  if (type(e) == "class")
    classes[m] <- [m, e]
  else if (type(e) == "table")
    scan($"{m}.", e)
}
let caught = function(f) { try { f() } catch (e) { return $"{e}" } return null }
let faults = []
let made = {}
foreach (name, c in classes) {
  let e = caught(function() { made[name] <- c[1].acall([null].extend(args?[c[0]] ?? [])) })
  if (e != null)
    faults.append($"{name} not made: {e}")
}
let shown = made.map(@(inst) $"{inst}")
foreach (name, c in classes)
  foreach (other, inst in made.__merge({table = {}}))
    if (caught(@() c[1].constructor.acall([inst].extend(args?[c[0]] ?? []))) == null)
      faults.append($"{name} took {other}")
foreach (name, inst in made)
  if ($"{inst}" != shown[name])
    faults.append($"{name} changed")
let b = made["::blob"]
b.resize(8)
let probes = [b.len(), made["io.file"].readn('b'), made["::regexp"].match("aa"), made["frp.Watched"].get(),
  made["frp.Computed"].get(), made["utf8"].charCount(), made["regexp2"].match("bb"), made["tamro.math.Point2"].y]
let names = made.keys()
names.sort()
let text = @(list) ", ".join(list.map(@(x) $"{x}"))
print($"ctor faults [{text(faults)}]\n")
print($"ctor probes [{text(probes)}]\n")
print($"ctor classes [{text(names)}]\n")
)";
  write("script.nut", src);
  LogCapture log;
  // The result is kept rather than asserted at once, so that the log can be gathered first and
  // shown if the script failed.
  const bool ran = init();
  std::string all;
  for (const std::string &l : texts(log))
    all += l + "\n";
  ASSERT_TRUE(ran) << all;
  EXPECT_EQ(log.count("ctor faults []"), 1) << all;
  // The values in order: the blob resized from 4 to 8; the first byte of script.nut, the "l" of
  // "let", which is 108; "a+" matching "aa"; the watched 2; the computed 1 + 1; the four
  // characters of "text"; "b+" matching "bb"; and the y of Point2(1, 2).
  EXPECT_EQ(log.count("ctor probes [8, 108, true, 2, 2, 4, true, 2]"), 1) << all;
  // Only classes whose instance was made are listed, sorted by character code, so "::" comes first
  // and "DataBlock" precedes the lower-case names. Adding or removing a script class with a
  // constructor in one of these modules means updating this list.
  EXPECT_EQ(log.count("ctor classes [::blob, ::file, ::regexp, DataBlock, frp.Computed, frp.Watched, io.file, "
                      "iostream.blob, regexp2, string.regexp, tamro.math.CatmullRomSplineBuilder2D, tamro.math.Color3, "
                      "tamro.math.Color4, tamro.math.DPoint3, tamro.math.E3DCOLOR, tamro.math.IPoint2, "
                      "tamro.math.IPoint3, tamro.math.IPoint4, tamro.math.Point2, tamro.math.Point3, tamro.math.Point4, "
                      "tamro.math.Quat, tamro.math.TMatrix, utf8]"),
    1)
    << all;
}

TEST_F(ScriptHost, InitFailures)
{
  // A null script means that script.nut is absent; ok is what init() must return; lines are log
  // parts expected in that order, and an empty list puts no demand on the log.
  struct Case
  {
    const char *script;
    bool ok;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
    {nullptr, false, {}},
    {"", true, {}},
    {"let x = \n", false, {"Failed to run script.nut", "script.nut"}},
    {"require(\"nope.nut\")", false, {"file manager: file nope.nut doesn't exist", "Failed to run script.nut"}},
    {"require(\"throws.nut\")", false, {"AN ERROR HAS OCCURRED", "Failed to run script.nut"}},
    // A recursion past the stack limit is still reported with its frames, the innermost first (the log
    // keeps the start of a long text).
    {"function f(n) { return n == 0 ? 0 : 1 + f(n-1) }\nprint(f(20000))", false,
      {"AN ERROR HAS OCCURRED [stack overflow, cannot resize stack]", "CALLSTACK\n*FUNCTION [f()] ",
        "Failed to run script.nut"}},
    // Calls through threads nest on the one C stack of the host: the chain ends in the script error.
    {"local f\nf = function() { return newthread(f).call() }\nf()", false,
      {"AN ERROR HAS OCCURRED [Native stack overflow]", "Failed to run script.nut"}},
  };
  // This file stays for all the cases, since the loop removes and rewrites script.nut alone.
  write("throws.nut", "throw \"module broke\"");
  for (const Case &c : cases)
  {
    fs::remove(dir + "/data/script.nut");
    if (c.script)
      write("script.nut", c.script);
    LogCapture log;
    EXPECT_EQ(init(), c.ok) << (c.script ? c.script : "(none)");
    // Without an entry script no manager is left behind. With one, the manager remains even when
    // init() returns false, so a script that failed to compile or threw still needs the shutdown
    // below.
    EXPECT_EQ(module_mgr != nullptr, c.script != nullptr);
    std::string all;
    for (const std::string &l : texts(log))
      all += l + "\n";
    EXPECT_TRUE(inOrder(texts(log), c.lines)) << (c.script ? c.script : "(none)") << "\n" << all;
    if (module_mgr)
      launcher_script::shutdown_script();
    // The shutdown closed the queue, and the next case starts the host again within the same test,
    // before TearDown could reopen it.
    cb_queue.reopen();
  }
}

TEST_F(ScriptHost, RunScriptFunc)
{
  // The four functions or values cover a true result, a number 0 that counts as false, a throw,
  // and a slot that holds no function.
  write("script.nut", "getroottable().yes <- @() true\n getroottable().no <- @() 0\n"
                      "getroottable().boom <- function() { throw \"bad\" }\ngetroottable().num <- 5\n");
  ASSERT_TRUE(init());
  // The return value and the result are separate. An absent function that need not be reported
  // gives true and leaves the result alone; a function that throws also gives true but sets the
  // result to false; a slot with a non-function gives false.
  struct Case
  {
    const char *name;
    bool reportMissing;
    bool ret;
    int result; // -1: untouched
    const char *logged;
  };
  const Case cases[] = {
    {nullptr, true, false, -1, nullptr},
    {"", false, false, -1, nullptr},
    {"missing", false, true, -1, nullptr},
    {"missing", true, false, -1, "Sravodiz function \"missing\" not found"},
    {"yes", true, true, 1, nullptr},
    {"no", true, true, 0, nullptr},
    {"boom", true, true, 0, "Failed to call sravodiz function boom"},
    {"num", true, false, -1, "function not found in slot"},
  };
  for (const Case &c : cases)
  {
    LogCapture log;
    // Starting from true makes a stray write of false visible in the cases where the result must
    // stay untouched.
    bool result = true;
    const bool ret = launcher_script::run_script_func(c.name, &result, c.reportMissing);
    const bool touched = !result;
    EXPECT_EQ(ret, c.ret) << (c.name ? c.name : "null");
    if (c.result >= 0)
      EXPECT_EQ(result, c.result == 1) << c.name;
    else
      EXPECT_FALSE(touched) << (c.name ? c.name : "null");
    if (c.logged)
      EXPECT_EQ(log.count(c.logged), 1) << c.name;
    else
      EXPECT_TRUE(log.lines().empty()) << (c.name ? c.name : "null");
  }
  // A throw is logged even when a missing function would not be reported. The VM's own error text
  // comes first, then the host's line naming the function.
  LogCapture log;
  bool result = true;
  launcher_script::run_script_func("boom", &result, false);
  EXPECT_TRUE(inOrder(texts(log), {"AN ERROR HAS OCCURRED", "Failed to call sravodiz function boom"}));
}

TEST_F(ScriptHost, ChainsThroughThreadsAreScriptErrorsAndTheHostGoesOn)
{
  // Three endless chains, each through another way into a thread: a plain call; a wakeup after a
  // suspend, with two functions starting each other; and a comparison called back from the native
  // sort. The last function sorts [3, 1, 2] inside a thread and is true when the smallest value,
  // 1, comes first.
  write("script.nut",
    "getroottable().calls <- function() { local f; f = function() { return newthread(f).call() }; return f() }\n"
    "getroottable().wakeups <- function() {\n"
    "  local ping, pong\n"
    "  ping = function() { let t = newthread(function() { suspend(); return pong() }); t.call(); return t.wakeup() }\n"
    "  pong = function() { return newthread(ping).call() }\n"
    "  return ping()\n"
    "}\n"
    "getroottable().mixed <- function() {\n"
    "  local f\n"
    "  class C { function _cmp(o) { return newthread(f).call() } }\n"
    "  f = function() { return [C(), C()].sort().map(@(x) newthread(f).call()) }\n"
    "  return f()\n"
    "}\n"
    "getroottable().works <- @() newthread(@() [3, 1, 2].sort()[0] == 1).call()\n");
  ASSERT_TRUE(init());
  for (const char *name : {"calls", "wakeups", "mixed"})
  {
    LogCapture log;
    bool result = true;
    EXPECT_TRUE(launcher_script::run_script_func(name, &result, true)) << name;
    // The result began as true, so false shows that the failed call wrote it.
    EXPECT_FALSE(result) << name;
    EXPECT_TRUE(inOrder(texts(log), {"Native stack overflow", std::string("Failed to call sravodiz function ") + name}))
      << name;
    // The same VM must run threads and sort again after each overflow. The flag starts false, so
    // true can come only from the script.
    bool works = false;
    EXPECT_TRUE(launcher_script::run_script_func("works", &works, true)) << "after " << name;
    EXPECT_TRUE(works) << "after " << name;
  }
}

TEST_F(ScriptHost, ShutdownDeliversWhileWaitingThenStopsInOrder)
{
  write("script.nut", "getroottable().calls <- 0\ngetroottable().cb <- function cb() { ::calls++; return true }\n");
  ASSERT_TRUE(init());
  // A waitable request whose completion needs a queued callback to run on the main thread.
  auto *evt = new ZvEvent;
  // The list takes over the event: the shutdown destroys it, so the test must not touch or delete
  // it afterwards.
  must_wait_events.push_back(evt);
  ZvEvent ran;
  bool result = false;
  auto cb = std::make_unique<Sqbind::Object>(Sqbind::RootTable(module_mgr->getVM()).GetSlot("cb"));
  auto *call = new BoolScriptCbOwnerVoidAsync(cb, result, ran);
  // The waits form a ring: the shutdown waits for evt, the worker sets evt after ran, and ran
  // needs the queued call to run on the main thread, which is inside the shutdown. It closes only
  // if the shutdown keeps running queued calls while it waits. The 10 second bound lets the worker
  // end even if that fails.
  std::thread worker([&] {
    call->queue();
    ran.wait(10000);
    evt->set();
  });
  // Two more queued calls: the last pass runs one and drops the other.
  auto cb1 = std::make_unique<Sqbind::Object>(Sqbind::RootTable(module_mgr->getVM()).GetSlot("cb"));
  LogCapture log;
  launcher_script::shutdown_script();
  // The worker uses locals of this test by reference, so it has to end before they go out of
  // scope.
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(must_wait_events.empty());
  // A plain shutdown leaves the stop event set; TearDown resets it for the next test.
  EXPECT_TRUE(script_stopped_evt.check());
  EXPECT_FALSE(module_mgr);
  EXPECT_TRUE(inOrder(texts(log), {"Waiting for 1 waitable events...", "All waitable events occured",
                                    "Stop active HTTP requests...", "Waiting for all script threads...",
                                    "Shutdowning active projects...", "Last queued script calls...",
                                    "FRP graph shutdown", "Shutdown script machine...", "Script shut down"}));
  // From now on the queue refuses calls; the refused one is freed without its reference.
  (new ScriptCbOwnerFree(cb1))->queue();
  EXPECT_EQ(log.count("Attempt to post Sravodiz CB into inactive queue"), 1);
  EXPECT_TRUE(asserts.conditions().empty());
}

// A waitable event that never comes: the wait gives up, and the event goes only after the requests are stopped.
TEST_F(ScriptHost, ShutdownGivesUpOnWaitableEvents)
{
  write("script.nut", "");
  ASSERT_TRUE(init());
  // Nobody sets this event, so only the time limit can end the wait.
  must_wait_events.push_back(new ZvEvent);
  script_waitable_limit_ms = 200;
  LogCapture log;
  launcher_script::shutdown_script();
  // Restored before the checks, as the limit is a global that TearDown leaves alone.
  script_waitable_limit_ms = SCRIPT_WAITABLE_LIMIT_MS;
  EXPECT_TRUE(must_wait_events.empty());
  // At least one, since the notice about a pending event may come several times within the limit.
  EXPECT_GE(log.count("Waitable event #0 has still not occurred"), 1);
  EXPECT_EQ(log.count("All waitable events occured"), 0);
  EXPECT_TRUE(inOrder(texts(log), {"Waiting for 1 waitable events...", "Gave up waiting for 1 waitable events",
                                    "Stop active HTTP requests...", "Script shut down"}));
}

// An SDK request still waiting for its answer is stopped by the shutdown, not waited for.
TEST_F(ScriptHost, ShutdownStopsActiveHttpRequests)
{
  struct Callback : IHttpCallback
  {
    bool onHttpStart(const zv::string &) override { return true; }
    void onHttpResponse(const zv::string &, const zv::bytes &) override { answered = true; }
    void onHttpError(const zv::string &, int c) override { code = c; }
    void onHttpEnd(const zv::string &) override { ended.set(); }
    void onHttpProgress(const zv::string &, int) override {}
    // Atomic, so that the callbacks may arrive on another thread than the one reading these
    // values.
    std::atomic<bool> answered{false};
    std::atomic<int> code{0};
    ZvEvent ended;
  } cb;
  wsfake::Fake fake;
  ASSERT_TRUE(fake.start());
  std::shared_ptr<wsfake::Gate> gate = fake.hold("/slow", wsfake::Answer::json("{}"));
  write("script.nut", "");
  ASSERT_TRUE(init());
  ZvHttp::self()->get(zv::string(fake.url("/slow")), &cb);
  // Waits until the request has reached the server, at most 500 steps of 10 ms, or 5 seconds.
  // Shutting down earlier could stop a request that was never really under way.
  for (int i = 0; i < 500 && gate->arrived() == 0; i++)
    usleep(10000);
  ASSERT_EQ(gate->arrived(), 1);
  LogCapture log;
  launcher_script::shutdown_script();
  // The callback object is a local, so the request must be seen to end before the test returns.
  EXPECT_TRUE(cb.ended.wait(5000));
  EXPECT_FALSE(cb.answered);
  EXPECT_NE(cb.code, 0);
  // The gate is still closed, so the request ended because of the shutdown and not through an
  // answer.
  EXPECT_FALSE(gate->released());
  EXPECT_TRUE(inOrder(texts(log), {"Stop active HTTP requests...", "Waiting for all script threads..."}));
  gate->release();
  fake.stop();
}

// Two calls are queued and one pass takes the first, which leaves exactly one for the final pass
// of the shutdown.
TEST_F(ScriptHost, ShutdownRunsOneLastQueuedCall)
{
  write("script.nut", "getroottable().calls <- \"\"\ngetroottable().cb <- function cb(x) { ::calls += x }\n"
                      "getroottable().seen <- null\n");
  ASSERT_TRUE(init());
  HSRAVODIZVM vm = module_mgr->getVM();
  auto a = std::make_unique<Sqbind::Object>(Sqbind::RootTable(vm).GetSlot("cb"));
  auto b = std::make_unique<Sqbind::Object>(Sqbind::RootTable(vm).GetSlot("cb"));
  (new ScriptCbOwnerString(a, "A"))->queue();
  (new ScriptCbOwnerString(b, "B"))->queue();
  LogCapture log;
  cb_queue.act(); // nothing waits: the queue holds B alone after this
  EXPECT_EQ(cb_queue.size(), 1u);
  launcher_script::shutdown_script();
  EXPECT_EQ(cb_queue.size(), 0u);
  EXPECT_EQ(log.count("Waiting for"), 1); // only "Waiting for all script threads..."
  EXPECT_EQ(log.count("All waitable events occured"), 0);
}

TEST_F(ScriptHost, ReloadRunsListenersInTheNextPass)
{
  // The order list is kept if the root table already has one, so entries surviving from an earlier
  // VM would show up. The expected text starting afresh after each reload therefore also proves
  // that the root table is new.
  write("script.nut", R"(
let { subscribe } = require("eventbus")
getroottable().order <- getroottable()?.order ?? []
subscribe("onInitComplete", @(_) ::order.append("init event"))
getroottable().onWindowCreated <- @() ::order.append("created call")
)");
  ASSERT_TRUE(init());
  // The second round reloads a host that itself came from a reload.
  for (int pass = 0; pass < 2; pass++)
  {
    launcher_script::reload_script();
    ASSERT_TRUE(module_mgr);
    // The reload closes the old VM, so the pointer has to be fetched again in each round.
    HSRAVODIZVM vm = module_mgr->getVM();
    auto order = [&] {
      Sqbind::Object arr = Sqbind::RootTable(vm).GetSlot("order");
      std::string s;
      // Reads elements until the first null, which marks the end of the array, and joins them as
      // "created call;init event;".
      for (SQInteger i = 0;; i++)
      {
        Sqbind::Object e = arr.GetSlotImpl<true>(i);
        if (e.IsNull())
          break;
        s += e.GetVar<std::string>().value + ";";
      }
      return s;
    };
    // The reload calls onWindowCreated directly, while the event for the subscriber waits in the
    // event bus until the next act_script().
    EXPECT_EQ(order(), "created call;");
    launcher_script::act_script();
    EXPECT_EQ(order(), "created call;init event;");
    // Unlike a plain shutdown, a reload ends with the stop event reset and the queue accepting
    // calls.
    EXPECT_FALSE(script_stopped_evt.check());
    EXPECT_TRUE(cb_queue.isActive());
  }
  // Without script.nut the reload ends without a VM.
  fs::remove(dir + "/data/script.nut");
  // init() is not used here, so the mount is emptied by hand; otherwise the removed script would
  // still be known to the file manager.
  files.clear();
  LogCapture log;
  launcher_script::reload_script();
  EXPECT_FALSE(module_mgr);
  EXPECT_EQ(log.count("Couldn't reload scripts"), 1);
  bool result = true;
  // With no VM both calls must simply return, and the function counts as absent, which is true
  // when it need not be reported.
  EXPECT_TRUE(launcher_script::run_script_func("onInitComplete", &result, false));
  launcher_script::act_script();
}

// Cycles that scripts make and drop between passes of the main loop are collected while the host runs: the
// VM's memory stays within the collector's pace whatever the cycle, while what scripts keep (themselves or
// through a native module's pin) stays whole.
TEST_F(ScriptHost, CyclesDroppedBetweenPassesAreCollected)
{
  struct Case
  {
    const char *what;
    const char *make; // one piece of cyclic garbage a call
  };
  const Case cases[] = {
    {"a table that holds itself", "let a = {}; a.self <- a"},
    {"a closure that holds its owner", "let o = {}; o.f <- @() o"},
    {"a child that points back at its parent", "let p = {kids = []}; p.kids.append({parent = p})"},
    {"an instance that holds itself", "Holder()"},
    {"a blob in a cycle, freed by its release hook", "let t = {b = blob(1024)}; t.self <- t"},
    {"a suspended thread that holds itself", "let t = newthread(function(me) { suspend(me) }); t.call(t)"},
    {"a watched value whose subscriber holds it", "let w = Watched(0); w.subscribe(@(_) w)"},
    {"a computed value over a watched one that holds it",
      "let w = Watched(0); let c = Computed(@() w.get()); w.whiteListMutatorClosure(@() c)"},
  };
  // 64 << 10 is 65536 bytes, low enough for these small pieces of garbage to reach a collection in
  // few passes.
  script_gc_min_growth = 64 << 10;
  for (const Case &c : cases)
  {
    // Each case gets its own script with its garbage as the body of make(). pass(50) also keeps
    // two self-holding tables, at i = 0 and 25, and whole() checks that all of them still point at
    // themselves. The listener adds 1 if its owner is intact and 100 if not, so one event must
    // leave heard at exactly 1.
    write("script.nut", std::string(R"(
let { subscribe } = require("eventbus")
let { blob } = require("iostream")
let { Watched, Computed } = require("frp")
class Holder { me = null; constructor() { this.me = this } }
let make = function() { )") + c.make + R"( }
let kept = []
getroottable().heard <- 0
// Held by the event bus alone: a subscriber in a cycle with its owner.
let owner = {}
owner.onPing <- function(_) { ::heard += owner?.onPing != null ? 1 : 100 }
subscribe("ping", owner.onPing)
getroottable().pass <- function(n) {
  for (local i = 0; i < n; i++) {
    make()
    if (i % 25 == 0) {
      let a = {}
      a.self <- a
      kept.append(a)
    }
  }
}
getroottable().whole <- @() kept.len() > 0 && kept.filter(@(a) a.self != a).len() == 0
)");
    LogCapture log;
    ASSERT_TRUE(init()) << c.what << "\n" << joined(log);
    HSRAVODIZVM vm = module_mgr->getVM();
    Sqbind::Function make(Sqbind::RootTable(vm), "pass");
    // One turn of the main loop: 50 pieces of garbage, then act_script(), the place where a
    // collection may happen. The memory is read after it.
    const auto pass = [&] {
      make.Execute(50);
      launcher_script::act_script();
      return sq_getallocatedmemory(vm);
    };
    const SQUnsignedInteger start = sq_getallocatedmemory(vm);
    // Run without act_script(), so the growth measured is the garbage of one pass before the host
    // can collect it.
    make.Execute(50);
    const SQUnsignedInteger perPass = sq_getallocatedmemory(vm) - start;
    ASSERT_GT(perPass, 0u) << c.what;
    // Enough passes that counting alone would hold four times what the pace lets the heap grow by.
    const SQUnsignedInteger pace = std::max<SQUnsignedInteger>(start, 2 * script_gc_min_growth);
    // For example, a start of 1048576 bytes and 8192 bytes a pass give 4 * 1048576 / 8192 + 10 =
    // 522 passes. perPass is a divisor, hence the fatal check that it is above zero.
    const SQUnsignedInteger passes = 4 * pace / perPass + 10;
    SQUnsignedInteger peak = 0;
    for (SQUnsignedInteger i = 0; i < passes; i++)
      peak = std::max(peak, pass());
    // A forced full collection leaves only what is still reachable, the base that the peak is
    // measured against.
    sq_collectgarbage(vm);
    const SQUnsignedInteger live = sq_getallocatedmemory(vm);
    // The heap may grow by half of the live size or by the floor, whichever is more, plus one pass
    // of garbage made before the host next looks. With 1000000 live and 10000 a pass the peak must
    // stay below 1510000.
    EXPECT_LT(peak, live + std::max<SQUnsignedInteger>(live / 2, script_gc_min_growth) + perPass)
      << c.what << ": " << passes << " passes of " << perPass << " bytes, from " << start;
    bool whole = false;
    EXPECT_TRUE(launcher_script::run_script_func("whole", &whole, true));
    EXPECT_TRUE(whole) << c.what << "\n" << joined(log);
    sqeventbus::send_event("ping", nullptr);
    // The event is only queued here; the pass on the next line delivers it.
    launcher_script::act_script();
    EXPECT_EQ(Sqbind::RootTable(vm).GetSlot("heard").GetVar<SQInteger>().value, 1) << c.what;
    // The handle refers to a function inside the VM, so it is let go before the VM is closed.
    make.Release();
    launcher_script::shutdown_script();
    cb_queue.reopen();
    script_stopped_evt.reset();
  }
}

// A pass that native code runs inside a script call does not collect: the call's native frames may hold
// plain pointers into objects that only they reach. The next pass between calls does.
TEST_F(ScriptHost, NoCollectionInsideANativeCall)
{
  // Static because the native closure below is passed as a plain function pointer, and a lambda
  // that captures cannot become one.
  static SQUnsignedInteger beforeNested, afterNested;
  write("script.nut", R"(
getroottable().garbageThenNested <- function(n) {
  for (local i = 0; i < n; i++) {
    let a = {}
    a.self <- a
  }
  ::nestedPass()
}
)");
  script_gc_min_growth = 64 << 10;
  ASSERT_TRUE(init());
  HSRAVODIZVM vm = module_mgr->getVM();
  sq_pushroottable(vm);
  sq_pushstring(vm, "nestedPass", -1);
  sq_newclosure(vm, [](HSRAVODIZVM v) -> SQInteger {
    beforeNested = sq_getallocatedmemory(v);
    launcher_script::act_script();
    afterNested = sq_getallocatedmemory(v);
    return 0;
  }, 0);
  // The stack holds the root table, the name and the closure, so the table is at -3. This call
  // takes the name and the closure off, and the pop after it removes the table.
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 1);
  const SQUnsignedInteger start = sq_getallocatedmemory(vm);
  // The count scales with the heap: from 1600000 bytes it makes 100000 tables, which pass half of
  // the start as soon as each takes more than 8 bytes.
  Sqbind::Function(Sqbind::RootTable(vm), "garbageThenNested").Execute(SQInteger(start / 16));
  // Without this the next check would mean little, since a heap below the pace would not be
  // collected anyway.
  EXPECT_GT(beforeNested, start + start / 2) << "the garbage is past the pace";
  EXPECT_GE(afterNested, beforeNested) << "nothing collected inside the call";
  // The script call has returned, so this pass runs between calls and may collect what the nested
  // one left.
  launcher_script::act_script();
  EXPECT_LT(sq_getallocatedmemory(vm), start + start / 2) << "collected between calls";
}

TEST_F(ScriptHost, OneMegabytePrint)
{
  // Joining 1048576 empty strings with "x" gives 1048575 characters in a single print without a
  // line break. It must arrive as one log entry, and the print after it must still get through.
  write("script.nut", "print(\"x\".join(array(1 << 20, \"\")))\nprint(\"after\\n\")");
  LogCapture log;
  ASSERT_TRUE(init());
  EXPECT_EQ(log.count("after"), 1);
  EXPECT_EQ(log.count("xxxxxxxx"), 1);
}
} // namespace
