// TextureMetaData: the DataBlock form of the options.
#include <util/tmv_texMetaData.h>
#include <ioSys/tmv_dataBlock.h>
#include <osApiWrappers/tmv_localConv.h>
#include <debug/tmv_log.h>
#include <string.h>

// The index returned is the enum value itself, or -1 for an unknown name. text must not be null.
static int find_name(const char *const *names, int count, const char *text)
{
  for (int i = 0; i < count; i++)
    if (dd_stricmp(names[i], text) == 0)
      return i;
  return -1;
}

// def applies only when there is no text. An unknown name gives wrap, even if def is another mode.
uint8_t TextureMetaData::getAddr(const char *text, uint8_t def)
{
  if (!text)
    return def;
  const int i = find_name(s_addr, ADDR_COUNT, text);
  if (i >= 0)
    return uint8_t(i);
  logdbg("invalid addressing mode <%s>", text);
  return ADDR_WRAP;
}

uint8_t TextureMetaData::getFilter(const char *text, uint8_t def, bool mip)
{
  if (!text)
    return def;
  const int i = find_name(s_filt, FILT_COUNT, text);
  // An unknown name has index -1 and passes this test, so the index is checked as well below.
  const bool allowed = mip ? (i != FILT_SMOOTH && i != FILT_BEST) : i != FILT_LINEAR;
  if (i >= 0 && allowed)
    return uint8_t(i);
  logdbg("invalid filtering mode <%s> for %s", text, mip ? "mip" : "tex");
  return FILT_DEF;
}

// Values set by hand outside the tables are written as the tables' first entry.
static const char *name_of(const char *const *names, int count, unsigned v) { return names[v < unsigned(count) ? v : 0]; }
static const char *addr_name(unsigned v) { return name_of(TextureMetaData::s_addr, TextureMetaData::ADDR_COUNT, v); }
static const char *filt_name(unsigned v) { return name_of(TextureMetaData::s_filt, TextureMetaData::FILT_COUNT, v); }

namespace
{
// The values of `blk`, overridden by those of its child block when there is one.
struct LayeredBlk
{
  // Both blocks are only referred to, so they must outlive this object.
  const DataBlock &blk;
  const DataBlock *child;

  template <typename T>
  T get(T (DataBlock::*getter)(const char *, T) const, const char *k, T def) const
  {
    // The outer value serves as the child's default, so it stands whenever the child lacks the
    // key. Each key is layered on its own.
    const T v = (blk.*getter)(k, def);
    return child ? (child->*getter)(k, v) : v;
  }
  const char *str(const char *k, const char *def) const { return get(&DataBlock::getStr, k, def); }
  int i(const char *k, int def) const { return get(&DataBlock::getInt, k, def); }
  float real(const char *k, float def) const { return get(&DataBlock::getReal, k, def); }
  bool b(const char *k, bool def) const { return get(&DataBlock::getBool, k, def); }
  E3DCOLOR color(const char *k, E3DCOLOR def) const { return get(&DataBlock::getE3dcolor, k, def); }
};
} // namespace

// Replaces the whole record. With a null name, or one that blk has no child for, only blk's own
// values count. FLG_D has no parameter here and comes out clear.
void TextureMetaData::read(const DataBlock &blk, const char *name)
{
  const int nameId = name ? blk.getNameId(name) : -1;
  const LayeredBlk v{blk, nameId >= 0 ? blk.getBlockByName(nameId) : nullptr};
  defaults();

  // "addr" is the fallback for each axis. Since keys are layered separately, an "addrU" in the
  // outer block still wins over an "addr" in the child.
  const uint8_t addr = getAddr(v.str("addr", nullptr), ADDR_WRAP);
  addrU = getAddr(v.str("addrU", nullptr), addr);
  addrV = getAddr(v.str("addrV", nullptr), addr);
  addrW = getAddr(v.str("addrW", nullptr), addr);

  // Only the low four bits are kept, so 18 becomes 2.
  hqMip = uint8_t(v.i("hqMip", 0) & 15);
  mqMip = uint8_t(v.i("mqMip", 1) & 15);
  lqMip = uint8_t(v.i("lqMip", 2) & 15);
  // The middle level is raised before the last is compared with it, which leaves the three in
  // non-decreasing order: 4,1,2 becomes 4,4,4.
  if (mqMip < hqMip)
    mqMip = hqMip;
  if (lqMip < mqMip)
    lqMip = mqMip;

  // An unknown function falls back to min. With no function given, the presence of a level of 0 or
  // more selects abs, otherwise mul.
  if (const char *f = v.str("aniFunc", nullptr))
  {
    const int i = find_name(s_aniFunc, AFUNC_COUNT, f);
    if (i < 0)
      logdbg("invalid anisotropic function <%s>", f);
    aniFunc = uint8_t(i < 0 ? AFUNC_MIN : i);
  }
  else
    aniFunc = v.i("anisotropy", -1) >= 0 ? AFUNC_ABS : AFUNC_MUL;
  // A negative level turns into a large unsigned value, which the validity check at the end
  // reports.
  anisotropy = uint16_t(v.i("anisotropy", 1));

  texFilterMode = getFilter(v.str("texFilterMode", "default"), FILT_DEF, false);
  mipFilterMode = getFilter(v.str("mipFilterMode", "default"), FILT_DEF, true);
  borderColor = v.color("borderColor", E3DCOLOR(0));
  // Stored in thousandths with the rest cut off: -0.25 becomes -250.
  lodBias = int16_t(int(v.real("lodBias", 0.f) * 1000.f));
  stubTexIdx = uint8_t(v.i("stubTexIdx", 0) & 15);

  // Starts from zero because optimize and pack, which are on by default, are set again below
  // unless the block turns them off.
  flags = 0;
  flags |= v.b("nonPow2", false) ? FLG_NONPOW2 : 0;
  flags |= v.b("optimize", true) ? FLG_OPTIMIZE : 0;
  flags |= v.b("pack", true) ? FLG_PACK : 0;
  flags |= v.b("override", false) ? FLG_OVERRIDE : 0;
  flags |= v.b("iesRotation", false) ? FLG_IES_ROTATION : 0;

  // A scale outside the 16-bit range is refused: the field keeps its default.
  if (!setIesScale(v.real("iesScale", 1.f)))
    logerr("invalid TextureMetaData read from datablock");
  setBaseTex(v.str("baseTex", nullptr));

  // Only reported: the values stay in the record, and encode and write will refuse it later.
  if (!isValid())
    logdbg("invalid TextureMetaData read from datablock");
}

void TextureMetaData::write(DataBlock &blk) const
{
  if (!isValid())
  {
    logdbg("cannot write invalid TextureMetaData to datablock");
    return;
  }
  // Cleared only after the validity check, so a refused write leaves the block as it was.
  blk.clearData();
  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    // Three layouts, by which axes agree. Wherever the axes differ, W is written even when it is
    // wrap, because in the second layout read would otherwise give it the value of "addr".
    if (addrU == addrV && addrV == addrW)
      blk.setStr("addr", addr_name(addrU));
    else if (addrU == addrV)
    {
      blk.setStr("addr", addr_name(addrU));
      blk.setStr("addrW", addr_name(addrW));
    }
    else
    {
      blk.setStr("addrU", addr_name(addrU));
      blk.setStr("addrV", addr_name(addrV));
      blk.setStr("addrW", addr_name(addrW));
    }
  }
  if (hqMip != 0)
    blk.setInt("hqMip", hqMip);
  if (mqMip != 1)
    blk.setInt("mqMip", mqMip);
  if (lqMip != 2)
    blk.setInt("lqMip", lqMip);
  // The function is written even when it is mul and only the level differs. Without it, read would
  // see a level alone and choose abs.
  if (aniFunc != AFUNC_MUL || anisotropy != 1)
    blk.setStr("aniFunc", s_aniFunc[aniFunc]);
  if (anisotropy != 1)
    blk.setInt("anisotropy", anisotropy);
  if (texFilterMode != FILT_DEF)
    blk.setStr("texFilterMode", filt_name(texFilterMode));
  if (mipFilterMode != FILT_DEF)
    blk.setStr("mipFilterMode", filt_name(mipFilterMode));
  // Unlike in the name suffix, the colour is kept even when no axis uses the border mode.
  if (borderColor.u != 0)
    blk.setE3dcolor("borderColor", borderColor);
  if (lodBias != 0)
    blk.setReal("lodBias", lodBias * 0.001f);
  if (stubTexIdx != 0)
    blk.setInt("stubTexIdx", stubTexIdx);
  if (flags & FLG_NONPOW2)
    blk.setBool("nonPow2", true);
  if (!(flags & FLG_OPTIMIZE))
    blk.setBool("optimize", false);
  if (!(flags & FLG_PACK))
    blk.setBool("pack", false);
  if (flags & FLG_OVERRIDE)
    blk.setBool("override", true);
  if (flags & FLG_IES_ROTATION)
    blk.setBool("iesRotation", true);
  // The inverse of setIesScale: 1024 gives 1.5.
  if (iesScale != 0)
    blk.setReal("iesScale", 1.f + iesScale / 2048.f);
  if (baseTex)
    blk.setStr("baseTex", baseTex);
}
