#include "zvd_checkTestUtil.h"
#include <sys/mount.h>
#include <zvd_callbackPrinter.h>
#include <zvd_fileUtils.h>
#include <zvd_loader.h>
#include <zvd_project.h>

using zvdtest::host_run;
using zvdtest::HostRun;
using zvdtest::InProcess;
using zvdtest::LogCapture;
using zvdtest::pattern_bytes;
using zvdtest::TempDir;
using zvdtest::WriteWatch;

namespace
{
constexpr int64_t FILE_TIME = 1600000000; // every plain file's time when the manifest is made
constexpr size_t MiB = 1048576;

// An installed game: plain files, an "exe" archive with its entries unpacked, an "ignorable" archive, a file
// of the pack "hd" and a pack "vo" without files; the manifest <game>/demo.zvp.
struct CheckGame
{
  CheckGame()
  {
    big = pattern_bytes(2 * MiB + 524288, 7);
    dir.write("game/a.txt", "aaa");
    dir.write("game/b.txt", "bbbb");
    dir.write("game/c.txt", "cc");
    dir.write("game/d/e.txt", "eeeee");
    dir.write("game/hd/h.txt", "hhh");
    ZvFs::createTree(ZvPath(dir / "game/bin"));
    ZvFs::createTree(ZvPath(dir / "game/opt"));
    EXPECT_TRUE(zvd_test_write_zip(ZvPath(game("bin/app.zip")), {{"lib/x.so", "xso"}, {"run.sh", "#!/bin/sh\n"},
      {"big.dat", big}, {"lib/", "", true}}));
    EXPECT_TRUE(zvd_test_write_zip(ZvPath(game("opt/extra.zip")), {{"o.txt", "ooo"}}));
    for (const char *f : {"a.txt", "b.txt", "c.txt", "d/e.txt", "hd/h.txt", "bin/app.zip", "opt/extra.zip"})
      ZvFs::setFileTime(ZvPath(game(f)), FILE_TIME);
    ZvdZvpMakeOptions o;
    o.project = "demo";
    o.tags = {{"exe", "", "bin/*.zip"}, {"bin", "", "opt/*.zip"}, {"ignorable", "", "opt/*.zip"},
      {"pack_hd", "", "hd/*"}, {"pack_vo", "", "vo/*"}};
    EXPECT_TRUE(zvdtest::make_manifest(dir / "game", o));
    unpack();
  }
  // The archives' entries in place with the archive's entry time.
  void unpack()
  {
    const std::pair<const char *, std::string> entries[] = {
      {"bin/lib/x.so", "xso"}, {"bin/run.sh", "#!/bin/sh\n"}, {"bin/big.dat", big}, {"opt/o.txt", "ooo"}};
    for (const auto &e : entries)
    {
      dir.write("game/" + std::string(e.first), e.second);
      ZvFs::setFileTime(ZvPath(game(e.first)), ZVD_TEST_ZIP_TIME);
    }
  }
  std::string game(const std::string &name = "") const { return name.empty() ? dir / "game" : dir / ("game/" + name); }
  HostRun check(std::vector<std::string> options = {}) const
  {
    options.insert(options.end(), {"check", "demo", game()});
    return host_run(options);
  }
  TempDir dir;
  std::string big;
};

std::vector<std::string> results(const HostRun &r) { return r.lines({"onBrokenFiles", "onFilesCheckDone", "onActionTerminated"}); }

// Status column of every manifest file line of --print-zvp, by path.
std::map<std::string, int> statuses(const HostRun &r)
{
  std::map<std::string, int> out;
  for (const std::string &line : r.lines({"file "}))
  {
    const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
    const std::string path = line.substr(q1 + 1, q2 - q1 - 1);
    // file <i> "<path>" "<hash>" <size> <unpacked> <status> ...
    size_t at = line.find('"', line.find('"', q2 + 1) + 1) + 2;
    for (int skip = 0; skip < 2; skip++)
      at = line.find(' ', at) + 1;
    out[path] = atoi(line.c_str() + at);
  }
  return out;
}
} // namespace

TEST(ZvdFastCheck, SoundInstallationReportsCheckDone)
{
  CheckGame g;
  WriteWatch writes(g.game("bin/big.dat"));
  const HostRun r = g.check({"--print-zvp"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(results(r), std::vector<std::string>{"onFilesCheckDone"});
  // Progress: 0 first, i * 100 / 7 after each file of interest (the pack file is not one), 100 last.
  EXPECT_EQ(r.lines({"onProgress"}), (std::vector<std::string>{"onProgress 0.00", "onProgress 0.00", "onProgress 14.29",
                                      "onProgress 28.57", "onProgress 42.86", "onProgress 57.14", "onProgress 85.71",
                                      "onProgress 100.00"}));
  EXPECT_NE(r.err.find("Doing fast check..."), std::string::npos);
  EXPECT_NE(r.err.find("Fast check done"), std::string::npos);
  EXPECT_EQ(r.err.find("Unpacked"), std::string::npos) << r.err;
  EXPECT_EQ(writes.writes(), 0);
  // Files outside the check (the pack file) are skipped; the unpacked entries follow their archive.
  const std::map<std::string, int> expected = {{"a.txt", 1}, {"b.txt", 1}, {"bin/app.zip", 1}, {"c.txt", 1},
    {"d/e.txt", 1}, {"hd/h.txt", 2}, {"opt/extra.zip", 1}, {"lib/x.so", 1}, {"run.sh", 1}, {"big.dat", 1},
    {"o.txt", 1}};
  EXPECT_EQ(statuses(r), expected);
}

TEST(ZvdFastCheck, BrokenListsForTheFileTimeModes)
{
  struct Case
  {
    const char *mode;
    bool updateList;
    std::string list;
    int64_t aTimeAfter;
  };
  const Case cases[] = {
    {"check", false, "onBrokenFiles 3 \"a.txt\" \"b.txt\" \"c.txt\"", 1000},
    {"ignore", false, "onBrokenFiles 2 \"b.txt\" \"c.txt\"", 1000},
    {"force", false, "onBrokenFiles 2 \"b.txt\" \"c.txt\"", FILE_TIME},
    // An unfinished update: its list comes first, unsafe names left out, and times are checked whatever the mode.
    {"ignore", true, "onBrokenFiles 5 \"x/listed.txt\" \"a.txt\" \"a.txt\" \"b.txt\" \"c.txt\"", 1000},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.mode) + (c.updateList ? " with .update" : ""));
    CheckGame g;
    ZvFs::setFileTime(ZvPath(g.game("a.txt")), 1000);
    g.dir.write("game/b.txt", "bbbbb");
    ZvFs::setFileTime(ZvPath(g.game("b.txt")), FILE_TIME);
    ZvFs::removeFile(ZvPath(g.game("c.txt")));
    if (c.updateList)
    {
      ZvdStrings pending(zv::string_vector{"x/listed.txt", "../x", "/etc/passwd", "a.txt"});
      ASSERT_TRUE(zvd_save_file_list(ZvPath(g.game("demo.zvp")), pending));
    }
    const HostRun r = g.check({"--print-zvp", "--set-file-time-in-fast-check", c.mode});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(results(r), std::vector<std::string>{c.list}) << r.err;
    EXPECT_EQ(ZvFs::getFileTime(ZvPath(g.game("a.txt"))), c.aTimeAfter);
    EXPECT_NE(r.err.find("File " + g.game("a.txt") + " time mismatch: 1000 instead of " + std::to_string(FILE_TIME)),
      std::string::npos);
    EXPECT_NE(r.err.find("File " + g.game("b.txt") + " size mismatch: 5 instead of 4"), std::string::npos);
    EXPECT_NE(r.err.find("File " + g.game("c.txt") + " doesn't exist"), std::string::npos);
    const std::string mode = c.mode;
    const char *doing = c.updateList || mode == "check" ? "Doing fast check..."
                        : mode == "ignore"               ? "Doing fast check ignoring file times..."
                                                         : "Doing fast check forcing file times...";
    EXPECT_NE(r.err.find(doing), std::string::npos);
    if (c.updateList)
    {
      EXPECT_NE(r.err.find("Unsafe path ../x refused"), std::string::npos);
      EXPECT_NE(r.err.find("Unsafe path /etc/passwd refused"), std::string::npos);
    }
    std::map<std::string, int> st = statuses(r);
    EXPECT_EQ(st["a.txt"], std::string(c.mode) == "check" || c.updateList ? 3 : 1);
    EXPECT_EQ(st["b.txt"], 3);
    EXPECT_EQ(st["c.txt"], 3);
    EXPECT_EQ(st["d/e.txt"], 1);
    EXPECT_EQ(st["hd/h.txt"], 2);
  }
}

TEST(ZvdFastCheck, ManifestWithoutTimesChecksSizesOnly)
{
  TempDir dir;
  dir.write("game/a.txt", "aaa");
  ZvdZvpMakeOptions o;
  o.project = "demo";
  o.mtime = false;
  ASSERT_TRUE(zvdtest::make_manifest(dir / "game", o));
  ZvFs::setFileTime(ZvPath(dir / "game/a.txt"), 1000);
  const HostRun r = host_run({"check", "demo", dir / "game"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("time mismatch"), std::string::npos);
}

// A game not installed: the actions that only look at or change what its folder holds end without making it.
TEST(ZvdFastCheck, AMissingGameFolderIsNotMade)
{
  TempDir dir;
  for (const char *command : {"check", "compare", "purify", "uninstall"})
  {
    const HostRun r = host_run({command, "demo", dir / "game"});
    EXPECT_NE(r.out.find("onError"), std::string::npos) << command << "\n" << r.out;
    EXPECT_FALSE(dir.exists("game")) << command;
  }
}

TEST(ZvdFastCheck, ArchiveEntriesAreComparedAndOnlyWrongOnesRewritten)
{
  CheckGame g;
  WriteWatch soWrites(g.game("bin/lib/x.so")), runWrites(g.game("bin/run.sh")), bigWrites(g.game("bin/big.dat"));
  ASSERT_TRUE(soWrites.valid());

  // A wrong time on one entry unpacks the whole archive again; nothing is written, the time comes back.
  ZvFs::setFileTime(ZvPath(g.game("bin/run.sh")), 5000);
  HostRun r = g.check();
  EXPECT_EQ(results(r), std::vector<std::string>{"onFilesCheckDone"}) << r.err;
  EXPECT_NE(r.err.find("In-zip file " + g.game("bin/run.sh") + " time mismatch: 5000 instead of " +
                       std::to_string(ZVD_TEST_ZIP_TIME)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("In-zip file " + g.game("bin/lib/x.so") + " size match: 3"), std::string::npos);
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(g.game("bin/run.sh"))), ZVD_TEST_ZIP_TIME);
  EXPECT_EQ(r.err.find("Unpacked"), std::string::npos);
  EXPECT_EQ(soWrites.writes() + runWrites.writes() + bigWrites.writes(), 0);

  // A late difference in the big entry (same size, wrong CRC) is rewritten from its last 1 MiB step.
  std::string bad = g.big;
  bad[g.big.size() - 10] ^= 1;
  g.dir.write("game/bin/big.dat", bad);
  ZvFs::setFileTime(ZvPath(g.game("bin/big.dat")), ZVD_TEST_ZIP_TIME);
  bigWrites.writes();
  const int before = bigWrites.writes();
  r = g.check();
  EXPECT_EQ(results(r), std::vector<std::string>{"onFilesCheckDone"}) << r.err;
  EXPECT_NE(r.err.find("In-zip file " + g.game("bin/big.dat") + " CRC mismatch"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unpacking 524288 bytes to " + g.game("bin/big.dat") + ", exe = 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unpacked " + g.game("bin/big.dat")), std::string::npos);
  EXPECT_EQ(r.err.find("Unpacked " + g.game("bin/lib/x.so")), std::string::npos);
  EXPECT_EQ(g.dir.read("game/bin/big.dat"), g.big);
  EXPECT_GT(bigWrites.writes(), before);
  EXPECT_EQ(soWrites.writes(), 0);

  // A wrong size and a missing entry are unpacked in full.
  g.dir.write("game/bin/lib/x.so", "longer than before");
  ZvFs::removeFile(ZvPath(g.game("bin/run.sh")));
  r = g.check();
  EXPECT_EQ(results(r), std::vector<std::string>{"onFilesCheckDone"}) << r.err;
  EXPECT_NE(r.err.find("File " + g.game("bin/lib/x.so") + " size mismatch: 18 instead of 3"), std::string::npos);
  EXPECT_EQ(g.dir.read("game/bin/lib/x.so"), "xso");
  EXPECT_EQ(g.dir.read("game/bin/run.sh"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat(g.game("bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u); // "exe" entries are made executable
}

TEST(ZvdFastCheck, ArchivesThatDoNotOpen)
{
  CheckGame g;
  // Same size and time as the manifest says, but no zip any more.
  for (const char *f : {"bin/app.zip", "opt/extra.zip"})
  {
    const std::string garbage(ZvFs::getFileSize(ZvPath(g.game(f))), 'z');
    g.dir.write("game/" + std::string(f), garbage);
    ZvFs::setFileTime(ZvPath(g.game(f)), FILE_TIME);
  }
  const HostRun r = g.check({"--print-zvp"});
  // The ignorable archive is not reported.
  EXPECT_EQ(results(r), std::vector<std::string>{"onBrokenFiles 1 \"bin/app.zip\""}) << r.err;
  EXPECT_NE(r.err.find("Couldn't open " + g.game("bin/app.zip")), std::string::npos);
  EXPECT_NE(r.err.find("Couldn't open " + g.game("opt/extra.zip")), std::string::npos);
  std::map<std::string, int> st = statuses(r);
  EXPECT_EQ(st["bin/app.zip"], 3);
  EXPECT_EQ(st["opt/extra.zip"], 1);
}

TEST(ZvdFastCheck, PackRequestsAndVersionFiles)
{
  CheckGame g;
  g.dir.write("game/packs/vo.rq2", "1");
  g.dir.write("game/packs/hd.rq2", "1");
  g.dir.write("game/packs/xx.rq2", "1"); // a pack the manifest does not know
  HostRun r = g.check({"--set-packs-folder", "packs"});
  const std::string packs = g.game("packs");
  EXPECT_EQ(results(r), std::vector<std::string>{"onBrokenFiles 1 \"hd/h.txt\""}) << r.err;
  EXPECT_NE(r.err.find("Checking .rq2 and .ver files match..."), std::string::npos);
  EXPECT_NE(r.err.find(packs + "/hd.rq2 matches pack hd and have no corresponding " + packs + "/hd.ver"),
    std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Version file " + packs + "/vo.ver for empty pack vo updated"), std::string::npos);
  EXPECT_EQ(g.dir.read("game/packs/vo.ver"), "1");
  EXPECT_FALSE(g.dir.exists("game/packs/xx.ver"));
  EXPECT_FALSE(g.dir.exists("game/packs/hd.ver"));

  // With the version file beside it the request is left alone.
  g.dir.write("game/packs/hd.ver", "1");
  r = g.check({"--set-packs-folder", "packs"});
  EXPECT_EQ(results(r), std::vector<std::string>{"onFilesCheckDone"}) << r.err;
}


TEST(ZvdFastCheck, StopInTheMiddleReportsNoResult)
{
  CheckGame g;
  ZvFs::removeFile(ZvPath(g.game("c.txt")));
  int progress = 0;
  InProcess *self = nullptr;
  InProcess run(g.game(), [&](const std::string &line) {
    if (line.compare(0, 11, "onProgress ") == 0 && ++progress == 3)
      self->project->stopCurrentAction(); // on the action thread, after the second file
  });
  self = &run;
  run.project->checkFilesFast();
  ASSERT_TRUE(run.printer.waitFor("onActionTerminated", 5000));
  EXPECT_FALSE(run.printer.has("onBrokenFiles"));
  EXPECT_FALSE(run.printer.has("onFilesCheckDone"));
  EXPECT_FALSE(run.printer.has("onProgress 100"));
  // The statuses stay as they were.
  IZovix2Zvp *zvp = run.project->getZvp();
  ASSERT_NE(zvp, nullptr);
  for (unsigned i = 0; i < zvp->getFileCount(); i++)
    EXPECT_EQ(zvp->getFile(i)->getStatus(), IZovix2ZvpFile::STATUS_UNKNOWN);
  zvp->free();
}

TEST(ZvdFastCheck, NoSpaceForTheReExtraction)
{
  TempDir dir;
  const std::string mnt = dir / "mnt";
  ZvFs::createTree(ZvPath(mnt));
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (errno " << errno << "): the test needs root";
  {
    const std::string game = mnt + "/game";
    ZvFs::createTree(ZvPath(game));
    // One MiB of zeros packs into a few bytes but does not fit the volume.
    ASSERT_TRUE(zvd_test_write_zip(ZvPath(game + "/app.zip"), {{"z.bin", std::string(MiB, '\0')}}));
    ZvdZvpMakeOptions o;
    o.project = "demo";
    o.tags = {{"bin", "", "*.zip"}};
    ASSERT_TRUE(zvdtest::make_manifest(game, o));
    std::string descAtReport;
    InProcess *self = nullptr;
    InProcess run(game, [&](const std::string &line) {
      if (line.compare(0, 13, "onBrokenFiles") == 0)
        descAtReport = self->project->getErrorDesc();
    });
    self = &run;
    LogCapture log;
    run.project->checkFilesFast();
    ASSERT_TRUE(run.printer.waitFor("onBrokenFiles", 5000)) << log.all();
    EXPECT_TRUE(run.printer.has("onBrokenFiles 1 \"app.zip\""));
    EXPECT_NE(descAtReport.find(game + "/z.bin"), std::string::npos) << descAtReport;
    EXPECT_TRUE(log.has("Not enough free space to unpack " + game + "/z.bin")) << log.all();
  }
  umount2(mnt.c_str(), MNT_DETACH);
}

TEST(ZvdFastCheck, TheProgram)
{
  CheckGame g;
  ZvFs::setFileTime(ZvPath(g.game("a.txt")), 1000);
  const std::string cmd = "'" ZVD_HOST_PATH "' --set-file-time-in-fast-check check check demo '" + g.game() + "' 2>/dev/null";
  int status;
  const std::string out = zvdtest::command_output(cmd, status);
  EXPECT_NE(out.find("\nonBrokenFiles 1 \"a.txt\"\n"), std::string::npos) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST(ZvdFastCheck, LinksOutOfTheGameFolderAreNotFollowed)
{
  CheckGame g;
  // d/ becomes a link to a folder outside holding a file of the same name, size and a wrong time.
  g.dir.write("outside/e.txt", "eeeee");
  ZvFs::setFileTime(ZvPath(g.dir / "outside/e.txt"), 1000);
  ZvFs::removeTree(ZvPath(g.game("d")), false);
  ASSERT_EQ(symlink((g.dir / "outside").c_str(), g.game("d").c_str()), 0);
  const HostRun r = g.check({"--set-file-time-in-fast-check", "force"});
  EXPECT_EQ(results(r), std::vector<std::string>{"onBrokenFiles 1 \"d/e.txt\""}) << r.err;
  EXPECT_NE(r.err.find("Unsafe path d/e.txt refused"), std::string::npos);
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(g.dir / "outside/e.txt")), 1000);
}
