// Seeding an installed game, and fetching files the host names on top of an install.
// Seeding: the torrent started over the game folder as it is. The files the storage does not already hold
// complete are hashed first, so nothing is uploaded that fails its hash; failed pieces are fetched before
// the game seeds.
#pragma once
#include "zvd_update.h"

class ZvdProject::Seed : public ZvdProject::Update
{
public:
  Seed(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation);

  void action() override;
};

// Fetches the manifest files the host named (downloadFiles) that are not yet files of interest, with the
// request files of their packs; the files already installed are taken as complete.
class ZvdProject::PartialDownload : public ZvdProject::Update
{
public:
  PartialDownload(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation);

  void action() override;
};
