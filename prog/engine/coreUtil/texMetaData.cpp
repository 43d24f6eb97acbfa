// TextureMetaData: the fields, their defaults and validity, the graphics-API codes and the name suffix writer.
#include <util/tmv_texMetaData.h>
#include <util/tmv_string.h>
#include <memory/tmv_memBase.h>
#include <math.h>
#include <string.h>

// An entry's position is the value stored in the field: reading stores the index found and writing
// indexes with the field. Names, letters and enum values must therefore keep the same order.
const char *const TextureMetaData::s_addr[ADDR_COUNT] = {"wrap", "mirror", "clamp", "border", "mirrorOnce"};
const char *const TextureMetaData::s_filt[FILT_COUNT] = {"default", "smooth", "best", "none", "point", "linear"};
const char *const TextureMetaData::s_aniFunc[AFUNC_COUNT] = {"min", "mul", "div", "abs"};
const char TextureMetaData::addrSymbol[ADDR_COUNT + 1] = "wmcbo";
const char TextureMetaData::filtSymbol[FILT_COUNT + 1] = "dsbnpl";
// 'm' stands for "mul", so "min" uses 'i'.
const char TextureMetaData::aniSymbol[AFUNC_COUNT + 1] = "imda";

// The assignment looks at this object's baseTex and frees it if set, so the field must already be
// null when the body runs.
TextureMetaData::TextureMetaData(const TextureMetaData &o) { *this = o; }

TextureMetaData &TextureMetaData::operator=(const TextureMetaData &o)
{
  // Without this check, assigning a record to itself would free its base name and lose it.
  if (this == &o)
    return *this;
  // The raw copy overwrites baseTex with the other record's pointer. The old pointer is kept aside
  // to be freed, and the copied one is cleared so that setBaseTex does not free a string that o
  // still owns.
  char *own = baseTex;
  memcpy((void *)this, (const void *)&o, sizeof(*this));
  baseTex = nullptr;
  if (own)
    strmem->free(own);
  setBaseTex(o.baseTex);
  return *this;
}

TextureMetaData::~TextureMetaData() { setBaseTex(nullptr); }

// Goes through the assignment, which also frees the current base name.
void TextureMetaData::defaults() { *this = TextureMetaData(); }

bool TextureMetaData::isDefault() const
{
  const TextureMetaData d;
  return addrU == d.addrU && addrV == d.addrV && addrW == d.addrW && hqMip == d.hqMip && mqMip == d.mqMip &&
         lqMip == d.lqMip && aniFunc == d.aniFunc && anisotropy == d.anisotropy && flags == d.flags &&
         borderColor == d.borderColor && lodBias == d.lodBias && texFilterMode == d.texFilterMode &&
         mipFilterMode == d.mipFilterMode && stubTexIdx == d.stubTexIdx && flagLt == d.flagLt && flagGt == d.flagGt &&
         iesScale == d.iesScale && !baseTex;
}

// Linear is refused for textures, smooth and best for mips. Level 0 is refused only together with
// div.
bool TextureMetaData::isValid() const
{
  if (aniFunc > AFUNC_ABS || anisotropy > 16 || (aniFunc == AFUNC_DIV && anisotropy == 0))
    return false;
  if (flags & ~FLG_ALL)
    return false;
  return texFilterMode != FILT_LINEAR && mipFilterMode != FILT_SMOOTH && mipFilterMode != FILT_BEST;
}

// Stores its own copy, and an empty name becomes null. The old string is freed before the new one
// is copied, so name must not point into the current baseTex.
void TextureMetaData::setBaseTex(const char *name)
{
  if (baseTex)
    strmem->free(baseTex);
  baseTex = (name && *name) ? str_dup(name, strmem) : nullptr;
}

bool TextureMetaData::setIesScale(float scale)
{
  // Scale 1 is stored as 0 in steps of 1/2048, so 1.5 becomes 1024. The range runs from -15 to
  // just under 17.
  const double v = trunc((double(scale) - 1.0) * 2048.0);
  // Written as a negated range test so that NaN is refused too.
  if (!(v >= -32768.0 && v <= 32767.0))
    return false;
  iesScale = int16_t(v);
  return true;
}

uint32_t TextureMetaData::d3dTexAddr(unsigned mode) { return mode < ADDR_COUNT ? mode + 1 : 1; }

uint32_t TextureMetaData::d3dTexFilter() const
{
  // Indexed by filter value; a value past the table uses the default filter's entry.
  static const uint8_t code[FILT_COUNT] = {2, 2, 3, 5, 1, 2};
  return code[texFilterMode < FILT_COUNT ? unsigned(texFilterMode) : 0u];
}

uint32_t TextureMetaData::d3dMipFilter() const
{
  static const uint8_t code[FILT_COUNT] = {3, 3, 3, 1, 2, 3};
  return code[mipFilterMode < FILT_COUNT ? unsigned(mipFilterMode) : 0u];
}

// Values set by hand outside the tables are written as the tables' first letter.
static char letter(const char *symbols, unsigned v, unsigned count) { return symbols[v < count ? v : 0]; }

// Returns name itself for a default record, null for an invalid one, otherwise the built text.
// Without out, that text sits in one static buffer which the next such call overwrites.
const char *TextureMetaData::encode(const char *name, String *out) const
{
  static String own_buf;
  if (isDefault())
    return name;
  if (!isValid())
    return nullptr;
  String &s = out ? *out : own_buf;
  s.printf(0, "%s?", name);
  if (texFilterMode != FILT_DEF)
    s.aprintf(0, "F%c", letter(filtSymbol, texFilterMode, FILT_COUNT));
  if (mipFilterMode != FILT_DEF)
    s.aprintf(0, "M%c", letter(filtSymbol, mipFilterMode, FILT_COUNT));
  if ((addrU == ADDR_BORDER || addrV == ADDR_BORDER || addrW == ADDR_BORDER) && borderColor.u != 0)
    s.aprintf(0, "B%08x", borderColor.u);
  if (lodBias != 0)
    s.aprintf(0, "L%d", int(lodBias));
  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    s.aprintf(0, "A%c", letter(addrSymbol, addrU, ADDR_COUNT));
    // V is also written when only W differs, because letters are read by position: clamp, clamp,
    // wrap gives "Accw".
    if (addrU != addrV || addrV != addrW)
      s.aprintf(0, "%c", letter(addrSymbol, addrV, ADDR_COUNT));
    if (addrW != addrV)
      s.aprintf(0, "%c", letter(addrSymbol, addrW, ADDR_COUNT));
  }
  // A last level other than 2 makes this false, so the middle level is always written before it:
  // 0,1,5 gives "Q0-1-5".
  const bool mipPairDefault = mqMip == 1 && lqMip == 2;
  if (hqMip != 0 || !mipPairDefault)
  {
    s.aprintf(0, "Q%d", int(hqMip));
    if (!mipPairDefault)
      s.aprintf(0, "-%d", int(mqMip));
    if (lqMip != 2)
      s.aprintf(0, "-%d", int(lqMip));
  }
  // aniSymbol needs no bounds check here, as isValid has already limited aniFunc.
  if (aniFunc != AFUNC_MUL || anisotropy != 1)
    s.aprintf(0, "N%c%d", aniSymbol[aniFunc], int(anisotropy));
  if (stubTexIdx != 0)
    s.aprintf(0, "U%02d", int(stubTexIdx));
  if (!(flags & FLG_OPTIMIZE))
    s.append("T0");
  if (!(flags & FLG_PACK))
    s.append("Z0");
  if (flags & FLG_NONPOW2)
    s.append("P1");
  if (flags & FLG_D)
    s.append("D");
  if (flags & FLG_OVERRIDE)
    s.append("X1");
  if (flags & FLG_IES_ROTATION)
    s.append("R");
  // The cast to 16 bits keeps a negative value at the four digits the reader expects: -2048 gives
  // "Vf800".
  if (iesScale != 0)
    s.aprintf(0, "V%04x", unsigned(uint16_t(iesScale)));
  // Must come last: the reader takes everything after S as the name.
  if (baseTex)
    s.aprintf(0, "S%s", baseTex);
  return s.str();
}
