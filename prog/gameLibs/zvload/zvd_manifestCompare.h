// The comparison of the older manifest with the current one for the host's own patching: files whose
// content only changed its path are moved to their new place, and the files that still differ are listed.
#pragma once
#include "zvd_project.h"

class ZvdProject::ZvpCompare : public ZvdProject::Action
{
public:
  explicit ZvpCompare(ZvdProject &project) : Action(project, ".zvp diff") {}
  void action() override;
  // Only files already in the folder are moved.
  bool makesFolder() const override { return false; }

private:
  // Moves the older file with the same content to the place of current file i; true when it was moved.
  bool moveFromOlder(const ZvdZvp::File &older, const ZvdZvp::File &current, int64_t &movedBytes);
};
