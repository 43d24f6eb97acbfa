/*
 * Runs the project object and its action manager against a real downloader, with a printer that
 * keeps each callback as a line of text. The tests hand actions to the project, which runs them
 * beside the test thread, one at a time with at most one waiting. Results come back as callback
 * lines, log lines and static counters, so a check on running work first waits for the line or
 * count that proves the step was reached. The later tests call the project directly: options,
 * forwarded callbacks, cache cleanup, the lock on the game folder and the removal of leftover
 * temporary files.
 */
#include "zvd_loader.h"
#include "zvd_peersInfo.h"
#include "zvd_folderLock.h"
#include "zvd_project.h"
#include <debug/tmv_assertCapture.h>
#include <gtest/gtest.h>
#include <zovix2/zv_system.h>
#include <algorithm>
#include <atomic>
#include <sys/wait.h>
#include <unistd.h>
#include <zvd_callbackPrinter.h>
#include <zvd_testUtil.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;
using zvdtest::wait_until;

namespace
{
// A test action: init gives the chosen result; the body reports, then runs until stopped unless it is short.
class TestAction final : public ZvdProject::Action
{
public:
  // With the default typeId of -1 the action is a plain one; passing ZVD_TYPE_DOWNLOAD makes it
  // answer as a download action to code that looks it up through cast().
  TestAction(ZvdProject &p, const std::string &name, bool initOk = true, bool runsUntilStopped = true, int typeId = -1) :
    Action(p, name), initOk(initOk), longRun(runsUntilStopped), typeId(typeId)
  {}
  ~TestAction() override { deleted++; }
  void *cast(ZvdTypeId id) override { return id == typeId ? this : nullptr; }
  bool init() override { return initOk; }
  void action() override
  {
    // Counted before the state is reported, so a test that has seen the checking state can rely on
    // this run being in the count.
    runs++;
    project.onState(ZV2_STATE_CHECKING, false);
    if (!longRun)
    {
      // A short action reports its own end and returns without onStop(), which is kept for the
      // path where the stop event ended it.
      project.onMainActionDone();
      return;
    }
    // Each wait gives up after a short time and is repeated, so the loop ends only when stopEvent
    // is set. A long action therefore stays the running one until something asks it to stop.
    while (!stopEvent.wait(10))
      ;
    onStop();
  }
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  bool isPaused() override { return paused; }
  void confirmDownload() override { confirmed++; }

  // Static because the manager deletes the actions, so their results must outlive them; atomic
  // because the running action and the test thread both use them.
  static inline std::atomic<int> runs{0}, deleted{0}, confirmed{0};
  bool initOk, longRun;
  int typeId;
  std::atomic<bool> paused{false};
};

// One downloader with one project on a fresh temporary folder. The destructor body frees the
// loader before the members go, so the printer and the folder still exist while a running action
// is being ended.
struct Fixture
{
  Fixture()
  {
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    project = static_cast<ZvdProject *>(loader->registerProject("game", dir.path.c_str(), &cb));
    // The counters are shared by all tests of the process, so each fixture starts them again from
    // zero.
    TestAction::runs = 0;
    TestAction::deleted = 0;
    TestAction::confirmed = 0;
  }
  ~Fixture()
  {
    // Null when the test has already freed the downloader itself.
    if (loader)
      loader->free();
  }
  TempDir dir;
  ZvdCallbackPrinter cb;
  ZvdLoader *loader = nullptr;
  ZvdProject *project = nullptr;
};

} // namespace

// Follows one action through its whole life: start, stop request, termination callback, return to
// state 0, deletion. In "onProjectState 1 0" the first number is the new state and the second the
// one before it, so the way back reads "0 1".
TEST(ZvdActionManager, RunsAddedActionAndStops)
{
  Fixture f;
  LogCapture log;
  f.project->addAction(new TestAction(*f.project, "one"));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));
  EXPECT_TRUE(log.has("Going to action \"one\""));
  f.project->stop();
  ASSERT_TRUE(f.cb.waitFor("onActionTerminated", 5000));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 0 1", 5000));
  // The count goes up in the test action's destructor, the base's line follows it.
  ASSERT_TRUE(wait_until([&] { return TestAction::deleted == 1 && log.has("one destructor"); }));
  EXPECT_TRUE(log.has("Action \"one\" stopped"));
  EXPECT_TRUE(log.has("Delete complete action \"one\""));
  EXPECT_TRUE(log.has("one destructor"));
  EXPECT_EQ(f.project->getState(), 0);
}

// Only one action can wait: adding "second" drops "first" before its init or body is reached.
// Nobody calls stop() here, yet the endless "running" action ends, because queuing a new action
// also asks the current one to stop. Two bodies run in all, "running" and "second".
TEST(ZvdActionManager, NewRequestReplacesThePendingOne)
{
  Fixture f;
  LogCapture log;
  f.project->addAction(new TestAction(*f.project, "running"));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));
  f.project->getActionManager().lockSlots(); // keeps the running action from ending while both are queued
  f.project->addAction(new TestAction(*f.project, "first", true, false));
  f.project->addAction(new TestAction(*f.project, "second", true, false));
  f.project->getActionManager().unlockSlots();
  EXPECT_TRUE(log.has("Pending action \"first\" cancelled before run"));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete complete action \"second\""); }));
  EXPECT_EQ(TestAction::runs, 2);
  EXPECT_FALSE(log.has("Going to action \"first\""));
}

// stopCurrentAction() returns true when no other action is waiting, also when nothing runs at all,
// and false when one is queued to follow.
TEST(ZvdActionManager, StopOnlyCurrent)
{
  Fixture f;
  LogCapture log;
  EXPECT_TRUE(f.project->stopCurrentAction());
  f.project->stop(); // nothing runs or waits: nothing changes
  f.project->addAction(new TestAction(*f.project, "a"));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));
  // With the slots locked, "a" can't end and let "b" start, so "b" is sure to be still waiting
  // when stopCurrentAction() is asked.
  f.project->getActionManager().lockSlots();
  f.project->addAction(new TestAction(*f.project, "b"));
  EXPECT_FALSE(f.project->stopCurrentAction());
  f.project->getActionManager().unlockSlots();
  ASSERT_TRUE(wait_until([&] { return log.has("Going to action \"b\""); }));
  // The log line comes before the body starts, so the count needs a wait of its own.
  ASSERT_TRUE(wait_until([] { return TestAction::runs == 2; }));
  EXPECT_TRUE(f.project->stopCurrentAction());
  ASSERT_TRUE(wait_until([] { return TestAction::deleted == 2; }));
}

// An action whose init() fails is reported as error 4 and deleted without its body being run, and
// the manager goes on to serve the next one. The log wording tells the fates apart: "uninited"
// here, "unstarted" for a refused folder, "complete" after a run.
TEST(ZvdActionManager, FailedInitReportsZvpErrorAndTheNextRuns)
{
  Fixture f;
  LogCapture log;
  f.project->addAction(new TestAction(*f.project, "bad", false));
  ASSERT_TRUE(f.cb.waitFor("onError 4", 5000));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete uninited action \"bad\""); }));
  EXPECT_EQ(TestAction::runs, 0);
  f.project->addAction(new TestAction(*f.project, "good", true, false));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete complete action \"good\""); }));
  EXPECT_EQ(TestAction::runs, 1);
  EXPECT_EQ(f.project->getError(), -1); // cleared by the action's end
}

TEST(ZvdActionManager, ForwardsToTheRunningAction)
{
  // With no action running, pause() fails but resume() succeeds, since nothing is paused. Net
  // status is refused with or without a place to store it, and there is no peer list.
  Fixture f;
  EXPECT_FALSE(f.project->pause());
  EXPECT_TRUE(f.project->resume());
  EXPECT_FALSE(f.project->isPaused());
  Zovix2DownloaderNetStatus st = {};
  EXPECT_FALSE(f.project->getNetStatus(&st));
  EXPECT_FALSE(f.project->getNetStatus(nullptr));
  EXPECT_EQ(f.project->getPeersInfo(), nullptr);

  f.project->addAction(new TestAction(*f.project, "dl", true, true, ZVD_TYPE_DOWNLOAD));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));
  // The action's body only reports the checking state, so the downloading state is set by hand
  // before pausing.
  f.project->onState(ZV2_STATE_DOWNLOADING, false);
  EXPECT_TRUE(f.project->pause());
  EXPECT_TRUE(f.project->isPaused());
  EXPECT_TRUE(f.project->resume());
  EXPECT_FALSE(f.project->isPaused());
  f.project->confirmDownload();
  EXPECT_EQ(TestAction::confirmed, 1);
  Zovix2DownloaderNetStatus net = {};
  net.total = 1234;
  // The status is stored in the project and copied out by getNetStatus(), which now succeeds: 1234
  // goes in and comes back in st.
  f.project->setNetStatus(net);
  EXPECT_TRUE(f.project->getNetStatus(&st));
  EXPECT_EQ(st.total, 1234);
  const char *paths[] = {"extra.bin"};
  EXPECT_TRUE(f.project->downloadFiles(paths, 1));
  f.project->stop();
  ASSERT_TRUE(wait_until([] { return TestAction::deleted == 1; }));
}

// The callback lines are compared as one ordered list, so a missing, extra or misplaced report
// fails the test.
TEST(ZvdProject, StateAndErrorReports)
{
  Fixture f;
  // The same code twice is reported twice, but the third call, made after stop(), gives no
  // callback. That leaves two lines.
  f.project->onError(5);
  f.project->onError(5);
  f.project->stop();
  f.project->onError(5);
  size_t errors = 0;
  for (const std::string &l : f.cb.lines())
    errors += l == "onError 5";
  EXPECT_EQ(errors, 2u);
  f.project->errorDescription() = "a.bin";
  EXPECT_STREQ(f.project->getErrorDesc(), "a.bin");
  f.project->clearError();
  EXPECT_STREQ(f.project->getErrorDesc(), "");

  // State 3 is reported as "3 0"; repeating it is silent unless the second argument forces it,
  // which gives "3 3". The first onMainActionDone() returns to 0 ("0 3") and the second finds
  // nothing to change. onTerminated() reports the termination and then state 0 even though it is
  // already 0, hence the final "0 0".
  f.project->onState(3, false);
  f.project->onState(3, false);
  f.project->onState(3, true);
  f.project->onMainActionDone();
  f.project->onMainActionDone();
  f.project->onTerminated();
  const std::vector<std::string> expected = {"onProjectState 0 0", "onError 5", "onError 5", "onProjectState 3 0",
    "onProjectState 3 3", "onProjectState 0 3", "onActionTerminated", "onProjectState 0 0"};
  EXPECT_EQ(f.cb.lines(), expected);
}

// A null list has its own meaning in each call. For onCheckDone() it means nothing is broken, so
// only "onFilesCheckDone" follows. For onFilesToDownload() it suppresses both the list and the
// sizes, so 1 and 2 appear nowhere. onOldZvpUpdateFiles() passes it on, printed as "-", distinct
// from an empty list, printed as "0".
TEST(ZvdProject, Forwarders)
{
  Fixture f;
  f.project->onCheckDone(nullptr);
  f.project->onCheckDone(new ZvdStrings({"a.bin", "sub/b c.dat"}));
  f.project->onFilesToDownload(nullptr, 1, 2);
  f.project->onFilesToDownload(new ZvdStrings({"x"}), 10, 20);
  f.project->onOldZvpUpdateFiles(nullptr);
  f.project->onOldZvpUpdateFiles(new ZvdStrings());
  f.project->onPackComplete("hd");
  f.project->onFileComplete(ZvPath("d/a.bin"));
  f.project->onTorrentPause(true);
  f.project->onProgress(12.345f);
  f.project->onDownloadDone();
  f.project->onUninstallDone();
  f.project->onPurifyDone();
  const std::vector<std::string> expected = {"onProjectState 0 0", "onFilesCheckDone",
    "onBrokenFiles 2 \"a.bin\" \"sub/b c.dat\"", "onFilesToDownload 1 \"x\"", "onDownloadSize 10 20",
    "onOldZvpUpdateFiles -", "onOldZvpUpdateFiles 0", "onPackComplete \"hd\"", "onFileComplete \"d/a.bin\"",
    "onTorrentPause 1", "onProgress 12.35", "onDownloadDone", "onUninstallDone", "onPurifyDone"};
  EXPECT_EQ(f.cb.lines(), expected);
}

// The host overrides just what the interface demands; the other callbacks, such as onFileComplete
// and onFileUnpack, fall to the interface's own defaults, which must accept the calls quietly.
TEST(ZvdProject, DefaultCallbacksOfAPlainHost)
{
  struct Plain final : IZovix2DownloaderProjectCB
  {
    void onProjectState(int, int) override { states++; }
    void onProgress(float) override {}
    void onNetworkStatus(const Zovix2DownloaderNetStatus *) override {}
    void onPackComplete(const char *) override {}
    void onActionTerminated() override {}
    void onBrokenFiles(IZovix2Strings *) override {}
    void onFilesCheckDone() override {}
    void onDownloadDone() override {}
    void onUninstallDone() override {}
    void onPurifyDone() override {}
    void onError(int) override {}
    void onTorrentPause(bool) override {}
    void onFilesToDownload(IZovix2Strings *) override {}
    int states = 0;
  } plain;
  TempDir dir;
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  ZvdProject *p = static_cast<ZvdProject *>(l->registerProject("g", dir.path.c_str(), &plain));
  // Registering already reports the initial state once, before registerProject() returns.
  EXPECT_EQ(plain.states, 1);
  p->onFileComplete(ZvPath("a"));
  p->onFilesToDownload(new ZvdStrings({"a"}), 1, 1);
  p->onOldZvpUpdateFiles(new ZvdStrings({"a"}));
  // The default unpack callback offers no unpacker, which shows as null.
  EXPECT_EQ(p->onFileUnpack(ZvPath("t"), ZvPath("e"), IZovix2DownloaderProjectCB::UNPACK_BIN), nullptr);
  l->free();
}

TEST(ZvdProject, Options)
{
  Fixture f;
  LogCapture log;
  ZvdProject &p = *f.project;
  // A relative cache folder is placed under the game folder, an absolute one is kept as given, and
  // an empty one turns caching off.
  p.setCacheFolder("cache");
  EXPECT_EQ(p.getCacheFolder().str(), f.dir / "cache");
  EXPECT_TRUE(log.has("Using .zvp contents cache in " + f.dir / "cache"));
  p.setCacheFolder("/abs/cache");
  EXPECT_EQ(p.getCacheFolder().str(), "/abs/cache");
  p.setCacheFolder("");
  EXPECT_TRUE(p.getCacheFolder().empty());
  EXPECT_TRUE(log.has(".zvp contents caching off"));

  // Mode 7 is outside the named ones: it is stored as it is, and its name in the log is empty. The
  // newline in each expected line makes sure nothing follows the name.
  struct ModeCase
  {
    int mode;
    const char *line;
  } modes[] = {{0, "set to check\n"}, {1, "set to ignore\n"}, {2, "set to force\n"}, {7, "set to \n"}};
  for (const ModeCase &m : modes)
  {
    log.clear();
    p.setFileTimeInFastCheck(IZovix2DownloaderProject::FastCheckFileTime(m.mode));
    EXPECT_EQ(p.getFileTimeMode(), m.mode);
    EXPECT_TRUE(log.has(std::string("File time check mode ") + m.line)) << m.mode;
  }

  p.setOldZvpPath(nullptr);
  EXPECT_TRUE(p.getOldZvpPath().empty());
  p.setOldZvpPath("/x/old.zvp");
  EXPECT_EQ(p.getOldZvpPath().str(), "/x/old.zvp");
  p.setOldZvpPath("");
  EXPECT_TRUE(p.getOldZvpPath().empty());

  // Null and empty names are skipped; "bin/game" is resolved against the game folder, while the
  // absolute path stays unchanged.
  p.ignoreRunningProcess(nullptr);
  p.ignoreRunningProcess("");
  p.ignoreRunningProcess("bin/game");
  p.ignoreRunningProcess("/usr/bin/x");
  EXPECT_EQ(p.getIgnoredPrograms(), (ZvPathSet{ZvPath(f.dir / "bin/game"), ZvPath("/usr/bin/x")}));

  p.addCleanupMask(nullptr);
  p.addCleanupMask("");
  p.addCleanupMask("*.tmp");
  p.addCleanupIgnoreMask("keep/*");
  EXPECT_EQ(p.getCleanupMasks(), (zv::set<zv::string>{"*.tmp"}));
  EXPECT_EQ(p.getCleanupIgnoreMasks(), (zv::set<zv::string>{"keep/*"}));

  // The platform set and the win32 flag are globals, not part of the project, so they keep these
  // values for whatever runs later in the same process.
  p.addUnpackPlatform("");
  p.addUnpackPlatform("linux");
  EXPECT_EQ(additional_unpack_platforms.count("linux"), 1u);
  p.forceWin32Platform();
  EXPECT_TRUE(treat_win64_as_win32);
  p.disableSparseMode();
  EXPECT_FALSE(p.isSparse());
  p.needDownloadConfirmation();
  EXPECT_TRUE(p.needsDownloadConfirmation());
  p.downloadOnlyChangedFiles();
  EXPECT_TRUE(p.onlyChangedFilesOn());
  // Set by hand to show that changing the download selection resets it, so skipped files can be
  // logged anew.
  p.skippedFilesLogged = true;
  p.downloadOnlyPackFiles();
  EXPECT_TRUE(p.onlyPackFilesOn());
  EXPECT_FALSE(p.skippedFilesLogged);
  p.enableAllPacks();
  EXPECT_TRUE(p.allPacksOn());

  // None of these calls holds a usable path: a null array despite the count of 3, a count of 0,
  // and two entries that are null and empty. Each is refused and leaves the additional files
  // empty.
  const char *nothing[] = {nullptr, ""};
  EXPECT_FALSE(p.downloadFiles(nullptr, 3));
  EXPECT_FALSE(p.downloadFiles(nothing, 0));
  EXPECT_FALSE(p.downloadFiles(nothing, 2));
  EXPECT_TRUE(p.getAdditionalFiles().empty());
}

// Ignore masks alone don't make a cleanup. The refusal raises no assertion and still ends with
// onActionTerminated, so a host waiting for the end gets it.
TEST(ZvdProject, PurifyExWithoutMasksIsRefused)
{
  Fixture f;
  LogCapture log;
  AssertCapture asserts;
  const char *ignore[] = {"*.txt"};
  f.project->purifyEx(nullptr, 0, ignore, 1);
  ASSERT_TRUE(f.cb.waitFor("onActionTerminated", 5000));
  EXPECT_TRUE(asserts.conditions().empty());
  EXPECT_TRUE(log.has("PurifyEx without cleanup masks refused"));
}

// Files left in ".obsolete" by earlier work are deleted in the background after registration,
// hence the wait rather than a direct check.
TEST(ZvdProject, ClearsObsoleteAtRegistration)
{
  TempDir dir;
  dir.write(".obsolete/a.1", "x");
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  ZvdCallbackPrinter cb;
  l->registerProject("g", dir.path.c_str(), &cb);
  EXPECT_TRUE(wait_until([&] { return !dir.exists(".obsolete/a.1"); }));
  l->free();
}

// A cached file that isn't in the expected set is moved to ".obsolete", and the folders this
// empties go too, up to the cache folder itself. A listed file keeps itself and its folders. The
// work is done when cleanupZvpCache() returns, so no wait is needed.
TEST(ZvdProject, CleanupZvpCache)
{
  struct Case
  {
    bool listed;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases)
  {
    Fixture f;
    LogCapture log;
    f.dir.write("cache/sub/deep/a.bin", "a");
    f.project->setCacheFolder("cache");
    ZvPathSet expected;
    if (c.listed)
      expected.insert(ZvPath(f.dir / "cache/sub/deep/a.bin"));
    f.project->cleanupZvpCache(expected);
    EXPECT_EQ(f.dir.exists("cache"), c.listed);
    EXPECT_EQ(f.dir.exists("cache/sub/deep/a.bin"), c.listed);
    // The project's obsolete cleaner may already have emptied ".obsolete" again: the move shows in the log.
    EXPECT_EQ(log.has(f.dir / "cache/sub/deep/a.bin renamed to " + f.dir.path + "/.obsolete/a.bin."), !c.listed);
  }
}

TEST(ZvdProject, FreeWaitsForTheRunningActionAndDropsThePendingOne)
{
  Fixture f;
  LogCapture log;
  f.project->addAction(new TestAction(*f.project, "running"));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));
  // Holds "running" in place so that "waiting" is still queued when shutdown() drops it. The slots
  // must be unlocked before free(), which waits for the running action to end.
  f.project->getActionManager().lockSlots();
  f.project->addAction(new TestAction(*f.project, "waiting"));
  f.project->shutdown(); // what the downloader's free does first
  f.project->getActionManager().unlockSlots();
  f.loader->free();
  // Keeps the fixture's destructor from freeing the downloader a second time.
  f.loader = nullptr;
  EXPECT_TRUE(log.has("Pending action \"waiting\" cancelled before run"));
  EXPECT_TRUE(log.has("Delete complete action \"running\""));
  EXPECT_EQ(TestAction::runs, 1);
  // Both actions are deleted though only one ran: the dropped one is destroyed as well.
  EXPECT_EQ(TestAction::deleted, 2);
  EXPECT_TRUE(f.cb.has("onActionTerminated"));
}

// Names are cut to fit and stay terminated: 40 characters come back as 31, and 600 as 511. An
// index equal to the count gives null, both for peers and for strings.
TEST(ZvdPeersInfo, CutsLongNamesAndBoundsIndexes)
{
  ZvdPeersInfo *peers = new ZvdPeersInfo;
  peers->add(std::string(40, '1'), std::string(600, 'c'));
  EXPECT_EQ(peers->count(), 1u);
  EXPECT_EQ(strlen(peers->at(0)->address), 31u);
  EXPECT_EQ(strlen(peers->at(0)->client), 511u);
  EXPECT_EQ(peers->at(1), nullptr);
  peers->free();
  ZvdStrings s({"a"});
  EXPECT_EQ(s.get(1), nullptr);
}

// One downloader at a time on a game folder: a second project (here or in another process) is refused with
// ZV2_ERROR_FILE_LOCKED and a log line, runs nothing, and runs once the first has ended.
TEST(ZvdProject, AGameFolderIsHeldByOneProjectAtATime)
{
  Fixture f;
  LogCapture log;
  f.project->addAction(new TestAction(*f.project, "first"));
  ASSERT_TRUE(f.cb.waitFor("onProjectState 1 0", 5000));

  ZvdCallbackPrinter other;
  // Registering on a held folder succeeds; the refusal comes only when an action of the second
  // project is about to start.
  ZvdProject *second = static_cast<ZvdProject *>(f.loader->registerProject("other", f.dir.path.c_str(), &other));
  ASSERT_NE(second, nullptr);
  second->addAction(new TestAction(*second, "second", true, false));
  ASSERT_TRUE(other.waitFor("onError 7", 5000)) << log.all();
  EXPECT_TRUE(log.has("Game folder " + f.dir.path + " is in use by another downloader")) << log.all();
  // The error description carries the path of the folder that is in use.
  EXPECT_EQ(std::string(second->getErrorDesc()), f.dir.path);
  ASSERT_TRUE(wait_until([&] { return log.has("Delete unstarted action \"second\""); }));
  EXPECT_EQ(TestAction::runs, 1);
  // Every refusal is told, the same code again included.
  second->addAction(new TestAction(*second, "again", true, false));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete unstarted action \"again\""); }));
  const std::vector<std::string> lines = other.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "onError 7"), 2);

  // Another process on the folder is refused the same way.
  const std::string out = f.dir / "host.out";
  // ZVD_HOST_PATH is joined to the neighbouring literals by the compiler, so it must be defined as
  // a string literal. The host's output goes to a file, where the error line is looked for
  // afterwards.
  const int status = system(("'" ZVD_HOST_PATH "' check game '" + f.dir.path + "' >'" + out + "' 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(f.dir.read("host.out").find("onError 7"), std::string::npos) << f.dir.read("host.out");

  f.project->stop();
  // Three deletions: "first", which ran, plus the refused "second" and "again". With "first" gone
  // the folder is free, and "now" brings the runs to two.
  ASSERT_TRUE(wait_until([] { return TestAction::deleted == 3; }));
  second->addAction(new TestAction(*second, "now", true, false));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete complete action \"now\""); })) << log.all();
  EXPECT_EQ(TestAction::runs, 2);
}

// A kill inside ZvFs::saveFile leaves the temporary file it was writing; the project removes such files of its
// side files when it starts, and nothing else.
TEST(ZvdProject, StaleTemporaryFilesOfTheSideFilesGoAtRegistration)
{
  struct Case
  {
    const char *name;
    bool removed;
  };
  // A name goes only if it is one of the side file names followed by a dot and exactly six letters
  // or digits. "AbC12" has five, "AbC1234" seven, and "Ab-123" holds a hyphen, so all three stay.
  // So do names of another project, names without the leading dot, and ".game.zvp.blk", which
  // isn't among the side files.
  const std::vector<Case> cases = {
    {".game.zvp.AbC123", true},
    {".game.zvp.update.ZcbTlx", true},
    {".game.zvp.resume.q1w2e3", true},
    {".game.zvp.unfinished.XYZ789", true},
    {".game_old.zvp.a1b2c3", true},
    {".game.zvp.AbC12", false},
    {".game.zvp.AbC1234", false},
    {".game.zvp.Ab-123", false},
    {".game.zvp.update.x", false},
    {".other.zvp.AbC123", false},
    {"game.zvp.AbC123", false},
    {".game.zvp.blk.AbC123", false},
    {"notes.txt", false},
  };
  // In the second round another holder has the folder, and then even matching files must stay,
  // since that holder may be writing them.
  for (bool heldElsewhere : {false, true})
  {
    SCOPED_TRACE(heldElsewhere ? "held by another downloader" : "free");
    TempDir dir;
    for (const Case &c : cases)
      dir.write(c.name, "x");
    // Links and folders of a matching name are not what saveFile makes.
    ASSERT_EQ(symlink((dir / "notes.txt").c_str(), (dir / ".game.zvp.LnK123").c_str()), 0);
    ASSERT_TRUE(ZvFs::createDir(ZvPath(dir / ".game.zvp.DiR123")));
    ZvdFolderLock holder;
    if (heldElsewhere)
    {
      ASSERT_TRUE(holder.acquire(ZvPath(dir.path)));
    }
    LogCapture log;
    ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
    ZvdCallbackPrinter cb;
    ASSERT_NE(l->registerProject("game", dir.path.c_str(), &cb), nullptr);
    // Checked straight after registration without waiting: this removal is finished by the time
    // registerProject() returns.
    for (const Case &c : cases)
      EXPECT_EQ(dir.exists(c.name), !(c.removed && !heldElsewhere)) << c.name;
    EXPECT_TRUE(dir.exists(".game.zvp.LnK123"));
    EXPECT_TRUE(dir.exists(".game.zvp.DiR123"));
    if (!heldElsewhere)
    {
      EXPECT_TRUE(log.has("Stale temporary file " + dir / ".game.zvp.update.ZcbTlx removed")) << log.all();
    }
    l->free();
  }
}
