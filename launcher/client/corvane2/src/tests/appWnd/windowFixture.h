// The launcher window in the test program: one virtual display, GTK, the engine loaded from its library as the
// launcher loads it, pages written into a folder that the launcher's file manager mounts, and the window made
// once per process. The script host's calls and "ui" events are recorded.
#pragma once
#include <appWnd/appWindow.h>
#include <gtk/gtk.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Runs GTK's events and the main loop's delayed actions for `ms` milliseconds (at least one round).
void pump(int ms = 0);
bool pump_until(const std::function<bool()> &done, int timeoutMs = 5000);

// The links the desktop opened: its https handler is a script in a temporary XDG folder that writes them down.
std::string opened_links();

// Runs xdotool with the test's display; false when it fails.
bool xdotool(const std::string &args);

// What the page's reactions reached: function calls and "ui" events, in order ("call NAME", "event NAME").
struct ScriptRecord
{
  std::vector<std::string> calls;
  std::set<std::string> listened;
};
extern ScriptRecord script_record;

class WindowTest : public testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

public:
  // Writes a file into the mounted folder (and mounts the folder again, so that the file manager has it).
  static void put(const std::string &name, const std::string &text);
  // Writes the page and loads it into the window (made at the first load). A page named "main.html" keeps the
  // window at the size the page gave it; others get 600x400.
  static bool load(const std::string &html, const std::string &name = "page.html");

  static HELEMENT el(const char *id) { return AppWindow::findElement(id); }
  static HeRect box(HELEMENT he);
  // Clicks an element with xdotool at its middle (page coordinates) and waits for GTK to deliver it.
  static bool clickElement(HELEMENT he, int button = 1);
  static GtkWidget *toplevel();
};
