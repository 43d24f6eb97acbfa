/*
 * Checks what the host program prints, logs and exits with, and how a project loads the manifest
 * behind it. Most tests pass an argument list to host_run and get back the exit code, the callback
 * lines in out and the log in err; one starts the built program through a shell instead. The codes
 * expected here are 0 for success, 1 for a manifest that cannot be saved or loaded, 2 for a wrong
 * command line and 3 for a timeout. ZvpGame builds the game folder and manifest for the later
 * tests, one of which drives the loader and project objects directly.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zvd_callbackPrinter.h>
#include <zvd_host.h>
#include <zvd_strings.h>
#include <testKit/zvd_testZip.h>
#include <testKit/zvd_zvpMaker.h>
#include <zvd_fileUtils.h>
#include <zvd_loader.h>
#include <zvd_project.h>
#include <zvd_testUtil.h>
#include "zvd_checkTestUtil.h"

using zvdtest::host_run;
using zvdtest::HostRun;
using zvdtest::LogCapture;
using zvdtest::TempDir;

TEST(ZvdCallbackPrinter, LineFormat)
{
  ZvdCallbackPrinter p;
  ZvdStrings list({"a.bin", "sub/b c.dat"});
  p.onBrokenFiles(&list);
  // A null list prints as a single dash, with no count before it.
  p.onFilesToDownload(nullptr);
  // The quote and the backslash each get a backslash, the control bytes 01 and 7F become \x with
  // two uppercase hex digits, and the UTF-8 bytes C3 A9 pass through unchanged.
  p.onPackComplete("q\"\\\x01\x7f\xc3\xa9");
  // As a float 1.005 is stored slightly below its decimal value, so two decimals give 1.00 and not
  // 1.01.
  p.onProgress(1.005f);
  p.onTorrentPause(false);
  // 5000000000 does not fit in 32 bits, so a narrower size anywhere on the way would change the
  // line.
  p.onDownloadSize(-1, 5000000000LL);
  // The braces zero the whole status, which is why the fields not set below are expected as 0.
  Zovix2DownloaderNetStatus s = {};
  s.progress = 0.5f;
  s.paused = true;
  s.eta = -1;
  s.seedingTime = 9;
  p.onNetworkStatus(&s);
  p.onFileUnpack("/g/t", "e", IZovix2DownloaderProjectCB::UNPACK_APP);
  ZvdStatsPrinter stats(p);
  // The count passed with the tags decides how many are printed: the counter passes 2 and shows
  // both, the time passes 1 and shows only the project, and the gauge has none.
  const ZvdStatTag tags[] = {{"project", "demo"}, {"kind", "x y"}};
  stats.counter("zvload.errors", 3, tags, 2);
  stats.gauge("zvload.peers", -2, nullptr, 0);
  stats.time("zvload.check", 1.5f, tags, 1);
  const std::vector<std::string> expected = {
    "onBrokenFiles 2 \"a.bin\" \"sub/b c.dat\"",
    "onFilesToDownload -",
    "onPackComplete \"q\\\"\\\\\\x01\\x7F\xc3\xa9\"",
    "onProgress 1.00",
    "onTorrentPause 0",
    "onDownloadSize -1 5000000000",
    "onNetworkStatus progress=0.50 paused=1 torrentSize=0 rest=0 total=0 downloaded=0 uploaded=0 numPeers=0 p2pPeers=0 "
    "webSeeds=0 uploadSpeed=0 p2pSpeed=0 webSpeed=0 eta=-1 activeTime=0 finishedTime=0 seedingTime=9",
    "onFileUnpack \"/g/t\" \"e\" 4",
    "statCounter \"zvload.errors\" 3 \"project\"=\"demo\" \"kind\"=\"x y\"",
    "statGauge \"zvload.peers\" -2",
    "statTime \"zvload.check\" 1.50 \"project\"=\"demo\"",
  };
  EXPECT_EQ(p.lines(), expected);
}

TEST(ZvdHost, RegisterPrintsTheFirstState)
{
  TempDir dir;
  const HostRun r = host_run({"register", "demo", dir / "game"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "onProjectState 0 0\n");
  EXPECT_NE(r.err.find("Creating thread \"demo action manager\"..."), std::string::npos);
}

TEST(ZvdHost, OptionsActInOrder)
{
  TempDir dir;
  const HostRun r = host_run({"--set-download-limit", "1048576", "--set-file-time-in-fast-check", "force",
    "--set-trackers", "http://a/", "--set-trackers", "http://b/", "--add-http-seed", "http://s/", "3",
    "--set-cache-folder", "c", "--stats", "register", "demo", dir.path});
  EXPECT_EQ(r.code, 0) << r.err;
  // 1048576 bytes per second is logged as 1.00 MB/sec.
  const size_t limit = r.err.find("Set download limit to 1048576 (1.00 MB/sec)");
  const size_t mode = r.err.find("File time check mode set to force");
  // The cache folder was given as the relative "c" and is expected inside the game folder.
  const size_t cache = r.err.find("Using .zvp contents cache in " + dir / "c");
  // npos is the largest size_t, so without these asserts a missing later message would still pass
  // the order checks below.
  ASSERT_NE(limit, std::string::npos);
  ASSERT_NE(mode, std::string::npos);
  ASSERT_NE(cache, std::string::npos);
  EXPECT_LT(limit, mode);
  EXPECT_LT(mode, cache);
  EXPECT_NE(r.err.find("Enabled statsd in zvload"), std::string::npos);
}

TEST(ZvdHost, UsageErrors)
{
  TempDir dir;
  // Each entry breaks the command line in one way: too few or too many words, an unknown option,
  // an empty project name or a bad value. Port 70000 is above 65535, and the seed without its
  // number makes "register" stand where the number belongs.
  const std::vector<std::vector<std::string>> cases = {
    {},
    {"register", "demo"},
    {"--no-such-option", "register", "demo", dir.path},
    {"--set-dht", "2", "register", "demo", dir.path},
    {"--set-lookup-ports", "1", "70000", "register", "demo", dir.path},
    {"--add-http-seed", "http://s/", "register", "demo", dir.path},
    {"--set-file-time-in-fast-check", "sometimes", "register", "demo", dir.path},
    {"--timeout", "soon", "register", "demo", dir.path},
    {"unpack", "demo", dir.path},
    {"download", "demo", dir.path, "extra"},
    {"register", "demo", dir.path, "extra"},
    {"register", "", dir.path},
  };
  for (const auto &c : cases)
  {
    const HostRun r = host_run(c);
    // The first case has no arguments, so c[0] may be read only when the list is not empty.
    EXPECT_EQ(r.code, 2) << (c.empty() ? "" : c[0]);
    EXPECT_NE(r.err.find("usage: zvd_host"), std::string::npos);
  }
}

TEST(ZvdHost, UntilTimeoutAndSaveZvp)
{
  TempDir dir;
  // The condition is a callback name, optionally followed by a colon and the text of its line.
  // Here the first state line meets it at once.
  const HostRun until = host_run({"--until", "onProjectState:0 0", "register", "demo", dir.path});
  EXPECT_EQ(until.code, 0);
  // Registering raises no onError, so only the 0.2 second timeout can end this run.
  const HostRun late = host_run({"--until", "onError", "--timeout", "0.2", "register", "demo", dir.path});
  EXPECT_EQ(late.code, 3);
  EXPECT_NE(late.err.find("timed out"), std::string::npos);

  // An empty info dictionary is enough here, as the file is saved byte for byte. The manifest
  // already in the folder must survive as demo_old.zvp.
  dir.write("new.zvp", "d4:infodee");
  dir.write("demo.zvp", "old");
  const HostRun save = host_run({"--save-zvp", dir / "new.zvp", "register", "demo", dir.path});
  EXPECT_EQ(save.code, 0);
  EXPECT_EQ(dir.read("demo.zvp"), "d4:infodee");
  EXPECT_EQ(dir.read("demo_old.zvp"), "old");
  const HostRun missing = host_run({"--save-zvp", dir / "none.zvp", "register", "demo", dir.path});
  EXPECT_EQ(missing.code, 1);
}

TEST(ZvdHost, TheProgram)
{
  TempDir dir;
  // The command changes into the temporary folder first, so the relative "game" is created there
  // and not where the tests run.
  const std::string cmd = "cd '" + dir.path + "' && '" ZVD_HOST_PATH "' register demo game 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  // Reading to the end before pclose collects output that arrives in several parts and keeps the
  // program from blocking on a full pipe.
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(out, "onProjectState 0 0\n");
  // pclose and system return a wait status, not an exit code; WEXITSTATUS means something only
  // after WIFEXITED holds.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int usage = system(("'" ZVD_HOST_PATH "' unpack demo '" + dir.path + "' 2>/dev/null >/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(usage) && WEXITSTATUS(usage) == 2);
}

namespace
{
// A game folder with files, its manifest as <folder>/demo.zvp and its older manifest beside it.
struct ZvpGame
{
  ZvpGame()
  {
    dir.write("game/a.txt", "aaa");
    dir.write("game/bin/app.zip", "");
    // The archive's two entries have no files of their own on disk; the snapshot lists them after
    // the real files.
    zvd_test_write_zip(ZvPath(dir / "game/bin/app.zip"), {{"lib/x.so", "xx"}, {"run.sh", "r"}});
    ZvdZvpMakeOptions o;
    o.project = "demo";
    o.version = "2.1";
    o.tags = {{"exe", "", "bin/*.zip"}, {"pack_Hd", "", "a.txt"}};
    zv::string error;
    // A constructor cannot use ASSERT, which returns from the function, so a failure is recorded
    // and construction goes on.
    EXPECT_TRUE(zvd_make_zvp_file(ZvPath(dir / "game"), o, ZvPath(dir / "demo.zvp"), error)) << error;
    // The manifest is made outside the folder it describes and then copied in. The copy left
    // outside serves later as the older manifest.
    dir.write("game/demo.zvp", dir.read("demo.zvp"));
  }
  TempDir dir;
};
} // namespace

TEST(ZvdHost, ZvpCommandPrintsTheSnapshot)
{
  ZvpGame g;
  const HostRun r = host_run({"zvp", "demo", g.dir / "game"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string sha_a = zvd_sha1_string("aaa", 3);
  const std::string app = g.dir.read("game/bin/app.zip");
  // The header ends with the number of files, 4. The entries lib/x.so and run.sh carry 1, the
  // index of app.zip which holds them, where files on disk carry -1. They have no hash and no
  // tags.
  const std::string expected = "onProjectState 0 0\n"
                               "zvp \"demo\" \"2.1\" 16384 4\n"
                               "file 0 \"a.txt\" \"" + sha_a + "\" 3 3 0 -1 0 1 \"pack_Hd\"\n"
                               "file 1 \"bin/app.zip\" \"" + zvd_sha1_string(app.data(), app.size()) + "\" " +
                               std::to_string(app.size()) + " 3 0 -1 2 1 \"exe\"\n"
                               "file 2 \"lib/x.so\" \"\" 0 0 0 1 0 0\n"
                               "file 3 \"run.sh\" \"\" 0 0 0 1 0 0\n";
  EXPECT_EQ(r.out, expected);

  // --print-zvp prints the same lines after the command; a manifest that does not load prints nothing.
  const HostRun after = host_run({"--print-zvp", "register", "demo", g.dir / "game"});
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.out, expected);
  // This is well-formed bencoding, but info is the number 1 instead of a dictionary, so the
  // manifest cannot load.
  g.dir.write("game/demo.zvp", "d4:infoi1ee");
  const HostRun bad = host_run({"zvp", "demo", g.dir / "game"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "onProjectState 0 0\n");
  EXPECT_EQ(host_run({"zvp", "demo", g.dir / "game", "extra"}).code, 2);
}

TEST(ZvdProjectZvp, InitAndOlderManifest)
{
  ZvpGame g;
  ZvdLoader *l = static_cast<ZvdLoader *>(zovix2_create_downloader());
  // Discovery, port mapping and port lookup are off and the listener is on loopback, so the test
  // does not depend on the network.
  l->setDHT(false);
  l->setLSD(false);
  l->setPortMapping(false);
  l->setListenAddress("127.0.0.1");
  l->setLookupPorts(0, 0);
  ZvdCallbackPrinter printer([](const std::string &) {}, false);
  ZvdProject *p = static_cast<ZvdProject *>(l->registerProject("demo", (g.dir / "game").c_str(), &printer));
  ASSERT_NE(p, nullptr);
  LogCapture log;
  ASSERT_TRUE(p->initZvp(ZvdProject::ZVP_REFRESH));
  EXPECT_TRUE(log.has("Parsing " + std::string(p->getZvpPath()) + "..."));
  // Only the two files on disk are in the model; the archive entries that the zvp command prints
  // are not.
  ASSERT_EQ(p->getModel().files.size(), 2u);
  EXPECT_FALSE(p->getModel().pieces.empty());
  // A status set by hand shows below whether a call kept the model's state or reset it.
  p->getModel().files[0].status = IZovix2ZvpFile::STATUS_COMPLETE;

  EXPECT_TRUE(p->initZvp(ZvdProject::ZVP_KEEP));
  EXPECT_EQ(p->getModel().files[0].status, IZovix2ZvpFile::STATUS_COMPLETE);
  // The manifest has not changed, so its parsed form is reused, but the file statuses still go
  // back to unknown.
  EXPECT_TRUE(p->initZvp(ZvdProject::ZVP_REFRESH));
  EXPECT_TRUE(log.has("Using previously loaded " + std::string(p->getZvpPath())));
  EXPECT_EQ(p->getModel().files[0].status, IZovix2ZvpFile::STATUS_UNKNOWN);

  // A changed file is read again; one that no longer parses leaves the model empty.
  ZvdZvpMakeOptions o;
  o.v1 = true;
  zv::string error;
  ASSERT_TRUE(zvd_make_zvp_file(ZvPath(g.dir / "game/bin"), o, ZvPath(p->getZvpPath()), error));
  // A time far in the past makes the change visible even if both manifests were written within the
  // same second.
  ASSERT_TRUE(ZvFs::setFileTime(ZvPath(p->getZvpPath()), 1000));
  ASSERT_TRUE(p->initZvp(ZvdProject::ZVP_REFRESH));
  EXPECT_EQ(p->getModel().files.size(), 1u);
  ASSERT_TRUE(p->initZvp(ZvdProject::ZVP_RELOAD));
  g.dir.write("game/demo.zvp", "garbage");
  // A failed reload does not fall back to the last good manifest: the model is emptied and getZvp
  // gives null.
  EXPECT_FALSE(p->initZvp(ZvdProject::ZVP_RELOAD));
  EXPECT_TRUE(p->getModel().files.empty());
  EXPECT_EQ(p->getZvp(), nullptr);

  // Without a path of its own the older manifest is looked for as demo_old.zvp in the game folder.
  // It is tried absent, then unreadable, then at another path set explicitly.
  ZvdZvp older;
  EXPECT_FALSE(p->loadOldZvp(older));
  EXPECT_TRUE(log.has("File " + g.dir / "game/demo_old.zvp doesn't exist"));
  g.dir.write("game/demo_old.zvp", "bad");
  EXPECT_FALSE(p->loadOldZvp(older));
  EXPECT_TRUE(log.has("Couldn't load " + g.dir / "game/demo_old.zvp"));
  p->setOldZvpPath((g.dir / "demo.zvp").c_str());
  ASSERT_TRUE(p->loadOldZvp(older));
  EXPECT_EQ(older.files.size(), 2u);
  // The older manifest comes without its piece list, unlike the current model checked above.
  EXPECT_TRUE(older.pieces.empty());
  // The loader is freed last, as the project pointer came from it.
  l->free();
}

TEST(ZvdHost, PolledHostAndPackRequests)
{
  ZvpGame g;
  // The extension selects the kind of request and the rest of the name is the pack: hd.rq2 enables
  // pack hd, vo.rqp enables vo partially.
  g.dir.write("game/packs/hd.rq2", "1");
  g.dir.write("game/packs/vo.rqp", "1");
  const HostRun r = host_run({"--poll", "--set-packs-folder", "packs", "--enable-tag", "exe", "register", "demo",
    g.dir / "game"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "onProjectState 0 0\n");
  EXPECT_NE(r.err.find("Looking for content pack requests in " + g.dir / "game/packs"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Found pack request " + g.dir / "game/packs/hd.rq2"), std::string::npos);
  EXPECT_NE(r.err.find("Enable pack hd"), std::string::npos);
  EXPECT_NE(r.err.find("Found partial pack request " + g.dir / "game/packs/vo.rqp"), std::string::npos);
  EXPECT_NE(r.err.find("Enable partial pack vo"), std::string::npos);
  EXPECT_NE(r.err.find("Enable tag exe"), std::string::npos);
}
