// The shared install database on disk and its in-memory index of the installations' files.
#include "zvd_installDb.h"
#include "zvd_fileUtils.h"
#include "zvd_zvp.h"
#include "zvd_zvpParse.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <algorithm>
#include <mutex>
#include <stdlib.h>

namespace
{
// The base is XDG_CONFIG_HOME when it is set and not empty, else .config under the home directory.
// With a home of /home/u and no variable the result is /home/u/.config/Orvik/downloads.
ZvPath db_folder()
{
  const char *config = getenv("XDG_CONFIG_HOME");
  ZvPath base = config && *config ? ZvPath(config) : ZvPath::combine(ZvFs::getHomeDir(), ".config");
  return ZvPath::combine(ZvPath::combine(base, "Orvik"), "downloads");
}

// Compares an index row with a bare hash, so that findFile can search by key without building a
// whole row. It must order as the index is sorted, byte-wise by hash.
struct KeyLess
{
  template <typename V>
  bool operator()(const zv::pair<zv::string, V> &a, const zv::string &b) const
  {
    return a.first < b;
  }
};
} // namespace

// The loader gets a reference to the storage and is its last member: it is built after the index
// and the lock, and destroyed, thread included, before them.
ZvdStorage::ZvdStorage() : dbFolder(db_folder()), loader(*this)
{
  if (!ZvFs::dirExists(dbFolder))
    ZvFs::createTree(dbFolder);
  ZvDebug::out(".zvp DB folder %s", dbFolder.c_str());
}

void ZvdStorage::registerFolder(const ZvPath &folder, const zv::string &project)
{
  if (folder.empty() || project.empty())
    return;
  // The entry's name is the SHA-1 of the folder's path, so registering the same path again finds
  // its own entry and writes nothing.
  const zv::string name = zvd_sha1_string(folder.str().data(), folder.str().size());
  const ZvPath projectFolder = ZvPath::combine(dbFolder, project);
  const ZvPath entry = ZvPath::combine(projectFolder, name);
  if (ZvFs::fileExists(entry))
    return;
  ZvBencoder tree;
  tree.root.at("folder").assign(folder.str());
  if (!ZvFs::dirExists(projectFolder) && !ZvFs::createDir(projectFolder))
  {
    ZvDebug::out("Couldn't create folder %s", projectFolder.c_str());
    return;
  }
  tree.save(entry);
}

bool ZvdStorage::loadProject(const zv::string &project)
{
  // Queued before the check, so a loader that already runs finds the project by itself. False can
  // therefore mean that no new thread was started, with the project queued all the same.
  loader.load(project);
  return loader.check() ? loader.start() : false;
}

// Only raises the event; the wait for the thread is in the loader's destructor.
void ZvdStorage::shutdown() { loader.stopEvent.set(); }

// Counts places, not hashes: one hash with two places adds 2. It takes no lock, so the caller must
// hold it.
size_t ZvdStorage::countFiles() const
{
  size_t n = 0;
  for (const auto &kv : files)
    n += kv.second.size();
  return n;
}

size_t ZvdStorage::getDbSize() const
{
  // The loader inserts while it runs: read under the lock.
  std::lock_guard<const ZvCriticalSection> g(lock);
  return countFiles();
}

// The returned index is stored in each File, so folders may only be appended, never removed or
// reordered.
size_t ZvdStorage::addFolder(const ZvPath &folder)
{
  folders.push_back(Folder{folder, zvd_is_fat32(folder)});
  return folders.size() - 1;
}

void ZvdStorage::loadProjectZvps(const zv::string &project)
{
  const ZvPath projectFolder = ZvPath::combine(dbFolder, project);
  if (!ZvFs::isDir(projectFolder))
    return;
  for (const ZvPath &entry : ZvFs::findFiles(projectFolder, "*", false))
  {
    // ".<name>.XXXXXX" is an entry that registerFolder is still writing (saved through a temporary file and
    // renamed): taking it for a dead entry would delete it under the writer.
    if (entry.file().str()[0] == '.')
      continue;
    ZvBencode decoder;
    const bool decoded = decoder.decode(entry);
    const ZvParserVal &root = decoder.root;
    const ZvParserVal &value = root.at("folder");
    // A failed decode or a value that is not a string gives an empty path, which leads to the
    // removal below.
    const ZvPath folder = decoded && value.isString() ? ZvPath(value.s()) : ZvPath();
    if (decoded && !folder.empty() && ZvFs::isDir(folder))
    {
      ZvPath manifest = ZvPath::combine(folder, project);
      manifest.setExt(".zvp");
      // Returns before the removal at the end of the loop, so a shutdown does not cost a valid
      // entry.
      if (loader.stopEvent.check())
        return;
      if (ZvFs::fileExists(manifest) && addZvp(folder, manifest))
        continue;
    }
    ZvDebug::out("Folder %s from %s doesn't exist or have no proper .zvp file", folder.c_str(), entry.c_str());
    ZvFs::removeFile(entry);
  }
}

// False makes the caller delete the entry, so it is kept for a manifest that does not parse. The
// manifest is read before the lock is taken, so findFile does not wait for the parsing.
bool ZvdStorage::addZvp(const ZvPath &folder, const ZvPath &manifest)
{
  ZvdZvp model;
  if (!zvd_parse_zvp(manifest, model, 0))
    return false;
  // Stopping is no fault of the manifest: true, with nothing added, keeps the entry on disk.
  if (loader.stopEvent.check())
    return true;
  std::lock_guard<const ZvCriticalSection> g(lock);
  const size_t before = countFiles();
  const uint64_t index = addFolder(folder);

  // The manifest's records sorted by hash (manifest order kept within a hash, so the first record of a path
  // stays), then merged into the sorted index in one pass instead of one insertion per file.
  zv::vector<zv::pair<zv::string, File>> added;
  added.reserve(model.files.size());
  for (const ZvdZvp::File &f : model.files)
    added.push_back({f.hash, File{index, f.path, f.mtime}});
  // File's order ignores mtime, so two records of one path tie: with times 10 and 20 in manifest
  // order, 10 stays first and 20 is dropped in the merge.
  std::stable_sort(added.begin(), added.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });

  decltype(files) merged;
  merged.reserve(files.size() + added.size());
  auto old = files.begin();
  // Each round handles one hash. With b, d in the index and a, b, b, e added, the rounds are a, b
  // and e, and the result is a, b, d, e.
  for (size_t k = 0; k < added.size();)
  {
    // The reference holds through the round because only the second half of each added pair is
    // moved from.
    const zv::string &hash = added[k].first;
    while (old != files.end() && old->first < hash)
      merged.push_back(std::move(*old++));
    if (old != files.end() && old->first == hash)
      merged.push_back(std::move(*old++));
    else
      merged.push_back({hash, {}});
    zv::vector<File> &places = merged.back().second;
    for (; k < added.size() && added[k].first == hash; k++)
    {
      // The new folder has the highest index, so its places land behind those of earlier folders;
      // an equal place is skipped.
      auto at = std::lower_bound(places.begin(), places.end(), added[k].second);
      if (at == places.end() || added[k].second < *at)
        places.insert(at, std::move(added[k].second));
    }
  }
  for (; old != files.end(); ++old)
    merged.push_back(std::move(*old));
  files = std::move(merged);

  const size_t after = countFiles();
  if (after != before)
    ZvDebug::out("Registered %zu files from %s", after - before, manifest.c_str());
  return true;
}

ZvPath ZvdStorage::findFile(const zv::string &hash, const ZvPath &excludeFolder, uint64_t size) const
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  auto it = std::lower_bound(files.begin(), files.end(), hash, KeyLess{});
  if (it == files.end() || it->first != hash)
    return ZvPath();
  // The first place that still matches its manifest by size and time wins; the content is not
  // hashed again.
  for (const File &r : it->second)
  {
    if (r.folder >= folders.size() || folders[r.folder].path == excludeFolder)
      continue;
    const Folder &folder = folders[r.folder];
    const ZvPath candidate = ZvPath::combine(folder.path, r.path.str());
    const int64_t found = ZvFs::getFileSize(candidate);
    // The sign is tested before the cast, which would turn -1 into a huge size. FAT32 keeps write
    // times in two-second steps, hence the folder's flag.
    if (found >= 0 && uint64_t(found) == size &&
        zvd_compare_file_time(r.mtime, ZvFs::getFileTime(candidate), folder.fat32))
      return candidate;
  }
  return ZvPath();
}

ZvdStorage::ProjectLoader::ProjectLoader(ZvdStorage &storage) : ZvBetterThread("Shared projects loader"), storage(storage)
{}

// The thread uses the queue and the storage, so both must stay until it has reported its end.
ZvdStorage::ProjectLoader::~ProjectLoader()
{
  stopEvent.set();
  doneEvent.wait(-1);
}

void ZvdStorage::ProjectLoader::load(const zv::string &project)
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  queue.push_back(project);
  queued++;
}

void ZvdStorage::ProjectLoader::action()
{
  while (!stopEvent.check())
  {
    zv::string project;
    {
      // This is the loader's own lock, not the storage's, and it is released before the loading,
      // so load can queue more projects meanwhile.
      std::lock_guard<const ZvCriticalSection> g(lock);
      if (!queue.empty())
      {
        project = std::move(queue.front());
        queue.pop_front();
        queued--;
      }
    }
    if (project.empty())
    {
      stopEvent.wait(100); // an idle pass: ends at once when the storage shuts down
      continue;
    }
    storage.loadProjectZvps(project);
  }
}
