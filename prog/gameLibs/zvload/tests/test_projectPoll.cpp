// The polled project: events queue up and reach the host only through poll(), progress merged.
#include "zvd_loader.h"
#include "zvd_projectPoll.h"
#include <gtest/gtest.h>
#include <atomic>
#include <zvd_callbackPrinter.h>
#include <zvd_testUtil.h>

using zvdtest::TempDir;
using zvdtest::wait_until;

namespace
{
using Lines = std::vector<std::string>;

// Counts the lists it sees freed, so that tests can tell an undelivered list was released.
class CountedStrings final : public ZvdStrings
{
public:
  // The counter is held by reference, so it must outlive the list. The one entry keeps the list
  // from being empty.
  explicit CountedStrings(std::atomic<int> &freed) : freed(freed) { add("a.bin"); }
  ~CountedStrings() override { freed++; }
  std::atomic<int> &freed;
};

// One loader with one polled project that reports to a recording host. The host and the folder are
// members, so they are destroyed only after TearDown() has freed the loader.
struct PollFixture : ::testing::Test
{
  void SetUp() override
  {
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    // The cast gives null unless the loader made a polled project; the assertion then fails the
    // test before its body runs.
    project = dynamic_cast<ZvdProjectPoll *>(loader->registerProject("game", dir.path.c_str(), &host));
    ASSERT_NE(project, nullptr);
  }
  void TearDown() override
  {
    // Null when a test has already freed the loader itself, which keeps it from being freed twice.
    if (loader)
      loader->free();
  }
  Lines drain()
  {
    const size_t before = host.lines().size();
    while (project->poll())
      ;
    Lines all = host.lines();
    return Lines(all.begin() + long(before), all.end());
  }
  TempDir dir;
  ZvdCallbackPrinter host{ZvdCallbackPrinter::Sink(), true};
  ZvdLoader *loader = nullptr;
  ZvdProjectPoll *project = nullptr;
};
} // namespace

TEST_F(PollFixture, FirstStateIsDirectAndAnEmptyQueueDeliversNothing)
{
  EXPECT_EQ(host.lines(), Lines{"onProjectState 0 0"});
  EXPECT_EQ(host.usePollCalls(), 1u);
  EXPECT_FALSE(project->poll());
  EXPECT_EQ(host.lines().size(), 1u);
}

TEST_F(PollFixture, ProgressIsMergedButNeverReorderedAgainstOtherEvents)
{
  // Progress merges only with progress at the end of the queue. For 5, error 3, 6, 7 the 7
  // replaces the 6, but the 5 stays because the error stands between them. The newest value wins
  // even when it is smaller: 99.99 then 42.9 gives 42.00.
  struct Case
  {
    const char *name;
    std::function<void(ZvdProjectPoll &)> produce;
    Lines delivered;
  } cases[] = {
    {"a run of progress", [](ZvdProjectPoll &p) { p.onProgress(10); p.onProgress(20); p.onProgress(30); },
      {"onProgress 30.00"}},
    {"progress around a state change",
      [](ZvdProjectPoll &p) { p.onProgress(10); p.onStateChanged(2, 0); p.onProgress(20); },
      {"onProgress 10.00", "onProjectState 2 0", "onProgress 20.00"}},
    {"older progress behind another event stays",
      [](ZvdProjectPoll &p) { p.onProgress(5); p.onNewError(3); p.onProgress(6); p.onProgress(7); },
      {"onProgress 5.00", "onError 3", "onProgress 7.00"}},
    {"the fraction is dropped", [](ZvdProjectPoll &p) { p.onProgress(99.99f); p.onProgress(42.9f); },
      {"onProgress 42.00"}},
    {"a single 99.99", [](ZvdProjectPoll &p) { p.onProgress(99.99f); }, {"onProgress 99.00"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    c.produce(*project);
    EXPECT_EQ(drain(), c.delivered);
    // The cases share one project, so each has to leave the queue empty for the next.
    EXPECT_FALSE(project->poll());
  }
}

TEST_F(PollFixture, EveryKindOfEventGoesThroughTheQueue)
{
  Zovix2DownloaderNetStatus ns = {};
  ns.progress = 50;
  ns.torrentSize = 1000;
  // Both lists are handed over to the project, which frees them, so the test doesn't delete them.
  ZvdStrings *broken = new ZvdStrings;
  broken->add("bad.bin");
  ZvdStrings *files = new ZvdStrings;
  files->add("new.bin");
  // A null list means the check found nothing broken and arrives as onFilesCheckDone; a list
  // arrives as onBrokenFiles.
  project->onCheckDone(nullptr);
  project->onCheckDone(broken);
  project->onDownloadDone();
  project->onUninstallDone();
  project->onPurifyDone();
  project->onFilesToDownload(nullptr, 1, 2); // nothing queued for no list
  // This single call reaches the host as two lines, the file list and then the sizes.
  project->onFilesToDownload(files, 10, 20);
  project->onTorrentPause(true);
  project->onPackComplete("hd");
  project->onNetStatus(&ns);
  EXPECT_EQ(host.lines().size(), 1u); // nothing yet but the first state
  const Lines got = drain();
  const Lines expected = {"onFilesCheckDone", "onBrokenFiles 1 \"bad.bin\"", "onDownloadDone", "onUninstallDone",
    "onPurifyDone", "onFilesToDownload 1 \"new.bin\"", "onDownloadSize 10 20", "onTorrentPause 1",
    "onPackComplete \"hd\"", "onNetworkStatus " + zvdkit::net_status_text(ns)};
  EXPECT_EQ(got, expected);
}

TEST_F(PollFixture, TerminatedQueuesTheStateReportAfterIt)
{
  project->onTerminated();
  EXPECT_EQ(drain(), (Lines{"onActionTerminated", "onProjectState 0 0"}));
  // The second number in a state line is the state that was left, so the report after this
  // termination reads 0 1, where the one above read 0 0.
  project->onState(ZV2_STATE_CHECKING, false);
  project->onTerminated();
  EXPECT_EQ(drain(), (Lines{"onProjectState 1 0", "onActionTerminated", "onProjectState 0 1"}));
}

TEST_F(PollFixture, FileCompleteAndOldZvpFilesAreDirect)
{
  // Both lines are at the host before any poll, and the poll below finds nothing queued.
  project->onFileComplete(ZvPath("a.bin"));
  project->onOldZvpUpdateFiles(nullptr);
  EXPECT_EQ(host.lines(), (Lines{"onProjectState 0 0", "onFileComplete \"a.bin\"", "onOldZvpUpdateFiles -"}));
  EXPECT_FALSE(project->poll());
}

TEST_F(PollFixture, ActionEventsWaitForPoll)
{
  project->update(); // no manifest: the action thread drops it with its error
  // The events come from the action thread, so the test waits for the first one before checking
  // that the host has not been told.
  ASSERT_TRUE(wait_until([&] { return project->queued() >= 1; }));
  EXPECT_FALSE(host.has("onError 4"));
  // Drains repeatedly, because the first queued event need not be the error.
  EXPECT_TRUE(wait_until([&] {
    drain();
    return host.has("onError 4");
  }));
}

TEST_F(PollFixture, ClearAndDestructionDeliverNothingAndFreeTheLists)
{
  std::atomic<int> freed{0};
  project->onCheckDone(new CountedStrings(freed));
  project->onFilesToDownload(new CountedStrings(freed), 1, 1);
  project->clear();
  EXPECT_EQ(freed, 2);
  EXPECT_FALSE(project->poll());

  project->onCheckDone(new CountedStrings(freed));
  project->onProgress(10);
  loader->free();
  loader = nullptr;
  // Two lists were freed by clear(), and the third went with the loader while still queued.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(host.lines(), Lines{"onProjectState 0 0"});
}

TEST_F(PollFixture, ACallbackMayQueueMoreWhileItRuns)
{
  struct Reentrant : ZvdCallbackPrinter
  {
    Reentrant() : ZvdCallbackPrinter(Sink(), true) {}
    void onDownloadDone() override
    {
      ZvdCallbackPrinter::onDownloadDone();
      p->onPurifyDone();
    }
    ZvdProjectPoll *p = nullptr;
  } cb;
  auto *p = dynamic_cast<ZvdProjectPoll *>(loader->registerProject("other", dir.path.c_str(), &cb));
  ASSERT_NE(p, nullptr);
  // Still null while registration reports the first state, which does no harm because only
  // onDownloadDone() uses it.
  cb.p = p;
  p->onDownloadDone();
  EXPECT_TRUE(p->poll()); // the purify message queued during the call
  EXPECT_FALSE(p->poll());
  // Both messages have arrived in order by the time poll() returns false.
  EXPECT_EQ(cb.lines(), (Lines{"onProjectState 0 0", "onDownloadDone", "onPurifyDone"}));
}
