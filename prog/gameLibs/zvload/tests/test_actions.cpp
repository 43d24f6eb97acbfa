// The action base: loading the manifest, the files of interest, and the walk over zip archives.
#include "zvd_loader.h"
#include "zvd_project.h"
#include <gtest/gtest.h>
#include <zovix2/zv_system.h>
#include <atomic>
#include <functional>
#include <unistd.h>
#include <zvd_callbackPrinter.h>
#include <zvd_testUtil.h>
#include <zvd_testZip.h>
#include <zvd_zvpMaker.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;
using zvdtest::wait_until;

namespace
{
// Runs until stopped; records what processZip hands to onZipFile.
class WalkAction final : public ZvdProject::Action
{
public:
  explicit WalkAction(ZvdProject &p, bool accept = true) : Action(p, "Zip walk"), accept(accept) {}
  void action() override
  {
    ran = true;
    onStop();
  }
  // Records the entry before answering, so an entry refused through accept still shows in seen.
  bool onZipFile(const ZvZipFileHandle &entry, const ZvPath &target, const zip_stat_t &st,
    IZovix2DownloaderProjectCB::UnpackType) override
  {
    std::string data(size_t(st.size), '\0');
    const zip_int64_t n = zip_fread(entry.get(), data.data(), st.size);
    // zip_fread gives -1 on failure and may give fewer bytes than asked. Cutting to what was read
    // keeps zero padding out of the recorded content.
    data.resize(n > 0 ? size_t(n) : 0);
    seen.emplace_back(target.str(), data);
    return accept;
  }
  bool accept;
  std::atomic<bool> ran{false};
  std::vector<std::pair<std::string, std::string>> seen;
};

// A host that renames every unpacked target.
class RenamingHost : public ZvdCallbackPrinter
{
public:
  // Deletes itself in free(), so it must be made with new.
  struct Str final : IZovix2String
  {
    explicit Str(std::string t) : t(std::move(t)) {}
    void free() override { delete this; }
    unsigned length() const override { return unsigned(t.size()); }
    const char *string() const override { return t.c_str(); }
    std::string t;
  };
  // Calls the printer first so the request is recorded for host.has(). A null answer keeps the
  // target. Otherwise the prefix is joined as text to the bare file name, so a folder prefix needs
  // its closing slash: "/t/" and "/g/dir/x.txt" give "/t/x.txt".
  IZovix2String *onFileUnpack(const char *target, const char *entry, UnpackType type) override
  {
    ZvdCallbackPrinter::onFileUnpack(target, entry, type);
    return prefix.empty() ? nullptr : new Str(prefix + ZvPath(target).file().str());
  }
  std::string prefix;
};


// Gives each test a temporary folder with an empty game folder in it, and a project registered
// there with host as its callback. No manifest exists until a test calls manifest(), which lists
// the files put there so far.
class ActionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(ZvFs::createTree(game()));
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    project = static_cast<ZvdProject *>(loader->registerProject("game", game().c_str(), &host));
    ASSERT_NE(project, nullptr);
  }
  void TearDown() override
  {
    // gtest calls TearDown even after a failed SetUp, when loader may still be null. It runs
    // before the members are destroyed, so the loader goes while host and the folder still exist.
    if (loader)
      loader->free();
  }
  ZvPath game() const { return ZvPath(tmp / "game"); }
  ZvPath at(const std::string &rel) const { return ZvPath(game().str() + "/" + rel); }
  void put(const std::string &rel, const std::string &data) const
  {
    ASSERT_TRUE(ZvFs::createTree(at(rel).base()));
    ASSERT_TRUE(ZvFs::saveFile(at(rel), data));
  }
  // The manifest of the game folder as it is now, written where the project reads it.
  void manifest(const std::vector<ZvdZvpMakeTag> &tags = {}, const std::string &out = "")
  {
    ZvdZvpMakeOptions o;
    o.project = "game";
    o.tags.assign(tags.begin(), tags.end());
    zv::string error;
    // Built beside the game folder and moved afterwards, so the output is not among the files
    // being scanned.
    const ZvPath made(tmp / "made.zvp");
    ASSERT_TRUE(zvd_make_zvp_file(game(), o, made, error)) << error;
    ASSERT_TRUE(ZvFs::moveFile(made, out.empty() ? at("game.zvp") : ZvPath(out), true));
  }

  TempDir tmp;
  RenamingHost host;
  ZvdLoader *loader = nullptr;
  ZvdProject *project = nullptr;
};
} // namespace

TEST(ZvdBitset, SizesClearsAndCounts)
{
  ZvdBitset b;
  EXPECT_TRUE(b.empty());
  b.reset(130);
  EXPECT_EQ(b.size(), 130u);
  // 130 bits need three 64-bit words: 64 + 64 + 2.
  EXPECT_EQ(b.data().size(), 3u);
  EXPECT_EQ(b.count(), 0u);
  b.set(0);
  b.set(64);
  b.set(129);
  b.set(130); // beyond the end: ignored
  EXPECT_TRUE(b.test(0) && b.test(64) && b.test(129));
  EXPECT_FALSE(b.test(1) || b.test(130) || b.test(1000));
  EXPECT_EQ(b.count(), 3u);
  b.set(64, false);
  EXPECT_EQ(b.count(), 2u);
  // Bits 0 and 129 are still set here, so the zero count below shows that a reset also clears old
  // bits.
  b.reset(10);
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.data().size(), 1u);
}

TEST_F(ActionTest, InitChoosesTheEnabledFilesAndLogsSkippedOncePerSelection)
{
  put("a.txt", "plain");
  put("hd/tex.bin", "pack data");
  manifest({{"pack_hd", "", "hd/*"}});
  LogCapture log;
  WalkAction first(*project);
  ASSERT_TRUE(first.init()) << log.all();
  // One bit per manifest file, skipped files included, so a bit's index is the file's index.
  ASSERT_EQ(first.filesOfInterest.size(), 2u);
  // Files are in byte-wise path order: "a.txt", "hd/tex.bin".
  EXPECT_TRUE(first.filesOfInterest.test(0));
  EXPECT_FALSE(first.filesOfInterest.test(1));
  EXPECT_TRUE(log.has("Skipped file hd/tex.bin"));

  log.clear();
  WalkAction second(*project);
  ASSERT_TRUE(second.init());
  EXPECT_FALSE(log.has("Skipped file"));
  EXPECT_TRUE(log.has("Using previously loaded"));

  // No file carries this tag, yet it changes the selection, so the skipped file is logged again.
  project->enableTag("other");
  log.clear();
  WalkAction third(*project);
  ASSERT_TRUE(third.init());
  EXPECT_TRUE(log.has("Skipped file hd/tex.bin"));

  project->enablePack("HD"); // another letter case selects the pack too
  WalkAction fourth(*project);
  ASSERT_TRUE(fourth.init());
  EXPECT_EQ(fourth.filesOfInterest.count(), 2u);
}

TEST_F(ActionTest, InitWithAllPacksEnablesThemFromTheManifest)
{
  put("a.txt", "plain");
  put("hd/tex.bin", "pack data");
  put("vo/en.bin", "voice");
  manifest({{"pack_hd", "", "hd/*"}, {"pack_vo", "", "vo/*"}});
  // Asked for before a manifest is loaded, so the names have to come from its tags during init:
  // the tag pack_hd is enabled as hd.
  project->enableAllPacks();
  LogCapture log;
  WalkAction a(*project);
  ASSERT_TRUE(a.init());
  EXPECT_EQ(a.filesOfInterest.count(), 3u);
  EXPECT_TRUE(log.has("Enable pack hd"));
  EXPECT_TRUE(log.has("Enable pack vo"));
}

TEST_F(ActionTest, FailedInitDropsTheActionWithTheManifestError)
{
  // No manifest in the game folder.
  LogCapture log;
  // The manager deletes the action once its init fails, so it is made with new and not touched
  // after addAction.
  auto *a = new WalkAction(*project);
  project->addAction(a);
  ASSERT_TRUE(wait_until([&] { return log.has("Delete uninited action \"Zip walk\""); }));
  EXPECT_EQ(project->getError(), ZV2_ERROR_ZVP);
  EXPECT_TRUE(host.waitFor("onError 4", 2000));
}

TEST_F(ActionTest, ManagerRunsAnActionWhoseInitLoadsTheManifest)
{
  put("a.txt", "plain");
  manifest();
  LogCapture log;
  project->addAction(new WalkAction(*project));
  ASSERT_TRUE(wait_until([&] { return log.has("Delete complete action \"Zip walk\""); }));
  EXPECT_TRUE(host.waitFor("onActionTerminated", 2000));
}

TEST_F(ActionTest, OnlyChangedFilesComparesWithTheOlderManifest)
{
  put("a.txt", "same");
  put("b.txt", "old b");
  // Kept outside the game folder so that the second scan does not list it, which would break the
  // count of three files below.
  manifest({}, tmp / "old.zvp");
  project->setOldZvpPath((tmp / "old.zvp").c_str());
  put("b.txt", "new b!");
  put("c.txt", "added");
  manifest();
  project->downloadOnlyChangedFiles();
  LogCapture log;
  WalkAction a(*project);
  ASSERT_TRUE(a.init());
  ASSERT_EQ(a.filesOfInterest.size(), 3u);
  EXPECT_FALSE(a.filesOfInterest.test(0)); // a.txt unchanged
  EXPECT_TRUE(a.filesOfInterest.test(1));
  EXPECT_TRUE(a.filesOfInterest.test(2));
  EXPECT_TRUE(log.has("Skipped file a.txt"));

  // Without a readable older manifest the selection fails.
  ASSERT_TRUE(ZvFs::removeFile(ZvPath(tmp / "old.zvp")));
  log.clear();
  // The first action read the older manifest successfully, so this failure shows that a new action
  // looks for the file again.
  WalkAction b(*project);
  EXPECT_FALSE(b.init());
  EXPECT_TRUE(log.has("doesn't exist"));
}

TEST_F(ActionTest, ProcessZipHandsOnlyFileEntriesWithTheirTargets)
{
  ASSERT_TRUE(ZvFs::createTree(at("bin")));
  // The two entries without content, the folder dir/ and empty.txt, count towards the "4 files" in
  // the log but are not handed to the hook.
  ASSERT_TRUE(zvd_test_write_zip(at("bin/pack.zip"), {{"dir/", "", true}, {"dir/one.txt", "first"},
                                                      {"empty.txt", ""}, {"two.txt", "second"}}));
  LogCapture log;
  WalkAction a(*project);
  EXPECT_TRUE(a.processZip(at("bin/pack.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
  ASSERT_EQ(a.seen.size(), 2u);
  // Targets start from the archive's own folder, not the game folder: dir/one.txt in bin/pack.zip
  // becomes bin/dir/one.txt.
  EXPECT_EQ(a.seen[0].first, at("bin/dir/one.txt").str());
  EXPECT_EQ(a.seen[0].second, "first");
  EXPECT_EQ(a.seen[1].first, at("bin/two.txt").str());
  EXPECT_EQ(a.seen[1].second, "second");
  EXPECT_TRUE(log.has("Processing " + at("bin/pack.zip").str() + "..."));
  EXPECT_TRUE(log.has("4 files in pack.zip"));
  EXPECT_TRUE(log.has(at("bin/pack.zip").str() + " done"));
  EXPECT_TRUE(host.has("onFileUnpack \"" + at("bin/two.txt").str() + "\" \"two.txt\""));
}

TEST_F(ActionTest, ProcessZipTakesTheHostsTranslation)
{
  ASSERT_TRUE(zvd_test_write_zip(at("p.zip"), {{"x.txt", "x"}}));
  host.prefix = tmp / "elsewhere/";
  LogCapture log;
  WalkAction a(*project);
  EXPECT_TRUE(a.processZip(at("p.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(a.seen[0].first, tmp / "elsewhere/x.txt");
  EXPECT_TRUE(log.has(at("x.txt").str() + " translated to " + (tmp / "elsewhere/x.txt")));
}

TEST_F(ActionTest, ProcessZipFailures)
{
  ASSERT_TRUE(ZvFs::saveFile(at("corrupt.zip"), "PK\x03\x04 this is not an archive"));
  ASSERT_TRUE(ZvFs::saveFile(at("empty.zip"), ""));
  // An archive without entries is its end record alone.
  ASSERT_TRUE(ZvFs::saveFile(at("none.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0')));
  // An archive with no entries succeeds with nothing handed over, while a file of zero bytes
  // already fails on opening.
  struct Case
  {
    const char *zip;
    bool ok;
    const char *logged;
  } cases[] = {
    {"missing.zip", false, "Couldn't open "},
    {"corrupt.zip", false, "Couldn't open "},
    {"empty.zip", false, "Couldn't open "},
    {"none.zip", true, " done"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.zip);
    LogCapture log;
    WalkAction a(*project);
    EXPECT_EQ(a.processZip(at(c.zip), IZovix2DownloaderProjectCB::UNPACK_BIN), c.ok);
    EXPECT_TRUE(log.has(c.logged)) << log.all();
    EXPECT_TRUE(a.seen.empty());
  }
}

TEST_F(ActionTest, ProcessZipRefusesEntriesThatLeaveTheFolder)
{
  ASSERT_TRUE(ZvFs::createTree(ZvPath(tmp / "outside")));
  // The name link/x has no parent step, so a check of the text alone would accept it; the link on
  // disk has to be noticed.
  ASSERT_EQ(symlink((tmp / "outside").c_str(), at("link").c_str()), 0);
  // Each name leaves the folder in its own way. sub/../../x goes down one level and up two, ending
  // one above the game folder; a\..\..\x does the same with backslashes, so these must count as
  // separators too.
  struct Case
  {
    const char *entry;
  } cases[] = {{"../x"}, {"/abs"}, {"a\\..\\..\\x"}, {"sub/../../x"}, {"link/x"}, {"~/x"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.entry);
    // The good entry comes first to show that entries are checked as the walk reaches them, not
    // all before it starts.
    ASSERT_TRUE(zvd_test_write_zip(at("evil.zip"), {{"fine.txt", "ok"}, {c.entry, "payload"}}));
    LogCapture log;
    WalkAction a(*project);
    EXPECT_FALSE(a.processZip(at("evil.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
    EXPECT_TRUE(log.has(std::string("Unsafe path ") + c.entry + " refused")) << log.all();
    ASSERT_EQ(a.seen.size(), 1u); // the entry before still came through
    // The same project serves every round, so each failure has to replace the earlier description
    // rather than add to it.
    EXPECT_EQ(std::string(project->getErrorDesc()), "\n" + ZvPath::combine(game(), c.entry).str());
    // The host must not be asked to translate a refused entry, so the path check has to come
    // before the callback.
    EXPECT_FALSE(host.has("onFileUnpack \"" + at("").str() + c.entry));
  }
  EXPECT_TRUE(ZvFs::findFiles(ZvPath(tmp / "outside"), "*", true).empty());
}

TEST_F(ActionTest, ProcessZipStopsWhenTheHookRefusesOrTheActionIsStopped)
{
  ASSERT_TRUE(zvd_test_write_zip(at("p.zip"), {{"a.txt", "a"}, {"b.txt", "b"}}));
  {
    LogCapture log;
    // With accept false the walk ends at a.txt: that entry is recorded, b.txt is not reached, and
    // the call fails with a.txt in the error description.
    WalkAction a(*project, false);
    EXPECT_FALSE(a.processZip(at("p.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_TRUE(log.has("Stop processing " + at("p.zip").str()));
    EXPECT_EQ(std::string(project->getErrorDesc()), "\n" + at("a.txt").str());
  }
  {
    WalkAction a(*project);
    // Set before the call, so the walk has to look at the event before it hands over the first
    // entry.
    a.stopEvent.set();
    EXPECT_FALSE(a.processZip(at("p.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
    EXPECT_TRUE(a.seen.empty());
  }
  {
    // The base hook refuses every entry.
    struct Plain final : ZvdProject::Action
    {
      using Action::Action;
      void action() override {}
    } plain(*project, "Plain");
    EXPECT_FALSE(plain.processZip(at("p.zip"), IZovix2DownloaderProjectCB::UNPACK_BIN));
  }
}
