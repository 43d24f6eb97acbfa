// The status server's view of the launcher's project registry proj_mgr: every registered project's downloader
// project, in the registry's order (by project name, then by game folder).
#pragma once
#include "statWebServer.h"

class RegistryProjects final : public IStatProjects
{
public:
  std::vector<IZovix2DownloaderProject *> downloaderProjects() override;
};
