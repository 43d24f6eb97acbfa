// Reading a pack list and loading the header of every pack it names.
#include "resUpdInternal.h"
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_fileIo.h>
#include <osApiWrappers/tmv_direct.h>

namespace
{
constexpr char HEADER_SUFFIX[] = "cache.bin";

struct ListWalk
{
  const char *baseFolder;
  const char *targetFolder;
  resupd::PackSet &set;
  bool fromHeaderImage;
  IGameResPatchProgressBar *bar;
  // Count the packs the progress bar chose to ignore; refused names and failed loads are not in
  // them.
  int skippedGrp = 0, skippedDxp = 0;

  // Joins a pack name of the list below a folder; the name is refused, never cut.
  static bool join(String &out, const char *folder, const char *name, size_t room)
  {
    char buf[DD_MAX_PATH];
    if (!dd_join_untrusted_name(buf, room, folder, name))
      return false;
    out = buf;
    return true;
  }

  template <typename Pack>
  void loadOne(const char *name, tmv::Vector<Pack> &packs, tmv::Vector<String> &targets, int &skipped,
    bool (*load)(Pack &, IGenLoad &, int64_t))
  {
    // The header file's name has the suffix appended: the pack path leaves room for it.
    String path(tmpmem), target(tmpmem);
    // sizeof counts the closing zero, so 9 characters are kept free for the suffix.
    const size_t room = DD_MAX_PATH - (fromHeaderImage ? sizeof(HEADER_SUFFIX) - 1 : 0);
    // Both paths are settled before the pack is opened, so a loaded pack cannot end up without its
    // target.
    if (!join(path, baseFolder, name, room) || (targetFolder && !join(target, targetFolder, name, DD_MAX_PATH)))
    {
      logerr("unsafe pack name %s", name);
      return;
    }
    if (bar && bar->ignoreResFile(path.str()))
    {
      skipped++;
      resupd::log_verbose("skipped %s", path.str());
      return;
    }
    // Appended after the ignore test, so the bar is asked about the pack's own path. "a.grp"
    // becomes "a.grpcache.bin".
    if (fromHeaderImage)
      path.append(HEADER_SUFFIX);
    FullFileLoadCB crd(nullptr);
    if (!crd.open(path.str(), patch_update_game_resources_file_open_mode))
    {
      // A pack that does not open is an error only under PATCH_ALL_PACKS; otherwise it is passed
      // over as not installed.
      if (patch_update_game_resources_strategy == PATCH_ALL_PACKS)
        logerr("failed to open %s", path.str());
      else
        resupd::log_verbose("skipping old pack (not on disk): %s", path.str());
      return;
    }
    // With -1 the loader does not measure offsets and sizes against the length of the stream,
    // which here is just a header file.
    const int64_t fileSize = fromHeaderImage ? -1 : crd.getTargetDataSize();
    // Loaded in place and taken off again on failure. With a target folder, packs and targets grow
    // together, so one index serves both.
    packs.push_back();
    if (!load(packs.back(), crd, fileSize))
    {
      packs.pop_back();
      return;
    }
    if (targetFolder)
      targets.push_back(std::move(target));
  }

  // False when cancelled.
  template <typename Pack>
  bool walkBlock(const DataBlock &list, const char *block_name, tmv::Vector<Pack> &packs,
    tmv::Vector<String> &targets, int &skipped, bool (*load)(Pack &, IGenLoad &, int64_t))
  {
    // A list without this block, or without the name "pack", counts as empty, not as a failure.
    const int blockId = list.getNameId(block_name), packId = list.getNameId("pack");
    const DataBlock *b = blockId >= 0 ? list.getBlockByName(blockId) : nullptr;
    if (!b || packId < 0)
      return true;
    for (int i = 0; i < b->paramCount(); i++)
    {
      if (b->getParamNameId(i) != packId || b->getParamType(i) != DataBlock::TYPE_STRING)
        continue;
      // Asked before each pack; those loaded so far stay in the set when this returns false.
      if (bar && bar->isCancelled())
        return false;
      loadOne(b->getStr(i), packs, targets, skipped, load);
    }
    return true;
  }
};

bool load_list(DataBlock &list, const char *list_path)
{
  // A thrown load error and a false result come out the same, so load_packs logs both.
  try
  {
    return list.load(list_path);
  }
  catch (const TamroException &)
  {
    return false;
  }
}
} // namespace

bool resupd::load_packs(const char *list_path, const char *base_folder, const char *target_folder, PackSet &set,
  bool from_header_image, IGameResPatchProgressBar *bar, bool old_set)
{
  DataBlock list;
  if (!load_list(list, list_path))
  {
    logerr("cannot load res pack list: %s", list_path);
    return false;
  }
  String base(tmpmem);
  if (base_folder)
    base = base_folder;
  else
  {
    // Room for the whole list path is enough for its folder part; updateSz then corrects the
    // length after the raw write.
    base.resize(uint32_t(strlen(list_path)) + 1);
    dd_get_fname_location(base.data(), list_path);
    base.updateSz();
  }
  base.reserve(uint32_t(base.length()) + 3);
  if (base.size())
  {
    dd_simplify_fname_c(base.data());
    base.updateSz();
  }
  // The base ends in a slash in each case: an empty one becomes "./" and "game" becomes "game/".
  if (base.empty())
    base = "./";
  if (base.str()[base.length() - 1] != '/')
    base.append("/");

  // walk keeps the bare pointer from base.str(), so base must not change before both walks have
  // ended.
  ListWalk walk{base.str(), target_folder, set, from_header_image, bar};
  if (!walk.walkBlock(list, "ddsxTexPacks", set.dxp, set.dxpTargets, walk.skippedDxp, &load_dxp) ||
      !walk.walkBlock(list, "gameResPacks", set.grp, set.grpTargets, walk.skippedGrp, &load_grp))
    return false;
  logdbg("%s: loaded %d grp(s) and %d dxp(s) from %s; skipped %d grp and %d dxp", old_set ? "OLD" : "NEW",
    int(set.grp.size()), int(set.dxp.size()), list_path, walk.skippedGrp, walk.skippedDxp);
  return true;
}
