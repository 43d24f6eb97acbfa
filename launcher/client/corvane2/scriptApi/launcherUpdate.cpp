/*
 * Asks the manifest-master service for the launcher's version and downloads the update package,
 * reporting both to scripts through queued callbacks. A version check runs through VersionCb,
 * which tells its IScriptCall exactly once; that is either a script's receiver or a local object
 * the caller waits on. An update runs through UpdateCb, which checks the package's signature,
 * stores it under a fresh name in the emptied update folder and then queues done, or error if a
 * step fails. Once the script stop event is set, no more script callbacks are queued.
 */
#include "launcherUpdate.h"
#include "fetchLimits.h"
#include "httpCallCb.h"
#include "launcherVersion.h"
#include "zvpmasterFailbackCb.h"
#include "zvpmasterSettings.h"
#include <appWnd/appWindow.h>
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <script/scriptHost.h>
#include <startApp.h>
#include <zipSign.h>
#include <curl/curl.h>
#include <debug/tmv_log.h>
#include <openssl/rand.h>
#include <util/tmv_delayedAction.h>
#include <util/tmv_localization.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_zvpmaster.h>
#include <atomic>
#include <string.h>

namespace
{
bool scripts_stopping() { return script_stopped_evt.check(); }

std::string launcher_version_text()
{
  const String *v = get_launcher_version();
  return v && !v->empty() ? std::string(v->str()) : std::string();
}

// The script's receiver of the version check; deletes itself after its one answer.
class ScriptVersionCb final : public IScriptCall
{
public:
  explicit ScriptVersionCb(const Sqbind::Object &cb) : holder(cb) {}
  // A failed check reaches the script as false, the same as "no other version". When the scripts
  // are stopping the answer is dropped, but the object is still deleted.
  void callBool(bool ok, bool value) override
  {
    if (!scripts_stopping())
    {
      if (holder.get())
        (new ScriptCbOwnerBool(holder.take(), ok && value))->queue();
      else
        logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
    }
    delete this;
  }

private:
  // Private, so the object can live only on the heap and only callBool can end it.
  ~ScriptVersionCb() = default;
  SqThreadHolder holder;
};

// Compares the service's version text with the launcher's own and passes the result to a receiver
// it does not own.
class VersionCb final : public ZvpmasterFailbackCb
{
public:
  VersionCb(const std::string &url, const zv::string_map &params, IScriptCall *receiver) :
    ZvpmasterFailbackCb(url, params, zvpmaster_hosts, zvpmaster_fallback_ip, &script_stopped_evt), receiver(receiver)
  {
    // Both limits are set in the constructor, so they are in place before the caller's send().
    maxAnswerSize = VERSION_ANSWER_MAX_SIZE;
    timeoutSec = launcher_fetch_timeout_sec;
  }
  // A series that ended without an answer or an error (it was never sent) still tells the receiver, once.
  ~VersionCb() override { tell(false, false); }

  bool verifyAnswer(const zv::bytes &) override { return true; }
  void onAnswer(const zv::bytes &body) override
  {
    const std::string local = launcher_version_text();
    // The body has no terminator of its own, so strnlen stops at the first zero byte or at the
    // body's end.
    const std::string remote =
      body.empty() ? std::string() : std::string(body.data(), strnlen(body.data(), body.size()));
    // Any difference counts as an update: local "1.0.5" against "1.0.4" gives 1, which is logged
    // as a downgrade and still answered true, while "1.02" against "1.2" gives 0 and false.
    const int cmp = compareStrVersion(local.c_str(), remote.c_str());
    if (cmp > 0)
      logmessage(LOGLEVEL_DEBUG, "Launcher downgrade offered: %s -> %s", local.c_str(), remote.c_str());
    tell(true, cmp != 0);
  }
  void onFailbackHttpError(const zv::string &, int) override { tell(false, false); }

private:
  void tell(bool ok, bool value)
  {
    // The exchange hands the pointer to one caller only, so the destructor's call after an answer
    // or an error does nothing. The receiver may delete itself in callBool and is not touched
    // afterwards.
    if (IScriptCall *r = receiver.exchange(nullptr))
      r->callBool(ok, value);
  }
  std::atomic<IScriptCall *> receiver;
};

const char *localized(const char *key)
{
  LocalizedTextEntry *entry = get_localized_text_id(key);
  if (!entry)
    entry = get_fake_loc_for_missing_key(key);
  const char *text = entry ? get_localized_text(entry) : nullptr;
  return text ? text : key;
}

// Takes the callback out of its holder, so each holder can fire once; a later call only logs.
void queue_void(SqThreadHolder &cb)
{
  if (cb.get())
    (new ScriptCbOwnerVoid(cb.take()))->queue();
  else
    logmessage(LOGLEVEL_DEBUG, "Trying to call NULL script callback!");
}

// The inherited holder keeps the done callback, and the inherited onHttpEnd deletes the object.
class UpdateCb final : public HttpCallCb
{
public:
  UpdateCb(const Sqbind::Object &progress, const Sqbind::Object &done, const Sqbind::Object &error,
    const ZvPath &target, const ZvPath &update) :
    HttpCallCb(done), progressCb(progress), errorCb(error), targetFolder(target), updateFolder(update)
  {}

  void onHttpProgress(const zv::string &, int percent) override
  {
    // Only a changed percent is queued. As lastPercent starts at 0, a first report of 0 is not
    // passed on.
    if (scripts_stopping() || percent == lastPercent)
      return;
    (new ScriptCbCalleeInt(progressCb.get(), percent, true))->queue();
    lastPercent = percent;
  }

  void onHttpResponse(const zv::string &, const zv::bytes &body) override
  {
    if (scripts_stopping())
      return;
    if (body.empty())
      return fail("Launcher update package is empty");
    // The self-updater applies what is stored here: only a package signed by the maker is kept.
    if (!zipsign_check_mem(body))
      return fail("Launcher update package is not signed");
    // The package gets a new name for each download, so a leftover that could not be removed is
    // unlikely to be in the way.
    const ZvPath package = ZvPath(updateFolder).append(launcher_update_package_name());
    if (!ZvFs::saveFile(package, body))
    {
      String text;
      text.printf(0, localized("zovix/err_save_file"), package.c_str());
      showError(text.str(), localized("zovix/launcher_upd_caption"));
      return fail("Couldn't save the launcher update package");
    }
    // This command line is written to the log only; nothing here starts the package.
    String params;
    params.printf(0, "/DIR=\"%s\" /SILENT", targetFolder.c_str());
    logmessage(LOGLEVEL_DEBUG, "Full updater command line: %s %s", package.c_str(), params.str());
    debug_flush(false);
    // Reached only when the file has been saved, so the script can rely on the package being in
    // place when done is called.
    queue_void(holder);
  }

  void onHttpError(const zv::string &, int code) override
  {
    if (scripts_stopping())
      return;
    logmessage(LOGLEVEL_DEBUG, "Update error %d (%s)", code, curl_easy_strerror(CURLcode(code)));
    queue_void(errorCb);
  }

private:
  void fail(const char *why)
  {
    logmessage(LOGLEVEL_DEBUG, "%s", why);
    queue_void(errorCb);
  }
  // The box is a window's: shown from the main thread.
  static void showError(const char *text, const char *caption)
  {
    // The texts are copied into the action because it runs later, when the caller's strings are
    // gone.
    add_delayed_action(make_delayed_action([t = std::string(text), c = std::string(caption)] {
      AppWindow::errorMessage(t.c_str(), c.c_str());
    }));
  }

  // Lent to the progress calls; released on the main thread after the request.
  SqThreadHolder progressCb;
  SqThreadHolder errorCb;
  ZvPath targetFolder;
  ZvPath updateFolder;
  int32_t lastPercent = 0;
};

// Empties the update folder (files only, links themselves, nothing outside it) or makes it; the temporary
// folder when it cannot be made.
ZvPath prepare_update_folder(const ZvPath &folder)
{
  if (ZvFs::isDir(folder) && !ZvFs::isSymlink(folder))
  {
    // A file that cannot be removed is logged and left; the folder is used all the same.
    for (const ZvPath &f : ZvFs::findFilesNoFollow(folder, "*", true))
      if (!ZvFs::removeFile(f))
        logmessage(LOGLEVEL_DEBUG, "Couldn't remove file %s", f.c_str());
    return folder;
  }
  if (ZvFs::createDir(folder))
    return folder;
  const ZvPath temp = ZvFs::getTempDir();
  logmessage(LOGLEVEL_DEBUG, "Couldn't create folder %s, using temp folder %s", folder.c_str(), temp.c_str());
  return temp;
}
} // namespace

std::string launcher_update_package_name()
{
  char letters[9] = {};
  for (int i = 0; i < 8; i++)
  {
    uint32_t r = 0;
    // If no random bytes can be had the letter becomes 'A', and the name is still valid.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&r), sizeof(r)) != 1)
      r = 0;
    // Scales the 32-bit number to a letter: 2147483648 gives 12.5, cut to 12, which is 'M'.
    letters[i] = char('A' + int(float(r) * 25.f / 4294967296.f));
  }
  char name[512];
  snprintf(name, sizeof(name), "%s_%s_upd%s.exe", app_id.c_str(), launcher_version_text().c_str(), letters);
  return name;
}

int32_t check_launcher_update(IScriptCall *receiver)
{
  SyncScriptCall sync;
  // Decided before receiver is pointed at the local object, since after that it is never null.
  const bool wait = !receiver;
  if (wait)
    receiver = &sync;
  zv::string_map params;
  params["app_id"] = app_id.c_str();
  params["ver"] = launcher_version_text();
  (new VersionCb(zvpmaster_url + "/launcher/version.php", params, receiver))->send();
  if (!wait)
    return 0;
  // sync lives on this stack, so the function must not return before the answer. The wait has no
  // limit of its own; it ends because VersionCb also tells the receiver from its destructor.
  sync.done.wait(-1);
  return sync.result;
}

void launcher_system::checkLauncherUpdates(const Sqbind::Object &callback)
{
  // Without a script machine there is nobody to answer, so no request is made.
  if (!callback.GetVM())
    return;
  check_launcher_update(new ScriptVersionCb(callback));
}

void launcher_system::updateLauncher(const char *folder, const Sqbind::Object &progress, const Sqbind::Object &done,
  const Sqbind::Object &error)
{
  // The error callback is not required: without one, a failure is only logged by queue_void. A
  // missing folder, progress or done ends the call with no callback at all.
  if (!folder || !*folder || !progress.GetVM() || !done.GetVM())
    return;
  zv::string_map params;
  params["app_id"] = app_id.c_str();
  params["consist"] = "1";
  const ZvPath target(folder);
  const ZvPath update = prepare_update_folder(ZvPath(target).append("launcher_upd"));
  auto *cb = new UpdateCb(progress, done, error, target, update);
  auto *request = new ZvpmasterGetFile(3, zv::string_vector(zvpmaster_hosts.begin(), zvpmaster_hosts.end()),
    zvpmaster_fallback_ip);
  request->maxFileSize = LAUNCHER_PACKAGE_MAX_SIZE;
  if (!request->get(zvpmaster_url + "/launcher/update.php", params, cb))
  {
    // The request did not start, so both objects are freed here. After a successful start neither
    // pointer is used again, as the callback deletes itself when the request ends.
    delete request;
    delete cb;
  }
}

void launcher_system::restartLauncher()
{
  request_restart_application();
  launcher_seams.window.exit(0);
}

bool launcher_system::selfUpdateFallback() { return selfupdate_fallback; }

// Returns the stored text itself, not a copy, and "" rather than null when the version is unknown.
const char *launcher_system::getLauncherVersion()
{
  const String *v = get_launcher_version();
  return v && !v->empty() ? v->str() : "";
}
