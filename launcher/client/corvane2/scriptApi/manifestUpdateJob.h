// The manifest update job's manifest processing, open to its benchmark: the decoded manifest's project and
// version, its names checked below the folders they are joined to, its resource-patch images and the folders
// of the patch cache tree.
#pragma once
#include <sqbind/sqbindObject.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_types.h>
#include <set>
#include <string>
#include <vector>

struct ZvpPatchEntry
{
  std::set<ZvPath> folders; // relative to the game folder; each is also the mount name
  zv::bytes patch;          // a header image
};

struct ZvpPatchPlan
{
  std::vector<ZvpPatchEntry> entries;
  zv::bytes blob;               // one image for the mount "res"
  std::vector<ZvPath> cacheDirs; // folders of the cache tree, each once, parents first
  bool hasRespatch = false;
};

// Decodes and checks a manifest: a dictionary whose "zvp" has a non-empty "project" and "version", every
// file path of "info"/"files" safe below the cache folder and every "respatch" folder safe below the game
// folder. With withPatch the patch data and the cache tree's folders are read into plan. False, after the
// refused name's own log line, for a manifest the job must not save.
bool zvp_plan_update(const zv::bytes &bytes, const ZvPath &gameFolder, const ZvPath &cacheFolder, bool withPatch,
  ZvpPatchPlan &plan);
// Makes the cache folder and the plan's folders below it; false after "Couldn't create folder %s".
bool zvp_make_cache_tree(const ZvPath &cacheFolder, const ZvpPatchPlan &plan);

// updateZvp(folder, name, tag, progress, state, done, error).
void zvdownload_update_zvp(const char *folder, const char *name, const char *tag, const Sqbind::Object &progress,
  const Sqbind::Object &state, const Sqbind::Object &done, const Sqbind::Object &error);
