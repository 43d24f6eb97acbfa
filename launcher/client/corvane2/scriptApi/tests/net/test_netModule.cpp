// launcher.net against the loopback web-service fake: news bodies, JSON posts as the server recorded them, the CA
// bundle registration, statsd lines on a UDP receiver, and the shutdown that waits for a held synchronous post.
#include "../callbackFixture.h"
#include <fetchLimits.h>
#include <httpCallCb.h>
#include <netModule.h>
#include <fileManager.h>
#include <launcherGlobals.h>
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <zvloadStatsd.h>
#include <childMemory/childMemory.h>
#include <debug/tmv_logCapture.h>
#include <freshChild/freshChild.h>
#include <gtest/gtest.h>
#include <osApiWrappers/tmv_threads.h>
#include <statsd_test_util.h>
#include <loopbackServer/loopback_hostile.h>
#include <webServiceFake/web_service_fake.h>
#include <zovix2/zv_debug.h>
#include <zovix2/zv_fs.h>
#include <zovix2/zv_http.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Drives the network functions from scripts against local servers and compares both sides: what a
// server saw and what the script got back. The script tests wait for the expected answers and then
// settle for a while, so that an unwanted one would show up too. The memory peak of a hostile
// answer is measured in a fresh process. NetShutdown starts the launcher's real script host
// instead, because it tests how that host stops.
class NetModule : public CallbackFixture
{
protected:
  void SetUp() override
  {
    CallbackFixture::SetUp();
    ASSERT_TRUE(fake.start()) << fake.lastError();
  }
  void TearDown() override
  {
    // The base fixture goes down first, then the events, which are raw pointers in a global list
    // and have to be deleted by hand, and the server last.
    CallbackFixture::TearDown();
    for (ZvEvent *e : must_wait_events)
      delete e;
    must_wait_events.clear();
    fake.stop();
  }
  // The body runs with `n` = launcher.net.
  std::string run(const std::string &body)
  {
    return CallbackFixture::run("let n = require(\"launcher.net\")\n" + body, &register_launcher_net_module);
  }

  wsfake::Fake fake;
};
} // namespace

TEST_F(NetModule, NewsBodyIsTheTextBetweenTheBodyTags)
{
  struct Case
  {
    const char *page, *expected;
  } cases[] = {
    {"<html><head>x</head><body>NEWS</body>tail", "NEWS"},
    {"no body tag anywhere here", "no body tag anywhere here"},
    {"<body class=a>attributes</body>", "<body class=a>attributes</body>"},
    {"</body> before <body> and no close", "</body> before <body> and no close"},
    {"</body><body>after</body>", "after"},
    {"lead<body>ends exactly</body>", "ends exactly"},
    {"<body></body>", ""},
    {"<body>abcdef", "<body>abcdef"},
    {"<BODY>upper</BODY>", "<BODY>upper</BODY>"},
  };
  // The tags have to be exactly <body> and </body>, with a close after the open; otherwise the
  // whole page comes back. In "</body><body>after</body>" the early close is passed over and
  // "after" is the result.
  for (const Case &c : cases)
    EXPECT_EQ(news_body_text(c.page, strlen(c.page)), c.expected) << c.page;

  fake.text("/news", "head<body>T</body>after");
  fake.text("/short", "<b>12 bytes");
  EXPECT_EQ(run("n.getGameNews(\"" + fake.url("/news") + "\", @(t) ::record(t))\n"
                "::getGameNews(\"" + fake.url("/short") + "\", @(t) ::record(\"short:\" + t))\n"
                "n.getGameNews(null, @(t) ::record(t))\nn.getGameNews(\"\", @(t) ::record(t))\n"
                "n.getGameNews(\"file:///etc/passwd\", @(t) ::record(t))\n"
                "n.getGameNews(\"" + fake.url("/news") + "\", null)\nreturn n.pingHostAsync(\"h\", @() ::record(\"ping\"))"),
    "null");
  ASSERT_TRUE(waitRecorded(2));
  // Both good answers are in by now; this leaves time for one that shouldn't come.
  settle(300);
  std::sort(recorded.begin(), recorded.end());
  // Nothing may come from the null, empty and file addresses, nor from the ping.
  EXPECT_EQ(recorded, (std::vector<std::string>{"T", "short:<b>12 bytes"}));
  // Two calls name /news, but the one without a function isn't sent.
  EXPECT_EQ(fake.count("/news"), 1u);
}

TEST_F(NetModule, PostsAreRecordedAsSent)
{
  fake.text("/post", "answer");
  struct Case
  {
    // Pasted into the script as source text: the case with "raw" is therefore a script string
    // holding ready JSON, which is sent as it stands.
    const char *data;
    std::string body; // as the server recorded it; empty: nothing is sent and the result is false
  } cases[] = {
    {"{a = 5, b = false}", R"({"a":"5","b":"false"})"},
    {"[{a = 1}, {}]", R"([{"a":"1"},{}])"},
    {"{}", "{}"},
    {"[]", "[]"},
    {"\"{\\\"raw\\\":1}\"", R"({"raw":1})"},
    {"{[\"q\\\"k\"] = \"v\\n\", [3] = null}", R"({"3":"null","q\"k":"v\n"})"},
    {"[7, {x = 1.5}]", R"(["7",{"x":"1.5"}])"},
    {"5", ""},
    {"null", ""},
    {"2.5", ""},
  };
  for (const Case &c : cases)
  {
    // Each case expects exactly one request and one answer, so those of the case before are
    // dropped.
    fake.clear();
    recorded.clear();
    const bool sent = !c.body.empty();
    EXPECT_EQ(run("return n.httpPostJson(\"" + fake.url("/post") + "\", " + c.data + ", @(t) ::record(t))"),
      sent ? "true" : "false")
      << c.data;
    if (!sent)
      continue;
    ASSERT_TRUE(waitRecorded(1)) << c.data;
    EXPECT_EQ(recorded, std::vector<std::string>{"answer"});
    const std::vector<wsfake::Seen> seen = fake.requestsTo("/post");
    ASSERT_EQ(seen.size(), 1u) << c.data;
    EXPECT_EQ(seen[0].method, "POST");
    // Plain values go out as JSON strings: [7, {x = 1.5}] is sent as ["7",{"x":"1.5"}], null as
    // "null", and the integer key 3 as "3".
    EXPECT_EQ(seen[0].body, c.body) << c.data;
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  }
  LogCapture log;
  EXPECT_EQ(run("return [n.httpPostJson(\"" + fake.url("/post") + "\", 5, null), n.httpPostJson(null, {}, null),"
                " ::httpPostJson(\"\", {}, null)]"),
    "[false, false, false]");
  // Only the 5 is of an unsupported type. The null and the empty address are refused without this
  // line.
  EXPECT_EQ(log.count("Unsupported JSON object type"), 1);
}

TEST_F(NetModule, AnswersWithoutAFunctionOrWithAnErrorAreNotPassedOn)
{
  fake.text("/post", "answer");
  fake.text("/fail", "no", 500);
  // true says only that the request was started: an answer of 500 and an address that can't be
  // reached give it too.
  EXPECT_EQ(run("return [n.httpPostJson(\"" + fake.url("/post") + "\", {a = 1}, null),"
                " n.httpPostJson(\"" + fake.url("/post") + "\", {a = 2}, \"record\"),"
                " n.httpPostJson(\"" + fake.url("/fail") + "\", {a = 3}, @(t) ::record(t)),"
                " n.httpPostJson(\"http://127.0.0.1:1/closed\", {a = 4}, @(t) ::record(t))]"),
    "[true, true, true, true]");
  // The closed address leaves no trace on the server, so only the other three requests can be
  // waited for.
  ASSERT_TRUE(waitFor([&] { return fake.count("/post") == 2 && fake.count("/fail") == 1; }));
  settle(300);
  EXPECT_TRUE(recorded.empty());
}

TEST_F(NetModule, HttpsRegistersTheBundleOncePerHost)
{
  loopback::TestCerts certs;
  // The process id keeps test programs that run side by side out of each other's folder.
  const std::string dir = fs::temp_directory_path() / ("net_certs_" + std::to_string(getpid()));
  fs::create_directories(dir);
  ASSERT_TRUE(certs.make(dir)) << certs.error;
  wsfake::Fake tls;
  ASSERT_TRUE(tls.startTls(certs.serverCert, certs.serverKey)) << tls.lastError();
  tls.text("/news", "x<body>secure</body>");
  // Without a bundle beside the executable each registration logs that it is missing: once for the host.
  {
    LogCapture log;
    EXPECT_EQ(run("for (local i = 0; i < 3; i++) n.getGameNews(\"" + tls.url("/news", "localhost") +
                  "\", @(t) ::record(t))\nn.getGameNews(\"" + fake.url("/x") + "\", @(t) null)"),
      "null");
    EXPECT_EQ(log.count("CA file"), 1);
    EXPECT_TRUE(ca_url_registered("localhost"));
    EXPECT_FALSE(ca_url_registered("127.0.0.1"));
  }
  // With the bundle there, the request is verified against it.
  const std::string bundle = ZvFs::getCurrentExePath().base().append("ca-bundle.crt").str().c_str();
  fs::copy_file(certs.caCert, bundle, fs::copy_options::overwrite_existing);
  recorded.clear();
  EXPECT_EQ(run("n.getGameNews(\"" + tls.url("/news") + "\", @(t) ::record(t))"), "null");
  // Kept and asserted only after the bundle is removed: a failed ASSERT_TRUE leaves the test at
  // once, and the file would stay beside the executable.
  const bool got = waitRecorded(1);
  fs::remove(bundle);
  ASSERT_TRUE(got);
  EXPECT_EQ(recorded, std::vector<std::string>{"secure"});
  // Requests still under way are stopped before the server and the certificates' folder go.
  ZvHttp::self()->stopAll();
  tls.stop();
  fs::remove_all(dir);
}

namespace
{
// The news road's fetch of one hostile answer in a child: "CODE PEAK_GROWTH_KB". The client's threads start
// after the fork of the measuring child.
FRESH_CHILD_BODY(news_fetch_peak)
{
  int code = -1;
  const ChildMemory m = child_memory_of([&] {
    zv::bytes out;
    ZvHttpSimpleCb cb(&out);
    // A fetch that couldn't be started isn't waited for.
    const bool ended = launcher_fetch_get(args.at(0).c_str(), NEWS_MAX_SIZE, &cb) && cb.finished.wait(120 * 1000);
    // The request's thread is joined before the child ends.
    zovix2_shutdown_http();
    // Read after the request's thread is gone, so nothing can still be writing to it.
    code = cb.errorCode;
    return ended && code == ZV_HTTP_ERROR_TOO_LARGE;
  });
  // The peak growth in KiB, for a refusal at the limit only.
  reply = m.result ? std::to_string(m.peakGrowthKb) : "error " + std::to_string(code);
  return m.ran && m.result;
}
} // namespace

TEST_F(NetModule, HostileNewsEndsWithoutTextWithinItsLimits)
{
  loopback::Server hostile;
  loopback::route_hostile(hostile);
  ASSERT_TRUE(hostile.start()) << hostile.lastError();
  // The lines counted below are read through LogCapture, so debug output is sent to zvDebug
  // meanwhile. The old sink is kept to be put back.
  auto prevSink = ZvDebug::redirectDebug(zvDebug);
  LogCapture log;
  std::string script;
  for (const char *path : {"/endless", "/endless-chunked", "/gzip", "/deflate-chunked"})
    script += "n.getGameNews(\"" + hostile.url(path) + "\", @(t) ::record(t))\n";
  EXPECT_EQ(run(script), "null");
  // Four refusals at the news limit.
  const bool refused =
    waitFor([&] { return log.count("passed its limit of 8388608 bytes; the transfer is stopped") == 4; }, 120000);
  // A drip and a silence end at the fetch time limit.
  const uint32_t before = launcher_fetch_timeout_sec;
  // Lowered only after the wait for the four refusals, so that it doesn't cut those longer
  // transfers off.
  launcher_fetch_timeout_sec = 2;
  EXPECT_EQ(run("n.getGameNews(\"" + hostile.url("/drip") + "\", @(t) ::record(t))\n"
                "n.getGameNews(\"" + hostile.url("/silent") + "\", @(t) ::record(t))"),
    "null");
  const bool timedOut = waitFor([&] { return log.count("Error code 28") == 2; }, 60000);
  settle(300);
  // The sink and the time limit are process-wide, so both are put back before an ASSERT below can
  // leave the test.
  ZvDebug::redirectDebug(prevSink);
  launcher_fetch_timeout_sec = before;
  EXPECT_TRUE(refused) << log.count("passed its limit") << " refusals";
  EXPECT_TRUE(timedOut) << log.count("Error code 28") << " time-outs";
  EXPECT_TRUE(recorded.empty());
  ZvHttp::self()->stopAll();

  for (const char *path : {"/endless-chunked", "/gzip"})
  {
    // A process of its own keeps memory left over from earlier tests out of the measurement.
    const fresh_child::Result r = fresh_child::run("news_fetch_peak", {hostile.url(path)}, 120);
    ASSERT_TRUE(r.ok) << path << ": " << r.why << " " << r.reply;
    // A bound that only a body kept past its limit could pass.
    EXPECT_LT(atol(r.reply.c_str()), 300l << 10) << path;
  }
  hostile.stop();
}

TEST_F(NetModule, StatsdLinesReachTheCollector)
{
  statsdtest::Receiver rx;
  // The receiver's port is known only at run time, so the collector is set here, ahead of init().
  stat_sender.setCollector("127.0.0.1", rx.port());
  ASSERT_TRUE(stat_sender.init("launcher", "unknown"));
  EXPECT_EQ(run("n.statsdCount(\"clicked\")\n::statsdTime(\"loaded\", 12.5)\nreturn null"), "null");
  // Declarators are evaluated from left to right, so first is the line that arrived earlier.
  const std::string first = rx.next(), second = rx.next();
  stat_sender.shutdown();
  // rfind() with position 0 can match only at the start, so this asks whether the line begins with
  // the name. The value is searched for separately, as other text may stand between them.
  EXPECT_EQ(first.rfind("clicked", 0), 0u) << first;
  EXPECT_NE(first.find(":1|c"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("loaded", 0), 0u) << second;
  EXPECT_NE(second.find(":12.5"), std::string::npos) << second;
}

// The launcher's own script host: its exit waits while synchronous posts are held; an answer that arrives once
// the scripts are stopping is dropped.
class NetShutdown : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    char tmpl[] = "/tmp/net_shutdown_XXXXXX";
    dir = mkdtemp(tmpl);
    file_manager = &files;
    cb_queue.reopen();
    script_stopped_evt.reset();
    ASSERT_TRUE(fake.start());
  }
  void TearDown() override
  {
    // A test that ended early can leave the script host running. It has to stop while the file
    // manager and the server it uses still exist.
    if (module_mgr)
      launcher_script::shutdown_script();
    cb_queue.reopen();
    script_stopped_evt.reset();
    file_manager = nullptr;
    fake.stop();
    fs::remove_all(dir);
  }

  std::string dir;
  FileManager files{false, true};
  wsfake::Fake fake;
};

TEST_F(NetShutdown, ExitWaitsForHeldSynchronousPosts)
{
  // /held gets no answer until the gate is released, which gives the exit something to wait for.
  auto gate = fake.hold("/held", wsfake::Answer::text("late answer"));
  fake.text("/quick", "quick");
  std::ofstream(dir + "/script.nut") << "let n = require(\"launcher.net\")\n"
                                        "n.httpPostJsonSync(\"" + fake.url("/held") + "\", {a = 1}, @(t) print($\"got {t}\"))\n"
                                        "::httpPostJsonSync(\"" + fake.url("/quick") + "\", \"[]\", null)\n";
  LogCapture log;
  ASSERT_TRUE(files.addFolder("", ZvPath(dir.c_str())));
  ASSERT_TRUE(launcher_script::init_script());
  EXPECT_EQ(log.count("Created waitable event #0 for JSON sender"), 1);
  EXPECT_EQ(log.count("Created waitable event #1 for JSON sender"), 1);
  // One event for each synchronous post, also for the one without a function.
  EXPECT_EQ(must_wait_events.size(), 2u);
  // Both posts must have started before the stop: a request whose start comes after it is not sent at all.
  for (int i = 0; i < 3000 && (gate->arrived() == 0 || fake.count("/quick") == 0); i++)
    usleep(10000);
  // The loop above gives up after 3000 steps of 10 ms, about 30 seconds. Without a post that is
  // really held the rest would prove nothing.
  ASSERT_EQ(gate->arrived(), 1);
  ASSERT_EQ(fake.count("/quick"), 1u);
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    usleep(500000);
    // Set before the gate opens, so whoever sees the effect of the release finds it true.
    released = true;
    gate->release();
  });
  launcher_script::shutdown_script();
  // Read before join(), which would make it true in any case. A shutdown that didn't wait would
  // return within the half second and find false here.
  const bool releasedFirst = released.load();
  releaser.join();
  EXPECT_TRUE(releasedFirst);
  // The script's function would have printed this line, but the answer came while the scripts were
  // stopping.
  EXPECT_EQ(log.count("got late answer"), 0);
  EXPECT_EQ(log.count("All waitable events occured"), 1);
  EXPECT_EQ(fake.count("/quick"), 1u);
  EXPECT_TRUE(must_wait_events.empty());
}
