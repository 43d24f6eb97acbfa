// A new project takes its seeding from the page's "seeding_on" checkbox of the launcher window.
#include "downloaderProjectMgr.h"
#include "testKit/testLoader.h"
#include <gtest/gtest.h>
#include <osApiWrappers/tmv_threads.h>
#include <tests/appWnd/windowFixture.h>
#include <stdlib.h>
#include <string>

TEST_F(WindowTest, NewProjectsFollowTheSeedingCheckbox)
{
  init_main_thread_id();
  launchertest::use_local_loader();
  char tmpl[] = "/tmp/seeding_on_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(load("<body><input type=checkbox id=seeding_on checked></body>"));
  ASSERT_TRUE(AppWindow::isChecked("seeding_on"));
  DownloaderProject *on = proj_mgr.getProject("seeding", (dir + "/on").c_str());
  EXPECT_TRUE(on->seedAfterDownload);
  AppWindow::uncheck("seeding_on");
  DownloaderProject *off = proj_mgr.getProject("seeding", (dir + "/off").c_str());
  EXPECT_FALSE(off->seedAfterDownload);
  // A project made before keeps what it took.
  EXPECT_TRUE(proj_mgr.getProject("seeding", (dir + "/on").c_str())->seedAfterDownload);
  proj_mgr.shutdown();
}
