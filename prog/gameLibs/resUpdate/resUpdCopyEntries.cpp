// Copying the entries of one new pack from the old packs that hold them: GRP resources of the same name and
// size, DxP textures of the same base name, DDSx format and dimensions.
#include "resUpdRebuild.h"
#include <ioSys/tmv_ioUtils.h>
#include <osApiWrappers/tmv_files.h>
#include <util/tmv_texMetaData.h>

using namespace resupd;

// Copies `size` bytes at `from` of the old pack to `to` of the new one; false when the old pack does not give them.
static bool copy_range(FullFileLoadCB &src, uint32_t from, FullFileSaveCB &out, uint32_t to, int size)
{
  const bool sought = df_seek_to(src.handle(), int(from)) == 0;
  out.seekto(int(to));
  return sought && safe_copy_file_to_file(src.handle(), out.handle(), size);
}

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
    FullFileLoadCB *src = reader(p, old[p].fileName.str());
    if (!src)
      continue;
    if (!dryRun && !copy_range(*src, old[p].entryOfs(r), out, pack.entryOfs(j), size))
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
    FullFileLoadCB *src = reader(p, old[p].fileName.str());
    if (!src)
      continue;
    if (!dryRun)
    {
      const int oldSize = old[p].texSize(t);
      const int n = size < oldSize ? size : oldSize;
      if (copy_range(*src, old[p].texOfs(t), out, ofs, n))
        write_zeros(out, size > oldSize ? pad + size - oldSize : pad);
      else
      {
        // Whatever arrived of the old bytes is zeroed again.
        const int at = out.tell();
        out.seekto(int(ofs));
        write_zeros(out, n);
        out.seekto(at);
        progress.add(size + pad);
        continue;
      }
    }
    reused += size + pad;
    progress.add(size + pad);
  }
  return true;
}
