/*
 * Converts script values into the downloader's lists and builds script tables from a manifest. The
 * functions that take a folder and name depend on the module's shared argument check and do
 * nothing, or answer null or 0, when it fails. Masks travel as bare pointers into script strings,
 * so the script objects must stay alive while the pointers are in use. The listing is built
 * directly on the VM stack, so each push needs its matching slot call or pop.
 */
#include "zvdownloadLists.h"
#include "downloaderProjectMgr.h"
#include "zvdownloadModule.h"
#include <launcherGlobals.h>
#include <debug/tmv_log.h>
#include <sqbind/sqbind.h>
#include <zvd_zvpView.h>
#include <map>
#include <set>
#include <string>

namespace
{
// sq_getsize reads a stack slot, so the array is pushed for it and popped again to leave the
// caller's stack as it was.
SQInteger array_size(const Sqbind::Object &arr)
{
  HSRAVODIZVM vm = arr.GetVM();
  sq_pushobj(vm, arr.GetObject());
  const SQInteger n = sq_getsize(vm, -1);
  sq_pop(vm, 1);
  return n;
}

// The text of a string element; null for any other value. The array keeps the string alive.
const char *string_at(const Sqbind::Object &arr, SQInteger i)
{
  const Sqbind::Object v = arr.GetSlotImpl<true>(i);
  const char *s = nullptr;
  if (v.GetType() == OT_STRING)
  {
    sq_pushobj(v.GetVM(), v.GetObject());
    sq_getstring(v.GetVM(), -1, &s);
    sq_pop(v.GetVM(), 1);
  }
  return s;
}

// Expects the target table on top of the stack. After the key and value are pushed it sits at -3;
// sq_newslot pops both and leaves the table on top for the next slot.
void new_slot_int(HSRAVODIZVM vm, const char *key, SQInteger value)
{
  sq_pushstring(vm, key, -1);
  sq_pushinteger(vm, value);
  sq_newslot(vm, -3, SQFalse);
}

void new_slot_str(HSRAVODIZVM vm, const char *key, const char *value)
{
  sq_pushstring(vm, key, -1);
  // A null text becomes "", so the slot exists either way and holds a string.
  sq_pushstring(vm, value ? value : "", -1);
  sq_newslot(vm, -3, SQFalse);
}

void push_file_table(HSRAVODIZVM vm, const IZovix2ZvpFile &f)
{
  sq_newtableex(vm, 5);
  new_slot_str(vm, "path", f.getPath());
  new_slot_str(vm, "hash", f.getHash());
  new_slot_int(vm, "size", SQInteger(f.getSize()));
  new_slot_int(vm, "status", SQInteger(f.getStatus()));
  // An index of -1 gives no "zip_idx" slot at all, so scripts must test for the slot, not for -1.
  if (f.getZipIdx() != -1)
    new_slot_int(vm, "zip_idx", f.getZipIdx());
}

// What one pack gathers while the files are walked: the manifest indices of its files and the sum
// of their unpacked sizes.
struct PackInfo
{
  std::vector<SQInteger> files;
  int64_t size = 0;
};

// The member pointer lets both cleanup lists share this walk. Array elements that are not strings
// are skipped and the others still added, whereas fillStrArray refuses the whole array.
template <class F>
void add_masks(const char *folder, const char *name, const Sqbind::Object &masks, F add)
{
  DownloaderProject *p = zvdownload_project(folder, name);
  if (!p)
    return;
  if (masks.GetType() == OT_STRING)
  {
    if (const char *s = masks.GetVar<const char *>().value)
      (p->*add)(s);
  }
  else if (masks.GetType() == OT_ARRAY)
  {
    const SQInteger n = array_size(masks);
    for (SQInteger i = 0; i < n; i++)
      if (const char *s = string_at(masks, i))
        (p->*add)(s);
  }
}
} // namespace

bool fillStrArray(const Sqbind::Object &value, std::vector<const char *> &out, bool allow_null)
{
  switch (value.GetType())
  {
    case OT_NULL:
      // Null leaves out untouched; for the fresh vector of a purge that means no ignore masks.
      if (allow_null)
        return true;
      logdbg("Ignore mask must be array or string%s", "");
      return false;
    case OT_ARRAY:
    {
      const SQInteger n = array_size(value);
      // Sized first and filled by index. A failure further on leaves out partly filled, so a
      // caller may use it only after a true result.
      out.resize(size_t(n));
      for (SQInteger i = 0; i < n; i++)
      {
        const char *s = string_at(value, i);
        if (!s)
        {
          logdbg("File mask must be string");
          return false;
        }
        out[size_t(i)] = s;
      }
      return true;
    }
    case OT_STRING:
    {
      const char *s = nullptr;
      sq_pushobj(value.GetVM(), value.GetObject());
      sq_getstring(value.GetVM(), -1, &s);
      sq_pop(value.GetVM(), 1);
      out.assign(1, s);
      return true;
    }
    default: logdbg("Ignore mask must be array or string%s", allow_null ? " or null" : ""); return false;
  }
}

SQInteger zvdownload_get_zvp_files(HSRAVODIZVM vm)
{
  const char *folder = nullptr, *name = nullptr;
  sq_getstring(vm, 2, &folder);
  sq_getstring(vm, 3, &name);
  DownloaderProject *p = zvdownload_project(folder, name);
  IZovix2Zvp *zvp = p ? p->getZvpFiles() : nullptr;
  if (!zvp)
  {
    sq_pushnull(vm);
    return 1;
  }
  const unsigned n = zvp->getFileCount();
  std::map<std::string, PackInfo> packs;
  int64_t noPack = 0;
  // Kept apart from the sum, so that files without a pack get their "-" entry even when their
  // sizes add up to 0.
  bool anyNoPack = false;

  sq_newtableex(vm, 3);
  sq_pushstring(vm, "files", -1);
  sq_newarray(vm, SQInteger(n));
  for (unsigned i = 0; i < n; i++)
  {
    const IZovix2ZvpFile *f = zvp->getFile(i);
    // A skipped file leaves its element null, so positions in "files" stay equal to manifest
    // indices, which the "packs" arrays refer to.
    if (!f)
      continue;
    sq_pushinteger(vm, SQInteger(i));
    push_file_table(vm, *f);
    sq_rawset(vm, -3);
    IZovix2Strings *list = f->getPacks();
    if (!list)
    {
      noPack += f->getUnpackedSize();
      anyNoPack = true;
      continue;
    }
    for (uint32_t k = 0; k < list->count(); k++)
      if (const char *pack = list->get(k))
      {
        // A file listed in two packs counts in full in both: 100 bytes in "a" and "b" add 100 to
        // each, so the pack sizes can sum to more than the files themselves.
        PackInfo &info = packs[pack];
        info.files.push_back(SQInteger(i));
        info.size += f->getUnpackedSize();
      }
    // The map's keys are copies of the pack names, so the list can be released here.
    list->free();
  }
  // Takes the key "files" and the finished array off the stack, leaving the result table on top
  // for "packs".
  sq_newslot(vm, -3, SQFalse);

  sq_pushstring(vm, "packs", -1);
  sq_newtableex(vm, SQInteger(packs.size()));
  for (const auto &[pack, info] : packs)
  {
    sq_pushstring(vm, pack.c_str(), SQInteger(pack.size()));
    sq_newarray(vm, SQInteger(info.files.size()));
    for (size_t k = 0; k < info.files.size(); k++)
    {
      sq_pushinteger(vm, SQInteger(k));
      sq_pushinteger(vm, info.files[k]);
      sq_rawset(vm, -3);
    }
    sq_newslot(vm, -3, SQFalse);
  }
  sq_newslot(vm, -3, SQFalse);

  sq_pushstring(vm, "size", -1);
  sq_newtableex(vm, SQInteger(packs.size() + 1));
  for (const auto &[pack, info] : packs)
  {
    sq_pushstring(vm, pack.c_str(), SQInteger(pack.size()));
    sq_pushinteger(vm, SQInteger(info.size));
    sq_newslot(vm, -3, SQFalse);
  }
  if (anyNoPack)
    new_slot_int(vm, "-", SQInteger(noPack));
  sq_newslot(vm, -3, SQFalse);
  // The VM made its own copies of the paths and hashes, so nothing in the result points into the
  // manifest.
  zvp->free();
  return 1;
}

int64_t zvdownload_get_packs_files_size(const char *folder, const char *name, const Sqbind::Object &packs)
{
  if (packs.GetType() != OT_ARRAY)
    return 0;
  DownloaderProject *p = zvdownload_project(folder, name);
  if (!p)
    return 0;
  // A set, so a pack named twice is passed on once.
  std::set<std::string> names;
  const SQInteger n = array_size(packs);
  for (SQInteger i = 0; i < n; i++)
  {
    const Sqbind::Object v = packs.GetSlotImpl<true>(i);
    std::string s = v.GetVar<std::string>().value;
    if (!s.empty())
      names.insert(std::move(s));
  }
  return p->getPacksFilesSize(names);
}

void zvdownload_purify_game(const char *folder, const char *name, const Sqbind::Object &masks,
  const Sqbind::Object &ignore_masks, const Sqbind::Object &done)
{
  logdbg("Purify");
  if (!zvdownload_args_ok(folder, name))
    return;
  // An empty array ends the purge quietly here, before any project is made; a null is refused with
  // a log line by fillStrArray, as only the ignore masks may be null.
  if (masks.GetType() == OT_ARRAY && array_size(masks) == 0)
    return;
  std::vector<const char *> list, ignoreList;
  if (fillStrArray(masks, list, false) && fillStrArray(ignore_masks, ignoreList, true))
    proj_mgr.getProject(name, folder)->purify(done, list, ignoreList);
}

void zvdownload_add_cleanup_mask(const char *folder, const char *name, const Sqbind::Object &masks)
{
  add_masks(folder, name, masks, &DownloaderProject::addCleanupMask);
}

void zvdownload_add_cleanup_ignore_mask(const char *folder, const char *name, const Sqbind::Object &masks)
{
  add_masks(folder, name, masks, &DownloaderProject::addCleanupIgnoreMask);
}

void zvdownload_force_http_seed(const Sqbind::Object &urls)
{
  if (urls.GetType() == OT_STRING)
  {
    zvload->forceHttpSeed(urls.GetVar<const char *>().value);
    return;
  }
  if (urls.GetType() != OT_ARRAY)
    return;
  const SQInteger n = array_size(urls);
  for (SQInteger i = 0; i < n; i++)
  {
    // Any element counts, by the script's own conversion to text.
    const Sqbind::Object v = urls.GetSlotImpl<true>(i);
    zvload->forceHttpSeed(v.GetVar<const char *>().value);
  }
}
