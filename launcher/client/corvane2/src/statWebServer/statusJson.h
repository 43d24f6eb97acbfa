// The status array of the WebSocket answer: a copy of every project's state, network figures and peers taken
// on the main thread, then written as compact JSON on the server's thread.
#pragma once
#include <zvd_downloader.h>
#include <string>
#include <vector>

class IStatProjects;

struct ProjectStatus
{
  int state = 0;
  Zovix2DownloaderNetStatus net{};
  std::vector<Zovix2DownloaderPeerInfo> peers;
};

// False when a project has no downloader project (the answer is then not sent).
bool take_project_status(IStatProjects &projects, std::vector<ProjectStatus> &out);
std::string project_status_json(const std::vector<ProjectStatus> &projects);
