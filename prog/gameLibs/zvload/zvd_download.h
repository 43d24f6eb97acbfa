// The download action: brings the game folder to what the project's manifest describes over BitTorrent.
// This file holds what happens before the torrent runs: the manifest made a torrent, the files indexed by
// pack, the folder made ready (writable files, additional files with their pack requests, files only older
// manifests name removed) and the path helpers the rest of the download uses.
#pragma once
#include "zvd_project.h"
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>
#include <memory>

class ZvdProject::Download : public ZvdProject::Action
{
public:
  using PackFiles = zv::map<zv::string, zv::vector<uint64_t>, ZvStrILess>;
  static constexpr uint64_t NO_FILE = ~uint64_t(0);
  // Pieces above this are refused before anything is sized by them.
  static constexpr int64_t MAX_PIECE_LENGTH = int64_t(128) << 20;

  Download(ZvdProject &project, const zv::string &name, bool needConfirmation);
  Download(ZvdProject &project, bool needConfirmation);

  void *cast(ZvdTypeId id) override { return id == 0 ? this : nullptr; }
  bool init() override;
  void confirmDownload() override { confirmationEvent.set(); }

  // The torrent's files re-rooted under the game folder's last component, pads kept (called by init).
  void initTorrentStorage();
  bool addAdditionalFiles(ZvdBitset *added);
  bool getFileIdxToAdd(ZvdBitset &added) const;
  uint64_t getFileIdxByPath(const ZvPath &path) const;
  void removeReadOnlyFromFiles() const;
  void removeReadOnlyFromFile(const ZvPath &file) const;
  void removeObsoleteFiles();

  const ZvPath &getTorrentFolder() const;
  ZvPath getFilePathInGameOrCache(const ZvPath &manifestPath) const;
  ZvPath getFilePathInGameOrCache(const ZvPath &manifestPath, bool &inCache) const;

  const std::shared_ptr<libtorrent::torrent_info> &getTorrentInfo() const { return torrentInfo; }
  const libtorrent::file_storage &getTorrentLayout() const { return torrentLayout; }
  const PackFiles &getPackFiles() const { return packFiles; }

protected:
  std::shared_ptr<libtorrent::torrent_info> torrentInfo;
  bool seeding = false;
  libtorrent::file_storage torrentLayout;
  ZvEvent confirmationEvent;
  PackFiles packFiles;

private:
  void fillPackFiles();
  void removeObsoleteFile(const ZvPath &base, const ZvPath &path, zv::map<ZvPath, ZvPath> &touched) const;
};
