// Two games downloading at once into two folders, each from its own peer and the shared HTTP seed.
#include "testKit/headlessScript.h"
#include "testKit/sampleGame.h"
#include "testKit/testLoader.h"
#include <gtest/gtest.h>
#include <algorithm>

using launchertest::HeadlessScript;
using launchertest::SampleGame;

// Both downloads share one process, one loader and one HTTP seed, so a mix-up of names, folders or
// peers would show as a wrong file or a wrong count of notes.
TEST(TwoGames, InstallAtOnceWithoutCrossTalk)
{
  launchertest::use_local_loader();
  HeadlessScript run;
  const std::string root = run.folder() + "/..";
  SampleGame a, b;
  std::string why;
  ASSERT_TRUE(a.build(root + "/src", "alpha", 1, why)) << why;
  ASSERT_TRUE(b.build(root + "/src", "beta", 1, why)) << why;
  launchertest::GameSeeds seeds;
  // The order of add() fixes the peer index: alpha is peer 0 and beta is peer 1, as the peerA and
  // peerB parameters below expect.
  ASSERT_TRUE(seeds.add(a));
  ASSERT_TRUE(seeds.add(b));
  ASSERT_TRUE(a.placeManifest(root + "/A"));
  ASSERT_TRUE(b.placeManifest(root + "/B"));
  ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/two_games.nut"));
  run.setParam("folderA", root + "/A");
  run.setParam("nameA", "alpha");
  run.setParam("peerA", std::to_string(seeds.peerPort(0)));
  run.setParam("folderB", root + "/B");
  run.setParam("nameB", "beta");
  run.setParam("peerB", std::to_string(seeds.peerPort(1)));
  run.setParam("seed", seeds.httpSeedBase());
  ASSERT_TRUE(run.run("two_games.nut")) << run.report();
  ASSERT_TRUE(run.waitDone(60)) << run.report();
  EXPECT_TRUE(a.installedIn(root + "/A", why)) << why;
  EXPECT_TRUE(b.installedIn(root + "/B", why)) << why;
  // The games' bytes differ, so neither folder holds the other's files.
  EXPECT_FALSE(a.installedIn(root + "/B", why));
  // A mismatch is the wanted result here, so why only serves as a place to write to and is not
  // printed.
  EXPECT_FALSE(b.installedIn(root + "/A", why));
  const auto &n = run.notes();
  // Exactly one note for each game: a completion reported twice, or under the other game's name,
  // fails here even when the files are right.
  EXPECT_EQ(std::count(n.begin(), n.end(), "alpha done"), 1);
  EXPECT_EQ(std::count(n.begin(), n.end(), "beta done"), 1);
}
