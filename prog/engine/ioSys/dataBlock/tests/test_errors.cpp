/*
 * Checks the reports a DataBlock issues on bad input: their text, whether they are fatal, and what
 * silences them. A test builds a small Tree, calls an issue_ method on it, and reads what a
 * CollectingSink gathered while an InstallReporterRAII had it installed. With a sink even a fatal
 * report returns to the caller; without one, a fatal report ends the process and others are logged
 * or dropped according to the tree's robust flags. Severity comes from static switches of
 * DataBlock shared by the whole process, so a test sets the ones it depends on before it issues a
 * report. The last two tests drive the limits on params, blocks and name ids, where a refused add
 * must leave the tree unchanged.
 */
#include "blk_test_util.h"
#include <functional>
#include <ioSys/tmv_dataBlock.h>
#include <thread>

using BlkErrors = BlkTest;

namespace
{
// A tree named "cfg.blk" with a block "blk" holding an int param "p" and an int64 param "q".
struct Tree
{
  DataBlock root;
  DataBlock *blk;
  // Both 32-bit halves of the default value are nonzero (high 1, low 2), so a report that printed
  // one half alone would show a different number.
  Tree(int64_t q = 0x100000002ll)
  {
    // The expected texts quote this name, and the blocks get it through the data they share with
    // the root.
    root.shared->setSrcFile("cfg.blk");
    blk = root.addNewBlock("blk");
    add_param(*blk, "p", DataBlock::TYPE_INT, 1);
    add_param(*blk, "q", DataBlock::TYPE_INT64, q);
  }
  // Replaces the whole flag word rather than adding to it: setting TREE_ROBUST_LOAD alone also
  // drops any TREE_VALID set before.
  void setFlags(uint32_t f) { root.shared->flags = f; }
};

struct ReportCase
{
  // Shown by SCOPED_TRACE, so a failed check inside the loop names its row.
  const char *what;
  std::function<void(const DataBlock &)> call;
  const char *text;
  uint32_t quiet; // tree flags that silence it without a sink (0: never silent)
  // The loop tests this pointer for null and does not read through it; the expected severity
  // follows the strict setting of the current pass.
  bool *fatalSwitch; // null: never fatal
};

const ReportCase report_cases[] = {
  {"missing param", [](const DataBlock &b) { b.issue_error_missing_param("wanted", DataBlock::TYPE_POINT3); },
    "BLK param missing: block='blk', param='wanted' in file 'cfg.blk' (req type: point3)", dblk::TREE_ROBUST_ACCESS,
    &DataBlock::fatalOnMissingVar},
  {"missing file", [](const DataBlock &b) { b.issue_error_missing_file("a.blk", "BLK not found"); },
    "BLK not found: 'a.blk'", dblk::TREE_ROBUST_LOAD, &DataBlock::fatalOnMissingFile},
  {"load failed without reason", [](const DataBlock &b) { b.issue_error_load_failed("a.blk", nullptr); },
    "BLK read error, 'a.blk'", dblk::TREE_ROBUST_LOAD, &DataBlock::fatalOnMissingFile},
  {"syntax error",
    [](const DataBlock &b) { b.issue_error_parsing("a.blk", 12, "unexpected '}'", "x:i=1 }"); },
    "BLK error 'a.blk',12: unexpected '}':\n\nx:i=1 }\n", dblk::TREE_ROBUST_LOAD, &DataBlock::fatalOnLoadFailed},
  {"syntax error without names", [](const DataBlock &b) { b.issue_error_parsing(nullptr, 1, "bad", ""); },
    "BLK error '<unknown>',1: bad:\n\nunknown\n", dblk::TREE_ROBUST_LOAD, &DataBlock::fatalOnLoadFailed},
  {"bad type", [](const DataBlock &b) { b.issue_error_bad_type("p", DataBlock::TYPE_REAL, DataBlock::TYPE_INT, "f.blk"); },
    "BLK param 'p' (type real) already exists with type int in file 'f.blk', block 'blk'", dblk::TREE_ROBUST_LOAD,
    &DataBlock::fatalOnBadVarType},
  {"bad type by id",
    [](const DataBlock &b) { b.issue_error_bad_type(b.getNameId("p"), DataBlock::TYPE_BOOL, 99); },
    "BLK param 'p' (type bool) already exists with type unknown in file 'cfg.blk', block 'blk'",
    dblk::TREE_ROBUST_LOAD, &DataBlock::fatalOnBadVarType},
  {"bad value", [](const DataBlock &b) { b.issue_error_bad_value("w", "1,x", DataBlock::TYPE_POINT2, "a.blk", 3); },
    "BLK invalid w (type point2) value in line 3 of 'a.blk': '1,x'", dblk::TREE_ROBUST_LOAD,
    &DataBlock::fatalOnLoadFailed},
  {"int read of an int64",
    [](const DataBlock &b) {
      // The pair int wanted, int64 found has a text of its own that includes the stored value. For
      // q = 0x100000002 it prints the high half as 1 and the low half as 00000002.
      b.issue_error_bad_type_get(b.getBlockNameId(), b.getNameId("q"), DataBlock::TYPE_INT, DataBlock::TYPE_INT64);
    },
    "BLK getInt() for int64=0x100000002: block='blk', param='q'\nin file 'cfg.blk'", dblk::TREE_ROBUST_ACCESS,
    nullptr},
  {"wrong type read",
    [](const DataBlock &b) {
      // Any other mismatch takes the general text, and its severity hangs on strongTypeChecking
      // rather than on one of the fatalOn switches.
      b.issue_error_bad_type_get(b.getBlockNameId(), b.getNameId("p"), DataBlock::TYPE_MATRIX, DataBlock::TYPE_INT);
    },
    "BLK param wrong type: block='blk', param='p'\nQueried <tm(m)> but type is <int(i)>\nin file 'cfg.blk'",
    dblk::TREE_ROBUST_ACCESS, &DataBlock::strongTypeChecking},
  {"type change notice",
    [](const DataBlock &b) { b.issue_deprecated_type_change(b.getNameId("p"), DataBlock::TYPE_INT64, DataBlock::TYPE_INT); },
    "BLK deprecated type change for param 'p' from int to int64 (even if allowVarTypeChange=true) in block 'blk'\n "
    "in file 'cfg.blk'",
    dblk::TREE_ROBUST_ACCESS, nullptr},
  {"type change as bad type",
    [](const DataBlock &b) { b.issue_deprecated_type_change(b.getNameId("p"), DataBlock::TYPE_REAL, DataBlock::TYPE_INT); },
    "BLK param 'p' (type real) already exists with type int in file 'cfg.blk', block 'blk'", dblk::TREE_ROBUST_LOAD,
    &DataBlock::fatalOnBadVarType},
};
} // namespace

// Runs each row four ways: strict and lenient with a sink installed, then without a sink under its
// silencing flag and under TREE_VALID alone.
TEST_F(BlkErrors, EachReportHasItsTextSilenceRuleAndSeverity)
{
  for (const ReportCase &c : report_cases)
  {
    SCOPED_TRACE(c.what);
    for (bool strict : {true, false})
    {
      Tree t;
      DataBlock::enableStrictMode();
      // Set by hand because enableStrictMode and disableStrictMode leave this switch as it is,
      // while the wrong type row depends on it.
      DataBlock::strongTypeChecking = strict;
      if (!strict)
        DataBlock::disableStrictMode();
      // Declared before the installer so that it outlives the installation that points to it.
      CollectingSink sink;
      {
        DataBlock::InstallReporterRAII raii(&sink);
        c.call(*t.blk);
        // A sink receives the report whatever the tree's flags.
        t.setFlags(dblk::TREE_ROBUST_LOAD | dblk::TREE_ROBUST_ACCESS | dblk::TREE_VALID);
        c.call(*t.blk);
      }
      // An assertion that stops the test, because the lines below index both entries.
      ASSERT_EQ(sink.got.size(), 2u);
      EXPECT_EQ(sink.got[0].text, c.text);
      EXPECT_EQ(sink.got[0].fatal, c.fatalSwitch ? strict : false);
      // Severity is not compared for the second report: under the robust flags it differs between
      // forms, as the load failure test below shows.
      EXPECT_EQ(sink.got[1].text, c.text);
    }
    // Without a sink: silent under its robust flag, logged and returning when not fatal.
    DataBlock::disableStrictMode();
    // With no sink a fatal report would end the test process, so this switch has to be off
    // together with the strict ones before the calls below.
    DataBlock::strongTypeChecking = false;
    Tree t;
    if (c.quiet)
    {
      t.setFlags(c.quiet);
      // Without a sink there is nothing to inspect; the check is that the call comes back.
      c.call(*t.blk);
    }
    t.setFlags(dblk::TREE_VALID);
    c.call(*t.blk);
  }
}

// Expects the fatal switches to be on when it starts, since it does not turn them on itself. The
// first two reports are made with the flags a new tree has, the last three under TREE_ROBUST_LOAD.
TEST_F(BlkErrors, LoadFailuresWithAReasonOrAVersionAreNeverSilent)
{
  Tree t;
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  t.blk->issue_error_load_failed("a.blk", "BLK binary dump has bad param nameId/type");
  // The expected version comes before the one found: (3, 5) reads "wrong format: 5, expected 3".
  t.blk->issue_error_load_failed_ver("a.blk", 3, 5);
  t.setFlags(dblk::TREE_ROBUST_LOAD);
  t.blk->issue_error_load_failed("a.blk", "broken");
  t.blk->issue_error_load_failed_ver("a.blk", 3, 5);
  // A null reason selects the form that the robust flag can silence; it arrives here because a
  // sink is installed.
  t.blk->issue_error_load_failed("a.blk", nullptr);
  ASSERT_EQ(sink.got.size(), 5u);
  EXPECT_EQ(sink.got[0].text, "BLK binary dump has bad param nameId/type, 'a.blk'");
  EXPECT_TRUE(sink.got[0].fatal);
  EXPECT_EQ(sink.got[1].text, "BLK wrong format: 5, expected 3, 'a.blk'");
  EXPECT_TRUE(sink.got[1].fatal);
  // Robust: a reason or a version is not fatal, but the reasonless form keeps the switch.
  EXPECT_FALSE(sink.got[2].fatal);
  EXPECT_FALSE(sink.got[3].fatal);
  EXPECT_TRUE(sink.got[4].fatal);
}

TEST_F(BlkErrors, FatalWithoutASinkEndsTheProcess)
{
  // The statement runs in a child process, so the exit with code 1 does not take the test runner
  // along. The tree is built inside it for the same reason.
  EXPECT_EXIT(
    {
      Tree t;
      t.blk->issue_error_missing_param("wanted", DataBlock::TYPE_INT);
    },
    testing::ExitedWithCode(1), "");
  // The same with the launcher's switches logs and returns.
  DataBlock::disableStrictMode();
  Tree t;
  t.blk->issue_error_missing_param("wanted", DataBlock::TYPE_INT);
  // A robust tree and no sink: a failed load with a reason is still reported, and not fatal.
  DataBlock::enableStrictMode();
  // Strict mode is on again at this point, so these flags alone keep the three calls below from
  // ending the process.
  t.setFlags(dblk::TREE_ROBUST_LOAD | dblk::TREE_ROBUST_ACCESS);
  t.blk->issue_error_load_failed("a.blk", "reason");
  // Silent under TREE_ROBUST_ACCESS, as the parsing error after it is under TREE_ROBUST_LOAD;
  // reaching the end of the test is the check.
  t.blk->issue_error_missing_param("wanted", DataBlock::TYPE_INT);
  t.blk->issue_error_parsing("a.blk", 1, "bad", "x");
}

TEST_F(BlkErrors, Int64ValueIsPrintedInTwoHalves)
{
  // The high half is printed without padding and the low half as eight digits. So 5 gives "0" and
  // "00000005", nine digits in all, and 0xABCDEF shifted by 32 gives "ABCDEF" and "00000000".
  for (auto [v, text] : {std::pair<int64_t, const char *>{5, "0x000000005"}, {-1, "0xFFFFFFFFFFFFFFFF"},
         {int64_t(0xABCDEF) << 32, "0xABCDEF00000000"}})
  {
    Tree t(v);
    CollectingSink sink;
    DataBlock::InstallReporterRAII raii(&sink);
    t.blk->issue_error_bad_type_get(t.blk->getBlockNameId(), t.blk->getNameId("q"), DataBlock::TYPE_INT,
      DataBlock::TYPE_INT64);
    ASSERT_EQ(sink.got.size(), 1u);
    // The first colon of the text follows the number, so the cut leaves the prefix and the value.
    EXPECT_EQ(sink.got[0].text.substr(0, sink.got[0].text.find(':')), std::string("BLK getInt() for int64=") + text);
    EXPECT_FALSE(sink.got[0].fatal);
  }
  // Only an int64 param of the name is read: the last param of a block, an int, gives 0.
  Tree t;
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  // Appended after p and q, so no param follows it. Its value -1 has all bits set and would show
  // up as F digits if the report read it as part of an int64.
  add_param(*t.blk, "last", DataBlock::TYPE_INT, -1);
  t.blk->issue_error_bad_type_get(t.blk->getBlockNameId(), t.blk->getNameId("last"), DataBlock::TYPE_INT,
    DataBlock::TYPE_INT64);
  ASSERT_EQ(sink.got.size(), 1u);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The value
  // 0 prints as one zero plus eight.
  EXPECT_EQ(sink.got[0].text.rfind("BLK getInt() for int64=0x000000000: block='blk', param='last'", 0), 0u);
}

TEST_F(BlkErrors, TypeChangeSwitch)
{
  Tree t;
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  const int p = t.blk->getNameId("p");
  // The new type comes before the old one, and the text turns them round to "from int64 to int".
  // The words come from these arguments: the param p itself is an int.
  t.blk->issue_deprecated_type_change(p, DataBlock::TYPE_INT, DataBlock::TYPE_INT64);
  // Int to real is reported as a bad type while this switch is off, as the last row of the table
  // shows; with it on, the same call gives a notice that is not fatal.
  DataBlock::allowVarTypeChange = true;
  t.blk->issue_deprecated_type_change(p, DataBlock::TYPE_REAL, DataBlock::TYPE_INT);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0].text.rfind("BLK deprecated type change for param 'p' from int64 to int", 0), 0u);
  EXPECT_FALSE(sink.got[0].fatal);
  EXPECT_EQ(sink.got[1].text.rfind("BLK deprecated type change for param 'p' from int to real", 0), 0u);
  EXPECT_FALSE(sink.got[1].fatal);
}

TEST_F(BlkErrors, HugeStringWarningNeverReachesTheSink)
{
  Tree t;
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);
  // 100 + 1 + 100 = 201 characters, one more than s200, with a different letter in the first part,
  // the middle and the last part.
  const std::string s200(200, 'a'), s201 = std::string(100, 'b') + "c" + std::string(100, 'd');
  t.blk->issue_warning_huge_string("v", s200.c_str(), "a.blk", 1);
  t.blk->issue_warning_huge_string("v", s201.c_str(), "a.blk", 1);
  t.setFlags(dblk::TREE_ROBUST_LOAD);
  t.blk->issue_warning_huge_string("v", s201.c_str(), "a.blk", 1);
  EXPECT_TRUE(sink.got.empty());
}

// The inner sink gets three reports and the outer one gets one; the report from the other thread
// and the one after both scopes reach neither.
TEST_F(BlkErrors, SinksNestPerThread)
{
  Tree t;
  // Two of the reports below are made where no sink applies, and in strict mode the first of them
  // would end the process.
  DataBlock::disableStrictMode();
  CollectingSink outer, inner;
  {
    DataBlock::InstallReporterRAII a(&outer);
    {
      DataBlock::InstallReporterRAII b(&inner);
      t.blk->issue_error_missing_param("x", 2);
      {
        // Installing null keeps the current sink, so the report below still goes to inner.
        DataBlock::InstallReporterRAII keep(nullptr);
        t.blk->issue_error_missing_param("x", 2);
      }
      t.blk->issue_error_missing_param("x", 2);
    }
    // The end of the inner scope has put the outer sink back.
    t.blk->issue_error_missing_param("x", 2);
    // Another thread has no sink: its report is logged there, not sent here.
    std::thread other([&] { t.blk->issue_error_missing_param("from thread", 2); });
    // Joined while the outer sink is still installed on this thread, so the count of 1 proves that
    // the other thread did not use it.
    other.join();
  }
  t.blk->issue_error_missing_param("x", 2);
  EXPECT_EQ(inner.got.size(), 3u);
  EXPECT_EQ(outer.got.size(), 1u);
}

TEST_F(BlkErrors, StrictModeSwitchesAndFileNames)
{
  DataBlock::strongTypeChecking = false;
  DataBlock::allowVarTypeChange = false;
  DataBlock::disableStrictMode();
  EXPECT_FALSE(DataBlock::fatalOnMissingVar || DataBlock::fatalOnMissingFile || DataBlock::fatalOnLoadFailed ||
               DataBlock::fatalOnBadVarType);
  DataBlock::enableStrictMode();
  EXPECT_TRUE(DataBlock::fatalOnMissingVar && DataBlock::fatalOnMissingFile && DataBlock::fatalOnLoadFailed &&
              DataBlock::fatalOnBadVarType);
  // Both were set to false above, and turning strict mode off and on again must not touch them.
  EXPECT_FALSE(DataBlock::strongTypeChecking || DataBlock::allowVarTypeChange);

  DataBlock b;
  EXPECT_STREQ(b.resolveFilename(), "unknown");
  EXPECT_STREQ(DataBlock::emptyBlock.resolveFilename(), "empty");
  // Dump or script text may stand where a file name is expected. A line break in it makes
  // resolveFilename(true) answer "unknown", while false returns the text as it was set.
  b.shared->setSrcFile("BLK\nx:i=1");
  EXPECT_STREQ(b.resolveFilename(true), "unknown");
  EXPECT_STREQ(b.resolveFilename(false), "BLK\nx:i=1");
  b.shared->setSrcFile("");
  EXPECT_STREQ(b.resolveFilename(), "unknown");
  b.shared->setSrcFile("a/b.blk");
  // A child block resolves the name its tree holds.
  EXPECT_STREQ(b.addNewBlock("c")->resolveFilename(true), "a/b.blk");

  EXPECT_STREQ(DataBlock::typeName(14), "unknown");
  // The cast turns -3 into 4294967293, so a negative code must be refused as too large. The long
  // name falls back to "unknown" and the short one to "err".
  EXPECT_STREQ(DataBlock::typeName(uint32_t(-3)), "unknown");
  EXPECT_STREQ(DataBlock::typeShortName(12), "i64");
  EXPECT_STREQ(DataBlock::typeShortName(200), "err");
}

TEST_F(BlkErrors, LimitsRefuseTheAddAndReportIt)
{
  DataBlock root;
  root.shared->setSrcFile("lim.blk");
  CollectingSink sink;
  DataBlock::InstallReporterRAII raii(&sink);

  DataBlock *full = root.addNewBlock("full");
  const uint32_t id = uint32_t(root.addNameId("v"));
  // Each param holds its own index, so param 0 has the value 0 and a later shift of the params
  // would be noticed.
  for (int i = 0; i < int(DataBlock::maxParamsCount); i++)
    ASSERT_EQ(full->insertParamAt(full->paramCount(), id, DataBlock::TYPE_INT, &i), i);
  const int v = 1;
  // Index 0 is a valid place, so the refusal is due to the count alone. Had it gone in, param 0
  // would read 1 instead of 0.
  EXPECT_EQ(full->insertParamAt(0, id, DataBlock::TYPE_INT, &v), -1);
  EXPECT_EQ(full->paramCount(), 65535);
  EXPECT_EQ(param_value<int>(*full, 0), 0);

  for (uint32_t i = 0; i < DataBlock::maxBlocksCount; i++)
    ASSERT_NE(full->addNewBlock(nullptr), nullptr);
  // 65534 is the last index of 65535 blocks; the pointer is compared again after the refused add.
  DataBlock *last = full->getBlock(65534);
  EXPECT_EQ(full->addNewBlock("x"), nullptr);
  EXPECT_EQ(full->blockCount(), 65535);
  EXPECT_EQ(full->getBlock(65534), last);

  DataBlock *b = root.addNewBlock("b");
  // Three ids no name has: one past the last, the all-ones value that means no name, and 2^24,
  // which is past the largest id.
  EXPECT_EQ(b->insertParamAt(0, root.getNameCount(), DataBlock::TYPE_INT, &v), -1);
  EXPECT_EQ(b->insertParamAt(0, ~0u, DataBlock::TYPE_INT, &v), -1);
  EXPECT_EQ(b->insertParamAt(0, 1u << 24, DataBlock::TYPE_INT, &v), -1);
  EXPECT_EQ(b->paramCount(), 0);

  ASSERT_EQ(sink.got.size(), 5u);
  EXPECT_EQ(sink.got[0].text, "BLK param 'v' refused: block 'full' already holds 65535 params in file 'lim.blk'");
  EXPECT_EQ(sink.got[1].text, "DataBlock::addNewBlock(x) blockCount=65535 reaches limit of 65535 max blocks");
  // The reports follow the order of the calls: param limit, block limit, then the three refused
  // ids, of which the all-ones one has its own text.
  EXPECT_EQ(sink.got[2].text.rfind("BLK param refused: name id", 0), 0u);
  EXPECT_EQ(sink.got[3].text, "BLK param without a name refused in block 'b' in file 'lim.blk'");
  for (auto &r : sink.got)
    EXPECT_FALSE(r.fatal);
}

TEST_F(BlkErrors, NameIdsStopBelowTwoToThe24)
{
  // A shared map that claims 2^24 - 1 names (its entries are never read: its index is empty).
  DBNameMap *ro = dblk::create_db_names();
  // Sets the count without writing the entries, so ids 0 to 16777214 count as taken and one id is
  // left.
  ro->entries.resize_noinit(DataBlock::maxNameIdCount - 1);
  {
    DataBlock root;
    root.shared->setSharedNames(ro);
    CollectingSink sink;
    DataBlock::InstallReporterRAII raii(&sink);
    // The tree's own names are numbered after those of the shared map, so this one gets 16777215,
    // the last id there is. Adding it again finds it and uses no new id.
    EXPECT_EQ(root.addNameId("last"), int(DataBlock::maxNameIdCount - 1));
    EXPECT_EQ(root.addNameId("last"), int(DataBlock::maxNameIdCount - 1));
    EXPECT_EQ(root.addNameId("one too many"), -1);
    // A block whose name is refused is not created, and this brings the second report. An unnamed
    // block needs no id and still goes in.
    EXPECT_EQ(root.addNewBlock("one too many"), nullptr);
    EXPECT_EQ(root.blockCount(), 0);
    EXPECT_NE(root.addNewBlock(nullptr), nullptr);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].text, "BLK name 'one too many' refused: the tree already holds 16777216 names in file 'unknown'");
    EXPECT_EQ(root.getNameCount(), DataBlock::maxNameIdCount);
  }
  // The inner scope has destroyed the tree and with it the last reference, so the map can be
  // destroyed by hand.
  EXPECT_EQ(ro->refCount.load(), 0u);
  dblk::destroy_db_names(ro);
}
