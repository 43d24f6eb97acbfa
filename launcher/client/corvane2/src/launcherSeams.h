// Where the launcher's start-up and main loop call into parts built apart from them: the script host with its
// callback queue and "ui" event bus, the window, the download projects and Steam. Each table starts with its
// part's functions where the part is in the tree (the script host over the Nivlo VM, the HTML window of
// appWnd/, the Steam loader of scriptApi/), else with a default (the projects have nothing to deliver); the
// part's own sources put their functions in, and tests put recording ones.
#pragma once

struct ScriptHostSeam
{
  bool (*initScript)();
  void (*actScript)();
  // As the root-table call: false for a null or empty name, or for a missing function with reportMissing.
  bool (*runScriptFunc)(const char *name, bool *result, bool report_missing);
  void (*shutdownScript)();
  void (*runExeOnExit)();
  bool (*uiHasListeners)(const char *event);
  void (*uiSendEvent)(const char *event);
  // One queued script callback; true while more are waiting.
  bool (*callbackQueueAct)();
};

struct WindowSeam
{
  bool (*create)(int width, int height, const char *skin);
  // The window's widget (its top-level is the GtkWindow), null before create.
  void *(*getAppWnd)();
  // Flushes the log, stores the exit code and closes the window.
  void (*exit)(int code);
  // The slide shows of the page, advanced once per pass.
  void (*actSlides)();
  // False for a window that does not use the HTML engine, whose load is then skipped.
  bool usesHtmlEngine;
};

struct ProjectsSeam
{
  // Every project delivers its queued downloader messages; true when any did.
  bool (*act)();
  void (*shutdown)();
};

struct SteamSeam
{
  bool (*init)();
  void (*setTopRight)();
  void (*shutdown)();
};

struct LauncherSeams
{
  ScriptHostSeam script;
  WindowSeam window;
  ProjectsSeam projects;
  SteamSeam steam;
};

extern LauncherSeams launcher_seams;
// The defaults, for tests that put them back.
LauncherSeams launcher_default_seams();

// The names the start-up and the loop call.
inline bool init_script() { return launcher_seams.script.initScript(); }
inline void act_script() { launcher_seams.script.actScript(); }
inline bool run_script_func(const char *name, bool *result, bool report_missing)
{
  return launcher_seams.script.runScriptFunc(name, result, report_missing);
}
inline void shutdown_script() { launcher_seams.script.shutdownScript(); }
inline void run_exe_on_exit() { launcher_seams.script.runExeOnExit(); }
