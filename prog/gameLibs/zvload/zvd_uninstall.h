// Removing a game's installed files: every file the manifest lists, everything unpacked from its archives,
// then the folders that held them once they are empty. Files the manifest does not list stay, and so do the
// folders that hold them. Nothing is removed through a link out of the game folder.
#pragma once
#include "zvd_download.h"
#include "zvd_strings.h"

class ZvdStorage;

class ZvdProject::Uninstall : public ZvdProject::Download
{
public:
  Uninstall(ZvdProject &project, const ZvdStorage &storage);
  ~Uninstall() override;

  void action() override;
  // It only removes.
  bool makesFolder() const override { return false; }
  bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &stat,
    IZovix2DownloaderProjectCB::UnpackType type) override;

private:
  // Game-folder-relative paths of the files that could not be removed.
  ZvdStrings *failed;
};

// The path of a relative name below the folder for removing the entry itself: its folders are joined
// safely (nothing through a link out of the folder), its last component is taken as it is, so a link
// there is removed and not followed. False, logged, when the name is refused.
bool zvd_safe_entry_path(const ZvPath &folder, const ZvPath &name, ZvPath &out);
