// Finding the data of a new DxP texture in the old packs: by base name among sorted names that may carry their
// own option suffix, then by DDSx format and dimensions.
#include "resUpdPacks.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>

using resupd::rd;

// Compares just the first strlen(name) characters, so a stored name with a suffix equals its base
// name. Gives the index of the first hit the search meets, or -1.
int DxpBinData::findName(const char *name) const
{
  const int n = int(names.size());
  if (!headerData || n == 0)
    return -1;
  const size_t len = strlen(name);
  int c = strncmp(name, names[0], len);
  if (c <= 0)
    return c == 0 ? 0 : -1;
  if (n == 1)
    return -1;
  c = strncmp(name, names[n - 1], len);
  if (c >= 0)
    return c == 0 ? n - 1 : -1;
  // Both ends are already ruled out, so name lies strictly between names[lo] and names[hi]. With
  // four names, mid is 1, then 2 if name is greater; if it is greater again, lo is 2, mid is 2
  // once more and the search ends.
  for (int lo = 0, hi = n - 1;;)
  {
    const int mid = (lo + hi) / 2;
    if (mid == lo)
      return -1;
    c = strncmp(name, names[mid], len);
    if (c == 0)
      return mid;
    (c < 0 ? hi : lo) = mid;
  }
}

bool DxpBinData::findTex(tmv::Span<DxpBinData> old, int preferred, const char *name, const char *ddsx_hdr, int size,
  int &pack, int &tex)
{
  pack = resupd::search_packs(old, preferred, [name](DxpBinData &d) { return d.findName(name); }, tex);
  if (pack < 0)
  {
    logdbg("new tex: %s  sz=%d", name, size);
    return false;
  }
  if (pack != preferred)
    logdbg("moved tex: %s  sz=%d", name, size);
  const DxpBinData &d = old[pack];
  const char *oldHdr = d.ddsxHdr(tex);
  const uint32_t newFmt = rd<uint32_t>(ddsx_hdr + 4), oldFmt = rd<uint32_t>(oldHdr + 4);
  // Two 16-bit dimensions share this word, the first in the low half: 0x01000200 is logged as
  // 512x256.
  const uint32_t newWh = rd<uint32_t>(ddsx_hdr + 12), oldWh = rd<uint32_t>(oldHdr + 12);
  if (patch_update_game_resources_verbose)
  {
    if (d.texSize(tex) != size)
      logdbg("tex %-40s differs: %7d != %7d, found at %s:%d (%s)", name, size, d.texSize(tex), d.fileName.str(), tex,
        d.names[tex]);
    if (newFmt != oldFmt || newWh != oldWh)
      logdbg("tex %-40s differs: %4dx%-4x, %08X != %4dx%-4x, %08X", name, int(newWh & 0xFFFF), int(newWh >> 16),
        newFmt, int(oldWh & 0xFFFF), int(oldWh >> 16), oldFmt);
  }
  // A different size does not refuse the texture, since copyDxpTextures copies the smaller length
  // and fills up with zeros. pack and tex stay set even when this gives false.
  return newFmt == oldFmt && newWh == oldWh;
}
