// Every native of the launcher's script host called with odd arguments: a wrong type, count or value is the
// script's error, and never a failed check of the engine (the launcher's assertion hook makes those fatal).
#include "testKit/headlessScript.h"
#include "testKit/testLoader.h"
#include <debug/tmv_assertCapture.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <gtest/gtest.h>

namespace
{
AssertCapture *capture = nullptr;

// "checks": failed() is how many checks have failed so far, last() the text of the last one.
void register_checks(SqModules *mgr)
{
  Sqbind::Table t(mgr->getVM());
  t.Func("failed", [] { return int(capture->conditions().size()); }).Func("last", [] { return capture->last(); });
  mgr->addNativeModule("checks", t);
}
} // namespace

TEST(OddArguments, NoNativeFailsACheckOfTheEngine)
{
  launchertest::use_local_loader();
  AssertCapture checks;
  capture = &checks;
  launchertest::HeadlessScript run;
  ASSERT_TRUE(run.copy(ODD_ARGUMENTS_NUT));
  ASSERT_TRUE(run.run("odd_arguments.nut", {&register_checks})) << run.report();
  EXPECT_TRUE(run.waitDone(60)) << run.report();
  EXPECT_EQ(run.notes(), std::vector<std::string>{"functions and classes true"}) << run.report();
  // Each failure names the call and the failed check.
  EXPECT_EQ(run.failures(), std::vector<std::string>{}) << run.report();
  EXPECT_EQ(checks.conditions(), std::vector<std::string>{});
  capture = nullptr;
}
