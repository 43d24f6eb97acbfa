// httpFetch with the VM's asynchronous runtime, httpDownload into files, and the VM's shutdown with work in
// flight.
#include "http_fixture.h"
#include <sqasync/sqasync.h>
#include <sys/stat.h>

namespace
{
// Returns -1 when stat fails, which sets a missing file apart from an empty one (0).
long long file_size(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Sends 1000 bytes in ten pieces 40 ms apart, roughly 400 ms in all, which leaves time to look at
// the partial file mid-transfer. The query "enc" adds an encoding header that leaves the bytes as
// they are, so only the header differs between the two variants.
loopback::Response drip(const loopback::Request &r)
{
  loopback::Response out = loopback::Response::text(200, std::string(1000, 'p'));
  out.dripBytes = 100;
  out.dripIntervalMs = 40;
  if (r.query == "enc")
    out.header("Content-Encoding", "identity");
  return out;
}

// Subscribes the VM to the download events; ::done holds the done payload, ::progress the progress count.
const char *const listen_src = "::done <- null\n::progress <- 0\n"
                               "eventbus.subscribe(\"dl.done\", @(r) ::done = [r.status, r.http_code, r.id, r.downloaded])\n"
                               "eventbus.subscribe(\"dl.p\", @(r) ::progress++)\nreturn 0";
} // namespace

// Drives downloads from script and reads their outcome back through ::done and ::progress.
// runSource gives values as text, so expected strings carry their own quotes.
class HttpDownload : public HttpFixture
{
protected:
  void SetUp() override
  {
    // The base goes first: it creates dir and the script bindings that the lines below use.
    HttpFixture::SetUp();
    server.route("/drip", &drip);
    target = dir + "/file.bin";
    ASSERT_EQ(runSource(listen_src, "listen.nut"), "0");
  }
  // Starts a download of path into target with extra keys; the handle, or the error.
  std::string start(const std::string &path, const std::string &extra = "")
  {
    // extra is spliced into the table literal as script text, so it has to begin with a comma, as
    // in ", updatePeriodMs = 0".
    return runSource("return http.httpDownload({url = url(\"" + path + "\"), filepath = \"" + target +
                       "\", doneEventId = \"dl.done\", id = \"one\"" + extra + "})",
      "dl.nut");
  }
  // Waits for the done event and returns its payload as [status, http_code, id, downloaded].
  // ::done keeps its value, so listen_src has to run again before a second download, or this
  // returns the earlier result at once.
  std::string finish()
  {
    EXPECT_TRUE(pump_until([this] { return runSource("return ::done != null", "q.nut") == "true"; }));
    return runSource("return ::done", "done.nut");
  }
  std::string contents() { return runSource("return read_file(\"" + target + "\")", "read.nut"); }
  std::string target;
};

TEST_F(HttpDownload, SuccessReplacesTheFileAndErrorPagesAreKept)
{
  std::ofstream(target) << "old";
  // A refusal comes back as text starting with "error", so a find position other than 0 means the
  // download was accepted.
  EXPECT_NE(start("/data", ", progressEventId = \"dl.p\", updatePeriodMs = 0").find("error"), 0u);
  EXPECT_EQ(finish(), "[0, 200, \"one\", 1000]");
  EXPECT_EQ(contents(), "\"" + std::string(1000, 'd') + "\"");
  EXPECT_GE(runSource("return ::progress", "p.nut"), "1");
  EXPECT_EQ(file_size(target + ".part"), -1);

  runSource(listen_src, "listen.nut");
  start("/404");
  // An HTTP error page still counts as a completed download: status 0 with code 404, and its 4
  // bytes replace the 1000 from before.
  EXPECT_EQ(finish(), "[0, 404, \"one\", 4]");
  EXPECT_EQ(contents(), "\"nope\"");
  EXPECT_EQ(runSource("return ::progress", "p.nut"), "0") << "no progress event without progressEventId";
}

TEST_F(HttpDownload, FailuresAndAbortsLeaveTheOldFile)
{
  std::ofstream(target) << "old";
  // Starting and stopping a server yields a URL whose port no longer has a listener, so the
  // connection fails.
  loopback::Server closed;
  ASSERT_TRUE(closed.start());
  const std::string closedUrl = closed.url("/");
  closed.stop();
  EXPECT_NE(runSource("return http.httpDownload({url = \"" + closedUrl + "\", filepath = \"" + target +
                        "\", doneEventId = \"dl.done\", id = \"one\"})",
              "dl.nut")
              .find("error"),
    0u);
  // The call itself was accepted; the failure arrives through the event as status 1, with no HTTP
  // code and no bytes.
  EXPECT_EQ(finish(), "[1, 0, \"one\", 0]");
  EXPECT_EQ(contents(), "\"old\"");
  EXPECT_EQ(file_size(target + ".part"), -1);

  runSource(listen_src, "listen.nut");
  const std::string handle = start("/drip", ", progressEventId = \"dl.p\", updatePeriodMs = 0");
  // Waiting for a progress event makes the abort hit a transfer that is already running.
  EXPECT_TRUE(pump_until([this] { return runSource("return ::progress > 0", "q.nut") == "true"; }));
  runSource("http.httpAbort(" + handle + ")\nreturn 0", "abort.nut");
  // The first 14 characters cover the status, code and id. The byte count after them depends on
  // timing, so it is only checked for not being the full 1000.
  const std::string done = finish();
  // Ended before curl finished it: no code, and only what had arrived.
  EXPECT_EQ(done.substr(0, 14), "[2, 0, \"one\", ") << done;
  EXPECT_NE(done, "[2, 0, \"one\", 1000]");
  EXPECT_EQ(contents(), "\"old\"");
  EXPECT_EQ(file_size(target + ".part"), -1);
}

TEST_F(HttpDownload, PreallocationFollowsTheAnnouncedLength)
{
  start("/drip");
  long long seen = -1;
  EXPECT_TRUE(pump_until(
    [&]
    {
      // Keeps the largest size seen, since the partial file is missing (-1) before the download
      // opens it and after it ends.
      seen = std::max(seen, file_size(target + ".part"));
      // The second condition ends the wait early if the download finishes without the full size
      // having been seen.
      return seen == 1000 || runSource("return ::done != null", "q.nut") == "true";
    }));
  EXPECT_EQ(seen, 1000);
  // ::done still being null shows that the 1000 was seen during the transfer. start passes no
  // preallocateFile, so this is the default behaviour.
  EXPECT_EQ(runSource("return ::done", "q.nut"), "null") << "the length is there before the body";
  finish();

  // An encoded answer announces the encoded size: nothing is preallocated.
  runSource(listen_src, "listen.nut");
  start("/drip?enc");
  long long most = -1;
  EXPECT_TRUE(pump_until(
    [&]
    {
      // Checked before the size, so sampling stops once the done event has been delivered.
      if (runSource("return ::done != null", "q.nut") == "true")
        return true;
      most = std::max(most, file_size(target + ".part"));
      return false;
    }));
  // most starts at -1, so 0 or more proves that the partial file was seen at least once, and less
  // than 1000 that it had not been given its full length in advance.
  EXPECT_GE(most, 0);
  EXPECT_LT(most, 1000);
  EXPECT_EQ(finish(), "[0, 200, \"one\", 1000]");
}

TEST_F(HttpDownload, RefusalsTouchNothing)
{
  std::ofstream(target) << "old";
  const std::string longPath = dir + "/" + std::string(520, 'x');
  const std::string missing = dir + "/missing/";
  // Each pair is a table literal and the message expected for it. Every literal spoils one key and
  // keeps the others valid, so the message can only come from that key; U and T are defined by the
  // script built in the loop.
  const std::pair<std::string, std::string> cases[] = {
    {"{filepath = T, doneEventId = \"d\", id = \"i\"}", "Url is required and must be a string"},
    {"{url = \"file:///x\", filepath = T, doneEventId = \"d\", id = \"i\"}",
      "Unknown scheme (only http and https are supported)"},
    {"{url = U, doneEventId = \"d\", id = \"i\"}", "Filepath is required and must be a string"},
    {"{url = U, filepath = \"" + longPath + "\", doneEventId = \"d\", id = \"i\"}", "Filepath is too long"},
    {"{url = U, filepath = \"" + missing + "f\", doneEventId = \"d\", id = \"i\"}",
      "Directory " + missing + " does not exist"},
    {"{url = U, filepath = T, id = \"i\"}", "doneEventId is required and must be a string"},
    {"{url = U, filepath = T, doneEventId = \"d\", progressEventId = 1, id = \"i\"}", "progressEventId must be a string"},
    {"{url = U, filepath = T, doneEventId = \"d\"}", "id is required must be a string"},
    {"{url = U, filepath = T, doneEventId = \"d\", id = \"i\", updatePeriodMs = 1.5}", "updatePeriodMs must be an integer"},
    {"{url = U, filepath = T, doneEventId = \"d\", id = \"i\", preallocateFile = 0}", "preallocateFile must be a bool"},
  };
  for (const auto &c : cases)
  {
    const std::string src = "let U = url(\"/data\")\nlet T = \"" + target + "\"\nreturn http.httpDownload(" + c.first + ")";
    EXPECT_EQ(runSource(src, "refuse.nut"), "error: " + c.second) << c.first;
  }
  EXPECT_EQ(contents(), "\"old\"");
  EXPECT_EQ(file_size(target + ".part"), -1);
  // No request reached the server, so the refusals come before any network traffic.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpFixture, FetchResolvesItsFuture)
{
  // Without a bound runtime there is no Future to return, so the call fails and sends nothing.
  EXPECT_EQ(runSource("return http.httpFetch({url = url(\"/404\")})", "nort.nut"),
    "error: sqasync::future_create: runtime not bound");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(runSource("return http.httpFetch(1)", "bad.nut"),
    "error: parameter 1 of 'httpFetch' has an invalid type 'integer' ; expected: 'table'");

  // Has to come before the fetches below, which need the runtime for their Futures.
  ASSERT_TRUE(SQ_SUCCEEDED(sqasync::bind(v)));
  EXPECT_EQ(runSource("::f <- http.httpFetch({url = url(\"/404\"), method = \"GET\"})\n"
                      "::g <- http.httpFetch({url = url(\"/slow\")})\nreturn ::f.getState()",
              "fetch.nut"),
    "\"pending\"");
  EXPECT_TRUE(bindnivlo::http_has_pending_async_fetch());
  EXPECT_TRUE(pump_until(
    [this]
    {
      // pump_once does not drive the async runtime, so the predicate pumps it before reading the
      // state.
      sqasync::pump(v, 1024);
      return runSource("return ::f.getState()", "s.nut") == "\"fulfilled\"";
    }));
  // A 404 fulfils the Future like any other answer; the code is in the result. The body is a blob,
  // hence as_string.
  EXPECT_EQ(runSource("let r = ::f.getValue()\nreturn [r.status, r.http_code, r.body.as_string(), \"context\" in r]", "v.nut"),
    "[0, 404, \"nope\", false]");
  EXPECT_TRUE(pump_until(
    [this]
    {
      sqasync::pump(v, 1024);
      // Becomes true only when no fetch is left, so the slow one has ended before ::g is read.
      return !bindnivlo::http_has_pending_async_fetch();
    }));
  EXPECT_EQ(runSource("return ::g.getValue().body.as_string()", "g.nut"), "\"late\"");
}

TEST_F(HttpFixture, VmShutdownDropsCallbacksAndSettlesFetches)
{
  ASSERT_TRUE(SQ_SUCCEEDED(sqasync::bind(v)));
  server.route("/hang",
    [](const loopback::Request &)
    {
      loopback::Response r = loopback::Response::text(200, "x");
      // Longer than the shutdown's 5 s wait: if the abort did not end this fetch, the shutdown
      // would log its timeout and the checks below would fail.
      r.delayMs = 8000;
      return r;
    });
  EXPECT_EQ(runSource("::ran <- false\n::ev <- null\n"
                      "eventbus.subscribe(\"req.done\", @(r) ::ev = [r.status, r.context])\n"
                      "http.httpRequest({url = url(\"/slow\"), context = {a = 1}, callback = @(_) ::ran = true})\n"
                      "http.httpRequest({url = url(\"/slow\"), context = \"c\", respEventId = \"req.done\"})\n"
                      "::f <- http.httpFetch({url = url(\"/hang\")})\nhttp.poll()\nreturn 0",
              "flight.nut"),
    "0");
  bindnivlo::http_set_domains_whitelist(v, {"127.0.0.1"});
  bindnivlo::http_client_on_vm_shutdown(v);
  EXPECT_FALSE(bindnivlo::http_has_pending_async_fetch()) << "the fetch was settled, not timed out";
  EXPECT_EQ(errors("timed out"), 0);
  // The shutdown releases its hold on the Future before aborting, so the abort's result does not
  // reach it.
  EXPECT_EQ(runSource("return ::f.getState()", "f.nut"), "\"pending\"") << "a detached VM's Future stays unresolved";
  EXPECT_EQ(runSource("return http.httpRequest({url = \"http://localhost:1/\"}) > 0", "wl.nut"), "true")
    << "the whitelist went with the shutdown";
  // The request with respEventId was not aborted: its answer comes after the server's 300 ms delay
  // and is still sent as an event.
  EXPECT_TRUE(pump_until([this] { return runSource("return ::ev != null", "q.nut") == "true"; }));
  // ::ran stays false because the callback was released. The event reports success, but its
  // context is null instead of "c", since the shutdown released that too.
  EXPECT_EQ(runSource("return [::ran, ::ev]", "after.nut"), "[false, [0, null]]");
}
