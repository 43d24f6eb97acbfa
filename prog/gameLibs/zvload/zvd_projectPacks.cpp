// The project's selection of files: content packs (whole or partial), tags, pack requests found in the
// packs folder, pack sizes and priorities.
#include "zvd_fileUtils.h"
#include "zvd_packs.h"
#include "zvd_project.h"
#include "zvd_zvpParse.h"
#include <zovix2/zv_debug.h>
#include <string.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// The file names without extension of the folder's files with the extension, in path order.
zv::vector<zv::pair<ZvPath, zv::string>> pack_requests(const ZvPath &folder, const char *ext)
{
  zv::vector<zv::pair<ZvPath, zv::string>> out;
  for (const ZvPath &p : ZvFs::findFiles(folder, zv::string("*") + ext, false))
    out.emplace_back(p, p.file().noExt().str());
  return out;
}
} // namespace

void ZvdProject::setPacksFolder(const char *packs_folder)
{
  Guard g(lock);
  if (!packs_folder || !*packs_folder)
  {
    packsFolder = ZvPath();
    ZvDebug::out("Content packs list clear");
    return;
  }
  packsFolder = ZvPath::makeFullPath(gameFolder, ZvPath(packs_folder));
  // With all packs switched on, request files are not read and the selection stays as it is.
  if (enableAllPacksOn)
    return;
  // The request files replace the selection, so packs and tags enabled earlier are forgotten.
  // enablePack and enablePartialPack take the project lock again, which needs a lock that its
  // owner can re-enter.
  enabledPacks.clear();
  enabledTags.clear();
  skippedFilesLogged = false;
  ZvDebug::out("Looking for content pack requests in %s", packsFolder.c_str());
  for (const auto &rq : pack_requests(packsFolder, ".rq2"))
  {
    ZvDebug::out("Found pack request %s", rq.first.c_str());
    enablePack(rq.second.c_str());
  }
  for (const auto &rq : pack_requests(packsFolder, ".rqp"))
  {
    ZvDebug::out("Found partial pack request %s", rq.first.c_str());
    enablePartialPack(rq.second);
  }
}

void ZvdProject::enablePack(const char *pack)
{
  if (!pack || !*pack)
    return;
  Guard g(lock);
  enabledPacks.insert(pack);
  enabledTags.insert(get_pack_tag(pack));
  skippedFilesLogged = false;
  ZvDebug::out("Enable pack %s", pack);
}

void ZvdProject::enableTag(const char *tag)
{
  if (!tag || !*tag)
    return;
  Guard g(lock);
  // No pack name is stored, so doEnableAllPacks, which rebuilds the tags from pack names, drops a
  // tag set here unless an enabled pack has the same one.
  enabledTags.insert(tag);
  skippedFilesLogged = false;
  ZvDebug::out("Enable tag %s", tag);
}

void ZvdProject::enablePartialPack(const zv::string &pack)
{
  if (pack.empty())
    return;
  Guard g(lock);
  // Kept apart from enabledTags because isFileEnabled accepts these files only when they are
  // already on disk.
  partialPackTags.insert(get_pack_tag(pack.c_str()));
  skippedFilesLogged = false;
  ZvDebug::out("Enable partial pack %s", pack.c_str());
}

void ZvdProject::doEnableAllPacks()
{
  Guard g(lock);
  // Without priorities the manifest's pack list replaces the selection. With them, priority 0
  // leaves a pack out and a missing entry counts as wanted: for packs a and b with b set to 0,
  // just a is added.
  if (packPriorities.empty())
    enabledPacks = zvp.packs;
  else
    for (const zv::string &pack : zvp.packs)
    {
      auto it = packPriorities.find(pack);
      if (it == packPriorities.end() || it->second != 0)
        enabledPacks.insert(pack);
    }
  enabledTags.clear();
  skippedFilesLogged = false;
  for (const zv::string &pack : enabledPacks)
  {
    enabledTags.insert(get_pack_tag(pack.c_str()));
    ZvDebug::out("Enable pack %s", pack.c_str());
  }
}

bool ZvdProject::isFileEnabled(size_t index)
{
  Guard g(lock);
  if (index >= zvp.files.size())
    return false;
  ZvdZvp::File &f = zvp.files[index];
  const bool tagged = f.inPackTags(enabledTags);
  // A file outside the packs is wanted by default; under onlyPackFiles it needs an enabled tag.
  if (!f.inPack)
    return tagged || !onlyPackFiles;
  if (tagged)
    return true;
  if (!f.inPackTags(partialPackTags))
    return false;
  // A partially requested pack: only the files already present are kept up to date.
  if (f.packFileState == 0)
  {
    // State 0 means not looked at yet. The answer, 2 for present or 1 for absent, stays in the
    // model, so later calls skip the disk.
    const ZvPath found = get_file_path_in_game_or_cache(gameFolder, cacheFolder, f.path, nullptr);
    if (!found.empty() && ZvFs::fileExists(found))
    {
      f.packFileState = 2;
      ZvDebug::out("Additional download %s", f.path.c_str());
    }
    else
      f.packFileState = 1;
  }
  return f.packFileState == 2;
}

// A file that carries two of the tags still counts once. An unpackable file of 100 bytes that
// unpacks to 300 adds 400.
int64_t ZvdProject::packsSize(const ZvStrISet &tags, bool outside) const
{
  int64_t total = 0;
  for (const ZvdZvp::File &f : zvp.files)
    if (f.inPack ? f.inPackTags(tags) : outside)
      total += f.size + (f.unpackable ? f.unpackedSize : 0);
  return total;
}

// Doesn't load the manifest, unlike getPacksFilesSize: with an empty model the sum is 0.
int64_t ZvdProject::getPackFilesSize(const char *pack)
{
  if (!pack)
    return 0;
  Guard g(lock);
  return packsSize(ZvStrISet{get_pack_tag(pack)}, false);
}

int64_t ZvdProject::getPacksFilesSize(const char **packs, unsigned count)
{
  Guard g(lock);
  if (zvp.files.empty())
  {
    // Read before parsing, so that a manifest replaced during the parse differs from this record
    // and initZvp reloads it on a refresh.
    const int64_t size = ZvFs::getFileSize(zvpPath);
    const int64_t time = ZvFs::getFileTime(zvpPath);
    if (zvd_parse_zvp(zvpPath, zvp, ZVP_PARSE_PIECES))
    {
      loadedZvpSize = size;
      loadedZvpTime = time;
      skippedFilesLogged = false;
    }
    else
      zvp.reset();
  }
  ZvStrISet tags;
  bool outside = false;
  for (unsigned i = 0; packs && i < count; i++)
  {
    if (!packs[i])
      continue; // a hole in the host's list selects nothing
    if (strcmp(packs[i], "-") == 0)
      outside = true;
    else
      tags.insert(get_pack_tag(packs[i]));
  }
  return packsSize(tags, outside);
}

void ZvdProject::setPackPriority(const char *pack, unsigned priority)
{
  if (!pack || !*pack)
    return;
  {
    Guard g(lock);
    packPriorities[pack] = priority;
  }
  manager->onPackPriorityChanged(pack, priority);
}

void ZvdProject::useSamePacks(IZovix2DownloaderProject *other)
{
  if (!other)
    return;
  ZvdProject *o = static_cast<ZvdProject *>(other);
  if (o != this)
  {
    // Copied through locals so that the two project locks are not held together; two projects
    // copying from each other could otherwise deadlock.
    ZvStrISet packs, tags;
    {
      Guard g(o->lock);
      packs = o->enabledPacks;
      tags = o->enabledTags;
    }
    Guard g(lock);
    enabledPacks = std::move(packs);
    enabledTags = std::move(tags);
  }
  Guard g(lock);
  skippedFilesLogged = false;
}
