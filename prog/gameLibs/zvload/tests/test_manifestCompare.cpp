#include "zvd_checkTestUtil.h"
#include <zvd_fileUtils.h>
#include <atomic>

using zvdtest::host_run;
using zvdtest::HostRun;
using zvdtest::InProcess;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
constexpr int64_t T_OLD = 1500000000, T_NEW = 1600000000;

struct SourceFile
{
  const char *path;
  const char *data;
};

// Writes the files with one time and makes <folder>/demo.zvp of them.
void make_source(const TempDir &dir, const std::string &folder, const std::vector<SourceFile> &files, int64_t time)
{
  for (const SourceFile &f : files)
  {
    dir.write(folder + "/" + f.path, f.data);
    ZvFs::setFileTime(ZvPath(dir / (folder + "/" + f.path)), time);
  }
  ZvdZvpMakeOptions o;
  o.project = "demo";
  ASSERT_TRUE(zvdtest::make_manifest(dir / folder, o));
}

// An installation of the older manifest, the newer manifest beside it as the current one.
struct CompareGame
{
  CompareGame()
  {
    const std::vector<SourceFile> older = {{"keep.txt", "keep"}, {"fresh.txt", "fresh"}, {"old/moved.txt", "M"},
      {"old/moved2.txt", "N"}, {"dup1.txt", "D"}, {"dup2.txt", "D"}, {"sizebad.txt", "s"}, {"timebad.txt", "t"},
      {"gone.txt", "G"}, {"changed.txt", "before"}};
    const std::vector<SourceFile> newer = {{"keep.txt", "keep"}, {"fresh.txt", "fresh"}, {"new/moved.txt", "M"},
      {"new/moved2.txt", "N"}, {"dup1.txt", "D"}, {"dupnew.txt", "D"}, {"sizebad.txt", "s"}, {"timebad.txt", "t"},
      {"changed.txt", "after!"}, {"newonly.txt", "new"}};
    make_source(dir, "game", older, T_OLD);
    ZvFs::moveFile(ZvPath(dir / "game/demo.zvp"), ZvPath(dir / "game/demo_old.zvp"), false);
    make_source(dir, "newsrc", newer, T_NEW);
    ZvFs::moveFile(ZvPath(dir / "newsrc/demo.zvp"), ZvPath(dir / "game/demo.zvp"), false);
    // The installation as it stands.
    ZvFs::setFileTime(ZvPath(game("fresh.txt")), T_NEW);
    ZvFs::setFileTime(ZvPath(game("old/moved2.txt")), 1234);
    ZvFs::setFileTime(ZvPath(game("timebad.txt")), 999);
    dir.write("game/sizebad.txt", "ss");
    ZvFs::setFileTime(ZvPath(game("sizebad.txt")), T_OLD);
  }
  std::string game(const std::string &name = "") const { return name.empty() ? dir / "game" : dir / ("game/" + name); }
  HostRun compare(std::vector<std::string> options = {}) const
  {
    options.insert(options.end(), {"compare", "demo", game()});
    return host_run(options);
  }
  TempDir dir;
};

std::vector<std::string> reports(const HostRun &r) { return r.lines({"onOldZvpUpdateFiles"}); }
} // namespace

TEST(ZvdZvpCompare, MovesRenamedContentAndListsWhatDiffers)
{
  CompareGame g;
  const HostRun r = g.compare();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles 6 \"changed.txt\" \"gone.txt\" \"new/moved2.txt\" "
                                                 "\"newonly.txt\" \"sizebad.txt\" \"timebad.txt\""})
    << r.err;
  // Moved with an intact time: gets the current manifest's time.
  EXPECT_EQ(g.dir.read("game/new/moved.txt"), "M");
  EXPECT_FALSE(g.dir.exists("game/old/moved.txt"));
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(g.game("new/moved.txt"))), T_NEW);
  EXPECT_NE(r.err.find(g.game("old/moved.txt") + " renamed to " + g.game("new/moved.txt")), std::string::npos);
  // Moved with a time of its own: keeps it, and is listed since it matches neither manifest.
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(g.game("new/moved2.txt"))), 1234);
  // Of two older files with the content, the later one is moved.
  EXPECT_TRUE(g.dir.exists("game/dup1.txt"));
  EXPECT_FALSE(g.dir.exists("game/dup2.txt"));
  EXPECT_EQ(g.dir.read("game/dupnew.txt"), "D");
  EXPECT_NE(r.err.find("Moved 3B of 3 files"), std::string::npos) << r.err;
}

TEST(ZvdZvpCompare, NothingToReportGivesAnEmptyList)
{
  TempDir dir;
  make_source(dir, "game", {{"a.txt", "a"}, {"b/c.txt", "c"}}, T_OLD);
  ZvFs::copyFile(ZvPath(dir / "game/demo.zvp"), ZvPath(dir / "game/demo_old.zvp"), false);
  const HostRun r = host_run({"compare", "demo", dir / "game"});
  EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles 0"}) << r.err;
  EXPECT_EQ(r.err.find("Moved "), std::string::npos);
}

TEST(ZvdZvpCompare, MissingOrCorruptOlderManifestGivesNull)
{
  TempDir dir;
  make_source(dir, "game", {{"a.txt", "a"}}, T_OLD);
  HostRun r = host_run({"compare", "demo", dir / "game"});
  EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles -"});
  EXPECT_NE(r.err.find("File " + dir / "game/demo_old.zvp doesn't exist"), std::string::npos) << r.err;
  EXPECT_EQ(r.lines({"onError"}).size(), 0u);
  for (const char *bad : {"garbage", "d4:infoi1ee"})
  {
    dir.write("game/demo_old.zvp", bad);
    r = host_run({"compare", "demo", dir / "game"});
    EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles -"});
    EXPECT_NE(r.err.find("Couldn't load " + dir / "game/demo_old.zvp"), std::string::npos);
  }
  // Named by the host instead.
  dir.write("elsewhere/old.zvp", dir.read("game/demo.zvp"));
  r = host_run({"--set-old-zvp-path", dir / "elsewhere/old.zvp", "compare", "demo", dir / "game"});
  EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles 0"}) << r.err;
}

TEST(ZvdZvpCompare, FailedAndRefusedMovesStayFilesToUpdate)
{
  CompareGame g;
  // The new place of moved.txt is taken by a folder with a file in it: the rename fails.
  g.dir.write("game/new/moved.txt/blocker", "x");
  // The older copy of moved2.txt is gone: nothing to move.
  ZvFs::removeFile(ZvPath(g.game("old/moved2.txt")));
  // dup2.txt's place is a link out of the game folder: never moved from.
  g.dir.write("outside/dup2.txt", "D");
  ZvFs::removeFile(ZvPath(g.game("dup2.txt")));
  ASSERT_EQ(symlink((g.dir / "outside/dup2.txt").c_str(), g.game("dup2.txt").c_str()), 0);
  const HostRun r = g.compare();
  EXPECT_NE(r.err.find("Couldn't rename file " + g.game("old/moved.txt") + " to " + g.game("new/moved.txt")),
    std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unsafe path dup2.txt refused"), std::string::npos);
  EXPECT_EQ(reports(r), std::vector<std::string>{"onOldZvpUpdateFiles 8 \"changed.txt\" \"dupnew.txt\" \"gone.txt\" "
                                                 "\"new/moved.txt\" \"new/moved2.txt\" \"newonly.txt\" \"sizebad.txt\" "
                                                 "\"timebad.txt\""})
    << r.err;
  EXPECT_EQ(g.dir.read("game/old/moved.txt"), "M");
  EXPECT_EQ(g.dir.read("outside/dup2.txt"), "D");
  EXPECT_FALSE(g.dir.exists("game/dupnew.txt"));
}

namespace
{
ZvdProject *stop_on_rename = nullptr;
std::atomic<bool> compare_ended{false};
void stop_sink(const char *text)
{
  if (stop_on_rename && strstr(text, " renamed to "))
    stop_on_rename->stopCurrentAction();
  if (strstr(text, "Delete complete action \".zvp diff\""))
    compare_ended = true;
}
} // namespace

TEST(ZvdZvpCompare, StopInTheMiddleReportsNothing)
{
  CompareGame g;
  InProcess run(g.game());
  stop_on_rename = run.project;
  compare_ended = false;
  ZvDebug::Sink prev = ZvDebug::redirectDebug(&stop_sink);
  run.project->getFilesToResPatch();
  const bool ended = zvdtest::wait_until([] { return compare_ended.load(); });
  ZvDebug::redirectDebug(prev);
  stop_on_rename = nullptr;
  EXPECT_TRUE(ended);
  EXPECT_FALSE(run.printer.has("onOldZvpUpdateFiles"));
  // Only the first move in manifest order (dup2.txt to dupnew.txt) was made.
  EXPECT_TRUE(g.dir.exists("game/dupnew.txt"));
  EXPECT_FALSE(g.dir.exists("game/new/moved.txt"));
  EXPECT_FALSE(g.dir.exists("game/new/moved2.txt"));
}
