// Seeding an installed game, and fetching files the host names on top of an install.
// Seeding: the torrent started over the game folder as it is. No piece is taken for good
// unchecked: without a record of checked pieces libtorrent hashes every piece before it uploads, and
// fetches those that fail before the game seeds.
#pragma once
#include "zvd_download.h"

class ZvdStorage;

class ZvdProject::Seed : public ZvdProject::Download
{
public:
  Seed(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation);

  void action() override;
  // A resume file of an earlier download is not trusted for seeding.
  bool getResumeInfo(zv::bytes &) override { return false; }
  int getResumeStatus() const override { return 3; }
};

// Fetches the manifest files the host named (downloadFiles) that are not yet files of interest, with the
// request files of their packs. Without a record of checked pieces the files of interest are checked in full.
class ZvdProject::PartialDownload : public ZvdProject::Download
{
public:
  PartialDownload(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation);

  void action() override;
  bool getResumeInfo(zv::bytes &) override { return false; }
  int getResumeStatus() const override { return 3; }
};
