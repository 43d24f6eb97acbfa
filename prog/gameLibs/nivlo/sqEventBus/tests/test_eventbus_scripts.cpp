// The module's behaviour as seen by scripts: order, aliases, filters, one-hit,
// delivery, payloads.
#include "eventbus_fixture.h"
#include <thread>

TEST_F(EventBusFixture, ScriptCases)
{
  // Each file starts with no subscriptions and an empty queue.
  run_case_files(EVENTBUS_SCRIPT_DIR,
    [this](const std::string &path, const std::string &source)
    {
      sqeventbus::clear_on_reload(v);
      sqeventbus::process_events(v);
      return runSource(source, path.c_str());
    });
  // delivery.nut's failing subscriber is reported once, and the run carries on.
  EXPECT_EQ(errors("call failed, target VM = "), 1);
  takeErrors();
}

TEST_F(EventBusFixture, NamesWithSeparatorAreDroppedOnTheDeferredPath)
{
  // A worker's send of "a|b" would pose as an event "a" sent by "b".
  EXPECT_EQ(runSource("eventbus.subscribe(\"a\", @(_) ::hit <- true)\nreturn 0", "sep.nut"), "0");
  std::thread([] { sqeventbus::send_event("a|b", nullptr); }).join();
  EXPECT_EQ(takeAsserts().size(), 0u) << "no match for the whole name";
  EXPECT_FALSE(sqeventbus::has_pending(v));
}

TEST_F(EventBusFixture, NativeQueries)
{
  EXPECT_FALSE(sqeventbus::has_listeners("x", nullptr));
  EXPECT_EQ(runSource("eventbus.subscribe_onehit(\"x\", @(_) null)\n"
                      "eventbus.subscribe(\"y\", @(_) null, \"ui\")\nreturn 0",
              "q.nut"),
    "0");
  EXPECT_TRUE(sqeventbus::has_listeners("x", nullptr));
  EXPECT_TRUE(sqeventbus::has_listeners("x", nullptr)) << "asking consumes nothing";
  EXPECT_FALSE(sqeventbus::has_listeners("y", nullptr));
  EXPECT_TRUE(sqeventbus::has_listeners("y", "ui"));
  EXPECT_FALSE(sqeventbus::has_pending(v));
  sqeventbus::process_events(v); // an empty queue: nothing happens
  sqeventbus::clear_on_reload(v);
  EXPECT_FALSE(sqeventbus::has_listeners("x", nullptr));
  HSRAVODIZVM unbound = reinterpret_cast<HSRAVODIZVM>(&unbound);
  EXPECT_FALSE(sqeventbus::has_pending(unbound));
  sqeventbus::process_events(unbound);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"itVm != vms.end()"});
}

TEST_F(EventBusFixture, BindingTwiceOrAFifthVmChangesNothing)
{
  sqeventbus::bind(&manager(), "ui", false, false);
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"find(v) == end()"});
  // Three more VMs fill the bus; a fifth is refused without a record or a
  // module.
  std::vector<HSRAVODIZVM> others;
  std::vector<std::unique_ptr<SqModules>> managers;
  sqmtest::MemoryFileAccess files;
  for (int i = 0; i < 4; i++)
  {
    others.push_back(sq_open(256));
    managers.push_back(std::make_unique<SqModules>(others.back(), &files));
    sqeventbus::bind(managers.back().get(), "other", false, false);
  }
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"vms.size() < 4"});
  EXPECT_EQ(managers.back()->findNativeModule("eventbus"), nullptr);
  EXPECT_NE(managers.front()->findNativeModule("eventbus"), nullptr);
  for (size_t i = 0; i < others.size(); i++)
  {
    sqeventbus::unbind(others[i]);
    managers[i].reset();
    sq_close(others[i]);
  }
  EXPECT_EQ(runSource("let got = []\neventbus.subscribe(\"e\", @(p) got.append(p))\n"
                      "eventbus.send(\"e\", 1)\ndeliver()\nreturn got",
              "after.nut"),
    "[1]");
}
