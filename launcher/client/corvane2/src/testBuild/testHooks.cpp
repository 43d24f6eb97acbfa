// The launcher's test build: the same program with parts that tests drive from the environment.
//   LAUNCHER_TEST_DIALOG=yes|no|delete  the answer of every file-manager dialog
//   LAUNCHER_TEST_WATCHDOG=N             the watchdog's limit in seconds
//   LAUNCHER_TEST_WINDOW=standin         a plain GTK window in place of the HTML window (no engine load)
//   LAUNCHER_TEST_SCRIPT=directives      a recording script host; ';'-separated directives:
//     listen:NAME   the "ui" bus has listeners for NAME       func:NAME   the root table has function NAME
//     false:NAME    function NAME returns false                fail        init_script fails
//     once:PATH     init_script fails when PATH exists, and otherwise makes it
//     do:NAME#N=ACTION  the N-th call or delivery of NAME does ACTION: exit:CODE (the window's exit), close
//                   (the window is destroyed), restart (exit to apply an update), request_restart, hang:SECONDS,
//                   forget_window (the window handle is dropped), exit_launcher
//   LAUNCHER_TEST_CRASH=fatal|hang|locked_log  the test crash of crash_before_sciter and crash_after_sciter: an
//                   engine fatal error, a main thread that stops (the watchdog fires), or a crash while another
//                   thread is stuck halfway through a log line
//   LAUNCHER_TEST_STATSD=PORT            the metrics collector is 127.0.0.1:PORT
// Every call the script host gets is logged as a "Test script: ..." line.
#include "breakpadSetup.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include "mainLoop.h"
#include "startApp.h"
#include <fileManager.h>
#include <zvloadStatsd.h>
#include <debug/tmv_fatal.h>
#include <osApiWrappers/tmv_dbgStr.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_fs.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace
{
struct Action
{
  int nth;
  std::string what;
};

struct Script
{
  std::set<std::string> listeners, functions, falseFunctions;
  std::multimap<std::string, Action> actions;
  std::map<std::string, int> counts;
  std::vector<std::string> queued;
  bool fail = false;
  std::string once;
};
Script script;

GtkWidget *standin = nullptr;

// Each call is flushed at once, so that a test reading the log sees everything up to it.
void log_call(const char *what, const char *name)
{
  logmessage(LOGLEVEL_DEBUG, "Test script: %s %s", what, name);
  flush_debug_file();
}

void run_action(const std::string &a)
{
  logmessage(LOGLEVEL_DEBUG, "Test script: action %s", a.c_str());
  if (a.rfind("exit:", 0) == 0)
    launcher_seams.window.exit(atoi(a.c_str() + 5));
  else if (a == "close" && standin)
    gtk_widget_destroy(standin);
  else if (a == "restart")
    exit_to_update_launcher();
  else if (a == "request_restart")
    request_restart_application();
  else if (a.rfind("hang:", 0) == 0)
    sleep(unsigned(atoi(a.c_str() + 5)));
  else if (a == "forget_window")
    standin = nullptr;
  else if (a == "exit_launcher")
    exit_launcher();
}

void happened(const std::string &name)
{
  const int n = ++script.counts[name];
  auto range = script.actions.equal_range(name);
  std::vector<std::string> todo;
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.nth == n)
      todo.push_back(it->second.what);
  for (const std::string &a : todo)
    run_action(a);
}

bool init_script_rec()
{
  log_call("init_script", "script.nut");
  if (!script.once.empty())
  {
    if (ZvFs::fileExists(script.once))
      return false;
    ZvFs::saveFile(script.once, zv::string(std::to_string(getpid())));
  }
  return !script.fail;
}

void act_script_rec()
{
  std::vector<std::string> events;
  events.swap(script.queued);
  for (const std::string &e : events)
  {
    log_call("event delivered", e.c_str());
    happened(e);
  }
}

bool run_script_func_rec(const char *name, bool *result, bool report_missing)
{
  if (!name || !*name)
    return false;
  if (!script.functions.count(name))
  {
    if (report_missing)
      logmessage(LOGLEVEL_DEBUG, "Sravodiz function \"%s\" not found", name);
    return !report_missing;
  }
  log_call("call", name);
  if (result)
    *result = !script.falseFunctions.count(name);
  happened(name);
  return true;
}

void shutdown_script_rec() { log_call("shutdown_script", ""); }
void run_exe_on_exit_rec() { log_call("run_exe_on_exit", ""); }
bool has_listeners_rec(const char *event) { return event && script.listeners.count(event); }
void send_event_rec(const char *event)
{
  log_call("event sent", event);
  script.queued.push_back(event);
}

void parse_script(const char *text)
{
  std::string s(text);
  size_t pos = 0;
  while (pos <= s.size())
  {
    size_t end = s.find(';', pos);
    if (end == std::string::npos)
      end = s.size();
    const std::string d = s.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = d.find(':');
    const std::string key = d.substr(0, colon), value = colon == std::string::npos ? "" : d.substr(colon + 1);
    if (key == "listen")
      script.listeners.insert(value);
    else if (key == "func")
      script.functions.insert(value);
    else if (key == "false")
      script.falseFunctions.insert(value);
    else if (key == "fail")
      script.fail = true;
    else if (key == "once")
      script.once = value;
    else if (key == "do")
    {
      const size_t hash = value.find('#'), eq = value.find('=');
      if (hash != std::string::npos && eq != std::string::npos && hash < eq)
        script.actions.insert({value.substr(0, hash), Action{atoi(value.c_str() + hash + 1), value.substr(eq + 1)}});
    }
  }
}

// The stand-in window: a plain top-level GTK window.
void standin_destroyed(GtkWidget *w, gpointer)
{
  if (standin == w)
    standin = nullptr;
}

bool standin_create(int width, int height, const char *skin)
{
  logmessage(LOGLEVEL_DEBUG, "Test window: create %dx%d %s", width, height, skin ? skin : "");
  if (standin)
    return true;
  standin = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(standin), "Launcher stand-in");
  gtk_window_set_default_size(GTK_WINDOW(standin), width > 0 ? width : 320, height > 0 ? height : 240);
  g_signal_connect(standin, "destroy", G_CALLBACK(standin_destroyed), nullptr);
  gtk_widget_show_all(standin);
  return true;
}

void *standin_handle() { return standin; }

void standin_exit(int code)
{
  debug_flush(false);
  launcher_return_code = code;
  exit_launcher();
}

int dialog_answer = FileManager::RESPONSE_NO;
int answer_dialog(FileManager::Dialog, const char *text)
{
  logmessage(LOGLEVEL_DEBUG, "Test dialog: %s", text);
  return dialog_answer;
}

void fatal_crash(const char *where) { TMV_FATAL("Test fatal error %s", where); }

void hang_crash(const char *where)
{
  logmessage(LOGLEVEL_DEBUG, "Test hang %s", where);
  flush_debug_file();
  for (;;)
    sleep(1);
}

// A console stream whose writes never end: the thread writing a line to it keeps the log's lock.
std::atomic<bool> console_stuck{false};
ssize_t stuck_write(void *, const char *, size_t)
{
  console_stuck = true;
  for (;;)
    sleep(1);
}

__attribute__((no_sanitize("undefined"))) void locked_log_crash(const char *where)
{
  cookie_io_functions_t io{nullptr, stuck_write, nullptr, nullptr};
  FILE *console = fopencookie(nullptr, "w", io);
  setvbuf(console, nullptr, _IONBF, 0);
  logmessage(LOGLEVEL_DEBUG, "Test crash with the log held %s", where);
  flush_debug_file();
  set_debug_console_handle(console);
  std::thread([] { logmessage(LOGLEVEL_DEBUG, "Test line that never ends"); }).detach();
  while (!console_stuck)
    usleep(1000);
  *(volatile int *)nullptr = 1;
}

struct TestHooks
{
  TestHooks()
  {
    if (const char *d = getenv("LAUNCHER_TEST_DIALOG"))
    {
      dialog_answer = strcmp(d, "yes") == 0      ? FileManager::RESPONSE_YES
                      : strcmp(d, "delete") == 0 ? FileManager::RESPONSE_DELETE
                                                 : FileManager::RESPONSE_NO;
      FileManager::dialogHook = answer_dialog;
    }
    if (const char *c = getenv("LAUNCHER_TEST_CRASH"))
      launcher_test_crash = strcmp(c, "fatal") == 0  ? fatal_crash
                            : strcmp(c, "hang") == 0 ? hang_crash
                            : strcmp(c, "locked_log") == 0 ? locked_log_crash
                                                            : provoke_test_crash;
    if (const char *p = getenv("LAUNCHER_TEST_STATSD"); p && atoi(p) > 0)
      stat_sender.setCollector("127.0.0.1", atoi(p));
    if (const char *w = getenv("LAUNCHER_TEST_WATCHDOG"); w && atoi(w) > 0)
      launcher_watchdog_seconds = unsigned(atoi(w));
    if (const char *s = getenv("LAUNCHER_TEST_SCRIPT"))
    {
      parse_script(s);
      launcher_seams.script = ScriptHostSeam{init_script_rec, act_script_rec, run_script_func_rec, shutdown_script_rec,
        run_exe_on_exit_rec, has_listeners_rec, send_event_rec, launcher_seams.script.callbackQueueAct};
    }
    if (const char *w = getenv("LAUNCHER_TEST_WINDOW"); w && strcmp(w, "standin") == 0)
      launcher_seams.window = WindowSeam{standin_create, standin_handle, standin_exit, launcher_seams.window.actSlides, false};
  }
};
TestHooks hooks;
} // namespace
