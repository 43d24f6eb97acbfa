/*
 * Checks the "@..." directives of the text format, which change blocks and params already parsed
 * instead of adding new ones. Each case parses a small text through tree() and compares the whole
 * dump, so side effects on neighbours show up too. The parser switches are static members of
 * DataBlock, so they outlive a tree, and the fixture turns them off after each test.
 */
#include "blk_test_streams.h"
#include "blk_test_text.h"

namespace
{
class BlkDirectives : public BlkTextTest
{
protected:
  void TearDown() override
  {
    DataBlock::parseOverridesIgnored = DataBlock::parseOverridesNotApply = false;
    DataBlock::allowSimpleString = DataBlock::allowVarTypeChange = false;
    BlkTextTest::TearDown();
  }
  std::string tree(const std::string &text)
  {
    DataBlock b;
    EXPECT_TRUE(parse_text(b, text)) << errors();
    return dump_tree(b);
  }
};
// Dumps show values as hex bytes in memory order, low byte first, so 1 reads 01000000.
const std::string I1 = "01000000", I2 = "02000000", I5 = "05000000", I7 = "07000000";
} // namespace

TEST_F(BlkDirectives, BlockOverridesDeletesAndClones)
{
  const std::string base = "a{ n:i=1; } a{ n:i=2; } b{ x:i=2; }\n";
  const std::string second = "<null>{a{n:2=" + I1 + ";}a{n:2=" + I2 + ";x:2=" + I5 + ";}b{x:2=" + I2 + ";}}";
  // Indexes count from 1, and negative ones count from the end: with two blocks named a, [2] is
  // the second and [-2] the first.
  EXPECT_EQ(tree(base + "\"@override:a[2]\" { x:i=5; }"), second);
  EXPECT_EQ(tree(base + "\"@override:a[-2]\" { x:i=5; }"),
    "<null>{a{n:2=" + I1 + ";x:2=" + I5 + ";}a{n:2=" + I2 + ";}b{x:2=" + I2 + ";}}");
  const std::string unchanged = "<null>{a{n:2=" + I1 + ";}a{n:2=" + I2 + ";}b{x:2=" + I2 + ";}}";
  // Index 0 or an unknown name matches nothing. The parse still succeeds and the directive's own
  // body is dropped.
  EXPECT_EQ(tree(base + "\"@override:a[0]\" { x:i=5; }"), unchanged);
  EXPECT_EQ(tree(base + "\"@override:zz\" { x:i=5; }"), unchanged);
  EXPECT_EQ(tree(base + "\"@delete:a\" {}"), "<null>{a{n:2=" + I2 + ";}b{x:2=" + I2 + ";}}");
  EXPECT_EQ(tree(base + "\"@delete:a[-1]\" {}"), unchanged);
  EXPECT_EQ(tree(base + "\"@delete-all:a\" {}"), "<null>{b{x:2=" + I2 + ";}}");
  EXPECT_EQ(tree(base + "\"@delete-last\" {}"), "<null>{a{n:2=" + I1 + ";}a{n:2=" + I2 + ";}}");
  EXPECT_EQ(tree(base + "\"@override-last\" { y:i=1; }"),
    "<null>{a{n:2=" + I1 + ";}a{n:2=" + I2 + ";}b{x:2=" + I2 + ";y:2=" + I1 + ";}}");
  // The copy gets the new name and then the params of the directive's body; the source block stays
  // as it was.
  EXPECT_EQ(tree("b{ x:i=2; } \"@clone-last:c\" { y:i=1; }"),
    "<null>{b{x:2=" + I2 + ";}c{x:2=" + I2 + ";y:2=" + I1 + ";}}");
  // "@null" makes a block without a name, while an unknown directive vanishes together with its
  // contents.
  EXPECT_EQ(tree("\"@null\" { x:i=1; } \"@other\" { y:i=1; }"), "<null>{<null>{x:2=" + I1 + ";}}");
  EXPECT_EQ(tree("\"@delete-last\" { x:i=1; }"), "<null>{}");
}

TEST_F(BlkDirectives, ParamOverridesAndDeletes)
{
  const std::string base = "x:i=1\nx:i=2\ny:i=5\n";
  EXPECT_EQ(tree(base + "\"@override:x\":i=7\n"), "<null>{x:2=" + I7 + ";x:2=" + I2 + ";y:2=" + I5 + ";}");
  EXPECT_EQ(tree(base + "\"@override:x[-1]\":i=7\n"), "<null>{x:2=" + I1 + ";x:2=" + I7 + ";y:2=" + I5 + ";}");
  // A value of another type is ignored unless type changes are allowed. When they are, both x
  // params go and the new one is added at the end, as real 7.0 (0x40E00000).
  EXPECT_EQ(tree(base + "\"@override:x\":r=7\n"), "<null>{x:2=" + I1 + ";x:2=" + I2 + ";y:2=" + I5 + ";}");
  DataBlock::allowVarTypeChange = true;
  EXPECT_EQ(tree(base + "\"@override:x\":r=7\n"), "<null>{y:2=" + I5 + ";x:3=0000e040;}");
  DataBlock::allowVarTypeChange = false;
  // The value after a delete plays no part in the match: x[2] holds 2, not 0, and is removed all
  // the same.
  EXPECT_EQ(tree(base + "\"@delete:x[2]\":i=0\n"), "<null>{x:2=" + I1 + ";y:2=" + I5 + ";}");
  EXPECT_EQ(tree(base + "\"@delete-all:x\":i=0\n"), "<null>{y:2=" + I5 + ";}");
  EXPECT_EQ(tree("\"@include\":t=kept\n\"@junk\":i=1\n"), "<null>{@include:1=\"kept\";}");

  // With simple strings a param may omit its type and is then text up to the end of the line.
  DataBlock::allowSimpleString = true;
  EXPECT_EQ(tree("s:t=old\nn:i=1\n\"@override:s\" = new\n\"@override:n\" = 2\n\"@delete:n\" = x\nplain = v w\n"),
    "<null>{s:1=\"new\";plain:1=\"v w\";}");
}

TEST_F(BlkDirectives, SwitchesTurnDirectivesOff)
{
  // Here the directive is kept as an ordinary param under its full name. With
  // parseOverridesIgnored it is dropped instead, though "@null" still gives its nameless block.
  DataBlock::parseOverridesNotApply = true;
  EXPECT_EQ(tree("x:i=1\n\"@override:x\":i=7\n"), "<null>{x:2=" + I1 + ";@override:x:2=" + I7 + ";}");
  DataBlock::parseOverridesNotApply = false;
  DataBlock::parseOverridesIgnored = true;
  EXPECT_EQ(tree("a{}\n\"@delete:a\"{}\n\"@null\"{}\n\"@override:a\":i=1\n"), "<null>{a{}<null>{}}");
}
