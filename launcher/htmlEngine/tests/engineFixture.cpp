/*
 * Runs the test program against a real X server and GTK, and gives the tests one window type to
 * drive the engine through. The environment starts the display before GTK is initialised, and the
 * tests then work in turns: change something through the engine's function table, run GTK's event
 * loop, read the result back. Nothing here runs GTK in the background, so drawing, input and
 * engine notifications only move on while one of the pumping helpers runs. TestWindow and Recorder
 * are both reached from the engine through an untyped pointer to themselves, so they must stay in
 * place while they are registered.
 */
#include <gtest/gtest.h>
#include "engineFixture.h"
#include <xvfbDisplay/xvfbDisplay.h>
#include <gdk/gdkx.h>
#include <stdlib.h>

namespace
{
XvfbDisplay *display = nullptr;

class EngineEnvironment : public testing::Environment
{
public:
  void SetUp() override
  {
    // Returning here leaves `display` null, which is why TearDown tests it before stopping.
    if (!XvfbDisplay::available())
      GTEST_SKIP() << "Xvfb is not installed";
    display = new XvfbDisplay;
    // The server must be up before gtk_init_check below, which connects to it. Either failure ends
    // SetUp at once.
    ASSERT_TRUE(display->start(1280, 1024, 24));
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
  }
  void TearDown() override
  {
    // Events still queued are handled while the server is there to answer them.
    pump();
    if (display)
      display->stop();
  }
};

// Initialising a namespace-scope constant registers the environment before main runs the tests.
// GoogleTest takes ownership of the object and deletes it.
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Receivers get their text with a length and copy it before returning. `param` must point to a
// std::string, and each call replaces what it held.
void receive_utf16(const char16_t *text, uint32_t length, void *param)
{
  *static_cast<std::string *>(param) = u8(std::u16string(text, length));
}

void receive_bytes(const uint8_t *bytes, uint32_t length, void *param)
{
  static_cast<std::string *>(param)->assign(reinterpret_cast<const char *>(bytes), length);
}

void receive_chars(const char *text, uint32_t length, void *param)
{
  static_cast<std::string *>(param)->assign(text, length);
}

// The monotonic clock counts microseconds and ignores changes of the system time, so deadlines
// built on it hold.
gint64 now_ms() { return g_get_monotonic_time() / 1000; }
} // namespace

const HtmlEngineApi &engine() { return *SciterAPI(); }

void pump(int ms)
{
  const gint64 end = now_ms() + ms;
  // The body runs before the deadline is looked at, so pump(0) still drains the queue once,
  // without sleeping.
  do
  {
    while (gtk_events_pending())
      gtk_main_iteration();
    if (ms)
      g_usleep(2000);
  } while (now_ms() < end);
}

// `done` is asked before the deadline, so a condition that already holds succeeds even with a
// timeout of 0. It can be called twice in a pass, so it should be cheap and free of side effects.
bool pump_until(const std::function<bool()> &done, int timeoutMs)
{
  const gint64 end = now_ms() + timeoutMs;
  while (!done())
  {
    if (now_ms() > end)
      return false;
    while (gtk_events_pending())
      gtk_main_iteration();
    // Asking again after the events saves a sleep when they have just fulfilled the condition.
    if (!done())
      g_usleep(1000);
  }
  return true;
}

std::u16string u16(const std::string &utf8)
{
  glong n = 0;
  // The length goes in as bytes and comes back as UTF-16 units: "é" is 2 bytes and gives n = 1.
  gunichar2 *s = g_utf8_to_utf16(utf8.data(), glong(utf8.size()), nullptr, &n, nullptr);
  std::u16string out(reinterpret_cast<char16_t *>(s), size_t(n));
  g_free(s);
  return out;
}

std::string u8(const std::u16string &utf16)
{
  glong n = 0;
  gchar *s = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(utf16.data()), glong(utf16.size()), nullptr, &n, nullptr);
  // GLib returns null for text that is not valid UTF-16, such as a lone surrogate; the result is
  // then empty.
  std::string out(s ? s : "", size_t(n));
  g_free(s);
  return out;
}

bool xdotool(const std::string &args)
{
  // The shell splits the line, so arguments with spaces need quotes in `args`. The call blocks
  // until xdotool ends.
  const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

TestWindow::TestWindow(int width, int height, uint32_t flags)
{
  const HeRect frame{0, 0, width, height};
  hwnd = engine().createWindow(flags, &frame, nullptr, nullptr, nullptr);
  // The host is set after creation and receives `this`, which is why the class cannot be copied.
  if (hwnd)
    engine().setHostCallback(hwnd, host, this);
}

TestWindow::~TestWindow() { destroy(); }

// Can be called more than once: the handle is cleared, so the destructor does nothing after an
// explicit destroy.
void TestWindow::destroy()
{
  if (!hwnd)
    return;
  gtk_widget_destroy(toplevel());
  hwnd = nullptr;
  pump();
}

GtkWidget *TestWindow::toplevel() const { return gtk_widget_get_toplevel(GTK_WIDGET(hwnd)); }

// The toplevel has a GDK window only once it is realised, so call this after show().
unsigned long TestWindow::xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(toplevel())); }

uint32_t TestWindow::host(HeNotification *n, void *self)
{
  auto *w = static_cast<TestWindow *>(self);
  switch (n->code)
  {
    case HE_NOTIFY_LOAD_DATA:
    {
      auto *ld = reinterpret_cast<HeLoadDataNotification *>(n);
      const std::string uri = u8(std::u16string(ld->uri, ld->uriLength));
      // Every request is noted, found or not, so a test can check what the page asked for. An
      // entry in `resources` takes precedence over onLoadData.
      w->requested.push_back(uri);
      auto it = w->resources.find(uri);
      if (it != w->resources.end())
      {
        engine().dataReady(n->window, ld->uri, reinterpret_cast<const uint8_t *>(it->second.data()),
                           uint32_t(it->second.size()));
        return HE_LOAD_DEFAULT;
      }
      return w->onLoadData ? w->onLoadData(ld) : uint32_t(HE_LOAD_DEFAULT);
    }
    case HE_NOTIFY_ATTACH_BEHAVIOR:
    {
      auto *b = reinterpret_cast<HeBehaviorNotification *>(n);
      w->behaviorsAsked.push_back(b->behaviorName);
      return w->onBehavior ? w->onBehavior(b) : 0;
    }
    case HE_NOTIFY_FIRST_FRAME: w->firstFrames++; return 0;
    default: return 0;
  }
}

bool TestWindow::load(const std::string &html)
{
  return engine().loadHtml(hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr);
}

bool TestWindow::show()
{
  // Counting from here keeps a first frame of an earlier load from satisfying the wait.
  const int before = firstFrames;
  gtk_window_present(GTK_WINDOW(toplevel()));
  const bool drawn = pump_until([&] { return firstFrames > before && gtk_widget_get_mapped(toplevel()); });
  pump(30);
  return drawn;
}

bool TestWindow::waitFrame()
{
  // A frame is drawn in the idle step after a change; a few passes make sure it reached the server.
  pump(40);
  // The round trip returns once the server has processed the requests sent so far, so a pixel read
  // next sees them.
  gdk_display_sync(gdk_display_get_default());
  return true;
}

Rgb TestWindow::pixel(int x, int y)
{
  waitFrame();
  GdkPixbuf *pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(hwnd)), x, y, 1, 1);
  // If the window cannot be read, the colour stays at -1, -1, -1, which equals no real pixel.
  Rgb c;
  if (pb)
  {
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    c = {p[0], p[1], p[2]};
    g_object_unref(pb);
  }
  return c;
}

// The right and bottom edges are exclusive: 10 to 30 reads 20 columns. A result of -1 means the
// pixels could not be read, while 0 means no ink.
int TestWindow::inkIn(int left, int top, int right, int bottom)
{
  waitFrame();
  GdkPixbuf *pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(hwnd)), left, top, right - left, bottom - top);
  if (!pb)
    return -1;
  int ink = 0;
  const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  const guchar *px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < bottom - top; y++)
    for (int x = 0; x < right - left; x++)
    {
      // Rows may be padded, so the stride is used rather than width times channels.
      const guchar *p = px + y * stride + x * channels;
      // One dark channel is enough: red (255, 0, 0) counts, while a pale grey (220, 220, 220) does
      // not.
      if (p[0] < 200 || p[1] < 200 || p[2] < 200)
        ink++;
    }
  g_object_unref(pb);
  return ink;
}

HELEMENT TestWindow::root()
{
  HELEMENT r = nullptr;
  engine().getRootElement(hwnd, &r);
  return r;
}

HELEMENT TestWindow::byId(const std::string &id)
{
  // The quoted attribute form also matches ids that would not be valid after a `#`.
  std::vector<HELEMENT> found = select(root(), "[id=\"" + id + "\"]");
  return found.empty() ? nullptr : found[0];
}

std::vector<HELEMENT> TestWindow::select(HELEMENT scope, const std::string &selector, int *result)
{
  std::vector<HELEMENT> out;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector travels
  // through `p`.
  const int r = engine().selectElements(
    scope, selector.c_str(),
    [](HELEMENT he, void *p) {
      static_cast<std::vector<HELEMENT> *>(p)->push_back(he);
      return 0;
    },
    &out);
  if (result)
    *result = r;
  return out;
}

std::string TestWindow::html(HELEMENT he, bool outer)
{
  std::string s;
  engine().getElementHtml(he, outer, receive_bytes, &s);
  return s;
}

std::string TestWindow::text(HELEMENT he)
{
  std::string s;
  engine().getElementText(he, receive_utf16, &s);
  return s;
}

std::string TestWindow::tag(HELEMENT he)
{
  std::string s;
  engine().getElementType(he, receive_chars, &s);
  return s;
}

std::string TestWindow::attr(HELEMENT he, const char *name, int *result)
{
  std::string s;
  // An attribute can be empty or absent, and both give an empty string; `result` carries the
  // engine's code to tell them apart.
  const int r = engine().getAttributeByName(he, name, receive_utf16, &s);
  if (result)
    *result = r;
  return s;
}

std::string TestWindow::style(HELEMENT he, const char *name)
{
  std::string s;
  engine().getStyleAttribute(he, name, receive_utf16, &s);
  return s;
}

uint32_t TestWindow::state(HELEMENT he)
{
  uint32_t bits = 0;
  engine().getElementState(he, &bits);
  return bits;
}

HeRect TestWindow::location(HELEMENT he)
{
  HeRect r{};
  engine().getElementLocation(he, &r, HE_CONTENT_BOX_IN_ROOT);
  return r;
}

bool TestWindow::click(int x, int y, int button)
{
  pump();
  const bool ok = xdotool("mousemove --window " + std::to_string(xid()) + " " + std::to_string(x) + " " +
                          std::to_string(y) + " click " + std::to_string(button));
  gdk_display_sync(gdk_display_get_default());
  pump(60);
  return ok;
}

bool TestWindow::clickElement(HELEMENT he, int button)
{
  const HeRect r = location(he);
  // The middle of the content box: left 10 and right 50 give x = 30.
  return click((r.left + r.right) / 2, (r.top + r.bottom) / 2, button);
}

bool TestWindow::type(const std::string &text)
{
  pump();
  // Typing starts only if the focus change succeeded, and `--sync` waits for that change. The
  // single quotes keep text with spaces in one argument.
  const bool ok = xdotool("windowfocus --sync " + std::to_string(xid())) &&
                  xdotool("type --delay 5 '" + text + "'");
  gdk_display_sync(gdk_display_get_default());
  pump(80);
  return ok;
}

int Recorder::proc(void *tag, HELEMENT he, uint32_t group, void *params)
{
  auto *r = static_cast<Recorder *>(tag);
  // The subscription request is answered but not recorded, so `events` holds only what was
  // delivered afterwards.
  if (group == HE_SUBSCRIPTIONS_REQUEST)
    return r->answer ? r->answer(he, group, params) : 0;
  // Groups without a case below are still recorded, with cmd 0 and no target.
  Event e{group, 0, he, nullptr, 0};
  switch (group)
  {
    case HE_HANDLE_INITIALIZATION: e.cmd = static_cast<HeInitParams *>(params)->cmd; break;
    case HE_HANDLE_MOUSE:
      e.cmd = static_cast<HeMouseParams *>(params)->cmd;
      e.target = static_cast<HeMouseParams *>(params)->target;
      e.buttons = static_cast<HeMouseParams *>(params)->buttonState;
      break;
    case HE_HANDLE_KEY:
      e.cmd = static_cast<HeKeyParams *>(params)->cmd;
      e.target = static_cast<HeKeyParams *>(params)->target;
      break;
    case HE_HANDLE_FOCUS:
      e.cmd = static_cast<HeFocusParams *>(params)->cmd;
      e.target = static_cast<HeFocusParams *>(params)->target;
      break;
    // The timer's id takes the place of the command, cut to 32 bits, so count(HE_HANDLE_TIMER, id)
    // finds one timer.
    case HE_HANDLE_TIMER: e.cmd = uint32_t(static_cast<HeTimerParams *>(params)->timerId); break;
    case HE_HANDLE_BEHAVIOR_EVENT:
      e.cmd = static_cast<HeBehaviorEventParams *>(params)->cmd;
      e.target = static_cast<HeBehaviorEventParams *>(params)->target;
      break;
    default: break;
  }
  // Recorded before `answer` runs, so the answer already sees its own event in the list.
  r->events.push_back(e);
  return r->answer ? r->answer(he, group, params) : 0;
}

int Recorder::count(uint32_t group, uint32_t cmd) const { return int(of(group, cmd).size()); }

std::vector<Recorder::Event> Recorder::of(uint32_t group, uint32_t cmd) const
{
  std::vector<Event> out;
  for (const Event &e : events)
    if (e.group == group && e.cmd == cmd)
      out.push_back(e);
  return out;
}
