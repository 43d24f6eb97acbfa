// A project's handling of the downloader's callbacks, fed directly where the downloader cannot be made to give
// a sequence on demand; the script callbacks are real closures of a headless script run.
#include "downloaderProjectMgr.h"
#include "testKit/dialogRecorder.h"
#include "testKit/headlessScript.h"
#include "testKit/statsListener.h"
#include "testKit/testLoader.h"
#include <gtest/gtest.h>
#include <scriptCb.h>
#include <script/scriptHost.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <util/tmv_localization.h>
#include <zvd_ltSeed.h>
#include <zvd_zvpView.h>
#include <osApiWrappers/tmv_threads.h>
#include <atomic>
#include <string>
#include <vector>

using launchertest::DialogRecorder;
using launchertest::HeadlessScript;

namespace
{
// A fixed list behind the downloader's string-list interface. The tests own it on the stack, so
// free() does nothing and the same list can be handed over repeatedly. An index past the end gives
// null.
struct Strings final : IZovix2Strings
{
  std::vector<std::string> items;
  explicit Strings(std::vector<std::string> v) : items(std::move(v)) {}
  void free() override {}
  uint32_t count() const override { return uint32_t(items.size()); }
  const char *get(uint32_t i) const override { return i < items.size() ? items[i].c_str() : nullptr; }
};

// Takes a real project from the global manager and calls its on... methods directly, in the role
// of the downloader. The closures passed to it come from recorders.nut and leave a note for each
// call, which the tests compare in order.
struct Recording : testing::Test
{
  void SetUp() override
  {
    launchertest::use_local_loader();
    ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/recorders.nut"));
    ASSERT_TRUE(run.run("recorders.nut")) << run.report();
    // The manager is global and returns the existing project for a known name and folder, so the
    // counter gives each test a fresh name: "fed0", "fed1" and so on.
    static std::atomic<int> n{0};
    project = proj_mgr.getProject(("fed" + std::to_string(n++)).c_str(), (run.folder() + "/game").c_str());
  }
  // Looks the value up in the script's "rec" table. Some names there are deliberately no closures,
  // and one is not expected to exist at all.
  Sqbind::Object cb(const char *name)
  {
    Sqbind::RootTable root(module_mgr->getVM());
    return root.GetSlot("rec").GetSlot(name);
  }
  Sqbind::Object none() { return Sqbind::Object(module_mgr->getVM()); }
  void download()
  {
    project->download(cb("progress"), cb("done"), cb("error"), cb("state"), cb("status"), cb("pack"));
  }
  // Runs the callback queue until it is empty, then returns the notes of the whole script run.
  // Notes are not cleared between calls, so a test with several steps has to compare the tail.
  std::vector<std::string> notes()
  {
    while (cb_queue.act())
      ;
    return run.notes();
  }

  HeadlessScript run;
  DownloaderProject *project = nullptr;
};

using Notes = std::vector<std::string>;
} // namespace

TEST_F(Recording, ProgressReachesTheScriptOncePerWholePercentAndAgainAfterANewStart)
{
  // The fraction is cut off: 12.9 is reported as 12, 12.2 is the same percent and is dropped, 13.0
  // is new. After the second start 0 is reported, and 0.5 still counts as 0.
  download();
  project->onProgress(12.9f);
  project->onProgress(12.2f);
  project->onProgress(13.0f);
  download();
  project->onProgress(0.f);
  project->onProgress(0.5f);
  EXPECT_EQ(notes(), (Notes{"progress 12", "progress 13", "progress 0"}));
}

TEST_F(Recording, OnlyTheFirstErrorOfAnOperationReachesTheScript)
{
  download();
  // The first error uses up the error callback. The second finds none, so it leaves only log
  // lines.
  project->onError(5);
  project->onError(2);
  EXPECT_EQ(notes(), (Notes{"error 5"}));
  EXPECT_EQ(run.log.count("An error 2 occured"), 1);
  EXPECT_GE(run.log.count("Trying to call NULL script callback!"), 1);
}

TEST_F(Recording, StatesAreQueuedInOrderWithoutDuplicatesDropped)
{
  download();
  for (int s : {1, 2, 2, 4, 0})
    project->onProjectState(s, 0);
  EXPECT_TRUE(run.notes().empty()) << "states are queued, not called at once";
  EXPECT_EQ(notes(), (Notes{"state 1", "state 2", "state 2", "state 4", "state 0"}));
  // State 0 sets the idle event and another state clears it again. This happens in the call
  // itself, without the queue being run.
  EXPECT_TRUE(project->idleEvent.check());
  project->onProjectState(3, 0);
  EXPECT_FALSE(project->idleEvent.check());
}

TEST_F(Recording, SeedingWithoutSeedAfterDownloadStopsTheActionAndStillReportsTheState)
{
  launchertest::StatsListener stats;
  // The listener has to be up before download(), which already sends the download_start counter.
  ASSERT_TRUE(stats.started());
  project->seedAfterDownload = false;
  download();
  project->onProjectState(4, 0);
  project->onProjectState(6, 0);
  EXPECT_EQ(notes(), (Notes{"state 4", "state 6"}));
  const std::vector<std::string> lines = stats.drain();
  EXPECT_EQ(launchertest::StatsListener::countCounter(lines, "download_start"), 1);
  EXPECT_EQ(launchertest::StatsListener::countCounter(lines, "download_finished"), 1);
}

TEST_F(Recording, PurifyKeepsItsCallbackByItsShape)
{
  // The same onPurifyDone call serves both closures: one notes no value, the other gets true. The
  // project tells them apart by looking at the closure it was given.
  const struct
  {
    const char *cb;
    Notes expected;
  } cases[] = {{"purifyDone", {"purify done"}}, {"purifyResult", {"purify result true"}}};
  for (const auto &c : cases)
  {
    const size_t before = run.notes().size();
    project->purify(cb(c.cb), {"*.tmp"}, {});
    project->onPurifyDone();
    Notes got = notes();
    // Cuts off the notes of earlier rounds, as the list keeps growing.
    got.erase(got.begin(), got.begin() + long(before));
    EXPECT_EQ(got, c.expected) << c.cb;
  }
  // A value that is no closure leaves the callbacks as they were: none now.
  project->purify(cb("integer"), {"*.tmp"}, {});
  project->onPurifyDone();
  EXPECT_EQ(run.log.count("Trying to call NULL script callback!"), 1);
}

TEST_F(Recording, CallbacksThatAreNoClosuresCountAsNone)
{
  for (const char *name : {"integer", "native", "missing"})
  {
    // Cleared for each name, so that the count below belongs to this round alone.
    run.log.clear();
    project->download(cb(name), cb(name), cb(name), cb(name), cb(name), cb(name));
    project->onProgress(50.f);
    project->onDownloadDone();
    project->onError(1);
    EXPECT_EQ(run.log.count("Trying to call NULL script callback!"), 2) << name;
  }
  EXPECT_TRUE(notes().empty());
}

TEST_F(Recording, AFastCheckWithBrokenFilesGivesFalseThenBrokenWithoutABox)
{
  DialogRecorder dialogs;
  project->checkFast(cb("progress"), cb("result"), cb("broken"));
  Strings list({"a.bin"});
  project->onBrokenFiles(&list);
  // The result callback comes first with false and the broken callback follows. With callbacks
  // given, the user sees no message box.
  EXPECT_EQ(notes(), (Notes{"result false", "broken"}));
  EXPECT_TRUE(dialogs.boxes().empty());
  // The callbacks are passed again for the second check. Only the last note is compared, since the
  // earlier two are still in the list.
  project->checkFast(cb("progress"), cb("result"), cb("broken"));
  project->onFilesCheckDone();
  EXPECT_EQ(notes().back(), "result true");
}

TEST_F(Recording, ANativeReceiverGetsExactlyOneAnswer)
{
  struct Call final : IScriptCall
  {
    std::vector<std::pair<bool, bool>> got;
    void callBool(bool ok, bool value) override { got.push_back({ok, value}); }
  };
  Strings list({"x"});
  const struct
  {
    const char *what;
    // The first flag says whether the check could be carried out, the second whether the files are
    // in order. Broken files are thus a successful check with the value false, while an error
    // clears both.
    std::pair<bool, bool> expected;
  } cases[] = {{"clean", {true, true}}, {"broken", {true, false}}, {"error", {false, false}}};
  for (const auto &c : cases)
  {
    // The project gets the address of a local object, so the answer has to arrive within this
    // round.
    Call call;
    project->checkFastScriptCb(&call);
    // Each event is fed twice; the second one must find no receiver left, which keeps the answer
    // count at one.
    for (int i = 0; i < 2; i++)
    {
      if (std::string(c.what) == "clean")
        project->onFilesCheckDone();
      else if (std::string(c.what) == "broken")
        project->onBrokenFiles(&list);
      else
        project->onError(4);
    }
    ASSERT_EQ(call.got.size(), 1u) << c.what;
    EXPECT_EQ(call.got[0], c.expected) << c.what;
  }
}

TEST_F(Recording, UninstallLeftoversShowAtMostFiveNamesAndTheCountOfTheRest)
{
  // The text asks for a string as well, though the code has just the count to offer. The "%s"
  // comes out empty, which is why the expected lines end in a space.
  add_rta_localized_key_text("zovix/uninstall_more", "and %d more %s");
  DialogRecorder dialogs;
  const struct
  {
    int files;
    std::string tail;
  } cases[] = {
    {7, "f0\nf1\nf2\nf3\nf4\nand 2 more "},
    {5, "f0\nf1\nf2\nf3\nf4\n"},
    {6, "f0\nf1\nf2\nf3\nf4\nand 1 more "},
    {2, "f0\nf1\n"},
  };
  for (const auto &c : cases)
  {
    std::vector<std::string> names;
    for (int i = 0; i < c.files; i++)
      names.push_back("f" + std::to_string(i));
    Strings list(names);
    project->uninstall(cb("progress"), cb("done"), cb("error"));
    project->onBrokenFiles(&list);
  }
  const auto boxes = dialogs.boxes();
  ASSERT_EQ(boxes.size(), 4u);
  // Each uninstall opened one box, in the order of the cases, so the same index fits both lists.
  for (size_t i = 0; i < boxes.size(); i++)
  {
    EXPECT_EQ(boxes[i].kind, AppWindow::MessageKind::ERROR);
    const std::string &text = boxes[i].text;
    // No text was registered for this key, so the key itself appears in the box.
    EXPECT_EQ(text.rfind("zovix/uninstall_fail\n\n", 0), 0u) << text;
    const std::string rest = text.substr(strlen("zovix/uninstall_fail\n\n"));
    // The typed format keeps "%s" from reading past the one integer.
    EXPECT_EQ(rest.substr(0, cases[i].tail.size()), cases[i].tail) << text;
  }
}

TEST(DownloaderProjectText, FileNamesForABox)
{
  Strings seven({"a", "b", "c", "d", "e", "f", "g"});
  // Seven names less the five shown leave 2 for the format. Without a format the rest is dropped
  // silently, and a null list gives an empty string.
  EXPECT_EQ(get_mb_file_names_utf8(&seven, "+%d"), "a\nb\nc\nd\ne\n+2\n");
  EXPECT_EQ(get_mb_file_names_utf8(&seven, nullptr), "a\nb\nc\nd\ne\n");
  Strings withNull({"a"});
  EXPECT_EQ(get_mb_file_names_utf8(&withNull, "+%d"), "a\n");
  EXPECT_EQ(get_mb_file_names_utf8(nullptr, "+%d"), "");
}

TEST_F(Recording, RegistryKeyIsTheFolderDigest)
{
  const zv::string key = project->getRegistryKey();
  // The key is 40 lowercase hex digits and follows the folder: the same name in another folder is
  // another project with another key, while a trailing slash changes nothing.
  EXPECT_EQ(key.size(), 40u);
  EXPECT_EQ(key, project->getRegistryKey());
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), zv::string::npos);
  DownloaderProject *other = proj_mgr.getProject(project->getName().c_str(), (run.folder() + "/other").c_str());
  EXPECT_NE(other, project);
  EXPECT_NE(other->getRegistryKey(), key);
  EXPECT_EQ(proj_mgr.getProject(project->getName().c_str(), (run.folder() + "/game/").c_str()), project);
}

TEST_F(Recording, PackCompletionWithoutANameOnlyLogs)
{
  download();
  // An empty and a null name both log the line with nothing between the two spaces and queue no
  // callback.
  project->onPackComplete("");
  project->onPackComplete(nullptr);
  project->onPackComplete("hd");
  EXPECT_EQ(notes(), (Notes{"pack hd"}));
  EXPECT_EQ(run.log.count("Content pack  complete"), 2);
}

TEST(DownloaderProjectMgr, KeysActAndDoneStates)
{
  launchertest::use_local_loader();
  init_main_thread_id();
  // A manager of its own starts empty, which the global one would not, so the count below can be
  // exact.
  DownloaderProjectMgr mgr;
  EXPECT_FALSE(mgr.act());
  EXPECT_TRUE(mgr.allProjectsAreDone());
  char tmpl[] = "/tmp/proj_mgr_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  DownloaderProject *a = mgr.getProject("game", (dir + "/a").c_str());
  EXPECT_EQ(mgr.getProject("game", (dir + "/a").c_str()), a);
  EXPECT_EQ(mgr.getProject("game", (dir + "/a/").c_str()), a);
  DownloaderProject *b = mgr.getProject("game", (dir + "/b").c_str());
  EXPECT_NE(a, b);
  EXPECT_NE(mgr.getProject("game2", (dir + "/a").c_str()), a);
  // The three are a, b and the "game2" project; looking up "game" again, with or without the
  // slash, added none.
  EXPECT_EQ(mgr.count(), 3u);
  // Without a window the page's checkbox reads unchecked: no seeding after a download.
  EXPECT_FALSE(a->seedAfterDownload);
  mgr.setSeedAfterDownload(true);
  EXPECT_TRUE(a->seedAfterDownload && b->seedAfterDownload);

  // A check of a folder without a manifest queues one error; the pass that delivers it reports nothing left.
  LogCapture log;
  a->checkFast(Sqbind::Object(), Sqbind::Object(), Sqbind::Object());
  bool more = true;
  EXPECT_TRUE(zvdtest::wait_for([&] {
    // Keeps the result of the latest pass, so that after the wait it belongs to the pass that
    // delivered the error.
    more = mgr.act();
    return log.count("An error 4 occured") == 1;
  }, 10));
  EXPECT_FALSE(more);
  EXPECT_FALSE(mgr.act());
  EXPECT_TRUE(mgr.allProjectsAreDone());
  mgr.shutdown();
  ZvFs::removeTree(ZvPath(dir.c_str()), false);
}
