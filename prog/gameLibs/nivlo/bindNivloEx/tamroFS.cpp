// The native module "tamro.fs": files and folders through the engine file layer. Names may be absolute,
// relative to the base paths, begin with a named mount or use the layer's special prefixes; a name with a
// zero byte inside names nothing. Removing or moving a folder refuses the folders the launcher stands on:
// the base paths, the named mounts' folders and what an empty or unset name would mean.
#include "tamroFSScan.h"
#include <bindNivloEx/tamroFS.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <sqmodules/sqModulesFileAccess.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdaux.h>
#include <string.h>
#include <string>
#include <string_view>
#include <vector>

namespace bindnivlo
{
namespace fsbind
{
namespace
{
// The name as a C string, or null (logged) when it holds a zero byte.
const char *whole_name(std::string_view name, const char *function)
{
  // The view must come from a zero-terminated string: data() goes on as a C string without a copy,
  // so the result lives no longer than the caller's argument.
  if (name.find('\0') == std::string_view::npos)
    return name.data();
  logerr("tamro.fs.%s: a name with a zero byte is refused", function);
  return nullptr;
}

// The name with a leading named mount resolved, simplified, without trailing slashes.
std::string normalised(const char *name)
{
  const char *mount = nullptr;
  // The same pointer coming back means the name had no leading mount and is taken as it is;
  // otherwise the mount's folder and the rest are joined, with a null folder counted as empty
  // text.
  const char *rest = dd_resolve_named_mount_in_path(name, mount);
  std::string full = rest != name ? std::string(mount ? mount : "") + rest : std::string(name);
  // Simplifying rewrites the text in place, so it needs a writable copy with its own terminator.
  std::vector<char> buf(full.begin(), full.end());
  buf.push_back('\0');
  dd_simplify_fname_c(buf.data());
  std::string n = buf.data();
  // The size test keeps a lone "/" whole, which protected_folder relies on to recognise the root;
  // "dir/" becomes "dir".
  while (n.size() > 1 && n.back() == '/')
    n.pop_back();
  return n;
}

// Steps through the name three characters at a time, each step needing ".." followed by a slash or
// the end. "../.." passes at 0 and 3, while "../a" fails at 3 and "..a" fails at 0. An empty name
// gives false, so protected_folder tests for it separately.
bool only_parent_steps(const std::string &n)
{
  for (size_t i = 0; i < n.size(); i += 3)
    if (n.compare(i, 2, "..") != 0 || (i + 2 < n.size() && n[i + 2] != '/'))
      return false;
  return !n.empty();
}

// True for a folder a removal or move must not touch.
bool protected_folder(const char *name)
{
  // Both sides of the comparisons below go through normalised, so a trailing slash or a mount
  // prefix does not hide a match.
  const std::string n = normalised(name);
  if (n.empty() || n == "/" || n == "." || only_parent_steps(n))
    return true;
  // The index is the iterator's state: it has to start at 0 and be left alone between calls, and a
  // null base ends the walk.
  int index = 0;
  while (const char *base = df_next_base_path(&index))
    if (normalised(base) == n)
      return true;
  // The path is mapped to its mount, then the mount back to its folder, and only an equal folder
  // is refused. A folder deeper inside a mount is not stopped by this test.
  if (const char *mount = dd_get_named_mount_by_path(n.c_str()))
    if (const char *folder = dd_get_named_mount_path(mount, -1))
      if (normalised(folder) == n)
        return true;
  return false;
}

bool guarded_folder_arg(const char *name, const char *function)
{
  // True means the caller may go on, the opposite sense of protected_folder. The refusal is logged
  // here, so callers just return false.
  if (!protected_folder(name))
    return true;
  logerr("tamro.fs.%s: refused for '%s', a base path, a named mount or the working folder", function, name);
  return false;
}

// Wraps a one-argument call of the file layer, fixed at compile time, so that the zero-byte check
// sits in one place. A refused name gives false and Fn is not called; scripts see the same false
// as for an ordinary failure.
template <bool (*Fn)(const char *)>
bool one_name(const char *function, std::string_view name)
{
  const char *n = whole_name(name, function);
  return n && Fn(n);
}

bool file_exists(std::string_view name) { return one_name<&dd_file_exist>("file_exists", name); }
bool dir_exists(std::string_view name) { return one_name<&dd_dir_exist>("dir_exists", name); }
bool make_dir(std::string_view name) { return one_name<&dd_mkdir>("mkdir", name); }
bool make_path(std::string_view name) { return one_name<&dd_mkpath>("mkpath", name); }
bool remove_file(std::string_view name) { return one_name<&dd_erase>("remove_file", name); }

bool remove_dirtree(std::string_view folder)
{
  // The order matters: the guard needs a C string, so the zero-byte check comes first, and nothing
  // is deleted until both have passed.
  const char *f = whole_name(folder, "remove_dirtree");
  return f && guarded_folder_arg(f, "remove_dirtree") && tmv::remove_dirtree(f);
}

bool copy_file(std::string_view src, std::string_view dst)
{
  // Both names are checked before either is used, so two bad names log two lines and no copy
  // starts with just one good name.
  const char *s = whole_name(src, "copy_file"), *d = whole_name(dst, "copy_file");
  return s && d && tmv::copy_file(s, d);
}

bool copy_folder(std::string_view src, std::string_view dst)
{
  const char *s = whole_name(src, "copy_folder"), *d = whole_name(dst, "copy_folder");
  return s && d && tmv::copy_folder(s, d);
}

bool move_folder(std::string_view src, std::string_view dst)
{
  // The source is the folder that a move takes away, so it goes through the same guard as a
  // removal.
  const char *s = whole_name(src, "move_folder"), *d = whole_name(dst, "move_folder");
  return s && d && guarded_folder_arg(s, "move_folder") && tmv::move_folder(s, d);
}

bool is_path_abs(std::string_view p)
{
  // A leading '%' is answered first and counts as not absolute, whatever follows it.
  if (!p.empty() && p[0] == '%')
    return false;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')
    return true;
  if (!p.empty() && p[0] == '/')
    return true;
  return p.compare(0, 8, "asset://") == 0;
}

// The string argument at idx; false when it holds a zero byte.
bool string_arg(HSRAVODIZVM vm, SQInteger idx, const char *&out)
{
  SQInteger size = 0;
  // The pointer is filled in even when the answer is false, so callers can still put the name, up
  // to its zero byte, in an error message.
  sq_getstringandsize(vm, idx, &out, &size);
  return strlen(out) == size_t(size);
}

SQInteger read_text(HSRAVODIZVM vm, int flags)
{
  const char *fn = nullptr;
  const bool whole = string_arg(vm, 2, fn);
  FullFileLoadCB file(nullptr);
  // The order keeps a name with a zero byte from being opened under its shortened form.
  if (!whole || !file.open(fn, flags))
    return sqstd_throwerrorf(vm, "Failed to open file '%s'", fn);
  int len = 0;
  // No mapping can mean an empty file or a failure; the length checked below tells them apart, so
  // an empty file reads as "" and not as an error.
  const void *data = df_mmap(file.handle(), &len, 0, 0);
  // The outcome is kept in a variable instead of returned at once, so that success, empty file and
  // failed mapping all reach the close below.
  SQInteger result = 1;
  if (data)
  {
    // The push has to come before the unmap, because the bytes are gone after it. The explicit
    // length keeps zero bytes inside the file.
    sq_pushstring(vm, static_cast<const char *>(data), len);
    df_unmap(data, len);
  }
  else if (df_length(file.handle()) == 0)
    sq_pushstring(vm, "", 0);
  else
    result = sqstd_throwerrorf(vm, "Cannot 'mmap' content in file '%s'", fn);
  file.close();
  return result;
}

SQInteger read_text_from_file(HSRAVODIZVM vm)
{
  // With the switch off, DF_VROM_ONLY limits the read to mounted images.
  // read_text_from_file_on_disk asks for the opposite with DF_REAL_ONLY and ignores the switch.
  return read_text(vm, SqModulesTamroFileAccess::tryOpenFilesFromRealFS ? DF_READ : DF_READ | DF_VROM_ONLY);
}

SQInteger read_text_from_file_on_disk(HSRAVODIZVM vm) { return read_text(vm, DF_READ | DF_REAL_ONLY); }

SQInteger write_text_to_file(HSRAVODIZVM vm)
{
  const char *path = nullptr, *text = nullptr;
  const bool whole = string_arg(vm, 2, path);
  sq_getstring(vm, 3, &text);
  // An existing file already has its folders, so the path is made only for a new one.
  if (whole && !dd_file_exist(path))
    dd_mkpath(path);
  FullFileSaveCB file(whole ? path : nullptr);
  bool ok = file.isOpen();
  const int n = int(strlen(text));
  if (ok)
  {
    // A failed write arrives as an exception; catching it here lets the close still run and turns
    // the failure into a script error.
    try
    {
      file.write(text, n);
    }
    catch (const IGenSave::SaveException &)
    {
      ok = false;
    }
    // A buffered write may fail only when the file is closed.
    ok = file.close() == 0 && ok;
  }
  if (!ok)
    return sqstd_throwerrorf(vm, "Cannot write text to file \"%s\"", path);
  sq_pushinteger(vm, n);
  return 1;
}

SQInteger stat(HSRAVODIZVM vm)
{
  const char *fn = nullptr;
  DfStat st;
  // The short circuit keeps a name with a zero byte away from df_stat; it reads as null, just like
  // a file that cannot be examined.
  if (!string_arg(vm, 2, fn) || df_stat(fn, &st) < 0)
  {
    sq_pushnull(vm);
    return 1;
  }
  sq_newtable(vm);
  for (auto [key, value] : {std::pair<const char *, int64_t>{"size", st.size}, {"atime", st.atime},
         {"mtime", st.mtime}, {"ctime", st.ctime}})
  {
    // Key and value are pushed above the new table, which puts it at -3; sq_newslot pops both, so
    // the table is on top again for the next pair.
    sq_pushstring(vm, key, -1);
    sq_pushinteger(vm, SQInteger(value));
    sq_newslot(vm, -3, SQFalse);
  }
  return 1;
}

SQInteger sq_resolve_mountpoint(HSRAVODIZVM vm)
{
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  const char *mount = nullptr;
  const char *rest = dd_resolve_named_mount_in_path(path, mount);
  // Without a named mount the argument itself is returned, so no new string is built.
  if (rest == path)
  {
    sq_push(vm, 2);
    return 1;
  }
  const std::string resolved = std::string(mount ? mount : "") + rest;
  sq_pushstring(vm, resolved.data(), SQInteger(resolved.size()));
  return 1;
}
} // namespace
} // namespace fsbind

bool register_tamro_fs_module(SqModules *modules)
{
  using namespace fsbind;
  Sqbind::Table exports(modules->getVM());
  exports.Func("file_exists", &file_exists)
    .Func("dir_exists", &dir_exists)
    .Func("mkdir", &make_dir)
    .Func("mkpath", &make_path)
    .Func("remove_file", &remove_file)
    .Func("remove_dirtree", &remove_dirtree)
    .Func("copy_file", &copy_file)
    .Func("copy_folder", &copy_folder)
    .Func("move_folder", &move_folder)
    .Func("is_path_absolute", &is_path_abs);
  // These functions read their stack slots without testing the types themselves, so the declared
  // argument types and their order must stay in step with the slots they read.
  exports.SravodizFuncDeclString(&sq_scan_folder, "scan_folder(params: table): array")
    .SravodizFuncDeclString(&find_files, "find_files(file_mask: string, [params: table]): array")
    .SravodizFuncDeclString(&read_text_from_file, "read_text_from_file(fn: string): string")
    .SravodizFuncDeclString(&read_text_from_file_on_disk, "read_text_from_file_on_disk(fn: string): string")
    .SravodizFuncDeclString(&write_text_to_file, "write_text_to_file(file_path: string, text: string): int")
    .SravodizFuncDeclString(&stat, "stat(filename: string): table|null")
    .SravodizFuncDeclString(&sq_resolve_mountpoint, "resolve_mountpoint(file_path: string): string");
  return modules->addNativeModule("tamro.fs", exports);
}

bool register_tamro_fs_vrom_module(SqModules *modules)
{
  using namespace fsbind;
  Sqbind::Table exports(modules->getVM());
  // Uses the same scanner as scan_folder, but with real folders switched off whatever the script
  // passes.
  exports.SravodizFuncDeclString(&sq_scan_vrom_folder, "scan_vrom_folder(params: table): array")
    .SravodizFuncDeclString(&sq_get_vromfs_dump_version, "get_vromfs_dump_version(fname: string): int");
  return modules->addNativeModule("tamro.fs.vrom", exports);
}
} // namespace bindnivlo
