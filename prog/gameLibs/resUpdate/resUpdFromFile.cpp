// The patch run with the new header image read from a file.
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_fileIo.h>
#include <memory/tmv_memBase.h>
#include <osApiWrappers/tmv_files.h>

// Header images are small; a larger file is not one.
static constexpr int64_t MAX_HEADER_IMAGE_SIZE = 134217728;

// Gives -1 when the file cannot be opened, is too large, gets no memory or is read short;
// otherwise the result of patch_update_game_resources_mem.
int patch_update_game_resources(const char *root, const char *new_vromfs_fn, const char *mount,
  IGameResPatchProgressBar *bar, bool dry_run, const char *cache_fn, const char *res_list_fn)
{
  FullFileLoadCB crd(nullptr);
  crd.open(new_vromfs_fn, DF_READ);
  const int64_t len = crd.getTargetDataSize();
  logdbg("new_vromfs_fn=%s handle=%d  sz=%d\n", new_vromfs_fn, crd.isOpen() ? 1 : 0, int(len));
  if (!crd.isOpen() || len > MAX_HEADER_IMAGE_SIZE)
    return -1;
  const int size = int(len);
  // A 5-byte file gets a 16-byte block, but the patch run is still told 5.
  char *data = (char *)tmpmem->tryAlloc(size < 16 ? 16 : size);
  if (!data)
    return logerr("cannot allocate %d bytes for %s", size, new_vromfs_fn), -1;
  const bool read = crd.tryRead(data, size) == size;
  // Closed before the run starts; the image lives in data, which has to last until the run returns
  // and is freed on both outcomes.
  crd.close();
  const int result = read ? patch_update_game_resources_mem(root, nullptr, data, size, mount, bar, dry_run, cache_fn,
                              res_list_fn)
                          : -1;
  if (!read)
    logerr("cannot read %s", new_vromfs_fn);
  tmpmem->free(data);
  return result;
}
