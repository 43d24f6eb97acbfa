// The environment of every test of this program: archive entry times are local times, so the process runs
// with TZ=UTC, and XDG_CONFIG_HOME names a folder of its own, so registering projects (which writes install
// database entries) never touches the user's configuration.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <zovix2/zv_fs.h>

namespace
{
class CheckEnvironment : public ::testing::Environment
{
public:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/zvdcfg.XXXXXX";
    if (mkdtemp(tmpl))
    {
      folder = tmpl;
      setenv("XDG_CONFIG_HOME", tmpl, 1);
    }
  }
  void TearDown() override
  {
    if (!folder.empty())
      ZvFs::removeTree(ZvPath(folder), false);
  }

private:
  std::string folder;
};

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new CheckEnvironment);
} // namespace
