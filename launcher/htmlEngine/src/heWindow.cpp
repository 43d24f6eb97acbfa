/*
 * Ties a GTK window to the page it shows. Creation builds the widgets and connects their signals
 * to static handlers, which pass input to the current page and ask for frames through one idle
 * step. The handlers other than the resize one hold a Busy while they work: a replaced page is
 * parked in the retired list, a destroyed window is only marked dead, and both are freed when the
 * outermost Busy ends. Page and host calls can destroy the window midway, so code that has made
 * one looks at the dead flag or the current page again before going on.
 */
#include "heWindow.h"
#include <unordered_map>

namespace htmlengine
{
namespace
{
// Keyed by the drawing area, which is the handle hosts get, not by the toplevel. An entry goes in
// at the end of create() and comes out in destroyed(), before the object is deleted, so find()
// does not return a freed window.
std::unordered_map<HWINDOW, Window *> &live_windows()
{
  static std::unordered_map<HWINDOW, Window *> w;
  return w;
}

struct BitMap
{
  guint gdk;
  uint32_t engine;
};

// State bits without a row in the table are dropped; Ctrl+Shift with Caps Lock through alt_state
// gives just the control and shift bits.
uint32_t map_bits(guint state, std::initializer_list<BitMap> table)
{
  uint32_t out = 0;
  for (const BitMap &m : table)
    if (state & m.gdk)
      out |= m.engine;
  return out;
}

uint32_t alt_state(guint state)
{
  return map_bits(state, {{GDK_CONTROL_MASK, HE_CONTROL_KEY_PRESSED}, {GDK_SHIFT_MASK, HE_SHIFT_KEY_PRESSED},
                          {GDK_MOD1_MASK, HE_ALT_KEY_PRESSED}});
}

// GDK numbers the middle button 2 and the right one 3, hence the order of the rows.
uint32_t button_state(guint state)
{
  return map_bits(state, {{GDK_BUTTON1_MASK, HE_MAIN_MOUSE_BUTTON}, {GDK_BUTTON3_MASK, HE_PROP_MOUSE_BUTTON},
                          {GDK_BUTTON2_MASK, HE_MIDDLE_MOUSE_BUTTON}});
}

// 0 stands for a button the engine has no name for; on_button ignores those.
uint32_t button_of(guint button)
{
  switch (button)
  {
    case 1: return HE_MAIN_MOUSE_BUTTON;
    case 2: return HE_MIDDLE_MOUSE_BUTTON;
    case 3: return HE_PROP_MOUSE_BUTTON;
    default: return 0;
  }
}
} // namespace

Window::Busy::Busy(Window &w) : w(w) { w.busy++; }

Window::Busy::~Busy()
{
  // settle() may delete the window, so nothing may touch w after this, here or in the caller whose
  // Busy was the outermost.
  if (--w.busy == 0)
    w.settle();
}

Window *Window::create(uint32_t flags, const HeRect *frame)
{
  if ((flags & HE_WF_CHILD) || !gdk_display_get_default())
    return nullptr;
  auto *w = new Window;
  w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(w->toplevel), w->area);
  GtkWindow *win = GTK_WINDOW(w->toplevel);
  gtk_window_set_decorated(win, (flags & HE_WF_TITLEBAR) != 0);
  gtk_window_set_deletable(win, (flags & HE_WF_CONTROLS) != 0);
  gtk_window_set_resizable(win, (flags & HE_WF_RESIZEABLE) != 0);
  if (frame)
  {
    // An empty or inverted frame still gives one pixel: left 100 and right 100 make a width of 1.
    // The size is also kept for width() and height() to answer with before GTK has allocated the
    // widget.
    w->frameWidth = std::max(1, frame->right - frame->left);
    w->frameHeight = std::max(1, frame->bottom - frame->top);
    gtk_window_set_default_size(win, w->frameWidth, w->frameHeight);
    gtk_window_move(win, frame->left, frame->top);
  }
  // Without this the grab below has no effect and key events do not reach the area.
  gtk_widget_set_can_focus(w->area, TRUE);
  gtk_widget_add_events(w->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  // The handlers get the bare pointer, so the object has to outlive the area; that is why deletion
  // starts from the area's own destroy signal.
  g_signal_connect(w->area, "draw", G_CALLBACK(on_draw), w);
  g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(on_motion), w);
  g_signal_connect(w->area, "button-press-event", G_CALLBACK(on_button), w);
  g_signal_connect(w->area, "button-release-event", G_CALLBACK(on_button), w);
  g_signal_connect(w->area, "leave-notify-event", G_CALLBACK(on_leave), w);
  g_signal_connect(w->area, "key-press-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->area, "key-release-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->area, "size-allocate", G_CALLBACK(on_size), w);
  g_signal_connect(w->area, "destroy", G_CALLBACK(on_destroy), w);
  gtk_widget_show(w->area);
  gtk_widget_grab_focus(w->area);
  live_windows()[w->area] = w;
  return w;
}

Window *Window::find(HWINDOW handle)
{
  auto it = live_windows().find(handle);
  return it == live_windows().end() ? nullptr : it->second;
}

Window::~Window() = default;

// Members are not touched after the host returns, as the callback may have destroyed the window.
uint32_t Window::notify(HeNotification *n)
{
  if (dead || !hostCallback)
    return 0;
  n->window = area;
  return hostCallback(n, hostParam);
}

void Window::setHostCallback(HeHostCallback *cb, void *param)
{
  hostCallback = cb;
  hostParam = param;
}

// The page may still be running further up the stack, for example when its own handler loads
// another one, so it is kept in the list until settle() instead of being destroyed here.
void Window::retire()
{
  if (!current)
    return;
  current->retire();
  retired.push_back(std::move(current));
}

bool Window::load(const std::string &html, const std::string &baseUrl)
{
  // A page cannot be replaced from inside its own loading (a host callback of that load).
  if (loadingNow || dead)
    return false;
  loadingNow = true;
  // The new page is current while it parses, for the resources it asks for; the page it replaces is retired only
  // once the new one has a document, so a page that fails to load leaves the window showing what it showed.
  std::unique_ptr<Page> shown = std::move(current);
  // The new page's load can change the container's base URL, so the old one is copied for the way
  // back.
  const std::string shownBase = container.pageBase();
  current = std::make_unique<Page>(*this, container);
  container.setHost(current.get());
  bool ok = current->load(html, baseUrl);
  // The failed page is retired and the old page, host and base URL are put back. On a first load
  // there is nothing to go back to, and the failed page stays current.
  if (shown && !ok && !dead)
  {
    retire();
    current = std::move(shown);
    container.setHost(current.get());
    container.set_base_url(shownBase.c_str());
    loadingNow = false;
    return false;
  }
  if (shown)
  {
    // Retired as the current page, the way every replaced page goes.
    std::swap(shown, current);
    retire();
    current = std::move(shown);
    // The window was destroyed while loading or while the old page retired; a new page held in the
    // local at that moment was out of reach of destroyed().
    if (dead)
      retire();
  }
  // Still under loadingNow, so a load() called from within start() is refused. start() can also
  // destroy the window, hence the check that follows.
  ok = ok && current && current->start();
  loadingNow = false;
  if (dead || !current)
    return false;
  firstFrameDue = ok;
  queuePaint();
  return ok;
}

void Window::attachHandler(HeElementProc *proc, void *tag, uint32_t subscription)
{
  if (subscription == HE_SUBSCRIPTIONS_REQUEST)
  {
    uint32_t groups = 0;
    // A handler that does not answer the request is subscribed to everything.
    subscription = proc(tag, nullptr, HE_SUBSCRIPTIONS_REQUEST, &groups) ? groups : ~0u;
  }
  for (Handler &h : handlers)
    if (h.proc == proc && h.tag == tag)
    {
      // The same proc and tag attached again only changes the subscription and keeps its place, so
      // a pair occurs once and detachHandler can stop at the first match.
      h.subscription = subscription;
      return;
    }
  handlers.push_back({proc, tag, subscription});
}

bool Window::detachHandler(HeElementProc *proc, void *tag)
{
  for (auto it = handlers.begin(); it != handlers.end(); ++it)
    if (it->proc == proc && it->tag == tag)
    {
      handlers.erase(it);
      return true;
    }
  return false;
}

int Window::width() const
{
  const int w = area ? gtk_widget_get_allocated_width(area) : 0;
  // GTK reports 1 for a widget it has not allocated yet; the requested frame size is used until
  // then.
  return w > 1 ? w : frameWidth;
}

int Window::height() const
{
  const int h = area ? gtk_widget_get_allocated_height(area) : 0;
  return h > 1 ? h : frameHeight;
}

uint32_t Window::minWidth()
{
  if (!current || !current->doc)
    return 0;
  current->update();
  // Laid out one pixel wide, the document's width is that of the content that cannot shrink
  // further.
  current->layout(1);
  return uint32_t(std::max(0, current->doc->width()));
}

uint32_t Window::minHeight(uint32_t width)
{
  if (!current || !current->doc)
    return 0;
  current->update();
  // The cap keeps the conversion to int positive: 0xFFFFFFFF becomes 1048576 rather than -1.
  current->layout(int(std::min<uint32_t>(width, 1u << 20)));
  return uint32_t(std::max(0, current->doc->height()));
}

void Window::queuePaint()
{
  // One source at a time, however many changes ask for it. The priority falls between GTK's resize
  // step (+10) and its redraw step (+20), so the frame sees the new size.
  if (!paintSource && !dead)
    paintSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 15, on_paint_idle, this, nullptr);
}

void Window::setCursor(const char *name)
{
  const std::string want = name && strcmp(name, "auto") != 0 ? name : "default";
  // The name is recorded only once the widget is realized, so a cursor asked for earlier is not
  // mistaken for one already set.
  if (want == cursorName || !area || !gtk_widget_get_realized(area))
    return;
  cursorName = want;
  GdkCursor *cursor = want == "default" ? nullptr : gdk_cursor_new_from_name(gtk_widget_get_display(area), want.c_str());
  gdk_window_set_cursor(gtk_widget_get_window(area), cursor);
  if (cursor)
    g_object_unref(cursor);
}

void Window::paint(cairo_t *cr, const GdkRectangle &clip)
{
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  if (!current || !current->doc)
    return;
  current->update();
  container.setTarget(cr);
  const litehtml::position c(clip.x, clip.y, clip.width, clip.height);
  current->doc->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &c);
  container.setTarget(nullptr);
}

void Window::paintNow()
{
  if (dead || !area || !gtk_widget_get_mapped(area))
    return;
  GdkWindow *gw = gtk_widget_get_window(area);
  const cairo_rectangle_int_t all = {0, 0, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area)};
  cairo_region_t *region = cairo_region_create_rectangle(&all);
  GdkDrawingContext *dc = gdk_window_begin_draw_frame(gw, region);
  paint(gdk_drawing_context_get_cairo_context(dc), all);
  gdk_window_end_draw_frame(gw, dc);
  cairo_region_destroy(region);
  // After the frame has ended, since the host callback may draw, load or destroy the window.
  frameDrawn();
}

void Window::frameDrawn()
{
  if (!firstFrameDue || !current || !current->doc)
    return;
  // Cleared before the call, so a paint from within the callback does not send the notice twice.
  firstFrameDue = false;
  HeNotification n{HE_NOTIFY_FIRST_FRAME, area};
  notify(&n);
}

void Window::destroyed()
{
  // Set first, so that notify() returns 0 for whatever the retiring page sends. The map entry has
  // to go while area still holds its key, and the idle source because it carries this pointer.
  dead = true;
  live_windows().erase(area);
  area = toplevel = nullptr;
  if (paintSource)
    g_source_remove(paintSource);
  paintSource = 0;
  retire();
  handlers.clear();
  hostCallback = nullptr;
}

void Window::settle()
{
  retired.clear();
  if (dead)
    delete this;
}

gboolean Window::on_draw(GtkWidget *, cairo_t *cr, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  Busy busy(*w);
  GdkRectangle clip;
  if (!gdk_cairo_get_clip_rectangle(cr, &clip))
    return TRUE;
  w->paint(cr, clip);
  // The first-frame notice goes out after GTK's frame, from the idle step.
  if (w->firstFrameDue)
    w->queuePaint();
  return TRUE;
}

gboolean Window::on_paint_idle(gpointer self)
{
  auto *w = static_cast<Window *>(self);
  // This source ends with the return below; clearing the id now lets a handler queue another frame
  // and keeps destroyed() from removing a source that is already finishing.
  w->paintSource = 0;
  Busy busy(*w);
  if (w->current && !w->dead)
  {
    const int width = w->width(), height = w->height();
    // The last size starts at -1, so the first run with a page reports one. The event goes out
    // before painting, and its handler may destroy the window, hence the second look at dead.
    if (width != w->lastWidth || height != w->lastHeight)
    {
      w->lastWidth = width;
      w->lastHeight = height;
      if (auto root = w->current->root())
        w->current->dispatch(root, HE_HANDLE_SIZE, nullptr);
    }
  }
  if (!w->dead)
    w->paintNow();
  return G_SOURCE_REMOVE;
}

gboolean Window::on_motion(GtkWidget *, GdkEventMotion *e, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  Busy busy(*w);
  if (w->current)
    w->current->pointerMoved(int(e->x), int(e->y), button_state(e->state), alt_state(e->state));
  return TRUE;
}

gboolean Window::on_button(GtkWidget *, GdkEventButton *e, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  // GDK sends double and triple clicks as extra events beside the plain presses; passing them on
  // would count a press twice.
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
    return TRUE;
  Busy busy(*w);
  const uint32_t button = button_of(e->button);
  if (!button || !w->current)
    return TRUE;
  if (e->type == GDK_BUTTON_PRESS)
  {
    gtk_widget_grab_focus(w->area);
    w->current->buttonPressed(int(e->x), int(e->y), button, alt_state(e->state));
  }
  else
    w->current->buttonReleased(int(e->x), int(e->y), button, alt_state(e->state));
  return TRUE;
}

gboolean Window::on_leave(GtkWidget *, GdkEventCrossing *e, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  // The pointer moved into a child window of the area and is still inside it.
  if (e->detail == GDK_NOTIFY_INFERIOR)
    return FALSE;
  Busy busy(*w);
  if (w->current)
    w->current->pointerLeft();
  return FALSE;
}

gboolean Window::on_key(GtkWidget *, GdkEventKey *e, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  Busy busy(*w);
  if (!w->current)
    return TRUE;
  if (e->type == GDK_KEY_PRESS)
    w->current->keyPressed(e->keyval, gdk_keyval_to_unicode(e->keyval), alt_state(e->state));
  else
    w->current->keyReleased(e->keyval, alt_state(e->state));
  return TRUE;
}

// Only marks the layout and queues a frame; the size event is sent from the idle step, so several
// allocations in a row can end in one event.
void Window::on_size(GtkWidget *, GdkRectangle *, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  if (w->current)
    w->current->invalidateLayout();
  w->queuePaint();
}

void Window::on_destroy(GtkWidget *, gpointer self)
{
  auto *w = static_cast<Window *>(self);
  // Keeps the object alive through destroyed(); the deletion happens when this Busy ends, or an
  // outer one if the window was destroyed from inside another handler.
  Busy busy(*w);
  w->destroyed();
}
} // namespace htmlengine
