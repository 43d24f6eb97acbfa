// Manifest listing, pack sizes and list arguments of launcher.zvdownload against a sample game's manifest.
#include "testKit/headlessScript.h"
#include "testKit/sampleGame.h"
#include "testKit/testLoader.h"
#include <launcherGlobals.h>
#include <zvd_loader.h>
#include <gtest/gtest.h>
#include <set>

using launchertest::HeadlessScript;

TEST(ZvdownloadLists, ListingPackSizesMasksAndForcedSeeds)
{
  launchertest::use_local_loader();
  HeadlessScript run;
  launchertest::SampleGame game;
  std::string why;
  const std::string folder = run.folder() + "/../listed";
  ASSERT_TRUE(game.build(run.folder() + "/../games", "listed", 1, why)) << why;
  ASSERT_TRUE(game.placeManifest(folder));
  ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/lists.nut"));
  run.setParam("folder", folder);
  run.setParam("name", "listed");
  run.setParam("seed", "http://127.0.0.1:1/cdn");
  ASSERT_TRUE(run.run("lists.nut")) << run.report();
  EXPECT_TRUE(run.waitDone(10)) << run.report();
  ASSERT_EQ(run.notes().size(), 2u) << run.report();
  EXPECT_EQ(run.notes()[0],
    "files bin/tools.zip,data/levels/deep/l2.bin,data/levels/l1.bin,hd/tex1.bin,readme.txt,tools/run.sh");
  // Files in no pack count with their unpacked sizes: the archive as its one entry's 9 bytes.
  int64_t rest = 0;
  for (const auto &[path, bytes] : game.files)
    if (path != "hd/tex1.bin" && path != "bin/tools.zip")
      rest += int64_t(bytes.size());
  const int64_t zip = int64_t(game.files.back().second.size());
  EXPECT_EQ(run.notes()[1], "rest " + std::to_string(rest + zip) + " counted " + std::to_string(rest + 9));
  EXPECT_EQ(run.log.count("Ignore mask must be array or string or null"), 1);
  EXPECT_EQ(run.log.count("Ignore mask must be array or string"), 2);
  EXPECT_EQ(run.log.count("File mask must be string"), 1);
  EXPECT_EQ(run.log.count("Going to action \"PurifyEx\""), 0);
  // Every element of the seed array counts, an integer by its text.
  ZvdHttpSeeds &seeds = static_cast<ZvdLoader *>(zvload)->getHttpSeeds();
  std::set<std::string> urls;
  for (uint32_t id = 0; id < seeds.size(); id++)
    urls.insert(seeds.url(id).c_str());
  EXPECT_TRUE(urls.count("http://127.0.0.1:1/cdn"));
  EXPECT_TRUE(urls.count("http://12345")) << *urls.rbegin();
}
