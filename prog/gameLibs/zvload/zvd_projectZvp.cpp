// The project's manifest model: loading it for the actions, the older manifest, and the host's snapshot.
#include "zvd_fileUtils.h"
#include "zvd_ltDisk.h"
#include "zvd_project.h"
#include "zvd_zvpParse.h"
#include "zvd_zvpStatus.h"
#include <zovix2/zv_debug.h>
#include <mutex>

bool ZvdProject::initZvp(ZvpReset mode)
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  const int64_t size = ZvFs::getFileSize(zvpPath);
  const int64_t time = ZvFs::getFileTime(zvpPath);
  if (!zvp.files.empty())
  {
    if (mode == ZVP_KEEP)
      return true;
    if (mode != ZVP_RELOAD && size == loadedZvpSize && time == loadedZvpTime)
    {
      if (mode == ZVP_REFRESH)
        for (ZvdZvp::File &f : zvp.files)
          f.status = IZovix2ZvpFile::STATUS_UNKNOWN;
      ZvDebug::out("Using previously loaded %s", zvpPath.c_str());
      return true;
    }
    zvp.reset();
  }
  // The storage's piece map, file table and completion bits describe the model they were built from: a manifest
  // that adds, drops or resizes files would otherwise be written through the old layout.
  storage->dropTables();
  if (!zvd_parse_zvp(zvpPath, zvp, ZVP_PARSE_PIECES))
    return false;
  skippedFilesLogged = false;
  // A check's verdict belongs to the manifest it judged.
  fastCheckResult.clear();
  fastCheckExamined.clear();
  loadedZvpSize = size;
  loadedZvpTime = time;
  return true;
}

bool ZvdProject::loadOldZvp(ZvdZvp &out) const
{
  const ZvPath path = oldZvpPath.empty() ? zvd_get_old_zvp_path(zvpPath) : oldZvpPath;
  if (!ZvFs::fileExists(path))
  {
    ZvDebug::out("File %s doesn't exist", path.c_str());
    return false;
  }
  if (!zvd_parse_zvp(path, out, 0))
  {
    ZvDebug::out("Couldn't load %s", path.c_str());
    return false;
  }
  return true;
}

IZovix2Zvp *ZvdProject::getZvp()
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  if (!initZvp(ZVP_KEEP))
    return nullptr;
  ZvdZvpStatus *snapshot = new ZvdZvpStatus;
  snapshot->init(zvp);
  return snapshot;
}

void ZvdProject::setFileStatus(size_t index, int32_t status)
{
  std::lock_guard<const ZvCriticalSection> g(lock);
  if (index < zvp.files.size())
    zvp.files[index].status = status;
}
