// The project's selection: packs, tags, pack requests in the packs folder, pack sizes and priorities.
#include "zvd_loader.h"
#include "zvd_ltDisk.h"
#include "zvd_project.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_testUtil.h>
#include <zvd_testZip.h>
#include <zvd_zvpMaker.h>

using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
// Manifest order (byte-wise paths): a.txt, bin/app.zip, hd/t1.bin, hd/t2.bin, odd.txt, vo/de.bin, vo/en.bin.
enum : size_t
{
  A_TXT,
  APP_ZIP,
  HD_T1,
  HD_T2,
  ODD_TXT,
  VO_DE,
  VO_EN,
  FILES
};

class PacksTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir.write("game/a.txt", "aaa");
    dir.write("game/hd/t1.bin", "0123456789");
    dir.write("game/hd/t2.bin", "01234");
    dir.write("game/vo/de.bin", "dede");
    dir.write("game/vo/en.bin", "enenen");
    dir.write("game/odd.txt", "odd");
    ASSERT_TRUE(ZvFs::createTree(ZvPath(dir / "game/bin")));
    ASSERT_TRUE(zvd_test_write_zip(ZvPath(dir / "game/bin/app.zip"), {{"lib/x.so", "xxxx"}, {"run.sh", "rr"}}));
    ZvdZvpMakeOptions o;
    o.project = "game";
    // The pack's tag spells its name in two letter cases; "odd.txt" carries a tag that makes no pack.
    o.tags = {{"pack_HD", "", "hd/*"}, {"pack_hd", "", "bin/*.zip"}, {"exe", "", "bin/*.zip"},
      {"pack_vo", "", "vo/*"}, {"pack_../x", "", "odd.txt"}};
    zv::string error;
    ASSERT_TRUE(zvd_make_zvp_file(ZvPath(dir / "game"), o, ZvPath(dir / "made.zvp"), error)) << error;
    dir.write("game/game.zvp", dir.read("made.zvp"));
    appZip = int64_t(dir.read("game/bin/app.zip").size());
    // Found in the game folder: vo/en.bin stays, vo/de.bin goes, so of a partial vo only en.bin is present.
    ASSERT_TRUE(ZvFs::removeFile(ZvPath(dir / "game/vo/de.bin")));
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    project = static_cast<ZvdProject *>(loader->registerProject("game", (dir / "game").c_str(), &host));
    ASSERT_NE(project, nullptr);
  }
  void TearDown() override
  {
    if (loader)
      loader->free();
  }
  // Which files the selection enables, as a string of 0 and 1 in manifest order.
  std::string enabled()
  {
    EXPECT_TRUE(project->initZvp(ZvdProject::ZVP_REFRESH));
    std::string s;
    for (size_t i = 0; i < FILES; i++)
      s += project->isFileEnabled(i) ? '1' : '0';
    return s;
  }

  TempDir dir;
  ZvdCallbackPrinter host;
  ZvdLoader *loader = nullptr;
  ZvdProject *project = nullptr;
  int64_t appZip = 0;
};
} // namespace

TEST_F(PacksTest, NothingEnabledSelectsTheFilesOutsideEveryPack)
{
  EXPECT_EQ(enabled(), "1000100");
  EXPECT_FALSE(project->isFileEnabled(FILES));
  EXPECT_EQ(project->getModel().packs, (ZvStrISet{"HD", "vo"})); // the first spelling names the pack
  project->downloadOnlyPackFiles();
  EXPECT_EQ(enabled(), "0000000");
  project->enableTag("EXE");
  EXPECT_EQ(enabled(), "0100000");
}

TEST_F(PacksTest, PacksAndTagsIgnoreLetterCase)
{
  LogCapture log;
  project->enablePack("Hd");
  EXPECT_TRUE(log.has("Enable pack Hd"));
  EXPECT_EQ(enabled(), "1111100");
  project->enableTag("PACK_VO");
  EXPECT_TRUE(log.has("Enable tag PACK_VO"));
  EXPECT_EQ(enabled(), "1111111");
  // Null and empty names change nothing.
  project->enablePack(nullptr);
  project->enablePack("");
  project->enableTag(nullptr);
  project->enableTag("");
  EXPECT_EQ(project->getEnabledPacks(), ZvStrISet{"Hd"});
}

TEST_F(PacksTest, PackRequestsInThePacksFolder)
{
  dir.write("game/packs/hd.rq2", "1");
  dir.write("game/packs/VO.rqp", "");
  dir.write("game/packs/notes.txt", "x");
  LogCapture log;
  project->enableTag("exe");
  project->setPacksFolder("packs");
  EXPECT_TRUE(log.has("Looking for content pack requests in " + dir / "game/packs"));
  EXPECT_TRUE(log.has("Found pack request " + dir / "game/packs/hd.rq2"));
  EXPECT_TRUE(log.has("Found partial pack request " + dir / "game/packs/VO.rqp"));
  EXPECT_TRUE(log.has("Enable partial pack VO"));
  EXPECT_EQ(project->getEnabledTags(), ZvStrISet{"pack_hd"}); // the tag enabled before is gone
  // Of the partial pack only the file present in the game folder takes part, logged once.
  EXPECT_EQ(enabled(), "1111101");
  EXPECT_TRUE(log.has("Additional download vo/en.bin"));
  EXPECT_FALSE(log.has("Additional download vo/de.bin"));
  EXPECT_EQ(project->getModel().files[VO_DE].packFileState, 1);
  EXPECT_EQ(project->getModel().files[VO_EN].packFileState, 2);
  log.clear();
  EXPECT_EQ(enabled(), "1111101");
  EXPECT_FALSE(log.has("Additional download"));

  // A partial request stays after its file went; an empty folder text keeps everything.
  ASSERT_TRUE(ZvFs::removeFile(ZvPath(dir / "game/packs/VO.rqp")));
  project->setPacksFolder("packs");
  EXPECT_EQ(project->getPartialPackTags(), ZvStrISet{"pack_VO"});
  project->setPacksFolder("");
  EXPECT_TRUE(log.has("Content packs list clear"));
  EXPECT_TRUE(project->getPacksFolder().empty());
  EXPECT_EQ(project->getEnabledPacks(), ZvStrISet{"hd"});
  EXPECT_EQ(enabled(), "1111101");
}

TEST_F(PacksTest, WithAllPacksThePacksFolderIsOnlyStored)
{
  dir.write("game/packs/hd.rq2", "1");
  project->enableAllPacks();
  LogCapture log;
  project->setPacksFolder("packs");
  EXPECT_EQ(project->getPacksFolder(), ZvPath(dir / "game/packs"));
  EXPECT_FALSE(log.has("Looking for content pack requests"));
  EXPECT_TRUE(project->getEnabledPacks().empty());
}

TEST_F(PacksTest, EnableAllPacksWithPriorities)
{
  ASSERT_TRUE(project->initZvp(ZvdProject::ZVP_REFRESH));
  project->enableTag("exe");
  struct Case
  {
    const char *name;
    std::vector<std::pair<const char *, unsigned>> priorities;
    ZvStrISet packs;
  } cases[] = {
    {"no priorities", {}, {"HD", "vo"}},
    {"a 0 under another letter case", {{"VO", 0}}, {"HD", "vo"}},
    {"a 0 under the exact name", {{"vo", 0}}, {"HD"}},
    {"other priorities", {{"vo", 5}, {"hd", 1}}, {"HD", "vo"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TearDown();
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    project = static_cast<ZvdProject *>(loader->registerProject("game", (dir / "game").c_str(), &host));
    ASSERT_TRUE(project->initZvp(ZvdProject::ZVP_REFRESH));
    project->enableTag("exe");
    for (const auto &p : c.priorities)
      project->setPackPriority(p.first, p.second);
    LogCapture log;
    project->doEnableAllPacks();
    EXPECT_EQ(project->getEnabledPacks(), c.packs);
    ZvStrISet tags;
    for (const zv::string &p : c.packs)
    {
      tags.insert("pack_" + p);
      EXPECT_TRUE(log.has("Enable pack " + p));
    }
    EXPECT_EQ(project->getEnabledTags(), tags); // "exe" is dropped
  }
  // Priorities keep exact names; an empty name is ignored.
  project->setPackPriority("", 3);
  project->setPackPriority(nullptr, 3);
  EXPECT_EQ(project->getPackPriorities(), (zv::map<zv::string, unsigned>{{"hd", 1}, {"vo", 5}}));
}

TEST_F(PacksTest, PackSizes)
{
  // Not loaded yet: one pack's size does not load the manifest, several packs' sizes do.
  EXPECT_EQ(project->getPackFilesSize("hd"), 0);
  const int64_t hd = 10 + 5 + appZip + 6; // the zip counts packed and unpacked
  const int64_t outside = 3 + 3;
  struct Case
  {
    const char *name;
    std::vector<const char *> packs;
    int64_t size;
  } cases[] = {
    {"none", {}, 0},
    {"one pack", {"hd"}, hd},
    {"another letter case", {"HD"}, hd},
    {"outside every pack", {"-"}, outside},
    {"everything, each file once", {"hd", "vo", "-", "Hd"}, hd + 4 + 6 + outside},
    {"unknown and null names select nothing", {"nope", nullptr, "vo"}, 4 + 6},
    {"a tag that makes no pack", {"../x"}, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<const char *> names = c.packs;
    EXPECT_EQ(project->getPacksFilesSize(names.data(), unsigned(names.size())), c.size);
  }
  EXPECT_EQ(project->getPacksFilesSize(nullptr, 3), 0);
  EXPECT_EQ(project->getPackFilesSize("hD"), hd);
  EXPECT_EQ(project->getPackFilesSize("vo"), 4 + 6);
  EXPECT_EQ(project->getPackFilesSize(nullptr), 0);
}

TEST_F(PacksTest, UseSamePacks)
{
  ZvdCallbackPrinter otherHost;
  auto *other = static_cast<ZvdProject *>(loader->registerProject("other", (dir / "game").c_str(), &otherHost));
  ASSERT_NE(other, nullptr);
  other->enablePack("vo");
  other->enableTag("exe");
  other->enablePartialPack("hd");
  other->enableAllPacks();
  project->enablePack("hd");
  project->skippedFilesLogged = true;
  project->useSamePacks(project);
  EXPECT_FALSE(project->skippedFilesLogged);
  EXPECT_EQ(project->getEnabledPacks(), ZvStrISet{"hd"});
  project->useSamePacks(nullptr);
  project->useSamePacks(other);
  EXPECT_EQ(project->getEnabledPacks(), ZvStrISet{"vo"});
  EXPECT_EQ(project->getEnabledTags(), (ZvStrISet{"exe", "pack_vo"}));
  EXPECT_TRUE(project->getPartialPackTags().empty()); // not copied, nor the switches
  EXPECT_FALSE(project->allPacksOn());
}

TEST_F(PacksTest, DestructionMovesCachedFilesTheManifestDoesNotList)
{
  dir.write("game/cache/vo/de.bin", "dede");
  dir.write("game/cache/stale.bin", "old");
  project->setCacheFolder("cache");
  // A cached file of a partial pack counts as present.
  project->enablePartialPack("vo");
  EXPECT_EQ(enabled(), "1000111");
  EXPECT_EQ(project->getModel().files[VO_DE].packFileState, 2);
  ZvPathSet expected;
  ASSERT_TRUE(project->expectedCachePaths(expected));
  EXPECT_EQ(expected.size(), size_t(FILES));
  EXPECT_EQ(expected.count(ZvPath(dir / "game/cache/vo/de.bin")), 1u);
  LogCapture log;
  loader->free();
  loader = nullptr;
  EXPECT_TRUE(dir.exists("game/cache/vo/de.bin"));
  EXPECT_FALSE(dir.exists("game/cache/stale.bin"));
  EXPECT_TRUE(log.has(dir / "game/cache/stale.bin renamed to "));
}

TEST_F(PacksTest, WithoutAManifestTheCacheIsLeftAlone)
{
  dir.write("game/cache/stale.bin", "old");
  ASSERT_TRUE(ZvFs::removeFile(ZvPath(dir / "game/game.zvp")));
  project->setCacheFolder("cache");
  ZvPathSet expected;
  EXPECT_FALSE(project->expectedCachePaths(expected));
  loader->free();
  loader = nullptr;
  EXPECT_TRUE(dir.exists("game/cache/stale.bin"));
}

TEST_F(PacksTest, TheProjectsStorageReadsItsModelAndCurrentCacheFolder)
{
  ASSERT_TRUE(project->initZvp(ZvdProject::ZVP_RELOAD));
  LtDisk &storage = project->getStorage();
  storage.initFs(1);
  ASSERT_GT(storage.getPieceMap().pieces(), 0u);
  ZvPath path;
  ASSERT_TRUE(storage.getFilePath(path, VO_DE));
  EXPECT_EQ(path.str(), dir / "game/vo/de.bin");
  // An incomplete file lives in the cache folder once the project has one.
  project->setCacheFolder("cache");
  ASSERT_TRUE(storage.getFilePath(path, VO_DE));
  EXPECT_EQ(path.str(), dir / "game/cache/vo/de.bin");
  EXPECT_TRUE(project->getDiskEvents().drain().empty());
}
