// The module launcher.zvdownload as scripts see it, run headless by the launcher's script host.
#include "downloaderProjectMgr.h"
#include "testKit/headlessScript.h"
#include "testKit/testLoader.h"
#include <gtest/gtest.h>

using launchertest::HeadlessScript;

TEST(ZvdownloadModule, ConstantsProcessFunctionsAndBadArguments)
{
  launchertest::use_local_loader();
  HeadlessScript run;
  const size_t before = proj_mgr.count();
  ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/module_surface.nut"));
  run.setParam("folder", run.folder() + "/games");
  ASSERT_TRUE(run.run("module_surface.nut")) << run.report();
  EXPECT_TRUE(run.waitDone(10)) << run.report();
  // Only the project with a good name was made.
  EXPECT_EQ(proj_mgr.count(), before + 1);
  EXPECT_EQ(run.log.count("Wrong function parameters"), 6 * 10);
}
