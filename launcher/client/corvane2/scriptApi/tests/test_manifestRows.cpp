// The module's rows for content delivery, version checks, the manifest update and the manifest-master settings,
// called by a script of a headless launcher run against the fake's services.
#include "testKit/headlessScript.h"
#include "testKit/testLoader.h"
#include "versionTestKit.h"
#include <debug/tmv_logCapture.h>

using launchertest::HeadlessScript;
using namespace zvpmtest;

// The fake's answers, the manifest and the parameters must be in place before the script starts;
// afterwards its notes and failures, the launcher's globals, the log and the requests the fake
// recorded are compared.
TEST(ManifestRows, ScriptCallsReachTheServices)
{
  launchertest::use_local_loader();
  Service svc;
  ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
  SessionAtFake session;
  ASSERT_TRUE(session.start(svc));
  svc.fake.text(VERSION_PATH, "1.0");
  svc.fake.json("/launcher/cdn_conf.php", R"({"status":"OK","country":"NL","trackers":["udp://t:1"],"speed_min":3})");
  HeadlessScript run;
  // The same version as the service's answer above, so a check of demo against 1.0 finds no
  // update.
  run.write("games/demo.zvp", manifest_of("demo", "1.0"));
  run.setParam("folder", run.folder() + "/games");
  run.setParam("master", svc.fake.url(""));
  ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/manifest_rows.nut"));
  ASSERT_TRUE(run.run("manifest_rows.nut")) << run.report();
  EXPECT_TRUE(run.waitDone(20)) << run.report();
  EXPECT_TRUE(run.failures().empty()) << run.report();
  EXPECT_EQ(run.notes(), (std::vector<std::string>{"cdn NL udp://t:1"}));
  EXPECT_EQ(zvpmaster_url, svc.fake.url(""));
  EXPECT_EQ(zvpmaster_hosts, (std::vector<std::string>{"127.0.0.2", ""}));
  EXPECT_EQ(zvpmaster_fallback_ip, "");
  // This line may be logged only after the script is done, so the wait goes on for up to 10
  // seconds.
  EXPECT_TRUE(run.passUntil([&] { return run.log.count("HTTP seeds balancer speeds: 7 min; 0 desired") == 1; }, 10));
  EXPECT_EQ(run.log.count("Update .zvp"), 1);
  EXPECT_GE(run.log.count("Wrong function parameters"), 1);
  EXPECT_EQ(svc.fake.requestsTo("/launcher/cdn_conf.php").at(0).field("tag"), "beta");
  // The host list is global to the process; emptied so that later tests don't start with this
  // script's hosts.
  zvpmaster_hosts.clear();
}
