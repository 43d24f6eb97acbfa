/*
 * Keeps the download projects in an ordered map and passes the launcher's calls on to them.
 * getProject is the one place that adds an entry, and the map owns its pointers until the
 * destructor deletes them, so callers must not. The main loop arrives through the seam functions
 * installed here during static initialisation.
 */
#include "downloaderProjectMgr.h"
#include <launcherSeams.h>
#include <zvloadStatsd.h>
#include <appWnd/appWindow.h>

DownloaderProjectMgr proj_mgr;

namespace
{
bool projects_act() { return proj_mgr.act(); }
void projects_shutdown() { proj_mgr.shutdown(); }

// The launcher's main loop and script shutdown reach the projects through their seam.
[[maybe_unused]] const bool seam_installed = [] {
  launcher_seams.projects = ProjectsSeam{projects_act, projects_shutdown};
  return true;
}();
} // namespace

DownloaderProjectMgr::~DownloaderProjectMgr()
{
  for (auto &[key, project] : projects)
    delete project;
  projects.clear();
}

DownloaderProject *DownloaderProjectMgr::getProject(const char *name, const char *folder)
{
  Key key(name ? name : "", ZvPath(folder ? folder : ""));
  auto it = projects.find(key);
  if (it != projects.end())
    return it->second;
  // The checkbox is read just once, at creation; later changes reach existing projects through
  // setSeedAfterDownload.
  const bool seed = AppWindow::isChecked("seeding_on");
  auto *project = new DownloaderProject(key.first, key.second, seed);
  projects.emplace(std::move(key), project);
  return project;
}

bool DownloaderProjectMgr::act()
{
  // act stands left of the || so that a project is still polled after an earlier one reported
  // more.
  bool more = false;
  for (auto &[key, project] : projects)
    more = project->act() || more;
  return more;
}

bool DownloaderProjectMgr::allProjectsAreDone() const
{
  for (const auto &[key, project] : projects)
  {
    const int state = project->getZvdProject()->getState();
    if (state != ZV2_STATE_UNKNOWN && state != ZV2_STATE_DONE && state != ZV2_STATE_SEEDING)
      return false;
  }
  return true;
}

void DownloaderProjectMgr::setSeedAfterDownload(bool seed)
{
  for (auto &[key, project] : projects)
    project->seedAfterDownload = seed;
}

void DownloaderProjectMgr::shutdown()
{
  // The projects stop one after another, so their waits add up.
  for (auto &[key, project] : projects)
    project->shutdown();
  stat_sender.counter("exit", 1, nullptr, 0);
}
