// Cleaning a game folder of what the manifest does not need: in full mode every file that nothing keeps
// (files of interest, the host's paths, the manifests and the record of an install or update under way,
// archive entries, pack request and version files), in filtered mode only what the host's cleanup masks
// select and its ignore masks leave. Links are removed themselves, never followed.
#pragma once
#include "zvd_project.h"
#include "zvd_strings.h"

class ZvdProject::Purify : public ZvdProject::Action
{
public:
  // Full mode: the host's exact paths, relative ones below the game folder.
  Purify(ZvdProject &project, const ZvPathSet &keepPaths);
  // Filtered mode; without cleanup masks the action is refused.
  Purify(ZvdProject &project, const zv::set<zv::string> &cleanupMasks, const zv::set<zv::string> &ignoreMasks);

  bool init() override;
  void action() override;
  // It only removes.
  bool makesFolder() const override { return false; }
  bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
    IZovix2DownloaderProjectCB::UnpackType type) override;

  void purifyAll(ZvdStrings &failed);
  void purifyFiltered(ZvdStrings &failed);
  // Game-folder-relative paths of the files (or folders) that the masks select.
  void findPurifyCandidates(ZvPathSet &out, bool files) const;

private:
  void keep(const ZvPath &file);
  // Hands every unpackable file of interest to processZip so that its entries are kept; false on a stop.
  bool keepArchiveEntries(ZvPathSet *candidates);

  ZvPathSet keepFiles;
  ZvPathSet keepFolders;
  zv::set<zv::string> cleanupMasks;
  zv::set<zv::string> ignoreMasks;
  // Why the action does nothing; empty when it runs.
  zv::string refusal;
};
