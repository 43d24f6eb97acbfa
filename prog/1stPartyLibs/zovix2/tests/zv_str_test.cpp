/*
 * Pins down the results of the ZvStr text helpers by comparing them with literals, mostly at the
 * edges: empty input, trailing delimiters, null pointers, overflow and malformed encodings. The
 * tests share no state, so they can run in any order. The quoting test also hands its built
 * command line to popen, so it needs a POSIX shell with printf. Malformed input is expected to
 * give a zero or empty result, not an exception.
 */
#include <zovix2/zv_str.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

using SV = zv::string_vector;

static zv::bytes B(const zv::string &s) { return zv::bytes(s.begin(), s.end()); }

TEST(ZvStr, ExplodeAndImplode)
{
  // Empty text gives no pieces at all, not one empty piece.
  EXPECT_TRUE(ZvStr::explode(zv::string(), ',').empty());
  EXPECT_EQ(ZvStr::explode(zv::string("a,,b"), ','), (SV{"a", "", "b"}));
  EXPECT_EQ(ZvStr::explode(zv::string(",a"), ','), (SV{"", "a"}));
  // A trailing delimiter opens no last piece, though leading and inner ones do. So explode does
  // not undo implode for a list ending in an empty string: {"a", ""} joins to "a," and splits back
  // to {"a"}.
  EXPECT_EQ(ZvStr::explode(zv::string("a,"), ','), (SV{"a"}));
  EXPECT_EQ(ZvStr::explode(zv::string_view("x;y"), ';'), (SV{"x", "y"}));
  EXPECT_EQ(ZvStr::explode(zv::string("a, b, c"), zv::string(", ")), (SV{"a", "b", "c"}));
  EXPECT_EQ(ZvStr::explodeSet(zv::string("c, a, c, b"), zv::string(", ")), (zv::string_set{"a", "b", "c"}));
  EXPECT_EQ(ZvStr::explodeSet(zv::string("b,a,b"), ','), (zv::string_set{"a", "b"}));
  // An empty delimiter does not split (and terminates).
  EXPECT_EQ(ZvStr::explode(zv::string("abc"), zv::string()), (SV{"abc"}));
  EXPECT_EQ(ZvStr::explodeSet(zv::string("abc"), zv::string()), (zv::string_set{"abc"}));

  EXPECT_EQ(ZvStr::implode(SV{"", "", "a"}, ','), "a");
  EXPECT_EQ(ZvStr::implode(SV{"a", ""}, ','), "a,");
  EXPECT_EQ(ZvStr::implode(SV{"a", "", "b"}, zv::string(", ")), "a, , b");
  const SV four{"a", "b", "c", "d"};
  // The third argument is a zero-based start, so 1 skips "a". A limit beyond the end is cut to
  // what is there, and a start equal to the size gives empty text.
  EXPECT_EQ(ZvStr::implode(four, '-', 1, ZvStr::ALL), "b-c-d");
  EXPECT_EQ(ZvStr::implode(four, zv::string("+"), 1, 2), "b+c");
  EXPECT_EQ(ZvStr::implode(four, '-', 2, 100), "c-d");
  EXPECT_EQ(ZvStr::implode(four, '-', 4, ZvStr::ALL), "");
  EXPECT_EQ(ZvStr::implode(zv::string_list{"x", "y"}, '/'), "x/y");
  ZvStrISet iset{"B", "a", "b", "A"};
  EXPECT_EQ(ZvStr::implode(iset, ','), "a,B"); // differing only in case: one key, the first inserted
}

TEST(ZvStr, TrimReplaceBegins)
{
  EXPECT_EQ(ZvStr::trim(zv::string(" \t\r\n")), "");
  EXPECT_EQ(ZvStr::trim(zv::string(" a b \n")), "a b");
  // The length is passed because the constructor would otherwise stop at the zero byte. A zero
  // byte is trimmed at the end but kept at the front, and form feed and vertical tab are not
  // trimmed at all.
  EXPECT_EQ(ZvStr::trim(zv::string("a\0", 2)), "a");
  EXPECT_EQ(ZvStr::trim(zv::string("\0a", 2)), zv::string("\0a", 2));
  EXPECT_EQ(ZvStr::trim(zv::string_view("\fa\v")), "\fa\v");

  EXPECT_EQ(ZvStr::replace(zv::string("a.b-c"), '.', '_'), "a_b-c");
  // Inserted text is not searched again, otherwise replacing "a" by "aa" would never finish: three
  // letters give exactly six.
  EXPECT_EQ(ZvStr::replace(zv::string("aaa"), 'a', zv::string("aa")), "aaaaaa");
  EXPECT_EQ(ZvStr::replace(zv::string("abab"), zv::string("ab"), zv::string("xab")), "xabxab");
  // Matches are taken from the left without overlap, so "aaaa" holds two of "aa", not three.
  EXPECT_EQ(ZvStr::replace(zv::string("aaaa"), zv::string("aa"), zv::string("b")), "bb");
  EXPECT_EQ(ZvStr::replace(zv::string("abc"), zv::string(), zv::string("x")), "abc");
  EXPECT_EQ(ZvStr::replace(zv::string16(u"a.b"), u'.', zv::string16(u"::")), u"a::b");
  EXPECT_EQ(ZvStr::replace(zv::string16(u"aXa"), zv::string16(u"a"), zv::string16(u"aa")), u"aaXaa");

  // Empty bytes do not begin even with the empty prefix, while an empty C string does.
  EXPECT_FALSE(ZvStr::begins(zv::bytes(), ""));
  EXPECT_TRUE(ZvStr::begins(B("NOITEM"), "NOIT"));
  EXPECT_FALSE(ZvStr::begins(B("NO"), "NOIT"));
  EXPECT_TRUE(ZvStr::begins("", ""));
  EXPECT_FALSE(ZvStr::begins(nullptr, ""));
  EXPECT_FALSE(ZvStr::begins("abc", "abd"));
}

TEST(ZvStr, SmallFormats)
{
  const zv::string_map expected{{"a", "1"}, {"b", "2"}};
  // The line "c" has no equals sign and is dropped, and the carriage return does not become part
  // of the value.
  EXPECT_EQ(ZvStr::strMap(B("a=1\r\nb=2\r\nc\r\n")), expected);
  EXPECT_EQ(ZvStr::strMap(B("a=1\r\nb=2\r\nc")), expected);
  // Only the first equals sign splits, so "v=w" stays whole. An empty value is kept when a newline
  // follows it ("e"), but a key whose equals sign is the last byte of the input is dropped
  // ("last").
  EXPECT_EQ(ZvStr::strMap(B("k=v=w\ne=\nlast=")), (zv::string_map{{"k", "v=w"}, {"e", ""}}));
  EXPECT_TRUE(ZvStr::strMap(B("=x")).empty()); // the first byte always belongs to the key
  EXPECT_TRUE(ZvStr::strMap(B("a")).empty());
  EXPECT_EQ(ZvStr::strMap(B("a=1\na=2")), (zv::string_map{{"a", "2"}}));

  using T = zv::vector<SV>;
  EXPECT_EQ(ZvStr::strTable(B("a;b")), (T{{"a", "b"}}));
  // The empty second line becomes a row with one empty cell, but the final newline opens no third
  // row.
  EXPECT_EQ(ZvStr::strTable(B("a;b\n\n")), (T{{"a", "b"}, {""}}));
  EXPECT_EQ(ZvStr::strTable(B("a;")), (T{{"a"}}));
  // Unlike strMap, the carriage return stays in the cell.
  EXPECT_EQ(ZvStr::strTable(B("x\r\ny;z")), (T{{"x\r"}, {"y", "z"}}));
  EXPECT_TRUE(ZvStr::strTable(zv::bytes()).empty());
}

TEST(ZvStr, Durations)
{
  struct Case
  {
    const char *text;
    // Both are expected from the same text, and zero also stands for failure. "1m500ms" has no
    // result in seconds but gives 60000 + 500 in milliseconds; "4294967295s" just fits as seconds
    // but overflows once multiplied by 1000. Units may repeat: "1d1s1d" is 2 * 86400 + 1.
    uint32_t sec, msec;
  } cases[] = {
    {"1h30m", 5400, 5400000},
    {"1h 30m", 5400, 5400000},
    {"90", 0, 0},
    {"1h ", 0, 0},
    {"2x", 0, 0},
    {"", 0, 0},
    {"h1", 0, 0},
    {" 1s", 0, 0},
    {"1m500ms", 0, 60500},
    {"2s", 2, 2000},
    {"1d1s1d", 172801, 172801000},
    {"1h30", 0, 0},
    {"49711d", 0, 0},           // past 32 bits: malformed, not wrapped
    {"99999999999s", 0, 0},     // the number itself does not fit
    {"4294967295s", 0xFFFFFFFFu, 0},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(ZvStr::timeStrToSec(c.text), c.sec) << c.text;
    EXPECT_EQ(ZvStr::timeStrToMsec(c.text), c.msec) << c.text;
  }

  // Output starts at the largest nonzero unit and shows at most three, dropping the rest without
  // rounding. A month is 30 days (2592000 s); capital M means months and small m minutes.
  EXPECT_EQ(ZvStr::timeStr(59), "59s");
  EXPECT_EQ(ZvStr::timeStr(60), "1m0s");
  EXPECT_EQ(ZvStr::timeStr(3600), "1H0m0s");
  EXPECT_EQ(ZvStr::timeStr(86400), "1D0H0m");
  EXPECT_EQ(ZvStr::timeStr(2592000), "1M0D0H");
  EXPECT_EQ(ZvStr::timeStr(2592000 + 2 * 86400 + 3 * 3600 + 59), "1M2D3H");

  struct MsCase
  {
    // Under a minute, milliseconds appear as decimals without trailing zeros. From an hour up they
    // vanish: 90061000 ms is one day, hour, minute and second, and the three-unit limit cuts the
    // second too.
    uint32_t ms;
    const char *text;
  } ms[] = {{999, "999ms"}, {1000, "1s"}, {1100, "1.1s"}, {1005, "1.005s"}, {1050, "1.05s"}, {1250, "1.25s"},
    {61100, "1m1s"}, {61101, "1m1.1s"}, {3600000, "1H0m0s"}, {90061000, "1D1H1m"}, {0xFFFFFFFFu, "1M19D17H"}};
  for (const MsCase &c : ms)
    EXPECT_EQ(ZvStr::timeStrMs(c.ms), c.text) << c.ms;
}

TEST(ZvStr, BytesString)
{
  // The next unit takes over just above half of it: 512 stays in bytes, while 513 / 1024 prints as
  // 0.5KB.
  auto size = [](int64_t n) { return ZvStr::bytesString(n, "GB", "MB", "KB", "B"); };
  EXPECT_EQ(size(512), "512B");
  EXPECT_EQ(size(513), "0.5KB");
  EXPECT_EQ(size(1536), "1.5KB");
  EXPECT_EQ(size(524289), "0.5MB");
  EXPECT_EQ(size(3LL << 30), "3.0GB");
  EXPECT_EQ(size(-5), "-5B");
  EXPECT_EQ(ZvStr::bytesString(2048, "GB/s", "MB/s", "KB/s", "B/s"), "2.0KB/s");
}

TEST(ZvStr, CommandLineQuotingKeepsShellMetacharactersInert)
{
  EXPECT_EQ(ZvStr::screenCmdLineParam(nullptr), "");
  EXPECT_EQ(ZvStr::screenCmdLineParam(""), "");
  EXPECT_EQ(ZvStr::screenCmdLineParam("-log=/tmp/a.txt"), "-log=/tmp/a.txt");
  EXPECT_EQ(ZvStr::screenCmdLineParam("two words"), "'two words'");
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote added
  // and the quoting opened again.
  EXPECT_EQ(ZvStr::screenCmdLineParam("it's"), "'it'\\''s'");
  EXPECT_EQ(ZvStr::screenCmdLineParam("$(rm -rf ~);`x`|y&z>w"), "'$(rm -rf ~);`x`|y&z>w'");
  EXPECT_EQ(ZvStr::screenCmdLineParam("~"), "'~'");

  const char *argv[] = {"prog", "a b", "", nullptr, "c", "d;e"};
  // The last argument is an exclusive end index. Empty and null entries are skipped without
  // leaving a double space, so an empty argument does not reach the command.
  EXPECT_EQ(ZvStr::getCmdLineString(argv, 0, 6), "prog 'a b' c 'd;e'");
  EXPECT_EQ(ZvStr::getCmdLineString(argv, 2, 5), "c");
  EXPECT_EQ(ZvStr::getCmdLineString(argv, 3, 3), "");

  // The quoted line, run by a real shell, gives back each argument unchanged.
  const char *tricky[] = {"printf", "%s|", "a'b", "$HOME", "x;echo no", "\"q\""};
  // The shell's printf repeats its format for each remaining argument, so every one comes back
  // followed by a bar.
  zv::string cmd = ZvStr::getCmdLineString(tricky, 0, 6);
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  EXPECT_EQ(zv::string(buf, n), "a'b|$HOME|x;echo no|\"q\"|");
}

TEST(ZvStr, UriArray)
{
  zv::string_map m{{"f[1]", "old"}};
  const char *values[] = {"x", "y"};
  EXPECT_TRUE(ZvStr::uriArray(m, "f", values, 2));
  EXPECT_EQ(m, (zv::string_map{{"f[0]", "x"}, {"f[1]", "y"}}));
  zv::string_map m2;
  // The entry stored before the null stays in the map although the call returns false.
  const char *withNull[] = {"x", nullptr};
  EXPECT_FALSE(ZvStr::uriArray(m2, "f", withNull, 2));
  EXPECT_EQ(m2, (zv::string_map{{"f[0]", "x"}}));
  EXPECT_TRUE(ZvStr::uriArray(m2, "g", nullptr, 0));
}

TEST(ZvStr, DigestsAndHex)
{
  const unsigned char bytes[] = {0x00, 0xAB};
  EXPECT_EQ(ZvStr::hexString(bytes, 2), "00ab");
  EXPECT_EQ(ZvStr::hexString(bytes, 0), "");
  EXPECT_EQ(ZvStr::sha1String("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ZvStr::sha1String("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(ZvStr::md5String("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ZvStr::md5String("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  // Larger than one 16384-byte feed.
  zv::string million(1000000, 'a');
  // At that feed size the input takes 61 full feeds and a last one of 576 bytes, so a lost tail
  // would change the digest.
  EXPECT_EQ(ZvStr::sha1String(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  zv::bytes digest;
  ZvStr::sha1("abc", 3, digest);
  EXPECT_EQ(digest.size(), 20u);
  // The raw digest starts with the same byte as the hex text above. The cast matters where the
  // element type is signed, since 0xa9 would then compare as negative.
  EXPECT_EQ((unsigned char)digest[0], 0xa9);
}

TEST(ZvStr, Utf8AndUcs2)
{
  // The literal is split because the hex escape would otherwise take the "a" as another digit.
  EXPECT_EQ(ZvStr::utf8Len("\xc3\xa9\xe2\x82\xac" "a"), 3u);
  EXPECT_EQ(ZvStr::utf8Len("\x80" "a"), 2u); // a stray continuation byte counts as one
  EXPECT_EQ(ZvStr::utf8Len("a\xf0\x9f"), 2u); // a cut sequence still counts
  EXPECT_EQ(ZvStr::utf8Len(""), 0u);

  EXPECT_EQ(ZvStr::utfToUnicode("\xc3\xa9"), zv::string16(u"\u00e9"));
  EXPECT_EQ(ZvStr::utfToUnicode("a\xe2\x82\xac"), zv::string16(u"a\u20ac"));
  EXPECT_EQ(ZvStr::unicodeToUtf(zv::string16(u"a\u20ac\u00e9")), "a\xe2\x82\xac\xc3\xa9");
  EXPECT_EQ(ZvStr::unicodeToUtf(zv::vector<char16_t>{u'h', u'i'}), "hi");
  EXPECT_EQ(ZvStr::utfToUnicode(""), zv::string16());

  // Nothing UCS-2 cannot hold survives: the result is empty.
  const char *badUtf8[] = {"\xf0\x9f\x98\x80", "ok\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};
  // In order: a character above U+FFFF, a byte that never occurs in UTF-8, a cut sequence, an
  // encoded surrogate and an overlong slash.
  for (const char *s : badUtf8)
    EXPECT_EQ(ZvStr::utfToUnicode(s), zv::string16()) << ZvStr::hexString(s, strlen(s));
  // The old content shows that failure clears the output, including the valid "x" before the bad
  // sequence.
  zv::string16 out(u"stale");
  ZvStr::utfToUnicode("x\xf0\x9f\x98\x80", out);
  EXPECT_TRUE(out.empty());

  // A lone high half, a low half after a letter, and a proper pair, which is refused as well.
  const zv::string16 surrogates[] = {zv::string16(1, char16_t(0xD800)), zv::string16(u"a") + char16_t(0xDC00),
    zv::string16(u"\U0001F600")};
  for (const zv::string16 &s : surrogates)
    EXPECT_EQ(ZvStr::unicodeToUtf(s), "");
  zv::string o("stale");
  ZvStr::unicodeToUtf(surrogates[0], o);
  EXPECT_TRUE(o.empty());
}
