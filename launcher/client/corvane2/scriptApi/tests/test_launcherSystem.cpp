// "launcher.system" over the module manager's fixture: its constants in the module and the constant table, each
// function in the module and the root table, and the answers that are fixed on this platform.
#include <launcherGlobals.h>
#include <launcherSystem.h>
#include <modules_fixture.h>
#include <gtest/gtest.h>

namespace
{
class LauncherSystem : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    savedId = app_id, savedSuffix = release_suffix;
  }
  void TearDown() override
  {
    app_id = savedId, release_suffix = savedSuffix;
    background_tray = false;
    ModulesFixture::TearDown();
  }
  std::string run(const std::string &body)
  {
    SqModules &m = useMemory({{"main", body}});
    register_launcher_system_module(&m);
    std::string result = require("main");
    if (result.rfind("error: ", 0) == 0)
      result += "\n" + takeErrors();
    return result;
  }
  zv::string savedId, savedSuffix;
};
} // namespace

TEST_F(LauncherSystem, ConstantsInTheModuleAndAsGlobalConstants)
{
  const char *names = "[\"SW_SHOWNORMAL\", \"SW_SHOWMAXIMIZED\", \"SW_SHOWMINIMIZED\", \"platformWindows\", "
                      "\"platformMac\", \"platformLinux\", \"MOUNT_FAIL\", \"MOUNT_LOCAL\", \"MOUNT_UPDATE\"]";
  // Without a require the constants are there; with it the module holds the same values.
  EXPECT_EQ(run("return [SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, platformWindows, platformMac,"
                " platformLinux, MOUNT_FAIL, MOUNT_LOCAL, MOUNT_UPDATE, SW_SHOWMAXIMIZED == SW_SHOWNORMAL]"),
    "[0, 0, 0, 0, 0, 1, 0, 1, 2, true]");
  EXPECT_EQ(run(std::string("let s = require(\"launcher.system\")\nreturn ") + names +
                ".map(@(n) s[n] == getconsttable()[n] && typeof s[n] == \"integer\").reduce(@(a, b) a && b)"),
    "true");
}

// Each function of the module answers the same under both bindings.
TEST_F(LauncherSystem, FixedAnswersUnderBothBindings)
{
  app_id = "tamro_launcher_beta";
  release_suffix = "_beta";
  struct
  {
    const char *call; // "F" stands for the function, called from the module and from the root table
    const char *result;
  } cases[] = {
    {"F()", "false"},
    {"F(true)", "null"},
    {"F()", "null"},
    {"F(\"/bin/true\", \"\", \"/\", true, @() ::called <- true)", "false"},
    {"F()", "true"},
    {"F()", "false"},
    {"F(@() ::called <- true)", "null"},
    {"F()", "\"en\""},
    {"F()", "\"\""},
    {"F(\"libc.so.6\", \"printf\")", "false"},
    {"F()", "\"tamro_launcher_beta\""},
    {"F()", "\"_beta\""},
    {"F(0)", "null"},
    {"F()", "false"},
    {"F(true, \"a\", \"b\", \"c\", \"d\", @() ::called <- true)", "null"},
    {"F()", "false"},
    {"F(\"name\")", "null"},
    {"F(true)", "null"},
    {"F()", "null"},
  };
  const char *names[] = {"getUninstallGameFlag", "setRunMinimizedToTray", "flushDebugFile",
    "executeProcessAndWaitAsync", "haveSSE41", "isNvidia", "getGpuInfo", "getSystemLang", "getSystemSubLang",
    "dllExportExist", "getLauncherId", "getReleaseSuffix", "sleep", "isBackground", "enableBgUpdate",
    "bgUpdateWasUsed", "uninstallBgUpdate", "setAutoexecution", "backgroundComplete"};
  static_assert(std::size(names) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++)
  {
    SCOPED_TRACE(names[i]);
    std::string call = cases[i].call;
    const std::string mod = "s." + call.replace(0, 1, names[i]);
    const std::string root = "::" + call;
    EXPECT_EQ(run("getroottable().called <- false\nlet s = require(\"launcher.system\")\nreturn [" + mod + ", " +
                  root + ", ::called]"),
      std::string("[") + cases[i].result + ", " + cases[i].result + ", false]");
  }
  EXPECT_TRUE(background_tray);
  EXPECT_EQ(run("::setRunMinimizedToTray(false)\nreturn ::getUninstallGameFlag()"), "false");
  EXPECT_FALSE(background_tray);
}

TEST_F(LauncherSystem, ArgumentCountsAndTypesAreChecked)
{
  const std::string wrongCount = run("return ::sleep()");
  EXPECT_EQ(wrongCount.rfind("error: ", 0), 0u) << wrongCount;
  const std::string wrongType = run("return ::dllExportExist(1, \"x\")");
  EXPECT_NE(wrongType.find("Wrong argument type, expected"), std::string::npos) << wrongType;
}
