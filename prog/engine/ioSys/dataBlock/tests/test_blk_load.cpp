/*
 * Checks loading of a DataBlock from files, streams and text buffers in several stored forms,
 * along with refusals, their messages and the read flags. Each test writes files through put()
 * into its own temporary directory, or wraps bytes in a VecLoad, then loads them and compares
 * params or a dump of the whole tree. Reports land in sink.got and engine assertion texts in
 * asserts. Both build up from load to load, so a test that expects a further message clears them
 * first or looks at the last entry.
 */
#include "blk_test_streams.h"
#include "blk_test_text.h"
#include <filesystem>
#include <fstream>
#include <ioSys/tmv_dataBlockUtils.h>
#include <ioSys/tmv_zlibIo.h>
#include <ioSys/tmv_zstdIo.h>
#include <string.h>
#include <unistd.h>

namespace fs = std::filesystem;
using dblk::ReadFlag;

namespace
{
class BlkLoad : public BlkTextTest
{
protected:
  fs::path dir;
  void SetUp() override
  {
    BlkTextTest::SetUp();
    dir = fs::temp_directory_path() / ("blkload_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override
  {
    fs::remove_all(dir);
    BlkTextTest::TearDown();
  }
  std::string put(const std::string &rel, const std::string &bytes)
  {
    const fs::path p = dir / rel;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a loader. Binary mode keeps zero bytes and line ends as
    // given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }
  static std::string text_of(const DataBlock &b)
  {
    std::string s;
    dump_block(b, s);
    return s;
  }
  // A tree with nested blocks and several value types.
  static void sample(DataBlock &b)
  {
    ASSERT_TRUE(parse_text(b, "name:t=\"v\"\nn:i=7\nsub{ x:r=1.5; deep{ f:b=yes; } }\nsub{ p:p3=1,2,3 }\n"));
  }
  static std::vector<uint8_t> zstd(const std::vector<uint8_t> &plain)
  {
    VecSave out;
    ZstdSaveCB z(out, 3);
    z.write(plain.data(), int(plain.size()));
    z.finish();
    return out.bytes;
  }
  static std::vector<uint8_t> zlib(const std::vector<uint8_t> &plain)
  {
    VecSave out;
    ZlibSaveCB z(out, 6);
    z.write(plain.data(), int(plain.size()));
    z.finish();
    return out.bytes;
  }
  static std::vector<uint8_t> full_binary(const DataBlock &b, bool dedup = false)
  {
    VecSave s;
    EXPECT_TRUE(dedup ? b.saveToStreamDedup(s) : b.saveToStream(s));
    return s.bytes;
  }
  // A header and a body in one buffer, copied in place (GCC 12 at -O3 misreads vector::insert here).
  static std::vector<uint8_t> joined(const void *head, size_t headSize, const std::vector<uint8_t> &body)
  {
    std::vector<uint8_t> v(headSize + body.size());
    memcpy(v.data(), head, headSize);
    // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
    if (!body.empty())
      memcpy(v.data() + headSize, body.data(), body.size());
    return v;
  }
  static std::vector<uint8_t> packed(const std::vector<uint8_t> &content)
  {
    const std::vector<uint8_t> frame = zstd(content);
    // The low byte is the form number 2 and the upper 24 bits are the frame size: a 100-byte frame
    // gives 0x6402, stored as 02 64 00 00 on a little-endian host.
    const uint32_t word = uint32_t(frame.size()) << 8 | 2;
    return joined(&word, sizeof(word), frame);
  }
  static std::vector<uint8_t> zlib_packed(const std::vector<uint8_t> &content)
  {
    const std::vector<uint8_t> z = zlib(content);
    // Three words precede the zlib data: a marker, the size once unpacked and the size as packed.
    // The content may be text or a full binary dump, and the loader has to accept either.
    const uint32_t hdr[3] = {0x7A424200u, uint32_t(content.size()), uint32_t(z.size())};
    return joined(hdr, sizeof(hdr), z);
  }
};

TEST_F(BlkLoad, NameWithoutExtensionFindsBlkFile)
{
  put("cfg.blk", "a:i=1\n");
  // This file must not be picked up: 'cfg.txt' already has an extension, so no '.blk' is added to
  // it and the load below reports it as missing.
  put("cfg.txt.blk", "a:i=2\n");
  DataBlock b;
  ASSERT_TRUE(b.load((dir / "cfg").string().c_str()));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_EQ(std::string(b.resolveFilename()), (dir / "cfg.blk").string());

  dblk::set_flag(b, ReadFlag::ROBUST);
  const std::string txt = (dir / "cfg.txt").string();
  EXPECT_FALSE(b.load(txt.c_str()));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK not found: '" + txt + "'");

  EXPECT_FALSE(b.load(""));
  EXPECT_EQ(sink.got.back().text, "invalid BLK filename: ''");
}

TEST_F(BlkLoad, EmptyFileAndEmptyStream)
{
  DataBlock b;
  // An empty source counts as a valid empty tree, so the old param must be gone after the load.
  // With BINARY_ONLY an empty stream is refused instead, without a report.
  add_str(b, "old", "x");
  ASSERT_TRUE(b.load(put("e.blk", "").c_str()));
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_TRUE(b.isValid());

  VecLoad empty({});
  EXPECT_TRUE(b.loadFromStream(empty));
  dblk::set_flag(b, ReadFlag::BINARY_ONLY);
  VecLoad empty2({});
  EXPECT_FALSE(b.loadFromStream(empty2));
  EXPECT_TRUE(sink.got.empty());
}

TEST_F(BlkLoad, EveryFormLoadsTheSameTree)
{
  DataBlock src;
  sample(src);
  const std::string text = "name:t=\"v\"\nn:i=7\nsub{ x:r=1.5; deep{ f:b=yes; } }\nsub{ p:p3=1,2,3 }\n";
  const struct
  {
    const char *what;
    std::vector<uint8_t> data;
  } cases[] = {{"text", bytes(text)}, {"full", full_binary(src)}, {"dedup", full_binary(src, true)},
    {"packed", packed(full_binary(src))}, {"zlib text", zlib_packed(bytes(text))},
    {"zlib full", zlib_packed(full_binary(src))}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    DataBlock b;
    // This param must vanish: each load replaces the tree, and text_of() would differ if it
    // stayed.
    add_str(b, "stale", "x");
    ASSERT_TRUE(b.load(put("f.blk", std::string(c.data.begin(), c.data.end())).c_str()));
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(text_of(b), text_of(src));
    EXPECT_EQ(std::string(b.resolveFilename()), (dir / "f.blk").string());
  }
  EXPECT_TRUE(sink.got.empty()) << errors();
}

TEST_F(BlkLoad, WrongAndObsoleteFormsAreRefusedWithTheirMessages)
{
  auto with_tail = [](std::string head) {
    head.append(20, 'x');
    return head;
  };
  const struct
  {
    // Built with an explicit length because some headers hold zero bytes, at which a plain C
    // string would end. The first literal is split after \0, since \01 would be read as one octal
    // escape.
    std::string data;
    std::string msg;
  } cases[] = {
    {with_tail(std::string("blk \0" "1.1", 8)), "obsolete binary BLK: format 1.1, 's.blk'"},
    {with_tail(std::string("\0\0SB\1\2\3\4\0blk", 12)), "obsolete text BLK in stream, 's.blk'"},
    {with_tail(std::string("\0BBF\2\0\0\0\0\0\0\0", 12)), "BLK wrong format: 2, expected 3, 's.blk'"},
    {with_tail(std::string("\3", 1)),
      "binary format with shared namemap (\3, \4, \5) may be read from vromfs only, 's.blk'"},
    {std::string("\1\xff\xff\xff\xff", 5), "BLK read error, 's.blk'"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.msg);
    sink.got.clear();
    DataBlock b;
    VecLoad crd(bytes(c.data));
    EXPECT_FALSE(b.loadFromStream(crd, "s.blk"));
    EXPECT_FALSE(b.isValid());
    ASSERT_EQ(sink.got.size(), 1u) << errors();
    EXPECT_EQ(sink.got[0].text, c.msg);
  }
}

TEST_F(BlkLoad, PackedFormWithWrongLeadingByteFails)
{
  // A well-formed frame whose content starts with 7, where byte 1 for the full binary form is
  // required, so the failure comes after unpacking has begun.
  const std::vector<uint8_t> data = packed(bytes("\7junk"));
  DataBlock b;
  VecLoad crd(data);
  EXPECT_FALSE(b.loadFromStream(crd, "p.blk"));
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0], "zcrd.readIntP<1>() == dblk::BBF_full_binary_in_stream");
  asserts.clear();

  DataBlock r;
  // Under ROBUST the same mismatch makes the load fail without the assertion. The list was cleared
  // above, so an entry found now would come from this load.
  dblk::set_flag(r, ReadFlag::ROBUST);
  VecLoad crd2(data);
  EXPECT_FALSE(r.loadFromStream(crd2, "p.blk"));
  EXPECT_TRUE(asserts.empty());
}

TEST_F(BlkLoad, ShortTextAndTextWithZeroByte)
{
  DataBlock b;
  VecLoad small(bytes("a:i=1\n"));
  ASSERT_TRUE(b.loadFromStream(small));
  EXPECT_EQ(b.getInt("a", 0), 1);

  // The text is 6 + 20000 + 6 bytes up to the zero byte, which ends it: b is read and c is not.
  std::string big = "a:i=2\n";
  big.append(20000, ' ');
  big += "b:i=3\n";
  big += '\0';
  big += "c:i=4\n";
  VecLoad z(bytes(big));
  ASSERT_TRUE(b.loadFromStream(z));
  EXPECT_EQ(b.getInt("b", 0), 3);
  EXPECT_EQ(b.findParam(b.getNameId("c")), -1);
  EXPECT_EQ(std::string(b.resolveFilename()).substr(0, 10), "BLK\na:i=2\n");
  // A stream loaded without a name is identified by its own start: 'BLK' and a newline, 4
  // characters, then the first 512 bytes of text. With true the placeholder 'unknown' is returned
  // instead.
  EXPECT_EQ(std::string(b.resolveFilename()).size(), 4u + 512u);
  EXPECT_STREQ(b.resolveFilename(true), "unknown");
}

TEST_F(BlkLoad, BinaryOnlyTreeRefusesTextEverywhere)
{
  DataBlock src;
  sample(src);
  DataBlock b;
  dblk::set_flag(b, ReadFlag::BINARY_ONLY);
  const std::string text = "a:i=1\nb:i=2\nc:i=3\n";
  EXPECT_FALSE(b.load(put("t.blk", text).c_str()));
  EXPECT_FALSE(b.loadText(text.data(), int(text.size())));
  VecLoad crd(bytes(text));
  EXPECT_FALSE(b.loadFromStream(crd));
  VecLoad shortText(bytes("a:i=1\n"));
  EXPECT_FALSE(b.loadFromStream(shortText));
  EXPECT_TRUE(sink.got.empty()) << errors();
  for (const auto &data : {full_binary(src), full_binary(src, true), packed(full_binary(src))})
  {
    VecLoad bin(data);
    ASSERT_TRUE(b.loadFromStream(bin));
    EXPECT_EQ(text_of(b), text_of(src));
    EXPECT_EQ(dblk::get_flags(b), dblk::ReadFlags(ReadFlag::BINARY_ONLY));
  }
}

TEST_F(BlkLoad, ReadFlagsSetAndRestoreTreeBits)
{
  const std::string f = put("g.blk", "a:i=1\n");
  DataBlock b;
  // ROBUST applies to this load and RESTORE_FLAGS takes it off again, so the raw tree bits are
  // checked as well as get_flags().
  ASSERT_TRUE(dblk::load(b, f.c_str(), ReadFlag::ROBUST | ReadFlag::RESTORE_FLAGS));
  EXPECT_TRUE(dblk::get_flags(b).isEmpty());
  EXPECT_EQ(b.shared->flags & (dblk::TREE_ROBUST_LOAD | dblk::TREE_ROBUST_ACCESS | dblk::TREE_BINARY_ONLY), 0u);

  ASSERT_TRUE(dblk::load(b, f.c_str(), ReadFlag::ROBUST));
  EXPECT_EQ(dblk::get_flags(b), dblk::ReadFlags(ReadFlag::ROBUST));
  // One ROBUST flag stands for two tree bits, load and access; clearing it further down must drop
  // both.
  EXPECT_TRUE(b.shared->flags & dblk::TREE_ROBUST_ACCESS);

  // Robust: a missing file still reaches the installed sink.
  EXPECT_FALSE(dblk::load(b, (dir / "none.blk").string().c_str(), ReadFlag::ROBUST));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].text, "BLK not found: '" + (dir / "none.blk").string() + "'");
  sink.got.clear();

  // Restore puts bits back that the load's flags did not set, too.
  dblk::set_flag(b, ReadFlag::ROBUST | ReadFlag::BINARY_ONLY);
  DataBlock src;
  sample(src);
  VecLoad bin(full_binary(src));
  // The stream is binary, so it is acceptable whether or not BINARY_ONLY is in force during the
  // load.
  ASSERT_TRUE(dblk::load_from_stream(b, bin, ReadFlag::RESTORE_FLAGS));
  EXPECT_EQ(dblk::get_flags(b), ReadFlag::ROBUST | ReadFlag::BINARY_ONLY);

  dblk::clr_flag(b, ReadFlag::ROBUST);
  EXPECT_EQ(b.shared->flags & (dblk::TREE_ROBUST_LOAD | dblk::TREE_ROBUST_ACCESS), 0u);
  dblk::clr_flag(b, ReadFlag::BINARY_ONLY | ReadFlag::RESTORE_FLAGS | ReadFlag::ALLOW_SIMPLE_STRING);
  EXPECT_TRUE(dblk::get_flags(b).isEmpty());
  EXPECT_TRUE(b.isValid());
}

TEST_F(BlkLoad, SimpleStringFlagLastsForTheLoadOnly)
{
  // allowSimpleString is a static of DataBlock, so a load that left it changed would alter how
  // later texts are parsed, whatever tree they go into.
  const bool before = DataBlock::allowSimpleString;
  const std::string text = "name = value\n";
  DataBlock b;
  ASSERT_TRUE(dblk::load_text(b, tmv::make_span_const(text.data(), text.size()), ReadFlag::ALLOW_SIMPLE_STRING));
  EXPECT_STREQ(b.getStr("name", nullptr), "value");
  EXPECT_EQ(DataBlock::allowSimpleString, before);
  sink.got.clear();
  // The same text without the flag is refused: ROBUST does not make an untyped 'name = value' line
  // acceptable.
  EXPECT_FALSE(dblk::load_text(b, tmv::make_span_const(text.data(), text.size()), ReadFlag::ROBUST));
  EXPECT_FALSE(b.isValid());
}

TEST_F(BlkLoad, LoadTextSkipsBomAndPatchesOnTop)
{
  DataBlock b;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string t1 = bom + "a:i=1\nb:i=2\n";
  ASSERT_TRUE(dblk::load_text(b, tmv::make_span_const(t1.data(), t1.size()), {}, "base.blk"));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_STREQ(b.resolveFilename(), "base.blk");

  const std::string patch = bom + "c:i=3\n";
  // Loading as '.patch' adds to the existing tree and keeps its name, whereas 'other.blk' below
  // replaces the tree, leaving c as its one param.
  ASSERT_TRUE(dblk::load_text(b, tmv::make_span_const(patch.data(), patch.size()), {}, ".patch"));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_EQ(b.getInt("c", 0), 3);
  EXPECT_STREQ(b.resolveFilename(), "base.blk");

  ASSERT_TRUE(dblk::load_text(b, tmv::make_span_const(patch.data(), patch.size()), {}, "other.blk"));
  EXPECT_EQ(b.paramCount(), 1);

  ASSERT_TRUE(dblk::load_text(b, tmv::make_span_const(bom.data(), bom.size())));
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_TRUE(b.isValid());

  const std::string bad = "a:i=1\nbroken{\n";
  EXPECT_FALSE(dblk::load_text(b, tmv::make_span_const(bad.data(), bad.size())));
  EXPECT_FALSE(b.isValid());
  EXPECT_FALSE(sink.got.empty());
  EXPECT_EQ(std::string(b.resolveFilename()), "BLK\n" + bad);
}
} // namespace
