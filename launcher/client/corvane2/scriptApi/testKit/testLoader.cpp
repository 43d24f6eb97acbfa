#include "testLoader.h"
#include <launcherGlobals.h>
#include <zvd_loader.h>
#include <zvd_ltSeed.h>

namespace launchertest
{
IZovix2Downloader *use_local_loader()
{
  if (!zvload)
    zvload = zvdtest::local_loader();
  return zvload;
}
} // namespace launchertest
