// Updating an install of one manifest to the next: only the changed files are hashed and fetched, every
// case the fast path cannot trust falls back to the full check, and other installations lend their copies.
#include "zvd_downloadTestUtil.h"
#include "zvd_fileUtils.h"
#include "zvd_zvpParse.h"
#include <gtest/gtest.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <zvd_zvpMaker.h>
#include <libtorrent/torrent_status.hpp>
#include <functional>
#include <signal.h>
#include <sys/wait.h>

namespace lt = libtorrent;
using zvdtest::LineHost;
using zvdtest::LogCapture;
using zvdtest::TempDir;
using zvdtest::wait_for;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace
{
const int64_t A_TIME = 1600000000, B_TIME = 1700000000;

// Version A below src/game (manifest A.zvp), version B below srcB/game (manifest B.zvp): sub/b.bin has other
// bytes, a.bin the same bytes with a newer time, c.bin is the same in both. dst holds an install of A.
struct Versions
{
  TempDir d;
  Files a = {{"a.bin", zvdtest::pattern_bytes(40000, 1)}, {"sub/b.bin", zvdtest::pattern_bytes(30000, 2)},
    {"c.bin", zvdtest::pattern_bytes(7, 3)}};
  Files b = {a[0], {"sub/b.bin", zvdtest::pattern_bytes(30000, 9)}, a[2]};
  std::shared_ptr<lt::torrent_info> tiB;
  std::unique_ptr<zvdtest::PlainSeed> seed; // of version B

  bool startSeed()
  {
    seed = std::make_unique<zvdtest::PlainSeed>(tiB, d / "srcB");
    return wait_for([&] { return seed->handle.status().is_seeding; }, 10);
  }

  bool make()
  {
    return version("src/game", a, {A_TIME, A_TIME, A_TIME}, "A.zvp") &&
           version("srcB/game", b, {B_TIME, B_TIME, A_TIME}, "B.zvp") && install("dst", "src/game", a);
  }
  bool version(const std::string &folder, const Files &files, const std::vector<int64_t> &times, const char *zvp)
  {
    for (size_t i = 0; i < files.size(); ++i)
    {
      d.write(folder + "/" + files[i].first, files[i].second);
      ZvFs::setFileTime(ZvPath(d / (folder + "/" + files[i].first)), times[i]);
    }
    ZvdZvpMakeOptions o;
    o.project = "game";
    zv::string why;
    if (!zvd_make_zvp_file(ZvPath(d / folder), o, ZvPath(d / zvp), why))
      return ADD_FAILURE() << why, false;
    const std::string bytes = d.read(zvp);
    tiB = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
    return true;
  }
  // A copy of a version's files with their times and its manifest.
  bool install(const std::string &folder, const std::string &from, const Files &files)
  {
    for (const auto &f : files)
    {
      d.write(folder + "/" + f.first, f.second);
      ZvFs::setFileTime(ZvPath(d / (folder + "/" + f.first)), ZvFs::getFileTime(ZvPath(d / (from + "/" + f.first))));
    }
    d.write(folder + "/game.zvp", d.read(from == "src/game" ? "A.zvp" : "B.zvp"));
    return true;
  }
  // B becomes the install's manifest, A its older one.
  bool newManifest()
  {
    const std::string bytes = d.read("B.zvp");
    return zvd_save_new_zvp(ZvPath(d / "dst/game.zvp"), zv::bytes(bytes.begin(), bytes.end()));
  }
  void expectB(const std::string &folder = "dst") const
  {
    for (const auto &f : b)
      EXPECT_TRUE(d.read(folder + "/" + f.first) == f.second) << f.first << " differs";
  }
};

struct UpdateRun
{
  LineHost host;
  ZvdLoader *loader = zvdtest::local_loader();
  IZovix2DownloaderProject *project = nullptr;
  ~UpdateRun()
  {
    if (project)
      project->stop();
    loader->free();
  }
  // The project over dst, with the version's seed as its peer when one runs.
  bool open(const Versions &v)
  {
    if (v.seed)
      loader->addPeer("127.0.0.1", v.seed->port());
    project = loader->registerProject("game", (v.d / "dst").c_str(), &host);
    return project != nullptr;
  }
  bool seeding() { return project->getState() == ZV2_STATE_SEEDING && host.has("onDownloadDone"); }
};
} // namespace

TEST(ZvdUpdate, OnlyTheChangedFileIsHashedAndFetched)
{
  Versions v;
  ASSERT_TRUE(v.make());
  ASSERT_TRUE(v.newManifest());
  ASSERT_TRUE(v.startSeed());
  LogCapture log;
  UpdateRun r;
  ASSERT_TRUE(r.open(v));
  r.project->update();
  ASSERT_TRUE(wait_for([&] { return r.seeding(); }, 60)) << log.all();
  v.expectB();
  EXPECT_TRUE(log.has("Creating resume info for updated files...")) << log.all();
  EXPECT_TRUE(log.has("File to update due to hash changed: " + v.d / "dst/sub/b.bin")) << log.all();
  EXPECT_TRUE(log.has("Checking 1 of 3 files...")) << log.all();
  EXPECT_TRUE(log.has("Calculated resume info for updated files")) << log.all();
  // a.bin held the older manifest's time: it got the new one and was not hashed.
  EXPECT_EQ(ZvFs::getFileTime(ZvPath(v.d / "dst/a.bin")), B_TIME);
  EXPECT_TRUE(r.host.inOrder({"onProjectState 1 0", "onProgress 0.00"}));
  // Only the pieces of sub/b.bin (two of 16 KiB) came from the peer.
  ASSERT_TRUE(wait_for([&] { return v.seed->handle.status().total_payload_upload > 0; }, 10));
  EXPECT_LE(v.seed->handle.status().total_payload_upload, 2 * 16384);
  // The update list goes with the completed torrent.
  EXPECT_FALSE(zvd_update_file_exists(ZvPath(v.d / "dst/game.zvp")));
}

TEST(ZvdUpdate, FallbacksLogTheirReasonAndTheUpdateStillEndsWhole)
{
  struct Case
  {
    const char *name;
    std::function<void(Versions &, UpdateRun &)> prepare;
    std::function<std::string(const Versions &)> line; // expected in the log
    bool fastPath;                                      // else the full check runs
    const char *checking;
  };
  const std::vector<Case> cases = {
    {"no older manifest", [](Versions &v, UpdateRun &) { v.d.write("dst/game.zvp", v.d.read("B.zvp")); },
      [](const Versions &) { return std::string("Checking 3 of 3 files..."); }, false, "Checking 3 of 3 files..."},
    {"update list of an interrupted run",
      [](Versions &v, UpdateRun &) {
        ASSERT_TRUE(v.newManifest());
        ZvdStrings list(zv::string_vector{"a.bin"});
        ASSERT_TRUE(zvd_save_file_list(ZvPath(v.d / "dst/game.zvp"), list));
      },
      [](const Versions &) { return std::string("Already updating, fast update skipped, full files check must be performed"); },
      false, "Checking 3 of 3 files..."},
    {"size mismatch",
      [](Versions &v, UpdateRun &) {
        ASSERT_TRUE(v.newManifest());
        v.d.write("dst/c.bin", v.b[2].second + "x");
      },
      [](const Versions &) { return std::string("File c.bin size mismatch (8 instead of 7), full files check must be performed"); },
      false, "Checking 3 of 3 files..."},
    {"time of neither manifest",
      [](Versions &v, UpdateRun &) {
        ASSERT_TRUE(v.newManifest());
        ZvFs::setFileTime(ZvPath(v.d / "dst/c.bin"), A_TIME - 1000);
      },
      [](const Versions &v) { return "File to update due to time mismatch: " + v.d / "dst/c.bin"; }, true,
      "Checking 2 of 3 files..."},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Versions v;
    ASSERT_TRUE(v.make());
    ASSERT_TRUE(v.startSeed());
    LogCapture log;
    UpdateRun r;
    ASSERT_TRUE(r.open(v));
    c.prepare(v, r);
    r.project->update();
    ASSERT_TRUE(wait_for([&] { return r.seeding(); }, 60)) << log.all();
    v.expectB();
    EXPECT_TRUE(log.has(c.line(v))) << log.all();
    EXPECT_TRUE(log.has(c.checking)) << log.all();
    EXPECT_EQ(log.has("Calculated resume info for updated files"), c.fastPath) << log.all();
    EXPECT_EQ(log.has("Creating resume info for updated files..."), std::string(c.name) != "no older manifest" &&
                                                                       std::string(c.name).find("interrupted") == std::string::npos)
      << log.all();
  }
}

TEST(ZvdUpdate, AFileAnotherInstallHoldsIsCopiedInsteadOfFetched)
{
  Versions v;
  ASSERT_TRUE(v.make());
  ASSERT_TRUE(v.install("inst", "srcB/game", v.b));
  ASSERT_TRUE(v.newManifest());
  LogCapture log;
  UpdateRun r;
  LineHost other;
  ASSERT_NE(r.loader->registerProject("game", (v.d / "inst").c_str(), &other), nullptr);
  ASSERT_TRUE(r.open(v));
  ASSERT_TRUE(wait_for([&] { return r.loader->getInstallDb().getDbSize() > 0; }, 10));
  // No peer at all: the one changed file comes from the other installation.
  r.project->update();
  ASSERT_TRUE(wait_for([&] { return r.seeding(); }, 60)) << log.all();
  v.expectB();
  EXPECT_TRUE(r.host.inOrder({"onProjectState 1 0", "onProgress 0.00", "onProjectState 3 1", "onProgress 100.00",
    "onProjectState 1 3", "onProgress 0.00"}))
    << log.all();
  EXPECT_TRUE(log.has("Copied " + v.d / "inst/sub/b.bin")) << log.all();
  // Nothing was left to fetch, so the list written at the start was not rewritten.
  EXPECT_FALSE(log.has("files to update")) << log.all();
}

TEST(ZvdUpdate, TheTestHostUpdatesWithTheNewManifestOnTheCommandLine)
{
  Versions v;
  ASSERT_TRUE(v.make());
  ASSERT_TRUE(v.startSeed());
  const std::string cmd = "'" ZVD_HOST_PATH "' --save-zvp '" + v.d / "B.zvp" + "' --add-peer 127.0.0.1 " +
                          std::to_string(v.seed->port()) + " --until onProjectState:6 --linger 0.2 --timeout 60 update game '" +
                          v.d / "dst" + "' >'" + v.d / "out" + "' 2>'" + v.d / "err" + "'";
  const int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << v.d.read("err");
  v.expectB();
  const std::string err = v.d.read("err");
  EXPECT_NE(err.find("Calculated resume info for updated files"), std::string::npos) << err;
  EXPECT_NE(err.find("Checking 1 of 3 files..."), std::string::npos) << err;
  EXPECT_EQ(v.d.read("dst/game_old.zvp"), v.d.read("A.zvp"));
}

TEST(ZvdUpdate, AfterADownloadInTheSameRunAddedAndResizedFilesLeaveTheCache)
{
  // Version A downloaded, then B in the same project: b.bin grows, c.bin shrinks, d/new.bin is added. One peer
  // seeds both (the session keeps one connection to an address).
  TempDir d;
  const Files a = {{"a.bin", zvdtest::pattern_bytes(40000, 1)}, {"b.bin", zvdtest::pattern_bytes(30000, 2)},
    {"c.bin", zvdtest::pattern_bytes(50000, 3)}};
  const Files b = {a[0], {"b.bin", zvdtest::pattern_bytes(70000, 2)}, {"c.bin", zvdtest::pattern_bytes(9000, 3)},
    {"d/new.bin", zvdtest::pattern_bytes(25000, 4)}};
  ZvdZvp za, zb;
  auto make = [&d](const std::string &src, const Files &files, const char *zvp, ZvdZvp &model) {
    for (const auto &f : files)
      d.write(src + "/game/" + f.first, f.second);
    ZvdZvpMakeOptions o;
    o.project = "game";
    zv::string why;
    if (!zvd_make_zvp_file(ZvPath(d / (src + "/game")), o, ZvPath(d / zvp), why) || !zvd_parse_zvp(ZvPath(d / zvp), model, 0))
      return std::shared_ptr<lt::torrent_info>();
    const std::string bytes = d.read(zvp);
    return std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
  };
  const auto tiA = make("srcA", a, "A.zvp", za), tiB = make("srcB", b, "B.zvp", zb);
  ASSERT_TRUE(tiA && tiB);
  zvdtest::PlainSeed peer(tiA, d / "srcA");
  lt::add_torrent_params pb;
  pb.ti = tiB;
  pb.save_path = d / "srcB";
  const lt::torrent_handle hb = peer.session.add_torrent(pb);
  ASSERT_TRUE(wait_for([&] { return peer.handle.status().is_seeding && hb.status().is_seeding; }, 10));
  d.write("dst/game.zvp", d.read("A.zvp"));
  LogCapture log;
  UpdateRun r;
  r.loader->addPeer("127.0.0.1", peer.port());
  r.project = r.loader->registerProject("game", (d / "dst").c_str(), &r.host);
  ASSERT_NE(r.project, nullptr);
  r.project->setCacheFolder("game_cache");
  auto seedingAfter = [&r](long done) {
    const std::vector<std::string> lines = r.host.all();
    return r.project->getState() == ZV2_STATE_SEEDING && std::count(lines.begin(), lines.end(), "onDownloadDone") >= done;
  };
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return seedingAfter(1); }, 60)) << log.all();
  std::string why;
  ASSERT_TRUE(zvdtest::files_match_manifest(za, d / "dst", why)) << why;

  const std::string bytes = d.read("B.zvp");
  ASSERT_TRUE(zvd_save_new_zvp(ZvPath(d / "dst/game.zvp"), zv::bytes(bytes.begin(), bytes.end())));
  r.project->update();
  EXPECT_TRUE(wait_for([&] { return seedingAfter(2); }, 60)) << log.all();
  EXPECT_TRUE(zvdtest::files_match_manifest(zb, d / "dst", why)) << why << "\n" << log.all();
  const ZvPathSet left = ZvFs::findFiles(ZvPath(d / "dst/game_cache"), "*", true);
  EXPECT_TRUE(left.empty()) << left.begin()->c_str();
}

// The host killed at each step of an update, then started again as the launcher starts it (the same manifest
// saved again, the update asked again): the update ends with version B, however the kill fell. d.bin changed
// with neither its size nor its time, so only a comparison with the right older manifest finds it.
TEST(ZvdUpdate, AKillAtAnyStepOfAnUpdateIsMendedByTheNextRun)
{
  const char *const steps[] = {"older manifest stamped", "older manifest saved", "unfinished recorded",
    "new manifest saved", "update list saved", "final steps done", "files marked complete"};
  for (const char *step : steps)
  {
    SCOPED_TRACE(step);
    Versions v;
    v.a.push_back({"d.bin", zvdtest::pattern_bytes(5000, 5)});
    v.b.push_back({"d.bin", zvdtest::pattern_bytes(5000, 6)});
    ASSERT_TRUE(v.version("src/game", v.a, {A_TIME, A_TIME, A_TIME, A_TIME}, "A.zvp"));
    ASSERT_TRUE(v.version("srcB/game", v.b, {B_TIME, B_TIME, A_TIME, A_TIME}, "B.zvp"));
    ASSERT_TRUE(v.install("dst", "src/game", v.a));
    // An earlier update left its older manifest.
    v.d.write("dst/game_old.zvp", v.d.read("A.zvp"));
    ASSERT_TRUE(v.startSeed());
    const ZvPath zvp(v.d / "dst/game.zvp");
    auto host = [&](const std::string &opts) {
      const std::string cmd = "'" ZVD_HOST_PATH "' " + opts + " --save-zvp '" + v.d / "B.zvp" +
                              "' --add-peer 127.0.0.1 " + std::to_string(v.seed->port()) + " --timeout 60 update game '" +
                              v.d / "dst" + "' >>'" + v.d / "out" + "' 2>>'" + v.d / "err" + "'";
      return system(cmd.c_str());
    };
    const int killed = host("--kill-at '" + std::string(step) + "'");
    // The shell reports its child's kill as 128 + the signal.
    ASSERT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 128 + SIGKILL) << v.d.read("err");
    // Both manifests stay on disk at every step, and from the record on the folder tells an update is under way.
    EXPECT_TRUE(ZvFs::fileExists(zvp) && ZvFs::fileExists(zvd_get_old_zvp_path(zvp)));
    if (std::string(step) != "older manifest stamped" && std::string(step) != "older manifest saved")
    {
      EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_UPDATE);
    }
    const int again = host("--until onProjectState:6 --linger 0.2");
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << v.d.read("err");
    v.expectB();
    EXPECT_EQ(v.d.read("dst/game_old.zvp"), v.d.read("A.zvp"));
    EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_NONE);
    EXPECT_EQ(system(("'" ZVD_HOST_PATH "' check game '" + v.d / "dst" + "' >/dev/null 2>&1").c_str()), 0);
  }
}

TEST(ZvdUpdate, SavingTheCurrentManifestAgainChangesNothing)
{
  Versions v;
  ASSERT_TRUE(v.make());
  ASSERT_TRUE(v.newManifest());
  const ZvPath zvp(v.d / "dst/game.zvp");
  LogCapture log;
  ASSERT_TRUE(v.newManifest());
  EXPECT_TRUE(log.has("File " + v.d / "dst/game.zvp is unchanged")) << log.all();
  EXPECT_EQ(v.d.read("dst/game.zvp"), v.d.read("B.zvp"));
  EXPECT_EQ(v.d.read("dst/game_old.zvp"), v.d.read("A.zvp"));
  EXPECT_TRUE(ZvFs::findFiles(ZvPath(v.d / "dst"), "game_old.zvp.*", false).empty());
  EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_UPDATE);
}

// What the record beside the manifest tells a host after a restart, from each way a folder can be left.
TEST(ZvdUpdate, TheRecordTellsAnUnfinishedInstallFromAnUnfinishedUpdate)
{
  struct Case
  {
    const char *what;
    std::function<void(Versions &)> prepare;
    int unfinished;
  };
  auto save = [](Versions &v, const char *zvp) {
    const std::string bytes = v.d.read(zvp);
    ASSERT_TRUE(zvd_save_new_zvp(ZvPath(v.d / "dst/game.zvp"), zv::bytes(bytes.begin(), bytes.end())));
  };
  const std::vector<Case> cases = {
    {"an installed game", [](Versions &) {}, ZV2_UNFINISHED_NONE},
    {"a first manifest saved", [&](Versions &v) {
       ZvFs::removeTree(ZvPath(v.d / "dst"), true);
       save(v, "A.zvp");
     }, ZV2_UNFINISHED_INSTALL},
    {"a new manifest over an install", [&](Versions &v) { save(v, "B.zvp"); }, ZV2_UNFINISHED_UPDATE},
    {"a new manifest over an unfinished install", [&](Versions &v) {
       ZvFs::removeTree(ZvPath(v.d / "dst"), true);
       save(v, "A.zvp");
       save(v, "B.zvp");
     }, ZV2_UNFINISHED_INSTALL},
    {"an update list of an older run alone", [](Versions &v) {
       ZvdStrings list(zv::string_vector{"a.bin"});
       ASSERT_TRUE(zvd_save_file_list(ZvPath(v.d / "dst/game.zvp"), list));
     }, ZV2_UNFINISHED_UPDATE},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Versions v;
    ASSERT_TRUE(v.make());
    c.prepare(v);
    EXPECT_EQ(zovix2_unfinished_action((v.d / "dst/game.zvp").c_str()), c.unfinished);
  }
  EXPECT_EQ(zovix2_unfinished_action(nullptr), ZV2_UNFINISHED_NONE);
}

// A kill during a first install leaves the record: the restart knows it was an install, and its end removes it.
TEST(ZvdUpdate, AKilledInstallIsToldAsOneAndEndsWhole)
{
  Versions v;
  ASSERT_TRUE(v.make());
  ZvFs::removeTree(ZvPath(v.d / "dst"), true);
  ASSERT_TRUE(v.startSeed());
  const ZvPath zvp(v.d / "dst/game.zvp");
  auto host = [&](const std::string &opts) {
    const std::string cmd = "'" ZVD_HOST_PATH "' " + opts + " --save-zvp '" + v.d / "B.zvp" + "' --add-peer 127.0.0.1 " +
                            std::to_string(v.seed->port()) + " --timeout 60 update game '" + v.d / "dst" + "' >>'" +
                            v.d / "out" + "' 2>>'" + v.d / "err" + "'";
    return system(cmd.c_str());
  };
  const int killed = host("--kill-at 'files marked complete'");
  ASSERT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 128 + SIGKILL) << v.d.read("err");
  EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_INSTALL);
  const int again = host("--until onProjectState:6 --linger 0.2");
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << v.d.read("err");
  v.expectB();
  EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_NONE);
}

// A new manifest over an update left unfinished keeps the older manifest the disk may still hold; over a repair
// left unfinished (the current manifest's files) the current one becomes the older one.
TEST(ZvdUpdate, AnUnfinishedUpdateKeepsItsOlderManifestARepairDoesNot)
{
  struct Case
  {
    const char *what;
    int record;
    const char *older; // what game_old.zvp holds after B is saved
  };
  const Case cases[] = {
    {"update", ZV2_UNFINISHED_UPDATE, "C.zvp"},
    {"repair", ZVD_UNFINISHED_REPAIR, "A.zvp"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Versions v;
    ASSERT_TRUE(v.make());
    // C stands for the version the unfinished update came from.
    v.d.write("C.zvp", v.d.read("A.zvp") + " ");
    v.d.write("dst/game_old.zvp", v.d.read("C.zvp"));
    const ZvPath zvp(v.d / "dst/game.zvp");
    ASSERT_TRUE(zvd_save_unfinished(zvp, c.record));
    EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_UPDATE);
    ASSERT_TRUE(v.newManifest());
    EXPECT_EQ(v.d.read("dst/game.zvp"), v.d.read("B.zvp"));
    EXPECT_EQ(v.d.read("dst/game_old.zvp"), v.d.read(c.older));
    EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_UPDATE);
  }
}
