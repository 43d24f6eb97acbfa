// Test support for the engine: one virtual X server and GTK for the test program, a page window driven the way
// the launcher drives it, pixels read back from the X server, and xdotool for real input.
#pragma once
#include <htmlEngineApi.h>
#include <gtk/gtk.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

const HtmlEngineApi &engine();

// Runs GTK's pending events, then keeps running them for `ms` more milliseconds.
void pump(int ms = 0);
// Runs GTK's events until `done` holds; false on timeout.
bool pump_until(const std::function<bool()> &done, int timeoutMs = 5000);

std::u16string u16(const std::string &utf8);
std::string u8(const std::u16string &utf16);

// Runs xdotool with the test's display; false when it fails.
bool xdotool(const std::string &args);

struct Rgb
{
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A page window with a recording host.
class TestWindow
{
public:
  explicit TestWindow(int width = 400, int height = 300, uint32_t flags = HE_WF_TITLEBAR | HE_WF_CONTROLS);
  ~TestWindow();
  TestWindow(const TestWindow &) = delete;
  TestWindow &operator=(const TestWindow &) = delete;

  bool load(const std::string &html);
  // Presents the window and waits until the page's first frame is drawn.
  bool show();
  bool waitFrame();
  void destroy();
  GtkWidget *toplevel() const;
  unsigned long xid() const;

  Rgb pixel(int x, int y);
  // Pixels of a rectangle that differ from white.
  int inkIn(int left, int top, int right, int bottom);

  HELEMENT root();
  HELEMENT byId(const std::string &id);
  std::vector<HELEMENT> select(HELEMENT scope, const std::string &selector, int *result = nullptr);
  std::string html(HELEMENT he, bool outer = false);
  std::string text(HELEMENT he);
  std::string tag(HELEMENT he);
  std::string attr(HELEMENT he, const char *name, int *result = nullptr);
  std::string style(HELEMENT he, const char *name);
  uint32_t state(HELEMENT he);
  HeRect location(HELEMENT he);
  // Clicks with xdotool at a point of the page and waits until GTK has delivered the events.
  bool click(int x, int y, int button = 1);
  bool clickElement(HELEMENT he, int button = 1);
  bool type(const std::string &text);

  HWINDOW hwnd = nullptr;
  // The host: a resource named here is handed over during its request; otherwise onLoadData answers.
  std::map<std::string, std::string> resources;
  std::function<uint32_t(HeLoadDataNotification *)> onLoadData;
  std::function<uint32_t(HeBehaviorNotification *)> onBehavior;
  std::vector<std::string> requested;
  std::vector<std::string> behaviorsAsked;
  int firstFrames = 0;

private:
  static uint32_t host(HeNotification *n, void *self);
};

// A handler that records what it gets and answers as told.
struct Recorder
{
  struct Event
  {
    uint32_t group, cmd;
    HELEMENT he, target;
    uint32_t buttons;
  };
  std::vector<Event> events;
  std::function<int(HELEMENT, uint32_t, void *)> answer;
  static int proc(void *tag, HELEMENT he, uint32_t group, void *params);
  int count(uint32_t group, uint32_t cmd) const;
  std::vector<Event> of(uint32_t group, uint32_t cmd) const;
};
