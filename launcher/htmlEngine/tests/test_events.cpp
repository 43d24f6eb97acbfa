// Real input under Xvfb (xdotool): hit testing, mouse events, the built-in controls and their behaviour events,
// the focus, typing into an edit, and events made up by the host.
#include <gtest/gtest.h>
#include "engineFixture.h"

namespace
{
const Rgb GREEN{0, 255, 0};
const Rgb BLUE{0, 0, 255};

const char *const PAGE = "<style>body { margin: 0 } .blk { width: 100px; height: 40px; margin-bottom: 10px }"
                         " #hov { background-color: rgb(0,0,255) } #hov:hover { background-color: rgb(0,255,0) }"
                         " input[type=checkbox]:checked { background-color: rgb(0,255,0) }</style><body>"
                         "<div id=hov class=blk onClick=f><span id=sp style='font-size: 30px'>sp</span></div>"
                         "<button id=btn style='width: 80px; height: 30px'>Go</button><br>"
                         "<input id=chk type=checkbox style='width: 30px; height: 30px'><br>"
                         "<select id=sel><option id=o1>one<option id=o2 value=two>second</select><br>"
                         "<input id=ed style='width: 150px; height: 24px; font-size: 16px'>"
                         "</body>";

struct Page
{
  Recorder window;
  TestWindow w;
  Page()
  {
    EXPECT_TRUE(w.load(PAGE));
    EXPECT_EQ(engine().windowAttachEventHandler(w.hwnd, Recorder::proc, &window,
                                                HE_HANDLE_MOUSE | HE_HANDLE_BEHAVIOR_EVENT),
              HE_OK);
    EXPECT_TRUE(w.show());
  }
  HELEMENT id(const char *name) { return w.byId(name); }
};
} // namespace

TEST(HtmlEngineEvents, MouseOverAndClicksOnPlainElements)
{
  if (!xdotool("version"))
    GTEST_SKIP() << "xdotool is not installed";
  Page p;
  HELEMENT hov = p.id("hov"), sp = p.id("sp");
  const HeRect r = p.w.location(hov);
  EXPECT_EQ(p.w.pixel(r.right - 5, r.bottom - 5), BLUE);
  ASSERT_TRUE(p.w.click(r.right - 5, r.top + 10));
  // Hover restyles; enter, down, up and a click (the div holds both the press and the release).
  EXPECT_TRUE(p.w.state(hov) & HE_STATE_HOVER);
  EXPECT_EQ(p.w.pixel(r.right - 5, r.bottom - 5), GREEN);
  EXPECT_GE(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_ENTER), 1);
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_DOWN), 1);
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_UP), 1);
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_CLICK), 1);
  for (const auto &e : p.window.of(HE_HANDLE_MOUSE, HE_MOUSE_CLICK))
    EXPECT_EQ(e.target, hov);
  // A click on the text targets the span; the window handler gets the target as its element.
  p.window.events.clear();
  ASSERT_TRUE(p.w.clickElement(sp));
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_CLICK), 1);
  EXPECT_EQ(p.window.of(HE_HANDLE_MOUSE, HE_MOUSE_CLICK)[0].target, sp);
  EXPECT_EQ(p.window.of(HE_HANDLE_MOUSE, HE_MOUSE_CLICK)[0].he, sp);
  // Leaving the page clears the hover.
  p.window.events.clear();
  ASSERT_TRUE(p.w.click(350, 280));
  EXPECT_FALSE(p.w.state(hov) & HE_STATE_HOVER);
  EXPECT_GE(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_LEAVE), 1);
  EXPECT_EQ(p.w.pixel(r.right - 5, r.bottom - 5), BLUE);
  // The right button: its down and up, no click.
  p.window.events.clear();
  ASSERT_TRUE(p.w.clickElement(hov, 3));
  EXPECT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_CLICK), 0);
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_DOWN), 1);
  for (const auto &e : p.window.of(HE_HANDLE_MOUSE, HE_MOUSE_DOWN))
    EXPECT_EQ(e.buttons, uint32_t(HE_PROP_MOUSE_BUTTON));
}

TEST(HtmlEngineEvents, ControlsReportBehaviourEvents)
{
  if (!xdotool("version"))
    GTEST_SKIP() << "xdotool is not installed";
  Page p;
  HELEMENT btn = p.id("btn"), chk = p.id("chk"), sel = p.id("sel");
  // A button click is its behaviour event once, and no mouse click.
  ASSERT_TRUE(p.w.clickElement(btn));
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_CLICK), 1);
  EXPECT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_CLICK), 0);
  EXPECT_EQ(p.window.events.back().he, btn);
  HELEMENT focus = nullptr;
  engine().getFocusElement(p.w.hwnd, &focus);
  EXPECT_EQ(focus, btn);
  // A check box toggles, restyles and reports its change.
  const HeRect c = p.w.location(chk);
  ASSERT_TRUE(p.w.clickElement(chk));
  EXPECT_TRUE(p.w.state(chk) & HE_STATE_CHECKED);
  EXPECT_EQ(p.w.pixel(c.left + 3, c.top + 3), GREEN);
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_STATE_CHANGED), 1);
  ASSERT_TRUE(p.w.clickElement(chk));
  EXPECT_FALSE(p.w.state(chk) & HE_STATE_CHECKED);
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_STATE_CHANGED), 2);
  // A list: the first option starts chosen; choosing another reports the change with the list as target.
  EXPECT_TRUE(p.w.state(p.id("o1")) & HE_STATE_CHECKED);
  p.window.events.clear();
  ASSERT_TRUE(p.w.clickElement(p.id("o2")));
  ASSERT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_SELECT_SELECTION_CHANGED), 1);
  EXPECT_EQ(p.window.events.back().target, sel);
  EXPECT_TRUE(p.w.state(p.id("o2")) & HE_STATE_CHECKED);
  EXPECT_FALSE(p.w.state(p.id("o1")) & HE_STATE_CHECKED);
  HeValue v;
  engine().valueInit(&v);
  engine().getElementValue(sel, &v);
  const char16_t *s = nullptr;
  uint32_t n = 0;
  engine().valueStringData(&v, &s, &n);
  EXPECT_EQ(std::u16string(s, n), u"two");
  engine().valueClear(&v);
  // Choosing the chosen one again reports nothing; a disabled control takes no click.
  ASSERT_TRUE(p.w.clickElement(p.id("o2")));
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_SELECT_SELECTION_CHANGED), 1);
  engine().setElementState(btn, HE_STATE_DISABLED, 0, 1);
  ASSERT_TRUE(p.w.clickElement(btn));
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_CLICK), 0);
}

TEST(HtmlEngineEvents, ElementHandlersComeFirstAndEndTheEvent)
{
  if (!xdotool("version"))
    GTEST_SKIP() << "xdotool is not installed";
  Recorder behavior, window;  // outlive the window, which detaches them
  TestWindow w;
  behavior.answer = [&](HELEMENT, uint32_t group, void *params) {
    if (group == HE_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = HE_HANDLE_BEHAVIOR_EVENT | HE_HANDLE_MOUSE;
      return 1;
    }
    return group == HE_HANDLE_BEHAVIOR_EVENT ? 1 : 0;
  };
  w.onBehavior = [&](HeBehaviorNotification *n) {
    n->proc = Recorder::proc;
    n->tag = &behavior;
    return 1u;
  };
  ASSERT_TRUE(w.load("<body style='margin:0'><div id=box style='behavior: catcher; padding: 10px'>"
                     "<button id=b style='width: 60px; height: 30px'>x</button></div></body>"));
  engine().windowAttachEventHandler(w.hwnd, Recorder::proc, &window, HE_HANDLE_MOUSE | HE_HANDLE_BEHAVIOR_EVENT);
  ASSERT_TRUE(w.show());
  ASSERT_TRUE(w.clickElement(w.byId("b")));
  // The behaviour on the button's parent takes the click: the window handler never sees it.
  ASSERT_EQ(behavior.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_CLICK), 1);
  EXPECT_EQ(behavior.events.back().he, w.byId("box"));
  EXPECT_EQ(behavior.events.back().target, w.byId("b"));
  EXPECT_EQ(window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_BUTTON_CLICK), 0);
  // Mouse events it lets pass go on to the window handler, after it.
  EXPECT_EQ(behavior.count(HE_HANDLE_MOUSE, HE_MOUSE_DOWN), 1);
  EXPECT_EQ(window.count(HE_HANDLE_MOUSE, HE_MOUSE_DOWN), 1);
  // A window handler that closes the window from inside a click.
  window.answer = [&](HELEMENT, uint32_t group, void *params) {
    if (group == HE_HANDLE_MOUSE && static_cast<HeMouseParams *>(params)->cmd == HE_MOUSE_UP)
      w.destroy();
    return 0;
  };
  ASSERT_TRUE(w.click(5, 5));
  EXPECT_EQ(w.hwnd, nullptr);
}

TEST(HtmlEngineEvents, TypingIntoTheFocusedEdit)
{
  if (!xdotool("version"))
    GTEST_SKIP() << "xdotool is not installed";
  Page p;
  HELEMENT ed = p.id("ed");
  const HeRect r = p.w.location(ed);
  EXPECT_EQ(p.w.inkIn(r.left + 2, r.top + 2, r.right - 2, r.bottom - 2), 0);
  ASSERT_TRUE(p.w.clickElement(ed));
  EXPECT_TRUE(p.w.state(ed) & HE_STATE_FOCUS);
  ASSERT_TRUE(p.w.type("hi there"));
  HeValue v;
  engine().valueInit(&v);
  engine().getElementValue(ed, &v);
  const char16_t *s = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(engine().valueStringData(&v, &s, &n), HE_V_OK);
  EXPECT_EQ(std::u16string(s, n), u"hi there");
  engine().valueClear(&v);
  EXPECT_EQ(p.window.count(HE_HANDLE_BEHAVIOR_EVENT, HE_EDIT_VALUE_CHANGED), 8);
  EXPECT_GT(p.w.inkIn(r.left + 2, r.top + 2, r.right - 2, r.bottom - 2), 20);
  ASSERT_TRUE(xdotool("key --window " + std::to_string(p.w.xid()) + " BackSpace Home Delete"));
  pump(60);
  EXPECT_EQ(p.w.text(ed), "i ther");

  // A handler that refuses the focus keeps it where it is, and keys go nowhere.
  Recorder guard;
  guard.answer = [](HELEMENT, uint32_t group, void *params) {
    if (group == HE_HANDLE_FOCUS && static_cast<HeFocusParams *>(params)->cmd == HE_FOCUS_REQUEST)
      static_cast<HeFocusParams *>(params)->cancel = 1;
    return 0;
  };
  engine().setElementState(ed, 0, HE_STATE_FOCUS, 0);
  engine().windowAttachEventHandler(p.w.hwnd, Recorder::proc, &guard, HE_HANDLE_FOCUS);
  ASSERT_TRUE(p.w.clickElement(ed));
  EXPECT_EQ(guard.count(HE_HANDLE_FOCUS, HE_FOCUS_REQUEST), 1);
  HELEMENT focus = nullptr;
  engine().getFocusElement(p.w.hwnd, &focus);
  EXPECT_EQ(focus, nullptr);
  ASSERT_TRUE(p.w.type("zz"));
  EXPECT_EQ(p.w.text(ed), "i ther");
}

TEST(HtmlEngineEvents, MadeUpEventsAreProcessedAsRealOnes)
{
  Page p;
  HELEMENT sel = p.id("sel");
  HeMouseParams m{};
  m.cmd = HE_MOUSE_UP;
  m.target = sel;
  m.buttonState = HE_MAIN_MOUSE_BUTTON;
  int handled = -1;
  ASSERT_EQ(engine().traverseUiEvent(HE_HANDLE_MOUSE, &m, &handled), HE_OK);
  EXPECT_EQ(handled, 0);
  ASSERT_EQ(p.window.count(HE_HANDLE_MOUSE, HE_MOUSE_UP), 1);
  EXPECT_EQ(p.window.events.back().he, sel);
  p.window.answer = [](HELEMENT, uint32_t, void *) { return 1; };
  HeBehaviorEventParams b{};
  b.cmd = HE_BUTTON_CLICK;
  b.target = p.id("btn");
  b.source = b.target;
  ASSERT_EQ(engine().traverseUiEvent(HE_HANDLE_BEHAVIOR_EVENT, &b, &handled), HE_OK);
  EXPECT_EQ(handled, 1);
  m.target = nullptr;
  EXPECT_EQ(engine().traverseUiEvent(HE_HANDLE_MOUSE, &m, &handled), HE_INVALID_HANDLE);
  // Detached, the window handler hears nothing more.
  EXPECT_EQ(engine().windowDetachEventHandler(p.w.hwnd, Recorder::proc, &p.window), HE_OK);
  EXPECT_EQ(engine().windowDetachEventHandler(p.w.hwnd, Recorder::proc, &p.window), HE_FAILED);
  m.target = sel;
  const size_t before = p.window.events.size();
  engine().traverseUiEvent(HE_HANDLE_MOUSE, &m, &handled);
  EXPECT_EQ(p.window.events.size(), before);
}
