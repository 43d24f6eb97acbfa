// The pack loop of stages 1 and 2: skip what is already in place, else write the new header into a sparse
// temporary file, copy the entries found in old packs and put the file in place of the target.
#include "resUpdRebuild.h"
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <osApiWrappers/tmv_localConv.h>

using namespace resupd;

// Brings each new pack into place, taking what it can from old packs. A pack whose installed
// header equals the new one is skipped; otherwise the header goes into a temporary file,
// copy_entries adds the entries found in old packs, and the file replaces the target. GRP and DxP
// share this loop and differ in the copy step. readers runs parallel to old, so both must be
// resized and erased together.
PackRebuilder::OldReader *PackRebuilder::reader(int pack, const char *file_name)
{
  OldReader &r = readers[size_t(pack)];
  if (!r.file)
  {
    r.file = std::make_unique<FullFileLoadCB>(file_name);
    r.pos = 0;
    // A failed open leaves the slot empty: the caller gets null, and the next call tries again.
    if (!r.file->isOpen())
      r.file.reset();
    else
      unbuffer_file(r.file->handle());
  }
  return r.file ? &r : nullptr;
}

bool PackRebuilder::copyRange(OldReader &src, uint32_t from, FullFileSaveCB &out, uint32_t to, int size)
{
  // A negative size (a corrupt header) copies nothing; the positions stay exact.
  if (size < 0)
    size = 0;
  const bool sought = src.pos == int64_t(from) || df_seek_to(src.file->handle(), int(from)) == 0;
  // Unknown until the copy succeeds, so that a failure halfway forces a seek next time. After 100
  // bytes copied from 0 the position is 100, and a copy from 100 needs no seek.
  src.pos = -1;
  if (outPos != int64_t(to))
    out.seekto(int(to));
  outPos = -1;
  if (!sought || !safe_copy_file_to_file(src.file->handle(), out.handle(), size))
    return false;
  src.pos = int64_t(from) + size;
  outPos = int64_t(to) + size;
  return true;
}

template <typename Pack>
static int preferred_pack(const tmv::Vector<Pack> &old, const char *file_name)
{
  // The first match, ignoring case, is both the first pack searched and the one dropped once it is
  // replaced.
  for (uint32_t i = 0; i < old.size(); i++)
    if (dd_stricmp(old[i].fileName.str(), file_name) == 0)
      return int(i);
  return -1;
}

// targets[k] belongs to packs[k]. old shrinks as packs are rebuilt, so the caller can't count on
// its contents afterwards.
template <typename Pack, typename CopyEntries>
bool PackRebuilder::rebuild(tmv::Vector<Pack> &packs, tmv::Vector<String> &targets, tmv::Vector<Pack> &old,
  KindStats &stats, const char *skip_fmt, CopyEntries &&copy_entries)
{
  int64_t stageTotal = 0;
  for (const Pack &p : packs)
    stageTotal += p.fileSize;
  progress.start(stageTotal);
  // Readers left from another stage would belong to different packs under the same indices.
  readers.clear();
  readers.resize(old.size());

  for (uint32_t k = 0; k < packs.size(); k++)
  {
    if (cancelled())
      return false;
    Pack &pack = packs[k];
    const char *fileName = pack.fileName.str();
    const String tmp(0, "%s.1", fileName);
    FullFileLoadCB installed(nullptr);
    if (!installed.open(fileName, patch_update_game_resources_file_open_mode))
    {
      // A pack skipped here moves the progress but stays out of the statistics, so it doesn't
      // count as download.
      if (patch_update_game_resources_strategy == PATCH_PRESENT_PACKS)
      {
        log_verbose(skip_fmt, fileName);
        progress.add(pack.fileSize);
        continue;
      }
      stats.total += pack.fileSize;
    }
    else
    {
      stats.total += pack.fileSize;
      const uint32_t imageSize = pack.hdrImage.size();
      head.resize(imageSize);
      // A file shorter than the new header can't match and is rebuilt.
      if (installed.tryRead(head.data(), int(imageSize)) != int(imageSize))
        logdbg("damaged %s", fileName);
      else if (memcmp(head.data(), pack.hdrImage.data(), imageSize) == 0)
      {
        log_verbose("skipping identical %s", fileName);
        dd_erase(tmp.str());
        progress.add(pack.fileSize);
        stats.identical += pack.fileSize;
        continue;
      }
      installed.close();
    }

    const int preferred = preferred_pack(old, fileName);
    FullFileSaveCB out(nullptr);
    if (!dryRun)
    {
      if (!out.open(tmp.str(), DF_WRITE | DF_CREATE))
      {
        logerr("failed to create temp: %s", tmp.str());
        continue;
      }
      // Set until the file is in place, so that the handler of a write exception knows which file
      // to erase.
      writing = tmp;
      unbuffer_file(out.handle());
      // Sized by one write at its end: ranges never written stay holes that read as zero. A pack is never
      // shorter than its header.
      const int length = pack.fileSize > int(pack.hdrImage.size()) ? pack.fileSize : int(pack.hdrImage.size());
      const uint32_t zero = 0;
      // For a length of 1000 this writes bytes 996 to 999. It must come before the header, whose
      // last bytes it would otherwise zero in a pack that is all header.
      out.seekto(length - 4);
      out.write(&zero, 4);
      out.seekto(0);
      out.write(pack.hdrImage.data(), int(pack.hdrImage.size()));
      outPos = pack.hdrImage.size();
    }
    // The header comes from the new header image, so it counts as reused from the start.
    int64_t reused = pack.hdrImage.size();
    progress.add(pack.hdrImage.size());

    if (!copy_entries(pack, old, preferred, out, reused))
    {
      if (!dryRun)
      {
        out.close();
        dd_erase(tmp.str());
        writing.clear();
      }
      return false;
    }
    stats.reused += reused;

    // The installed pack is about to be replaced: it is no source for later packs.
    if (preferred >= 0)
    {
      // Erasing the reader also closes its handle on the installed file before that file is
      // replaced. Later packs move down by one, which is why the preferred index is looked up anew
      // for each pack.
      readers.erase(readers.begin() + preferred);
      old.erase(old.begin() + preferred);
    }
    if (!dryRun)
    {
      close_written(out);
      const char *target = targets[k].str();
      // If the replacement fails, the copied bytes are taken back and count as download.
      if (!replace_file(tmp.str(), target))
        stats.reused -= reused;
      else if (cacheGiven && strcmp(target, fileName) != 0)
        dd_erase(fileName);
      writing.clear();
    }
  }
  return true;
}

bool PackRebuilder::rebuildGrp(PackSet &fresh, tmv::Vector<GrpBinData> &old, KindStats &stats)
{
  return rebuild(fresh.grp, fresh.grpTargets, old, stats, "skipping grp %s (not on disk)",
    [this](GrpBinData &p, tmv::Vector<GrpBinData> &o, int pref, FullFileSaveCB &out, int64_t &reused) {
      return copyGrpEntries(p, o, pref, out, reused);
    });
}

bool PackRebuilder::rebuildDxp(PackSet &fresh, tmv::Vector<DxpBinData> &old, KindStats &stats)
{
  return rebuild(fresh.dxp, fresh.dxpTargets, old, stats, "skipping dxp %s (not on disk)",
    [this](DxpBinData &p, tmv::Vector<DxpBinData> &o, int pref, FullFileSaveCB &out, int64_t &reused) {
      return copyDxpTextures(p, o, pref, out, reused);
    });
}
