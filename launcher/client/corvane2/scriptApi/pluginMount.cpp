/*
 * Mounts plug-in archives and tells the script the outcome. mount_plugin can mount the copy on
 * disk at once, then starts a PluginUpdater job that has the version checked and, by the answer,
 * ends quietly, mounts the disk copy or mounts a downloaded one. The job's thread mostly sleeps on
 * stopEvent while HTTP callbacks do the work; report, or the branch with nothing to do, wakes it.
 * The functions for folders and zip sections only check their arguments and pass them on.
 */
#include "pluginMount.h"
#include "downloaderProject.h"
#include "downloaderProjectMgr.h"
#include "launcherSystem.h"
#include "zvpmasterSettings.h"
#include <appUpdater.h>
#include <fileManager.h>
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <zipSign.h>
#include <zvd_fileUtils.h>
#include <curl/curl.h>
#include <debug/tmv_log.h>
#include <json/json.h>
#include <nivlo/sqEventBus/sqEventBus.h>
#include <osApiWrappers/tmv_threads.h>
#include <util/tmv_delayedAction.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_thread.h>
#include <strings.h>
#include <condition_variable>
#include <mutex>
#include <zip.h>

namespace
{
const char PLUGIN_FOLDER[] = "launcher_plug";

bool empty(const char *s) { return !s || !*s; }

// The text of the archive's root entry "version.txt" (any letter case), trimmed; empty when there is none.
zv::string archive_version(const zv::bytes &data, const ZvPath &path)
{
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so data has to outlive the archive opened on it.
  zip_source_t *src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  zip_t *za = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
  if (!za)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't open %s to check its version, error %d", path.c_str(),
      zip_error_code_zip(&error));
    // A failed open leaves the source to the caller; after a successful one the archive owns it
    // and zip_discard frees it.
    if (src)
      zip_source_free(src);
    zip_error_fini(&error);
    return zv::string();
  }
  zip_error_fini(&error);
  zv::string version;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // The whole name is compared, so "docs/version.txt" doesn't match. The size must be known
    // because the buffer below is made from it.
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE) ||
        strcasecmp(st.name, "version.txt") != 0)
      continue;
    zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!f)
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't open version in %s", path.c_str());
      break;
    }
    zv::string text(size_t(st.size), '\0');
    // A short read or an error (-1) leaves version empty, the same result as an archive without
    // the entry.
    if (zip_fread(f, text.data(), st.size) != zip_int64_t(st.size))
      logmessage(LOGLEVEL_DEBUG, "Couldn't read version from %s", path.c_str());
    else
      version = ZvStr::trim(text);
    zip_fclose(f);
    break;
  }
  // Discard, not close: nothing was changed, so there is nothing to write back.
  zip_discard(za);
  return version;
}

// One read: the bytes checked are the bytes mounted (the file manager checks the signature of what it mounts
// and asks nothing).
bool mount_archive(const char *mountName, const ZvPath &path, ZvPathSet &names)
{
  zv::bytes data;
  if (!ZvFs::loadFile(path, data))
  {
    logmessage(LOGLEVEL_DEBUG, "File %s doesn't exist", path.c_str());
    return false;
  }
  // Without a file manager this is a failed mount, which callers report like a missing file.
  return file_manager && file_manager->addZipBuf(mountName, data, names, true);
}

// The report and the end of the job are one: each job reports once.
class PluginUpdater final : public AppUpdater, public ZvBetterThread
{
public:
  PluginUpdater(const char *mountName, const char *pluginName, const Sqbind::Object &cb, bool mountedAtOnce) :
    AppUpdater(zvpmaster_url, zvpmaster_hosts, zvpmaster_fallback_ip, 3),
    ZvBetterThread("Launcher plugin updater"),
    mountName(mountName),
    pluginName(pluginName),
    mountCb(cb),
    mountedAtOnce(mountedAtOnce)
  {
  }
  // The HTTP client calls back until each request's end: the job stays until then.
  ~PluginUpdater() override
  {
    // The stop comes first: action sleeps on stopEvent without a limit, so waiting for the thread
    // before setting it could last forever.
    stopEvent.set();
    wait(0xFFFFFFFFu);
    waitRequests();
  }

  void action() override
  {
    if (stopEvent.check())
      return;
    // Runs before the version check so that getAppVersion has the disk copy's version to give.
    initPluginVersion();
    // Counted before the request is made, since its end may be signalled from another thread
    // before checkAppVersion returns.
    startRequest();
    checkAppVersion();
    // The thread only keeps the job alive from here; the callbacks below do the rest and set the
    // event when finished.
    stopEvent.wait(-1);
    waitRequests();
  }

  zv::string getAppId() override { return pluginName; }
  zv::string getAppVersion() override { return pluginVersion; }
  bool appUpdateStopped() override { return stopEvent.check(); }
  bool onHttpStart(const zv::string &) override { return !stopEvent.check(); }
  void onHttpEnd(const zv::string &) override
  {
    std::lock_guard<std::mutex> g(requestLock);
    // Notified under the lock: a waiter can't leave waitRequests, and so can't destroy the
    // condition variable, until this call is over.
    if (--requests == 0)
      requestsDone.notify_all();
  }

  void onAppVersion(bool differs) override
  {
    if (stopEvent.check())
      return;
    if (differs)
    {
      logmessage(LOGLEVEL_DEBUG, "Updating plugin %s...", pluginName.c_str());
      // Counts the download while the version request may still be open: requests then goes from 1
      // to 2, the first end leaves 1 and only the second releases the waiters.
      startRequest();
      downloadUpdate();
    }
    else if (!mountedAtOnce)
      mountPlugin();
    else
    {
      // mount_plugin has already told the script about the local mount, so the job ends here
      // without a report.
      logmessage(LOGLEVEL_DEBUG, "Plugin %s already mounted and have no updates", pluginName.c_str());
      stopEvent.set();
    }
  }
  void onAppVersionError(int code) override
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't check plugin %s version, error %d (%s)", pluginName.c_str(), code,
      curl_easy_strerror(CURLcode(code)));
    // Without an answer the disk copy is used. This holds after an immediate mount too, so the
    // script can hear MOUNT_LOCAL first and this job's result later.
    mountPlugin();
  }
  void onAppUpdateError(int code) override
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't get plugin %s update, error %d (%s)", pluginName.c_str(), code,
      curl_easy_strerror(CURLcode(code)));
    mountPlugin();
  }
  void onAppUpdate(const zv::bytes &data, const zv::string &mime) override
  {
    // An exact comparison: a type with parameters after it, such as "application/zip; x=y", is
    // refused as well.
    if (mime != "application/zip")
    {
      logmessage(LOGLEVEL_DEBUG, "Received plugin update of unexpected type %s", mime.c_str());
      mountPlugin();
      return;
    }
    // The download is checked before the plug-in on disk is touched: a bad one leaves it in place.
    if (!zipsign_check_mem(data))
    {
      logmessage(LOGLEVEL_DEBUG, "Plugin %s update has a bad signature", pluginName.c_str());
      mountPlugin();
      return;
    }
    // The old archive is moved away or, failing that, deleted. Only when both fail is the update
    // dropped and the old file mounted instead.
    if (ZvFs::fileExists(pluginPath) && !zvd_move_to_obsolete(pluginPath, ZvFs::getCurrentExePath().base()) &&
        !ZvFs::removeFile(pluginPath))
    {
      logmessage(LOGLEVEL_DEBUG, "Couldn't delete obsolete %s", pluginPath.c_str());
      mountPlugin();
      return;
    }
    if (!ZvFs::saveFile(pluginPath, data))
      logmessage(LOGLEVEL_DEBUG, "Couldn't save plugin %s", pluginPath.c_str());
    // Mounts the bytes whose signature was just checked, from memory, so the result doesn't depend
    // on the save above.
    const bool mounted = file_manager && file_manager->addZipBuf(mountName.c_str(), data, mountedFiles, true);
    const zv::string newVersion = archive_version(data, pluginPath);
    logmessage(LOGLEVEL_DEBUG, "Plugin %s updated from %s to %s", pluginName.c_str(), pluginVersion.c_str(),
      newVersion.c_str());
    // Set after the log line, which still needs the old version. report stays last because it ends
    // the job.
    pluginVersion = newVersion;
    report(mounted);
  }

private:
  void initPluginVersion()
  {
    // Set even when no archive exists yet: onAppUpdate saves the download to this path and
    // mountPlugin reads from it.
    pluginPath = plugin_archive_path(pluginName);
    zv::bytes data;
    if (!ZvFs::fileExists(pluginPath) || !ZvFs::loadFile(pluginPath, data))
    {
      // pluginVersion stays empty here, and getAppVersion then gives an empty version.
      logmessage(LOGLEVEL_DEBUG, "Plugin %s doesn't loaded yet", pluginName.c_str());
      return;
    }
    // A version is taken only from an archive whose signature passes: another one is no version of the plug-in.
    if (zipsign_check_mem(data))
      pluginVersion = archive_version(data, pluginPath);
    logmessage(LOGLEVEL_DEBUG, "Plugin %s version %s", pluginName.c_str(), pluginVersion.c_str());
  }

  // The shared fallback: whatever stopped the update, the script gets the result of mounting the
  // file on disk, MOUNT_FAIL if it can't be loaded.
  void mountPlugin() { report(mount_archive(mountName.c_str(), pluginPath, mountedFiles)); }

  void report(bool mounted)
  {
    // stopEvent doubles as the "already reported" mark, and a stopped script is sent nothing.
    if (stopEvent.check() || script_stopped_evt.check())
      return;
    // MOUNT_UPDATE stands for any successful mount by the job, including an unchanged disk copy;
    // MOUNT_LOCAL comes only from mount_plugin.
    const int mode = mounted ? MOUNT_UPDATE : MOUNT_FAIL;
    const Sqbind::Object *cb = mountCb.get();
    if (!cb)
      logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
    else if (cb->GetType() == OT_STRING)
    {
      logmessage(LOGLEVEL_DEBUG, "mountcb is string");
      // Uses the name copied earlier, because reading the callback's text here would touch the VM
      // from a thread other than its own. The script object itself is passed to a queue, not
      // released here.
      send_mount_event(eventName, mode, mountedFiles);
      (new ScriptCbOwnerFree(mountCb.take()))->queue();
    }
    else
    {
      logmessage(LOGLEVEL_DEBUG, "mountcb not string");
      (new ScriptCbOwnerInt(mountCb.take(), mode))->queue();
    }
    stopEvent.set();
  }

  void startRequest()
  {
    std::lock_guard<std::mutex> g(requestLock);
    requests++;
  }
  void waitRequests()
  {
    std::unique_lock<std::mutex> g(requestLock);
    // The condition is tested before sleeping, so with no open request this returns at once, and a
    // spurious wake-up does no harm.
    requestsDone.wait(g, [&] { return requests == 0; });
  }

public:
  zv::string eventName; // the callback's text when it names an event, read on the main thread

private:
  zv::string mountName, pluginName, pluginVersion;
  ZvPath pluginPath;
  SqThreadHolder mountCb;
  bool mountedAtOnce;
  ZvPathSet mountedFiles;
  std::mutex requestLock;
  std::condition_variable requestsDone;
  // Requests started and not yet ended; read and changed only under requestLock.
  int requests = 0;
};

void deliver_mount_event(const zv::string &eventName, const Json::Value &payload)
{
  logmessage(LOGLEVEL_DEBUG, "mainthread %s", eventName.c_str());
  sqeventbus::send_event(eventName.c_str(), payload);
  act_script();
}

// A name ZvPath::combineUntrusted takes as one plain component.
bool plugin_name_ok(const char *name)
{
  ZvPath joined;
  // The emptiness test comes first because strchr can't take null. Separators are refused on their
  // own, so "a/b" fails even if the joined path would stay inside the folder; joined itself is not
  // used.
  return !empty(name) && !strchr(name, '/') && !strchr(name, '\\') &&
         ZvPath::combineUntrusted(ZvPath("launcher_plug"), name, joined);
}
} // namespace

ZvPath plugin_archive_path(const zv::string &pluginName)
{
  const ZvPath folder = ZvPath::combine(ZvFs::getCurrentExePath().base(), PLUGIN_FOLDER);
  if (!ZvFs::dirExists(folder) && !ZvFs::createTree(folder))
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't create folder %s", folder.c_str());
    return ZvPath();
  }
  // For example, "radio" gives launcher_plug/radio.zip beside the executable.
  ZvPath path = ZvPath::combine(folder, pluginName);
  path.setExt(".zip");
  return path;
}

void send_mount_event(const zv::string &eventName, int mode, const ZvPathSet &files)
{
  Json::Value payload(Json::objectValue);
  payload["mode"] = mode;
  // With no files the field is null, not an empty array, so listeners must expect both kinds.
  if (files.empty())
    payload["files"] = Json::Value(Json::nullValue);
  else
  {
    Json::Value list(Json::arrayValue);
    for (const ZvPath &f : files)
      list.append(f.str());
    payload["files"] = list;
  }
  logmessage(LOGLEVEL_DEBUG, "send mount event %s", eventName.c_str());
  // The delayed action captures the name and payload by value, since the caller's objects may be
  // gone by the time it runs.
  if (is_main_thread())
    deliver_mount_event(eventName, payload);
  else
    add_delayed_action(make_delayed_action([eventName, payload]() { deliver_mount_event(eventName, payload); }));
}

bool mount_dir(const char *mountName, const char *folder)
{
  // The switch is tested before the arguments, so while it is off every call fails alike.
  if (!enable_mount_dir)
  {
    logmessage(LOGLEVEL_DEBUG, "Mounting folder %s prohibited", folder ? folder : "");
    return false;
  }
  logmessage(LOGLEVEL_DEBUG, "Mounting folder %s to %s", folder ? folder : "", mountName ? mountName : "");
  if (empty(mountName))
  {
    logmessage(LOGLEVEL_DEBUG, "mountDir lost");
    return false;
  }
  if (empty(folder) || !file_manager)
    return false;
  return file_manager->addFolder(mountName, ZvPath(folder));
}

void mount_plugin(const char *mountName, const char *pluginName, bool mountLocalFirst, Sqbind::Object callback)
{
  const SQObjectType type = callback.GetType();
  // Only a string (an event name) or a script closure will do; other calls end without a log line
  // or a report.
  if (empty(mountName) || (type != OT_STRING && type != OT_CLOSURE))
    return;
  if (!plugin_name_ok(pluginName))
  {
    logmessage(LOGLEVEL_DEBUG, "Wrong function parameters");
    return;
  }
  const zv::string eventName = type == OT_STRING ? zv::string(callback.GetVar<const char *>().value) : zv::string();
  bool mountedAtOnce = false;
  if (mountLocalFirst)
  {
    const ZvPath path = plugin_archive_path(pluginName);
    if (!path.empty() && ZvFs::fileExists(path))
    {
      logmessage(LOGLEVEL_DEBUG, "Immediately mounted plugin %s", pluginName);
      ZvPathSet names;
      const bool mounted = mount_archive(mountName, path, names);
      // Once the script has stopped, neither the report nor the update job is wanted.
      if (script_stopped_evt.check())
        return;
      const int mode = mounted ? MOUNT_LOCAL : MOUNT_FAIL;
      if (type == OT_STRING)
        send_mount_event(eventName, mode, names);
      else
      {
        // Called at once, before mountPlugin returns.
        auto cb = std::make_unique<Sqbind::Object>(callback);
        // Gets a copy of the callback, because the job created below needs the original for its
        // own report.
        ScriptCbOwnerInt(cb, mode).call();
      }
      // Stays false when the local mount failed. The job then mounts and reports even if the
      // version is current, so a MOUNT_FAIL sent here can be followed by a second result.
      mountedAtOnce = mounted;
    }
  }
  auto *job = new PluginUpdater(mountName, pluginName, callback, mountedAtOnce);
  // Must be set before the job is added to running_threads, as its callbacks read eventName from
  // other threads without a lock.
  job->eventName = eventName;
  running_threads.add(job);
}

void zvp_section_zip_handler(const char *folder, const char *project, const char *section, const char *mountName,
  Sqbind::Object callback, bool checkSign)
{
  if (empty(folder) || empty(project) || empty(section) || empty(mountName))
    return;
  // getProject takes the project first and the folder second, the reverse of this function's
  // order. An unknown project is ignored without a log line.
  if (DownloaderProject *p = proj_mgr.getProject(project, folder))
    p->addZvpSectionHolder(section, mountName, callback, checkSign);
}

bool zvp_handle_zip_section(const char *folder, const char *project)
{
  if (empty(folder) || empty(project))
    return false;
  DownloaderProject *p = proj_mgr.getProject(project, folder);
  // False covers both an unknown project and one that didn't handle its sections.
  return p && p->tryHandleZipSections();
}
