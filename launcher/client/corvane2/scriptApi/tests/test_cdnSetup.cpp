/*
 * Drives setup_cdn against a fake local web service and checks which parts of the JSON answer
 * reach the downloader, read from the calls that RecordingDownloader logs. The fixture swaps the
 * global service address and the global downloader for its own and puts them back afterwards.
 * setup_cdn returns before its work is finished, so the tests wait for a log line before they look
 * at the recorded calls. With a script function given, the request also waits for the table that
 * the function returns, so somebody has to run the callback queue meanwhile.
 */
#include "cdnSetup.h"
#include "recordingDownloader.h"
#include "scriptTestVm.h"
#include "zvpmasterSettings.h"
#include "zvpmasterTestKit.h"
#include <debug/tmv_logCapture.h>
#include <zvd_callbackPrinter.h>
#include <zvd_loader.h>
#include <zvd_ltSeed.h>

extern IZovix2Downloader *zvload;
extern ZvEvent script_stopped_evt;

using namespace zvpmtest;
using Strings = std::vector<std::string>;

namespace
{
const char *const CDN_PATH = "/launcher/cdn_conf.php";

// Usable entries are mixed with ones that must drop out: a repeated and an empty tracker, a seed
// with an empty url and a bare string among the seeds. One tier is a string, one speed is negative
// and the other does not fit in 32 bits.
const char *const FULL = R"({"status":"OK","country":"NL","ip":"10.1.2.3",
  "trackers":["udp://b:1","udp://b:1","","udp://a:1"],"local_trackers":[],"seed_trackers":["udp://seed:1"],
  "seeds":[{"url":"http://s1.example/g","tier":0,"https":1},{"url":"","tier":2},"plain",{"url":"http://s2.example/g","tier":"3"}],
  "high_seeds":["http://h.example/g"],"force_seeds":["http://f.example/g"],
  "speed_min":-5,"speed_good":5000000000,"hb_check":7,"silent":{"conn":3}})";

// Trackers come out sorted and without the repeat or the empty one. The speeds are clamped: -5
// becomes 0 and 5000000000 becomes 4294967295. The "silent" value that the answer lacks counts as
// 0. The "https" flag of s1 adds no call here; its https twin shows up only when a script function
// takes part.
const Strings FULL_APPLIED = {"setTrackers udp://a:1 udp://b:1", "setSeedTrackers udp://seed:1",
  "addHttpSeed http://s1.example/g 1", "addHttpSeed http://s2.example/g 3", "addHighbandHttpSeed http://h.example/g",
  "forceHttpSeed http://f.example/g", "setBalancerSpeeds 0 4294967295", "setBalancerFirstForeignCheckTimeout 7",
  "setSilentModeSettings 0 3"};

class CdnSetup : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
    zvpmaster_url = svc.fake.url("");
    zvpmaster_hosts.clear();
    zvpmaster_fallback_ip.clear();
    before = zvload;
    zvload = &rec;
  }
  void TearDown() override
  {
    // The global must stop pointing at rec before the fixture and its members are destroyed.
    zvload = before;
    zvpmaster_url = zvpmaster_default_url();
    zvpmaster_fallback_ip = zvpmaster_default_fallback_ip();
    zvpmaster_hosts.clear();
  }
  // Starts the set-up and waits, running the callback queue, until the log has the line.
  void setup(const Sqbind::Object &cb, const std::string &waitFor, ScriptTestVm *vm = nullptr, const char *tag = "beta")
  {
    ASSERT_TRUE(setup_cdn("/games/demo", "demo", tag, cb));
    // Gives up after 1000 rounds of 10 ms, about ten seconds. With a script function the queue has
    // to be drained here, or the request would never get its table back and the line would not
    // come.
    for (int i = 0; i < 1000 && log.count(waitFor) == 0; i++)
      if (vm)
        vm->drain(std::chrono::milliseconds(10));
      else
        usleep(10000);
    // Exactly one such line is accepted, so a test that waits for the same text again must clear
    // the log first.
    ASSERT_EQ(log.count(waitFor), 1) << waitFor;
  }
  std::string dump()
  {
    std::string all;
    for (const auto &l : log.lines())
      all += l.text + "\n";
    return all;
  }
  Service svc;
  IZovix2Downloader *before = nullptr;
  // Declared before rec, whose initializer reads it.
  ZvdLoader *loader = zvdtest::local_loader();
  RecordingDownloader rec{loader};
  LogCapture log;

  // Runs after TearDown, when the global no longer refers to rec. A test that frees the loader
  // itself sets the pointer to null, which prevents a second free.
  ~CdnSetup() override
  {
    if (loader)
      loader->free();
  }
};
} // namespace

TEST_F(CdnSetup, AnswerAppliedAsGiven)
{
  svc.fake.json(CDN_PATH, FULL);
  setup(Sqbind::Object(), "HTTP seeds balancer speeds: 0 min; 4294967295 desired");
  EXPECT_EQ(rec.calls(), FULL_APPLIED);
  EXPECT_EQ(log.count("Our IP 10.1.2.3, country code NL"), 1);
  const auto seen = svc.fake.requestsTo(CDN_PATH);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, (wsfake::Pairs{{"proj", "demo"}, {"tag", "beta"}}));

  // No tag: no "tag" parameter. Arguments without folder or name start nothing.
  svc.fake.clear();
  rec.clear();
  log.clear();
  // Trackers given as a string instead of a list lead to no setTrackers call, a seed without a
  // tier gets tier 1, and the missing numbers are applied as 0.
  svc.fake.json(CDN_PATH, R"({"status":"OK","trackers":"udp://not-a-list:1","seeds":[{"url":"http://s.example/g"}]})");
  setup(Sqbind::Object(), "HTTP seeds balancer speeds", nullptr, "");
  EXPECT_EQ(rec.calls(), (Strings{"addHttpSeed http://s.example/g 1", "setBalancerSpeeds 0 0",
                           "setBalancerFirstForeignCheckTimeout 0", "setSilentModeSettings 0 0"}));
  EXPECT_EQ(svc.fake.requestsTo(CDN_PATH)[0].query, (wsfake::Pairs{{"proj", "demo"}}));
  EXPECT_FALSE(setup_cdn("", "demo", "", Sqbind::Object()));
  EXPECT_FALSE(setup_cdn("/games/demo", "", "", Sqbind::Object()));
}

TEST_F(CdnSetup, UnusableAnswersMoveToTheNextHostAndErrorsApplyNothing)
{
  // Both loopback addresses lead to the same fake service; the handler tells by the address which
  // host was asked, and just the second one gives a usable answer.
  zvpmaster_hosts = {"127.0.0.2"};
  struct Case
  {
    const char *body, *line;
  };
  // Text that does not parse and JSON without a status are logged differently, but both send the
  // request on to the next host. The last case shows that trackers without a status are not
  // applied.
  const Case invalid[] = {{"[]", "Wrong CDN config"}, {"{}", "Wrong CDN config"}, {"not json", "Couldn't parse CDN config"},
    {"", "Couldn't parse CDN config"}, {R"({"trackers":["udp://t:1"]})", "Wrong CDN config"}};
  for (const Case &c : invalid)
  {
    SCOPED_TRACE(c.body);
    rec.clear();
    log.clear();
    svc.fake.clear();
    svc.fake.handle(CDN_PATH, [&](const wsfake::Seen &s) {
      return Service::address(s) == "127.0.0.2" ? wsfake::Answer::json(FULL) : wsfake::Answer::text(c.body);
    });
    setup(Sqbind::Object(), "HTTP seeds balancer speeds");
    EXPECT_EQ(log.count(c.line), 1) << dump();
    EXPECT_EQ(svc.arrivals(CDN_PATH), (Strings{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(rec.calls(), FULL_APPLIED);
  }
  rec.clear();
  svc.fake.handle(CDN_PATH, [](const wsfake::Seen &) {
    // The tracker is there to show that an answer with an error status is not applied even in
    // part.
    return wsfake::Answer::json(R"({"status":"FAIL","error":"no such project","trackers":["udp://t:1"]})");
  });
  setup(Sqbind::Object(), "CDN config error: FAIL (no such project)");
  // No log line marks that nothing was applied, so a late call gets 100 ms to show up.
  usleep(100000);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(CdnSetup, ScriptFunctionEditsTheTable)
{
  svc.fake.json(CDN_PATH, FULL);
  // The script sees the answer's table and returns it edited: a removed entry keeps its value, a negative
  // speed becomes 0, an added tracker_ key adds a tracker, the https seed came as a second entry.
  ScriptTestVm vm(R"(function(t) {
    ::record(t.http_seed_0_1); ::record(t.http_seed_1_1); ::record(t.http_seed_2_3); ::record(t.tracker_2);
    ::record(t.country); ::record(t.good_speed)
    t.min_speed = "-3"
    t.good_speed = 2000
    t.rawdelete("hb_check")
    t.rawdelete("tracker_0")
    t.tracker_x <- "udp://added:1"
    t.http_seed_9_2 <- "http://s9.example/g"
    return t
  })");
  ASSERT_EQ(vm.fn.GetType(), OT_CLOSURE) << vm.error;
  setup(vm.fn, "HTTP seeds balancer speeds: 0 min; 2000 desired", &vm);
  ASSERT_EQ(ScriptTestVm::seen.size(), 6u);
  // The table holds the answer before clean-up: tracker_2 is the empty third entry and good_speed
  // is not clamped yet. Seed keys carry a running number and the tier; the https twin of s1 took
  // number 1, so s2 is http_seed_2_3.
  const std::string got[] = {"http://s1.example/g", "https://s1.example/g", "http://s2.example/g", "", "NL", "5000000000"};
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ(ScriptTestVm::seen[i].s, got[i]) << i;
  EXPECT_EQ(rec.calls(), (Strings{"setTrackers udp://a:1 udp://added:1 udp://b:1", "setSeedTrackers udp://seed:1",
                           "addHttpSeed http://s1.example/g 1", "addHttpSeed https://s1.example/g 1",
                           "addHttpSeed http://s2.example/g 3", "addHttpSeed http://s9.example/g 2",
                           "addHighbandHttpSeed http://h.example/g", "forceHttpSeed http://f.example/g",
                           "setBalancerSpeeds 0 2000", "setBalancerFirstForeignCheckTimeout 7", "setSilentModeSettings 0 3"}));

  // A function that throws or returns something else than a table leaves the answer as it came.
  for (const char *body : {"function(t) { throw \"no\" }", "function(t) { return null }", "function(t) { return 5 }"})
  {
    SCOPED_TRACE(body);
    rec.clear();
    log.clear();
    ScriptTestVm other(body);
    setup(other.fn, "HTTP seeds balancer speeds", &other);
    const Strings calls = rec.calls();
    // Ten calls are the nine of FULL_APPLIED plus the https twin of s1, which moves the later ones
    // up by one place.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[3], "addHttpSeed https://s1.example/g 1");
    EXPECT_EQ(calls[7], "setBalancerSpeeds 0 4294967295");
  }
}

TEST_F(CdnSetup, ApplicationStopWhileTheScriptWaits)
{
  svc.fake.json(CDN_PATH, FULL);
  ScriptTestVm vm("function(t) { ::record(true); return t }");
  ASSERT_TRUE(setup_cdn("/games/demo", "demo", "", vm.fn));
  // The call is queued but not run: the request thread waits until the scripts stop.
  for (int i = 0; i < 1000 && cb_queue.size() == 0; i++)
    usleep(5000);
  ASSERT_EQ(cb_queue.size(), 1u);
  script_stopped_evt.set();
  for (int i = 0; i < 1000 && log.count("CDN config terminated due to application stop") == 0; i++)
    usleep(5000);
  EXPECT_EQ(log.count("CDN config terminated due to application stop"), 1);
  // The late call still finds its table; nothing was applied.
  vm.drain(std::chrono::milliseconds(100));
  // The event is global; left set, it would end the wait of later set-ups that use a script
  // function.
  script_stopped_evt.reset();
  EXPECT_EQ(ScriptTestVm::seen.size(), 1u);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(CdnSetup, DownloadThroughTheAnsweredSeed)
{
  zvdtest::TempDir d;
  zvdtest::LtManifest m;
  std::string why;
  const zvdtest::FileList files = {{"a.bin", 40000}, {"sub/b.bin", 70000}};
  // Bytes unlike those of the other tests' games (whose pattern starts at 0) and of another run of this test: a
  // peer of another torrent that reaches the downloader's port can give it nothing of this one.
  const int variant = 1 + int(getpid() % 255);
  ASSERT_TRUE(zvdtest::make_lt_manifest(d, "src/game", files, variant, m, why)) << why;
  d.write("dst/game.zvp", d.read("game.zvp"));
  loopback::Server seed;
  ASSERT_TRUE(seed.start());
  // The seed's url ends in /cdn, so the downloader itself has to add "/game/1/" to reach the
  // files.
  seed.routeFolder("/cdn/game/1/", d / "src");
  svc.fake.json(CDN_PATH, R"({"status":"OK","seeds":[{"url":"http://127.0.0.1:)" + std::to_string(seed.port()) +
                            R"(/cdn","tier":1}]})");
  setup(Sqbind::Object(), "HTTP seeds balancer speeds");

  ZvdCallbackPrinter host;
  IZovix2DownloaderProject *project = loader->registerProject("game", (d / "dst").c_str(), &host);
  ASSERT_NE(project, nullptr);
  project->download();
  EXPECT_TRUE(zvdtest::wait_for([&] { return host.has("onDownloadDone"); }, 60));
  project->stop();
  // The downloader goes before the project's callback object does.
  zvload = before;
  loader->free();
  loader = nullptr;
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_EQ(d.read("dst/" + files[i].first), zvdtest::pattern_bytes(files[i].second, int(i) + variant));
  // At least one request shows that the answered seed was really used.
  EXPECT_GT(seed.requests().size(), 0u);
}
