// Input of a page: hit testing, hover and active states, the focus, mouse and key events and their dispatch to
// the element handlers on the target's path and then to the window's handlers.
#include "hePage.h"
#include "heText.h"
#include "heWindow.h"
#include <gdk/gdkkeysyms.h>
#include <stdint.h>

namespace htmlengine
{
namespace
{
// The right and bottom edges are outside: a box at 10 with width 5 holds 10 to 14. Adjoining boxes
// thus never share a point, and an empty box holds none.
bool contains(const litehtml::position &p, int x, int y)
{
  return x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
}

// Inline blocks are not counted, as they have a box of their own like blocks do.
bool is_inline(const litehtml::element::ptr &el)
{
  const litehtml::style_display d = el->get_display();
  return d == litehtml::display_inline || d == litehtml::display_inline_text;
}

// The origin that an element's own position is relative to: its parents' positions added up.
void origin_of(const litehtml::element::ptr &el, int &x, int &y)
{
  x = y = 0;
  for (auto p = el->parent(); p; p = p->parent())
  {
    x += p->get_position().x;
    y += p->get_position().y;
  }
}

// Gives the smallest box around all of them, and a zero box for an empty list. Boxes (0, 0, 10,
// 10) and (5, 10, 20, 10) give (0, 0, 25, 20).
litehtml::position union_of(const litehtml::position::vector &boxes)
{
  if (boxes.empty())
    return litehtml::position();
  int l = boxes[0].left(), t = boxes[0].top(), r = boxes[0].right(), b = boxes[0].bottom();
  for (const auto &p : boxes)
  {
    l = std::min(l, p.left());
    t = std::min(t, p.top());
    r = std::max(r, p.right());
    b = std::max(b, p.bottom());
  }
  return litehtml::position(l, t, r - l, b - t);
}
} // namespace

// Offers the event to the target, then to each parent in turn, then to the window, until a handler
// returns true. True also comes back when a handler retired the page, so callers that go on
// afterwards must check retired themselves.
bool Page::dispatch(const litehtml::element::ptr &target, uint32_t group, void *params)
{
  if (!target || retired)
    return false;
  // The path is fixed before the first handler runs, and its shared pointers keep the elements
  // alive if a handler changes the tree.
  std::vector<litehtml::element::ptr> path;
  for (auto e = target; e; e = parentOf(e))
    path.push_back(e);
  for (const auto &e : path)
  {
    ElementData *d = data(e);
    if (!d || d->handlers.empty())
      continue;
    // A copy, because a handler may attach or detach others and so invalidate iterators into the
    // element's own list. Handlers attached meanwhile wait for the next event.
    const std::vector<Handler> list = d->handlers;
    HELEMENT he = handleOf(e);
    for (const Handler &h : list)
    {
      // A handler detached by an earlier one is not called.
      d = data(e);
      if (!d || std::none_of(d->handlers.begin(), d->handlers.end(),
                             [&](const Handler &x) { return x.proc == h.proc && x.tag == h.tag; }))
        continue;
      if ((h.subscription & group) && h.proc(h.tag, he, group, params))
        return true;
      if (retired)
        return true;
    }
  }
  HELEMENT he = handleOf(target);
  const std::vector<Handler> list = window.windowHandlers();
  for (const Handler &h : list)
  {
    if ((h.subscription & group) && h.proc(h.tag, he, group, params))
      return true;
    if (retired)
      return true;
  }
  return false;
}

litehtml::position Page::contentBox(const litehtml::element::ptr &el)
{
  // An element that is not laid out (display none, here or above) keeps a stale position: it has no box.
  for (auto e = el; e; e = e->parent())
    if (e->get_display() == litehtml::display_none)
      return litehtml::position();
  int ox, oy;
  origin_of(el, ox, oy);
  litehtml::position p;
  // Inline content may be split over several lines, with a box for each piece, so the box around
  // all pieces is used.
  if (is_inline(el))
  {
    litehtml::position::vector boxes;
    el->get_inline_boxes(boxes);
    p = union_of(boxes);
  }
  else
    p = el->get_position();
  p.x += ox;
  p.y += oy;
  return p;
}

// Grows the content box outwards by padding and border. A box (10, 10, 100, 20) with padding 5 and
// border 1 on all sides becomes (4, 4, 112, 32). Inline boxes are used as get_inline_boxes gives
// them.
litehtml::position Page::borderBox(const litehtml::element::ptr &el)
{
  litehtml::position p = contentBox(el);
  if (!is_inline(el))
  {
    p += el->get_paddings();
    p += el->get_borders();
  }
  return p;
}

litehtml::element::ptr Page::hitTest(int x, int y)
{
  auto r = root();
  if (!r)
    return nullptr;
  // The last box in painting order that holds the point: later in the document above earlier, positioned
  // elements (by z-index) above the flow; clipping boxes cut off what is below them.
  struct Item
  {
    // ox and oy are the origin that the element's position is relative to, and layer is the
    // stacking level inherited from its parents. clip counts only when clipped is set.
    litehtml::element::ptr el;
    int ox, oy;
    int layer;
    bool clipped;
    litehtml::position clip;
  };
  std::vector<Item> stack{{r, 0, 0, 0, false, {}}};
  litehtml::element::ptr best;
  // Below the root's layer of 0, so that the first box holding the point is accepted.
  int bestLayer = -1;
  while (!stack.empty())
  {
    Item it = std::move(stack.back());
    stack.pop_back();
    const litehtml::element::ptr &el = it.el;
    // Leaving here also skips everything below the element, because its children are pushed
    // further down.
    if (el->get_display() == litehtml::display_none || el->skip() || elements_is_generated(el))
      continue;
    const litehtml::position &pos = el->get_position();
    int layer = it.layer;
    // The flow is layer 0, a positioned element with z-index 0 or less is 1, and z-index 5 is 6.
    // The maximum keeps descendants from sinking below the layer of their parent.
    if (el->is_positioned())
      layer = std::max(layer, 1 + std::max(0, el->get_zindex()));
    litehtml::position box;
    if (is_inline(el))
    {
      litehtml::position::vector boxes;
      el->get_inline_boxes(boxes);
      box = union_of(boxes);
      if (!boxes.empty())
      {
        box.x += it.ox;
        box.y += it.oy;
      }
    }
    else
    {
      box = pos;
      box += el->get_paddings();
      box += el->get_borders();
      box.x += it.ox;
      box.y += it.oy;
    }
    // A hidden element cannot be hit itself, but its children are still tried, since they may set
    // visibility back to visible.
    const bool visible = el->get_visibility() == litehtml::visibility_visible;
    // At equal layers the later element wins, which is why the comparison lets equality through.
    if (visible && contains(box, x, y) && (!it.clipped || contains(it.clip, x, y)) && layer >= bestLayer)
    {
      best = el;
      bestLayer = layer;
    }
    Item child{nullptr, it.ox + pos.x, it.oy + pos.y, layer, it.clipped, it.clip};
    if (el->get_overflow() > litehtml::overflow_visible && !is_inline(el))
    {
      child.clipped = true;
      child.clip = box;
    }
    // Children are pushed last to first so that they come off the stack in document order.
    for (size_t i = el->get_children_count(); i-- > 0;)
    {
      child.el = el->get_child(int(i));
      if (child.el)
        stack.push_back(child);
    }
  }
  // Climbs from a node that the page does not count as an element to the nearest ancestor that is
  // one; the result is null if there is none.
  while (best && !isElement(best.get()))
    best = best->parent();
  return best;
}

// pos is relative to the target's border box and posView is the point as passed in. With the box
// at (40, 30) and the pointer at (50, 35), pos is (10, 5).
void Page::fillMouse(HeMouseParams &m, uint32_t cmd, const litehtml::element::ptr &target, int x, int y,
                     uint32_t buttons, uint32_t alt)
{
  const litehtml::position b = borderBox(target);
  m.cmd = cmd;
  m.target = handleOf(target);
  m.pos = {x - b.x, y - b.y};
  m.posView = {x, y};
  m.buttonState = buttons;
  m.altState = alt;
}

// Compares the old and new chains of hovered elements and notifies only those that differ. Moving
// from one child to its sibling leaves the first and enters the second, while their common parents
// get no event of their own. A null element leaves the whole chain.
void Page::hoverTo(const litehtml::element::ptr &el, int x, int y, uint32_t buttons, uint32_t alt)
{
  std::vector<litehtml::element::ptr> chain;
  // Inserting at the front puts the outermost element first.
  for (auto e = el; e; e = parentOf(e))
    chain.insert(chain.begin(), e);
  std::vector<litehtml::element::ptr> old;
  for (const auto &w : hoverChain)
    if (auto e = w.lock(); e && isElement(e.get()))
      old.push_back(e);
  // Stored before any handler runs, so that a call made from within a handler compares against the
  // new chain.
  hoverChain.assign(chain.begin(), chain.end());
  auto in = [](const std::vector<litehtml::element::ptr> &v, const litehtml::element::ptr &e) {
    return std::find(v.begin(), v.end(), e) != v.end();
  };
  // Leaving goes from the innermost element outwards, entering from the outermost inwards.
  // Membership is checked again at each step, because a handler called earlier may have removed
  // the element.
  for (size_t i = old.size(); i-- > 0;)
    if (!in(chain, old[i]) && isElement(old[i].get()))
    {
      setState(old[i], 0, HE_STATE_HOVER);
      HeMouseParams m;
      fillMouse(m, HE_MOUSE_LEAVE, old[i], x, y, buttons, alt);
      dispatch(old[i], HE_HANDLE_MOUSE, &m);
      if (retired)
        return;
    }
  for (const auto &e : chain)
    if (!in(old, e) && isElement(e.get()))
    {
      setState(e, HE_STATE_HOVER, 0);
      HeMouseParams m;
      fillMouse(m, HE_MOUSE_ENTER, e, x, y, buttons, alt);
      dispatch(e, HE_HANDLE_MOUSE, &m);
      if (retired)
        return;
    }
}

void Page::pointerMoved(int x, int y, uint32_t buttons, uint32_t alt)
{
  // Comes before the hit test, which reads its positions from the layout.
  update();
  litehtml::element::ptr hit = hitTest(x, y);
  hoverTo(hit, x, y, buttons, alt);
  // The enter and leave handlers have run by now, so the page may be retired or the element hit
  // may be gone.
  if (!hit || retired || !isElement(hit.get()))
    return;
  const char *cursor = hit->get_style_property("cursor", true, nullptr);
  window.setCursor(cursor);
  HeMouseParams m;
  fillMouse(m, HE_MOUSE_MOVE, hit, x, y, buttons, alt);
  dispatch(hit, HE_HANDLE_MOUSE, &m);
}

void Page::pointerLeft()
{
  hoverTo(nullptr, -1, -1, 0, 0);
}

void Page::buttonPressed(int x, int y, uint32_t button, uint32_t alt)
{
  update();
  litehtml::element::ptr hit = hitTest(x, y);
  if (!hit)
    return;
  // Remembered before the handlers run; buttonReleased needs both values to decide whether the
  // release makes a click.
  pressed = hit;
  pressedButton = button;
  if (button == HE_MAIN_MOUSE_BUTTON)
    for (auto e = hit; e; e = parentOf(e))
      setState(e, HE_STATE_ACTIVE, 0);
  HeMouseParams m;
  fillMouse(m, HE_MOUSE_DOWN, hit, x, y, button, alt);
  dispatch(hit, HE_HANDLE_MOUSE, &m);
  // Only the main button moves the focus.
  if (retired || button != HE_MAIN_MOUSE_BUTTON)
    return;
  // The focus goes to the control pressed, when the handlers let it.
  litehtml::element::ptr control = controlOf(hit);
  if (control && isElement(control.get()) && !(data(control)->state & HE_STATE_DISABLED))
  {
    // The data is looked up afresh after requestFocus, whose handlers may have removed the
    // control.
    if (requestFocus(control, true) && data(control) && data(control)->control == Control::Edit)
    {
      ElementData &d = *data(control);
      const litehtml::position box = contentBox(control);
      // The caret goes to the character boundary nearest the press.
      size_t best = 0;
      int bestDist = INT32_MAX;
      for (size_t i = 0; i <= d.editText.size(); i++)
      {
        const int w = container.text_width(utf16_to_utf8(d.editText.substr(0, i)).c_str(), control->get_font());
        const int dist = std::abs(box.x + w - x);
        // On a tie the lower index stays. With boundaries at 0, 8 and 16 and a press 12 into the
        // box, the distances are 12, 4 and 4, so the caret goes to 1.
        if (dist < bestDist)
          bestDist = dist, best = i;
      }
      d.caret = best;
      window.queuePaint();
    }
  }
}

void Page::buttonReleased(int x, int y, uint32_t button, uint32_t alt)
{
  update();
  litehtml::element::ptr hit = hitTest(x, y);
  litehtml::element::ptr down = pressed.lock();
  pressed.reset();
  if (button == HE_MAIN_MOUSE_BUTTON)
  {
    // Gathered first so that no state changes while the map is being walked. Searching all
    // elements, not just the parents of the one pressed, also clears those that have moved in the
    // tree since.
    std::vector<litehtml::element::ptr> active;
    for (const auto &[el, d] : elements)
      if (d.state & HE_STATE_ACTIVE)
        if (auto e = d.self.lock())
          active.push_back(e);
    for (const auto &e : active)
      setState(e, 0, HE_STATE_ACTIVE);
  }
  if (hit)
  {
    HeMouseParams m;
    fillMouse(m, HE_MOUSE_UP, hit, x, y, button, alt);
    dispatch(hit, HE_HANDLE_MOUSE, &m);
  }
  // A click needs the main button for both press and release, and both elements must still be in
  // the page after the release handlers.
  if (retired || button != pressedButton || button != HE_MAIN_MOUSE_BUTTON || !down || !hit ||
      !isElement(down.get()) || !isElement(hit.get()))
    return;
  // A control gets the first say, and no click event follows when controlClick returns true.
  if (controlClick(down, hit))
    return;
  // A click goes to the innermost element that holds both the press and the release.
  litehtml::element::ptr common = down;
  // Pressing on one child and releasing on its sibling climbs to their parent, which gets the
  // click.
  while (common && !tree_contains(common, hit))
    common = parentOf(common);
  if (!common)
    return;
  HeMouseParams m;
  fillMouse(m, HE_MOUSE_CLICK, common, x, y, button, alt);
  dispatch(common, HE_HANDLE_MOUSE, &m);
}

// The remembered element counts only while its focus bit is set too, so clearing either one ends
// the focus.
litehtml::element::ptr Page::focused()
{
  auto f = focus.lock();
  ElementData *d = data(f);
  return d && (d->state & HE_STATE_FOCUS) ? f : nullptr;
}

// Takes the bit from the old element before giving it to the new one, so at most one element holds
// it through here. Null just clears the focus. No events are sent; requestFocus does that.
void Page::setFocusBits(const litehtml::element::ptr &el)
{
  auto old = focused();
  if (old && old != el)
    setState(old, 0, HE_STATE_FOCUS);
  if (el)
    setState(el, HE_STATE_FOCUS, 0);
  focus = el;
}

// Sends the request to the new element, the loss to the old one, then moves the focus and reports
// it. A handler can cancel at either of the first two steps, and the focus bits are then
// untouched. An element already focused returns true with no events.
bool Page::requestFocus(const litehtml::element::ptr &el, bool byMouse)
{
  auto old = focused();
  if (old == el)
    return true;
  HeFocusParams r{HE_FOCUS_REQUEST, handleOf(el), byMouse, 0};
  dispatch(el, HE_HANDLE_FOCUS, &r);
  // A handler may have removed the very element that was to get the focus.
  if (retired || r.cancel || !isElement(el.get()))
    return false;
  if (old && isElement(old.get()))
  {
    HeFocusParams l{HE_FOCUS_LOST, handleOf(old), byMouse, 0};
    dispatch(old, HE_HANDLE_FOCUS, &l);
    if (retired || l.cancel || !isElement(el.get()))
      return false;
  }
  setFocusBits(el);
  HeFocusParams g{HE_FOCUS_GOT, handleOf(el), byMouse, 0};
  dispatch(el, HE_HANDLE_FOCUS, &g);
  window.queuePaint();
  return !retired;
}

void Page::keyPressed(uint32_t keyval, uint32_t unicode, uint32_t alt)
{
  update();
  litehtml::element::ptr f = focused();
  litehtml::element::ptr target = f ? f : root();
  if (!target)
    return;
  HeKeyParams k{HE_KEY_DOWN, handleOf(target), keyval, alt};
  // A handled key press ends here: no character event, no Tab step and no default action of the
  // control follow.
  if (dispatch(target, HE_HANDLE_KEY, &k) || retired)
    return;
  // Shift is allowed, so a capital letter counts, while control codes such as Tab (0x09) and
  // anything typed with Control or Alt do not.
  const bool printable = unicode >= 0x20 && unicode != 0x7F && !(alt & (HE_CONTROL_KEY_PRESSED | HE_ALT_KEY_PRESSED));
  if (printable)
  {
    HeKeyParams c{HE_KEY_CHAR, handleOf(target), unicode, alt};
    if (dispatch(target, HE_HANDLE_KEY, &c) || retired)
      return;
  }
  // GDK commonly reports Shift+Tab as ISO_Left_Tab, so both key values lead here.
  if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab)
  {
    std::vector<litehtml::element::ptr> all;
    descendantsOf(root(), all);
    std::vector<litehtml::element::ptr> focusable;
    for (const auto &e : all)
      if (ElementData *d = data(e); d && d->control != Control::None && d->control != Control::Host &&
                                    !(d->state & HE_STATE_DISABLED) && e->is_visible())
        focusable.push_back(e);
    if (focusable.empty())
      return;
    HeFocusParams a{HE_FOCUS_ADVANCE_REQUEST, handleOf(target), 0, 0};
    dispatch(target, HE_HANDLE_FOCUS, &a);
    // Cancelling the advance request leaves the focus where it is.
    if (retired || a.cancel)
      return;
    auto at = std::find(focusable.begin(), focusable.end(), f);
    const bool back = keyval == GDK_KEY_ISO_Left_Tab || (alt & HE_SHIFT_KEY_PRESSED);
    // With nothing in the list focused, Tab starts at the first entry and going back at the last.
    // Otherwise the index wraps: of three entries, forward from 2 gives 0 and back from 0 gives (0
    // + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned value from dropping below zero.
    size_t i = at == focusable.end() ? (back ? focusable.size() - 1 : 0)
               : back                 ? (size_t(at - focusable.begin()) + focusable.size() - 1) % focusable.size()
                                      : (size_t(at - focusable.begin()) + 1) % focusable.size();
    requestFocus(focusable[i], false);
    return;
  }
  if (f)
    controlKey(f, keyval, printable ? unicode : 0);
}

void Page::keyReleased(uint32_t keyval, uint32_t alt)
{
  litehtml::element::ptr f = focused();
  litehtml::element::ptr target = f ? f : root();
  if (!target)
    return;
  HeKeyParams k{HE_KEY_UP, handleOf(target), keyval, alt};
  dispatch(target, HE_HANDLE_KEY, &k);
}
} // namespace htmlengine
