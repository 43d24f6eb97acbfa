// Finding the data of a new GRP resource in the old packs: by exact name, through each pack's name map.
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_localConv.h>
#include <algorithm>

static int compare_names(const char *a, const char *b, bool ignore_case) { return ignore_case ? dd_stricmp(a, b) : strcmp(a, b); }

void GrpBinData::buildResMap()
{
  resMap.set_allocator(tmpmem);
  resMap.clear();
  resMap.reserve(entryCount);
  for (uint32_t i = 0; i < entryCount; i++)
    resMap.push_back(ResMapItem{entryName(i), int(i)});
  // Sorted by name with equal names in table order, so the first of each run is the first entry of that name.
  const bool ic = ignoreCase;
  std::stable_sort(resMap.begin(), resMap.end(),
    [ic](const ResMapItem &a, const ResMapItem &b) { return compare_names(a.name, b.name, ic) < 0; });
  auto last = std::unique(resMap.begin(), resMap.end(),
    [ic](const ResMapItem &a, const ResMapItem &b) { return compare_names(a.name, b.name, ic) == 0; });
  resMap.erase(last, resMap.end());
  resMapBuilt = true;
}

int GrpBinData::findEntry(const char *name)
{
  if (!headerData)
    return -1;
  if (!resMapBuilt)
    buildResMap();
  const bool ic = ignoreCase;
  auto it = std::lower_bound(resMap.begin(), resMap.end(), name,
    [ic](const ResMapItem &a, const char *n) { return compare_names(a.name, n, ic) < 0; });
  return it != resMap.end() && compare_names(it->name, name, ic) == 0 ? it->entry : -1;
}

bool GrpBinData::findRes(tmv::Span<GrpBinData> old, int preferred, const char *name, int size, int &pack, int &entry)
{
  pack = resupd::search_packs(old, preferred, [name](GrpBinData &g) { return g.findEntry(name); }, entry);
  if (pack < 0)
  {
    logdbg("new res: %s  sz=%d", name, size);
    return false;
  }
  const GrpBinData &g = old[pack];
  const int oldSize = g.resSize[entry];
  if (patch_update_game_resources_verbose && oldSize != size)
    logdbg("res %-40s differs: %7d != %7d, found at %s:%d (%s)", name, size, oldSize, g.fileName.str(), entry,
      g.entryName(entry));
  if (pack != preferred)
    logdbg("moved res: %s  sz=%d", name, size);
  return oldSize == size;
}
