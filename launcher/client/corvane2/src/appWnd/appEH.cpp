/*
 * Turns user actions on page elements into script calls or events. handle_mouse and handle_event
 * pick an element, read a pair of its attributes into a Reaction and pass it to dispatch, whose
 * result tells the engine whether the action was handled. Button clicks and button state changes
 * also move the focus to an input kept in fakeFocusTarget, which has to be forgotten when the page
 * changes, as the pointer belongs to the old document.
 */
#include "appEH.h"
#include "appWindow.h"
#include "launcherSeams.h"
#include <glib.h>

AppEH htmlEh;

namespace
{
HELEMENT fakeFocusTarget = nullptr;

const HtmlEngineApi *sapi() { return sciter::api(); }

zv::string tag_of(HELEMENT he)
{
  zv::string tag;
  if (he)
    sapi()->getElementType(he, sciter_zvstring_getter, &tag);
  return tag;
}

bool is_tag(HELEMENT he, const char *name) { return he && g_ascii_strcasecmp(tag_of(he).c_str(), name) == 0; }

HELEMENT parent_of(HELEMENT he)
{
  HELEMENT parent = nullptr;
  if (he)
    sapi()->getParentElement(he, &parent);
  return parent;
}

zv::string attribute(HELEMENT he, const char *name)
{
  zv::string value;
  if (he)
    sapi()->getAttributeByName(he, name, sciter_zvstringw_to_string_getter, &value);
  return value;
}

struct Reaction
{
  zv::string func, event;
  void read(HELEMENT he, const char *func_attr, const char *event_attr)
  {
    func = attribute(he, func_attr);
    event = attribute(he, event_attr);
  }
};

// Sends the event when a script listens for it, else calls the function. An event nobody listens for falls back
// to the function for behaviour events only: for mouse events it ends the dispatch, unhandled.
bool dispatch(const Reaction &r, bool event_falls_back)
{
  if (!r.event.empty())
  {
    if (launcher_seams.script.uiHasListeners(r.event.c_str()))
    {
      launcher_seams.script.uiSendEvent(r.event.c_str());
      return true;
    }
    if (!event_falls_back)
      return false;
  }
  if (r.func.empty())
    return false;
  run_script_func(r.func.c_str(), nullptr, true);
  return true;
}

void fake_focus()
{
  if (!fakeFocusTarget)
  {
    HELEMENT root = nullptr, input = nullptr;
    if (sapi()->getRootElement(AppWindow::getAppWnd(), &root) != HE_OK || !root ||
        sapi()->createElement("input", nullptr, &input) != HE_OK)
      return;
    if (sapi()->insertElement(input, root, 0) != HE_OK)
      return;
    // Stored only once the input is in the page, so a failed attempt leaves null and the next call
    // tries again.
    fakeFocusTarget = input;
  }
  sapi()->setElementState(fakeFocusTarget, HE_STATE_FOCUS, 0, 0);
}
} // namespace

void app_eh_forget_fake_focus() { fakeFocusTarget = nullptr; }

bool AppEH::subscription(HELEMENT, uint32_t &event_groups)
{
  event_groups = HE_HANDLE_MOUSE | HE_HANDLE_FOCUS | HE_HANDLE_BEHAVIOR_EVENT;
  return true;
}

bool AppEH::isChildOfControl(HELEMENT he)
{
  for (; he; he = parent_of(he))
  {
    uint32_t type = HE_CTL_NONE;
    if (sapi()->controlGetType(he, &type) == HE_OK && type > HE_CTL_UNKNOWN)
      return true;
  }
  return false;
}

bool AppEH::handle_event(HELEMENT he, HeBehaviorEventParams &p)
{
  Reaction r;
  switch (p.cmd)
  {
    case HE_BUTTON_CLICK:
      // A button directly inside a select is part of that control, so its click leaves the focus
      // alone.
      if (is_tag(he, "button") && !is_tag(parent_of(he), "select"))
        fake_focus();
      r.read(he, "onClick", "onClickEvent");
      break;
    case HE_BUTTON_STATE_CHANGED:
      fake_focus();
      r.read(he, "onChange", "onChangeEvent");
      break;
    case HE_EDIT_VALUE_CHANGED:
      // An edit in a select's caption counts as a change of the select, so the attributes are read
      // from the select itself.
      if (is_tag(he, "caption") && is_tag(parent_of(he), "select"))
        he = parent_of(he);
      r.read(he, "onChange", "onChangeEvent");
      break;
    case HE_SELECT_SELECTION_CHANGED: r.read(p.target, "onChange", "onChangeEvent"); break;
    default: return false;
  }
  return dispatch(r, true);
}

bool AppEH::handle_mouse(HELEMENT he, HeMouseParams &p)
{
  Reaction r;
  switch (p.cmd)
  {
    case HE_MOUSE_ENTER: r.read(he, "onMouseEnter", "onMouseEnterEvent"); break;
    case HE_MOUSE_LEAVE: r.read(he, "onMouseLeave", "onMouseLeaveEvent"); break;
    case HE_MOUSE_MOVE: r.read(he, "onMouseMove", "onMouseMoveEvent"); break;
    default: break;
  }
  // Press, release and click count only when buttonState equals the main button exactly, while
  // enter, leave and move are read above in any button state.
  if (p.buttonState == HE_MAIN_MOUSE_BUTTON)
  {
    if (p.cmd == HE_MOUSE_DOWN)
      r.read(he, "onMouseDown", "onMouseDownEvent");
    else if (p.cmd == HE_MOUSE_UP)
      r.read(he, "onMouseUp", "onMouseUpEvent");
    else if (p.cmd == HE_MOUSE_CLICK)
      for (HELEMENT e = p.target; e; e = parent_of(e))
      {
        // Each read overwrites both fields, and the nearest element naming a function or an event
        // wins: a click on a span inside a div with onClick runs the div's function. Without such
        // an ancestor r ends up empty and dispatch returns false.
        r.read(e, "onClick", "onClickEvent");
        if (!r.func.empty() || !r.event.empty())
          break;
      }
  }
  return dispatch(r, false);
}

bool AppEH::handle_focus(HELEMENT, HeFocusParams &p)
{
  // Only the low byte is compared, so flags in higher bits don't hide a command.
  const uint32_t cmd = p.cmd & 0xff;
  if (cmd != HE_FOCUS_LOST && cmd != HE_FOCUS_REQUEST && cmd != HE_FOCUS_ADVANCE_REQUEST)
    return false;
  p.cancel = 1;
  return true;
}
