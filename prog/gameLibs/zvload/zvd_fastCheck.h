// The fast files check: sizes and times of the installed files, the unpacked entries of archives (re-extracted
// when one is wrong) and the pack requests against their version files.
#pragma once
#include "zvd_project.h"

class ZvdSafeJoinCache;

class ZvdProject::CheckFast : public ZvdProject::Action
{
public:
  explicit CheckFast(ZvdProject &project) : Action(project, "Fast files check") {}

  void action() override;
  // Times are set and archives unpacked again only where their files already are.
  bool makesFolder() const override { return false; }
  bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
    IZovix2DownloaderProjectCB::UnpackType type) override;
  // Requested packs without their version file: every file of interest of such a pack is broken.
  void rq2FilesCheck(ZvdStrings *&list);

private:
  // True while onZipFile unpacks entries instead of checking them.
  bool repair = false;
  // The joins of the manifest paths during one check.
  ZvdSafeJoinCache *joiner = nullptr;
  // Judges one file: false when it is broken; sets stopped when the stop event ended the judgement.
  bool checkFile(const ZvdZvp::File &f, int timeMode, bool &stopped);
};
