// The registry of the launcher's download projects, one per pair of project name and game folder, created on
// first use and owned until the process ends. The main loop drains the downloader's queued messages of every
// project through act; the script host's shutdown calls shutdown. Main thread only.
#pragma once
#include "downloaderProject.h"
#include <zovix2/zv_path.h>
#include <map>
#include <string>
#include <utility>

class DownloaderProjectMgr
{
public:
  DownloaderProjectMgr() = default;
  ~DownloaderProjectMgr();
  DownloaderProjectMgr(const DownloaderProjectMgr &) = delete;
  DownloaderProjectMgr &operator=(const DownloaderProjectMgr &) = delete;

  // The project of (name, folder); a new one takes its seeding from the page's "seeding_on" checkbox.
  DownloaderProject *getProject(const char *name, const char *folder);
  // One poll of every project in key order; true when any has messages left.
  bool act();
  // True when every project's downloader state is 0, 5 or 6.
  bool allProjectsAreDone() const;
  void setSeedAfterDownload(bool seed);
  void shutdown();
  size_t count() const { return projects.size(); }
  // Calls f(const DownloaderProject &) for every project in key order.
  template <typename F>
  void forEachProject(F &&f) const
  {
    for (const auto &[key, project] : projects)
    {
      const DownloaderProject &p = *project;
      f(p);
    }
  }

private:
  using Key = std::pair<std::string, ZvPath>;
  std::map<Key, DownloaderProject *> projects;
};

extern DownloaderProjectMgr proj_mgr;
