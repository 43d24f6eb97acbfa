/*
 * Exercises the download action end to end with gtest, against plain libtorrent seeds on the
 * loopback address. A Game turns generated files into a manifest, places a copy of it under dst
 * and can seed the same torrent; open() then hands the seed's port to the loader and registers dst
 * as a project. A test sets packs, masks or trackers on that project before it starts the action,
 * waits for host callbacks, states or log lines because the work runs in the background, and then
 * compares the folder with the source bytes. Some tests build a ZvdProject::Download themselves
 * and call its steps directly. make() has to come before startSeed() and open(), and startSeed()
 * before open() if the seed is to be a peer.
 */
#include "zvd_downloadTestUtil.h"
#include "zvd_download.h"
#include "zvd_fileUtils.h"
#include <gtest/gtest.h>
#include <zvd_ltSeed.h>
#include <zvd_testUtil.h>
#include <zvd_testZip.h>
#include <zvd_zvpMaker.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <iterator>
#include <sys/wait.h>

namespace lt = libtorrent;
using zvdtest::Downloaded;
using zvdtest::LogCapture;
using zvdtest::TempDir;
using zvdtest::wait_for;

namespace
{
// A game below dir/src/game made a manifest dir/game.zvp with the options (project "game"), copied to
// dir/dst/game.zvp, and a plain libtorrent session seeding it.
struct Game
{
  // Declared first and so destroyed last: the seed, which serves from d/src, is gone before the
  // folder object is.
  TempDir d;
  // Null until make() succeeds. Tests also take the expected info-hash and piece count from it.
  std::shared_ptr<lt::torrent_info> ti;
  // Stays null in tests that want no peer; open() looks at it to decide whether to add one.
  std::unique_ptr<zvdtest::PlainSeed> seed;

  // Writes the files, builds the manifest from the folder and reads it back as raw bytes, so that
  // libtorrent and the project under dst get the identical torrent. The options are taken by value
  // because the project name is overwritten here; the caller's copy keeps its own. It returns a
  // bool and uses ADD_FAILURE because gtest's ASSERT macros work only in functions returning void.
  bool make(const std::vector<std::pair<std::string, std::string>> &files, ZvdZvpMakeOptions o = {})
  {
    for (const auto &f : files)
      d.write("src/game/" + f.first, f.second);
    o.project = "game";
    zv::string why;
    if (!zvd_make_zvp_file(ZvPath(d / "src/game"), o, ZvPath(d / "game.zvp"), why))
    {
      ADD_FAILURE() << why;
      return false;
    }
    const std::string bytes = d.read("game.zvp");
    ti = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
    d.write("dst/game.zvp", bytes);
    return true;
  }
  // Needs ti from make(). The wait lets the seed finish its own start, so a test does not begin
  // before there is something to download from.
  bool startSeed()
  {
    // The save path is the parent of the game folder: the torrent's paths begin with "game", so
    // its files are found under src/game.
    seed = std::make_unique<zvdtest::PlainSeed>(ti, d / "src");
    return wait_for([&] { return seed->handle.status().is_seeding; }, 10);
  }
  // A project over dst in the run's loader, with the seed as its peer when one runs.
  void open(Downloaded &r, const std::string &folder = "dst")
  {
    // Peers belong to the loader and not to a project, so the address can be given before the
    // project exists.
    if (seed)
      r.loader->addPeer("127.0.0.1", seed->port());
    r.project = r.loader->registerProject("game", (d / folder).c_str(), &r.host);
    ASSERT_NE(r.project, nullptr);
  }
  // Compares only the listed files; extra ones in the folder go unnoticed. It goes on after a
  // mismatch so that one run reports each differing file.
  bool same(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files) const
  {
    bool ok = true;
    for (const auto &f : files)
      if (d.read(folder + "/" + f.first) != f.second)
      {
        ADD_FAILURE() << f.first << " differs";
        ok = false;
      }
    return ok;
  }
};

// Sizes that leave a.txt and hd/t1.bin short of a piece boundary, so a pad follows each of them in
// the torrent; hd/t2.bin is last and has none. That makes five torrent entries for three files.
std::vector<std::pair<std::string, std::string>> sample_files()
{
  return {{"a.txt", zvdtest::pattern_bytes(20000, 1)}, {"hd/t1.bin", zvdtest::pattern_bytes(30000, 2)},
    {"hd/t2.bin", zvdtest::pattern_bytes(7, 3)}};
}

// The sample files and the archive bin/pack.zip (one entry, u/in.txt) tagged "bin", made into the game.
bool make_with_archive(Game &g, std::vector<std::pair<std::string, std::string>> &files, ZvdZvpMakeOptions o = {})
{
  // Added to the caller's tags rather than replacing them, so a test can combine the archive with
  // a pack.
  o.tags.push_back({"bin", "", "bin/*.zip"});
  if (!ZvFs::createTree(ZvPath(g.d / "src/game/bin")))
    return false;
  if (!zvd_test_write_zip(ZvPath(g.d / "src/game/bin/pack.zip"), {{"u/in.txt", "unpacked"}}))
    return false;
  files = sample_files();
  // The archive's bytes are read back into the list, so make() writes the same bytes again and
  // same() later compares the archive like the other files.
  files.push_back({"bin/pack.zip", g.d.read("src/game/bin/pack.zip")});
  return g.make(files, o);
}

// An installation of the game in dir/folder: the source's files with their times, and its manifest.
void install_copy(Game &g, const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files)
{
  // The time is set after the write because writing changes it. The fast check goes by size and
  // time, so without the source's times the copy would not pass as a good installation.
  for (const auto &f : files)
  {
    g.d.write(folder + "/" + f.first, f.second);
    ZvFs::setFileTime(ZvPath(g.d / (folder + "/" + f.first)), ZvFs::getFileTime(ZvPath(g.d / ("src/game/" + f.first))));
  }
  g.d.write(folder + "/game.zvp", g.d.read("game.zvp"));
}

// Runs the host program in a process of its own and gives its exit code, or -1 when it did not
// exit normally, for example when a signal killed it. The arguments go through the shell, so
// callers quote their paths.
int run_host(const std::string &args)
{
  const int status = system(("'" ZVD_HOST_PATH "' " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(DownloadFlow, WithoutACacheFolderFilesAndPacksCompleteDuringTheRunAndTheFastCheckAgrees)
{
  Game g;
  ZvdZvpMakeOptions o;
  o.version = "3.2";
  // The tag pack_hd makes a pack that the API knows as "hd". It covers hd/t1.bin and hd/t2.bin;
  // a.txt stays outside it.
  o.tags = {{"pack_hd", "", "hd/*"}};
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files, o));
  ASSERT_TRUE(g.startSeed());
  // Writing a placeholder is how the packs folder comes to exist before the run.
  g.d.write("packs/.keep", "");
  // Declared before the loader, here and in the other tests, so that it still captures while the
  // loader shuts down.
  LogCapture log;
  {
    // The inner scope ends the run before the host process opens the same folder below.
    Downloaded r;
    g.open(r);
    r.project->setPacksFolder((g.d / "packs").c_str());
    r.project->enableAllPacks();
    r.project->download();
    // Both conditions are needed: the pack's callback and the end of the download are separate
    // reports, and the checks below rely on both.
    ASSERT_TRUE(wait_for([&] { return r.host.done.load() && r.host.has("onPackComplete \"hd\""); }, 30)) << log.all();
    // One from outside the pack and two from inside it.
    EXPECT_EQ(r.host.filesComplete.load(), 3);
    EXPECT_TRUE(log.has("Pack hd complete"));
    EXPECT_TRUE(log.has("File hd/t2.bin complete"));
    // The pack's version file holds the manifest's version as set in the options.
    EXPECT_EQ(g.d.read("packs/hd.ver"), "3.2");
    EXPECT_TRUE(g.same("dst", files));
  }
  // Every file carries the manifest's time: the fast check in "check" mode finds nothing broken.
  EXPECT_EQ(run_host("check game '" + g.d / "dst" + "'"), 0);
}

// Covers the fallback after a record passes the project's own check and is then refused by the
// storage. The torrent has to be started again with a record made by hashing the files, and the
// download must still finish.
TEST(DownloadFlow, ARecordTheStorageRefusesRestartsTheTorrentWithAFullCheck)
{
  Game g;
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  // It decodes and names this torrent, but lists no files.
  lt::entry record(lt::entry::dictionary_t);
  record["file-format"] = "libtorrent resume file";
  record["file-version"] = 1;
  // The hash has to be this torrent's own, or the record would be turned down earlier, on reading,
  // and the restart would never be reached.
  record["info-hash"] = g.ti->info_hashes().v1.to_string();
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), record);
  g.d.write("dst/game.zvp.resume", std::string(bytes.begin(), bytes.end()));
  // Guards the setup: if the loader looked for its record elsewhere, the one written above would
  // be ignored and the test would prove nothing.
  ASSERT_EQ(zvd_get_resume_file_path(ZvPath(g.d / "dst/game.zvp")).str(), g.d / "dst/game.zvp.resume");
  LogCapture log;
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 30)) << log.all();
  EXPECT_FALSE(log.has("Resume data used"));
  EXPECT_TRUE(log.has("Resume info rejected due to"));
  EXPECT_TRUE(log.has("Restarting torrent due to resume info fail"));
  // All three sample files were hashed, though none of them exists in dst yet.
  EXPECT_TRUE(log.has("Resume info with 3 manually checked files used"));
  EXPECT_TRUE(g.same("dst", files));
  EXPECT_EQ(r.host.error.load(), -1);
}

TEST(DownloadFlow, AResumeFileThatDoesNotDecodeLeadsToTheFullCheck)
{
  Game g;
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  // It starts like real bencode: d opens a dictionary and 4:this is its first key, but no value
  // can begin with the space that follows. The file is therefore present and readable, and fails
  // only in decoding.
  g.d.write("dst/game.zvp.resume", "d4:this is not bencode");
  // One file already there and good: only the others are fetched.
  g.d.write("dst/a.txt", files[0].second);
  LogCapture log;
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 30)) << log.all();
  EXPECT_TRUE(log.has("Couldn't decode resume info from " + g.d / "dst/game.zvp.resume"));
  EXPECT_FALSE(log.has("Resume data used"));
  // The hash check decides for each file: the two missing ones are updated, while a.txt is
  // accepted as it is.
  EXPECT_TRUE(log.has("Update file hd/t1.bin"));
  EXPECT_FALSE(log.has("Update file a.txt"));
  EXPECT_TRUE(log.has("File a.txt checked"));
  EXPECT_TRUE(g.same("dst", files));
}

// No seed is started, so the download can only finish if the files on disk are accepted as they
// stand.
TEST(DownloadFlow, AFastCheckThatFoundNothingBrokenHashesNothing)
{
  Game g;
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files));
  install_copy(g, "dst", files);
  LogCapture log;
  Downloaded r;
  g.open(r);
  // The order matters: the download takes over the verdict of this check, so it has to be finished
  // before download() is called.
  r.project->checkFilesFast();
  ASSERT_TRUE(wait_for([&] { return r.host.has("onFilesCheckDone"); }, 10)) << log.all();
  r.project->download();
  // Complete at its start, the download still ends with its final steps.
  ASSERT_TRUE(wait_for([&] { return r.host.done.load() && r.project->getState() == ZV2_STATE_SEEDING; }, 20))
    << log.all();
  // Zero because the fast check covered the three files and found them good, which leaves nothing
  // to hash.
  EXPECT_TRUE(log.has("Resume info with 0 manually checked files used"));
  EXPECT_FALSE(log.has(" of 3 files..."));
}

TEST(DownloadFlow, TheResumeFileIsCheckedAgainstTheFilesOfInterest)
{
  Game g;
  ASSERT_TRUE(g.make(sample_files()));
  Downloaded r;
  g.open(r);
  ZvdProject &project = *static_cast<ZvdProject *>(r.project);
  // Built on the stack and never given to the project as an action, so getResumeInfo() can be
  // called again and again without a running download. init() has to succeed first.
  ZvdProject::Download d(project, false);
  ASSERT_TRUE(d.init());
  const std::string hash = g.ti->info_hashes().v1.to_string();
  struct Case
  {
    // Names the case in failure messages.
    const char *what;
    // Edits a record that would be accepted, so each case differs from a good one in a single
    // point.
    std::function<void(lt::entry &)> change;
    bool used;
    // Part of the log line expected with a refusal; empty means the log is not looked at.
    std::string line;
  };
  // The indexes count torrent entries, pads included, so hd/t1.bin is entry 2 and not 1. The extra
  // path makes six paths against five priorities. A path the manifest does not know is no reason
  // to refuse the record. The foreign hash has the right length of 20 bytes, so it is refused for
  // naming another torrent and not for its form.
  const std::vector<Case> cases = {
    {"as saved", [](lt::entry &) {}, true, ""},
    {"one more path than priorities", [](lt::entry &e) { e["mapped_files"].list().emplace_back("dst/x.bin"); }, false,
      "Wrong resume: file priority and path arrays size mismatch"},
    {"a wanted file skipped", [](lt::entry &e) { e["file_priority"].list()[2] = 0; }, false,
      "File hd/t1.bin resume info priority mismatch (download vs skip in resume)"},
    {"paths the manifest lacks", [](lt::entry &e) { e["mapped_files"].list()[0] = "dst/none.bin"; }, true, ""},
    {"another torrent", [](lt::entry &e) { e["info-hash"] = std::string(20, 'x'); }, false,
      "Couldn't decode resume info from"},
    {"not a dictionary", [](lt::entry &e) { e = lt::entry(lt::entry::list_t); }, false,
      "Couldn't decode resume info from"},
  };
  for (const Case &c : cases)
  {
    lt::entry e(lt::entry::dictionary_t);
    e["file-format"] = "libtorrent resume file";
    e["file-version"] = 1;
    e["info-hash"] = hash;
    // Wrong on purpose: the accepted cases below check that getResumeInfo() has replaced it with
    // the real folder.
    e["save_path"] = "/elsewhere";
    // a.txt, its pad, hd/t1.bin, its pad, hd/t2.bin
    e["mapped_files"] = lt::entry::list_type{lt::entry("dst/a.txt"), lt::entry("dst/.pad/1"), lt::entry("dst/hd/t1.bin"),
      lt::entry("dst/.pad/2"), lt::entry("dst/hd/t2.bin")};
    // Parallel to the paths above, one number for each entry: 1 for a wanted file and 0 for a pad.
    e["file_priority"] = lt::entry::list_type{lt::entry(1), lt::entry(0), lt::entry(1), lt::entry(0), lt::entry(1)};
    c.change(e);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), e);
    g.d.write("dst/game.zvp.resume", std::string(bytes.begin(), bytes.end()));
    // A new capture for each case, so a line logged by an earlier one cannot satisfy this one.
    LogCapture log;
    zv::bytes out;
    EXPECT_EQ(d.getResumeInfo(out), c.used) << c.what;
    if (!c.line.empty())
    {
      EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.all();
    }
    if (c.used)
    {
      // The save path is the torrent's, as the start sets it.
      lt::error_code ec;
      // The decoded node points into the buffer instead of copying it, so out has to stay
      // unchanged while n is read.
      const lt::bdecode_node n = lt::bdecode(lt::span<char const>(out.data(), long(out.size())), ec);
      EXPECT_EQ(std::string(n.dict_find_string_value("save_path")), g.d.path) << c.what;
    }
  }
  // Having no resume file is an ordinary situation: the result is false and, unlike with a bad
  // record, nothing is logged.
  ZvFs::removeFile(ZvPath(g.d / "dst/game.zvp.resume"));
  LogCapture log;
  zv::bytes out;
  EXPECT_FALSE(d.getResumeInfo(out));
  EXPECT_EQ(log.all(), "");
}

// Sets up strays, kept files and links side by side, because the clean-up has to tell them apart
// by three rules: the masks, the ignore masks and what the manifest or its archives hold.
TEST(DownloadFlow, TheCleanupMovesWhatTheMasksSelectAndTheManifestDoesNotKeep)
{
  Game g;
  ZvdZvpMakeOptions o;
  o.tags = {{"bin", "", "bin/*.zip"}};
  TempDir outside;
  outside.write("precious.tmp", "mine");
  ASSERT_TRUE(ZvFs::createTree(ZvPath(g.d / "src/game/bin")));
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(g.d / "src/game/bin/pack.zip"),
    {{"unpacked/u.tmp", "from the archive"}, {"unpacked/v.dat", "more"}}));
  auto files = sample_files();
  // Matches the clean-up mask but is listed in the manifest, so it has to survive, while
  // keep/y.tmp in the same folder goes.
  files.push_back({"keep/x.tmp", "kept by the manifest"});
  ASSERT_TRUE(g.make(files, o));
  ASSERT_TRUE(g.startSeed());
  g.d.write("dst/old.tmp", "stray");
  g.d.write("dst/ignored.tmp", "stays");
  g.d.write("dst/keep/y.tmp", "stray too");
  // The folder's own name matches the mask, so it is removed whole even though z.bin would not
  // match by itself.
  g.d.write("dst/junk.tmp/z.bin", "a whole folder");
  // One link to a file and one to a folder, both leading out of the game. Following either would
  // touch data that is not the game's.
  ASSERT_EQ(symlink((outside / "precious.tmp").c_str(), (g.d / "dst/link.tmp").c_str()), 0);
  ASSERT_EQ(symlink(outside.path.c_str(), (g.d / "dst/outside.tmp").c_str()), 0);
  LogCapture log;
  Downloaded r;
  g.open(r);
  // The masks are set before download() because the clean-up is one of that action's final steps.
  r.project->addCleanupMask("*.tmp");
  r.project->addCleanupIgnoreMask("ignored*");
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 30)) << log.all();
  EXPECT_TRUE(g.same("dst", files));
  // The archive is unpacked and what it holds is kept.
  EXPECT_EQ(g.d.read("dst/bin/unpacked/u.tmp"), "from the archive");
  EXPECT_EQ(g.d.read("dst/bin/unpacked/v.dat"), "more");
  // The final steps walk the archive for the files outside packs, for the torrent and for the clean-up: the
  // host hears of each entry once.
  for (const std::string entry : {"unpacked/u.tmp", "unpacked/v.dat"})
  {
    // Only the start of the line is compared: the full path, the entry's name and the space after
    // it. What the callback adds behind that is left open.
    const std::string line = "onFileUnpack \"" + g.d / ("dst/bin/" + entry) + "\" \"" + entry + "\" ";
    // The loader's threads may still add lines to the host, so the list is read under its mutex.
    std::lock_guard<std::mutex> lock(r.host.mutex);
    EXPECT_EQ(std::count_if(r.host.lines.begin(), r.host.lines.end(),
                [&](const std::string &l) { return l.rfind(line, 0) == 0; }),
      1)
      << line;
  }
  EXPECT_FALSE(g.d.exists("dst/old.tmp"));
  EXPECT_FALSE(g.d.exists("dst/keep/y.tmp"));
  EXPECT_FALSE(g.d.exists("dst/junk.tmp"));
  EXPECT_TRUE(log.has("Obsolete folder " + g.d / "dst/junk.tmp removed"));
  EXPECT_EQ(g.d.read("dst/ignored.tmp"), "stays");
  // Links are moved as links: what they lead to stays where it is.
  EXPECT_FALSE(g.d.exists("dst/link.tmp"));
  EXPECT_FALSE(g.d.exists("dst/outside.tmp"));
  EXPECT_EQ(outside.read("precious.tmp"), "mine");
  const ZvPathSet moved = ZvFs::findFilesNoFollow(ZvPath(g.d / "dst/.obsolete"), "*", true);
  // The five are old.tmp, keep/y.tmp, junk.tmp/z.bin and the links link.tmp and outside.tmp. The
  // search does not follow links, so outside.tmp counts as itself and not as the folder it leads
  // to.
  EXPECT_EQ(moved.size(), 5u) << log.all();
}

namespace
{
// The seed sends at most this many bytes a second, loopback included, until lifted.
void throttle(zvdtest::PlainSeed &seed, int bytesPerSecond)
{
  // Loopback peers fall in the local peer class, which has no limit of its own by default.
  for (const lt::peer_class_t c : {lt::session::global_peer_class_id, lt::session::local_peer_class_id})
  {
    // The class is read, changed and set back, so its other settings stay as they were.
    lt::peer_class_info info = seed.session.get_peer_class(c);
    // libtorrent takes 0 as no limit, which is how the tests lift the throttle again.
    info.upload_limit = bytesPerSecond;
    seed.session.set_peer_class(c, info);
  }
}

// Every seed of a test is on 127.0.0.1: the session must keep a connection to each, as it would of two hosts.
void several_local_peers(Downloaded &r)
{
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // Only what the pack holds is changed; the loader's other session settings stay.
  r.loader->getSession()->apply_settings(pack);
}

// Big enough to catch in progress: 1500100 bytes at 100000 a second take about 15 seconds, which
// leaves time to pause or stop in the middle.
std::vector<std::pair<std::string, std::string>> big_files()
{
  return {{"big.bin", zvdtest::pattern_bytes(1500000, 4)}, {"small.bin", zvdtest::pattern_bytes(100, 5)}};
}

} // namespace

TEST(DownloadFlow, PausedAndResumedTheDownloadCompletes)
{
  Game g;
  const auto files = big_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  throttle(*g.seed, 100000);
  Downloaded r;
  g.open(r);
  r.project->download();
  // Pausing only once the state is reached makes sure there is a transfer to pause and not a
  // check.
  ASSERT_TRUE(wait_for([&] { return r.project->getState() == ZV2_STATE_DOWNLOADING; }, 30));
  EXPECT_TRUE(r.project->pause());
  // The project's own state and the host's callback are both awaited, as one may come before the
  // other.
  ASSERT_TRUE(wait_for([&] { return r.project->isPaused() && r.host.has("onTorrentPause 1"); }, 30));
  EXPECT_FALSE(r.host.done.load());
  Zovix2DownloaderNetStatus net = {};
  EXPECT_TRUE(r.project->getNetStatus(&net));
  // Lifted before the resume so that the rest does not take its 15 seconds at the throttled rate.
  throttle(*g.seed, 0);
  EXPECT_TRUE(r.project->resume());
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 60));
  EXPECT_FALSE(r.project->isPaused());
  EXPECT_TRUE(g.same("dst", files));
}

// The first run is cut short and has to leave a resume file; the second run, with a new loader on
// the same folder, has to use it and finish.
TEST(DownloadFlow, AStopInMidDownloadReturnsAndTheNextRunResumes)
{
  Game g;
  const auto files = big_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  throttle(*g.seed, 100000);
  LogCapture log;
  {
    Downloaded r;
    g.open(r);
    r.project->download();
    ASSERT_TRUE(wait_for([&] { return r.project->getState() == ZV2_STATE_DOWNLOADING; }, 30));
    // Peers seen, pieces on the way.
    ASSERT_TRUE(wait_for([&] {
      Zovix2DownloaderNetStatus net = {};
      return r.project->getNetStatus(&net) && net.downloaded > 0;
    }, 30));
    IZovix2DownloaderPeers *peers = r.project->getPeersInfo();
    ASSERT_NE(peers, nullptr);
    EXPECT_GE(peers->count(), 1u);
    // The EXPECT above does not end the test, so the first peer is read only if there is one.
    if (peers->count())
    {
      EXPECT_STREQ(peers->at(0)->address, "127.0.0.1");
    }
    // The caller owns the list and gives it back with free(), after the last use of its entries.
    peers->free();
    r.project->stop();
    // A hang guard only: the stop returns on its own.
    ASSERT_TRUE(wait_for([&] { return r.host.has("onActionTerminated"); }, 60)) << log.all();
    EXPECT_FALSE(r.host.done.load());
    // With the action gone there is no torrent to ask, and the result is null and not an empty
    // list.
    EXPECT_EQ(r.project->getPeersInfo(), nullptr);
  }
  EXPECT_TRUE(log.has("Resume info has been saved into " + g.d / "dst/game.zvp.resume"));
  throttle(*g.seed, 0);
  // Without this, lines of the first run could satisfy the check for used resume data below.
  log.clear();
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 60)) << log.all();
  EXPECT_TRUE(log.has("Resume data used"));
  EXPECT_TRUE(g.same("dst", files));
}

TEST(DownloadFlow, AStopDuringTheConfirmationWaitEndsIt)
{
  Game g;
  ASSERT_TRUE(g.make(sample_files()));
  ASSERT_TRUE(g.startSeed());
  LogCapture log;
  Downloaded r;
  g.open(r);
  // Has to be set before download(): it is what makes the action stop and ask. The test never
  // confirms, so only the stop can end the wait.
  r.project->needDownloadConfirmation();
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return log.has("Waiting for download confirmation..."); }, 30));
  // The update file is already there while the action waits, so a host can read it before it
  // decides.
  EXPECT_TRUE(ZvFs::fileExists(zvd_get_update_file_path(ZvPath(g.d / "dst/game.zvp"))));
  r.project->stop();
  ASSERT_TRUE(wait_for([&] { return r.host.has("onActionTerminated"); }, 60)) << log.all();
  EXPECT_FALSE(r.host.done.load());
}

// Both projects are registered as "game" and share one loader and its peers, so only their folders
// and torrents tell them apart. The counts, 3 and 1, show that each host heard of its own files
// only.
TEST(DownloadFlow, TwoProjectsDownloadAtOnceWithoutCrossTalk)
{
  Game a, b;
  const auto filesA = sample_files();
  const std::vector<std::pair<std::string, std::string>> filesB = {{"other.bin", zvdtest::pattern_bytes(50000, 9)}};
  ASSERT_TRUE(a.make(filesA));
  ASSERT_TRUE(b.make(filesB));
  ASSERT_TRUE(a.startSeed());
  ASSERT_TRUE(b.startSeed());
  LogCapture log;
  // The second project's host outlives the loader, which ends that project's action.
  zvdtest::RecordingHost hostB;
  Downloaded r;
  // Done before either peer is added, as both seeds have the same address.
  several_local_peers(r);
  a.open(r);
  r.loader->addPeer("127.0.0.1", b.seed->port());
  IZovix2DownloaderProject *pb = r.loader->registerProject("game", (b.d / "dst").c_str(), &hostB);
  ASSERT_NE(pb, nullptr);
  r.project->download();
  pb->download();
  EXPECT_TRUE(wait_for([&] { return r.host.done.load() && hostB.done.load(); }, 60)) << log.all();
  EXPECT_TRUE(a.same("dst", filesA));
  EXPECT_TRUE(b.same("dst", filesB));
  EXPECT_EQ(r.host.filesComplete.load(), 3);
  EXPECT_EQ(hostB.filesComplete.load(), 1);
  EXPECT_EQ(r.host.error.load(), -1);
  EXPECT_EQ(hostB.error.load(), -1);
  pb->stop();
}

TEST(DownloadFlow, APeerServingACorruptedPieceDoesNotSpoilTheFiles)
{
  Game g;
  const auto files = big_files();
  ASSERT_TRUE(g.make(files));
  // A second peer whose copy of big.bin has one byte changed in its first piece.
  std::string bad = files[0].second;
  // Flipping bits keeps the file's size, so only the piece's hash can show the difference. Byte
  // 100 lies in the first piece.
  bad[100] ^= 0x55;
  g.d.write("bad/game/big.bin", bad);
  g.d.write("bad/game/small.bin", files[1].second);
  zvdtest::PlainSeed corrupt(g.ti, g.d / "bad");
  ASSERT_TRUE(g.startSeed());
  // At 300000 bytes a second the good seed alone needs about 5 seconds, so the unthrottled corrupt
  // peer has time to take part before the download is over.
  throttle(*g.seed, 300000);
  LogCapture log;
  Downloaded r;
  several_local_peers(r);
  r.loader->addPeer("127.0.0.1", corrupt.port());
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 60)) << log.all();
  EXPECT_TRUE(g.same("dst", files));
  EXPECT_EQ(r.host.error.load(), -1);
}

TEST(DownloadFlow, FilesCopiedFromAnotherInstallationCountOnlyWithTheirHash)
{
  Game g;
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(make_with_archive(g, files));
  ASSERT_TRUE(g.startSeed());
  // The other installation's a.txt has the right size and time but other bytes.
  install_copy(g, "inst", files);
  std::string wrong = files[0].second;
  // Changes one bit and keeps the size. With the time put back below, only the hash can tell this
  // file from the right one.
  wrong[7] ^= 1;
  // Read before the file is overwritten, as the write would change it.
  const int64_t t = ZvFs::getFileTime(ZvPath(g.d / "inst/a.txt"));
  g.d.write("inst/a.txt", wrong);
  ZvFs::setFileTime(ZvPath(g.d / "inst/a.txt"), t);
  LogCapture log;
  Downloaded r;
  zvdtest::RecordingHost other;
  // Registering the other folder as a project is what makes it known as a source to copy from.
  ASSERT_NE(r.loader->registerProject("game", (g.d / "inst").c_str(), &other), nullptr);
  g.open(r);
  // The installation database fills in the background. Starting earlier could find it empty, and
  // everything would come from the seed.
  ASSERT_TRUE(wait_for([&] { return r.loader->getInstallDb().getDbSize() > 0; }, 10));
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 60)) << log.all();
  EXPECT_TRUE(r.host.sawState(ZV2_STATE_COPYING));
  EXPECT_TRUE(log.has("Copied " + g.d / "inst/hd/t1.bin to " + g.d / "dst/hd/t1.bin"));
  // The refused copy of a.txt has to be fetched from the seed instead; the comparison below shows
  // that it was.
  EXPECT_TRUE(log.has("Copy " + g.d / "dst/a.txt doesn't match its hash"));
  EXPECT_TRUE(g.same("dst", files));
  EXPECT_EQ(g.d.read("dst/bin/u/in.txt"), "unpacked");
}

TEST(DownloadFlow, AnInstallationWhollyCopiedEndsUnpackedAndSeeding)
{
  Game g;
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(make_with_archive(g, files));
  install_copy(g, "inst", files);
  LogCapture log;
  Downloaded r;
  zvdtest::RecordingHost other;
  ASSERT_NE(r.loader->registerProject("game", (g.d / "inst").c_str(), &other), nullptr);
  g.open(r);
  ASSERT_TRUE(wait_for([&] { return r.loader->getInstallDb().getDbSize() > 0; }, 10));
  r.project->download();
  // No peer at all: everything comes from the other installation.
  ASSERT_TRUE(wait_for([&] { return r.host.done.load() && r.project->getState() == ZV2_STATE_SEEDING; }, 60))
    << log.all();
  EXPECT_TRUE(r.host.sawState(ZV2_STATE_COPYING));
  EXPECT_TRUE(g.same("dst", files));
  EXPECT_EQ(g.d.read("dst/bin/u/in.txt"), "unpacked");
  EXPECT_EQ(r.host.lastProgress.load(), 100.0f);
}

// A torrent that completes while the host confirms the download still ends like a download: its final steps
// (the archive unpacked, onDownloadDone) come before the first report of seeding. The host confirms once the
// peer has sent the missing file, so the torrent is complete at the action's start-state check; each path
// runs a few times, as libtorrent's downloading alert may come before that check or after it.
TEST(DownloadFlow, ATorrentCompleteAtItsStartCheckReportsSeedingOnlyAfterItsFinalSteps)
{
  Game g;
  ZvdZvpMakeOptions o;
  // Only hd/t1.bin is in the pack, so the partial download can ask for exactly that file.
  o.tags = {{"pack_hd", "", "hd/t1.bin"}};
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(make_with_archive(g, files, o));
  ASSERT_TRUE(g.startSeed());
  struct Path
  {
    const char *name;
    const char *missing; // the file the peer sends
    std::function<void(IZovix2DownloaderProject *)> start;
  };
  const std::vector<Path> paths = {
    {"update", "a.txt",
      [](IZovix2DownloaderProject *p) {
        p->enablePack("hd");
        p->update();
      }},
    {"partial download", "hd/t1.bin",
      [](IZovix2DownloaderProject *p) {
        // The array lives only for the duration of this lambda.
        const char *names[] = {"hd/t1.bin"};
        p->downloadFiles(names, 1);
      }},
    {"download", "a.txt",
      [](IZovix2DownloaderProject *p) {
        p->enablePack("hd");
        p->download();
      }},
  };
  // Three rounds over three paths give nine runs, each with its own loader and a rebuilt folder.
  for (int run = 0; run < 3; ++run)
    for (const Path &path : paths)
    {
      SCOPED_TRACE(std::string(path.name) + " run " + std::to_string(run));
      // Removes what the last run left, its resume file included, so that each run starts from the
      // same files.
      ZvFs::removeTree(ZvPath(g.d / "dst"), false);
      install_copy(g, "dst", files);
      ASSERT_TRUE(ZvFs::removeFile(ZvPath(g.d / ("dst/" + std::string(path.missing)))));
      LogCapture log;
      // Host and loader are handled by hand here, because the loader has to be freed before the
      // host's lines are checked. The host is declared first and outlives it.
      zvdtest::LineHost host;
      ZvdLoader *loader = zvdtest::local_loader();
      loader->addPeer("127.0.0.1", g.seed->port());
      IZovix2DownloaderProject *project = loader->registerProject("game", (g.d / "dst").c_str(), &host);
      ASSERT_NE(project, nullptr);
      project->needDownloadConfirmation();
      // The seed serves all the runs and its counter keeps growing, so only the difference from
      // here on belongs to this run.
      const int64_t sentBefore = g.seed->handle.status().total_payload_upload;
      path.start(project);
      const bool asked = wait_for([&] { return log.has("Waiting for download confirmation..."); }, 60);
      // The bytes wanted are those of the missing file, for example 20000 for a.txt. If the
      // question never came, this wait is skipped.
      const bool sent = asked && wait_for([&] {
        return g.seed->handle.status().total_payload_upload - sentBefore >= int64_t(g.d.read("src/game/" +
          std::string(path.missing)).size());
      }, 60);
      // Called even if a wait above failed: the action is let go, stopped and freed before the
      // assertion, so a failed run does not leave its loader behind.
      project->confirmDownload();
      const bool ended = sent && wait_for([&] { return host.has("onDownloadDone"); }, 60);
      project->stop();
      loader->free();
      ASSERT_TRUE(ended) << log.all();
      EXPECT_EQ(g.d.read("dst/bin/u/in.txt"), "unpacked");
      // A report of seeding out of order comes before the end: the lines are complete for the check.
      const std::vector<std::string> lines = host.all();
      const auto done = std::find(lines.begin(), lines.end(), "onDownloadDone");
      for (auto l = lines.begin(); l != done; ++l)
        EXPECT_NE(l->rfind("onProjectState 6 ", 0), 0u) << "seeding before the final steps";
      // Completes the order check: the unpacking has to be reported before onDownloadDone, not
      // just at some time.
      EXPECT_TRUE(
        std::any_of(lines.begin(), done, [](const std::string &l) { return l.rfind("onFileUnpack ", 0) == 0; }));
    }
}

TEST(DownloadFlow, AFileThatCannotBeWrittenStopsTheDownloadWithADiskError)
{
  Game g;
  const std::vector<std::pair<std::string, std::string>> files = {{"a.bin", zvdtest::pattern_bytes(20000, 1)},
    {"sub/b.bin", zvdtest::pattern_bytes(20000, 2)}};
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  // A file where the folder of sub/b.bin should be.
  g.d.write("dst/sub", "in the way");
  LogCapture log;
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.has("onActionTerminated"); }, 60)) << log.all();
  EXPECT_EQ(r.host.error.load(), ZV2_ERROR_DISK);
  EXPECT_TRUE(log.has("File system error"));
  // The description has to name the file that failed, so that the host can show it to the user.
  EXPECT_NE(std::string(r.project->getErrorDesc()).find("sub/b.bin"), std::string::npos) << r.project->getErrorDesc();
  EXPECT_FALSE(r.host.done.load());
}

namespace
{
// A mount made for one test and undone after it; the reason in why when the machine does not allow it.
struct Mount
{
  std::string at, why;
  bool ok = false;
  bool mount(const std::string &cmd, const std::string &where)
  {
    at = where;
    // Only exit code 0 counts as mounted; ok then also tells the destructor whether there is
    // something to undo.
    ok = system((cmd + " 2>/dev/null").c_str()) == 0;
    if (!ok)
      why = "mounting is not allowed here: " + cmd;
    return ok;
  }
  // In these tests the mount is declared after the Game and before the loader. It is therefore
  // undone once the loader is gone, but while the folder it lies on still exists.
  ~Mount()
  {
    if (ok)
      system(("umount '" + at + "' 2>/dev/null").c_str());
  }
};
} // namespace

TEST(DownloadFlow, AReadOnlyGameFolderStopsTheDownloadWithAnAccessError)
{
  Game g;
  ASSERT_TRUE(g.make(sample_files()));
  ASSERT_TRUE(g.startSeed());
  Mount m;
  const std::string dst = g.d / "dst";
  // Binding dst onto itself makes it a mount of its own, so the read-only remount affects this
  // folder and not the whole file system. A read-only mount also refuses root, which permission
  // bits would not. If only the remount fails, why is empty and the bind is still undone at the
  // end.
  if (!m.mount("mount --bind '" + dst + "' '" + dst + "'", dst) ||
      system(("mount -o remount,ro,bind '" + dst + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << (m.why.empty() ? "read-only remounts are not allowed here" : m.why);
  LogCapture log;
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.has("onActionTerminated"); }, 60)) << log.all();
  EXPECT_EQ(r.host.error.load(), ZV2_ERROR_ACCESS_RIGHTS);
  EXPECT_TRUE(log.has("No write permissions on folder " + dst));
  EXPECT_FALSE(r.host.done.load());
}

TEST(DownloadFlow, AFullDiskStopsTheDownloadWithASpaceError)
{
  Game g;
  const auto files = big_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  Mount m;
  const std::string dst = g.d / "dst";
  // Read before mounting, because the new file system hides what dst held. It is written again
  // once the mount is there.
  const std::string zvp = g.d.read("dst/game.zvp");
  // 256k is 262144 bytes: room for the manifest, but far too little for the 1500100 bytes of the
  // files.
  if (!m.mount("mount -t tmpfs -o size=256k tmpfs '" + dst + "'", dst))
    GTEST_SKIP() << m.why;
  g.d.write("dst/game.zvp", zvp);
  LogCapture log;
  Downloaded r;
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.has("onActionTerminated"); }, 60)) << log.all();
  EXPECT_EQ(r.host.error.load(), ZV2_ERROR_SPACE);
  // On Linux, 28 is ENOSPC, no space left on the device.
  EXPECT_TRUE(log.has("File system error 28"));
  EXPECT_FALSE(r.host.done.load());
}

// The storage takes only the padded layout: a manifest of version 1 (no pads) and one whose first pad is a
// byte short (still a torrent of the same piece count) are refused at the action's start, and nothing is
// written: no check, no resume file, no cache entry.
TEST(DownloadFlow, AManifestOutsideThePaddedLayoutIsRefusedBeforeAnythingIsWritten)
{
  const auto files = sample_files();
  for (const bool v1 : {true, false})
  {
    SCOPED_TRACE(v1 ? "version 1" : "short pad");
    Game g;
    ZvdZvpMakeOptions o;
    o.v1 = v1;
    ASSERT_TRUE(g.make(files, o));
    if (!v1)
    {
      ZvParserVal root;
      zv::string why;
      ASSERT_TRUE(zvd_make_zvp_tree(ZvPath(g.d / "src/game"), o, root, why)) << why;
      // A copy of the list: the change takes effect only when it is assigned back into the tree
      // below.
      ZvParserVal::Array list = root.at("info").at("files").a();
      // Entry 1 follows a.txt and has to be its pad, which the attribute "p" marks. Otherwise the
      // next line would shorten a real file.
      ASSERT_EQ(list[1].at("attr").s(), "p");
      // One byte less moves hd/t1.bin, which comes next, to one byte before its piece boundary.
      list[1].at("length").assign(list[1].at("length").i() - 1);
      root.at("info").at("files").assign(list);
      zv::bytes bytes;
      ASSERT_TRUE(zvd_encode_zvp(root, bytes));
      g.d.write("dst/game.zvp", std::string(bytes.begin(), bytes.end()));
      const lt::torrent_info ti(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
      // With the piece count unchanged, comparing counts cannot reveal the short pad; the layout
      // itself has to be checked.
      ASSERT_EQ(ti.num_pieces(), g.ti->num_pieces());
    }
    // A good file is put in place to show that the refusal leaves existing files as they are.
    g.d.write("dst/a.txt", files[0].second);
    LogCapture log;
    Downloaded r;
    g.open(r);
    // A relative cache folder is taken below the game folder, which is where its absence is
    // checked at the end.
    r.project->setCacheFolder(".cache");
    r.project->download();
    // The refused action may end in either of two ways, so either sign will do.
    ASSERT_TRUE(wait_for([&] {
      return log.has("Delete uninited action \"Files download\"") || r.host.has("onActionTerminated");
    }, 60)) << log.all();
    EXPECT_EQ(r.host.error.load(), ZV2_ERROR_ZVP);
    EXPECT_FALSE(r.host.has("onProjectState 1"));
    EXPECT_FALSE(g.d.exists("dst/game.zvp.resume"));
    EXPECT_FALSE(g.d.exists("dst/.cache"));
    EXPECT_EQ(g.d.read("dst/a.txt"), files[0].second);
    EXPECT_FALSE(g.d.exists("dst/hd"));
  }
}

TEST(DownloadFlow, AStopEndsTheFullCheckAndNoRecordIsMade)
{
  Game g;
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files));
  install_copy(g, "dst", files);
  Downloaded r;
  g.open(r);
  ZvdProject::Download d(*static_cast<ZvdProject *>(r.project), false);
  ASSERT_TRUE(d.init());
  zv::bytes record;
  // First without a stop, to show that the same check on the same files works. The failure further
  // down can then only come from the stop event.
  ASSERT_TRUE(d.doFullFilesCheck(record));
  EXPECT_FALSE(record.empty());
  // The event stays set, so it also holds for getSeedingResumeInfo() below.
  d.stopEvent.set();
  LogCapture log;
  record.clear();
  EXPECT_FALSE(d.doFullFilesCheck(record));
  EXPECT_TRUE(log.has("Couldn't check files"));
  // The record is not handed on after a stop either.
  EXPECT_FALSE(d.getSeedingResumeInfo(record, *d.getTorrentInfo(), d.filesOfInterest));
  // A stop before the action runs adds no torrent.
  LogCapture runLog;
  // Allocated with new because the project takes the action over and deletes it; the destructor's
  // log line is the sign awaited below. The event is set before it is handed over, so the action
  // finds the stop at its very start.
  ZvdProject::Download *stopped = new ZvdProject::Download(*static_cast<ZvdProject *>(r.project), false);
  stopped->stopEvent.set();
  static_cast<ZvdProject *>(r.project)->addAction(stopped);
  ASSERT_TRUE(wait_for([&] { return runLog.has("Files download destructor"); }, 30)) << runLog.all();
  EXPECT_FALSE(runLog.has("added torrent"));
}

TEST(DownloadFlow, ALocalTrackerOnAClosedPortBringsInTheGlobalOnesAndThePeerStillServes)
{
  Game g;
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files));
  ASSERT_TRUE(g.startSeed());
  // Port 1 on the loopback: nothing listens there.
  const char *local[] = {"http://127.0.0.1:1/announce?token=secret"};
  const char *global[] = {"http://127.0.0.1:2/announce"};
  LogCapture log;
  Downloaded r;
  // Trackers are set on the loader before the project is opened and downloads.
  r.loader->setLocalTrackers(local, 1);
  r.loader->setTrackers(global, 1);
  g.open(r);
  r.project->download();
  ASSERT_TRUE(wait_for([&] { return r.host.done.load(); }, 30)) << log.all();
  // What follows the question mark in the address is replaced in the log, and the next check makes
  // sure it appears in no other line either.
  EXPECT_TRUE(log.has("Using local tracker http://127.0.0.1:1/announce?<hidden>"));
  EXPECT_FALSE(log.has("secret")) << log.all();
  // Awaited separately, as the peer may finish the download before the local tracker's failure
  // brings in the global one.
  EXPECT_TRUE(wait_for([&] { return log.has("Using global tracker http://127.0.0.1:2/announce"); }, 30)) << log.all();
  EXPECT_TRUE(g.same("dst", files));
}

// After init() but before any torrent is added, the steps have to be harmless: they log that the
// handle is invalid and return, and the queries give null, false or an empty list.
TEST(DownloadFlow, WaitsAndTorrentStepsWithoutATorrent)
{
  Game g;
  ASSERT_TRUE(g.make(sample_files()));
  Downloaded r;
  g.open(r);
  ZvdProject::Download d(*static_cast<ZvdProject *>(r.project), false);
  ASSERT_TRUE(d.init());
  // The first is never signalled, so a wait on it can end only by its limit.
  ZvEvent never, set;
  set.set();
  // A bounded wait ends at its limit; one on a set event returns at once, bounded or not.
  EXPECT_FALSE(d.waitLtAlert(never, 100));
  EXPECT_TRUE(d.waitLtAlert(set, 100));
  EXPECT_TRUE(d.waitLtAlert(set, 0xFFFFFFFFu));
  LogCapture log;
  d.pauseTorrent(true);
  d.saveTorrentResume(true);
  d.flushCache();
  d.stopTorrent();
  EXPECT_TRUE(log.has("Torrent handle invalid, nothing to pause"));
  EXPECT_TRUE(log.has("Torrent handle invalid, nothing to resume"));
  EXPECT_TRUE(log.has("Torrent handle invalid, nothing to flush"));
  EXPECT_FALSE(log.has("Removing torrent from session..."));
  EXPECT_FALSE(d.isPaused());
  EXPECT_EQ(d.getPeersInfo(), nullptr);
  int64_t total = -1, missing = -1;
  ZvdStrings *broken = d.getBrokenFiles(total, missing);
  // Unlike the peers, broken files come back as a list even when there are none, and the caller
  // has to free it.
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->count(), 0u);
  broken->free();
}

// A kill mid-install leaves a pack's files absent or written in part; the page's check runs with the pack off.
// Its verdict covers only what it looked at: the pack's files, enabled afterwards, are hashed and fetched.
TEST(DownloadFlow, FilesTheFastCheckSkippedAreNeverTakenAsPresent)
{
  Game g;
  ZvdZvpMakeOptions o;
  o.tags = {{"pack_hd", "", "hd/*"}};
  const auto files = sample_files();
  ASSERT_TRUE(g.make(files, o));
  ASSERT_TRUE(g.startSeed());
  struct Case
  {
    const char *what;
    // Runs after a good installation has been put in place and damages the pack's files in it.
    std::function<void()> spoil;
  };
  const std::string hd1 = g.d / "dst/hd/t1.bin";
  const std::vector<Case> cases = {
    {"absent", [&] { ZvFs::removeTree(ZvPath(g.d / "dst/hd"), false); }},
    {"its size and time, its last blocks never written", [&] {
       const int64_t t = ZvFs::getFileTime(ZvPath(hd1));
       std::string bytes = g.d.read("dst/hd/t1.bin");
       // Of the 30000 bytes the first 16384 stay right and the last 13616 become zero. With the
       // size kept and the time put back, a check by size and time would take the file for a good
       // one.
       std::fill(bytes.begin() + 16384, bytes.end(), '\0');
       g.d.write("dst/hd/t1.bin", bytes);
       ZvFs::setFileTime(ZvPath(hd1), t);
     }},
  };
  for (const Case &c : cases)
  {
    // Each case starts from a fresh installation, without the resume file of the one before.
    ZvFs::removeTree(ZvPath(g.d / "dst"), false);
    install_copy(g, "dst", files);
    c.spoil();
    {
      LogCapture log;
      Downloaded r;
      g.open(r);
      r.project->checkFilesFast();
      ASSERT_TRUE(wait_for([&] { return r.host.has("onFilesCheckDone"); }, 10)) << c.what << "\n" << log.all();
      // Enabled only after the fast check is done, so its verdict says nothing about the pack's
      // files.
      r.project->enablePack("hd");
      r.project->download();
      ASSERT_TRUE(wait_for([&] { return r.host.done.load() && r.project->getState() == ZV2_STATE_SEEDING; }, 30))
        << c.what << "\n" << log.all();
      // The two are the pack's files. The fast check did look at a.txt, so that one is not hashed
      // again.
      EXPECT_TRUE(log.has("Resume info with 2 manually checked files used")) << c.what << "\n" << log.all();
      EXPECT_TRUE(g.same("dst", files)) << c.what;
    }
    // The pack has to be enabled here too, or this check would pass over the very files the test
    // is about.
    EXPECT_EQ(run_host("--enable-pack hd check game '" + g.d / "dst" + "'"), 0) << c.what;
  }
}
