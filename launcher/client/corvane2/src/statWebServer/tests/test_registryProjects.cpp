// The status server over the launcher's own project registry and the real downloader: two games, one seeding
// after its download and one still downloading from a slow seed, run by a headless script; and projects that
// were only registered. The names sort so that the games come first, whichever test ran before in the process.
#include "statClient.h"
#include "statWebServer.h"
#include <downloaderProjectMgr.h>
#include <launcherGlobals.h>
#include <testKit/headlessScript.h>
#include <testKit/sampleGame.h>
#include <testKit/testLoader.h>
#include <json/json.h>
#include <gtest/gtest.h>
#include <memory>

using launchertest::HeadlessScript;
using launchertest::SampleGame;

namespace
{
Json::Value parse(const std::string &text)
{
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
  return root;
}

int64_t files_size(const SampleGame &game)
{
  int64_t size = 0;
  for (const auto &[path, bytes] : game.files)
    size += int64_t(bytes.size());
  return size;
}

// The status array of one WebSocket message to a server started here on loopback.
std::string ask_server()
{
  const int port = stattest::free_port();
  StatWebServer::start(file_manager, port, true);
  std::string frame = "<not started>";
  if (StatWebServer::pContext)
  {
    stattest::WebSocketClient ws(port);
    ws.send("status");
    frame = ws.connected() ? ws.next() : ws.connectError;
  }
  StatWebServer::stop();
  return frame;
}

// True when the project is in the state and its download has reported its network figures once (it does so
// every second).
bool reports(const std::string &name, const std::string &folder, int state)
{
  const IZovix2DownloaderProject *p = proj_mgr.getProject(name.c_str(), folder.c_str())->getZvdProject();
  Zovix2DownloaderNetStatus net{};
  return p->getState() == state && p->getNetStatus(&net) && net.torrentSize > 0;
}
} // namespace

TEST(StatServerRegistry, AnswersEveryProjectOfTheLauncherInTheRegistrysOrder)
{
  launchertest::use_local_loader();
  HeadlessScript run;
  const std::string root = run.folder() + "/..";
  const std::string folderA = root + "/A", folderB = root + "/B";
  SampleGame alpha, beta;
  std::string why;
  ASSERT_TRUE(alpha.build(root + "/src", "alpha", 1, why)) << why;
  ASSERT_TRUE(beta.build(root + "/src", "beta", 1, why)) << why;
  launchertest::GameSeeds seeds;
  ASSERT_TRUE(seeds.add(alpha));
  ASSERT_TRUE(seeds.add(beta));
  ASSERT_TRUE(alpha.placeManifest(folderA));
  ASSERT_TRUE(beta.placeManifest(folderB));
  ASSERT_TRUE(run.copy(STAT_NUT_DIR "/status_games.nut"));
  run.setParam("folderA", folderA);
  run.setParam("folderB", folderB);
  run.setParam("seed", seeds.httpSeedBase());
  ASSERT_TRUE(run.run("status_games.nut")) << run.report();

  ASSERT_TRUE(run.step("install_alpha")) << run.report();
  ASSERT_TRUE(run.passUntil([&] { return reports("alpha", folderA, IZovix2DownloaderProject::ZV2_STATE_SEEDING); }, 30))
    << run.report();
  // Slow enough that the second game is still downloading while the server answers.
  seeds.throttle(2000);
  ASSERT_TRUE(run.step("install_beta")) << run.report();
  ASSERT_TRUE(run.passUntil([&] { return reports("beta", folderB, IZovix2DownloaderProject::ZV2_STATE_DOWNLOADING); }, 30))
    << run.report();

  const std::string frame = ask_server();

  const Json::Value projects = parse(frame);
  ASSERT_TRUE(projects.isArray()) << frame;
  ASSERT_EQ(projects.size(), proj_mgr.count()) << frame;
  ASSERT_GE(projects.size(), 2u) << frame;

  // "alpha" comes first by its name, though the script named "beta" first.
  const Json::Value &a = projects[0];
  EXPECT_EQ(a["state"].asString(), "Seeding") << frame;
  EXPECT_EQ(a["progress"].asDouble(), 1.0) << frame;
  EXPECT_EQ(a["project_size"].asInt64(), alpha.ti->total_size()) << frame;
  EXPECT_EQ(a["to_download"].asInt64(), 0) << frame;
  // The torrent's size counts the padding between the files; the wanted bytes are the files' own.
  EXPECT_EQ(a["wanted"].asInt64(), files_size(alpha)) << frame;

  const Json::Value &b = projects[1];
  EXPECT_EQ(b["state"].asString(), "Downloading") << frame;
  EXPECT_GE(b["progress"].asDouble(), 0.0) << frame;
  EXPECT_LT(b["progress"].asDouble(), 1.0) << frame;
  EXPECT_EQ(b["project_size"].asInt64(), beta.ti->total_size()) << frame;
  EXPECT_GT(b["to_download"].asInt64(), 0) << frame;
  EXPECT_EQ(b["wanted"].asInt64(), files_size(beta)) << frame;
  // The peers member is there exactly when the list has entries, each with its address.
  const unsigned peers = b["total_peers"].asUInt();
  EXPECT_EQ(b.isMember("peers"), peers > 0) << frame;
  for (const Json::Value &p : b["peers"])
    EXPECT_FALSE(p["peer_ip"].asString().empty()) << frame;
  EXPECT_TRUE(run.failures().empty()) << run.report();
}

// Projects that never started an operation: each is its state with zero figures and no peers.
TEST(StatServerRegistry, RegisteredProjectsThatNeverStartedAreIdle)
{
  launchertest::use_local_loader();
  HeadlessScript run;
  for (const char *name : {"idle_two", "idle_one"})
    ASSERT_TRUE(proj_mgr.getProject(name, (run.folder() + "/" + name).c_str()));
  const std::string frame = ask_server();
  const Json::Value projects = parse(frame);
  ASSERT_TRUE(projects.isArray()) << frame;
  ASSERT_EQ(projects.size(), proj_mgr.count()) << frame;
  ASSERT_GE(projects.size(), 2u) << frame;
  for (const Json::Value &p : projects)
  {
    EXPECT_EQ(p["state"].asString(), "Idle") << frame;
    EXPECT_EQ(p["progress"].asDouble(), 0.0) << frame;
    EXPECT_EQ(p["project_size"].asInt64(), 0) << frame;
    EXPECT_EQ(p["total_peers"].asUInt(), 0u) << frame;
    EXPECT_FALSE(p.isMember("peers")) << frame;
  }
}
