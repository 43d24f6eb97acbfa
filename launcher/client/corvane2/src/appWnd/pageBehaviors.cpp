/*
 * Handles link clicks, rotates carousels on an engine timer and moves slide shows on when act() is
 * polled. Carousels and shows keep their state in maps keyed by element, filled in attached and
 * erased in detached. Both step through advance, which clears the current bit on the old child and
 * leaves setting it on the new one to the caller. New carousel HTML is stored by updateHtml and
 * put into the page by step, at the next tick or at once if getHtml was called before.
 */
#include "pageBehaviors.h"
#include "appWindow.h"
#include "linux/linuxHelpers.h"
#include <zovix2/zv_str.h>
#include <string.h>
#include <time.h>

// Constructing these objects enters them in the factory list. That list and the engine's handler
// tags hold plain pointers to them, so they must live as long as the page.
ExtHref hrefBehavior;
Carousel carousel;
Slides slides;
uint32_t Carousel::intervalMs = 15000;

namespace
{
const HtmlEngineApi *sapi() { return sciter::api(); }

uint32_t child_count(HELEMENT he)
{
  uint32_t n = 0;
  if (!he || sapi()->getChildrenCount(he, &n) != HE_OK)
    return 0;
  return n;
}

HELEMENT child(HELEMENT he, uint32_t i)
{
  HELEMENT c = nullptr;
  if (he)
    sapi()->getNthChild(he, i, &c);
  return c;
}

void set_current(HELEMENT he, bool on)
{
  if (he)
    sapi()->setElementState(he, on ? HE_STATE_CURRENT : 0, on ? 0 : HE_STATE_CURRENT, 1);
}

uint32_t now_ms()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// Moves the current bit from child `current` to the next child; false when there is nothing to move to.
bool advance(HELEMENT he, uint32_t &current, HELEMENT &now_shown)
{
  const uint32_t n = child_count(he);
  if (!n)
    return false;
  HELEMENT old = child(he, current);
  const uint32_t next = current + 1 < n ? current + 1 : 0;
  HELEMENT shown = child(he, next);
  // With one child the next index is again 0 and nothing moves. With three, index 2 wraps to 0.
  if (old == shown)
    return false;
  current = next;
  set_current(old, false);
  now_shown = shown;
  return true;
}
} // namespace

bool ExtHref::subscription(HELEMENT, uint32_t &event_groups)
{
  event_groups = HE_HANDLE_MOUSE;
  return true;
}

bool ExtHref::handle_mouse(HELEMENT he, HeMouseParams &p)
{
  if (p.cmd == HE_MOUSE_DOWN && p.buttonState == HE_MAIN_MOUSE_BUTTON)
  {
    sapi()->setElementState(he, HE_STATE_CURRENT, 0, 1);
    return true;
  }
  if (p.cmd != HE_MOUSE_UP)
    return false;
  // The current bit remembers the press: a release without it opens nothing, and clearing it lets
  // one press open the link at most once.
  uint32_t bits = 0;
  if (sapi()->getElementState(he, &bits) != HE_OK || !(bits & HE_STATE_CURRENT))
    return false;
  sapi()->setElementState(he, 0, HE_STATE_CURRENT, 1);
  zv::string href;
  sapi()->getAttributeByName(he, "href", sciter_zvstringw_to_string_getter, &href);
  if (!href.empty())
    linux_open_url(href.c_str());
  return false;
}

void Carousel::attached(HELEMENT he)
{
  // The latest carousel attached becomes the target of updateHtml and getHtml. When it is
  // detached, an earlier one does not take its place.
  element = he;
  states[he] = State{};
  sapi()->setTimer(he, intervalMs, TIMER_ID);
  if (child_count(he))
    set_current(child(he, 0), true);
}

void Carousel::detached(HELEMENT he)
{
  states.erase(he);
  if (element == he)
    element = nullptr;
}

bool Carousel::subscription(HELEMENT, uint32_t &event_groups)
{
  event_groups = HE_HANDLE_TIMER;
  return true;
}

bool Carousel::handle_timer(HELEMENT he, HeTimerParams &p)
{
  auto it = states.find(he);
  if (p.timerId == TIMER_ID && it != states.end())
    step(he, it->second);
  return true;
}

void Carousel::step(HELEMENT he, State &s)
{
  HELEMENT old = nullptr, shown = nullptr;
  if (s.dropFirst)
  {
    // Removes the old frame kept by the previous replacement. The others shift down by one, so the
    // index follows them.
    if (HELEMENT first = child(he, 0))
    {
      sapi()->detachElement(first);
      s.current = s.current ? s.current - 1 : 0;
    }
    s.dropFirst = false;
  }
  if (s.upToDate)
  {
    if (advance(he, s.current, shown))
      set_current(shown, true);
    return;
  }
  const uint32_t n = child_count(he);
  const auto *bytes = reinterpret_cast<const uint8_t *>(s.html.data());
  if (n)
  {
    // Replaces the frames but keeps the shown one for one more step. With A, B, C showing B and
    // new frames X, Y, the box becomes B, X, Y with X current; the next step drops B and moves on
    // to Y.
    old = child(he, s.current);
    // Runs backwards so that a detached child does not shift the indices still to be visited.
    for (uint32_t i = n; i-- > 0;)
      if (HELEMENT c = child(he, i); c && c != old)
        sapi()->detachElement(c);
    sapi()->setElementHtml(he, bytes, uint32_t(s.html.size()), HE_SIH_APPEND_AFTER_LAST);
    shown = child(he, 1);
    s.current = 1;
    s.dropFirst = true;
  }
  else
  {
    sapi()->setElementHtml(he, bytes, uint32_t(s.html.size()), HE_SIH_REPLACE_CONTENT);
    s.current = 0;
    shown = child(he, 0);
  }
  s.upToDate = true;
  set_current(old, false);
  set_current(shown, true);
}

void Carousel::updateHtml(const char *html)
{
  auto it = html && element ? states.find(element) : states.end();
  if (it == states.end())
    return;
  State &s = it->second;
  s.html = html;
  s.upToDate = false;
  if (s.applyNow)
  {
    s.applyNow = false;
    step(element, s);
  }
}

const zv::string &Carousel::getHtml()
{
  static const zv::string none;
  auto it = element ? states.find(element) : states.end();
  if (it == states.end())
    return none;
  // Reading the frames arms the next updateHtml to step at once, for that one update.
  it->second.applyNow = true;
  return it->second.html;
}

uint32_t Carousel::frameCnt() const { return child_count(element); }

void Slides::detached(HELEMENT he) { recs.erase(he); }

void Slides::attached(HELEMENT he)
{
  auto rec = std::make_unique<SlideRec>();
  const uint32_t t = getSlideTime(he);
  rec->defaultTime = t ? t : 10000;
  setNextSlideTime(*rec, getFirstSlideTime(he, rec->defaultTime));
  recs[he] = std::move(rec);
  if (child_count(he))
    set_current(child(he, 0), true);
}

// No events are requested; the shows depend on act() being called.
bool Slides::subscription(HELEMENT, uint32_t &event_groups)
{
  event_groups = 0;
  return true;
}

void Slides::act()
{
  const uint32_t now = now_ms();
  // A state change can attach or detach behaviours and so change the map: the due elements are gathered first.
  std::vector<HELEMENT> due;
  // The unsigned difference stays right when the 32-bit clock wraps: from 4294967000 to 704 it
  // gives 1000 ms.
  for (const auto &[he, rec] : recs)
    if (now - rec->lastSwitch >= rec->slideTime)
      due.push_back(he);
  for (HELEMENT he : due)
    onTimer(he);
}

void Slides::onTimer(HELEMENT he)
{
  // Looked up again, because an earlier element of the same pass may have caused this one to be
  // detached.
  auto it = recs.find(he);
  if (it == recs.end())
    return;
  SlideRec &rec = *it->second;
  HELEMENT shown = nullptr;
  if (!advance(he, rec.current, shown))
    return;
  const uint32_t t = getSlideTime(shown);
  setNextSlideTime(rec, t ? t : rec.defaultTime);
  set_current(shown, true);
}

// 0 stands for no time given, and the callers then use their default. A slide's own time comes
// before the show's, and the show's before 10000 ms.
uint32_t Slides::getSlideTime(HELEMENT he)
{
  zv::string text;
  if (he)
    sapi()->getAttributeByName(he, "slide_time", sciter_zvstringw_to_string_getter, &text);
  return text.empty() ? 0 : ZvStr::timeStrToMsec(text);
}

uint32_t Slides::getFirstSlideTime(HELEMENT he, uint32_t def)
{
  const uint32_t t = child_count(he) ? getSlideTime(child(he, 0)) : 0;
  return t ? t : def;
}

void Slides::setNextSlideTime(SlideRec &rec, uint32_t time)
{
  rec.slideTime = time;
  rec.lastSwitch = now_ms();
}

uint32_t Slides::frameCnt(HELEMENT he) { return child_count(he); }
