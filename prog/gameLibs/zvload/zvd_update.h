// Updating an installed game: the files that changed since the older manifest, or that the disk shows are
// not the current copy, are copied from other installations or hashed; every other file of interest is
// taken as complete in the record the torrent starts with. Without a record the download checks in full.
#pragma once
#include "zvd_download.h"

class ZvdStorage;

class ZvdProject::Update : public ZvdProject::Download
{
public:
  Update(ZvdProject &project, const ZvdStorage &storage, bool needConfirmation);

  void action() override;
  // The record this action built, handed over once; false when there is none.
  bool getResumeInfo(zv::bytes &out) override;
  int getResumeStatus() const override { return 3; }

  // Hashes the files of the set, takes every other file of interest as complete, keeps the record.
  bool calcResumeInfo(const ZvdBitset &update);
  // Copies what other installations hold identically (their bits cleared) and rewrites the update list
  // with the rest.
  void tryUpdatedFiles(ZvdBitset &update, bool &copying) const;
  // False when the fast path failed; true with no record when a full check must follow.
  bool createUpdatedResumeInfo(const ZvdBitset &changed, const ZvdZvp &older);

protected:
  zv::bytes resumeInfo;
  // After copies: progress 100, then checking again from 0; false on a stop.
  bool endCopying(bool copying);
};
