/*
 * Runs the launcher from its first set-up step to its exit code. TamroWinMain installs crash
 * reporting and the watchdog, mounts the resources, creates the SDK session and downloader, reads
 * the settings, starts the scripts, opens the window and enters the main loop. The order matters:
 * settings.blk is read from the mounted resources, and the settings feed the scripts, the
 * statistics and the window. Once the SDK objects exist, a failed step leaves through exit_early,
 * which releases them in the same order as a normal end.
 */
#include "launcherMain.h"
#include "breakpadSetup.h"
#include "instanceLock.h"
#include "launcherGlobals.h"
#include "launcherSeams.h"
#include "linux/linuxHelpers.h"
#include "mainLoop.h"
#include "sdkSession.h"
#include "sciterLoader.h"
#include "startApp.h"
#include <fetchLimits.h>
#include <fileManager.h>
#include <launcherCa.h>
#include <zvloadStatsd.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlock.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_config.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_timer.h>
#include <zovix2/zv_watchdog.h>
#include <zvd_downloader.h>
#include <zovix2Session/izovix2_session.h>
#include <ctype.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vector>

void exitAppHandler()
{
  if (!watchdog)
    return;
  ZvWatchdog *w = watchdog;
  // The global is cleared before the delete, so that launcher_ping and setCrashType find null and
  // not an object being destroyed.
  watchdog = nullptr;
  delete w;
}

namespace
{
uint32_t monotonic_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The value wraps after 2^32 ms, about 49.7 days. An unsigned difference stays right across the
  // wrap: from 4294967290 to 4 is 10 ms.
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Releasing the downloader may take long: a hang here ends the process with code 100, not as a crash.
void stop_downloader()
{
  // The count starts afresh here, so time spent before the stop is not charged to it.
  launcher_ping();
  if (watchdog)
  {
    watchdog->timeoutMs = LAUNCHER_SHUTDOWN_WATCHDOG_SECONDS * 1000u;
    watchdog->onTerminate = flushLogs;
  }
  logmessage(LOGLEVEL_DEBUG, "Stopping zvload...");
  const uint32_t start = monotonic_ms();
  if (zvload)
    zvload->free();
  zvload = nullptr;
  const uint32_t spent = monotonic_ms() - start;
  // The zero padding keeps the fraction right: 2045 ms prints as 2.045.
  logmessage(LOGLEVEL_DEBUG, "Stopped in %u.%03u seconds", spent / 1000u, spent % 1000u);
  flush_debug_file();
  // The ping must come before the shorter limit returns; otherwise the time the stop took, up to a
  // minute, would count against it.
  launcher_ping();
  if (watchdog)
  {
    watchdog->timeoutMs = launcher_watchdog_seconds * 1000u;
    watchdog->onTerminate = nullptr;
  }
}

void release_session()
{
  launcher_free_session(zovix2);
  zovix2 = nullptr;
  flush_debug_file();
  launcher_ping();
}

// An early exit once the SDK objects exist: their threads would still run while the globals are destroyed, so
// the script side, the session and the downloader are released first.
int exit_early(bool script_made)
{
  // False only when the settings failed to load, before init_script ran. After a failed
  // init_script it is true, so whatever that call had set up is shut down too.
  if (script_made)
    shutdown_script();
  release_session();
  stop_downloader();
  // The downloader may have been given a pointer to stat_sender, so the sender stops after it.
  stat_sender.shutdown();
  logmessage(LOGLEVEL_DEBUG, "Exit with code %d", 1);
  flush_debug_file();
  return 1;
}

int fail_init(bool script_made)
{
  logmessage(LOGLEVEL_DEBUG, "Couldn't init Launcher");
  return exit_early(script_made);
}

int fail_window()
{
  logmessage(LOGLEVEL_DEBUG, "Couldn't create Launcher window");
  return exit_early(true);
}

void mount_resources(const ZvConfig &cfg)
{
  // Folders named by "data" replace the packed archive completely. A path already in loadFolders
  // is not mounted a second time.
  const zv::string_set &folders = cfg.getStrSet("data");
  if (!folders.empty())
  {
    loadFolders.clear();
    for (const zv::string &value : folders)
      if (loadFolders.insert(ZvPath(value)).second)
        fileMgr.addFolder("", ZvPath(value));
    return;
  }
  fileMgr.addZip("", ZvPath("launcherr.dat"), FileManager::SIGN_CHECK_ASK);
}

bool load_settings(DataBlock &blk)
{
  MemGeneralLoadCB *f = fileMgr.getFileHandle("settings.blk");
  if (!f)
  {
    logmessage(LOGLEVEL_DEBUG, "settings.blk not found");
    return false;
  }
  bool ok = false;
  // An exception from the parser becomes an ordinary false, so the caller can still release the
  // SDK objects through fail_init.
  try
  {
    ok = blk.loadFromStream(*f, nullptr, nullptr, 128);
  }
  catch (...)
  {
    ok = false;
  }
  if (!ok)
    logmessage(LOGLEVEL_DEBUG, "Couldn't load settings.blk");
  return ok;
}

// Every step here is optional: a missing file, key or value returns early and leaves what was set
// before.
void read_config_file(const DataBlock &settings)
{
  const char *config = settings.getStr("config", nullptr);
  // This is the name of a key in the config file, not the suffix itself. With releaseSuffix
  // "channel", a config file holding channel "-dev" turns the id "abc" into "abc-dev".
  const char *suffix_key = settings.getStr("releaseSuffix", nullptr);
  if (!config)
    return;
  const ZvPath path = ZvPath::combine(ZvFs::getCurrentExePath().base(), config);
  if (!ZvFs::fileExists(path))
  {
    logmessage(LOGLEVEL_DEBUG, "%s doesn't exist", path.c_str());
    return;
  }
  DataBlock cfg;
  if (!cfg.load(path.c_str()))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't parse %s", path.c_str());
    return;
  }
  const int net_id = cfg.getNameId("zvnetwork");
  if (const DataBlock *net = net_id >= 0 ? cfg.getBlockByName(net_id) : nullptr)
  {
    appSettings.webStatusPort = net->getInt("webStatusPort", 55444);
    appSettings.enableWebStatus = net->getBool("enableWebStatus", false);
    appSettings.webStatusLocalhostOnly = net->getBool("webStatusLocalhostOnly", true);
  }
  if (!suffix_key)
    return;
  const int id = cfg.getNameId(suffix_key);
  const int idx = id >= 0 ? cfg.findParam(id) : -1;
  // A parameter of another type is passed over rather than converted.
  if (idx < 0 || cfg.getParamType(idx) != DataBlock::TYPE_STRING)
    return;
  const char *value = cfg.getStr(idx);
  if (!value || !*value)
    return;
  release_suffix = value;
  app_id += value;
  logmessage(LOGLEVEL_DEBUG, "Launcher ID changed to %s due to %s in %s", app_id.c_str(), suffix_key, path.c_str());
}

// The time limit of the launcher's fetches of small things, the manifest's among them.
void read_fetch_timeout(const DataBlock &settings)
{
  const int seconds = settings.getInt("fetchTimeoutSec", int(FETCH_TIMEOUT_DEFAULT_SEC));
  // A negative setting falls back to the default, since the cast would turn -1 into 4294967295
  // seconds. Zero is passed on as it is.
  launcher_fetch_timeout_sec = seconds >= 0 ? uint32_t(seconds) : FETCH_TIMEOUT_DEFAULT_SEC;
  logmessage(LOGLEVEL_DEBUG, "Fetch time limit: %u seconds", unsigned(launcher_fetch_timeout_sec));
  if (zovix2)
    zovix2->setOptionIntSync(ZOVIX2_OPT_ZVP_FETCH_TIMEOUT, int(launcher_fetch_timeout_sec));
}

// If the file is missing or empty, the executable's version, set earlier by TamroWinMain, stays in
// force.
void read_version_file()
{
  if (MemGeneralLoadCB *f = fileMgr.getFileHandle("version.txt"); f && f->size() > 0)
  {
    // The file's bytes carry no terminator, so a copy gets one. Each white space then becomes a
    // terminator as well, so "1.2.3\r\n" gives "1.2.3"; a file that starts with a blank gives an
    // empty version.
    std::vector<char> text(f->data(), f->data() + f->size());
    text.push_back('\0');
    for (char &c : text)
      if (isspace((unsigned char)c))
        c = '\0';
    appSettings.version = text.data();
  }
  logmessage(LOGLEVEL_DEBUG, "Launcher version: %s", appSettings.version.str());
}

void drop_gtk_warning(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

void init_gtk()
{
  // Gtk warnings are dropped only while gtk_init runs; the handler is removed right after it.
  const guint handler = g_log_set_handler("Gtk", G_LOG_LEVEL_WARNING, drop_gtk_warning, nullptr);
  // GTK takes its own options out of the vector it gets: it gets copies of the pointers.
  std::vector<char *> args(tsg_argv, tsg_argv + tsg_argc);
  // An argument vector ends with a null pointer, which argc does not count.
  args.push_back(nullptr);
  int argc = tsg_argc;
  char **argv = args.data();
  // The window draws with Cairo only. Without this GDK probes OpenGL while it opens the display, which loads the
  // GL driver (under Mesa's software driver, all of LLVM): the larger part of the start-up. GDK reads the
  // variable only here, so it is taken back at once and programs started later do not inherit it; a value the
  // user set stays as it is.
  const bool gl_probe_off = !getenv("GDK_GL");
  if (gl_probe_off)
    setenv("GDK_GL", "disable", 0);
  gtk_init(&argc, &argv);
  if (gl_probe_off)
    unsetenv("GDK_GL");
  g_log_remove_handler("Gtk", handler);
  // gtk_init takes the locale from the user's environment, where the decimal sign may be a comma,
  // and 1.5 would then print as "1,5". Resetting the numeric part therefore has to follow it.
  setlocale(LC_NUMERIC, "C");
}

void set_window_icon()
{
  const ZvPath icon = ZvPath::combine(ZvFs::getCurrentExePath().base(), "launcher.ico");
  GError *error = nullptr;
  // The icon is optional: a failure is logged and start-up goes on.
  if (gtk_window_set_default_icon_from_file(icon.c_str(), &error))
    logmessage(LOGLEVEL_DEBUG, "%s set as window icon", icon.c_str());
  else if (error)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't load icon %s, error %s", icon.c_str(), error->message);
    g_error_free(error);
  }
  else
    logmessage(LOGLEVEL_DEBUG, "Couldn't load icon %s", icon.c_str());
}

GtkWidget *app_toplevel()
{
  GtkWidget *w = static_cast<GtkWidget *>(launcher_seams.window.getAppWnd());
  return w ? gtk_widget_get_toplevel(w) : nullptr;
}

// Destroying the window only ends the main loop; TamroWinMain then does the releasing.
void on_window_destroy(GtkWidget *, gpointer) { stopLoop(); }

void run_entry_point(const char *name, const char *sent_line, const char *called_line)
{
  // Listeners take precedence: if any script listens for the event, the script function of the
  // same name is not called. Either log line may be null, and then nothing is logged.
  const bool sent = launcher_seams.script.uiHasListeners(name);
  if (sent)
  {
    launcher_seams.script.uiSendEvent(name);
    if (sent_line)
      logmessage(LOGLEVEL_DEBUG, sent_line);
    act_script();
  }
  else
  {
    run_script_func(name, nullptr, false);
    if (called_line)
      logmessage(LOGLEVEL_DEBUG, called_line);
  }
}
} // namespace

int TamroWinMain(int, bool)
{
  ZvDebug::appendNewLine = false;
  ZvDebug::redirectDebug(zvDebug);
  // Comes ahead of the larger set-up steps, so that a crash in them can already be reported. The
  // watchdog does not exist yet, which setCrashType allows for.
  enable_breakpad();

  watchdog = new ZvWatchdog(launcher_watchdog_seconds);
  atexit(exitAppHandler);
  // The hook is set before start(), so the watchdog does not run without it.
  watchdog->onCrash = flush_logs_after_hang;
  watchdog->start();

  // With these off, a missing file or field comes back as a failed load or a default, which
  // load_settings and read_config_file handle themselves.
  DataBlock::fatalOnMissingFile = false;
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingVar = false;
  dd_add_base_path("");
  dd_init_local_conv();

  logmessage(LOGLEVEL_DEBUG, "Executable version %s", LAUNCHER_EXE_VERSION);
  ZvConfig cfg;
  cfg.parseCommandLine(tsg_argv, tsg_argc, 1);
  for (int i = 1; i < tsg_argc; i++)
    logmessage(LOGLEVEL_DEBUG, "Command line argument: %s", tsg_argv[i]);

  file_manager = &fileMgr;
  fileMgr.watchdog = watchdog;
  // Both flags are set before mount_resources, so they are in place when the folders or the
  // archive are added.
  enable_mount_dir = cfg.getBool("devmount", false);
  fileMgr.askOnBadSignature = enable_mount_dir;
  mount_resources(cfg);

  zovix2 = launcher_create_session();
  zvload = zovix2_create_downloader();
  launcher_add_ca(nullptr, 0, LAUNCHER_CA_BUNDLE);
  zvload->setTrackerExchange(false);

  {
    // The block lives only until the scripts are started; what later steps need is copied into
    // appSettings and app_id.
    DataBlock settings;
    if (!load_settings(settings))
      return fail_init(false);
    // A first value only: read_version_file replaces it when version.txt has content.
    appSettings.version = get_exe_version();
    appSettings.size = settings.getIPoint2("size", IPoint2(-1, -1));
    appSettings.skin = "main.html";
    read_fetch_timeout(settings);
    app_id = settings.getStr("appIdLinux", "-");
    logmessage(LOGLEVEL_DEBUG, "Launcher ID: %s", app_id.c_str());
    read_config_file(settings);
    read_version_file();
    appSettings.statProject = settings.getStr("statProject", "");
    // The current value serves as the default, so a missing key keeps the built-in limit of 64 <<
    // 20 = 67108864 bytes.
    appSettings.scriptHttpMaxResponseSize =
      settings.getInt64("scriptHttpMaxResponseSize", appSettings.scriptHttpMaxResponseSize);
    appSettings.scriptDownloadDiskReserve =
      settings.getInt64("scriptDownloadDiskReserve", appSettings.scriptDownloadDiskReserve);
    // Runs after the suffix and the version file are read, so reports carry the final id and
    // version. With the id "-" the product keeps the name and version from enable_breakpad.
    if (app_id != "-")
      reconfigure_breakpad(app_id.c_str(), appSettings.version.str());

    check_and_run_start_app();
    if (selfupdate_fallback)
      logmessage(LOGLEVEL_DEBUG, "Running with no startapp");

    const bool script_ok = init_script();
    if (!script_ok)
      return fail_init(true);
  }

  if (appSettings.statProject.empty())
    logmessage(LOGLEVEL_DEBUG, "No statProject set in settings.blk");
  if (stat_sender.init("launcher", appSettings.statProject.empty() ? "unknown" : appSettings.statProject.str()))
  {
    zvload->enableStatsd(&stat_sender);
    // Does nothing before the sender is initialised, hence its place in this branch.
    prepare_crash_counter();
    stat_sender.counter("start", 1, nullptr, 0);
  }
  stat_sender.counter("start_foreground", 1, nullptr, 0);

  do_crash_before_sciter = cfg.getBool("crash_before_sciter", false);
  do_crash_after_sciter = cfg.getBool("crash_after_sciter", false);
  launcher_ping();
  ZvPath restart_marker;
  // Only the restart marker's path is wanted here; the main loop gets it together with its timer.
  get_startapp_paths(nullptr, nullptr, &restart_marker);
  ZvTimer restart_timer;
  init_restart_marker_timer(restart_timer);

  if (do_crash_before_sciter)
    launcher_test_crash("before Sciter");

  if (launcher_seams.window.usesHtmlEngine)
  {
    logmessage(LOGLEVEL_DEBUG, "Initializing Sciter...");
    if (!load_sciter_engine())
      return exit_early(true);
    logmessage(LOGLEVEL_DEBUG, "Sciter successfully initialized");
  }

  steamEnabled = launcher_seams.steam.init();
  init_gtk();
  set_window_icon();

  if (!launcher_seams.window.create(appSettings.size.x, appSettings.size.y, appSettings.skin.str()))
    return fail_window();
  // The scripts hear of the window before it is presented; onInitComplete follows once it is on
  // screen and centred.
  run_entry_point("onWindowCreated", nullptr, nullptr);
  if (steamEnabled)
    launcher_seams.steam.setTopRight();
  // The seam returns the window's widget, but presenting it and watching for its end need the GTK
  // window around it.
  GtkWidget *top = app_toplevel();
  if (!top || !GTK_IS_WINDOW(top))
    return fail_window();
  gtk_window_present(GTK_WINDOW(top));
  move_window_on_center();
  run_entry_point("onInitComplete", "event onInitComplete send", "onInitComplete() done");

  launcher_ping();
  if (do_crash_after_sciter)
    launcher_test_crash("after Sciter");

  g_signal_connect(top, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  createApplicationLink();
  ZvTimer tick;
  tick.start(LAUNCHER_TICK_MS);
  logmessage(LOGLEVEL_DEBUG, "Message loop started");
  run_main_loop(tick, restart_timer, restart_marker);

  logmessage(LOGLEVEL_DEBUG, "Message loop stopped");
  flush_debug_file();
  // The scripts go first, while the session and the downloader still exist.
  shutdown_script();
  launcher_ping();
  if (steamEnabled)
    launcher_seams.steam.shutdown();
  release_session();
  if (restart_app_request)
  {
    // The new instance takes the folder over: it must find it free.
    launcher_release_instance_lock();
    // The new instance starts before stop_downloader, so it does not wait for a slow stop. If it
    // cannot be started, the exit code becomes 1.
    if (!run_new_app_instance())
      launcher_return_code = 1;
  }
  else
    run_exe_on_exit();
  stop_downloader();
  stat_sender.shutdown();
  logmessage(LOGLEVEL_DEBUG, "Exit with code %d", int(launcher_return_code));
  flush_debug_file();
  return launcher_return_code;
}
