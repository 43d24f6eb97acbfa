// What every action shares: loading the manifest, choosing its files, and the walk over a zip archive.
#include "zvd_fileUtils.h"
#include "zvd_project.h"
#include <zovix2/zv_debug.h>
#include <mutex>

// The manifest must be loaded first, since enabling packs and choosing files work on its model. On
// false the action manager reports ZV2_ERROR_ZVP and deletes the action without running it.
bool ZvdProject::Action::init()
{
  if (!project.initZvp(ZVP_REFRESH))
    return false;
  if (project.allPacksOn())
    project.doEnableAllPacks();
  return initFilesOfInterest();
}

// Sets one bit for each manifest file this action should handle, indexed as in the model's files.
// Skipped files are logged by the first selection that succeeds; later ones in the same project
// stay quiet.
bool ZvdProject::Action::initFilesOfInterest()
{
  std::lock_guard<const ZvCriticalSection> g(project.getLock());
  const ZvdZvp &zvp = project.getModel();
  filesOfInterest.reset(zvp.files.size());
  if (project.onlyChangedFilesOn())
  {
    // This takes the project lock a second time on the same thread, so the lock has to be
    // recursive.
    if (!diffFromOldZvp(filesOfInterest, nullptr) || stopEvent.check())
      return false;
    if (!project.skippedFilesLogged)
      for (size_t i = 0; i < zvp.files.size(); i++)
        if (!filesOfInterest.test(i))
          ZvDebug::out("Skipped file %s", zvp.files[i].path.c_str());
    project.skippedFilesLogged = true;
    return true;
  }
  for (size_t i = 0; i < zvp.files.size(); i++)
  {
    if (project.isFileEnabled(i))
      filesOfInterest.set(i);
    else if (!project.skippedFilesLogged)
      ZvDebug::out("Skipped file %s", zvp.files[i].path.c_str());
  }
  project.skippedFilesLogged = true;
  return true;
}

// Marks the enabled files that are new or have another hash than in the old manifest. If a, b and
// c are enabled and the old manifest has the same a and a different b, the bits of b and c are
// set. Files found only in the old manifest are ignored. A caller that passes older also gets the
// old manifest itself.
bool ZvdProject::Action::diffFromOldZvp(ZvdBitset &changed, ZvdZvp *older) const
{
  std::lock_guard<const ZvCriticalSection> g(project.getLock());
  const ZvdZvp &zvp = project.getModel();
  changed.reset(zvp.files.size());
  ZvdZvp scratch;
  ZvdZvp &old = older ? *older : scratch;
  if (!project.loadOldZvp(old) || stopEvent.check())
    return false;
  zv::map<ZvPath, size_t> current;
  for (size_t i = 0; i < zvp.files.size(); i++)
    if (project.isFileEnabled(i))
      current[zvp.files[i].path] = i;
  if (stopEvent.check())
    return false;
  for (const ZvdZvp::File &f : old.files)
  {
    auto it = current.find(f.path);
    if (it != current.end() && zvp.files[it->second].hash == f.hash)
      current.erase(it);
  }
  for (const auto &kv : current)
    changed.set(kv.second);
  return true;
}

// The default refuses, so an action that walks archives must override this or processZip stops at
// the first entry that has data.
bool ZvdProject::Action::onZipFile(const ZvZipFileHandle &, const ZvPath &, const zip_stat_t &,
  IZovix2DownloaderProjectCB::UnpackType)
{
  return false;
}

ZvPath ZvdProject::Action::entryTarget(const ZvPath &, const ZvPath &target, const char *entryName,
  IZovix2DownloaderProjectCB::UnpackType type)
{
  IZovix2String *translated = project.onFileUnpack(target, ZvPath(entryName), type);
  if (!translated)
    return target;
  // The text is copied before free, as the string belongs to the translated object.
  const zv::string text(translated->string() ? translated->string() : "");
  ZvDebug::out("%s translated to %s", target.c_str(), text.c_str());
  translated->free();
  return ZvPath(text);
}

// Hands the archive's entries to onZipFile in index order. False means a stop, an unreadable
// archive, a rejected name or a refusal by onZipFile; entries handled before that are not undone.
// Only the last two add a path to the error description.
bool ZvdProject::Action::processZip(const ZvPath &zipPath, IZovix2DownloaderProjectCB::UnpackType type)
{
  if (stopEvent.check())
    return false;
  project.clearErrorDescription();
  ZvDebug::out("Processing %s...", zipPath.c_str());
  int err = 0;
  ZvZipHandle zip(zip_open(zipPath.c_str(), ZIP_RDONLY, &err));
  if (!zip)
  {
    ZvDebug::out("Couldn't open %s, error %d", zipPath.c_str(), err);
    return false;
  }
  if (stopEvent.check())
    return false;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  ZvDebug::out("%lld files in %s", (long long)count, zipPath.file().c_str());
  const ZvPath folder = zipPath.base();
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0)
    {
      ZvDebug::out("Couldn't read %s due to: %s", zipPath.c_str(), zip_strerror(zip.get()));
      return false;
    }
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !st.name)
      continue;
    if (stopEvent.check())
      return false;
    // Skips folder entries, which have no data, but empty files as well: onZipFile does not see
    // either.
    if (st.size == 0)
      continue;
    ZvZipFileHandle entry(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
    if (!entry)
    {
      zip_error_t *ze = zip_get_error(zip.get());
      ZvDebug::out("Couldn't open file %s in %s. Error %d (%s)", st.name, zipPath.c_str(), zip_error_code_zip(ze),
        zip_strerror(zip.get()));
      return false;
    }
    // Entry names are outside data: they must stay below the archive's folder (no absolute names, no "..",
    // no way out through a link).
    ZvPath target;
    if (!zvd_safe_join(folder, st.name, target))
    {
      project.errorDescription() += "\n";
      project.errorDescription() += ZvPath::combine(folder, st.name).str();
      return false;
    }
    // The host's callback is not called once a stop is requested, and the check after it catches a
    // stop that came while it ran.
    if (!stopEvent.check())
      target = entryTarget(zipPath, target, st.name, type);
    if (stopEvent.check())
      return false;
    if (!onZipFile(entry, target, st, type))
    {
      ZvDebug::out("Stop processing %s", zipPath.c_str());
      project.errorDescription() += "\n";
      project.errorDescription() += target.str();
      return false;
    }
  }
  ZvDebug::out("%s done", zipPath.c_str());
  return true;
}
