/*
 * Collects the raw downloader project pointers from the registry afresh on each call, without
 * caching them.
 */
#include "registryProjects.h"
#include <downloaderProjectMgr.h>

std::vector<IZovix2DownloaderProject *> RegistryProjects::downloaderProjects()
{
  std::vector<IZovix2DownloaderProject *> out;
  out.reserve(proj_mgr.count());
  proj_mgr.forEachProject([&](const DownloaderProject &p) { out.push_back(p.getZvdProject()); });
  return out;
}
