// Shared by the manifest tests: a game folder in a temporary folder and manifests built from it.
#pragma once
#include <testKit/zvd_testUtil.h>
#include <testKit/zvd_zvpMaker.h>
#include <zvd_zvpParse.h>
#include <zovix2/zv_fs.h>
#include <gtest/gtest.h>

class ZvpFolderTest : public ::testing::Test
{
protected:
  ZvPath game() const { return ZvPath(tmp / "game"); }

  // A failed ASSERT here returns from put only; the calling test goes on with the failure
  // recorded.
  void put(const zv::string &rel, const zv::string &data) const
  {
    const ZvPath p(game().str() + "/" + rel);
    ASSERT_TRUE(ZvFs::createTree(p.base()));
    ASSERT_TRUE(ZvFs::saveFile(p, data));
  }

  ZvParserVal tree(const ZvdZvpMakeOptions &options) const
  {
    ZvParserVal root;
    zv::string error;
    EXPECT_TRUE(zvd_make_zvp_tree(game(), options, root, error)) << error;
    return root;
  }

  static zv::bytes encode(const ZvParserVal &root)
  {
    zv::bytes out;
    EXPECT_TRUE(zvd_encode_zvp(root, out));
    return out;
  }

  // Encodes the tree and parses the bytes back, so a test can alter the tree in between. A refused
  // manifest gives false without failing the test.
  static bool parse(const ZvParserVal &root, ZvdZvp &zvp, unsigned flags = ZVP_PARSE_PIECES)
  {
    return zvd_parse_zvp_from_buf(encode(root), zvp, flags);
  }

  static ZvdZvpMakeTag tag(const zv::string &name, const zv::string &pattern, const zv::string &platform = "")
  {
    return ZvdZvpMakeTag{name, platform, pattern};
  }

  // The game folder lies one level below, so files written directly here stay out of the manifest.
  zvdtest::TempDir tmp;
};
