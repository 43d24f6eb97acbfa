#include "zvd_download.h"
#include "zvd_loader.h"
#include "zvd_ltDisk.h"
#include <gtest/gtest.h>
#include <zvd_callbackPrinter.h>
#include <zvd_testUtil.h>
#include <zvd_zvpMaker.h>
#include <sys/stat.h>

namespace lt = libtorrent;
using zvdtest::LogCapture;
using zvdtest::TempDir;

namespace
{
// The preparation only; the run is not part of these tests.
class PreparedDownload final : public ZvdProject::Download
{
public:
  using Download::Download;
  void action() override {}
};

// Files a.txt (outside every pack), hd/t1.bin and hd/t2.bin (pack hd), vo/de.bin (packs vo and hd); the
// manifest game.zvp in the otherwise empty game folder "dst".
class DownloadTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir.write("src/a.txt", std::string(20000, 'a'));
    dir.write("src/hd/t1.bin", "0123456789");
    dir.write("src/hd/t2.bin", "01234");
    dir.write("src/vo/de.bin", "dede");
    ZvdZvpMakeOptions o;
    o.project = "game";
    o.tags = {{"pack_hd", "", "hd/*"}, {"pack_vo", "", "vo/*"}, {"pack_HD", "", "vo/*"}};
    zv::string error;
    ASSERT_TRUE(zvd_make_zvp_file(ZvPath(dir / "src"), o, ZvPath(dir / "made.zvp"), error)) << error;
    dir.write("dst/game.zvp", dir.read("made.zvp"));
    loader = static_cast<ZvdLoader *>(zovix2_create_downloader());
    project = static_cast<ZvdProject *>(loader->registerProject("game", (dir / "dst").c_str(), &host));
    ASSERT_NE(project, nullptr);
  }
  void TearDown() override
  {
    if (loader)
      loader->free();
  }

  TempDir dir;
  ZvdCallbackPrinter host;
  ZvdLoader *loader = nullptr;
  ZvdProject *project = nullptr;
};

enum
{
  A_TXT,
  T1,
  T2,
  DE,
};
} // namespace

TEST_F(DownloadTest, InitMakesTheManifestATorrentUnderTheGameFolder)
{
  PreparedDownload d(*project, false);
  ASSERT_TRUE(d.init());
  const std::shared_ptr<lt::torrent_info> &ti = d.getTorrentInfo();
  ASSERT_TRUE(ti);
  // The info-hash is the manifest's "info" dictionary's, whatever the layout is called.
  const std::string bytes = dir.read("made.zvp");
  const lt::torrent_info plain(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
  EXPECT_EQ(ti->info_hashes().v1, plain.info_hashes().v1);
  const lt::file_storage &fs = ti->files();
  ASSERT_EQ(fs.num_files(), plain.orig_files().num_files());
  for (int i = 0; i < fs.num_files(); ++i)
  {
    const lt::file_index_t f(i);
    EXPECT_EQ(fs.file_path(f).rfind("dst/", 0), 0u) << fs.file_path(f);
    EXPECT_EQ(fs.pad_file_at(f), plain.orig_files().pad_file_at(f)) << i;
    EXPECT_EQ(fs.file_size(f), plain.orig_files().file_size(f)) << i;
  }
  // The storage takes the layout.
  EXPECT_TRUE(zvd_check_padded_layout(project->getModel(), fs));
  const ZvdProject::Download::PackFiles want = {{"-", {A_TXT}}, {"hd", {T1, T2, DE}}, {"vo", {DE}}};
  EXPECT_EQ(d.getPackFiles(), want);
}

TEST_F(DownloadTest, InitRefusesAManifestWithoutVersion)
{
  ZvdZvpMakeOptions o;
  o.version = "";
  zv::string error;
  ASSERT_TRUE(zvd_make_zvp_file(ZvPath(dir / "src"), o, ZvPath(dir / "dst/game.zvp"), error)) << error;
  PreparedDownload d(*project, false);
  LogCapture log;
  EXPECT_FALSE(d.init());
  EXPECT_TRUE(log.has("Couldn't get project or version from " + dir / "dst/game.zvp")) << log.all();
  EXPECT_FALSE(d.getTorrentInfo());
}

TEST_F(DownloadTest, FilesByPathAndFolders)
{
  PreparedDownload d(*project, false);
  ASSERT_TRUE(d.init());
  EXPECT_EQ(d.getFileIdxByPath(ZvPath("hd/t2.bin")), uint64_t(T2));
  EXPECT_EQ(d.getFileIdxByPath(ZvPath(dir / "dst/vo/de.bin")), uint64_t(DE));
  LogCapture log;
  EXPECT_EQ(d.getFileIdxByPath(ZvPath(dir / "elsewhere/a.txt")), ZvdProject::Download::NO_FILE);
  EXPECT_TRUE(log.has("File " + dir / "elsewhere/a.txt" + " not found in " + dir / "dst/game.zvp")) << log.all();

  // Without a cache folder the torrent lives in the game folder; with one, in the cache, created on demand.
  EXPECT_EQ(d.getTorrentFolder().str(), dir / "dst");
  project->setCacheFolder(".cache");
  EXPECT_EQ(d.getTorrentFolder().str(), dir / "dst/.cache");
  EXPECT_TRUE(ZvFs::dirExists(ZvPath(dir / "dst/.cache")));
  bool inCache = false;
  EXPECT_EQ(d.getFilePathInGameOrCache(ZvPath("a.txt"), inCache).str(), dir / "dst/.cache/a.txt");
  EXPECT_TRUE(inCache);
  dir.write("dst/a.txt", "x");
  EXPECT_EQ(d.getFilePathInGameOrCache(ZvPath("a.txt"), inCache).str(), dir / "dst/a.txt");
  EXPECT_FALSE(inCache);
}

TEST_F(DownloadTest, AdditionalFilesAreTakenInWithTheirPackRequests)
{
  project->setPacksFolder((dir / "packs").c_str());
  ASSERT_TRUE(ZvFs::createDir(ZvPath(dir / "packs")));
  project->setCacheFolder(".cache");
  // Only the files outside every pack are of interest; de.bin (packs vo and hd) is added. At state 0 the
  // project would start a partial download of its own on the action thread, which would take the files in
  // first: a busy project without a running download only keeps the paths for the next download.
  project->onState(ZV2_STATE_CHECKING, false);
  EXPECT_FALSE(project->downloadFiles(std::vector<const char *>{"vo/de.bin", "nowhere.bin"}.data(), 2));
  project->onState(0, false);
  EXPECT_EQ(project->getAdditionalFiles().size(), 2u);
  PreparedDownload d(*project, false);
  ASSERT_TRUE(d.init());
  for (size_t i = 0; i < 4; ++i)
    d.filesOfInterest.set(i, i == A_TXT);
  ZvdBitset added;
  LogCapture log;
  ASSERT_TRUE(d.addAdditionalFiles(&added));
  EXPECT_TRUE(added.test(DE));
  EXPECT_FALSE(added.test(T1));
  EXPECT_TRUE(d.filesOfInterest.test(DE));
  EXPECT_EQ(project->getModel().files[DE].packFileState, 2);
  EXPECT_TRUE(log.has("Additional download vo/de.bin")) << log.all();
  // Sparse mode leaves an empty file at its place in the cache.
  EXPECT_TRUE(dir.exists("dst/.cache/vo/de.bin"));
  // vo is wholly requested, hd only partly (its request file named as de.bin's tag spells it).
  EXPECT_TRUE(dir.exists("packs/vo.rq2"));
  EXPECT_FALSE(dir.exists("packs/vo.rqp"));
  EXPECT_TRUE(log.has(dir / "packs/vo.rq2" + " created because all pack files are requested"));
  EXPECT_TRUE(dir.exists("packs/HD.rqp"));
  EXPECT_FALSE(dir.exists("packs/HD.rq2"));
  // Nothing more to add the second time.
  EXPECT_FALSE(d.addAdditionalFiles(nullptr));
}

TEST_F(DownloadTest, FilesOnlyOlderManifestsNameAreRemoved)
{
  // The older manifest also lists old/gone.bin and old/deeper/x.bin.
  dir.write("src/old/gone.bin", "g");
  dir.write("src/old/deeper/x.bin", "x");
  zv::string error;
  ASSERT_TRUE(zvd_make_zvp_file(ZvPath(dir / "src"), ZvdZvpMakeOptions(), ZvPath(dir / "dst/game_old.zvp"), error));
  project->setCacheFolder(".cache");
  dir.write("dst/old/gone.bin", "g");
  dir.write("dst/.cache/old/deeper/x.bin", "x");
  dir.write("dst/a.txt", "kept");
  dir.write("dst/old/mine.txt", "not in any manifest");
  PreparedDownload d(*project, false);
  ASSERT_TRUE(d.init());
  LogCapture log;
  d.removeObsoleteFiles();
  EXPECT_FALSE(dir.exists("dst/old/gone.bin"));
  EXPECT_FALSE(dir.exists("dst/.cache/old/deeper/x.bin"));
  EXPECT_TRUE(dir.exists("dst/a.txt"));
  EXPECT_TRUE(dir.exists("dst/old/mine.txt"));
  // Emptied folders go up to, not including, the base folder; a folder with a file stays.
  EXPECT_FALSE(ZvFs::dirExists(ZvPath(dir / "dst/.cache/old")));
  EXPECT_TRUE(ZvFs::dirExists(ZvPath(dir / "dst/.cache")));
  EXPECT_TRUE(ZvFs::dirExists(ZvPath(dir / "dst/old")));
  EXPECT_TRUE(log.has("Removed obsolete file " + dir / "dst/old/gone.bin")) << log.all();
  EXPECT_TRUE(log.has("Removed empty folder " + dir / "dst/.cache/old/deeper"));
}

TEST_F(DownloadTest, ReadOnlyFilesBecomeWritable)
{
  PreparedDownload d(*project, false);
  ASSERT_TRUE(d.init());
  dir.write("dst/hd/t1.bin", "0123456789");
  ASSERT_EQ(chmod((dir / "dst/hd/t1.bin").c_str(), 0444), 0);
  d.removeReadOnlyFromFiles();
  struct stat st;
  ASSERT_EQ(stat((dir / "dst/hd/t1.bin").c_str(), &st), 0);
  // The owner's write bit is added first (as root the file counts as writable already and stays as it is).
  if (geteuid() != 0)
  {
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  else
  {
    EXPECT_EQ(st.st_mode & 0777, 0444u);
  }
}
