// The DataBlock class: editing, the slot metamethods and foreach, equality, BLK text and files, the parser
// switches, and instances of blocks that were removed or rebuilt.
#include "blk_fixture.h"
#include <ioSys/tmv_dataBlockUtils.h>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

// Checks how scripts change a DataBlock tree and what becomes of the instances that still refer to
// its parts. Most tests prepend a shared script prefix that builds a small tree, then compare the
// rendered result or error of each variation; some also count log lines or read the C++ side. File
// tests work in a temporary folder that is made on first use and deleted at teardown, and their
// cases run in order because later scripts load what earlier ones saved. A second fixture turns
// file operations off to show which members then refuse.
class BlkEdit : public BlkFixture
{
protected:
  void TearDown() override
  {
    // Only a test that asked for a folder has one to delete; for the others dir is still empty and
    // no command is run.
    if (!dir.empty())
      system(("rm -rf '" + dir + "'").c_str());
    BlkFixture::TearDown();
  }
  // A fresh temporary folder (without a trailing slash).
  const std::string &tempDir()
  {
    // The first call makes the folder and later calls return the same path, so files written from
    // C++ and by scripts end up together.
    if (dir.empty())
    {
      // mkdtemp replaces the six X characters in place, so the template has to be a writable array
      // and not a string literal.
      char tmpl[] = "/tmp/tmv_blk_XXXXXX";
      dir = mkdtemp(tmpl);
    }
    return dir;
  }
  // The stream is a temporary that closes at the end of the statement, so the whole text is on
  // disk before a script opens the file.
  void writeFile(const std::string &name, const std::string &text) { std::ofstream(tempDir() + "/" + name) << text; }
  std::string readFile(const std::string &name)
  {
    // A file that cannot be opened yields an empty string, which then fails the caller's
    // comparison.
    std::ifstream f(tempDir() + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Empty until tempDir is first called; TearDown relies on that to know whether there is anything
  // to delete.
  std::string dir;
};

TEST_F(BlkEdit, SlotsModuloAndForeach)
{
  // The block and the param share the name "a" on purpose: b.a reaches the block, b % "a" lists
  // the param, and foreach refuses because one key would stand for two items.
  const std::string both = "local b = DataBlock(); b.addBlock(\"a\").setInt(\"k\", 1); b.setInt(\"a\", 5)\n";
  // addInt is needed here, as a second setInt would overwrite the first value and leave nothing
  // duplicated.
  const std::string twice = "local b = DataBlock(); b.addInt(\"x\", 1); b.addInt(\"x\", 2)\n";
  // The modulo operator gives an array even for one match or none, and falls back to blocks when
  // no param has the name, as with the two "c" children. A missing slot raises instead of giving
  // null, and an integer key is not taken as a param position.
  runCases({
    // A child block hides a param of its name; the modulo operator the reverse.
    {both + "return [b.a.k, b % \"a\"]", "[1, [5]]"},
    {both + "foreach (k, v in b) {} return 0",
      "error: Can't use foreach with datablock, it contains non-unique name 'a'"},
    {twice + "return [b % \"x\", b.x]", "[[1, 2], 1]"},
    {twice + "foreach (k, v in b) {} return 0",
      "error: Can't use foreach with datablock, it contains non-unique name 'x'"},
    {"local b = DataBlock(); b.addNewBlock(\"c\").setInt(\"i\", 1); b.addNewBlock(\"c\").setInt(\"i\", 2)\n"
     "return (b % \"c\").map(@(c) c.i)",
      "[1, 2]"},
    {"local b = DataBlock(); b.setInt(\"p\", 1); return [b % \"never\", b % \"p\"]", "[[], [1]]"},
    {"local b = DataBlock(); return b.missing", "error: the index 'missing' (type='string') does not exist"},
    {"local b = DataBlock(); b.setInt(\"p\", 1); return b[1]", "error: the index '1' (type='integer') does not exist"},
    {"local b = DataBlock(); b.addBlock(\"b1\"); b.addBlock(\"b2\"); b.setInt(\"p1\", 1); b.setStr(\"p2\", \"s\")\n"
     "local out = []; foreach (k, v in b) out.append(k, type(v) == \"instance\" ? v.getBlockName() : v); return out",
      "[\"b1\", \"b1\", \"b2\", \"b2\", \"p1\", 1, \"p2\", \"s\"]"},
    {"local n = 0; foreach (k, v in DataBlock()) n++; return n", "0"},
  });
}

// Whether a write replaces or appends depends on the type as well as the operator. For integers
// `=` replaces and `<-` appends. IPoint2 and IPoint3 append even with `=`, so two writes each to v
// and w make 4 params. Point4 and Color4 replace even with `<-`. In the Point2 case p is replaced,
// while q and m are stored twice, giving 5 params with the first matrix at index 3.
TEST_F(BlkEdit, AssignmentAndNewSlotByKindOfValue)
{
  // Colour components are clamped to 0..1, scaled by 255 and rounded: 2 gives 255, -1 gives 0,
  // 0.999 gives 254.745 and so 255, and 0.25 gives 63.75 and so 64. A NaN component ends up as
  // 255. Assigning 5 to the string slot "s" leaves it reading "y", whereas an explicit setInt
  // replaces the string.
  runCases({
    {"local b = DataBlock(); b.n = 5; b.n = 5000000000; return [b.paramCount(), b.getParamTypeAnnotation(0), b.n]",
      "[1, \"i64\", 5000000000]"},
    {"local b = DataBlock(); b.n <- 5; b.n <- 5; return [b.paramCount(), b % \"n\"]", "[2, [5, 5]]"},
    {"local b = DataBlock(); b.s = \"y\"; b.s = 5; return b.s", "\"y\""},
    {"local b = DataBlock(); b.s = \"x\"; b.setInt(\"s\", 5); return b.s", "5"},
    {"local b = DataBlock(); b.f = true; b.r = 0.5; b.t <- \"v\"; b.g <- false\n"
     "return [b.f, b.r, b.t, b.g, b.getParamTypeAnnotation(1)]",
      "[true, 0.5f, \"v\", false, \"r\"]"},
    {"local b = DataBlock(); b.v = IPoint2(1, 2); b.v = IPoint2(3, 4); b.w = IPoint3(1, 2, 3); b.w = IPoint3(1, 2, 3)\n"
     "return [b.paramCount(), b.getParamTypeAnnotation(1), b.getParamTypeAnnotation(3)]",
      "[4, \"ip2\", \"ip3\"]"},
    {"local b = DataBlock(); b.p <- Point4(1, 2, 3, 4); b.p <- Point4(5, 6, 7, 8); return strs([b.paramCount(), b.p])",
      "[1, \"Point4(5, 6, 7, 8)\"]"},
    {"local b = DataBlock(); b.p = Point2(1, 2); b.p = Point2(3, 4); b.q <- Point3(1, 2, 3); b.q <- Point3(1, 2, 3)\n"
     "b.m = TMatrix(); b.m <- TMatrix(); return strs([b.paramCount(), b.p, b.getParamTypeAnnotation(3)])",
      "[5, \"Point2(3, 4)\", \"m\"]"},
    // Colours: each component to a byte; reading back and writing again keeps every byte.
    {"local b = DataBlock(); b.c = Color4(1, 0, 0, 0.5); let e = b.getE3dcolor(\"c\", E3DCOLOR())\n"
     "return [e.a, e.r, e.g, e.b]",
      "[128, 255, 0, 0]"},
    {"local b = DataBlock(); b.c <- Color4(2, -1, 0.999, 0.25); b.c <- b.c; let e = b.getE3dcolor(\"c\", "
     "E3DCOLOR())\nreturn [b.paramCount(), e.r, e.g, e.b, e.a]",
      "[1, 255, 0, 255, 64]"},
    {"local b = DataBlock(); b.c = Color4(0.1, 0.2, 0.3, 0.4); let c1 = b.getE3dcolor(\"c\", E3DCOLOR()).u\n"
     "b.c = b.c; return c1 == b.getE3dcolor(\"c\", E3DCOLOR()).u",
      "true"},
    {"local b = DataBlock(); b.c = Color4(nan(), 1, 1, 1); return b.getE3dcolor(\"c\", E3DCOLOR()).r", "255"},
    // Values a block cannot hold are logged, nothing is stored.
    {"local b = DataBlock(); b.t = {}; b.q = IPoint4(1, 2, 3, 4); b.e <- E3DCOLOR(); b.f = @() 1; return b.len()", "0"},
    // null removes the params of that name, not the blocks.
    {"local b = DataBlock(); b.addInt(\"x\", 1); b.addInt(\"x\", 2); b.addBlock(\"x\"); b.x = null\n"
     "return [b.paramCount(), b.blockCount()]",
      "[0, 1]"},
    {"local b = DataBlock(); b.x <- null; return b.len()", "0"},
  });
  // The single warning belongs to the explicit setInt call; the slot assignment of 5 over a string
  // in the case before it adds none.
  EXPECT_EQ(logged(LOGLEVEL_WARN, "DataBlock.setInt('s'): type mismatch (existing: string, new: int), replacing"), 1);
  // Values that cannot be stored do not raise: the script runs on to its end, and these log lines
  // are the only sign of the dropped writes.
  EXPECT_EQ(logged(LOGLEVEL_ERR, "Invalid type A000020 passed as value of 't'"), 1);
  EXPECT_EQ(logged(LOGLEVEL_ERR, "Invalid instance type passed as value of 'q'"), 1);
  EXPECT_EQ(logged(LOGLEVEL_ERR, "Invalid instance type passed as value of 'e'"), 1);
  // Only the tail of the message is matched, which leaves the type printed before it open.
  EXPECT_EQ(logged(LOGLEVEL_ERR, "passed as value of 'f'"), 1);
}

TEST_F(BlkEdit, BlocksAsValuesAndCopies)
{
  // Gives `o` a name, one param and one child, so a result shows which of the three a given
  // operation carries over.
  const std::string src = "local o = DataBlock(); o.changeBlockName(\"other\"); o.setInt(\"k\", 1); o.addBlock(\"inner\")\n";
  // A block stored in a slot takes the slot's name, not its own. After o.self = o the block has
  // inner and self, and the copy holds only inner, as it was taken before self existed; a second
  // `<-` copies a block that already has both, hence 3 and 2. setFrom keeps the target's name, and
  // setParamsFrom leaves its blocks alone. setParamFrom with a string source does not change the
  // integer x, which stays 5. clearData keeps the block's name, while reset drops it and works
  // only on a root.
  runCases({
    {src + "local b = DataBlock(); b.sub = o; b.sub = o\n"
           "return [b.blockCount(), b.sub.getBlockName(), b.sub.k, b.sub.blockCount()]",
      "[1, \"sub\", 1, 1]"},
    {src + "local b = DataBlock(); b.sub <- o; b.sub <- o; return [b.blockCount(), b.getBlock(1).k]", "[2, 1]"},
    // Into itself or its own descendant: from a copy made first.
    {src + "o.self = o; return [o.self.k, o.self.blockCount(), o.self.self == null]",
      "error: the index 'self' (type='string') does not exist"},
    {src + "o.self = o; return [o.blockCount(), o.self.k, o.self.blockCount(), o.self.inner != null]", "[2, 1, 1, true]"},
    {src + "o.self <- o; o.self <- o; return [o.blockCount(), o.getBlock(2).blockCount()]", "[3, 2]"},
    {src + "o.getBlock(0).setFrom(o); return [o.inner.k, o.inner.inner.blockCount(), o.blockCount()]", "[1, 0, 1]"},
    {src + "o.inner.setInt(\"j\", 2); o.inner.addBlock(\"deep\"); o.setFrom(o.inner)\n"
           "return [o.getBlockName(), o.paramCount(), o.j, o.blockCount(), o.getBlock(0).getBlockName()]",
      "[\"other\", 1, 2, 1, \"deep\"]"},
    {src + "o.setFrom(o); return [o.k, o.blockCount()]", "[1, 1]"},
    // setParamsFrom clears first: from itself it leaves no params.
    {src + "o.setParamsFrom(o); return [o.paramCount(), o.blockCount()]", "[0, 1]"},
    {src + "o.inner.setParamsFrom(o); local n = o.inner.paramCount(); o.inner.setParamsFrom(o.inner); return [n, o.inner.paramCount()]", "[1, 0]"},
    {src + "local b = DataBlock(); b.setInt(\"x\", 9); b.setParamsFrom(o); return [b.paramCount(), b.k]", "[1, 1]"},
    {src + "local b = DataBlock(); b.setInt(\"x\", 5); o.setStr(\"s\", \"text\")\n"
           "b.setParamFrom(\"x\", o, 1); b.setParamFrom(\"y\", o, 0); o.setParamFrom(\"s2\", o, 1)\n"
           "return [b.x, b.y, o.s2]",
      "[5, 1, \"text\"]"},
    {src + "return DataBlock().setParamFrom(\"x\", o, 1)", "error: param index 1 out of range"},
    {src + "return DataBlock().setParamFrom(\"x\", o, -1)", "error: param index -1 out of range"},
    {src + "return DataBlock().setParamFrom(\"x\", {}, 0)", "error: Wrong argument type, expected 'DataBlock', got 'table'"},
    {src + "o.clearData(); return [o.len(), o.getBlockName()]", "[0, \"other\"]"},
    {src + "o.reset(); return [o.len(), o.getBlockName()]", "[0, null]"},
    {src + "return o.inner.reset()", "error: reset is allowed only on a root DataBlock"},
    {src + "return [o.removeParam(\"k\"), o.removeParam(\"k\"), o.removeBlock(\"inner\"), o.removeBlock(\"inner\")]",
      "[true, false, true, false]"},
    {src + "return [o.removeParamById(0), o.removeParamById(0), o.removeBlockById(0), o.removeBlockById(0)]",
      "[true, false, true, false]"},
    {src + "o.inner.changeBlockName(\"renamed\"); return [o.blockExists(\"renamed\"), o.blockExists(\"inner\")]",
      "[true, false]"},
  });
}

TEST_F(BlkEdit, AFullBlockTakesNoFurtherChild)
{
  // 65535 is the largest number of children a block takes. addNewBlock is used to fill it because
  // addBlock with the same name would keep returning the first child.
  const std::string full = "local b = DataBlock(); for (local i = 0; i < 65535; i++) b.addNewBlock(\"c\")\n";
  // The limit applies to creation only: addBlock("c") still succeeds on a full block, since it
  // finds an existing child and adds nothing.
  runCases({
    {full + "return b.addNewBlock(\"c\")", "error: too many child blocks"},
    {full + "return b.addBlock(\"other\")", "error: too many child blocks"},
    {full + "b.x <- DataBlock(); return 0", "error: too many child blocks"},
    {full + "return [b.addBlock(\"c\") == b.getBlock(0), b.blockCount()]", "[true, 65535]"},
  });
}

// A script can hold an instance longer than the block it refers to exists, so use after removal
// has to raise an error instead of reaching freed data. Removal covers more than removeBlock:
// clearing, resetting, loading, setFrom and assigning over the slot all discard the old children.
TEST_F(BlkEdit, RemovedBlocksLeaveTheirInstancesDetached)
{
  // Three levels are needed to show that removing c also detaches d, although only c was named in
  // the call.
  const std::string tree = "local b = DataBlock(); local c = b.addBlock(\"c\"); local d = c.addBlock(\"d\")\n";
  // The text starts with the seven characters "error: ", so removed + 7 below is the bare message,
  // ready to be placed after the metamethod prefix.
  const char *removed = "error: DataBlock instance refers to a removed block";
  // Clearing c detaches d but not c itself, so c.len() still works in that case and the error
  // comes from d.len(). In the last case no script variable holds the root any more, and the
  // reference to y alone has to keep the tree usable.
  runCases({
    {tree + "b.removeBlock(\"c\"); return c.paramCount()", removed},
    {tree + "b.removeBlock(\"c\"); return d.getInt(\"x\", 0)", removed},
    {tree + "b.removeBlockById(0); return d.blockCount()", removed},
    {tree + "b.clearData(); return c.len()", removed},
    {tree + "b.reset(); c.setInt(\"a\", 1); return 0", removed},
    {tree + "b.setFrom(DataBlock()); return c.isEmpty()", removed},
    {tree + "b.loadFromText(\"c{}\"); return c.len()", removed},
    {tree + "b.c = DataBlock(); return d.len()", removed},
    {tree + "c.clearData(); return [c.len(), d.len()]", removed},
    {tree + "b.removeBlock(\"c\"); return DataBlock(c)", removed},
    {tree + "b.removeBlock(\"c\"); return b.setFrom(c)", removed},
    {tree + "b.removeBlock(\"c\"); b.x = c; return 0", "error: Error in '_set' metamethod: " + std::string(removed + 7)},
    // A constructor called again keeps the tree and the instances borrowing from it.
    {tree + "try { b.constructor() } catch (e) {}; return [b.blockCount(), c.blockCount(), d.len()]", "[1, 1, 0]"},
    {tree + "local e = DataBlock(); e.setInt(\"k\", 2); return b.constructor(e)", "error: DataBlock instance is constructed already"},
    {tree + "b.setInt(\"k\", 3); try { b.constructor(b) } catch (e) {}; return [b.k, b.blockCount(), b.c.blockCount()]", "[3, 1, 1]"},
    {tree + "return c.constructor()", "error: DataBlock instance is constructed already"},
    // A new block at the same place gets a new instance.
    {tree + "b.clearData(); local e = b.addBlock(\"c\"); e.setInt(\"v\", 3); return [e.v, e != c]", "[3, true]"},
    // A block that stays keeps its instance working.
    {tree + "b.addBlock(\"other\"); b.removeBlock(\"other\"); d.setInt(\"v\", 1); return b.c.d.v", "1"},
    // A borrowed block keeps its tree alive.
    {"let get = @() DataBlock().addBlock(\"x\").addBlock(\"y\")\nlocal y = get(); y.setInt(\"v\", 4)\n"
     "return [y.v, y.getBlockName()]",
      "[4, \"y\"]"},
  });
}

TEST_F(BlkEdit, Equality)
{
  // Mixes several param types with a nested block, so two separate parses compare equal only if
  // values and children match at both levels.
  const std::string text = "a:i=1; b:r=0.5; s:t='x'; p:p3=1,2,3; c{ d:b=yes; }";
  // The order and type of params count: a then b differs from b then a, and an integer 1 differs
  // from a real 1. The block's own name does not count, and an argument that is no DataBlock gives
  // false, not an error. Since NaN is unequal to itself in ordinary float comparison, the last
  // case would fail if values were compared with plain ==.
  runCases({
    {"local x = DataBlock(); x.loadFromText(\"" + text + "\"); local y = DataBlock(); y.loadFromText(\"" + text +
       "\")\nreturn [x.isEqual(y), y.isEqual(x), x.isEqual(x)]",
      "[true, true, true]"},
    {"local x = DataBlock(); x.loadFromText(\"a:i=1; b:i=2\"); local y = DataBlock(); y.loadFromText(\"b:i=2; a:i=1\")\n"
     "return x.isEqual(y)",
      "false"},
    {"local x = DataBlock(); x.loadFromText(\"c{ d:b=yes; }\"); local y = DataBlock(); y.loadFromText(\"c{ d:b=no; }\")\n"
     "return x.isEqual(y)",
      "false"},
    {"local x = DataBlock(); x.loadFromText(\"a:i=1\"); local y = DataBlock(); y.loadFromText(\"a:r=1\")\n"
     "return x.isEqual(y)",
      "false"},
    {"local x = DataBlock(); return [x.isEqual({}), x.isEqual(Point2()), x.isEqual(null)]", "[false, false, false]"},
    {"local x = DataBlock(); x.changeBlockName(\"one\"); x.setInt(\"a\", 1); local y = DataBlock(); "
     "y.changeBlockName(\"two\"); y.setInt(\"a\", 1); return x.isEqual(y)",
      "true"},
    // A tree with NaN values equals its copy.
    {"local x = DataBlock(); x.setReal(\"r\", nan()); x.setPoint2(\"p\", Point2(nan(), 1)); "
     "return [x.isEqual(DataBlock(x)), x.isEqual(clone x)]",
      "[true, true]"},
  });
}

TEST_F(BlkEdit, TextInAndOut)
{
  // The optional length may run from 0 to the text's size. For "a:i=1" that is 5, so 6 and -1 are
  // refused, while a length of 5 on the longer text stops before the second param and gives len()
  // 1. Loading into a child replaces its content: "old" is gone, and n with k makes 2.
  runCases({
    {"local b = DataBlock(); local r = b.loadFromText(\"a:i=1\"); return [r, b.paramCount(), "
     "b.getParamTypeAnnotation(0), b.a]",
      "[true, 1, \"i\", 1]"},
    {"local b = DataBlock(); return b.loadFromText(\"a:i=1; b:i=2\", 5) && b.len()", "1"},
    {"DataBlock().loadFromText(\"a:i=1\", 6)", "error: text_length 6 out of range 0..5"},
    {"DataBlock().loadFromText(\"a:i=1\", -1)", "error: text_length -1 out of range 0..5"},
    // A child keeps its name and gets the parsed content.
    {"local b = DataBlock(); local c = b.addBlock(\"c\"); c.setInt(\"old\", 1); c.loadFromText(\"n:i=2; k{}\")\n"
     "return [c.getBlockName(), c.len(), c.n, b.c.k.len()]",
      "[\"c\", 2, 2, 0]"},
    {"local b = DataBlock(); b.addBlock(\"c\").loadFromText(\"n:i=\"); return 0",
      "error: Failed to load BLK\n[F] BLK error '',1: unexpected CR/LF:\n\nn:i=\n\n"},
  });
  const std::string err = eval("local b = DataBlock(); b.setInt(\"keep\", 1); return b.loadFromText(\"a:i=1; {\")");
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // message and leaves the parser's own wording open.
  EXPECT_EQ(err.rfind("error: Failed to load BLK\n[F] ", 0), 0u) << err;

  const std::string three = "local b = DataBlock(); b.setInt(\"a\", 1); b.setInt(\"b\", 2); b.setInt(\"c\", 3)\n";
  // The first argument is either an indent level, two spaces each, or a table of options. An
  // explicit line limit wins over the table's: with 1 in the table and 2 as the third argument,
  // two lines appear before the dots. A table value of the wrong type is ignored, so all three
  // lines are written. The second argument limits depth, and 1 shortens the body of "o" to dots.
  runCases({
    {three + "return b.formatAsString()", "\"a:i=1\\x0ab:i=2\\x0ac:i=3\\x0a\""},
    {three + "return b.formatAsString(1)", "\"  a:i=1\\x0a  b:i=2\\x0a  c:i=3\\x0a\""},
    {three + "return b.formatAsString({max_out_line_num = 1})", "\"a:i=1\\x0a...\\x0a\""},
    {three + "return b.formatAsString({max_out_line_num = 1}, -1, 2)", "\"a:i=1\\x0ab:i=2\\x0a...\\x0a\""},
    {three + "return b.formatAsString({max_out_line_num = \"x\", other = 1})", "\"a:i=1\\x0ab:i=2\\x0ac:i=3\\x0a\""},
    {"local b = DataBlock(); b.addBlock(\"o\").addBlock(\"i\").setInt(\"x\", 1); return b.formatAsString(0, 1)",
      "\"o{ ... }\\x0a\""},
  });
}

TEST_F(BlkEdit, ParserSwitchesAreProcessWide)
{
  // These cases depend on their order: the second loads an include as an ordinary "@include" param
  // only because the first script switched that on, through the class and not through the block
  // that does the loading.
  runCases({
    {"DataBlock.setParseIncludesAsParams(true); return DataBlock().getParseIncludesAsParams()", "true"},
    {"local b = DataBlock(); b.loadFromText(\"include \\\"missing.blk\\\"\"); return [b.paramCount(), "
     "b.getParamName(0)]",
      "[1, \"@include\"]"},
    {"DataBlock.setParseCommentsAsParams(true); DataBlock.setParseOverridesNotApply(true); "
     "DataBlock.setParseOverridesIgnored(true)\nreturn [DataBlock.getParseCommentsAsParams(), "
     "DataBlock.getParseOverridesNotApply(), DataBlock().getParseOverridesIgnored()]",
      "[true, true, true]"},
  });
  // Reading the C++ statics shows that the script setters change the parser's shared flags and not
  // some state kept by the script class.
  EXPECT_TRUE(DataBlock::parseIncludesAsParams);
  EXPECT_TRUE(DataBlock::parseCommentsAsParams);
}

TEST_F(BlkEdit, FilesLoadSaveAndIncludes)
{
  // A copy of the path, pasted into the script texts and into the expected error messages.
  const std::string d = tempDir();
  writeFile("inc.blk", "fromInclude:i=7\n");
  // A param without a value, used to compare the two ways tryLoad treats a parse error.
  writeFile("bad.blk", "a:i=\n");
  writeFile("main.blk", "include \"#inc.blk\"\nown:i=1\n");
  // The order matters: the third case saves the files that the next two load, and "/out" is found
  // as out.blk because the extension is added. tryLoad returns false for an absent file and leaves
  // the block as it was, but a parse error raises unless its second argument is true. The root is
  // set in the last case, before the load, so that "#inc.blk" resolves inside the folder.
  runCases({
    {"local b = DataBlock(); b.setInt(\"keep\", 1); return [b.tryLoad(\"" + d + "/none\"), b.keep]", "[false, 1]"},
    {"DataBlock().load(\"" + d + "/none\")", "error: Failed to load '" + d + "/none':\n[F] BLK not found: '" + d +
                                               "/none'\n"},
    {"local b = DataBlock(); b.setInt(\"a\", 1); b.addBlock(\"c\").setStr(\"s\", \"t\"); return [b.saveToTextFile(\"" + d +
       "/out.blk\"), b.saveToTextFileCompact(\"" + d + "/compact.blk\"), b.saveToTextFile(\"" + d + "/no/dir/x.blk\")]",
      "[true, true, false]"},
    {"local b = DataBlock(); local r = b.load(\"" + d + "/out\"); return [r, b.a, b.c.s]", "[true, 1, \"t\"]"},
    {"local b = DataBlock(); return [b.tryLoad(\"" + d + "/compact.blk\"), b.c.s]", "[true, \"t\"]"},
    {"local b = DataBlock(); return [b.tryLoad(\"" + d + "/bad\", true), b.len()]", "[false, 0]"},
    {"DataBlock().tryLoad(\"" + d + "/bad\")", "error: Failed to load '" + d + "/bad':\n[F] BLK error '" + d + "/bad.blk',1: unexpected CR/LF:\n\na:i=\n\n"},
    {"DataBlock.set_root(\"" + d + "\"); local b = DataBlock(); b.load(\"" + d + "/main.blk\"); return [b.fromInclude, "
                                                                                 "b.own]",
      "[7, 1]"},
  });
  // Compares the raw bytes of the file saved by the third case: lines end in CR LF, and an empty
  // line separates the params from the child block.
  EXPECT_EQ(readFile("out.blk"), "a:i=1\r\n\r\nc{\r\n  s:t=\"t\"\r\n}\r\n");
  // An include of a file that is not there fails the load.
  const std::string missing = eval("local b = DataBlock(); return b.loadFromText(\"include \\\"#nowhere.blk\\\"\")");
  EXPECT_EQ(missing.rfind("error: Failed to load BLK\n[", 0), 0u) << missing;
  // The message has to name the file that was not found, so that a failed include can be traced
  // from the error alone.
  EXPECT_NE(missing.find("nowhere.blk"), std::string::npos) << missing;
}

class BlkNoFiles : public BlkFixture
{
protected:
  // With this answer the members that open or save files raise an error, while parsing text from
  // memory goes on working.
  bool fileOperations() const override { return false; }
};

TEST_F(BlkNoFiles, FileMembersAreRefused)
{
  // The quiet flag of tryLoad does not silence this refusal. A declared parameter type is tested
  // earlier still, so saveToTextFile(1) reports the wrong type and not the forbidden operation.
  runCases({
    {"DataBlock().load(\"x\")", "error: file operations not allowed"},
    {"DataBlock().tryLoad(\"x\", true)", "error: file operations not allowed"},
    {"DataBlock().saveToTextFile(\"/tmp/x\")", "error: file operations not allowed"},
    {"DataBlock().saveToTextFileCompact(\"/tmp/x\")", "error: file operations not allowed"},
    {"DataBlock().saveToTextFile(1)", "error: parameter 1 of 'saveToTextFile' has an invalid type 'integer' ; "
                                      "expected: 'string'"},
    {"local b = DataBlock(); b.loadFromText(\"a:i=3\"); return b.a", "3"},
  });
}
