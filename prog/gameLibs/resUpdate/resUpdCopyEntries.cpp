// Copying the entries of one new pack from the old packs that hold them: GRP resources of the same name and
// size, DxP textures of the same base name, DDSx format and dimensions.
#include "resUpdRebuild.h"
#include <ioSys/tmv_ioUtils.h>
#include <osApiWrappers/tmv_files.h>
#include <util/tmv_texMetaData.h>

using namespace resupd;

bool PackRebuilder::copyGrpEntries(GrpBinData &pack, tmv::Vector<GrpBinData> &old, int preferred, FullFileSaveCB &out,
  int64_t &reused)
{
  for (uint32_t j = 0; j < pack.entryCount; j++)
  {
    const char *name = pack.entryName(j);
    const int size = pack.resSize[j];
    if (cancelled())
      return false;
    int p = -1, r = -1;
    if (!GrpBinData::findRes({old.data(), old.size()}, preferred, name, size, p, r))
    {
      progress.add(size);
      continue;
    }
    OldReader *src = reader(p, old[p].fileName.str());
    if (!src)
      continue;
    if (!dryRun && !copyRange(*src, old[p].entryOfs(r), out, pack.entryOfs(j), size))
    {
      progress.add(size);
      continue;
    }
    reused += size;
    progress.add(size);
  }
  return true;
}

bool PackRebuilder::copyDxpTextures(DxpBinData &pack, tmv::Vector<DxpBinData> &old, int preferred, FullFileSaveCB &out,
  int64_t &reused)
{
  TextureMetaData tmd;
  String baseName(tmpmem);
  for (uint32_t j = 0; j < pack.texCount; j++)
  {
    // A name whose option suffix does not decode has no base name: the texture counts as new.
    const char *base = tmd.decode(pack.names[j], &baseName);
    const uint32_t ofs = pack.texOfs(j);
    const int size = pack.texSize(j);
    const int pad = j + 1 < pack.texCount ? int(-(int64_t(ofs) + size) & 7) : 0;
    if (cancelled())
      return false;
    int p = -1, t = -1;
    if (!base || !DxpBinData::findTex({old.data(), old.size()}, preferred, base, pack.ddsxHdr(j), size, p, t))
    {
      progress.add(size + pad);
      continue;
    }
    OldReader *src = reader(p, old[p].fileName.str());
    if (!src)
      continue;
    if (!dryRun)
    {
      const int oldSize = old[p].texSize(t);
      const int n = size < oldSize ? size : oldSize;
      if (copyRange(*src, old[p].texOfs(t), out, ofs, n))
      {
        const int zeros = size > oldSize ? pad + size - oldSize : pad;
        write_zeros(out, zeros);
        outPos += zeros > 0 ? zeros : 0;
      }
      else
      {
        // Whatever arrived of the old bytes is zeroed again.
        const int at = out.tell();
        out.seekto(int(ofs));
        write_zeros(out, n);
        out.seekto(at);
        outPos = at;
        progress.add(size + pad);
        continue;
      }
    }
    reused += size + pad;
    progress.add(size + pad);
  }
  return true;
}
