// Folder listings for scripts: flat lists of paths from real folders and mounted images, records of one
// directory search, and the version stored in a vromfs dump.
#include "tamroFSScan.h"
#include <ioSys/tmv_findFiles.h>
#include <ioSys/tmv_vromfsLoad.h>
#include <osApiWrappers/tmv_direct.h>
#include <generic/tmv_vector.h>
#include <util/tmv_simpleString.h>
#include <string.h>
#include <string>
#include <vector>

namespace bindnivlo
{
namespace fsbind
{
namespace
{
// The values a scan uses for slots the script leaves out: the current folder, both sources, with
// subfolders, files of any suffix.
struct ScanOptions
{
  std::string root = ".";
  std::string suffix;
  bool vromfs = true, realfs = true, recursive = true, directoriesOnly = false;
};

// Pushes slot `key` of the table at 2 (delegates consulted); false when there is none.
bool get_option(HSRAVODIZVM vm, const char *key)
{
  // On success the value stays on the stack and the caller must pop it; on failure there is
  // nothing to pop, so callers return at once.
  sq_pushstring(vm, key, -1);
  return SQ_SUCCEEDED(sq_get(vm, 2));
}

void read_string(HSRAVODIZVM vm, const char *key, std::string &out)
{
  if (!get_option(vm, key))
    return;
  const char *s = nullptr;
  SQInteger size = 0;
  // A slot of another type is ignored and the default stays, but the value still has to be popped.
  if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &size)))
    out.assign(s, size_t(size));
  sq_poptop(vm);
}

void read_flag(HSRAVODIZVM vm, const char *key, bool &out)
{
  if (!get_option(vm, key))
    return;
  SQBool b = SQFalse;
  // Converts by truthiness: a slot holding null or 0 turns the flag off, while a missing slot
  // leaves the default.
  sq_tobool(vm, -1, &b);
  out = b != SQFalse;
  sq_poptop(vm);
}

// The real folders below root, each before its contents, siblings in search order.
void list_directories(std::vector<std::string> &out, const std::string &root, bool recursive)
{
  // The search is closed before descending: only so many can be open at once.
  std::vector<std::string> names;
  alefind_t fd;
  if (dd_find_first((root + "/*").c_str(), DA_SUBDIR, &fd))
  {
    // "." and ".." are skipped because descending into them would lead back to the same folder or
    // its parent without end.
    do
      if ((fd.attr & DA_SUBDIR) && strcmp(fd.name, ".") != 0 && strcmp(fd.name, "..") != 0)
        names.push_back(fd.name);
    while (dd_find_next(&fd));
    dd_find_close(&fd);
  }
  for (const std::string &name : names)
  {
    out.push_back(root + "/" + name);
    if (recursive)
      list_directories(out, out.back(), recursive);
  }
}

SQInteger scan_folder_impl(HSRAVODIZVM vm, bool vromOnly)
{
  ScanOptions o;
  read_string(vm, "root", o.root);
  read_string(vm, "files_suffix", o.suffix);
  // The vrom variant does not read the "vromfs" and "realfs" slots at all, so a script cannot
  // switch real folders back on.
  if (vromOnly)
    o.realfs = false;
  else
  {
    read_flag(vm, "vromfs", o.vromfs);
    read_flag(vm, "realfs", o.realfs);
  }
  read_flag(vm, "recursive", o.recursive);
  read_flag(vm, "directories_only", o.directoriesOnly);
  std::vector<std::string> paths;
  // The folder walk covers real folders only: with realfs off the result is an empty array, and
  // files_suffix and vromfs have no effect here.
  if (o.directoriesOnly)
  {
    if (o.realfs)
      list_directories(paths, o.root, o.recursive);
  }
  else
  {
    tmv::Vector<SimpleString> found;
    find_files_in_folder(found, o.root.c_str(), o.suffix.c_str(), o.vromfs, o.realfs, o.recursive);
    for (const SimpleString &s : found)
      paths.push_back(s.str());
  }
  sq_newarray(vm, 0);
  for (const std::string &p : paths)
  {
    sq_pushstring(vm, p.data(), SQInteger(p.size()));
    sq_arrayappend(vm, -2);
  }
  return 1;
}

void set_slot(HSRAVODIZVM vm, const char *key)
{
  // Expects the value on top and its table just below. The stack goes from table, value to table,
  // value, key, then table, value, key, value; removing -3 leaves table, key, value, the order
  // sq_newslot needs.
  sq_pushstring(vm, key, -1);
  sq_push(vm, -2);
  sq_remove(vm, -3);
  sq_newslot(vm, -3, SQFalse);
}

void set_bool(HSRAVODIZVM vm, const char *key, bool v)
{
  sq_pushbool(vm, v ? SQTrue : SQFalse);
  set_slot(vm, key);
}

void set_int(HSRAVODIZVM vm, const char *key, int64_t v)
{
  sq_pushinteger(vm, SQInteger(v));
  set_slot(vm, key);
}

void push_entry(HSRAVODIZVM vm, const alefind_t &fd)
{
  // Leaves the finished table on top of the stack, where find_files appends it to the array below.
  sq_newtable(vm);
  sq_pushstring(vm, fd.name, -1);
  set_slot(vm, "name");
  const bool dir = (fd.attr & 0x10) != 0;
  set_bool(vm, "isDirectory", dir);
  set_bool(vm, "isReadOnly", (fd.attr & 0x01) != 0);
  set_bool(vm, "isHidden", (fd.attr & 0x02) != 0);
  set_bool(vm, "isSystem", (fd.attr & 0x04) != 0);
  // Folders get no "size" slot, and a time of -1 is left out below, so scripts must expect these
  // keys to be missing.
  if (!dir)
    set_int(vm, "size", fd.size);
  if (fd.atime != -1)
    set_int(vm, "accessTime", fd.atime);
  if (fd.mtime != -1)
    set_int(vm, "modifyTime", fd.mtime);
  if (fd.ctime != -1)
    set_int(vm, "metadataTime", fd.ctime);
}

// maxCount: an integer's low 32 bits, a float truncated; anything else (and 0 or less) is no limit.
int max_count(HSRAVODIZVM vm)
{
  if (sq_gettop(vm) < 3)
    return 0;
  sq_pushstring(vm, "maxCount", -1);
  if (SQ_FAILED(sq_get(vm, 3)))
    return 0;
  int n = 0;
  if (sq_gettype(vm, -1) == OT_INTEGER)
  {
    SQInteger i = 0;
    sq_getinteger(vm, -1, &i);
    // The cast through unsigned types keeps the low 32 bits: 4294967297 becomes 1, and 4294967295
    // becomes -1, which means no limit.
    n = int(int32_t(uint32_t(uint64_t(i))));
  }
  else if (sq_gettype(vm, -1) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, -1, &f);
    // Large values are clamped first because converting a float outside the int range is
    // undefined: 1e10 gives 2147483647 and 2.9 gives 2.
    n = f >= 2147483647.0 ? 2147483647 : f <= -2147483648.0 ? int(-2147483647 - 1) : int(f);
  }
  sq_poptop(vm);
  return n;
}
} // namespace

SQInteger sq_scan_folder(HSRAVODIZVM vm) { return scan_folder_impl(vm, false); }
SQInteger sq_scan_vrom_folder(HSRAVODIZVM vm) { return scan_folder_impl(vm, true); }

SQInteger find_files(HSRAVODIZVM vm)
{
  const char *mask = nullptr;
  sq_getstring(vm, 2, &mask);
  const int limit = max_count(vm);
  sq_newarray(vm, 0);
  alefind_t fd;
  // 0x17 is the union of the four bits push_entry tests (0x10, 0x04, 0x02 and 0x01). With no match
  // there is no search to close, and the empty array is returned.
  if (!dd_find_first(mask, 0x17, &fd))
    return 1;
  int count = 0;
  // The limit is tested before the next search step, so with a limit of 2 the search is not
  // advanced after the second record. dd_find_close runs whether the limit or the search ends the
  // loop.
  do
  {
    push_entry(vm, fd);
    sq_arrayappend(vm, -2);
    count++;
  } while ((limit <= 0 || count < limit) && dd_find_next(&fd));
  dd_find_close(&fd);
  return 1;
}

SQInteger sq_get_vromfs_dump_version(HSRAVODIZVM vm)
{
  const char *fname = nullptr;
  sq_getstring(vm, 2, &fname);
  // Going through uint32_t keeps a version with its top bit set positive when SQInteger has 64
  // bits.
  sq_pushinteger(vm, SQInteger(uint32_t(get_vromfs_dump_version(fname))));
  return 1;
}
} // namespace fsbind
} // namespace bindnivlo
