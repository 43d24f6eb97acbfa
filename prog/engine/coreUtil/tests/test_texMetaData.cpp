/*
 * Exercises TextureMetaData in both of its text forms: the option suffix after '?' in a texture
 * name, and the parameters of a DataBlock. Most checks go round trip, decoding or reading a
 * record, comparing its fields, then encoding or writing it again and comparing the text. Refused
 * input is checked through captured log lines as well as return values, because the logged
 * position is part of the expected behaviour.
 */
#include <util/tmv_texMetaData.h>
#include <util/tmv_string.h>
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <gtest/gtest.h>

using TMD = TextureMetaData;

namespace
{
// The check is non-fatal, so a refused suffix fails the test but the record is still returned for
// the comparisons that follow.
TMD decoded(const char *suffix)
{
  TMD m;
  EXPECT_TRUE(m.decodeData(suffix, true)) << suffix;
  return m;
}

// encode returns null for an invalid record. That becomes "(null)" here, since a std::string must
// not be built from a null pointer.
std::string encoded(const TMD &m, const char *name = "t")
{
  String out;
  const char *r = m.encode(name, &out);
  return r ? r : "(null)";
}
} // namespace

TEST(TexMetaData, DefaultsEncodeAsTheNameItselfAndDecodeBack)
{
  TMD m;
  EXPECT_TRUE(m.isDefault());
  const char *name = "tex/plain";
  // Both sides are plain char pointers, so this compares addresses: a default record hands back
  // the caller's own pointer and builds no text.
  EXPECT_EQ(m.encode(name), name);
  // The record is dirtied first, so that the next decode has something to reset.
  m.hqMip = 3;
  m.setBaseTex("base");
  EXPECT_EQ(m.decode(name), name) << "a name without '?' resets the fields";
  EXPECT_TRUE(m.isDefault());
  String out;
  EXPECT_STREQ(m.decode("tex/plain?", &out), "tex/plain") << "an empty suffix";
  EXPECT_TRUE(m.isDefault());
  // The last '?' is the one that splits, so an earlier one stays in the file name.
  EXPECT_STREQ(TMD::decodeFileName("a?b?Q1", &out), "a?b");
  EXPECT_EQ(TMD::decodeFileName(name), name);
}

// Suffixes, what they decode to, and how the values encode again.
TEST(TexMetaData, SuffixesDecodeAndEncode)
{
  // B takes exactly eight digits, so the A after them starts the next option. Its single mode b
  // goes to all three axes.
  TMD b = decoded("?B11223344Ab");
  EXPECT_EQ(b.borderColor.u, 0x11223344u);
  EXPECT_EQ(b.addrU, TMD::ADDR_BORDER);
  EXPECT_EQ(b.addrV, TMD::ADDR_BORDER);
  EXPECT_EQ(b.addrW, TMD::ADDR_BORDER);
  EXPECT_EQ(encoded(b), "t?B11223344Ab");

  struct Mips
  {
    const char *suffix;
    int hq, mq, lq;
  } mips[] = {{"?Q3", 3, 3, 3}, {"?Q1-0-0", 1, 1, 1}, {"?Q0", 0, 1, 2}, {"?Q2-5", 2, 5, 5}};
  // Levels left out start as 0, 1, 2, then each is raised to the one before it: "Q3" goes from
  // 3,1,2 to 3,3,3, and "Q2-5" from 2,5,2 to 2,5,5.
  for (const Mips &c : mips)
  {
    TMD m = decoded(c.suffix);
    EXPECT_EQ(m.hqMip, c.hq) << c.suffix;
    EXPECT_EQ(m.mqMip, c.mq) << c.suffix;
    EXPECT_EQ(m.lqMip, c.lq) << c.suffix;
  }

  TMD a = decoded("?Acw");
  EXPECT_EQ(a.addrU, TMD::ADDR_CLAMP);
  EXPECT_EQ(a.addrV, TMD::ADDR_WRAP);
  EXPECT_EQ(a.addrW, TMD::ADDR_WRAP);
  // W equals V, so no third letter is written.
  EXPECT_EQ(encoded(a), "t?Acw");
  TMD two = decoded("?Amc");
  EXPECT_EQ(two.addrW, TMD::ADDR_CLAMP) << "W takes V's mode";

  TMD l = decoded("?L-250");
  EXPECT_EQ(l.lodBias, -250);
  EXPECT_EQ(encoded(l), "t?L-250");
  DataBlock blk;
  l.write(blk);
  // The field holds thousandths, and the block holds the plain number.
  EXPECT_FLOAT_EQ(blk.getReal("lodBias", 0), -0.25f);

  // Every option once, in the order encode writes them.
  const char *all = "?FpMnB000000ffL12AwbcQ1-2-3Nd4U07T0Z0P1DX1RV0400Sbase/tex";
  TMD m = decoded(all);
  EXPECT_EQ(m.texFilterMode, TMD::FILT_POINT);
  EXPECT_EQ(m.mipFilterMode, TMD::FILT_NONE);
  EXPECT_EQ(m.aniFunc, TMD::AFUNC_DIV);
  EXPECT_EQ(m.anisotropy, 4);
  EXPECT_EQ(m.stubTexIdx, 7);
  EXPECT_EQ(m.flags, TMD::FLG_NONPOW2 | TMD::FLG_D | TMD::FLG_OVERRIDE | TMD::FLG_IES_ROTATION);
  EXPECT_EQ(m.iesScale, 0x400);
  EXPECT_STREQ(m.baseTex, "base/tex");
  EXPECT_EQ(encoded(m), std::string("t") + all);
  // The result points into the temporary string, which lives until the comparison has finished.
  EXPECT_STREQ(TMD::decodeBaseTexName((std::string("x") + all).c_str()) , "base/tex");

  // Lower-case option letters, "<" and ">", which are never written.
  TMD lower = decoded("?q2t0<>");
  EXPECT_EQ(lower.hqMip, 2);
  EXPECT_FALSE(lower.flags & TMD::FLG_OPTIMIZE);
  EXPECT_TRUE(lower.flagLt && lower.flagGt);
  // Q2 gives 2,1,2, raised to 2,2,2. The middle level now differs from its default 1 and is
  // written, while the last is still 2 and is left out.
  EXPECT_EQ(encoded(lower), "t?Q2-2T0") << "the raised mips are written out";

  TMD noBase;
  EXPECT_TRUE(noBase.decodeData("?Q1S", true)) << "S with an empty name";
  EXPECT_EQ(noBase.baseTex, nullptr);
  EXPECT_TRUE(noBase.decodeData("?Sbase", false));
  EXPECT_EQ(noBase.baseTex, nullptr) << "not stored";
}

TEST(TexMetaData, MalformedSuffixesAreRefusedAtTheirPosition)
{
  // Positions count from the '?', which is 0. In "?U1234567890" the tenth digit, at 11, is the
  // refused one. "?Nd0" and "?Nm17" parse to the end and fail the validity check there, so their
  // position is the text's length.
  struct Case
  {
    const char *suffix;
    int position;
  } cases[] = {
    {"?Fl", 2}, {"?Ms", 2}, {"?Mb", 2}, {"?T2", 2}, {"?Ax", 2}, {"?Nd0", 4}, {"?N", 2}, {"?Nq1", 2},
    {"?K", 1}, {"?Q1-", 4}, {"?U1234567890", 11}, {"?B1122334", 9}, {"?B1122334G", 9}, {"?V12", 4},
    {"?Q1 ", 3}, {"?L+", 3}, {"?N17", 2}, {"?Nm17", 5},
  };
  LogCapture logs;
  for (const Case &c : cases)
  {
    logs.clear();
    TMD m;
    EXPECT_FALSE(m.decodeData(c.suffix, true)) << c.suffix;
    // Counted before decode runs below, because decode reports the same suffix again.
    EXPECT_EQ(logs.count("invalid file string <" + std::string(c.suffix) + "> at " + std::to_string(c.position)), 1)
      << c.suffix;
    String out;
    EXPECT_EQ(m.decode((std::string("name") + c.suffix).c_str(), &out), nullptr) << c.suffix;
    EXPECT_EQ(logs.count("error while decoding string name" + std::string(c.suffix)), 1) << c.suffix;
  }

  // The base-name walk takes any filter letter and a signed bias, refuses "<" and ">", and reports the
  // position in the whole name.
  EXPECT_STREQ(TMD::decodeBaseTexName("n?FlMsL+5Sb"), "b");
  EXPECT_EQ(TMD::decodeBaseTexName("n?Q1"), nullptr);
  EXPECT_EQ(TMD::decodeBaseTexName("plain"), nullptr);
  EXPECT_EQ(TMD::decodeBaseTexName(nullptr), nullptr);
  logs.clear();
  EXPECT_EQ(TMD::decodeBaseTexName("name?Q1<Sb"), nullptr);
  // The '?' is at 4 in this name, so the '<' is at 7.
  EXPECT_EQ(logs.count("invalid file string <name?Q1<Sb> at 7"), 1);

  // A base texture name holding '?' breaks the decoding of the encoded name.
  TMD m;
  m.setBaseTex("odd?Q1");
  String out, name;
  ASSERT_STREQ(m.encode("t", &out), "t?Sodd?Q1");
  TMD back;
  // The split falls on the '?' inside the base name, leaving "?Q1" as the whole suffix.
  EXPECT_STREQ(back.decode(out.str(), &name), "t?Sodd");
  EXPECT_EQ(back.baseTex, nullptr);
  EXPECT_EQ(back.hqMip, 1);
}

TEST(TexMetaData, InvalidValuesAreNeitherEncodedNorWritten)
{
  TMD m;
  m.aniFunc = TMD::AFUNC_DIV;
  m.anisotropy = 0;
  EXPECT_FALSE(m.isValid());
  EXPECT_EQ(m.encode("t"), nullptr);
  DataBlock blk;
  blk.setInt("kept", 1);
  LogCapture logs;
  m.write(blk);
  EXPECT_EQ(logs.count("cannot write invalid TextureMetaData to datablock"), 1);
  // The refused write leaves the block's earlier content alone.
  EXPECT_EQ(blk.getInt("kept", 0), 1);
  TMD f;
  f.texFilterMode = TMD::FILT_LINEAR;
  EXPECT_FALSE(f.isValid());
  // Back to defaults, so that the flag bit alone makes the record invalid.
  f.defaults();
  f.flags |= 0x40;
  EXPECT_FALSE(f.isValid());
}

TEST(TexMetaData, DataBlockFormReadsChildOverridesAndWritesOnlyWhatDiffers)
{
  DataBlock blk;
  // The outer values apply unless the "tex" child has the same key.
  const std::string text = "addr:t=\"clamp\"\nhqMip:i=2\nlodBias:r=0.5\niesScale:r=1.5\nanisotropy:i=4\n"
                           "tex { addrW:t=\"MIRROR\"\nmqMip:i=1\ntexFilterMode:t=\"point\"\nmipFilterMode:t=\"best\"\n"
                           "optimize:b=no\nbaseTex:t=\"b\" }\n";
  ASSERT_TRUE(blk.loadText(text.c_str(), int(text.size())));
  LogCapture logs;
  TMD m;
  m.read(blk, "tex");
  EXPECT_EQ(m.addrU, TMD::ADDR_CLAMP);
  EXPECT_EQ(m.addrW, TMD::ADDR_MIRROR);
  EXPECT_EQ(m.hqMip, 2);
  EXPECT_EQ(m.mqMip, 2) << "raised to the high-quality mip";
  EXPECT_EQ(m.lqMip, 2);
  EXPECT_EQ(m.aniFunc, TMD::AFUNC_ABS) << "an anisotropy level without a function";
  EXPECT_EQ(m.anisotropy, 4);
  EXPECT_EQ(m.lodBias, 500);
  EXPECT_EQ(m.iesScale, 1024);
  EXPECT_EQ(m.texFilterMode, TMD::FILT_POINT);
  EXPECT_EQ(m.mipFilterMode, TMD::FILT_DEF);
  EXPECT_EQ(logs.count("invalid filtering mode <best> for mip"), 1);
  EXPECT_FALSE(m.flags & TMD::FLG_OPTIMIZE);
  EXPECT_STREQ(m.baseTex, "b");

  DataBlock out;
  m.write(out);
  // U and V agree and W differs, so the pair is written under "addr" and W under its own key.
  EXPECT_STREQ(out.getStr("addr", ""), "clamp");
  EXPECT_STREQ(out.getStr("addrW", ""), "mirror");
  EXPECT_EQ(out.findParam(out.getNameId("addrU")), -1);
  EXPECT_EQ(out.getInt("hqMip", 0), 2);
  EXPECT_FALSE(out.getBool("optimize", true));
  EXPECT_EQ(out.findParam(out.getNameId("pack")), -1);
  EXPECT_FLOAT_EQ(out.getReal("iesScale", 0), 1.5f);
  TMD again;
  again.read(out, nullptr);
  EXPECT_EQ(encoded(again), encoded(m));

  TMD uv;
  uv.addrU = uv.addrV = TMD::ADDR_CLAMP;
  DataBlock w;
  uv.write(w);
  EXPECT_STREQ(w.getStr("addr", ""), "clamp");
  // W has the default mode but must still be written, or reading would give it clamp from "addr".
  EXPECT_STREQ(w.getStr("addrW", ""), "wrap");
}

TEST(TexMetaData, IesScalesOutsideSixteenBitsAreRefused)
{
  // Each is out of range once scaled: 17 gives 16 * 2048 = 32768, one above the largest 16-bit
  // value.
  for (float scale : {17.f, -15.5f, 40.f})
  {
    DataBlock blk;
    blk.setReal("iesScale", scale);
    LogCapture logs;
    TMD m;
    m.read(blk, nullptr);
    EXPECT_EQ(m.iesScale, 0) << scale << ": the field keeps its default";
    ASSERT_EQ(logs.count("invalid TextureMetaData read from datablock"), 1) << scale;
    EXPECT_EQ(logs.lines()[0].level, LOGLEVEL_ERR);
  }
  TMD m;
  EXPECT_TRUE(m.setIesScale(16.99f));
  // 15.99 * 2048 is about 32747.5, and the fraction is cut off.
  EXPECT_EQ(m.iesScale, 32747);
  EXPECT_TRUE(m.setIesScale(-15.f));
  EXPECT_EQ(m.iesScale, -32768);

  // Unknown names fall back with a debug line.
  DataBlock blk;
  blk.setStr("addr", "sideways");
  blk.setStr("aniFunc", "max");
  LogCapture logs;
  // read resets the record first, so the scale set above does not carry over.
  m.read(blk, nullptr);
  EXPECT_EQ(m.addrU, TMD::ADDR_WRAP);
  EXPECT_EQ(m.aniFunc, TMD::AFUNC_MIN);
  EXPECT_EQ(logs.count("invalid addressing mode <sideways>"), 1);
  EXPECT_EQ(logs.count("invalid anisotropic function <max>"), 1);
  EXPECT_EQ(TMD::d3dTexAddr(TMD::ADDR_MIRRORONCE), 5u);
  m.texFilterMode = TMD::FILT_NONE;
  m.mipFilterMode = TMD::FILT_POINT;
  EXPECT_EQ(m.d3dTexFilter(), 5u);
  EXPECT_EQ(m.d3dMipFilter(), 2u);
}
