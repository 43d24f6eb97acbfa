// Element timers over GLib: each fires the element's timer handlers until none of them asks for more.
#include "hePage.h"
#include "heWindow.h"

namespace htmlengine
{
Page::Timer::~Timer()
{
  if (source && !firing)
    g_source_remove(source);
}

void Page::removeTimer(std::map<std::pair<const litehtml::element *, uintptr_t>, std::unique_ptr<Timer>>::iterator it)
{
  Timer *t = it->second.get();
  if (t->firing)
  {
    // The timer's own callback is running: it deletes the timer when it returns.
    t->cancelled = true;
    it->second.release();
  }
  timers.erase(it);
}

void Page::setTimer(const litehtml::element::ptr &el, uint32_t ms, uintptr_t id)
{
  auto key = std::make_pair(static_cast<const litehtml::element *>(el.get()), id);
  if (auto it = timers.find(key); it != timers.end())
    removeTimer(it);
  if (!ms || retired)
    return;
  auto t = std::make_unique<Timer>();
  t->page = this;
  t->el = el;
  t->key = el.get();
  t->id = id;
  t->source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_timer, t.get(), nullptr);
  timers[key] = std::move(t);
}

void Page::dropAllTimers()
{
  while (!timers.empty())
    removeTimer(timers.begin());
}

void Page::dropTimers(const litehtml::element *el)
{
  for (auto it = timers.lower_bound({el, 0}); it != timers.end() && it->first.first == el;)
    removeTimer(it++);
}

gboolean Page::on_timer(gpointer timer)
{
  Timer *t = static_cast<Timer *>(timer);
  Page &page = *t->page;
  Window::Busy busy(page.window);
  t->firing = true;
  bool keep = false;
  litehtml::element::ptr el = t->el.lock();
  if (el && !page.retired)
    if (ElementData *d = page.data(el))
    {
      const std::vector<Handler> list = d->handlers;
      HELEMENT he = page.handleOf(el);
      HeTimerParams p{t->id};
      for (const Handler &h : list)
        if ((h.subscription & HE_HANDLE_TIMER) && h.proc(h.tag, he, HE_HANDLE_TIMER, &p))
          keep = true;
    }
  if (t->cancelled)
  {
    delete t;
    return G_SOURCE_REMOVE;
  }
  t->firing = false;
  if (keep && !page.retired)
    return G_SOURCE_CONTINUE;
  // Nobody wants it any more: the source ends with this return.
  t->source = 0;
  auto it = page.timers.find({t->key, t->id});
  if (it != page.timers.end() && it->second.get() == t)
    page.timers.erase(it);
  return G_SOURCE_REMOVE;
}
} // namespace htmlengine
