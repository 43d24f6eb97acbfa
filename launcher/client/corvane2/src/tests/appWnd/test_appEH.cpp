// The window's event handler: which attribute of which element a user action reads, events on "ui" before
// functions, the focus moved from clicked buttons to one hidden input per page, and focus changes refused.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include <appWnd/appEH.h>

namespace
{
// The elements cover the attribute combinations that the cases tell apart. "both" and "btn" carry
// a function and an event name, "sp" has no attribute and must rely on its parent "blk", and "md"
// has both names for button down, only a function for up, enter and move, and only an event for
// leave.
const char *const EH_PAGE = R"(<body>
<div id=both onClick=f1 onClickEvent=e1>both</div>
<div id=blk onClick=fblk><span id=sp>text</span></div>
<div id=empty onClick="">empty</div>
<div id=md onMouseDown=fd onMouseDownEvent=ed onMouseUp=fu onMouseEnter=fen onMouseLeaveEvent=el onMouseMove=fmv>m</div>
<button id=btn onClick=fb onClickEvent=eb>B</button>
<input type=checkbox id=chk onChange=fc onChangeEvent=ec>
<select id=sel onChange=fs><option>a</option><option>b</option></select>
<input id=ed onChange=fe>
</body>)";

// Hands the engine a mouse event aimed straight at the element, with no pointer position. cmd goes
// through unmasked, so a caller can add further bits to the code. The result is nonzero when a
// handler took the event.
int mouse(const char *id, uint32_t cmd, uint32_t buttons)
{
  HeMouseParams p{};
  p.cmd = cmd;
  p.target = AppWindow::findElement(id);
  p.buttonState = buttons;
  int handled = 0;
  sciter::api()->traverseUiEvent(HE_HANDLE_MOUSE, &p, &handled);
  return handled;
}

// Same route as mouse(), for behaviour events; the element is both source and target. The data
// value has to be initialised before the engine sees the block and cleared afterwards, even though
// no case puts anything in it.
int behavior(const char *id, uint32_t cmd)
{
  HeBehaviorEventParams p{};
  p.cmd = cmd;
  p.target = p.source = AppWindow::findElement(id);
  sciter::api()->valueInit(&p.data);
  int handled = 0;
  sciter::api()->traverseUiEvent(HE_HANDLE_BEHAVIOR_EVENT, &p, &handled);
  sciter::api()->valueClear(&p.data);
  return handled;
}

// Gives one entry per input that is a direct child of the root element. The inputs of EH_PAGE sit
// inside body, so they don't count and a freshly loaded page gives an empty list.
std::vector<std::string> inputs_at_root()
{
  std::vector<HELEMENT> found;
  AppWindow::findElements(":root > input", found);
  std::vector<std::string> out;
  for (HELEMENT he : found)
  {
    // Starts at zero so that a state that could not be read counts as "plain".
    uint32_t bits = 0;
    sciter::api()->getElementState(he, &bits);
    out.push_back((bits & HE_STATE_FOCUS) ? "focused" : "plain");
  }
  return out;
}
} // namespace

TEST_F(WindowTest, EventHandlerDispatch)
{
  ASSERT_TRUE(load(EH_PAGE));
  using V = std::vector<std::string>;
  // Unheard events differ by kind: a mouse click on "both" without a listener calls nothing,
  // although f1 is there, while a button click on "btn" without one falls back to fb.
  struct Case
  {
    const char *what;
    std::function<int()> act;
    std::set<std::string> listened;
    V calls;
    bool handled;
  } cases[] = {
    {"event with a listener wins over the function", [] { return mouse("both", HE_MOUSE_CLICK, 1); }, {"e1"},
      {"event e1"}, true},
    {"mouse event without a listener calls nothing", [] { return mouse("both", HE_MOUSE_CLICK, 1); }, {}, {}, false},
    {"click walks up from the target", [] { return mouse("sp", HE_MOUSE_CLICK, 1); }, {}, {"call fblk"}, true},
    {"empty attribute is none", [] { return mouse("empty", HE_MOUSE_CLICK, 1); }, {}, {}, false},
    {"main button down, event unheard", [] { return mouse("md", HE_MOUSE_DOWN, 1); }, {}, {}, false},
    {"right button down", [] { return mouse("md", HE_MOUSE_DOWN, 2); }, {"ed"}, {}, false},
    {"main button up", [] { return mouse("md", HE_MOUSE_UP, 1); }, {}, {"call fu"}, true},
    {"enter", [] { return mouse("md", HE_MOUSE_ENTER, 0); }, {}, {"call fen"}, true},
    {"leave, event heard", [] { return mouse("md", HE_MOUSE_LEAVE, 0); }, {"el"}, {"event el"}, true},
    {"move", [] { return mouse("md", HE_MOUSE_MOVE, 0); }, {}, {"call fmv"}, true},
    {"a code with phase bits matches nothing", [] { return mouse("md", HE_MOUSE_UP | 0x8000, 1); }, {}, {}, false},
    {"button click falls back to the function", [] { return behavior("btn", HE_BUTTON_CLICK); }, {}, {"call fb"}, true},
    {"button click with a listener", [] { return behavior("btn", HE_BUTTON_CLICK); }, {"eb"}, {"event eb"}, true},
    {"check box changed", [] { return behavior("chk", HE_BUTTON_STATE_CHANGED); }, {"ec"}, {"event ec"}, true},
    {"selection changed", [] { return behavior("sel", HE_SELECT_SELECTION_CHANGED); }, {}, {"call fs"}, true},
    {"edit changed", [] { return behavior("ed", HE_EDIT_VALUE_CHANGED); }, {}, {"call fe"}, true},
    {"another behaviour code", [] { return behavior("btn", 1); }, {}, {}, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // All rows share one loaded page and one record, so calls left from the previous row would
    // fail this one.
    script_record.calls.clear();
    script_record.listened = c.listened;
    // This line performs the action, so it must stay ahead of the comparison of the calls.
    EXPECT_EQ(c.act() != 0, c.handled);
    EXPECT_EQ(script_record.calls, c.calls);
  }
}

TEST_F(WindowTest, EventHandlerMovesTheFocusToOneHiddenInputPerPage)
{
  ASSERT_TRUE(load(EH_PAGE));
  EXPECT_TRUE(inputs_at_root().empty());
  behavior("btn", HE_BUTTON_CLICK);
  EXPECT_EQ(inputs_at_root(), (std::vector<std::string>{"focused"}));
  behavior("chk", HE_BUTTON_STATE_CHANGED);
  behavior("btn", HE_BUTTON_CLICK);
  // Three events have come by now, from two different controls, and there is still a single input.
  EXPECT_EQ(inputs_at_root().size(), 1u);
  // A new page gets its own.
  ASSERT_TRUE(load(EH_PAGE, "again.html"));
  EXPECT_TRUE(inputs_at_root().empty());
  // The check box is enough to create the input; no button click has happened on this page.
  behavior("chk", HE_BUTTON_STATE_CHANGED);
  EXPECT_EQ(inputs_at_root().size(), 1u);

  // Focus changes the handler refuses when it gets them; the window attachment does not ask for them.
  uint32_t groups = 0;
  EXPECT_TRUE(htmlEh.subscription(nullptr, groups));
  // An exact match: one more or one fewer bit in the mask fails.
  EXPECT_EQ(groups, 0x105u);
  // 0x8003 is code 3 with the 0x8000 bit added and is still refused, unlike the mouse code with
  // that bit, which matches nothing.
  for (uint32_t cmd : {2u, 3u, 4u, 5u, 0x8003u, 6u})
  {
    // A new block for each code, so that a cancel set for one can't show up in the next.
    HeFocusParams p{};
    p.cmd = cmd;
    const bool refused = cmd != 2 && cmd != 6;
    // A refusal has to show in both places, the return value and the cancel field.
    EXPECT_EQ(htmlEh.handle_focus(nullptr, p), refused) << cmd;
    EXPECT_EQ(p.cancel != 0, refused) << cmd;
  }
  EXPECT_TRUE(AppEH::isChildOfControl(el("btn")));
  EXPECT_FALSE(AppEH::isChildOfControl(el("sp")));
}

TEST_F(WindowTest, RealClicksReachTheScriptsOnce)
{
  ASSERT_TRUE(load(EH_PAGE));
  ASSERT_TRUE(clickElement(el("btn")));
  ASSERT_TRUE(clickElement(el("sp")));
  ASSERT_TRUE(clickElement(el("chk")));
  // One entry per click, in click order: a second call from the same click, or a missing one,
  // changes the list.
  EXPECT_EQ(script_record.calls, (std::vector<std::string>{"call fb", "call fblk", "call fc"}));
  // The box must really be toggled as well, so handling the change may not undo it.
  EXPECT_TRUE(AppWindow::isChecked("chk"));
}
