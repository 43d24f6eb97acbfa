// Preparing a vromfs pack for its new version: a zero region where the downloader puts the new directory, then
// the files in the new order, the bytes of unchanged ones taken from the old pack and zeros for the rest.
#include "resUpdInternal.h"
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_ioUtils.h>
#include <ioSys/tmv_vromfsPack.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <stdio.h>

using namespace resupd;

namespace
{
// The body of a pack starts behind its 16-byte header and 8-byte extended header.
constexpr int BODY_AT = 24;

int64_t align16(int64_t v) { return (v + 15) & ~int64_t(15); }

// Every parameter names a file and gives its size as a non-negative integer.
bool list_is_valid(const DataBlock &files)
{
  for (int i = 0; i < files.paramCount(); i++)
    if (files.getParamType(i) != DataBlock::TYPE_INT || files.getInt(i) < 0)
    {
      logwarn("patch_update_vromfs_pack: bad file list entry %s", files.getParamName(i));
      return false;
    }
  return true;
}

bool same_file_table(const VirtualRomFsPack &pack, const DataBlock &files)
{
  if (files.paramCount() != pack.files.size())
    return false;
  for (int i = 0; i < files.paramCount(); i++)
  {
    const int size = files.getInt(i);
    if (strcmp(files.getParamName(i), pack.files[i]) != 0 || (size != 0 && uint32_t(size) != pack.data[i].size))
      return false;
  }
  return true;
}

// The old pack's closing and unmounting, on every way out.
struct OldPack
{
  explicit OldPack(VirtualRomFsPack *p) : pack(p) {}
  VirtualRomFsPack *pack;
  char mountFolder[64] = {};
  bool mounted = false;
  ~OldPack()
  {
    if (mounted)
      remove_vromfs(pack);
    close_vromfs_pack(pack, tmpmem);
  }
  void mount()
  {
    // A mount folder of its own: no other mounted image answers these names.
    snprintf(mountFolder, sizeof(mountFolder), "@vromfs_pack_update_%p/", (void *)pack);
    add_vromfs(pack, false, mountFolder);
    mounted = true;
  }
};

struct Counts
{
  int fresh = 0, same = 0, changed = 0, unique = 0;
};

// Writes one listed file: its old bytes when the old pack holds it with that size, else zeros.
int64_t write_file(FullFileSaveCB &out, OldPack &old, const char *name, int size, Counts &c)
{
  const String path(0, "%s%s", old.mountFolder, name);
  df_handle h = df_open(path.str(), DF_READ | DF_NO_MISSING_HOOK | DF_VROM_ONLY);
  if (h && df_get_vromfs_for_file_ptr(h) != old.pack)
  {
    df_close(h);
    h = nullptr;
  }
  if (!h)
  {
    c.fresh++;
    log_verbose("new file: %s\n", name);
    write_zeros(out, size);
    return size;
  }
  int len = 0;
  const void *data = df_mmap(h, &len, 0, 0);
  if (data && len == size)
  {
    c.same++;
    out.write(data, size);
  }
  else
  {
    // Zeros of the listed size keep the later files at their offsets, also when the file cannot be mapped.
    if (data)
      log_verbose("size mismatch for %s: old size %d vs new size %d\n", name, len, size);
    c.changed++;
    write_zeros(out, size);
  }
  if (data)
    df_unmap(data, len);
  df_close(h);
  return size;
}

// Writes the new layout into `out`; throws the stream exception on a write error.
void write_layout(FullFileSaveCB &out, OldPack &old, const DataBlock &files, Counts &c)
{
  const int64_t n = files.paramCount();
  int64_t names = 0;
  for (int i = 0; i < n; i++)
    names += int64_t(strlen(files.getParamName(i))) + 1;
  const int64_t zeroRegion = align16(align16(align16(48 + 8 * n) + names) + 36 * n) + BODY_AT;
  write_zeros(out, int(zeroRegion));
  int64_t pos = zeroRegion;
  for (int i = 0; i < n; i++)
  {
    const char *name = files.getParamName(i);
    const int size = files.getInt(i);
    if (size == 0)
    {
      log_verbose("duplicate file: %s\n", name);
      continue;
    }
    c.unique++;
    pos += write_file(out, old, name, size, c);
    const int64_t padded = align16(pos - BODY_AT) + BODY_AT;
    write_zeros(out, int(padded - pos));
    pos = padded;
  }
}
} // namespace

int patch_update_vromfs_pack(const char *pack_fn, const DataBlock &files)
{
  if (!dd_file_exist(pack_fn))
    return logdbg("old vromfs pack doesn't exist at %s, skipping...", pack_fn), 0;
  VirtualRomFsPack *pack = open_vromfs_pack(pack_fn, tmpmem, DF_READ | DF_NO_MISSING_HOOK);
  if (!pack)
    return logdbg("failed to open old vromfs pack from %s\n", pack_fn), 0;
  OldPack old(pack);
  if (!list_is_valid(files))
    return -1;
  if (same_file_table(*pack, files))
    return logdbg("nothing changed in vromfs pack, skipping update\n"), 0;
  old.mount();

  const String tmp(0, "%s.tmp", pack_fn);
  Counts c;
  {
    FullFileSaveCB out(nullptr);
    if (!out.open(tmp.str(), DF_WRITE | DF_CREATE))
      return logwarn("failed to create tmp vromfs pack at %s\n", tmp.str()), -1;
    try
    {
      write_layout(out, old, files, c);
      close_written(out);
    }
    catch (const TamroException &e)
    {
      out.close();
      dd_erase(tmp.str());
      return logwarn("failed to write tmp vromfs pack at %s: %s", tmp.str(), e.message()), -1;
    }
  }
  old.mounted = false;
  remove_vromfs(pack);
  if (rename(tmp.str(), pack_fn) != 0)
  {
    dd_erase(tmp.str());
    return logwarn("failed to replace old vromfs pack with new one: %s", pack_fn), -1;
  }
  logdbg("patch_update_vromfs_pack(%s) results: new files=%d, same files=%d, changed files=%d, unique files=%d\n",
    pack_fn, c.fresh, c.same, c.changed, c.unique);
  return 1;
}
