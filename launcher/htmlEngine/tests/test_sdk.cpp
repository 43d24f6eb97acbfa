// The launcher's side of the engine: behaviour factories, the dispatcher into event-handler slots, values.
#include <gtest/gtest.h>
#include "engineFixture.h"
#include <sciterSdk.h>

namespace
{
// One object is both factory and handler, which lets a test read what an element's handler
// received straight from the global Probe.
struct Probe : sciter::event_handler, sciter::behavior_factory
{
  explicit Probe(const char *name) : behavior_factory(name) {}
  // Every element gets the same object, so records of several elements would mix. The Probes are
  // globals, and nobody has to free what is returned here.
  event_handler *create(HELEMENT) override { return this; }
  bool subscription(HELEMENT, uint32_t &groups) override
  {
    groups = HE_HANDLE_MOUSE | HE_HANDLE_TIMER | HE_HANDLE_BEHAVIOR_EVENT;
    return true;
  }
  void attached(HELEMENT he) override { attachedTo.push_back(he); }
  void detached(HELEMENT he) override { detachedFrom.push_back(he); }
  bool on_timer(HELEMENT, uintptr_t id) override
  {
    timerIds.push_back(id);
    // The id is stored first: the first tick gives size 1 and answers true, the second gives size
    // 2 and answers false, which ends the timer.
    return timerIds.size() < 2;
  }
  bool on_event(HELEMENT, HELEMENT target, uint32_t type, uint32_t) override
  {
    eventTypes.push_back(type);
    lastTarget = target;
    return true;
  }
  bool on_mouse(HELEMENT, HELEMENT, uint32_t cmd, HePoint, uint32_t, uint32_t) override
  {
    mouse.push_back(cmd);
    // False leaves the event unhandled, unlike `on_event`, whose true shows up as `handled` being
    // 1.
    return false;
  }

  // Nothing clears these records between tests. Comparisons of whole vectors hold only while a
  // single test drives that Probe.
  std::vector<HELEMENT> attachedTo, detachedFrom;
  std::vector<uintptr_t> timerIds;
  std::vector<uint32_t> eventTypes, mouse;
  HELEMENT lastTarget = nullptr;
};

// Built before the tests run, as the launcher's behaviours are; the last one made heads the list.
Probe first("sdk_first"), second("sdk_second"), shadow("sdk_first");

struct Api
{
  Api() { sciter::set_api(SciterAPI()); }
};
// Its constructor sets the API during static initialisation, before any test body runs. It stands
// after the Probes, so their constructors run without the API set.
const Api api_set;
} // namespace

TEST(HtmlEngineSdk, FactoryListFindsTheLastOfAName)
{
  // `first` has the same name but was built earlier, so the search meets `shadow` before it. The
  // next lines show that a name must match whole and in case, and that null finds nothing.
  EXPECT_EQ(sciter::behavior_factory::find("sdk_first"), &shadow);
  EXPECT_EQ(sciter::behavior_factory::find("sdk_second"), &second);
  EXPECT_EQ(sciter::behavior_factory::find("sdk_"), nullptr);
  EXPECT_EQ(sciter::behavior_factory::find("SDK_SECOND"), nullptr);
  EXPECT_EQ(sciter::behavior_factory::find(nullptr), nullptr);
  int n = 0;
  for (auto *f = sciter::behavior_factory::head(); f; f = f->next)
    n += std::string(f->name).starts_with("sdk_");
  // The shadowed `first` is still in the list and counts. The prefix test leaves out factories
  // that other code may have registered.
  EXPECT_EQ(n, 3);
}

TEST(HtmlEngineSdk, DispatcherReachesTheHandlerSlots)
{
  TestWindow w;
  // Attaching goes by the name in the `behavior` style. `sdk_none` belongs to no Probe, and the
  // page must load all the same.
  w.onBehavior = [](HeBehaviorNotification *n) { return uint32_t(sciter::behavior_factory::attach(n)); };
  ASSERT_TRUE(w.load("<body><div id=a style='behavior: sdk_second'></div><div id=b style='behavior: sdk_none'></div></body>"));
  HELEMENT a = w.byId("a");
  ASSERT_EQ(second.attachedTo, std::vector<HELEMENT>{a});
  // Timers: kept while the slot answers true.
  engine().setTimer(a, 5, 42);
  ASSERT_TRUE(pump_until([&] { return second.timerIds.size() == 2; }));
  // Keeps the loop running after the second tick, so that a timer which had not stopped would add
  // a third id.
  pump(30);
  EXPECT_EQ(second.timerIds, (std::vector<uintptr_t>{42, 42}));
  // Behaviour events reach on_event through handle_event; the handler's answer ends the event.
  HeBehaviorEventParams b{};
  b.cmd = HE_BUTTON_STATE_CHANGED;
  b.target = a;
  b.source = a;
  int handled = 0;
  engine().traverseUiEvent(HE_HANDLE_BEHAVIOR_EVENT, &b, &handled);
  EXPECT_EQ(handled, 1);
  // The whole vector is compared, so an event delivered twice would fail here.
  EXPECT_EQ(second.eventTypes, std::vector<uint32_t>{HE_BUTTON_STATE_CHANGED});
  EXPECT_EQ(second.lastTarget, a);
  // A window handler asked for its groups.
  EXPECT_EQ(sciter::attach_window_handler(w.hwnd, &first, HE_SUBSCRIPTIONS_REQUEST), HE_OK);
  HeMouseParams m{};
  m.cmd = HE_MOUSE_MOVE;
  // `b` carries no Probe, so the move can reach `first` only through the window handler.
  m.target = w.byId("b");
  engine().traverseUiEvent(HE_HANDLE_MOUSE, &m, &handled);
  EXPECT_EQ(first.mouse, std::vector<uint32_t>{HE_MOUSE_MOVE});
  EXPECT_EQ(sciter::detach_window_handler(w.hwnd, &first), HE_OK);
  ASSERT_EQ(engine().detachElement(a), HE_OK);
  EXPECT_EQ(second.detachedFrom, std::vector<HELEMENT>{a});
}

TEST(HtmlEngineSdk, Values)
{
  sciter::value none;
  EXPECT_TRUE(none.is_undefined());
  // An undefined value hands back the default passed in.
  EXPECT_EQ(none.get(int32_t(7)), 7);
  sciter::value b(true), i(int32_t(-3)), d(2.25), s(u"text");
  EXPECT_TRUE(b.is_bool());
  EXPECT_TRUE(b.get(false));
  // A bool converts when read as an integer, true giving 1.
  EXPECT_EQ(b.get(int32_t(0)), 1);
  EXPECT_TRUE(i.is_int());
  EXPECT_EQ(i.get(int32_t(0)), -3);
  // An integer does not convert to a float: the value is -3, yet the default 1.5 comes back.
  EXPECT_EQ(i.get(1.5), 1.5);
  EXPECT_TRUE(d.is_float());
  EXPECT_EQ(d.get(0.0), 2.25);
  EXPECT_TRUE(s.is_string());
  EXPECT_EQ(s.get_chars(), u"text");
  EXPECT_EQ(i.get_chars(), u"");
  // The copy is made before `s` is overwritten, and must keep the text while `s` turns into the
  // integer -3.
  sciter::value copy = s;
  s = i;
  EXPECT_EQ(copy.get_chars(), u"text");
  EXPECT_EQ(s.get(int32_t(0)), -3);
  // Through an element: the value set is the value read.
  TestWindow w;
  ASSERT_TRUE(w.load("<body><div id=d></div></body>"));
  EXPECT_EQ(engine().setElementValue(w.byId("d"), d.raw()), HE_OK);
  sciter::value back;
  EXPECT_EQ(engine().getElementValue(w.byId("d"), back.raw()), HE_OK);
  EXPECT_EQ(back.get(0.0), 2.25);
}
