// TextureMetaData: the sampling and loading options of one texture, and their two outside forms: a suffix of
// the texture's name ("name?" followed by option letters and values) and the parameters of a DataBlock.
#pragma once
#include <math/tmv_color.h>
#include <stdint.h>

class String;
class DataBlock;

class TextureMetaData
{
public:
  enum : uint8_t
  {
    ADDR_WRAP,
    ADDR_MIRROR,
    ADDR_CLAMP,
    ADDR_BORDER,
    ADDR_MIRRORONCE,
    ADDR_COUNT,
  };
  enum : uint8_t
  {
    FILT_DEF,
    FILT_SMOOTH,
    FILT_BEST,
    FILT_NONE,
    FILT_POINT,
    FILT_LINEAR,
    FILT_COUNT,
  };
  enum : uint8_t
  {
    AFUNC_MIN,
    AFUNC_MUL,
    AFUNC_DIV,
    AFUNC_ABS,
    AFUNC_COUNT,
  };
  // Bits of `flags`; bits 6 to 15 are always clear in a valid value set.
  enum : uint16_t
  {
    FLG_NONPOW2 = 0x0001,
    FLG_OPTIMIZE = 0x0002,
    FLG_PACK = 0x0004,
    FLG_OVERRIDE = 0x0008,
    FLG_D = 0x0010,
    FLG_IES_ROTATION = 0x0020,
    FLG_ALL = 0x003F,
  };

  // DataBlock names, indexed by value.
  static const char *const s_addr[ADDR_COUNT];
  static const char *const s_filt[FILT_COUNT];
  static const char *const s_aniFunc[AFUNC_COUNT];
  // Suffix letters, indexed by value.
  static const char addrSymbol[ADDR_COUNT + 1];
  static const char filtSymbol[FILT_COUNT + 1];
  static const char aniSymbol[AFUNC_COUNT + 1];

  uint8_t addrU : 4 = ADDR_WRAP, addrV : 4 = ADDR_WRAP;
  uint8_t addrW : 4 = ADDR_WRAP, hqMip : 4 = 0;
  uint8_t mqMip : 4 = 1, lqMip : 4 = 2;
  uint8_t aniFunc = AFUNC_MUL;
  uint16_t anisotropy = 1;
  uint16_t flags = FLG_OPTIMIZE | FLG_PACK;
  E3DCOLOR borderColor = E3DCOLOR(0);
  int16_t lodBias = 0; // thousandths
  uint8_t texFilterMode : 4 = FILT_DEF, mipFilterMode : 4 = FILT_DEF;
  uint8_t stubTexIdx : 4 = 0, flagLt : 1 = 0, flagGt : 1 = 0;
  int16_t iesScale = 0; // (scale - 1) * 2048
  char *baseTex = nullptr; // on strmem, never an empty text

  TextureMetaData() = default;
  TextureMetaData(const TextureMetaData &o);
  TextureMetaData &operator=(const TextureMetaData &o);
  ~TextureMetaData();

  // Every field back to its default; the base texture name is freed.
  void defaults();
  bool isDefault() const;
  // The validity rule of every conversion: function and level of anisotropy in range, no unknown flag, no
  // linear texture filter, no smooth or best mip filter.
  bool isValid() const;
  // The base texture name: a copy, none for null or "".
  void setBaseTex(const char *name);
  // Stores (scale - 1) * 2048; false (the field unchanged) when that does not fit in 16 signed bits.
  bool setIesScale(float scale);

  // The name with its option suffix: `name` itself for default options, null for invalid ones, else the text
  // of `out` (of a static String of this function when `out` is null).
  const char *encode(const char *name, String *out = nullptr) const;
  // Sets every field from the suffix after the last '?' of `text` (defaults when it has none); the base
  // texture name is kept only with `store_base_tex`. False, logged, on a syntax error or invalid values.
  bool decodeData(const char *text, bool store_base_tex);
  // `name` itself (defaults set) when it has no '?'; otherwise the part before its last '?' in `out` (or a
  // static String), with the fields decoded from the suffix; null, logged, when the suffix does not decode.
  const char *decode(const char *name, String *out = nullptr);
  // The part of `name` before its last '?', or `name` itself; no option is read.
  static const char *decodeFileName(const char *name, String *out = nullptr);
  // The base texture name of the "S" option, pointing into `name`; null without one or on malformed options.
  static const char *decodeBaseTexName(const char *name);

  // Sets every field from the parameters of `blk`, or of its first child block `name` with `blk`'s values as
  // defaults.
  void read(const DataBlock &blk, const char *name);
  // Clears `blk` and writes the fields that differ from their defaults; invalid values leave `blk` as it is.
  void write(DataBlock &blk) const;

  static uint32_t d3dTexAddr(unsigned mode);
  uint32_t d3dTexFilter() const;
  uint32_t d3dMipFilter() const;

  // Name lookups of `read`, without regard to case; a null text gives `def`.
  static uint8_t getAddr(const char *text, uint8_t def);
  static uint8_t getFilter(const char *text, uint8_t def, bool mip);
};
