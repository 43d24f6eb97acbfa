// The download action's preparation of the folder: writable files, the files the host added with their pack
// requests, and the removal of files that only older manifests name.
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include "zvd_packs.h"
#include "zvd_zvpParse.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_sysHandle.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using Guard = std::lock_guard<const ZvCriticalSection>;

// Brings the files on disk in line with the manifest before the torrent starts. Write protection
// is lifted, files the host asked for are merged into filesOfInterest with request files for their
// packs, and files that older manifests name but the current one doesn't are deleted along with
// the folders this empties. Paths for the first and last of these jobs are copied under the
// project lock and worked on after its release, whereas addAdditionalFiles holds the lock while it
// changes the model.
void ZvdProject::Download::removeReadOnlyFromFiles() const
{
  zv::vector<ZvPath> paths;
  {
    Guard g(project.getLock());
    for (const ZvdZvp::File &f : project.getModel().files)
      paths.push_back(f.path);
  }
  for (const ZvPath &p : paths)
    removeReadOnlyFromFile(getFilePathInGameOrCache(p));
}

void ZvdProject::Download::removeReadOnlyFromFile(const ZvPath &file) const
{
  if (!ZvFs::fileExists(file) || access(file.c_str(), W_OK) == 0)
    return;
  struct stat st;
  if (stat(file.c_str(), &st) != 0)
  {
    ZvDebug::out("Couldn't get file attributes of %s", file.c_str());
    return;
  }
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, which chmod
  // doesn't take.
  mode_t mode = st.st_mode & 07777;
  // Write permission is widened one step at a time, owner, group, others, and stops at the first
  // step that lets this process write. A file of mode 0444 owned by the current user ends at 0644;
  // 0666 is the last resort.
  for (mode_t bit : {mode_t(0200), mode_t(0020), mode_t(0002)})
  {
    mode |= bit;
    if (chmod(file.c_str(), mode) != 0)
      ZvDebug::out("Couldn't add Writable attribute to %s", file.c_str());
    if (access(file.c_str(), W_OK) == 0)
      return;
  }
  ZvDebug::out("File %s still isn't writable", file.c_str());
}

// Returns false when no new file is requested. A caller that passes a bitset gets the added files
// marked in it, and bits set there earlier are processed again.
bool ZvdProject::Download::addAdditionalFiles(ZvdBitset *added)
{
  ZvdBitset local;
  ZvdBitset &bits = added ? *added : local;
  if (!getFileIdxToAdd(bits))
    return false;
  ZvStrISet packTags;
  zv::map<zv::string, std::pair<ZvPath, ZvPath>> requests; // tag → (".rq2", ".rqp")
  const ZvPath &packsFolder = project.getPacksFolder();
  // Taken after getFileIdxToAdd, which locks for itself, and kept to the end because the model's
  // files are changed below.
  Guard g(project.getLock());
  ZvdZvp &zvp = project.getModel();
  for (size_t i = 0; i < zvp.files.size(); ++i)
  {
    if (!bits.test(i))
      continue;
    ZvdZvp::File &f = zvp.files[i];
    bool inCache = false;
    const ZvPath target = getFilePathInGameOrCache(f.path, inCache);
    if (inCache && !ZvFs::fileExists(target))
    {
      // In sparse mode this leaves an empty file at its place in the cache.
      ZvFileHandle h;
      zvd_open_file(h, target, project.isSparse(), 0, project.isSparse());
    }
    f.packFileState = 2;
    if (i < filesOfInterest.size())
      filesOfInterest.set(i);
    ZvDebug::out("Additional download %s", f.path.c_str());
    if (!f.inPack || packsFolder.empty())
      continue;
    for (const zv::string &tag : f.tags)
    {
      const char *pack = get_pack_name(tag);
      if (!pack)
        continue;
      packTags.insert(tag);
      // One entry per tag, so the request files are looked at once however many files of the pack
      // are added.
      if (requests.count(tag))
        continue;
      const ZvPath rq2(packsFolder, ZvPath(zv::string(pack) + ".rq2"));
      const ZvPath rqp(packsFolder, ZvPath(zv::string(pack) + ".rqp"));
      requests[tag] = {rq2, rqp};
      if (!ZvFs::fileExists(rq2) && !ZvFs::fileExists(rqp))
        ZvFs::saveFile(rqp, zv::string("1"));
    }
  }
  // A second pass, because whether a pack is wanted whole can be told after all new bits are in
  // filesOfInterest. For a pack of three files with two of interest, adding the third replaces
  // ".rqp" by ".rq2"; adding one of two missing files leaves ".rqp".
  for (const zv::string &tag : packTags)
  {
    const std::pair<ZvPath, ZvPath> &paths = requests[tag];
    if (ZvFs::fileExists(paths.first))
      continue;
    bool whole = true;
    for (size_t j = 0; j < zvp.files.size() && whole; ++j)
      if (zvp.files[j].tags.count(tag) && !filesOfInterest.test(j))
        whole = false;
    if (!whole || !ZvFs::saveFile(paths.first, zv::string("1")))
      continue;
    ZvDebug::out("%s created because all pack files are requested", paths.first.c_str());
    // Removed after the ".rq2" file is saved, so a failed save still leaves the pack's request on
    // disk.
    if (ZvFs::fileExists(paths.second))
      ZvFs::removeFile(paths.second);
  }
  return true;
}

// Collects first and deletes last: a stop during the search, the parsing or the comparison leaves
// the folder untouched, and once deletion begins it runs to the end.
void ZvdProject::Download::removeObsoleteFiles()
{
  const ZvPath zvpPath(project.getZvpPath());
  const ZvPath &game = project.getGameFolder();
  const ZvPath &cache = project.getCacheFolder();
  ZvPathSet listed = ZvFs::findFiles(game, zvd_get_old_zvp_path(zvpPath).file().str() + "*", false);
  if (stopEvent.check())
    return;
  const ZvPath &older = project.getOldZvpPath();
  if (!older.empty() && ZvFs::fileExists(older))
    listed.insert(older);
  zv::vector<ZvdZvp> models;
  for (const ZvPath &p : listed)
  {
    models.emplace_back();
    zvd_parse_zvp(p, models.back(), 0);
    if (stopEvent.check())
      return;
  }
  ZvPathSet current, obsolete;
  {
    Guard g(project.getLock());
    for (const ZvdZvp::File &f : project.getModel().files)
      current.insert(f.path);
  }
  for (const ZvdZvp &m : models)
  {
    for (const ZvdZvp::File &f : m.files)
      if (!current.count(f.path))
        obsolete.insert(f.path);
    if (stopEvent.check())
      return;
  }
  // Folder touched → the base folder it was found under.
  zv::map<ZvPath, ZvPath> touched;
  for (const ZvPath &p : obsolete)
  {
    removeObsoleteFile(game, p, touched);
    if (!cache.empty())
      removeObsoleteFile(cache, p, touched);
  }
  // Walks backwards so that deeper folders go before their parents, then climbs from each: if a/b
  // is empty it is removed, and a too if that leaves it empty. The climb ends at a folder with
  // content, a failed removal or the base folder, which is itself kept.
  for (auto it = touched.rbegin(); it != touched.rend(); ++it)
  {
    const ZvPath &base = it->second;
    for (ZvPath folder = it->first; !folder.empty() && folder != base && base.isRootOf(folder) &&
         ZvFs::isEmptyDir(folder);
         folder = folder.base())
    {
      if (!ZvFs::removeDir(folder))
        break;
      ZvDebug::out("Removed empty folder %s", folder.c_str());
    }
  }
}

void ZvdProject::Download::removeObsoleteFile(const ZvPath &base, const ZvPath &path,
  zv::map<ZvPath, ZvPath> &touched) const
{
  // A path of an older manifest that leaves the base folder is not acted on.
  ZvPath full;
  if (!ZvPath::combineUntrusted(base, path.str(), full) || !ZvFs::fileExists(full) || !ZvFs::removeFile(full))
    return;
  ZvDebug::out("Removed obsolete file %s", full.c_str());
  // Recorded after a real deletion, so folders that were already empty for other reasons are not
  // removed.
  touched[full.base()] = base;
}
