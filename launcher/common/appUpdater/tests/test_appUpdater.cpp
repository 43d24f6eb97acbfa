// The application updater against a manifest-master service on loopback addresses, and signed packages
// applied to real folders.
#include <webServiceFake/web_service_fake.h>
#include <appUpdater.h>
#include <signFixture.h>
#include <zipSignWriter.h>
#include <loopbackServer/loopback_server.h>
#include <openssl/evp.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

using loopback::Request;
using loopback::Response;

namespace
{
// An updater that turns each result callback into a line of text. Callbacks append to results
// under the lock, and the test takes the lines out in order with next(), so a test reads as a
// series of requests and expected lines.
class TestUpdater : public AppUpdater
{
public:
  using AppUpdater::AppUpdater;
  // The HTTP client calls back until each request's end: the object stays until then.
  ~TestUpdater()
  {
    std::unique_lock<std::mutex> g(lock);
    // Each started request must have ended before the members go away; after 30 seconds the test
    // fails instead of hanging.
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return ended == started; }));
  }
  void check()
  {
    // Counted before the request is made, so that its end can't be counted first.
    started++;
    checkAppVersion();
  }
  void download()
  {
    started++;
    downloadUpdate();
  }
  void onHttpEnd(const zv::string &) override
  {
    std::lock_guard<std::mutex> g(lock);
    ended++;
    // Notified while the lock is held: otherwise the destructor could see the counts match, finish
    // and destroy the condition variable before this call.
    cv.notify_all();
  }

  zv::string getAppId() override { return appId; }
  zv::string getAppVersion() override { return version; }
  bool appUpdateStopped() override { return stopped; }
  void onAppVersion(bool differs) override { report(differs ? "version differs" : "version same"); }
  void onAppVersionError(int code) override { report("version error " + std::to_string(code)); }
  void onAppUpdate(const zv::bytes &data, const zv::string &mime) override
  {
    report("update " + std::string(data.begin(), data.end()) + " [" + mime + "]");
  }
  void onAppUpdateError(int code) override { report("update error " + std::to_string(code)); }
  // Only the last part of the path is compared, so a veto applies to that file name in any folder.
  bool canUpdateFile(ZvPath &dest) override { return dest.file().str() != veto; }

  // The next result, waiting for it.
  std::string next()
  {
    std::unique_lock<std::mutex> g(lock);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return !results.empty(); }));
    // After a timeout the list is still empty, and front() on it would be undefined; the
    // placeholder makes the caller's comparison fail instead.
    if (results.empty())
      return "<none>";
    const std::string r = results.front();
    results.erase(results.begin());
    return r;
  }

  zv::string appId = "plugina", version = "1.0";
  bool stopped = false;
  std::string veto;

private:
  void report(const std::string &r)
  {
    std::lock_guard<std::mutex> g(lock);
    results.push_back(r);
    cv.notify_all();
  }
  // Guards results and ended, which the callbacks change; started is atomic because it is raised
  // without the lock.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> results;
  std::atomic<int> started{0};
  int ended = 0;
};


// Three servers share one port on different loopback addresses, because a fallback replaces only
// the host of the URL and the port stays the same.
class AppUpdaterService : public SignFixture
{
protected:
  void SetUp() override
  {
    SignFixture::SetUp();
    std::string why;
    ASSERT_TRUE(loopback::start_on_one_port({{&base, "127.0.0.1"}, {&second, "127.0.0.2"}, {&third, "127.0.0.3"}}, why))
      << why;
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(base.port()); }
  loopback::Server base, second, third;
};
} // namespace

TEST_F(AppUpdaterService, VersionAnswersAreComparedByteForByte)
{
  std::string answer;
  // The handler holds answer by reference, so each round only sets the text; next() waits for the
  // result before it is changed again.
  base.route("/launcher/version.php", [&](const Request &) { return Response::text(200, answer); });
  TestUpdater u(baseUrl(), 3);
  for (const auto &[body, result] : std::vector<std::pair<std::string, std::string>>{
         {"1.0", "version same"}, {"1.0\n", "version differs"}, {"1.1", "version differs"}, {"", "version differs"}})
  {
    answer = body;
    u.check();
    EXPECT_EQ(u.next(), result) << body;
  }
  // One request for each of the four bodies: a differing or empty version is an answer, not an
  // error that would be retried.
  ASSERT_EQ(base.requestCount(), 4u);
  EXPECT_EQ(base.requests()[0].query, "app_id=plugina");
}

// A failing version check walks the base host, each fallback host but the empty ones, then the address, and
// reports the last error once; every later check starts from the base host again.
TEST_F(AppUpdaterService, VersionCheckFallbackSeries)
{
  for (loopback::Server *s : {&base, &second, &third})
    s->route("/launcher/version.php", [](const Request &) { return Response::text(503, "busy"); });
  TestUpdater u(baseUrl(), {"127.0.0.2", "", "127.0.0.3"}, "127.0.0.1", 3);
  u.check();
  EXPECT_EQ(u.next(), "version error 22");
  EXPECT_EQ(base.requestCount(), 2u); // first and the fallback address
  EXPECT_EQ(second.requestCount(), 1u);
  EXPECT_EQ(third.requestCount(), 1u);
  // The second host answers: the next check reaches it after the base host.
  second.route("/launcher/version.php", [](const Request &) { return Response::text(200, "1.0"); });
  u.check();
  EXPECT_EQ(u.next(), "version same");
  EXPECT_EQ(base.requestCount(), 3u);
  // The base host fails again (2 + 1 = 3) and the second answers (1 + 1 = 2), which ends the
  // series before the third host.
  EXPECT_EQ(second.requestCount(), 2u);
  // No fallback at all: one request, its error.
  TestUpdater lone(baseUrl(), 3);
  lone.check();
  EXPECT_EQ(lone.next(), "version error 22");
  EXPECT_EQ(base.requestCount(), 4u);
}

TEST_F(AppUpdaterService, PackageDownload)
{
  const std::string package = "PK\x03\x04 the package";
  // The service answers with two lines, the package's MD5 and the URL to fetch it from.
  std::string answer = wsfake::PackageMaster::md5(package) + "\n" + baseUrl() + "/pkg";
  std::string type = "application/zip";
  base.route("/launcher/update.php", [&](const Request &) { return Response::text(200, answer); });
  base.route("/launcher/version.php", [](const Request &) { return Response::text(200, "2.0", "text/plain"); });
  base.route("/pkg", [&](const Request &) {
    Response r = Response::text(200, package);
    // The headers are emptied so that the type variable alone decides whether the package names a
    // type. The lower-case name also exercises the case-blind match in onHttpHeaders.
    r.headers.clear();
    if (!type.empty())
      r.header("content-type", type);
    return r;
  });
  TestUpdater u(baseUrl(), 3);
  // An empty version has to be sent as "-", which the query check below expects in encoded form.
  u.version = "";
  u.download();
  EXPECT_EQ(u.next(), "update " + package + " [application/zip]");
  const Request first = base.requests()[0];
  EXPECT_EQ(first.path, "/launcher/update.php");
  EXPECT_NE(first.query.find("app_id=plugina"), std::string::npos) << first.query;
  EXPECT_NE(first.query.find("consist=1"), std::string::npos) << first.query;
  EXPECT_NE(first.query.find("ver=%2d"), std::string::npos) << first.query; // "-", encoded
  // A version answer's type is not taken for a package that names none.
  u.check();
  EXPECT_EQ(u.next(), "version differs");
  type = "";
  u.download();
  EXPECT_EQ(u.next(), "update " + package + " []");
  // An answer that names no package must arrive as an error, with no update reported.
  answer = "NOITEM";
  u.download();
  EXPECT_EQ(u.next(), "update error 78");
}

namespace
{
// Gives each test an empty application folder and a temporary folder, and builds packages for
// them. No request is made here, so the updater's destructor finds 0 started and 0 ended and does
// not wait.
class ZipUpdate : public SignFixture
{
protected:
  void SetUp() override
  {
    SignFixture::SetUp();
    dest = path("app");
    temp = path("temp");
    ZvFs::createTree(ZvPath(dest));
    ZvFs::createTree(ZvPath(temp));
  }
  // A package signed with the tests' key.
  zv::bytes package(const std::vector<std::pair<std::string, std::string>> &entries, bool sign = true)
  {
    // Each call writes the same pkg.zip, but the bytes are returned, so a test can hold several
    // packages at once.
    const std::string file = pyzip("pkg.zip", entries);
    if (sign)
    {
      EXPECT_TRUE(zipsign_sign(ZvPath(file), ZvPath(ZIPSIGN_TEST_PRIVATE_KEY)));
    }
    return bytes(read(file));
  }
  std::string in(const std::string &name) const { return dest + "/" + name; }
  // Replaced files are moved to ".obsolete" below the application folder, so this counts the
  // backups.
  size_t obsoleteCount() const { return ZvFs::findFiles(ZvPath(dest + "/.obsolete"), "*", true).size(); }
  std::string dest, temp;
  TestUpdater u{"http://127.0.0.1:9", 3};
};
} // namespace

TEST_F(ZipUpdate, AppliesFilesAndFoldersWithBackups)
{
  write(in("a.txt"), "old a");
  // One entry for each path through the loop: a replaced file, a new file whose folders are not
  // listed, a folder, and a vetoed file.
  const zv::bytes pkg = package({{"a.txt", "new a"}, {"sub/deep/b.txt", "b"}, {"d/", ""}, {"skip.txt", "s"}});
  u.veto = "skip.txt";
  LogCapture log;
  ASSERT_TRUE(u.applyZipUpdate(pkg, ZvPath(dest), ZvPath(temp)));
  EXPECT_EQ(read(in("a.txt")), "new a");
  EXPECT_EQ(read(in("sub/deep/b.txt")), "b");
  EXPECT_TRUE(ZvFs::dirExists(ZvPath(in("d"))));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(in("skip.txt"))));
  EXPECT_EQ(log.count("Skipped update of " + in("skip.txt")), 1);
  EXPECT_EQ(log.count("Updated " + in("a.txt")), 1);
  // The file must carry the entry's time, not the time of the update. Zip times have no time zone,
  // so the bounds leave over a day on either side of the entry's day.
  const int64_t t = ZvFs::getFileTime(ZvPath(in("a.txt")));
  EXPECT_GT(t, 1577800000); // the entry's date, 2020-01-02
  EXPECT_LT(t, 1578100000);
  // Only a.txt existed before, so only it has a backup.
  ASSERT_EQ(obsoleteCount(), 1u);
  EXPECT_EQ(read(ZvFs::findFiles(ZvPath(dest + "/.obsolete"), "*", true).begin()->str()), "old a");
  // The same package again: a second archive beside the first in the temporary folder.
  ASSERT_TRUE(u.applyZipUpdate(pkg, ZvPath(dest), ZvPath(temp)));
  EXPECT_EQ(ZvFs::findFiles(ZvPath(temp), "*", false).size(), 2u);
}

// A failure half-way moves every replaced file back; what the update created stays.
TEST_F(ZipUpdate, FailuresRestoreWhatWasReplaced)
{
  const std::string outside = path("outside");
  ZvFs::createTree(ZvPath(outside));
  struct
  {
    const char *what;
    std::string failing; // the entry that fails the update after the good ones
  } cases[] = {
    {"a file where a folder is needed", "x.txt/inner"},
    {"../x", "../x"},
    {"/x", "/x"},
    {"a/../../x", "a/../../x"},
    {"a link leading out", "link/evil.txt"},
  };
  // Each round rebuilds the folder, as the round before left fresh.txt and its backups behind. The
  // failing entry comes last, so the four good ones are applied before it.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    ZvFs::removeTree(ZvPath(dest), true);
    write(in("x.txt"), "old x");
    write(in("y.txt"), "old y");
    ASSERT_EQ(symlink(outside.c_str(), in("link").c_str()), 0);
    // The first destination twice under two names: the backup kept is of what stood there before the update.
    const zv::bytes pkg =
      package({{"x.txt", "new x"}, {"./x.txt", "newer x"}, {"y.txt", "new y"}, {"fresh.txt", "f"}, {c.failing, "z"}});
    LogCapture log;
    EXPECT_FALSE(u.applyZipUpdate(pkg, ZvPath(dest), ZvPath(temp)));
    EXPECT_EQ(read(in("x.txt")), "old x");
    EXPECT_EQ(read(in("y.txt")), "old y");
    // A file that replaced nothing has no backup, so the rollback leaves it.
    EXPECT_EQ(read(in("fresh.txt")), "f");
    EXPECT_EQ(log.count("Update failed, restoring files from backup"), 1);
    // Two backups were made for x.txt, but the map holds one for each destination, hence a single
    // line.
    EXPECT_EQ(log.count("Restored " + in("x.txt") + " from "), 1);
    EXPECT_EQ(log.count("Restored " + in("y.txt") + " from "), 1);
    // The entry below the link must not have reached the folder it points to.
    EXPECT_TRUE(ZvFs::findFiles(ZvPath(outside), "*", true).empty());
  }
}

TEST_F(ZipUpdate, OnlySignedZipPackagesAreApplied)
{
  write(in("a.txt"), "old a");
  // Each case names the log line it must cause, which shows at which step it was refused. The
  // 4-byte one is a whole zip signature but below the 5 bytes that sniffing needs, so its type
  // stays empty. The doubled name passes the signature check and fails at opening.
  struct
  {
    const char *what;
    zv::bytes data;
    zv::string mime;
    const char *line;
  } cases[] = {
    {"unsigned zip", package({{"a.txt", "evil"}}, false), "application/zip", "Update of plugina not applied: bad signature"},
    {"sniffed executable", bytes("MZ\x90\x01\x03 code"), "", "Unknown update MIME application/octet-stream"},
    {"other type", package({{"a.txt", "evil"}}), "application/octet-stream", "Unknown update MIME application/octet-stream"},
    {"too short to sniff", bytes("PK\x03\x04"), "", "Unknown update MIME "},
    {"one name twice", package({{"a.txt", "one"}, {"a.txt", "two"}}), "application/zip", "Couldn't open "},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_FALSE(u.applyUpdate(c.data, c.mime, ZvPath(dest), ZvPath(temp)));
    EXPECT_EQ(log.count(c.line), 1);
    EXPECT_EQ(read(in("a.txt")), "old a");
  }
  // A signed zip with no type is sniffed and applied.
  EXPECT_TRUE(u.applyUpdate(package({{"a.txt", "new a"}}), "", ZvPath(dest), ZvPath(temp)));
  EXPECT_EQ(read(in("a.txt")), "new a");
  // A stop request applies nothing.
  u.stopped = true;
  EXPECT_FALSE(u.applyUpdate(package({{"a.txt", "newer"}}), "application/zip", ZvPath(dest), ZvPath(temp)));
  EXPECT_EQ(read(in("a.txt")), "new a");
}
