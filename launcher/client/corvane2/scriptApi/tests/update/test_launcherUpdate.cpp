// The launcher's self-update against the web-service fake: "/launcher/version.php" answers through the fallback
// series, a package master on "/launcher/update.php" serves signed, unsigned, empty and mismatched packages,
// and the restart request.
#include "../callbackFixture.h"
#include <fetchLimits.h>
#include <launcherSystem.h>
#include <launcherUpdate.h>
#include <launcherVersion.h>
#include <zvpmasterSettings.h>
#include <launcherGlobals.h>
#include <launcherSeams.h>
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <signer/zipSignWriter.h>
#include <appWnd/appWindow.h>
#include <ioSys/tmv_memIo.h>
#include <util/tmv_delayedAction.h>
#include <util/tmv_localization.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <modules_fixture.h>
#include <osApiWrappers/tmv_threads.h>
#include <loopbackServer/loopback_hostile.h>
#include <webServiceFake/web_service_fake.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zip.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

namespace fs = std::filesystem;

namespace
{
// Starts at -1, which no test expects, so the 0 checked after a restart can only have come through
// record_exit.
int exit_code = -1;
void record_exit(int code) { exit_code = code; }

// Fixture that points the launcher's web-service settings at a fake server on this machine. Tests
// prepare the fake's answers, run a short script against launcher.system, then wait for the
// callbacks that the script writes into `recorded`.
class LauncherUpdate : public CallbackFixture
{
protected:
  void SetUp() override
  {
    CallbackFixture::SetUp();
    ASSERT_TRUE(fake.start()) << fake.lastError();
    zvpmaster_url = fake.url("");
    // With both fallback settings empty, only the fake can answer; the fallback test fills in
    // hosts of its own.
    zvpmaster_hosts.clear();
    zvpmaster_fallback_ip.clear();
    app_id = "testapp";
    appSettings.version = "1.0";
  }
  void TearDown() override
  {
    CallbackFixture::TearDown();
    fake.stop();
    appSettings.version = "";
  }
  // The body runs with `u` = launcher.system.
  std::string run(const std::string &body)
  {
    // The result is the text of what the body returns, so a body without a return gives "null".
    // Callback results arrive later and have to be waited for in `recorded`.
    return CallbackFixture::run("let u = require(\"launcher.system\")\n" + body, &register_launcher_system_module);
  }
  // A zip of one entry; signed with the tests' key when asked.
  std::string package(bool sign)
  {
    // The two kinds get different names, and ZIP_TRUNCATE starts the archive afresh, so repeated
    // calls in one test do not add to an earlier package.
    const std::string path = dir + (sign ? "/signed.zip" : "/unsigned.zip");
    int err = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    static const char text[] = "launcher files";
    // libzip reads the buffer only in zip_close, and the final 0 of zip_source_buffer leaves its
    // ownership here, so the text has to live until then. The size leaves out the terminating
    // zero.
    zip_file_add(z, "launcher.bin", zip_source_buffer(z, text, sizeof(text) - 1, 0), 0);
    zip_close(z);
    if (sign)
    {
      // Signing works on the file by its path, so it has to come after zip_close has written the
      // archive.
      EXPECT_TRUE(zipsign_sign(ZvPath(path.c_str()), ZvPath(ZIPSIGN_TEST_PRIVATE_KEY)));
    }
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Lists folders as well as files, by relative path. A folder that does not exist gives an empty
  // list, so a check for emptiness also holds when the update never made its folder. Sorted
  // because directory iteration has no fixed order.
  std::vector<std::string> filesIn(const std::string &folder)
  {
    std::vector<std::string> out;
    if (fs::is_directory(folder))
      for (const auto &e : fs::recursive_directory_iterator(folder))
        out.push_back(e.path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string updateScript(const std::string &folder)
  {
    // Progress is recorded as "p" and the number, for example "p40", which keeps it apart from
    // "done" and "error".
    return "u.updateLauncher(\"" + folder + "\", @(p) ::record($\"p{p}\"), @() ::record(\"done\"), @() ::record(\"error\"))";
  }

  wsfake::Fake fake;
};
} // namespace

TEST(LauncherVersion, CompareStrVersion)
{
  struct Case
  {
    // Parts compare as numbers, so 1.10 is above 1.9 and 1.02 equals 1.2. A part without digits
    // does not count (1.a.3 equals 1.3), and letters around a number are ignored together with
    // what follows them (1.2x7 equals 1.2). A missing part is below even a zero, so 1.2 is less
    // than 1.2.0. Null acts as an empty string, and 99999999999 is held at 2147483647.
    const char *a, *b;
    int expected;
  } cases[] = {{"1.2", "1.2.0", -1}, {"1.02", "1.2", 0}, {"1.a.3", "1.3", 0}, {"2.0", "10.0", -1}, {"rc1.2", "1.2", 0},
    {"", "1", -1}, {"1..2", "1.2", 0}, {"1.0", "1.0\n", 0}, {nullptr, "", 0}, {"1", nullptr, 1}, {".1.", "1", 0},
    {"1.10", "1.9", 1}, {"1.2x7", "1.2", 0}, {"abc", "", 0}, {"99999999999", "2147483647", 0}, {"3.4.5.6", "3.4.5", 1}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(compareStrVersion(c.a, c.b), c.expected) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    // Swapping the arguments has to flip the sign, so each row also checks the opposite order.
    EXPECT_EQ(compareStrVersion(c.b, c.a), -c.expected) << (c.b ? c.b : "null") << " vs " << (c.a ? c.a : "null");
  }
}

TEST_F(LauncherUpdate, VersionCheckAnswers)
{
  struct Case
  {
    std::string answer;
    const char *local;
    // True means the versions differ, not that the offered one is higher: 0.9 offered to a local
    // 1.0 gives true and logs a downgrade. An empty answer counts as lower than 1.0, while a
    // trailing newline, zero byte or letters leave the versions equal.
    bool newer;
    bool downgradeLogged;
  } cases[] = {{"1.0\n", "1.0", false, false}, {"0.9", "1.0", true, true}, {"1.1", "1.0", true, false},
    {"", "1.0", true, true}, {"", "", false, false}, {std::string("1.0\0" "9", 4), "1.0", false, false},
    {"1.0abc", "1.0", false, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.answer);
    // Clearing the requests and the records lets every case expect exactly one request and one
    // callback.
    fake.clear();
    recorded.clear();
    fake.text("/launcher/version.php", c.answer);
    appSettings.version = c.local;
    LogCapture log;
    EXPECT_EQ(run("u.checkLauncherUpdates(@(v) ::record($\"{v}\"))"), "null");
    ASSERT_TRUE(waitFor([] { return !recorded.empty(); }));
    EXPECT_EQ(recorded, std::vector<std::string>{c.newer ? "true" : "false"});
    EXPECT_EQ(log.count("Launcher downgrade offered"), c.downgradeLogged ? 1 : 0);
    const auto seen = fake.requestsTo("/launcher/version.php");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].field("app_id"), "testapp");
    EXPECT_EQ(seen[0].field("ver"), c.local);
  }
  // The waiting form: 1 for another version, 0 for the same, 2 when nobody answers.
  appSettings.version = "1.0";
  fake.text("/launcher/version.php", "2.0");
  EXPECT_EQ(check_launcher_update(nullptr), 1);
  fake.text("/launcher/version.php", "1.0");
  EXPECT_EQ(check_launcher_update(nullptr), 0);
  // A status of 500 counts as nobody answering; its body is not compared as a version.
  fake.text("/launcher/version.php", "gone", 500);
  EXPECT_EQ(check_launcher_update(nullptr), 2);
}

TEST_F(LauncherUpdate, VersionCheckGoesThroughTheFallbackHosts)
{
  fake.text("/launcher/version.php", "3.0");
  // The base host does not answer; the one fallback host is the fake.
  zvpmaster_url = "http://127.0.0.2:" + std::to_string(fake.port());
  // The host is given without a port. Only the fake serves 3.0, so the true below shows that the
  // request reached it through this entry.
  zvpmaster_hosts = {"127.0.0.1"};
  EXPECT_EQ(run("u.checkLauncherUpdates(@(v) ::record($\"{v}\"))"), "null");
  ASSERT_TRUE(waitFor([] { return !recorded.empty(); }));
  EXPECT_EQ(recorded, std::vector<std::string>{"true"});
  // Nobody at all: false.
  recorded.clear();
  // The fake still runs, but neither address leads to it. The script's callback is called all the
  // same, and gets the same false as for an unchanged version.
  zvpmaster_hosts = {"127.0.0.3"};
  EXPECT_EQ(run("u.checkLauncherUpdates(@(v) ::record($\"{v}\"))"), "null");
  ASSERT_TRUE(waitFor([] { return !recorded.empty(); }));
  EXPECT_EQ(recorded, std::vector<std::string>{"false"});
}

TEST_F(LauncherUpdate, SignedPackageIsStoredOnce)
{
  wsfake::PackageMaster master(fake, "/launcher/update.php");
  const std::string bytes = package(true);
  master.file(bytes);
  master.mirror("/mirror/pkg.zip");
  // What an earlier download left, and a link whose target must stay.
  const std::string upd = dir + "/game/launcher_upd";
  // The stale file has to go while its folders may stay, which is why the listing below still
  // expects "old" and "old/deeper".
  fs::create_directories(upd + "/old/deeper");
  std::ofstream(upd + "/old/deeper/stale.exe") << "stale";
  std::ofstream(dir + "/keep.txt") << "keep";
  // Clearing the folder must remove the link itself and not follow it, or keep.txt would be lost.
  fs::create_symlink(dir + "/keep.txt", upd + "/link.exe");
  LogCapture log;
  EXPECT_EQ(run(updateScript(dir + "/game")), "null");
  ASSERT_TRUE(waitFor([] { return recordedCount("done") == 1; }));
  // Gives a late second callback time to arrive, so that the checks after it see the final state.
  settle();
  EXPECT_EQ(recordedCount("error"), 0);
  EXPECT_EQ(recorded.back(), "done");
  // Progress reaches the script only when it changes.
  std::vector<int> percents;
  for (const std::string &r : recorded)
    if (r[0] == 'p')
      percents.push_back(atoi(r.c_str() + 1));
  // Sorted and without equal neighbours together mean that the percentages strictly increase.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << ::testing::PrintToString(percents);
  const std::vector<std::string> files = filesIn(upd);
  // The last name has letters that the test cannot know, so it stands for itself here and the
  // pattern below checks it: app id, local version, "_upd" and eight capitals.
  ASSERT_EQ(files, (std::vector<std::string>{"old", "old/deeper", files.back()})) << ::testing::PrintToString(files);
  EXPECT_TRUE(std::regex_match(files.back(), std::regex("testapp_1\\.0_upd[A-Z]{8}\\.exe"))) << files.back();
  std::ifstream f(upd + "/" + files.back(), std::ios::binary);
  // The package is stored byte for byte, signature included, though its name ends in .exe.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), bytes);
  EXPECT_TRUE(fs::exists(dir + "/keep.txt"));
  // The updater is started from launcher_upd, but /DIR names the game folder that was passed to
  // updateLauncher.
  EXPECT_EQ(log.count("Full updater command line: " + upd + "/" + files.back() + " /DIR=\"" + dir + "/game\" /SILENT"), 1);
  const auto seen = fake.requestsTo("/launcher/update.php");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].field("app_id"), "testapp");
  EXPECT_EQ(seen[0].field("consist"), "1");
}

TEST_F(LauncherUpdate, BadPackagesCallTheErrorAndStoreNothing)
{
  struct Case
  {
    const char *what;
    std::function<void(wsfake::PackageMaster &)> serve;
    // Null where the case expects no particular log line, only the error callback.
    const char *logged;
  } cases[] = {
    {"unsigned", [&](wsfake::PackageMaster &m) { m.file(package(false)); }, "Launcher update package is not signed"},
    {"wrong MD5", [&](wsfake::PackageMaster &m) { m.file(package(true)); m.hashText(std::string(32, '0')); }, "Update error"},
    {"empty", [&](wsfake::PackageMaster &m) { m.file(""); }, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    fake.clear();
    recorded.clear();
    // Each case starts from an empty game folder without launcher_upd, so whatever the listing
    // finds was stored by that case.
    fs::remove_all(dir + "/game");
    fs::create_directories(dir + "/game");
    wsfake::PackageMaster master(fake, "/launcher/update.php");
    c.serve(master);
    master.mirror("/mirror/pkg.zip");
    LogCapture log;
    EXPECT_EQ(run(updateScript(dir + "/game")), "null");
    ASSERT_TRUE(waitFor([] { return recordedCount("error") == 1; }));
    settle();
    EXPECT_EQ(recordedCount("done"), 0);
    EXPECT_EQ(recordedCount("error"), 1);
    EXPECT_TRUE(filesIn(dir + "/game/launcher_upd").empty());
    if (c.logged)
    {
      EXPECT_GE(log.count(c.logged), 1);
    }
  }
}

TEST_F(LauncherUpdate, HostileAnswersEndInTheCallersError)
{
  loopback::Server hostile;
  hostile.route("/launcher/version.php", [](const loopback::Request &r) {
    // Takes everything after "ver=" to the end of the query, so this works only while ver is the
    // last parameter. A kind that is neither "endless" nor "gzip" gets the slow drip.
    const std::string kind = r.query.substr(r.query.find("ver=") + 4);
    return kind == "endless" ? loopback::endless_body(true) : kind == "gzip" ? loopback::compressed_bomb("gzip")
                                                                             : loopback::endless_drip(100, 200);
  });
  // The package master names a package that never ends.
  hostile.route("/launcher/update.php", [&hostile](const loopback::Request &) {
    // The answer has two lines: 32 characters in the place of the MD5, then the package's address.
    return loopback::Response::text(200, std::string(32, 'a') + "\n" + hostile.url("/pkg") + "\n");
  });
  // Selects the body that /pkg serves: 0 an endless plain one, otherwise a compressed one that
  // unpacks to far more. Inside this test the name hides the fixture's package().
  std::atomic<int> package{0};
  hostile.route("/pkg", [&package](const loopback::Request &) {
    return package.load() == 0 ? loopback::endless_body(false) : loopback::compressed_bomb("deflate", true);
  });
  ASSERT_TRUE(hostile.start()) << hostile.lastError();
  zvpmaster_url = hostile.url("");
  const uint32_t before = launcher_fetch_timeout_sec;
  // Shortened so that the drip case ends soon; the old value is put back at the end.
  launcher_fetch_timeout_sec = 2;
  auto prevSink = ZvDebug::redirectDebug(zvDebug);

  // The version answer: the local version names the hostile answer.
  for (const char *kind : {"endless", "gzip", "drip"})
  {
    SCOPED_TRACE(kind);
    recorded.clear();
    // The local version is sent as ver, and so picks the answer of the route above.
    appSettings.version = kind;
    LogCapture log;
    EXPECT_EQ(run("u.checkLauncherUpdates(@(v) ::record($\"{v}\"))"), "null");
    ASSERT_TRUE(waitFor([] { return !recorded.empty(); }, 60000));
    EXPECT_EQ(recorded, std::vector<std::string>{"false"});
    // The endless and the compressed answers are cut off by size. The drip must end without
    // reaching that limit, which leaves the time limit to stop it.
    EXPECT_EQ(log.count("passed its limit of 8192 bytes"), strcmp(kind, "drip") == 0 ? 0 : 1);
  }
  appSettings.version = "1.0";

  // The package: one download to its limit of its own, no other attempt, nothing stored.
  fs::create_directories(dir + "/game");
  for (int kind : {0, 1})
  {
    SCOPED_TRACE(kind);
    package = kind;
    recorded.clear();
    hostile.clearRequests();
    LogCapture log;
    EXPECT_EQ(run(updateScript(dir + "/game")), "null");
    ASSERT_TRUE(waitFor([] { return recordedCount("error") == 1; }, 60000));
    settle();
    EXPECT_EQ(recordedCount("done"), 0);
    // 134217728 bytes are 128 MiB, far above the 8192 allowed for a version answer.
    EXPECT_EQ(log.count("passed its limit of 134217728 bytes"), 1);
    EXPECT_EQ(log.count("Update error 63"), 1);
    size_t queries = 0, downloads = 0;
    for (const loopback::Request &r : hostile.requests())
      (r.path == "/pkg" ? downloads : queries) += 1;
    EXPECT_EQ(queries, 1u);
    EXPECT_EQ(downloads, 1u);
    EXPECT_TRUE(filesIn(dir + "/game/launcher_upd").empty());
  }
  ZvDebug::redirectDebug(prevSink);
  launcher_fetch_timeout_sec = before;
  ZvHttp::self()->stopAll();
  // The /pkg handler refers to `package`, which is declared after the server and so destroyed
  // before it; the server has to stop first.
  hostile.stop();
}

TEST_F(LauncherUpdate, UpdateFolderThatCannotBeMadeUsesTheTemporaryFolder)
{
  wsfake::PackageMaster master(fake, "/launcher/update.php");
  master.file(package(true));
  master.mirror("/mirror/pkg.zip");
  // A plain file in the middle of the path makes creating the folder fail whatever rights the
  // tests run with.
  std::ofstream(dir + "/plain") << "a file";
  fs::create_directories(dir + "/tmp");
  const char *savedTmp = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards savedTmp
  // only tells whether the variable was set.
  const std::string keepTmp = savedTmp ? savedTmp : "";
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  LogCapture log;
  // The second call, with an empty folder name, must neither store a package nor reach its done
  // callback.
  EXPECT_EQ(run(updateScript(dir + "/plain/below") + "\nu.updateLauncher(\"\", @(p) null, @() ::record(\"x\"), @() null)"),
    "null");
  // Kept in a variable so that TMPDIR is restored before a failing ASSERT can leave the test.
  const bool done = waitFor([] { return recordedCount("done") == 1; });
  savedTmp ? setenv("TMPDIR", keepTmp.c_str(), 1) : unsetenv("TMPDIR");
  ASSERT_TRUE(done);
  EXPECT_EQ(log.count("Couldn't create folder " + dir + "/plain/below/launcher_upd, using temp folder " + dir + "/tmp"), 1);
  const std::vector<std::string> files = filesIn(dir + "/tmp");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("testapp_1\\.0_upd[A-Z]{8}\\.exe"))) << files[0];
  EXPECT_EQ(recordedCount("x"), 0);
}

// A package that cannot be stored: the user sees the localised box with its path (shown by the main thread), the
// script gets the error, and nothing is left behind.
TEST_F(LauncherUpdate, UnsavedPackageShowsTheBoxAndCallsTheError)
{
  const std::string upd = dir + "/game/launcher_upd";
  fs::create_directories(upd);
  // A read-only mount refuses writes even to root, which plain folder permissions would not.
  // Mounting needs rights of its own, hence the skip.
  if (mount("tmpfs", upd.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
    GTEST_SKIP() << "mounting a read-only tmpfs is not allowed here: " << strerror(errno);
  wsfake::PackageMaster master(fake, "/launcher/update.php");
  master.file(package(true));
  master.mirror("/mirror/pkg.zip");
  shutdown_localization();
  const std::string csv = "ID;<English>\nzovix/err_save_file;Couldn't save %s (%d)\nzovix/launcher_upd_caption;Update\n";
  MemGeneralLoadCB stream(csv.data(), int(csv.size()));
  EXPECT_TRUE(load_localization_table_from_csv_V2(&stream, "English", nullptr));
  // Static because the hook's lambda captures nothing; it is cleared since it would keep its
  // contents if the test is repeated.
  static std::vector<std::string> boxes;
  boxes.clear();
  AppWindow::messageHook = [](AppWindow::MessageKind, const char *text) {
    EXPECT_TRUE(is_main_thread());
    boxes.push_back(text);
    return 0;
  };
  EXPECT_EQ(run(updateScript(dir + "/game")), "null");
  // Waits for both the box and the error, in whichever order they come. The hook, the mount and
  // the table are undone before the result is asserted, so a failure does not leave them to later
  // tests.
  const bool told = waitFor([] { return recordedCount("error") == 1 && !boxes.empty(); });
  AppWindow::messageHook = nullptr;
  umount(upd.c_str());
  shutdown_localization();
  ASSERT_TRUE(told);
  settle();
  EXPECT_EQ(recordedCount("done"), 0);
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 tests for a prefix; the letters of the file name and the error number
  // after it are left open.
  EXPECT_EQ(boxes[0].rfind("Couldn't save " + upd + "/testapp_1.0_upd", 0), 0u) << boxes[0];
  EXPECT_TRUE(filesIn(upd).empty());
}

TEST_F(LauncherUpdate, RestartAndFacts)
{
  const LauncherSeams saved = launcher_seams;
  // Replaces the real exit, which would end the test program; the restart then shows as the
  // request flag together with exit code 0.
  launcher_seams.window.exit = record_exit;
  restart_app_request = false;
  selfupdate_fallback = true;
  EXPECT_EQ(run("let r = [u.selfUpdateFallback(), u.getLauncherVersion()]\nu.restartLauncher()\nreturn r"),
    "[true, \"1.0\"]");
  launcher_seams = saved;
  EXPECT_TRUE(restart_app_request);
  EXPECT_EQ(exit_code, 0);
  // These globals outlive the test, so they are reset; the last run then reads the other values,
  // false and an empty version.
  restart_app_request = false;
  selfupdate_fallback = false;
  appSettings.version = "";
  EXPECT_EQ(run("return [u.selfUpdateFallback(), u.getLauncherVersion()]"), "[false, \"\"]");
}
