// TextureMetaData: reading the option suffix of a texture name.
#include <util/tmv_texMetaData.h>
#include <util/tmv_string.h>
#include <debug/tmv_log.h>
#include <ctype.h>
#include <string.h>

namespace
{
// Longer decimal runs are refused: the value would not fit in an int.
constexpr int MAX_DIGITS = 9;

int index_of(const char *symbols, char c)
{
  // strchr also finds the terminating zero, so without this check the end of the text would count
  // as a valid symbol.
  const char *p = c ? strchr(symbols, c) : nullptr;
  return p ? int(p - symbols) : -1;
}

// Capitals are left out so that an option letter such as A or D right after a number is not read
// as a digit.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The one walk over the options after a '?': with a record it stores what it reads (the rules of decodeData),
// without one it only walks (the rules of decodeBaseTexName). Ends at the end of the text, after "S", or at
// the offending character (`at` points at it).
class OptionWalk
{
public:
  enum Result
  {
    END,
    BASE_TEX,
    ERROR,
  };

  // after_q must point just past the '?'. A null md means walk only.
  OptionWalk(const char *after_q, TextureMetaData *md) : at(after_q), md(md) {}

  Result run()
  {
    while (*at)
    {
      // The letter's own place is kept because `at` moves on; an unknown option is reported there.
      // Option letters may be in either case, but the symbols after them are matched exactly.
      const char *opt = at++;
      if (!option(char(toupper((unsigned char)*opt)), opt))
        return ERROR;
      // Stops at once, as the rest of the text is a name and not options.
      if (baseTex)
        return BASE_TEX;
    }
    return END;
  }

  const char *at;

private:
  TextureMetaData *md;
  bool baseTex = false;

  // Returns false so that callers can set the position and leave in one statement.
  bool fail(const char *where)
  {
    at = where;
    return false;
  }

  void setFlag(uint16_t bit, bool on)
  {
    if (md)
      md->flags = on ? uint16_t(md->flags | bit) : uint16_t(md->flags & ~bit);
  }

  // A run of 1..MAX_DIGITS decimal digits.
  bool digits(int &v)
  {
    if (!isdigit((unsigned char)*at))
      return fail(at);
    v = 0;
    for (int n = 0; isdigit((unsigned char)*at); n++, at++)
    {
      // The tenth digit is the one refused, and `at` stays on it.
      if (n == MAX_DIGITS)
        return fail(at);
      v = v * 10 + (*at - '0');
    }
    return true;
  }

  bool hex(int count, uint32_t &v)
  {
    v = 0;
    for (int i = 0; i < count; i++, at++)
    {
      // A text that ends too early fails here on its terminating zero, so the loop does not read
      // past the end.
      if (!is_lower_hex(*at))
        return fail(at);
      v = (v << 4) | uint32_t(*at <= '9' ? *at - '0' : *at - 'a' + 10);
    }
    return true;
  }

  bool binary(uint16_t bit)
  {
    // Exactly one digit is taken.
    if (*at != '0' && *at != '1')
      return fail(at);
    setFlag(bit, *at++ == '1');
    return true;
  }

  bool filter(bool mip)
  {
    const int f = index_of(TextureMetaData::filtSymbol, *at);
    if (f < 0)
      return fail(at);
    // Which filters suit textures or mips is checked only when storing; a plain walk accepts any
    // known letter.
    if (md)
    {
      if (mip ? (f == TextureMetaData::FILT_SMOOTH || f == TextureMetaData::FILT_BEST) : f == TextureMetaData::FILT_LINEAR)
        return fail(at);
      if (mip)
        md->mipFilterMode = uint8_t(f);
      else
        md->texFilterMode = uint8_t(f);
    }
    at++;
    return true;
  }

  bool addressing()
  {
    int modes[3], n = 0;
    // Takes as many mode letters as it can, up to three. A lower-case b here is therefore the
    // border mode and not the start of a B option.
    for (; n < 3 && index_of(TextureMetaData::addrSymbol, *at) >= 0; n++, at++)
      modes[n] = index_of(TextureMetaData::addrSymbol, *at);
    if (n == 0)
      return fail(at);
    if (md)
    {
      md->addrU = uint8_t(modes[0]);
      md->addrV = uint8_t(n > 1 ? modes[1] : modes[0]);
      // A missing W follows V, not U: "Amc" gives mirror, clamp, clamp.
      md->addrW = uint8_t(n > 2 ? modes[2] : md->addrV);
    }
    return true;
  }

  bool mips()
  {
    int v[3] = {0, 1, 2};
    if (!digits(v[0]))
      return false;
    // A '-' promises another number, so "Q1-" fails at the end of the text.
    for (int i = 1; i < 3 && *at == '-'; i++)
    {
      at++;
      if (!digits(v[i]))
        return false;
    }
    if (md)
    {
      // Same masking and raising as in read, so both forms give the same levels for the same
      // numbers.
      md->hqMip = uint8_t(v[0] & 15);
      md->mqMip = uint8_t(v[1] & 15);
      md->lqMip = uint8_t(v[2] & 15);
      if (md->mqMip < md->hqMip)
        md->mqMip = md->hqMip;
      if (md->lqMip < md->mqMip)
        md->lqMip = md->mqMip;
    }
    return true;
  }

  // c is the upper-cased letter at opt, and `at` is already on the first character after it.
  bool option(char c, const char *opt)
  {
    int v = 0;
    uint32_t h = 0;
    switch (c)
    {
      case 'T': return binary(TextureMetaData::FLG_OPTIMIZE);
      case 'Z': return binary(TextureMetaData::FLG_PACK);
      case 'P': return binary(TextureMetaData::FLG_NONPOW2);
      case 'X': return binary(TextureMetaData::FLG_OVERRIDE);
      case 'D': setFlag(TextureMetaData::FLG_D, true); return true;
      case 'R': setFlag(TextureMetaData::FLG_IES_ROTATION, true); return true;
      case '<':
      case '>':
        if (!md)
          return fail(opt);
        if (c == '<')
          md->flagLt = 1;
        else
          md->flagGt = 1;
        return true;
      case 'F': return filter(false);
      case 'M': return filter(true);
      case 'A': return addressing();
      case 'B':
        if (!hex(8, h))
          return false;
        if (md)
          md->borderColor = E3DCOLOR(h);
        return true;
      case 'V':
        if (!hex(4, h))
          return false;
        // The four digits are the raw 16 bits, so "f800" comes back as -2048.
        if (md)
          md->iesScale = int16_t(uint16_t(h));
        return true;
      case 'L':
      {
        // The sign is noted before it is skipped, because digits accepts digits only.
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+')
          at++;
        if (!digits(v))
          return false;
        if (md)
          md->lodBias = int16_t(negative ? -v : v);
        return true;
      }
      case 'U':
        if (!digits(v))
          return false;
        // Only the low four bits are kept, so U17 stores 1.
        if (md)
          md->stubTexIdx = uint8_t(v & 15);
        return true;
      case 'N':
      {
        const int f = index_of(TextureMetaData::aniSymbol, *at);
        if (f < 0)
          return fail(at);
        at++;
        if (!digits(v))
          return false;
        // The range of the level is not checked here; decodeData does that once the walk is over.
        if (md)
        {
          md->aniFunc = uint8_t(f);
          md->anisotropy = uint16_t(v);
        }
        return true;
      }
      case 'Q': return mips();
      // Leaves `at` on the first character of the name, or on the terminating zero when the name
      // is empty.
      case 'S': baseTex = true; return true;
      default: return fail(opt);
    }
  }
};

// bad_at must point into shown. The position is counted from its start: from the '?' for
// decodeData, from the start of the name for decodeBaseTexName.
void log_bad_suffix(const char *shown, const char *bad_at)
{
  logerr("invalid file string <%s> at %d", shown, int(bad_at - shown));
}
} // namespace

// Text without a '?' is accepted and gives the defaults. On failure the options read before the
// bad character remain in the record.
bool TextureMetaData::decodeData(const char *text, bool store_base_tex)
{
  defaults();
  const char *q = text ? strrchr(text, '?') : nullptr;
  if (!q)
    return true;
  OptionWalk walk(q + 1, this);
  const OptionWalk::Result r = walk.run();
  if (r == OptionWalk::ERROR)
    return log_bad_suffix(q, walk.at), false;
  if (r == OptionWalk::BASE_TEX && store_base_tex)
    setBaseTex(walk.at);
  // Some faults belong to no single character, such as div with level 0, so they are reported at
  // the end of the text.
  if (!isValid())
    return log_bad_suffix(q, q + strlen(q)), false;
  return true;
}

// Returns name itself when there is no '?', null on a bad suffix, otherwise the part before the
// '?'. Without out, that part is in a static buffer reused by the next such call.
const char *TextureMetaData::decode(const char *name, String *out)
{
  static String own_buf;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
  {
    defaults();
    return name;
  }
  if (!decodeData(q, true))
  {
    logerr("error while decoding string %s", name);
    return nullptr;
  }
  String &s = out ? *out : own_buf;
  s.setStr(name, int(q - name));
  return s.str();
}

// Only cuts the text at the last '?'. The options are not examined, so a malformed suffix is
// dropped just the same.
const char *TextureMetaData::decodeFileName(const char *name, String *out)
{
  static String own_buf;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return name;
  String &s = out ? *out : own_buf;
  s.printf(0, "%.*s", int(q - name), name);
  return s.str();
}

// The result points into name and lasts no longer than it. It is null without an S option, but an
// empty string when S ends the text.
const char *TextureMetaData::decodeBaseTexName(const char *name)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return nullptr;
  OptionWalk walk(q + 1, nullptr);
  switch (walk.run())
  {
    case OptionWalk::BASE_TEX: return walk.at;
    case OptionWalk::ERROR: log_bad_suffix(name, walk.at); return nullptr;
    default: return nullptr;
  }
}
