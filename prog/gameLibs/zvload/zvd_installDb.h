// The shared install database: one bencoded entry per installation folder under the user's configuration
// folder, and an in-memory index from content hash to the places of files with that content, built by a
// background thread from the manifests of the registered installations.
#pragma once
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_thread.h>
#include <zovix2/zv_types.h>

class ZvdStorage
{
public:
  struct Folder
  {
    ZvPath path;
    bool fat32 = false;
  };

  struct File
  {
    uint64_t folder = 0; // index into the folders
    ZvPath path;         // relative to the folder, as its manifest names it
    int64_t mtime = 0;   // as its manifest records it
    bool operator<(const File &o) const { return folder != o.folder ? folder < o.folder : path < o.path; }
  };

  // Loads the queued projects' installations, one after the other, until the storage shuts down.
  class ProjectLoader : public ZvBetterThread
  {
  public:
    explicit ProjectLoader(ZvdStorage &storage);
    ~ProjectLoader() override;
    void load(const zv::string &project);
    void action() override;

  private:
    ZvdStorage &storage;
    zv::deque<zv::string> queue;
    size_t queued = 0;
    ZvCriticalSection lock;
  };

  ZvdStorage();
  ZvdStorage(const ZvdStorage &) = delete;
  ZvdStorage &operator=(const ZvdStorage &) = delete;

  // Writes the folder's entry for the project unless it exists.
  void registerFolder(const ZvPath &folder, const zv::string &project);
  // Queues the project's installations for loading; starts the loader when it does not run.
  bool loadProject(const zv::string &project);
  // A file of that content and size in another installation than excludeFolder, or an empty path.
  ZvPath findFile(const zv::string &hash, const ZvPath &excludeFolder, uint64_t size) const;
  size_t getDbSize() const;
  void shutdown();

  // With the lock held.
  size_t addFolder(const ZvPath &folder);
  bool addZvp(const ZvPath &folder, const ZvPath &manifest);
  void loadProjectZvps(const zv::string &project);

  const ZvPath &getDbFolder() const { return dbFolder; }

private:
  size_t countFiles() const;

  ZvPath dbFolder;
  zv::vector<Folder> folders;
  // Content hash → its places, both sorted: keys byte-wise, places by folder then path.
  zv::vector<zv::pair<zv::string, zv::vector<File>>> files;
  mutable ZvCriticalSection lock;
  ProjectLoader loader;
};
