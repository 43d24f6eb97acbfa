// The module's limits where they meet the machine: the memory a hostile answer can take (measured in a fresh run
// of the program), a full disk under a download, and a reserve of free space close to what the disk has.
#include "http_fixture.h"
#include <childMemory/childMemory.h>
#include <freshChild/freshChild.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
bool exists(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A script that downloads path into target and returns the done event's [status, downloaded].
std::string download_src(const std::string &path, const std::string &target)
{
  return "local done = null\n"
         "eventbus.subscribe(\"lim.done\", @(r) done = r)\n"
         "http.httpDownload({url = url(\"" + path + "\"), filepath = \"" + target +
         "\", doneEventId = \"lim.done\", id = \"x\"})\n"
         "for (local i = 0; i < 20000 && done == null; i++)\n  pump()\n"
         "return [done.status, done.downloaded]";
}
} // namespace

// One GET of a URL with the module's size limit, measured in a fresh run of this program whose fixture serves
// nothing, so that it has no thread of its own when it forks the measuring child.
class RequestPeakRun : public HttpFixture
{
public:
  RequestPeakRun() { serving = false; }
  void TestBody() override {}
  // The peak growth in KiB of a request that ends with status 1 and a body of at most bodyMax bytes, or what went
  // wrong.
  bool measure(const std::string &url, uint64_t limit, const std::string &bodyMax, std::string &reply)
  {
    SetUp();
    if (HasFatalFailure())
    {
      reply = "the fixture could not be set up";
      return false;
    }
    bindnivlo::http_set_module_limits({limit, 0});
    const std::string src = "local res = null\nhttp.httpRequest({url = \"" + url +
                            "\", method = \"GET\", callback = @(r) res = r})\n"
                            "for (local i = 0; i < 20000 && res == null; i++)\n  pump()\n"
                            "return [res.status, res.body.len() <= " + bodyMax + "]";
    const ChildMemory m = child_memory_of([&] { return runSource(src, "memory.nut") == "[1, true]"; });
    TearDown();
    reply = !m.ran ? "the measuring child did not report" : !m.result ? "the script did not return [1, true]"
                                                                      : std::to_string(m.peakGrowthKb);
    return m.ran && m.result;
  }
};

// args: the URL, the size limit, the body's most bytes.
FRESH_CHILD_BODY(request_peak)
{
  return RequestPeakRun().measure(args.at(0), std::stoull(args.at(1)), args.at(2), reply);
}

TEST_F(HttpFixture, HostileAnswersStayWithinMemory)
{
  // Without a limit each of these took its whole body, and the blob a copy more.
  const std::string limit = std::to_string(8 << 20);
  for (const char *path : {"/gzip-bomb", "/deflate-bomb", "/endless"})
  {
    const fresh_child::Result r = fresh_child::run("request_peak", {server.url(path), limit, limit});
    ASSERT_TRUE(r.ok) << path << ": " << r.why << ", " << r.reply;
    // Generous: the limit, the blob's growth by doubling and curl's buffers, far below the bomb's 256 MiB.
    EXPECT_LT(std::stol(r.reply), 64 * 1024) << path;
  }
}

TEST_F(HttpFixture, AnAnnouncedLengthTakesMemoryAsTheBodyArrives)
{
  // 60 MiB announced within the limit, 1000 bytes sent: the blob once took the whole length, zeroed, at once.
  server.route("/announced-cut",
    [](const loopback::Request &)
    {
      loopback::Response r;
      r.bodyFile = "/dev/zero";
      r.fileLength = 1000;
      r.header("Content-Length", std::to_string(60 << 20)).header("Connection", "close");
      return r;
    });
  const fresh_child::Result r =
    fresh_child::run("request_peak", {server.url("/announced-cut"), std::to_string(64 << 20), "1000"});
  ASSERT_TRUE(r.ok) << r.why << ", " << r.reply;
  EXPECT_LT(std::stol(r.reply), 16 * 1024);
}

TEST_F(HttpFixture, AFullDiskEndsTheDownloadAndTakesItsPartialFile)
{
  const std::string target = dir + "/full.bin";
  std::ofstream(target) << "old";
  // The partial file leads to a device on which every write fails for want of space.
  ASSERT_EQ(symlink("/dev/full", (target + ".part").c_str()), 0);
  EXPECT_EQ(runSource(download_src("/endless", target), "full.nut"), "[2, 0]");
  EXPECT_EQ(errors("Writing to the file failed, aborting download"), 1);
  EXPECT_FALSE(exists(target + ".part"));
  EXPECT_EQ(runSource("return read_file(\"" + target + "\")", "old.nut"), "\"old\"");
}

TEST_F(HttpFixture, AnUnannouncedBodyStopsAtTheReserve)
{
  // A memory disk when there is one: its free space moves with each write at once, and only small files of
  // other processes (semaphores, shared memory) come and go there.
  std::string tmpl = "/dev/shm/nivlo_http_reserve_" + std::string(6, 'X'); // mkdtemp's template
  const char *shm = mkdtemp(tmpl.data());
  const std::string folder = shm ? shm : dir;
  struct statvfs st;
  ASSERT_EQ(statvfs(folder.c_str(), &st), 0);
  const uint64_t freeBytes = uint64_t(st.f_bavail) * st.f_frsize;
  constexpr uint64_t ROOM = 4 << 20;
  ASSERT_GT(freeBytes, ROOM * 4);
  bindnivlo::http_set_module_limits({0, freeBytes - ROOM});
  // 256 MiB without a length, far more than the room left above the reserve.
  server.route("/unannounced-zeros",
    [](const loopback::Request &)
    {
      loopback::Response r;
      r.bodyFile = "/dev/zero";
      r.fileLength = uint64_t(256) << 20;
      r.noContentLength = true;
      return r;
    });
  const std::string target = folder + "/reserve.bin";
  const std::string out = runSource(download_src("/unannounced-zeros", target), "reserve.nut");
  EXPECT_EQ(out.substr(0, 4), "[1, ") << out;
  // Other processes' files on the shared memory disk can change its free space by some KiB meanwhile: the
  // download stops within a margin of the room, far below what the server offers.
  constexpr uint64_t MARGIN = 1 << 20;
  EXPECT_LE(atoll(out.c_str() + 4), (long long)(ROOM + MARGIN)) << out;
  EXPECT_EQ(errors("bytes kept free on its disk"), 1);
  EXPECT_FALSE(exists(target + ".part"));
  EXPECT_FALSE(exists(target));
  if (shm)
    rmdir(shm);
}

TEST_F(HttpFixture, ABodyOutlivesItsVmsShutdownForTheEvent)
{
  server.route("/trickle",
    [](const loopback::Request &)
    {
      loopback::Response r = loopback::Response::text(200, std::string(1000, 't'));
      r.dripBytes = 100;
      r.dripIntervalMs = 40;
      return r;
    });
  bindnivlo::http_set_module_limits({uint64_t(1) << 20, 0});
  ASSERT_EQ(runSource("::got <- null\n::called <- false\neventbus.subscribe(\"t.done\", @(r) ::got = r)\n"
                      "http.httpRequest({url = url(\"/trickle\"), method = \"GET\", respEventId = \"t.done\",\n"
                      "  callback = @(_) ::called = true})\n"
                      "for (local i = 0; i < 20000 && seen(\"path\") != \"/trickle\"; i++)\n  pump()\n"
                      "for (local i = 0; i < 150; i++)\n  pump()\nreturn 0",
              "start.nut"),
    "0");
  // Part of the body is in the VM's blob when the VM is detached; the rest arrives after.
  bindnivlo::http_client_on_vm_shutdown(v);
  EXPECT_EQ(runSource("for (local i = 0; i < 20000 && ::got == null; i++)\n  pump()\n"
                      "local all = true\nforeach (c in ::got.body)\n  all = all && c == 't'\n"
                      "return [::called, ::got.status, ::got.body.len(), all]",
              "after.nut"),
    "[false, 0, 1000, true]");
}
