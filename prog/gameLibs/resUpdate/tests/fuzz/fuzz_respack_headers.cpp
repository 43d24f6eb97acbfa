// GRP and DxP header loading under libFuzzer: the first byte picks the kind (bit 0: DxP) and whether the rest is
// an installed pack or a header file of a header image (bit 1); an accepted header is then searched for every
// name it holds, the texture names through their option suffixes.
#include <resUpdPacks.h>
#include <debug/tmv_log.h>
#include <ioSys/tmv_memIo.h>
#include <util/tmv_texMetaData.h>

static int quiet(int, const char *, const void *, int, const char *, int) { return 0; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  debug_set_log_callback(&quiet);
  return 0;
}

template <typename Pack>
static void search_all(Pack &pack)
{
  int p = 0, at = 0;
  if constexpr (std::is_same_v<Pack, GrpBinData>)
    for (uint32_t j = 0; j < pack.entryCount; j++)
      GrpBinData::findRes({&pack, 1}, 0, pack.entryName(j), pack.resSize[j], p, at);
  else
  {
    TextureMetaData tmd;
    String base;
    for (uint32_t j = 0; j < pack.texCount; j++)
      if (const char *name = tmd.decode(pack.names[j], &base))
        DxpBinData::findTex({&pack, 1}, 0, name, pack.ddsxHdr(j), pack.texSize(j), p, at);
  }
}

template <typename Pack>
static void run(const uint8_t *data, size_t size, bool header_file, bool (*load)(Pack &, IGenLoad &, int64_t))
{
  InPlaceMemLoadCB in(data, int(size));
  Pack pack;
  if (load(pack, in, header_file ? -1 : int64_t(size)))
    search_all(pack);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > (1u << 24))
    return 0;
  const bool headerFile = data[0] & 2;
  if (data[0] & 1)
    run<DxpBinData>(data + 1, size - 1, headerFile, &load_dxp);
  else
    run<GrpBinData>(data + 1, size - 1, headerFile, &load_grp);
  return 0;
}
