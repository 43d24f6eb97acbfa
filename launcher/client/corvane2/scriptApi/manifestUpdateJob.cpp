// The manifest update job of a download project: on a job thread it fetches the current manifest from the
// session, checks and saves it, mounts its zip sections and rebuilds the game's resource packs from the
// header images it carries, reporting states 7 to 11, whole percents, done or one error to the scripts.
#include "manifestUpdateJob.h"
#include "zvpSignCheck.h"
#include "downloaderProject.h"
#include "filesStatusBlk.h"
#include "zvdownloadModule.h"
#include <launcherGlobals.h>
#include <resUpdate.h>
#include <debug/tmv_log.h>
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2Session/izovix2_itemProc.h>
#include <zovix2Session/izovix2_results.h>
#include <zovix2Session/izovix2_session.h>
#include <zvd_fileUtils.h>
#include <string.h>
#include <unordered_set>

namespace
{
// The longest the job waits for the downloader's list of changed files; then it patches without one.
constexpr int OLD_FILES_WAIT_MS = 300 * 1000;

bool has_pad_attr(const ZvParserVal &file)
{
  const ZvParserVal &attr = file.at("attr");
  if (!attr.isString())
    return false;
  for (char c : attr.t())
    if (c == 'p')
      return true;
  return false;
}

// One path component, as the safe join reads it: backslashes separate too; ".." and NUL are refused, and a
// leading '/' or '~' (an empty first piece stands for a leading separator).
bool component_ok(const ZvParserVal::Bytes &c, bool first)
{
  size_t start = 0;
  for (size_t i = 0; i <= c.size(); i++)
    if (i == c.size() || c[i] == '\\' || c[i] == '/')
    {
      const size_t n = i - start;
      if (n == 2 && c[start] == '.' && c[start + 1] == '.')
        return false;
      if (first && start == 0 && (n == 0 ? i < c.size() : c[0] == '~'))
        return false;
      start = i + 1;
    }
  return memchr(c.data(), 0, c.size()) == nullptr;
}

// A file entry's path as text, for the log.
zv::string path_text(const ZvParserVal &path)
{
  zv::string text;
  if (path.isList())
    for (const ZvParserVal &c : path.l())
      text += (text.empty() ? "" : "/") + c.s();
  return text;
}

// The folder part of a file entry's path (its components but the last, joined by '/'); false for a path that
// is no list of texts or that the safe join refuses.
bool entry_folder(const ZvParserVal &path, zv::string &folder)
{
  if (!path.isList() || path.l().empty())
    return false;
  folder.clear();
  const ZvParserVal::Array &parts = path.l();
  for (size_t i = 0; i < parts.size(); i++)
  {
    if (!parts[i].isString() || !component_ok(parts[i].t(), i == 0))
      return false;
    if (i + 1 == parts.size())
      break;
    if (!folder.empty())
      folder += '/';
    folder.append(parts[i].t().begin(), parts[i].t().end());
  }
  return true;
}

class DownloadZvp final : public DownloaderProject::AsyncAction, public IGameResPatchProgressBar
{
public:
  DownloadZvp(DownloaderProject *p, const std::string &tag, const std::string &project, const ZvPath &zvp_path,
    const Sqbind::Object &progress, const Sqbind::Object &done, const Sqbind::Object &error, const Sqbind::Object &state) :
    AsyncAction("Download zvp", p), tag(tag), projectName(project), zvpPath(zvp_path)
  {
    hold(progressCb, progress);
    hold(doneCb, done);
    hold(errorCb, error);
    hold(stateCb, state);
  }
  ~DownloadZvp() override
  {
    stopEvent.set();
    wait(0xFFFFFFFFu);
  }

  void action() override;

  void setStage(int stage) override { borrowInt(project->stateCb, stage + 8, false); }
  void setPromilleDone(int promille) override
  {
    const int32_t percent = int32_t(float(promille) * 0.1f);
    if (project->lastPercent.exchange(percent) != percent)
      borrowInt(project->progressCb, percent, true);
  }
  bool isCancelled() override { return stopped(); }
  bool ignoreResFile(const char *name) override
  {
    if (changedResFiles.empty() || !name || !*name)
      return false;
    return changedResFiles.count(ZvPath(name)) == 0;
  }

private:
  static void hold(std::unique_ptr<SqThreadHolder> &h, const Sqbind::Object &cb)
  {
    if (cb.GetType() == OT_CLOSURE)
      h = std::make_unique<SqThreadHolder>(cb);
  }
  bool stopped() const { return stopEvent.check(); }
  // The project keeps the same callbacks while the job runs (every new operation stops it first).
  static void borrowInt(const SqMainHolder &h, int value, bool replaceable)
  {
    if (h.get())
      (new ScriptCbCalleeInt(h.get(), value, replaceable))->queue();
  }
  template <class Call, class... A>
  static void take(std::unique_ptr<SqThreadHolder> &h, const A &...args)
  {
    if (!h || !h->get())
    {
      logdbg("Trying to call NULL script callback!");
      return;
    }
    (new Call(h->take(), args...))->queue();
  }
  void fail(int code) { take<ScriptCbOwnerInt>(errorCb, code); }
  bool fetch(zv::bytes &bytes);
  bool processZvp(const zv::bytes &bytes);
  void patch();

  std::string tag, projectName;
  ZvPath zvpPath;
  ZvpPatchPlan plan;
  ZvPathSet changedResFiles;
  std::unique_ptr<SqThreadHolder> progressCb, doneCb, errorCb, stateCb;
};

bool DownloadZvp::fetch(zv::bytes &bytes)
{
  IZovix2ItemProc *item = zovix2 ? zovix2->item() : nullptr;
  IZovix2Binary *result = nullptr;
  Zovix2Status st = ZOVIX2_FAILED;
  if (item)
    st = tag.empty() ? item->getCurrentZvpSync(projectName.c_str(), &result)
                     : item->getTagCurrentZvpSync(projectName.c_str(), tag.c_str(), &result);
  if (st != ZOVIX2_OK)
  {
    logdbg("Couldn't perform zovix2 action, status %d", int(st));
    result = nullptr;
  }
  if (!result)
  {
    if (!stopped())
    {
      logdbg("zvp download failed, status %d", int(st));
      fail(ZV2_ERROR_NO_ZVP_DOWNLOADED);
    }
    return false;
  }
  if (result->size() && result->data())
    bytes.assign(result->data(), result->data() + result->size());
  result->free();
  return true;
}

bool DownloadZvp::processZvp(const zv::bytes &bytes)
{
  if (stopped())
    return false;
  if (!zvp_plan_update(bytes, project->folder, project->cacheFolder, !project->cleanInstall, plan))
  {
    logdbg(".zvp file format error");
    fail(ZV2_ERROR_ZVP);
    return false;
  }
  if (plan.entries.size() || plan.blob.size())
    zvp_make_cache_tree(project->cacheFolder, plan);
  if (stopped())
    return false;
  project->cleanInstall = !ZvFs::fileExists(zvpPath);
  if (project->cleanInstall)
    logdbg("No previous .zvp file found, so it is clean install");
  // The same manifest saved again (a restart of the same version) leaves the record as the download last wrote it,
  // unless an action is left unfinished: a kill may have come before the record of that manifest was written.
  const bool pending = zvd_load_unfinished(zvpPath) != ZV2_UNFINISHED_NONE;
  bool unchanged = false;
  if (zvd_save_new_zvp(zvpPath, bytes, &unchanged))
  {
    // From here an install or update of the new version is under way: the files-status record says so (no file
    // of it complete yet) until the download writes it again, so that a restart after a kill here can tell.
    if (!unchanged || pending)
      save_new_files_status_blk(bytes, project->folder, project->getName().c_str());
    return true;
  }
  fail(ZV2_ERROR_ACCESS_RIGHTS);
  return false;
}

void DownloadZvp::patch()
{
  const ZvPath &game = project->folder;
  respatch_step = 1;
  respatch_step_cnt = int32_t(plan.entries.size());
  if (!plan.entries.empty())
  {
    for (const ZvpPatchEntry &e : plan.entries)
    {
      for (const ZvPath &f : e.folders)
      {
        const ZvPath target = ZvPath::combine(game, f.str());
        if (ZvFs::dirExists(target))
          patch_update_game_resources_mem(game.c_str(), project->cacheFolder.c_str(), e.patch.data(), int(e.patch.size()),
            f.c_str(), this, false, "grp_hdr.vromfs.bin", "resPacks.blk");
        else
          logdbg("Resource patch target %s doesn't exist", target.c_str());
        if (stopped())
          return;
      }
      respatch_step++;
    }
  }
  else if (!plan.blob.empty())
  {
    logdbg("Patching res");
    patch_update_game_resources_mem(game.c_str(), project->cacheFolder.c_str(), plan.blob.data(), int(plan.blob.size()),
      "res", this, false, "grp_hdr.vromfs.bin", "resPacks.blk");
  }
}

void DownloadZvp::action()
{
  if (stopped())
    return;
  borrowInt(project->stateCb, ZV2_STATE_DOWNLOADING_ZVP, false);
  if (stopped())
    return;
  zv::bytes bytes;
  if (!fetch(bytes) || stopped())
    return;
  if (bytes.empty() || !zvp_manifest_key_check(bytes))
  {
    fail(ZV2_ERROR_ZVP);
    return;
  }
  if (!processZvp(bytes) || stopped())
    return;

  project->oldFilesEvent.reset();
  project->zvdProject->getFilesToResPatch();
  const int got = ZvEvent::waitMultiple(stopEvent, project->oldFilesEvent, OLD_FILES_WAIT_MS);
  if (got < 0)
    logdbg("No list of changed files after %d s, patching without one", OLD_FILES_WAIT_MS / 1000);
  else if (!stopped() && project->oldFilesEvent.check())
  {
    changedResFiles = project->oldUpdateFiles;
    project->oldUpdateFiles.clear();
  }
  project->handleZipSections();
  if (stopped())
    return;
  patch();
  if (stopped())
    return;
  take<ScriptCbOwnerVoid>(doneCb);
}
} // namespace

bool zvp_plan_update(const zv::bytes &bytes, const ZvPath &gameFolder, const ZvPath &cacheFolder, bool withPatch,
  ZvpPatchPlan &plan)
{
  plan = ZvpPatchPlan();
  ZvBencode parser;
  if (bytes.empty() || !parser.decode(bytes) || !parser.root.isDict())
    return false;
  const ZvParserVal &zvp = parser.root.at("zvp");
  const ZvParserVal &project = zvp.at("project"), &version = zvp.at("version");
  if (!project.isString() || project.t().empty() || !version.isString() || version.t().empty())
    return false;

  // Every file path, and every folder a patch names, is checked before anything is made. Files come folder by
  // folder: each folder is joined once, where it leads checked below the cache folder.
  const ZvParserVal &list = parser.root.at("info").at("files");
  if (list.isList())
  {
    std::unordered_set<zv::string> checked, made;
    zv::string folder, last;
    bool lastChecked = false, lastAdded = false;
    for (const ZvParserVal &f : list.l())
    {
      if (!entry_folder(f.at("path"), folder))
      {
        ZvDebug::out("Unsafe path %s refused", path_text(f.at("path")).c_str());
        return false;
      }
      if (!lastChecked || folder != last)
      {
        ZvPath out;
        if (!folder.empty() && !checked.count(folder))
        {
          if (!zvd_safe_join(cacheFolder, folder, out))
            return false;
          checked.insert(folder);
        }
        last = folder;
        lastChecked = true;
        lastAdded = false;
      }
      if (withPatch && !lastAdded && !folder.empty() && !has_pad_attr(f))
      {
        zv::string full = cacheFolder.str() + "/" + folder;
        if (made.insert(full).second)
          plan.cacheDirs.push_back(ZvPath(full));
        lastAdded = true;
      }
    }
  }
  const ZvParserVal &r = zvp.at("respatch");
  if (r.isList())
    for (const ZvParserVal &e : r.l())
    {
      const ZvParserVal &folders = e.at("folders");
      if (!folders.isList())
        continue;
      ZvpPatchEntry entry;
      for (const ZvParserVal &f : folders.l())
      {
        if (!f.isString() || f.t().empty())
          continue;
        ZvPath target;
        if (!zvd_safe_join(gameFolder, f.s(), target))
          return false;
        entry.folders.insert(ZvPath(f.s()));
      }
      const ZvParserVal &img = e.at("patch");
      if (withPatch && img.isString() && !img.t().empty() && !entry.folders.empty())
      {
        entry.patch.assign(img.t().begin(), img.t().end());
        plan.entries.push_back(std::move(entry));
      }
    }
  plan.hasRespatch = zvp.in("respatch");
  if (!withPatch)
    plan.cacheDirs.clear();
  else if (r.isString())
    plan.blob.assign(r.t().begin(), r.t().end());
  const bool patchData = withPatch && ((r.isList() && !r.l().empty()) || (r.isString() && !r.t().empty()));
  if (!patchData)
    plan.cacheDirs.clear();
  return true;
}

bool zvp_make_cache_tree(const ZvPath &cacheFolder, const ZvpPatchPlan &plan)
{
  if (!ZvFs::dirExists(cacheFolder) && !ZvFs::createTree(cacheFolder))
  {
    ZvDebug::out("Couldn't create folder %s", cacheFolder.c_str());
    return false;
  }
  for (const ZvPath &d : plan.cacheDirs)
    if (!ZvFs::dirExists(d) && !ZvFs::createTree(d))
    {
      ZvDebug::out("Couldn't create folder %s", d.c_str());
      return false;
    }
  return true;
}

void DownloaderProject::updateZvp(const ZvPath &zvp_path, const std::string &project, const std::string &tag,
  const Sqbind::Object &progress_cb, const Sqbind::Object &done_cb, const Sqbind::Object &error_cb,
  const Sqbind::Object &state_cb)
{
  beginAction(true);
  hold_callback(progressCb, progress_cb);
  hold_callback(doneCb, done_cb);
  hold_callback(errorCb, error_cb);
  hold_callback(stateCb, state_cb);
  currentAction = ACTION_UPDATE_ZVP;
  auto *job = new DownloadZvp(this, tag, project, zvp_path, progress_cb, done_cb, error_cb, state_cb);
  asyncAction = job;
  jobPool.add(job);
}

void zvdownload_update_zvp(const char *folder, const char *name, const char *tag, const Sqbind::Object &progress,
  const Sqbind::Object &state, const Sqbind::Object &done, const Sqbind::Object &error)
{
  logdbg("Update .zvp");
  if (DownloaderProject *p = zvdownload_project(folder, name))
    p->updateZvp(getZvpPath(folder, name), name, tag ? tag : "", progress, done, error, state);
}
