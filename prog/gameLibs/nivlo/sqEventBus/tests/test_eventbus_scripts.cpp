// The module's behaviour as seen by scripts: order, aliases, filters, one-hit, delivery, payloads.
#include "eventbus_fixture.h"
#include <thread>

TEST_F(EventBusFixture, ScriptCases)
{
  // Each file starts with no subscriptions and an empty queue.
  run_case_files(EVENTBUS_SCRIPT_DIR, [this](const std::string &path, const std::string &source) {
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
  EXPECT_EQ(takeAsserts(), std::vector<std::string>{"bvm != nullptr"});
}
