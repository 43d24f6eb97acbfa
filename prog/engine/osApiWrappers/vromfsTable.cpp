// The table of mounted read-only images: mount paths, strip prefixes and the name lookup.
#include "fileLayerInternal.h"
#include <osApiWrappers/tmv_localConv.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <ctype.h>

void (*vromfsinternal::on_vromfs_unmounted)(VirtualRomFsData *fs) = nullptr;
VirtualRomFsData *(*VirtualRomFsPack::resolve_backed_entry)(VirtualRomFsPack *, int *, int, int, const char *) = nullptr;

namespace
{

// Nested use is normal here: add_vromfs still holds one guard while rebuild_basepath_vrom_mounted
// takes another, so the lock has to stay reentrant.
struct WriteGuard
{
  WriteGuard() { VromReadHandle::lock.lockWrite(); }
  ~WriteGuard() { VromReadHandle::lock.unlockWrite(); }
};
struct ReadGuard
{
  ReadGuard() { VromReadHandle::lock.lockRead(); }
  ~ReadGuard() { VromReadHandle::lock.unlockRead(); }
};

struct StripPrefix
{
  uint16_t len, ofs;
};

constexpr int PREFIX_STORE_SIZE = 1024;

// Slots in use are packed from index 0 and the first null ends the table, so a gap would hide the
// images after it. Slot order is lookup order: of two images holding the same name, the lower
// index answers.
VirtualRomFsData *fs_slot[VROMFS_MAX_MOUNTED];
char *mount_path_slot[VROMFS_MAX_MOUNTED];
int mount_len_slot[VROMFS_MAX_MOUNTED];
StripPrefix strip_slot[VROMFS_MAX_MOUNTED][VROMFS_MAX_STRIP_PREFIXES];
// Prefix texts lie one after another, each with its terminator, and strip_slot refers to them by
// offset. Texts are only appended, so offsets stay valid: "ab/" and "cd/" take offsets 0 and 4 and
// leave prefix_store_used at 8.
char prefix_store[PREFIX_STORE_SIZE];
int prefix_store_used = 0;

int used_count()
{
  int n = 0;
  while (n < VROMFS_MAX_MOUNTED && fs_slot[n])
    n++;
  return n;
}

int find_slot(VirtualRomFsData *fs)
{
  for (int i = 0; i < VROMFS_MAX_MOUNTED && fs_slot[i]; i++)
    if (fs_slot[i] == fs)
      return i;
  return -1;
}

// Keeps the pointer, not a copy, and rewrites the text in place, so the buffer must be writable
// and stay alive while it is in the table. Lookups lowercase the requested name too, which is why
// both sides can be compared byte by byte.
void set_mount_path(int i, char *mount_path)
{
  if (mount_path)
  {
    dd_simplify_fname_c(mount_path);
    dd_strlwr(mount_path);
  }
  mount_path_slot[i] = mount_path;
  mount_len_slot[i] = mount_path ? int(strlen(mount_path)) : 0;
}

// A new per-slot array has to be copied here and reset in clear_slot, or its values stay behind
// when images shift.
void move_slot(int to, int from)
{
  fs_slot[to] = fs_slot[from];
  mount_path_slot[to] = mount_path_slot[from];
  mount_len_slot[to] = mount_len_slot[from];
  memcpy(strip_slot[to], strip_slot[from], sizeof(strip_slot[0]));
}

void clear_slot(int i)
{
  fs_slot[i] = nullptr;
  mount_path_slot[i] = nullptr;
  mount_len_slot[i] = 0;
  memset(strip_slot[i], 0, sizeof(strip_slot[0]));
}

const char *prefix_text(const StripPrefix &p) { return p.ofs >= PREFIX_STORE_SIZE ? "" : prefix_store + p.ofs; }

// Index of name in the sorted names of fs, or -1.
int find_name(const VirtualRomFsData *fs, const char *name)
{
  int count = fs->files.size();
  if (count < 1)
    return -1;
  int c = strcmp(name, fs->files[0]);
  if (c <= 0)
    return c == 0 ? 0 : -1;
  if (count > 1)
  {
    c = strcmp(name, fs->files[count - 1]);
    if (c >= 0)
      return c == 0 ? count - 1 : -1;
  }
  // Both ends are already ruled out, so name lies strictly between files[lo] and files[hi]. The
  // bounds move to mid itself, and mid == lo means they are neighbours with nothing between. With
  // 4 names and a name above files[2], mid goes 1, 2, 2 and the search ends.
  int lo = 0, hi = count - 1;
  while (hi > lo)
  {
    int mid = (lo + hi) / 2;
    c = strcmp(name, fs->files[mid]);
    if (c == 0)
      return mid;
    if (mid == lo)
      return -1;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

// Refuses to take an image out of the table while df_ handles read from it: its owner would free it.
bool check_no_open_files(VirtualRomFsData *fs, const char *what)
{
  int open = vromfs_open_file_count(fs);
  if (open == 0)
    return true;
  logerr("%s: image %p still has %d open file(s), it stays mounted", what, (const void *)fs, open);
  return false;
}
} // namespace

OSReentrantReadWriteLock VromReadHandle::lock;

void add_vromfs(VirtualRomFsData *fs, bool insert_first, char *mount_path)
{
  if (!fs)
    return;
  bool uses_named_mount = mount_path && *mount_path == '%';
  G_ASSERTF(!uses_named_mount, "mount_path=\"%s\", named mounts must be resolved first!", mount_path);
  WriteGuard g;
  int n = used_count();
  if (n == VROMFS_MAX_MOUNTED)
  {
    G_ASSERT_TEXT(false, "0 && \"all vromfs are used, cannot add\"");
    return;
  }
  int i = n;
  if (insert_first)
  {
    // Runs from the end down so that no slot is overwritten before it is copied: with three
    // images, 2 goes to 3, 1 to 2 and 0 to 1.
    for (int j = n; j > 0; j--)
      move_slot(j, j - 1);
    i = 0;
  }
  clear_slot(i);
  fs_slot[i] = fs;
  set_mount_path(i, mount_path);
  rebuild_basepath_vrom_mounted();
}

// Gives the mount path pointer back to the caller, as the table no longer refers to it. Null can
// mean an image that is not in the table, one with open files, or one mounted without a path. The
// unmount hook runs under the write lock, after the image has left the table.
char *remove_vromfs(VirtualRomFsData *fs)
{
  if (!fs)
    return nullptr;
  WriteGuard g;
  int i = find_slot(fs);
  if (i < 0)
  {
    G_ASSERT_TEXT(false, "0 && \"try to remove fs which not added\"");
    return nullptr;
  }
  if (!check_no_open_files(fs, "remove_vromfs"))
    return nullptr;
  char *mp = mount_path_slot[i];
  int n = used_count();
  for (int j = i; j + 1 < n; j++)
    move_slot(j, j + 1);
  // After the shift the last image stands in two slots; clearing the final one restores the null
  // that ends the table.
  clear_slot(n - 1);
  rebuild_basepath_vrom_mounted();
  if (vromfsinternal::on_vromfs_unmounted)
    vromfsinternal::on_vromfs_unmounted(fs);
  return mp;
}

VirtualRomFsData *replace_vromfs(int index, VirtualRomFsData *fs)
{
  if (!fs || index < 0 || index >= VROMFS_MAX_MOUNTED)
    return nullptr;
  WriteGuard g;
  VirtualRomFsData *old = fs_slot[index];
  if (!old || !check_no_open_files(old, "replace_vromfs"))
    return nullptr;
  // Position, mount path and strip prefixes carry over to the new image, so the base-path flags
  // need no rebuild.
  fs_slot[index] = fs;
  if (vromfsinternal::on_vromfs_unmounted)
    vromfsinternal::on_vromfs_unmounted(old);
  return old;
}

char *set_vromfs_mount_path(VirtualRomFsData *fs, char *mount_path)
{
  WriteGuard g;
  int i = find_slot(fs);
  if (i < 0)
    return nullptr;
  char *prev = mount_path_slot[i];
  set_mount_path(i, mount_path);
  rebuild_basepath_vrom_mounted();
  return prev;
}

const char *get_vromfs_mount_path(VirtualRomFsData *fs)
{
  ReadGuard g;
  int i = find_slot(fs);
  return i < 0 ? nullptr : mount_path_slot[i];
}

bool set_vromfs_strip_prefixes_str(VirtualRomFsData *fs, const char *prefixes)
{
  if (!prefixes)
    prefixes = "";
  WriteGuard g;
  int slot = find_slot(fs);
  if (slot < 0)
    return false;
  if (strchr(prefixes, '\\'))
  {
    FILE_ASSERT_MSG("0", "strip_prefixes_str=\"%s\" shall not contain '\\'", prefixes);
    return false;
  }
  for (const char *p = prefixes; *p; p++)
    if (isupper((unsigned char)*p) || *p == ' ')
    {
      FILE_ASSERT_MSG("0", "strip_prefixes_str=\"%s\" shall not contain uppercase letters and spaces", prefixes);
      return false;
    }
  StripPrefix *row = strip_slot[slot];
  // The character checks come first, so a string they reject leaves the old prefixes in force.
  // From here the old list is gone, and a null or empty string simply removes it.
  memset(row, 0, sizeof(strip_slot[0]));
  int placed = 0;
  for (const char *item = prefixes; *item;)
  {
    const char *end = strchr(item, ';');
    size_t len = end ? size_t(end - item) : strlen(item);
    const char *next = end ? end + 1 : item + len;
    if (len == 0)
    {
      logwarn("empty strip-prefix in \"%s\"", prefixes);
      item = next;
      continue;
    }
    if (placed == VROMFS_MAX_STRIP_PREFIXES)
    {
      FILE_ASSERT_MSG("0", "too many items in strip_prefixes_str=\"%s\", max %d allowed", prefixes,
        VROMFS_MAX_STRIP_PREFIXES);
      return false;
    }
    int ofs = -1;
    for (int s = 0; s < prefix_store_used; s += int(strlen(prefix_store + s)) + 1)
      if (strlen(prefix_store + s) == len && memcmp(prefix_store + s, item, len) == 0)
      {
        ofs = s;
        break;
      }
    // One byte is kept for the terminator: with 1000 bytes used, a new prefix of 23 characters
    // still fits and one of 24 does not.
    if (ofs < 0 && prefix_store_used + int(len) <= PREFIX_STORE_SIZE - 1)
    {
      ofs = prefix_store_used;
      memcpy(prefix_store + ofs, item, len);
      prefix_store[ofs + len] = 0;
      prefix_store_used += int(len) + 1;
    }
    if (ofs < 0 || ofs >= PREFIX_STORE_SIZE - 1)
    {
      FILE_ASSERT_MSG("0", "not enough room to set strip_prefixes_str=\"%s\"", prefixes);
      return false;
    }
    row[placed++] = StripPrefix{uint16_t(len), uint16_t(ofs)};
    item = next;
  }
  return true;
}

VromReadHandle vromfs_get_file_data_one(const char *name, VirtualRomFsData **out)
{
  if (out)
    *out = nullptr;
  if (!name)
    return {};
  // Locked by hand instead of with ReadGuard, because a hit must return with the lock still held;
  // the other ways out reach the unlock at the end.
  VromReadHandle::lock.lockRead();
  int n = used_count();
  char buf[DD_MAX_PATH];
  const char *mount = "";
  const char *rest = n ? dd_resolve_named_mount_in_path(name, mount) : nullptr;
  if (n && fileinternal::join_name(buf, mount, rest))
  {
    dd_simplify_fname_c(buf);
    dd_strlwr(buf);
    for (int i = 0; i < n; i++)
    {
      const char *rel = buf;
      if (mount_len_slot[i])
      {
        if (strncmp(buf, mount_path_slot[i], mount_len_slot[i]) != 0)
          continue;
        rel += mount_len_slot[i];
      }
      // At most one prefix is removed, the first that matches in list order, and a zero length
      // ends the row. With mount path "res/" and prefixes "base/;patch/", "res/patch/a.blk"
      // becomes "patch/a.blk" and is then looked up as "a.blk".
      for (const StripPrefix &p : strip_slot[i])
      {
        if (!p.len)
          break;
        if (strncmp(rel, prefix_text(p), p.len) == 0)
        {
          rel += p.len;
          break;
        }
      }
      VirtualRomFsData *fs = fs_slot[i];
      int idx = find_name(fs, rel);
      if (idx < 0)
        continue;
      auto *pack = static_cast<VirtualRomFsPack *>(fs);
      bool is_pack = pack->isValid();
      // A pack entry is refused when the caller passes no out to receive its image. Leaving the
      // loop ends the search, so later images are not tried.
      if (is_pack && !out)
        break;
      if (is_pack && pack->backedTag == VirtualRomFsPack::BACKED_TAG && fs->data[idx].size &&
          VirtualRomFsPack::resolve_backed_entry)
      {
        // The hook may switch both the image and the index, so the index is checked again and the
        // entry and *out are taken from the result.
        fs = VirtualRomFsPack::resolve_backed_entry(pack, &idx, 1, 0, mount_path_slot[i]);
        if (!fs || idx < 0 || idx >= fs->data.size())
          break;
      }
      const VromfsEntry &e = fs->data[idx];
      if (!e.data)
        break;
      if (out)
        *out = fs;
      return VromReadHandle(e.data, int(e.size)); // keeps the read lock for the caller
    }
  }
  if (out)
    *out = nullptr;
  VromReadHandle::lock.unlockRead();
  return {};
}

VromReadHandle vromfs_get_file_data(const char *name, VirtualRomFsData **out)
{
  if (out)
    *out = nullptr;
  if (!name)
    return {};
  const char *mount = "";
  const char *rest = dd_resolve_named_mount_in_path(name, mount);
  char buf[DD_MAX_PATH];
  bool empty_base_tried = false;
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    if (!df_base_path_vrom_mounted[i])
      continue;
    // Joining an empty base path already tries the name without a base, so the fallback after the
    // loop would only repeat that lookup.
    if (!*df_base_path[i])
      empty_base_tried = true;
    if (!fileinternal::join_name(buf, df_base_path[i], mount, rest))
      continue;
    if (VromReadHandle h = vromfs_get_file_data_one(buf, out))
      return h;
  }
  if (empty_base_tried)
    return {};
  if (!*mount)
    return vromfs_get_file_data_one(rest, out);
  if (!fileinternal::join_name(buf, mount, rest))
    return {};
  return vromfs_get_file_data_one(buf, out);
}

tmv::Span<VirtualRomFsData *> vromfs_get_entries_unsafe() { return tmv::Span<VirtualRomFsData *>(fs_slot, used_count()); }

const char *vromfs_get_mount_path_unsafe(int slot)
{
  return (slot >= 0 && slot < VROMFS_MAX_MOUNTED) ? mount_path_slot[slot] : nullptr;
}

void rebuild_basepath_vrom_mounted()
{
  WriteGuard g;
  int n = used_count();
  for (int b = 0; b < DF_MAX_BASE_PATH_NUM; b++)
  {
    const char *base = df_base_path[b];
    unsigned char flag = 0;
    // An empty base path is flagged even with no image mounted. Any other needs a mount path that
    // starts with it: base "game/" is flagged by "game/res/" but not by "game".
    if (base && !*base)
      flag = 1;
    else if (base)
    {
      size_t len = strlen(base);
      for (int i = 0; i < n && !flag; i++)
        if (mount_len_slot[i] && strncmp(mount_path_slot[i], base, len) == 0)
          flag = 1;
    }
    df_base_path_vrom_mounted[b] = flag;
  }
}
