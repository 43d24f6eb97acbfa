// Script modules of the launcher over the module manager's fixture, with what their callbacks need: the main
// thread's callback queue (run by the test while it waits), the scripts' stop event, a root-table record(text)
// that keeps what the scripts pass it, and a temporary folder. At the end HTTP requests and background jobs are
// stopped and every queued call is run or dropped before the VM goes.
#pragma once
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <modules_fixture.h>
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_http.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CallbackFixture : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    init_main_thread_id();
    cb_queue.reopen();
    script_stopped_evt.reset();
    recorded.clear();
    char tmpl[] = "/tmp/script_api_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override
  {
    ZvHttp::self()->stopAll();
    running_threads.clear();
    runQueued();
    cb_queue.clear();
    ModulesFixture::TearDown();
    std::filesystem::remove_all(dir);
  }

  // The source runs as the main module, with the modules `registration` adds and record(text).
  std::string run(const std::string &source, void (*registration)(SqModules *))
  {
    SqModules &m = useMemory({{"main", source}});
    registration(&m);
    Sqbind::RootTable(m.getVM()).Func("record", &record);
    std::string result = require("main");
    if (result.rfind("error: ", 0) == 0)
      result += "\n" + takeErrors();
    return result;
  }
  // Runs queued script calls and delayed actions until the condition holds (at most ms).
  static bool waitFor(const std::function<bool()> &done, int ms = 10000)
  {
    for (int i = 0; i < ms / 5 && !done(); i++)
    {
      runQueued();
      usleep(5000);
    }
    runQueued();
    return done();
  }
  // The same for a while, for calls that must not come.
  static void settle(int ms = 250) { waitFor([] { return false; }, ms); }
  static bool waitRecorded(size_t n)
  {
    return waitFor([n] { return recorded.size() >= n; });
  }
  static size_t recordedCount(const std::string &text) { return size_t(std::count(recorded.begin(), recorded.end(), text)); }

  static inline std::vector<std::string> recorded;
  std::string dir;

private:
  static void record(const char *text) { recorded.push_back(text); }
  static void runQueued()
  {
    while (cb_queue.act())
      ;
    perform_delayed_actions();
  }
};
