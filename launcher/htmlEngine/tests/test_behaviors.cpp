// Behaviours the host attaches (notification 4), their subscriptions, attach and detach calls, and timers.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
// A host that attaches `rec` for the behaviour "mark" and subscribes it to `groups`.
void serve_mark(TestWindow &w, Recorder &rec, uint32_t groups)
{
  rec.answer = [groups](HELEMENT, uint32_t group, void *params) {
    if (group == HE_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = groups;
      return 1;
    }
    return 0;
  };
  w.onBehavior = [&rec](HeBehaviorNotification *n) {
    if (std::string(n->behaviorName) != "mark")
      return 0u;
    n->proc = Recorder::proc;
    n->tag = &rec;
    return 1u;
  };
}
} // namespace

TEST(HtmlEngineBehavior, AttachedFromTheCascadeAndDetached)
{
  Recorder rec;  // outlives the window, which detaches it
  TestWindow w;
  serve_mark(w, rec, HE_HANDLE_MOUSE);
  ASSERT_TRUE(w.load("<style>.m { behavior: mark } .x:checked { behavior: mark other }</style>"
                     "<body><div id=a class=m></div><div id=b class=x></div><p id=c style='behavior: unknown'></p></body>"));
  HELEMENT a = w.byId("a"), b = w.byId("b");
  // The cascaded value asks the host by name; a name it does not have attaches nothing.
  EXPECT_EQ(w.behaviorsAsked, (std::vector<std::string>{"mark", "unknown"}));
  ASSERT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_ATTACH), 1);
  EXPECT_EQ(rec.events.back().he, a);
  uint32_t type = 0;
  engine().controlGetType(a, &type);
  EXPECT_EQ(type, uint32_t(HE_CTL_UNKNOWN));
  engine().controlGetType(w.byId("c"), &type);
  EXPECT_EQ(type, uint32_t(HE_CTL_NONE));

  // A state change that changes the cascade attaches, and changing it back detaches.
  engine().setElementState(b, HE_STATE_CHECKED, 0, 1);
  engine().updateElement(b, 0);
  EXPECT_EQ(w.behaviorsAsked.back(), "other");
  ASSERT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_ATTACH), 2);
  EXPECT_EQ(rec.events.back().he, b);
  engine().setElementState(b, 0, HE_STATE_CHECKED, 1);
  engine().updateElement(b, 0);
  EXPECT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_DETACH), 1);

  // Detaching the element, then reloading the page, detach the rest.
  ASSERT_EQ(engine().detachElement(a), HE_OK);
  EXPECT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_DETACH), 2);
  EXPECT_EQ(rec.events.back().he, a);
  const std::string more = "<div class=m></div><div class=m></div>";
  engine().setElementHtml(w.byId("c"), reinterpret_cast<const uint8_t *>(more.data()), uint32_t(more.size()), 0);
  EXPECT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_ATTACH), 4);
  ASSERT_TRUE(w.load("<body></body>"));
  EXPECT_EQ(rec.count(HE_HANDLE_INITIALIZATION, HE_BEHAVIOR_DETACH), 4);
}

TEST(HtmlEngineBehavior, TimersRunUntilTheHandlerStopsThem)
{
  Recorder rec;  // outlives the window, which detaches it
  TestWindow w;
  serve_mark(w, rec, HE_HANDLE_TIMER);
  ASSERT_TRUE(w.load("<body><div id=a style='behavior: mark'></div><div id=b style='behavior: mark'></div></body>"));
  HELEMENT a = w.byId("a"), b = w.byId("b");
  int fires = 0;
  rec.answer = [&](HELEMENT he, uint32_t group, void *params) {
    if (group == HE_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = HE_HANDLE_TIMER;
      return 1;
    }
    if (group != HE_HANDLE_TIMER || he != a)
      return 1;
    return ++fires < 3 ? 1 : 0;  // asks for more twice
  };
  ASSERT_EQ(engine().setTimer(a, 10, 7), HE_OK);
  ASSERT_EQ(engine().setTimer(b, 10, 8), HE_OK);
  ASSERT_TRUE(pump_until([&] { return fires == 3; }));
  pump(80);
  EXPECT_EQ(fires, 3);
  EXPECT_EQ(rec.events.back().cmd == 8 || rec.events.back().cmd == 7, true);
  // Stopped by a zero interval, and with the element.
  engine().setTimer(b, 0, 8);
  const int bTicks = rec.count(HE_HANDLE_TIMER, 8);
  pump(60);
  EXPECT_EQ(rec.count(HE_HANDLE_TIMER, 8), bTicks);
  engine().setTimer(a, 5, 9);
  engine().detachElement(a);
  pump(40);
  EXPECT_EQ(rec.count(HE_HANDLE_TIMER, 9), 0);
  EXPECT_EQ(engine().setTimer(a, 5, 9), HE_INVALID_HANDLE);
}

TEST(HtmlEngineBehavior, HandlersMayReplaceThePageOrCloseTheWindow)
{
  Recorder rec;  // outlives the window, which detaches it
  TestWindow w;
  serve_mark(w, rec, HE_HANDLE_TIMER);
  ASSERT_TRUE(w.load("<body><div id=a style='behavior: mark'></div></body>"));
  // A timer handler that loads another page and sets a timer on the new page from inside its call.
  int calls = 0;
  rec.answer = [&](HELEMENT, uint32_t group, void *params) {
    if (group == HE_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = HE_HANDLE_TIMER;
      return 1;
    }
    if (group == HE_HANDLE_TIMER && ++calls == 1)
    {
      EXPECT_TRUE(w.load("<body><div id=a style='behavior: mark'></div></body>"));
      engine().setTimer(w.byId("a"), 5, 2);
      return 1;
    }
    if (group == HE_HANDLE_TIMER && calls == 2)
    {
      w.destroy();
      return 1;
    }
    return 0;
  };
  engine().setTimer(w.byId("a"), 5, 1);
  ASSERT_TRUE(pump_until([&] { return calls >= 2; }));
  pump(30);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(w.hwnd, nullptr);
}
