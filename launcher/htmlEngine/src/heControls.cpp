// The built-in controls: button, check box, radio button, single-selection list (shown as its list) and
// single-line edit, with their values and the behaviour events their use reports.
#include "hePage.h"
#include "heText.h"
#include "heWindow.h"
#include <gdk/gdkkeysyms.h>

namespace htmlengine
{
namespace
{
// Turns raw clicks and key presses on form elements into state changes and behaviour events, and
// maps each control to one Value for the host. controlOf finds the control an event belongs to;
// controlClick and controlKey then change its ElementData, and fireBehavior reports the result.
// The checked state lives in the element's state bits, an edit's text in editText and caret, and a
// string the host gave a check box or radio button in value. User actions reset value and fire
// events, while setValue changes the same fields without firing one.
bool builtin(Control c) { return c != Control::None && c != Control::Host; }

// Takes the types setValue leaves over for an edit once string, undefined and null are dealt with.
// %g drops trailing zeros, so the float 2.50 gives "2.5" and 3.0 gives "3"; a bool gives a word,
// and the remaining types print their integer field.
std::u16string number_text(const Value &v)
{
  char buf[64];
  if (v.type == HE_T_FLOAT)
    snprintf(buf, sizeof buf, "%g", v.f);
  else if (v.type == HE_T_BOOL)
    snprintf(buf, sizeof buf, "%s", v.i ? "true" : "false");
  else
    snprintf(buf, sizeof buf, "%d", v.i);
  return utf8_to_utf16(buf);
}
} // namespace

// Starts at el itself and climbs, so a click on text inside a button finds the button. Elements
// marked None or Host are passed over and the climb goes on; null means that no built-in control
// encloses el.
litehtml::element::ptr Page::controlOf(const litehtml::element::ptr &el)
{
  for (auto e = el; e; e = parentOf(e))
    if (ElementData *d = data(e); d && builtin(d->control))
      return e;
  return nullptr;
}

// Expects the options of a list to carry their HE_STATE_CHECKED bits and ElementData already,
// since the choice below is read from them.
void Page::createControl(ElementData &d, Control kind, const litehtml::element::ptr &el)
{
  d.control = kind;
  if (kind == Control::Edit)
  {
    d.editText = utf8_to_utf16(attribute(el, "value"));
    // The caret is an index in UTF-16 units between 0 and the text's size; it starts behind the
    // last one.
    d.caret = d.editText.size();
    return;
  }
  if (kind != Control::Select)
    return;
  // A list shows one option chosen: the one marked selected, else the first.
  std::vector<litehtml::element::ptr> all;
  // Descendants rather than children, so that options inside a group element are found too.
  descendantsOf(el, all);
  litehtml::element::ptr first, chosen;
  for (const auto &o : all)
    if (tagOf(o) == "option")
    {
      if (!first)
        first = o;
      // The first marked option wins and later ones are cleared. With A unmarked and B and C
      // marked, B becomes chosen and C loses its bit; A needs nothing, as it was not checked.
      if (!chosen && (data(o)->state & HE_STATE_CHECKED))
        chosen = o;
      else if (chosen)
        setState(o, 0, HE_STATE_CHECKED);
    }
  // No option was marked, so the first is checked; a list without options stays without a choice.
  if (!chosen && first)
    setState(first, HE_STATE_CHECKED, 0);
}

// The target is the control that dispatch starts from; the source is the part that caused the
// event, such as the option chosen in a list. The list passes reason 0 for a click and 1 for a
// key.
void Page::fireBehavior(const litehtml::element::ptr &target, const litehtml::element::ptr &source, uint32_t cmd,
                        uint32_t reason)
{
  HeBehaviorEventParams p{};
  p.cmd = cmd;
  p.target = handleOf(target);
  p.source = handleOf(source);
  p.reason = reason;
  value_init(&p.data);
  dispatch(target, HE_HANDLE_BEHAVIOR_EVENT, &p);
  value_clear(&p.data);
}

namespace
{
// Climbs from e towards the list and stops before the list itself, so a release on the list's own
// area gives null.
litehtml::element::ptr option_of(Page &page, const litehtml::element::ptr &list, litehtml::element::ptr e)
{
  for (; e && e != list; e = page.parentOf(e))
    if (page.tagOf(e) == "option")
      return e;
  return nullptr;
}
} // namespace

// Returns whether target lies in a built-in control, not whether something changed: a disabled
// control, or a release outside it, still gives true. State is changed before the event is fired,
// so a handler that asks for the value gets the new one.
bool Page::controlClick(const litehtml::element::ptr &target, const litehtml::element::ptr &released)
{
  litehtml::element::ptr c = controlOf(target);
  if (!c)
    return false;
  ElementData *d = data(c);
  // A press that is dragged off the control and released elsewhere does not count as a click.
  if (!tree_contains(c, released) || (d->state & HE_STATE_DISABLED))
    return true;
  switch (d->control)
  {
    case Control::Button: fireBehavior(c, c, HE_BUTTON_CLICK, 0); break;
    case Control::CheckBox:
      // Drops a string the host set, so that getValue reports the checked state again.
      d->value = Value();
      // Both arguments are worked out from the old state before the call, so exactly one of them
      // carries the bit: a checked box passes (0, CHECKED), an unchecked one (CHECKED, 0).
      setState(c, (d->state & HE_STATE_CHECKED) ? 0 : HE_STATE_CHECKED, (d->state & HE_STATE_CHECKED) ? HE_STATE_CHECKED : 0);
      fireBehavior(c, c, HE_BUTTON_STATE_CHANGED, 0);
      break;
    case Control::Radio:
    {
      // A click does not uncheck a radio button, and one already checked reports nothing.
      if (d->state & HE_STATE_CHECKED)
        break;
      // The others of its name (in the same form, else the page) are cleared.
      const std::string name = attribute(c, "name");
      // Climbs to the nearest form, or to the topmost element when there is none.
      litehtml::element::ptr scope = c;
      while (parentOf(scope) && tagOf(scope) != "form")
        scope = parentOf(scope);
      std::vector<litehtml::element::ptr> all;
      descendantsOf(scope, all);
      // A radio button without a name belongs to no group: the name test fails for the others and
      // they keep their state.
      for (const auto &o : all)
        if (ElementData *od = data(o); od && o != c && od->control == Control::Radio && !name.empty() &&
                                       attribute(o, "name") == name)
          setState(o, 0, HE_STATE_CHECKED);
      d->value = Value();
      setState(c, HE_STATE_CHECKED, 0);
      fireBehavior(c, c, HE_BUTTON_STATE_CHANGED, 0);
      break;
    }
    case Control::Select:
    {
      litehtml::element::ptr option = option_of(*this, c, released);
      // Choosing the current option again, or a disabled one, fires no event.
      if (!option || (data(option)->state & (HE_STATE_CHECKED | HE_STATE_DISABLED)))
        break;
      std::vector<litehtml::element::ptr> all;
      descendantsOf(c, all);
      for (const auto &o : all)
        if (o != option)
          setState(o, 0, HE_STATE_CHECKED);
      setState(option, HE_STATE_CHECKED, 0);
      fireBehavior(c, option, HE_SELECT_SELECTION_CHANGED, 0);
      break;
    }
    default: break;
  }
  return true;
}

// Works on el alone, without looking for an enclosing control. False means the key was not used,
// as with Left at the start of an edit's text.
bool Page::controlKey(const litehtml::element::ptr &el, uint32_t keyval, uint32_t unicode)
{
  ElementData *d = data(el);
  if (!d || (d->state & HE_STATE_DISABLED))
    return false;
  switch (d->control)
  {
    case Control::Edit:
    {
      std::u16string &t = d->editText;
      size_t &caret = d->caret;
      // Brings the caret back into the text before it is used as an index.
      caret = std::min(caret, t.size());
      const bool editable = !(d->state & HE_STATE_READONLY);
      bool changed = false;
      // The character is tested before the key, so the caller has to pass 0 as unicode for editing
      // keys; otherwise the key would insert its character instead of acting.
      if (unicode && editable)
      {
        const char32_t c = unicode;
        std::u16string piece;
        // Characters past the first 65536 need a surrogate pair. For U+1F600 the rest is 0xF600:
        // its upper bits 0x3D give 0xD83D, its lower ten 0x200 give 0xDE00, and the caret moves by
        // two.
        if (c >= 0x10000)
        {
          piece += char16_t(0xD800 + ((c - 0x10000) >> 10));
          piece += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
          piece += char16_t(c);
        t.insert(caret, piece);
        caret += piece.size();
        changed = true;
      }
      else if (keyval == GDK_KEY_BackSpace && editable && caret > 0)
      {
        t.erase(--caret, 1);
        changed = true;
      }
      else if (keyval == GDK_KEY_Delete && editable && caret < t.size())
      {
        t.erase(caret, 1);
        changed = true;
      }
      else if (keyval == GDK_KEY_Left && caret > 0)
        caret--;
      else if (keyval == GDK_KEY_Right && caret < t.size())
        caret++;
      else if (keyval == GDK_KEY_Home)
        caret = 0;
      else if (keyval == GDK_KEY_End)
        caret = t.size();
      else
        return false;
      // Caret moves repaint as well, but only a change of the text goes on to fire the event.
      window.queuePaint();
      if (changed)
      {
        d->value = Value();
        fireBehavior(el, el, HE_EDIT_VALUE_CHANGED, 1);
      }
      return true;
    }
    case Control::Select:
    {
      if (keyval != GDK_KEY_Up && keyval != GDK_KEY_Down)
        return false;
      std::vector<litehtml::element::ptr> all, options;
      descendantsOf(el, all);
      // SIZE_MAX stands for no enabled option being checked; a checked but disabled option counts
      // as none.
      size_t at = SIZE_MAX;
      for (const auto &o : all)
        if (tagOf(o) == "option" && !(data(o)->state & HE_STATE_DISABLED))
        {
          if (data(o)->state & HE_STATE_CHECKED)
            at = options.size();
          // Only enabled options are collected, so the arrow keys step over disabled ones.
          options.push_back(o);
        }
      if (options.empty())
        return true;
      // The ends do not wrap. Of three options with at = 2, Down gives min(3, 2) = 2 and nothing
      // changes; with none checked, either key picks index 0.
      const size_t next = at == SIZE_MAX ? 0 : keyval == GDK_KEY_Up ? (at ? at - 1 : 0) : std::min(at + 1, options.size() - 1);
      if (next == at)
        return true;
      // Runs over all descendants rather than options, so that a checked disabled option is
      // cleared too.
      for (const auto &o : all)
        setState(o, 0, HE_STATE_CHECKED);
      setState(options[next], HE_STATE_CHECKED, 0);
      fireBehavior(el, options[next], HE_SELECT_SELECTION_CHANGED, 1);
      return true;
    }
    case Control::Button:
    case Control::CheckBox:
    case Control::Radio:
      // Space works all three kinds, Return only a button.
      if (keyval != GDK_KEY_space && !(d->control == Control::Button && keyval == GDK_KEY_Return))
        return false;
      // Passing el as both press and release meets the containment test, so keys and clicks share
      // one path and the same events.
      controlClick(el, el);
      return true;
    default: return false;
  }
}

// False only when el has no ElementData. A list with nothing checked gives true and leaves out
// undefined.
bool Page::getValue(const litehtml::element::ptr &el, Value &out)
{
  ElementData *d = data(el);
  if (!d)
    return false;
  out = Value();
  switch (d->control)
  {
    case Control::Edit: out = Value::string(d->editText); return true;
    case Control::CheckBox:
    case Control::Radio:
      // A string the host set stays the value; otherwise the value is whether it is checked.
      out = d->value.type == HE_T_STRING ? d->value : Value::boolean(d->state & HE_STATE_CHECKED);
      return true;
    case Control::Select:
    {
      std::vector<litehtml::element::ptr> all;
      descendantsOf(el, all);
      for (const auto &o : all)
        if (tagOf(o) == "option" && (data(o)->state & HE_STATE_CHECKED))
        {
          bool has = false;
          // has tells an empty value attribute from an absent one; only an absent one falls back
          // to the option's text.
          const std::string v = attribute(o, "value", &has);
          out = Value::string(utf8_to_utf16(has ? v : textOf(o)));
          return true;
        }
      return true;
    }
    default:
      // A value the host stored comes first. Without one, a plain or host element gives its text,
      // while a button stays undefined.
      if (!d->value.undefined())
        out = d->value;
      else if (d->control == Control::None || d->control == Control::Host)
        out = Value::string(utf8_to_utf16(textOf(el)));
      return true;
  }
}

// Fires no behaviour event, so a handler may set a value without being called again for it.
bool Page::setValue(const litehtml::element::ptr &el, const Value &v)
{
  ElementData *d = data(el);
  if (!d)
    return false;
  switch (d->control)
  {
    case Control::Edit:
      d->editText = v.type == HE_T_STRING ? v.s : v.type == HE_T_UNDEFINED || v.type == HE_T_NULL ? u"" : number_text(v);
      d->caret = d->editText.size();
      d->value = Value();
      window.queuePaint();
      return true;
    case Control::CheckBox:
    case Control::Radio:
    {
      // Of strings only "true" checks the control; other types check it when they are not zero.
      const bool on = v.type == HE_T_STRING ? v.s == u"true" : (v.type == HE_T_FLOAT ? v.f != 0 : v.i != 0);
      // Any string is kept, even one that unchecks, and getValue returns it until a click resets
      // it.
      d->value = v.type == HE_T_STRING ? v : Value();
      setState(el, on ? HE_STATE_CHECKED : 0, on ? 0 : HE_STATE_CHECKED);
      return true;
    }
    case Control::Select:
    {
      if (v.type != HE_T_STRING)
        return false;
      const std::string want = utf16_to_utf8(v.s);
      std::vector<litehtml::element::ptr> all;
      descendantsOf(el, all);
      litehtml::element::ptr match;
      for (const auto &o : all)
        if (!match && tagOf(o) == "option")
        {
          bool has = false;
          const std::string ov = attribute(o, "value", &has);
          // Compares by the same rule getValue reads with, so a value read from a list can be set
          // again. The first match wins.
          if ((has ? ov : textOf(o)) == want)
            match = o;
        }
      // Tested before the bits are cleared, so an unknown value leaves the current choice alone.
      if (!match)
        return false;
      for (const auto &o : all)
        setState(o, 0, HE_STATE_CHECKED);
      setState(match, HE_STATE_CHECKED, 0);
      return true;
    }
    default: d->value = v; return true;
  }
}
} // namespace htmlengine
