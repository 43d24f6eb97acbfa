// Stages 1 and 2 of a patch run: rebuilding the new GRP and DxP packs from the old ones.
#pragma once
#include "resUpdInternal.h"
#include <ioSys/tmv_fileIo.h>
#include <memory>
#include <vector>

namespace resupd
{
struct KindStats
{
  int64_t total = 0, reused = 0, identical = 0;
};

// Done and total bytes of the current stage, reported in per mille.
class StageProgress
{
public:
  explicit StageProgress(IGameResPatchProgressBar *b) : bar(b) {}
  void start(int64_t stage_total)
  {
    done = 0;
    total = stage_total;
  }
  void add(int64_t n)
  {
    done += n;
    if (bar && total > 0)
      bar->setPromilleDone(int(done * 1000 / total));
  }

private:
  IGameResPatchProgressBar *bar;
  int64_t done = 0, total = 0;
};

class PackRebuilder
{
public:
  PackRebuilder(IGameResPatchProgressBar *bar, bool dry_run, bool cache_given) :
    bar(bar), dryRun(dry_run), cacheGiven(cache_given), progress(bar)
  {}

  // False when cancelled. A write error throws the stream exception; `writing` then names the temporary file
  // to remove.
  bool rebuildGrp(PackSet &fresh, tmv::Vector<GrpBinData> &old, KindStats &stats);
  bool rebuildDxp(PackSet &fresh, tmv::Vector<DxpBinData> &old, KindStats &stats);
  void releaseReaders() { readers.clear(); }

  String writing{tmpmem};

private:
  IGameResPatchProgressBar *bar;
  bool dryRun, cacheGiven;
  StageProgress progress;
  // One reader per old pack, opened on first use, with the position its handle is at (-1: not known): a copy
  // right behind the previous one needs no seek. The same for the temporary file.
  struct OldReader
  {
    std::unique_ptr<FullFileLoadCB> file;
    int64_t pos = -1;
  };
  std::vector<OldReader> readers;
  int64_t outPos = -1;
  tmv::Vector<char> head{tmpmem};

  bool cancelled() { return bar && bar->isCancelled(); }
  OldReader *reader(int pack, const char *file_name);
  // Copies `size` bytes at `from` of an old pack to `to` of the new one; false when the old pack does not give
  // them.
  bool copyRange(OldReader &src, uint32_t from, FullFileSaveCB &out, uint32_t to, int size);

  template <typename Pack, typename CopyEntries>
  bool rebuild(tmv::Vector<Pack> &packs, tmv::Vector<String> &targets, tmv::Vector<Pack> &old, KindStats &stats,
    const char *skip_fmt, CopyEntries &&copy_entries);
  // Both false when cancelled; `reused` grows by what was copied (or, in a dry run, found).
  bool copyGrpEntries(GrpBinData &pack, tmv::Vector<GrpBinData> &old, int preferred, FullFileSaveCB &out,
    int64_t &reused);
  bool copyDxpTextures(DxpBinData &pack, tmv::Vector<DxpBinData> &old, int preferred, FullFileSaveCB &out,
    int64_t &reused);
};
} // namespace resupd
