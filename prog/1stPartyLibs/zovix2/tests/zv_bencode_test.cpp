#include "values/zv_largeBytes.h"
#include "zv_testUtil.h"
#include "zv_valueUtil.h"
#include <zovix2/zv_bencode.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_str.h>

using namespace std::string_literals;

namespace
{
zv::bytes B(const zv::string &s) { return zv::bytes(s.begin(), s.end()); }

zv::string encode(const ZvParserVal &v, bool expectOk = true)
{
  zv::string out;
  EXPECT_EQ(ZvBencoder::bencode(v, out), expectOk);
  return out;
}
} // namespace

TEST(ZvBencode, Reads)
{
  struct Case
  {
    zv::string input;
    bool ok;
    zv::string tree; // root starts as the string "old"
  } cases[] = {
    {"i42e", true, "i42"},
    {"i-7e", true, "i-7"},
    {"ie", true, "i0"},
    {"i-e", true, "i0"},
    {"i007e", true, "i7"},
    {"i-9223372036854775808e", true, "i-9223372036854775808"},
    {"i18446744073709551617e", true, "i1"}, // digits wrap modulo 2^64
    {"i12345678e", true, "i12345678"},
    {"i1234567x9e", false, "s\"old\""},
    {"i12", false, "s\"old\""},
    {"i1x2e", false, "s\"old\""},
    {"i-", false, "s\"old\""},
    {"4:spam", true, "s\"spam\""},
    {"0:", true, "s\"\""},
    {zv::string("3:a\0b", 5), true, "s\"a\\x00b\""},
    {"5:spam", false, "s\"old\""},
    {":abc", false, "s\"old\""},
    {"4spam", false, "s\"old\""},
    {"12", false, "s\"old\""},
    {"10:0123456789", true, "s\"0123456789\""},
    {"01:x", true, "s\"x\""},
    {"11:0123456789", false, "s\"old\""},
    {"100:x", false, "s\"old\""},
    {"4294967295:abc", false, "s\"old\""},
    {"4294967300:spam", false, "s\"old\""}, // would wrap to 4 in 32 bits
    {"99999999999999999999999:x", false, "s\"old\""},
    {"le", true, "[]"},
    {"de", true, "{}"},
    {"l", false, "s\"old\""},
    {"li1e", false, "s\"old\""},
    {"li1e4:spamlee", true, "[i1,s\"spam\",[]]"},
    {"d1:bi1e1:ai2ee", true, "{a:i2,b:i1}"},
    {"d1:ai1e1:ai2ee", true, "{a:i2}"},
    {"d1:ai1e16:0123456789abcdefi2e2:abi3ee", true, "{0123456789abcdef:i2,a:i1,ab:i3}"},
    {"d16:0123456789abcdefi1e15:0123456789abcdei2e1:ai3ee", true, "{0123456789abcde:i2,0123456789abcdef:i1,a:i3}"},
    {"d2:abi1e1:ai2e1:\xffi3e1:\x7fi4ee", true, "{a:i2,ab:i1,\x7f:i4,\xff:i3}"}, // unsigned byte order
    {"di1ei2ee", false, "s\"old\""}, // keys are strings
    {"d1:a", false, "s\"old\""},
    {"d1:ai1e", false, "s\"old\""},
    {"d3:keyle", false, "s\"old\""},
    {"x", false, "s\"old\""},
    {" i1e", false, "s\"old\""}, // no white space anywhere
    {"i1eextra", true, "i1"},
  };
  for (const Case &c : cases)
  {
    ZvBencode b;
    b.root.assign(zv::string("old"));
    EXPECT_EQ(b.decode(c.input), c.ok) << c.input;
    EXPECT_EQ(describe(b.root), c.tree) << c.input;
  }
}

TEST(ZvBencode, InfoHashCoversTheRawInfoBytes)
{
  // Keys of the info value stand unsorted: the digest is of the bytes as given, not re-encoded.
  const zv::string torrent = "d8:announce3:url4:infod4:name1:x6:lengthi5ee5:otheri1ee";
  zv::bytes hash;
  ZvBencode b;
  ASSERT_TRUE(b.decodeTorrent(B(torrent), hash));
  EXPECT_EQ(ZvStr::hexString(hash.data(), hash.size()), "5e4eff02136f5aa63b7065ed6bb02ca0cbf1afda");
  EXPECT_EQ(describe(b.root), "{announce:s\"url\",info:{length:i5,name:s\"x\"},other:i1}");

  // A nested "info" does not count, nor does a document that is not a dictionary.
  zv::bytes untouched{'k'};
  ASSERT_TRUE(b.decodeTorrent(B("d1:ad4:infoi1eee"), untouched));
  EXPECT_EQ(untouched, zv::bytes{'k'});
  ASSERT_TRUE(b.decodeTorrent(B("l4:infoe"), untouched));
  EXPECT_EQ(untouched, zv::bytes{'k'});
  EXPECT_FALSE(b.decodeTorrent(zv::bytes(), untouched));
  EXPECT_FALSE(b.decodeTorrent(B("d4:infod"), untouched));
  EXPECT_EQ(untouched, zv::bytes{'k'});
}

TEST(ZvBencode, HostileInputFailsCleanly)
{
  LogCapture log;
  LogCapture::clear();
  ZvBencode b;
  EXPECT_FALSE(b.decode(zv::string(100000, 'l') + zv::string(100000, 'e')));
  EXPECT_TRUE(LogCapture::contains("Bencode nested deeper than 512 levels"));
  zv::string dicts;
  for (int k = 0; k < 100000; ++k)
    dicts += "d1:a";
  zv::bytes hash;
  EXPECT_FALSE(b.decodeTorrent(B(dicts), hash));
  EXPECT_TRUE(b.root.isNull());

  // A declared length far beyond the data, where a short buffer ends: nothing past it is read.
  for (const char *text : {"d4:infol2147483647:", "l4000000000:ab", "d1:a9:12345678"})
  {
    zv::string exact(text);
    zv::bytes heap(exact.begin(), exact.end()); // its own allocation: an over-read shows in a sanitizer build
    EXPECT_FALSE(b.decodeTorrent(heap, hash)) << text;
  }

  EXPECT_TRUE(b.decode(zv::string(512, 'l') + zv::string(512, 'e')));
  EXPECT_FALSE(b.decode(zv::string(513, 'l') + zv::string(513, 'e')));
}

// Texts of several MiB have their buffer reserved and advised before it is filled: every byte reads back, the
// capacity is the length as a vector built from the range has it, and the holder takes new text as any other.
TEST(ZvBencode, LargeTextsReadBackWhole)
{
  for (size_t n : {zv_value::LARGE_BYTES - 1, zv_value::LARGE_BYTES, zv_value::LARGE_BYTES + (2u << 20) + 5})
  {
    zv::string body(n, '\0');
    for (size_t k = 0; k < n; ++k)
      body[k] = (char)(k * 2654435761u >> 13);
    ZvBencode b;
    ASSERT_TRUE(b.decode("l" + std::to_string(n) + ":" + body + "e")) << n;
    const ZvParserVal &text = b.root.a()[0];
    EXPECT_EQ(text.t().size(), n);
    EXPECT_EQ(text.t().capacity(), n);
    EXPECT_TRUE(zv::string(text.t().begin(), text.t().end()) == body) << n;
    ZvParserVal copy = text;
    copy.assign("short", 5);
    EXPECT_EQ(copy.s(), "short");
    EXPECT_EQ(text.t().size(), n); // the shared text stays with the tree
  }
}

TEST(ZvBencode, Writes)
{
  ZvParserVal v;
  v.at("b").assign(true);
  v.at("a").assign(int64_t(-3));
  v.at(zv::string("k\0ey", 4)).assign(zv::string("x\0y", 3));
  ZvParserVal::Array list(2);
  list[0].assign(zv::string());
  list[1].assign(false);
  v.at("l").assign(list);
  v.at("d").assign(ZvParserVal::Dict());
  const zv::string text = encode(v);
  EXPECT_EQ(text, "d1:ai-3e1:bi1e1:dde4:k\0ey3:x\0y1:ll0:i0eee"s); // keys in byte order, NUL bytes kept

  ZvBencode back;
  ASSERT_TRUE(back.decode(text));
  // The bool comes back as the integer it was written as.
  EXPECT_EQ(describe(back.root), "{a:i-3,b:i1,d:{},k\0ey:s\"x\\x00y\",l:[s\"\",i0]}"s);
}

TEST(ZvBencode, WriteFailures)
{
  LogCapture log;
  for (bool useFloat : {true, false})
  {
    LogCapture::clear();
    ZvParserVal v;
    v.at("a").assign(1);
    ZvParserVal::Array list(2);
    list[0].assign(2);
    if (useFloat)
      list[1].assign(0.5f);
    v.at("b").assign(list);
    v.at("c").assign(3);
    zv::string out;
    EXPECT_FALSE(ZvBencoder::bencode(v, out));
    EXPECT_EQ(out, "d1:ai1e1:bli2e"); // what was appended stays
    EXPECT_EQ(log_lines(), zv::vector<zv::string>{"Value type incompatible with bencode"});
  }
  LogCapture::clear();
  encode(deep_array(100000), false);
  EXPECT_TRUE(LogCapture::contains("Value nested deeper than 512 levels for bencode"));
}

class ZvBencodeFile : public TempDirTest
{
};

TEST_F(ZvBencodeFile, SavesAndLoads)
{
  ZvBencoder w;
  ZvParserVal::Array folders(1);
  folders[0].assign(zv::string("/games/one"));
  w.root.at("folders").assign(folders);
  ASSERT_TRUE(w.save(ZvPath(path("list.bin"))));
  zv::bytes raw;
  ASSERT_TRUE(ZvFs::loadFile(ZvPath(path("list.bin")), raw));
  EXPECT_EQ(zv::string(raw.begin(), raw.end()), "d7:foldersl10:/games/oneee");

  ZvBencode r;
  ASSERT_TRUE(r.decode(ZvPath(path("list.bin"))));
  EXPECT_EQ(describe(r.root), "{folders:[s\"/games/one\"]}");

  w.root.at("bad"); // a null member
  EXPECT_FALSE(w.save(ZvPath(path("other.bin"))));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(path("other.bin"))));
}
