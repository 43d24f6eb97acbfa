#include "testLoader.h"
#include <launcherGlobals.h>
#include <zvd_loader.h>
#include <zvd_ltSeed.h>
#include <gtest/gtest.h>

namespace launchertest
{
namespace
{
// The loader is freed once the tests are done, as the launcher frees it when it stops: its threads (the
// shared projects loader, the session's) must not be running while the process's static objects go.
class LocalLoaderEnd : public ::testing::Environment
{
public:
  void TearDown() override
  {
    if (zvload)
      zvload->free();
    zvload = nullptr;
  }
};
::testing::Environment *const local_loader_end = ::testing::AddGlobalTestEnvironment(new LocalLoaderEnd);
} // namespace

IZovix2Downloader *use_local_loader()
{
  if (!zvload)
    zvload = zvdtest::local_loader();
  return zvload;
}
} // namespace launchertest
