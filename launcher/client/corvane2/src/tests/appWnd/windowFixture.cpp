/*
 * Starts a virtual X display, GTK and the HTML engine once for the whole test program, then lets
 * each test load pages into one shared window and click in it. The environment object does the
 * process-wide setup and routes the script seams into the shared record, which each window test
 * starts empty. A page goes from text to a file in the temporary folder, through a fresh mount,
 * into the window. GTK runs only while a helper pumps it, so effects of a load or click appear
 * after pumping.
 */
#include <gtest/gtest.h>
#include "windowFixture.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include "linux/linuxHelpers.h"
#include <fileManager.h>
#include <sciterSdk.h>
#include <util/tmv_delayedAction.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <zovix2/zv_fs.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <stdlib.h>
#include <sys/stat.h>

ScriptRecord script_record;

namespace
{
XvfbDisplay *display = nullptr;
std::string folder, pages;

// Set before anything asks the desktop for its handlers, which are read once per process. The system's data
// folders stay behind ours: the MIME database that image decoding asks is there.
void make_link_recorder()
{
  const std::string dir = folder + "/xdg", script = dir + "/open.sh";
  ZvFs::createTree(ZvPath(dir + "/data/applications"));
  ZvFs::createTree(ZvPath(dir + "/config"));
  ZvFs::saveFile(ZvPath(script), zv::string("#!/bin/sh\necho \"$1\" >> '" + dir + "/opened.txt'\n"));
  chmod(script.c_str(), 0755);
  ZvFs::saveFile(ZvPath(dir + "/data/applications/recorder.desktop"),
    zv::string("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
               " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n"));
  ZvFs::saveFile(ZvPath(dir + "/config/mimeapps.list"),
    zv::string("[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n"));
  // An unset or empty variable gets the two standard folders, because setting it to our folder
  // alone would hide the system's data.
  const char *data_dirs = getenv("XDG_DATA_DIRS");
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir + "/data:" + (data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share")).c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir + "/config").c_str(), 1);
}

int answer_yes(FileManager::Dialog, const char *) { return FileManager::RESPONSE_YES; }

bool record_call(const char *name, bool *, bool)
{
  script_record.calls.push_back(std::string("call ") + name);
  return true;
}
// Only events a test has put into `listened` count as having listeners.
bool has_listeners(const char *event) { return script_record.listened.count(event) > 0; }
void send_event(const char *event) { script_record.calls.push_back(std::string("event ") + event); }

class WindowEnvironment : public testing::Environment
{
public:
  void SetUp() override
  {
    if (!XvfbDisplay::available())
      GTEST_SKIP() << "Xvfb is not installed";
    char tmpl[] = "/tmp/appwndXXXXXX";
    folder = mkdtemp(tmpl);
    pages = folder + "/pages";
    ZvFs::createTree(ZvPath(pages));
    make_link_recorder();
    display = new XvfbDisplay;
    ASSERT_TRUE(display->start(1280, 1024, 24));
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    // The handle is never closed, since later engine calls run code inside this library.
    void *lib = dlopen(HTML_ENGINE_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto *entry = reinterpret_cast<HtmlEngineEntry *>(dlsym(lib, "SciterAPI"));
    ASSERT_NE(entry, nullptr);
    sciter::set_api(entry());
    FileManager::dialogHook = answer_yes;
    launcher_seams.script.runScriptFunc = record_call;
    launcher_seams.script.uiHasListeners = has_listeners;
    launcher_seams.script.uiSendEvent = send_event;
  }
  // Also runs when setup was skipped or stopped early, hence the checks for an empty folder name
  // and a null display.
  void TearDown() override
  {
    pump();
    if (!folder.empty())
      ZvFs::removeTree(ZvPath(folder), false);
    if (display)
      display->stop();
  }
};

// Registered during static initialisation, before the tests run; the test framework takes
// ownership of the object.
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new WindowEnvironment);

gint64 now_ms() { return g_get_monotonic_time() / 1000; }
} // namespace

void pump(int ms)
{
  const gint64 end = now_ms() + ms;
  // With `ms` 0 the end time has already come, so the body runs once, without sleeping.
  do
  {
    while (gtk_events_pending())
      gtk_main_iteration();
    perform_delayed_actions();
    if (ms)
      g_usleep(2000);
  } while (now_ms() < end);
}

// The condition is tested before any event is handled, so one that already holds returns true at
// once.
bool pump_until(const std::function<bool()> &done, int timeoutMs)
{
  const gint64 end = now_ms() + timeoutMs;
  while (!done())
  {
    if (now_ms() > end)
      return false;
    pump();
    if (!done())
      g_usleep(1000);
  }
  return true;
}

bool xdotool(const std::string &args)
{
  const std::string cmd = "DISPLAY=" + display->name() + " xdotool " + args + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The script appends one line per link and nothing here empties the file, so links opened by
// earlier tests are included.
std::string opened_links()
{
  zv::bytes text;
  ZvFs::loadFile(ZvPath(folder + "/xdg/opened.txt"), text);
  return std::string(text.begin(), text.end());
}

void WindowTest::SetUp()
{
  script_record = ScriptRecord{};
}

void WindowTest::TearDown() { AppWindow::messageHook = nullptr; }

void WindowTest::put(const std::string &name, const std::string &text)
{
  const ZvPath path(pages + "/" + name);
  ZvFs::createTree(path.base());
  ZvFs::saveFile(path, zv::string(text));
  // Clearing drops every mount, including those a test added itself.
  fileMgr.clear();
  fileMgr.addFolder("", ZvPath(pages));
}

bool WindowTest::load(const std::string &html, const std::string &name)
{
  put(name, html);
  AppWindow *w = app_window();
  if (!AppWindow::getAppWnd())
  {
    if (!w->create(400, 300, name.c_str()))
      return false;
    gtk_window_present(GTK_WINDOW(toplevel()));
    // Presenting only asks for the window; clicks need it mapped on the display.
    if (!pump_until([] { return gtk_widget_get_mapped(toplevel()); }))
      return false;
  }
  else if (!w->loadSkin(name.c_str()))
    return false;
  // The window took the size of the first page; pages other than "main.html" get room for their clicks.
  if (name != "main.html")
    set_window_size(600, 400);
  pump(50);
  return true;
}

// The engine's result is not checked: a rectangle it does not fill stays all zeros.
HeRect WindowTest::box(HELEMENT he)
{
  HeRect r{};
  sciter::api()->getElementLocation(he, &r, HE_CONTENT_BOX_IN_ROOT);
  return r;
}

GtkWidget *WindowTest::toplevel()
{
  auto *w = static_cast<GtkWidget *>(AppWindow::getAppWnd());
  return w ? gtk_widget_get_toplevel(w) : nullptr;
}

// The target is the middle of the content box: left 100 and right 140 give x 120. It is measured
// from the top-level window's corner.
bool WindowTest::clickElement(HELEMENT he, int button)
{
  const HeRect r = box(he);
  pump();
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(toplevel()));
  const bool ok = xdotool("mousemove --window " + std::to_string(xid) + " " + std::to_string((r.left + r.right) / 2) +
                          " " + std::to_string((r.top + r.bottom) / 2) + " click " + std::to_string(button));
  // The round trip to the X server brings in the events of the click before they are pumped.
  gdk_display_sync(gdk_display_get_default());
  pump(60);
  return ok;
}
