/*
 * Tests a file's tags against the enabled ones and empties a manifest model for its next use.
 */
#include "zvd_zvp.h"

bool ZvdZvp::File::inPackTags(const ZvStrISet &enabled) const
{
  if (enabled.empty() || tags.empty())
    return false;
  // Both sets share one ordering, so one merge walk answers.
  auto a = tags.begin(), b = enabled.begin();
  ZvStrILess less;
  while (a != tags.end() && b != enabled.end())
  {
    // For tags {b, d} and enabled {a, d}, a is skipped, then b, and the two d's match.
    if (less(*a, *b))
      ++a;
    else if (less(*b, *a))
      ++b;
    else
      return true;
  }
  return false;
}

void ZvdZvp::reset()
{
  project.clear();
  version.clear();
  name.clear();
  packs.clear();
  pieceLength = 0;
  hasPadFiles = false;
  files.clear();
  tagFiles.clear();
  infoHash.clear();
  pieces.clear();
  extraEntries.clear();
  folder = ZvPath();
}
