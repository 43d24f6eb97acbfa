// Shared helpers of the file layer: name classes, joining names into fixed buffers, the base-path walk,
// the reader slots and the locks of the layer.
#pragma once
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_vromfs.h>
#include <debug/tmv_fatal.h>
#include <stdio.h>
#include <string.h>
#include <osApiWrappers/tmv_critsec.h>

// Reports a failed check with the given condition text and message to the assertion hook.
#define FILE_ASSERT_MSG(cond_text, ...)                                                       \
  do                                                                                          \
  {                                                                                           \
    if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, cond_text, __VA_ARGS__)) \
      __builtin_trap();                                                                       \
  } while (0)

namespace fileinternal
{
inline bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// "./" or ".\" in front of a name means the name itself.
inline const char *skip_dot_slash(const char *name)
{
  return (name[0] == '.' && (name[1] == '/' || name[1] == '\\')) ? name + 2 : name;
}

// Two backslashes, "//", '/' or "asset://".
inline bool is_absolute_name(const char *name)
{
  return (name[0] == '\\' && name[1] == '\\') || name[0] == '/' || starts_with(name, "asset://");
}

// Joins up to three parts into buf; a result longer than DD_MAX_PATH - 1 characters is refused (logged).
bool join_name(char (&buf)[DD_MAX_PATH], const char *a, const char *b = "", const char *c = "");

enum class Norm
{
  None,      // the joined name as it is
  Whole,     // normalise the whole joined name
  AfterBase, // normalise from the end of the base path on
};

// For each used base path in slot order calls fn(name) with "%s%s%s" of base path, mount path and rest,
// normalised as asked; with plain_rest, a base path and a mount path that are both empty give the rest
// unchanged. A base path that would make the name too long is passed over. Stops at the first fn that
// returns true and returns true; false when none did.
template <typename Fn>
bool walk_base_paths(const char *mount, const char *rest, Norm norm, bool plain_rest, Fn &&fn)
{
  char buf[DD_MAX_PATH];
  for (int i = 0; i < DF_MAX_BASE_PATH_NUM && df_base_path[i]; i++)
  {
    const char *base = df_base_path[i];
    const char *name = buf;
    if (plain_rest && !*base && !*mount)
      name = rest;
    else
    {
      if (!join_name(buf, base, mount, rest))
        continue;
      if (norm == Norm::Whole)
        dd_simplify_fname_c(buf);
      else if (norm == Norm::AfterBase)
        dd_simplify_fname_c(buf + strlen(base));
    }
    if (fn(name))
      return true;
  }
  return false;
}

// The disk names a read of `name` tries, in order: a named mount or a relative name walks the base paths
// (joined names normalised), an absolute name is normalised on its own. Stops at the first fn that returns
// true.
template <typename Fn>
bool walk_disk_names(const char *name, Fn &&fn)
{
  if (is_absolute_name(name))
  {
    char buf[DD_MAX_PATH];
    if (!join_name(buf, name))
      return false;
    dd_simplify_fname_c(buf);
    return fn((const char *)buf);
  }
  const char *mount = "";
  const char *rest = dd_resolve_named_mount_in_path(name, mount);
  return walk_base_paths(mount, rest, Norm::Whole, true, fn);
}

// True when the path names an existing entry that is not a folder and has a read permission bit.
bool is_readable_file(const char *path);

// One reader of an image entry or of decoded inline data.
struct RomFileReader
{
  static constexpr int B64_OWNED_MARK = int(0xAAAA5555u);

  const char *data = nullptr; // in-memory bytes; null for a pack entry
  int size = -1;              // -1: free
  int pos = 0;
  FILE *pack = nullptr;       // open pack file of a pack entry
  int baseOfs = 0;            // the entry's offset in the pack file, or B64_OWNED_MARK
  VirtualRomFsData *fs = nullptr;

  static RomFileReader rdPool[DF_MAX_OPEN_VROM_FILES];
  static WinCritSec critSec;

  bool ownsData() const { return !pack && baseOfs == B64_OWNED_MARK; }
};

// The slot of a handle, or null for a C stream or a null handle.
inline RomFileReader *slot_of(df_handle h)
{
  uintptr_t v = uintptr_t(h);
  return ((v & 1) && v > 1) ? (RomFileReader *)(v & ~uintptr_t(1)) : nullptr;
}
// Slot over a found image entry, over decoded "b64://" text (without the scheme); null when no slot is free.
df_handle open_image_entry(const VromReadHandle &h, VirtualRomFsData *fs);
df_handle open_b64(const char *text);
// Size of the data of "b64://" text, counted from the text alone.
int64_t b64_data_size(const char *text);

inline FILE *file_of(df_handle h) { return (h && !(uintptr_t(h) & 1)) ? (FILE *)h : nullptr; }
} // namespace fileinternal
