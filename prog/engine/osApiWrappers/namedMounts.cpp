// Named mounts: short names for folders, written "%name/path" in file names.
#include "fileLayerInternal.h"
#include <osApiWrappers/tmv_rwlock.h>
#include <debug/tmv_log.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct NamedMounts
{
  std::unordered_map<std::string, std::string> table;
  OSReadWriteLock lock;
};
// Built on first use, so mounts can be set from static constructors in other files whatever their
// order.
NamedMounts &mounts()
{
  static NamedMounts m;
  return m;
}

// The guards release the lock on every way out of a scope, early returns included.
struct ReadLock
{
  ReadLock() { mounts().lock.lockRead(); }
  ~ReadLock() { mounts().lock.unlockRead(); }
};
struct WriteLock
{
  WriteLock() { mounts().lock.lockWrite(); }
  ~WriteLock() { mounts().lock.unlockWrite(); }
};

bool valid_mount_name(const char *mount_name)
{
  if (strlen(mount_name) >= MAX_MOUNT_NAME_LEN)
  {
    FILE_ASSERT_MSG("strlen(mount_name) < MAX_MOUNT_NAME_LEN", "too long mount_name=%s", mount_name);
    return false;
  }
  for (const char *m = mount_name; *m; m++)
    if (!((*m >= 'a' && *m <= 'z') || (*m >= 'A' && *m <= 'Z') || (*m >= '0' && *m <= '9') || *m == '_'))
    {
      FILE_ASSERT_MSG("(*m >= 'a' && *m <= 'z') || (*m >= 'A' && *m <= 'Z') || (*m >= '0' && *m <= '9') || *m == '_'",
        "invalid mount_name=%s", mount_name);
      return false;
    }
  // An empty name passes the length and character checks above, so it needs a test of its own.
  if (!*mount_name)
  {
    FILE_ASSERT_MSG("*mount_name", "invalid mount_name=%s", mount_name);
    return false;
  }
  return true;
}

// Looks up the first len characters of name; the caller holds the lock.
const char *find_mount(const char *name, size_t len)
{
  auto &m = mounts();
  // The returned text belongs to the table entry: adding other mounts leaves it in place, but
  // setting or removing this mount ends its life.
  auto it = m.table.find(std::string(name, len));
  return it == m.table.end() ? nullptr : it->second.c_str();
}
} // namespace

void dd_set_named_mount_path(const char *mount_name, const char *mount_path)
{
  if (!mount_name)
    return;
  // "%game" and "game" name the same mount.
  if (*mount_name == '%')
    mount_name++;
  auto &m = mounts();
  // A null path removes the mount. The name needs no check here, as erasing an unknown one changes
  // nothing.
  if (!mount_path)
  {
    WriteLock lk;
    m.table.erase(mount_name);
    return;
  }
  if (!valid_mount_name(mount_name))
    return;
  // The current folder is stored as an empty path, which dd_resolve_named_mount_in_path() treats
  // specially when it joins the parts.
  std::string path = strcmp(mount_path, ".") == 0 ? std::string() : std::string(mount_path);
  // Trailing separators go because the rest of a resolved name brings its own slash: "data//" is
  // stored as "data".
  while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  WriteLock lk;
  m.table[mount_name] = std::move(path);
}

const char *dd_get_named_mount_path(const char *mount_name, int mount_name_len)
{
  if (!mount_name)
    return nullptr;
  size_t len = strlen(mount_name);
  // A negative length means the whole string, and one past the end is cut to the string's length.
  if (mount_name_len >= 0 && size_t(mount_name_len) < len)
    len = mount_name_len;
  ReadLock lk;
  return find_mount(mount_name, len);
}

bool dd_check_named_mount_in_path_valid(const char *path)
{
  // A path without a leading '%' uses no mount, so there is nothing to be missing.
  if (!path || *path != '%')
    return true;
  const char *slash = strchr(path + 1, '/');
  // The name lies between '%' and the first slash: "%game/a.txt" gives len 4.
  size_t len = slash ? size_t(slash - path - 1) : strlen(path + 1);
  ReadLock lk;
  return find_mount(path + 1, len) != nullptr;
}

// Splits the path in two: the caller puts mount_path in front of the returned rest. Without a
// mount, or with an unknown one, mount_path is "" and the path comes back whole.
const char *dd_resolve_named_mount_in_path(const char *path, const char *&mount_path)
{
  mount_path = "";
  if (!path || *path != '%')
    return path;
  const char *slash = strchr(path + 1, '/');
  size_t len = slash ? size_t(slash - path - 1) : strlen(path + 1);
  const char *found;
  {
    ReadLock lk;
    found = find_mount(path + 1, len);
  }
  if (!found)
  {
    if (slash)
      logerr("named mount <%.*s> not set for %s", int(len), path + 1, path);
    else
      logerr("named mount <%s> not set", path + 1);
    return path;
  }
  mount_path = found;
  if (!slash)
    return "";
  // With "%game/a.txt", a mount at "data" gives "data" and "/a.txt". An empty mount gives "a.txt"
  // without the slash, which would otherwise make the name absolute.
  return *found ? slash : slash + 1;
}

const char *dd_get_named_mount_by_path(const char *path)
{
  if (!path)
    return nullptr;
  auto &m = mounts();
  ReadLock lk;
  for (auto &kv : m.table)
    if (strncmp(path, kv.second.c_str(), kv.second.size()) == 0)
      return kv.first.c_str();
  return nullptr;
}

void dd_dump_named_mounts()
{
  auto &m = mounts();
  ReadLock lk;
  logdbg("registered %d named mount(s)%s", int(m.table.size()), m.table.empty() ? "" : ":");
  // The map has no useful order, so pointers to its entries are sorted instead; the read lock
  // keeps them valid until the end.
  std::vector<const std::pair<const std::string, std::string> *> sorted;
  for (auto &kv : m.table)
    sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return strcmp(a->first.c_str(), b->first.c_str()) < 0; });
  for (auto *kv : sorted)
    logdbg("  %%%s = %s", kv->first.c_str(), kv->second.c_str());
}
