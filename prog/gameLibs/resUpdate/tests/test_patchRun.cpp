/*
 * Runs the whole patcher on a small game in a temporary folder and checks the files, log, progress
 * and return value it leaves. A test installs old packs with their header image and hands run() a
 * new image built in memory. Packs are rebuilt from the old ones, with zeros where no old data
 * fits, and the new image replaces the old one after them. The result is the reused share in
 * percent, 0 when the old image cannot be loaded and -1 on failure or cancelling. Strategy,
 * verbosity and size limit are globals that the fixture resets.
 */
#include "resUpdVersions.h"
#include <ioSys/tmv_vromfsLoad.h>
#include <memory/tmv_memBase.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using namespace resupdtest;
namespace fs = std::filesystem;

namespace
{
const char *IMAGE = "grp_hdr.vromfs.bin";

class PatchRun : public ResUpdTest
{
protected:
  std::string root() const { return tmp.path("game"); }
  // The mount "." is the game folder itself, so it adds no path element.
  std::string in(const std::string &mount, const std::string &name) const
  {
    return mount == "." ? root() + "/" + name : root() + "/" + mount + "/" + name;
  }
  // An empty cache name is passed as a null pointer, and the packs are then replaced inside the
  // game folder.
  int run(const std::string &image, const std::string &mount = "res", IGameResPatchProgressBar *bar = nullptr,
    bool dry = false, const std::string &cache = "")
  {
    return patch_update_game_resources_mem(root().c_str(), cache.empty() ? nullptr : cache.c_str(), image.data(),
      int(image.size()), mount.c_str(), bar, dry, IMAGE, "resPacks.blk");
  }
  void install(const Versions &v, const std::string &mount = "res") { install_version(root(), mount, v.oldPacks); }
  // Every file of the game folder with its bytes.
  std::map<std::string, std::string> snapshot() const
  {
    // Keyed by path, so a file added, removed or changed makes two snapshots differ; folders alone
    // do not show.
    std::map<std::string, std::string> files;
    for (auto &e : fs::recursive_directory_iterator(root()))
      if (e.is_regular_file() || e.is_symlink())
        files[e.path().string()] = read_file(e.path().string());
    return files;
  }
  static void expectStats(LogCapture &logs, const Versions &v, const char *closing, bool identical = false)
  {
    const RunStats s = last_stats(logs);
    EXPECT_EQ(s.grpTotal, v.grpTotal);
    EXPECT_EQ(s.dxpTotal, v.dxpTotal);
    // Bytes of identical packs count as ident only, so the reused figures drop to 0 in such a run.
    EXPECT_EQ(s.grpReused, identical ? 0 : v.grpReused);
    EXPECT_EQ(s.dxpReused, identical ? 0 : v.dxpReused);
    EXPECT_EQ(s.grpIdent, identical ? v.grpTotal : 0);
    EXPECT_EQ(s.dxpIdent, identical ? v.dxpTotal : 0);
    EXPECT_EQ(s.closing, closing);
  }
};

class PatchRunMount : public PatchRun, public ::testing::WithParamInterface<const char *>
{};
} // namespace

// The whole road for each kind of mount folder: the packs are rebuilt from the old ones, the new header image
// takes the old one's place and is what the next run loads, and that run finds every pack identical.
TEST_P(PatchRunMount, RebuildsThePacksAndASecondRunFindsThemIdentical)
{
  const std::string mount = GetParam();
  const Versions v = two_versions();
  install(v, mount);
  const std::string image = header_image_of(mount, v.newPacks);
  ProgressRecorder bar;
  LogCapture logs;
  ASSERT_EQ(run(image, mount, &bar), v.percent());
  // The expected bytes have zeros where the old packs offer nothing: all 400 bytes of fresh, but
  // only the last 60 of grow, whose first 100 are carried over.
  for (size_t i = 0; i < v.newPacks.size(); i++)
    EXPECT_TRUE(read_file(in(mount, v.newPacks[i].name)) == v.rebuilt[i]) << v.newPacks[i].name;
  EXPECT_FALSE(file_exists(in(mount, "packs/base.grp.1")));
  expectStats(logs, v, "FILES UPDATED");
  EXPECT_EQ(logs.count("moved res: mover  sz=700"), 1);
  EXPECT_EQ(logs.count("new res: fresh  sz=400"), 1);
  EXPECT_EQ(logs.count("new tex: newtex  sz=50"), 1);
  EXPECT_EQ(bar.stages, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(bar.asked.size(), 6u) << "each pack of both lists";
  for (const ProgressRecorder::Report &r : bar.reports)
    EXPECT_TRUE(r.promille >= 0 && r.promille <= 1000);
  EXPECT_EQ(bar.maxPromille(1), 1000) << "every byte of the GRP packs was accounted for";

  // The new header image is in place, and the landed loader takes it.
  EXPECT_TRUE(read_file(in(mount, IMAGE)) == image);
  VirtualRomFsData *fs = load_vromfs_dump(in(mount, IMAGE).c_str(), tmpmem);
  ASSERT_NE(fs, nullptr);
  release_vromfs(fs, tmpmem);

  // The rebuilt packs still hold zeros for fresh, newtex and others, yet the second run calls them
  // identical and returns 100. Identical therefore does not mean that the data is complete.
  const auto before = snapshot();
  patch_update_game_resources_verbose = 1;
  logs.clear();
  EXPECT_EQ(run(image, mount), 100);
  EXPECT_TRUE(snapshot() == before);
  expectStats(logs, v, "FILES UPDATED", true);
  EXPECT_EQ(logs.count("skipping identical"), 3);
}

TEST_F(PatchRun, DryRunCountsLikeARealRunAndChangesNothing)
{
  const Versions v = two_versions();
  install(v);
  // A leftover temporary file of a pack found identical is the one thing a dry run removes.
  write_file(in("res", "packs/extra.grp.1"), "old temp");
  // extra.grp loses mover in the new version, so it is not identical and its leftover has to stay:
  // the snapshot contains the .1 file both before and after the run.
  const auto before = snapshot();
  LogCapture logs;
  ASSERT_EQ(run(header_image_of("res", v.newPacks), "res", nullptr, true), v.percent());
  expectStats(logs, v, "NO DATA CHANGED");
  EXPECT_TRUE(snapshot() == before);
}

TEST_P(PatchRunMount, WithACacheFolderTheRebuiltPacksGoThereAndTheInstalledOnesAreRemoved)
{
  const std::string mount = GetParam();
  const Versions v = two_versions();
  install(v, mount);
  // Inside the cache the packs lie under the mount name too, again without a folder of their own
  // for ".".
  const std::string cache = tmp.path("cache"), inCache = mount == "." ? cache + "/" : cache + "/" + mount + "/";
  const std::string image = header_image_of(mount, v.newPacks);
  ASSERT_EQ(run(image, mount, nullptr, false, cache), v.percent());
  for (size_t i = 0; i < v.newPacks.size(); i++)
  {
    EXPECT_TRUE(read_file(inCache + v.newPacks[i].name) == v.rebuilt[i]) << v.newPacks[i].name;
    EXPECT_FALSE(file_exists(in(mount, v.newPacks[i].name)));
  }
  EXPECT_TRUE(read_file(in(mount, IMAGE)) == image) << "the header image stays in the game folder";
}

TEST_F(PatchRun, ACacheFolderOnAnotherFileSystemGetsItsPacksCopied)
{
  struct stat a, b;
  // A rename cannot cross file systems, so the copy is needed only where the device numbers
  // differ. Without /dev/shm, or with both folders on one device, there is nothing to test.
  if (stat(tmp.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  TmpFolder cache("/dev/shm");
  ASSERT_TRUE(cache.valid());
  const Versions v = two_versions();
  install(v);
  ASSERT_EQ(run(header_image_of("res", v.newPacks), "res", nullptr, false, cache.path()), v.percent());
  for (size_t i = 0; i < v.newPacks.size(); i++)
  {
    EXPECT_TRUE(read_file(cache.path("res/" + v.newPacks[i].name)) == v.rebuilt[i]) << v.newPacks[i].name;
    // The temporary file must be gone from both sides, whichever of them it was written on.
    EXPECT_FALSE(file_exists(cache.path("res/" + v.newPacks[i].name + ".1")));
    EXPECT_FALSE(file_exists(in("res", v.newPacks[i].name + ".1")));
  }
}

TEST_F(PatchRun, WithoutAnOldHeaderImageNothingIsDone)
{
  // The packs are written one by one instead of through install(), so no header image describes
  // them.
  const Versions v = two_versions();
  for (const PackFile &p : v.oldPacks)
    write_file(in("res", p.name), p.bytes);
  const auto before = snapshot();
  LogCapture logs;
  // A missing old image is a run with nothing to do (0), not a failed one (-1).
  EXPECT_EQ(run(header_image_of("res", v.newPacks)), 0);
  EXPECT_EQ(logs.count("failed to load old VROMFS " + in("res", IMAGE)), 1);
  EXPECT_TRUE(snapshot() == before);
}

TEST_F(PatchRun, BrokenHeaderImagesTouchNothing)
{
  const Versions v = two_versions();
  install(v);
  const auto before = snapshot();
  const std::string image = header_image_of("res", v.newPacks);
  std::string flipped = image;
  flipped[image.size() / 2] ^= 0x10;
  LogCapture logs;
  // The three bad images are one cut in half, one with a single bit changed in the middle and an
  // empty one.
  for (const std::string &bad : {image.substr(0, image.size() / 2), flipped, std::string()})
  {
    logs.clear();
    EXPECT_EQ(run(bad), -1);
    EXPECT_EQ(logs.count("failed to load new VROMFS ptr="), 1);
  }
  EXPECT_TRUE(snapshot() == before);

  // A damaged old header image is refused by its digest: nothing is done either.
  std::string oldImage = read_file(in("res", IMAGE));
  oldImage[oldImage.size() / 2] ^= 0x01;
  write_file(in("res", IMAGE), oldImage);
  // Taken after the damage, as the run must leave even the damaged image alone. A bad old image
  // gives 0 where a bad new one gave -1.
  const auto damaged = snapshot();
  EXPECT_EQ(run(image), 0);
  EXPECT_TRUE(snapshot() == damaged);
}

TEST_F(PatchRun, CancellingStopsInTheStageItCameIn)
{
  const Versions v = two_versions();
  const std::string image = header_image_of("res", v.newPacks);
  // Stage 0 polls once per listed pack of each list; stage 1 once per pack and once per entry.
  const int listPolls = 6, grpPolls = 1 + 5 + 1 + 1;
  // Polls 1 to 6 belong to stage 0 and 7 to 14 to stage 1, where base.grp takes six (itself and
  // five entries) and extra.grp two. Cancelling at 2 hits the old list, at 6 + 3 = 9 the building
  // of base.grp, and at 6 + 8 + 2 = 16 the second poll of stage 2. A change in the number of packs
  // or entries moves these numbers.
  struct Case
  {
    int cancelAt, stage;
  } cases[] = {{2, 0}, {listPolls + 3, 1}, {listPolls + grpPolls + 2, 2}};
  for (const Case &c : cases)
  {
    // The case cancelled in stage 2 leaves rebuilt GRP packs behind, so each case starts from a
    // new folder.
    fs::remove_all(root());
    install(v);
    const std::string oldImage = read_file(in("res", IMAGE));
    ProgressRecorder bar;
    bar.cancelAtPoll = c.cancelAt;
    LogCapture logs;
    EXPECT_EQ(run(image, "res", &bar), -1) << c.stage;
    EXPECT_EQ(bar.lastStage(), c.stage);
    EXPECT_TRUE(read_file(in("res", IMAGE)) == oldImage) << "the old description stays";
    for (const PackFile &p : v.newPacks)
      EXPECT_FALSE(file_exists(in("res", p.name + ".1"))) << p.name;
    // Packs finished before the cut stay rebuilt; the one being built is untouched.
    EXPECT_TRUE(read_file(in("res", "packs/base.grp")) == (c.stage == 2 ? v.rebuilt[0] : v.oldPacks[0].bytes));
    EXPECT_TRUE(read_file(in("res", "tex.dxp.bin")) == v.oldPacks[2].bytes);
    // Cancelling in stage 0 is logged as a failure to load the old packs; in the later stages no
    // load failure may be logged.
    EXPECT_EQ(logs.count(c.stage == 0 ? "can't load old packs" : "can't load"), c.stage == 0 ? 1 : 0);
  }
}

TEST_F(PatchRun, PresentPacksStrategySkipsPacksNotOnDisk)
{
  Versions v = two_versions();
  // Only newPacks grows, so the totals and the percentage in v still describe the three packs on
  // disk. The skipped pack must not enter the statistics.
  v.newPacks.push_back({"packs/notyet.grp", make_grp({{"z", bytes_of(20, 333)}})});
  install(v);
  set_patch_update_game_resources_strategy(PATCH_PRESENT_PACKS);
  // Setting the strategy also sets the mode in which pack files are opened.
  EXPECT_EQ(patch_update_game_resources_file_open_mode, DF_READ | DF_NO_MISSING_HOOK);
  ProgressRecorder bar;
  LogCapture logs;
  EXPECT_EQ(run(header_image_of("res", v.newPacks), "res", &bar), v.percent());
  EXPECT_FALSE(file_exists(in("res", "packs/notyet.grp")));
  expectStats(logs, v, "FILES UPDATED");
  EXPECT_EQ(bar.maxPromille(1), 1000) << "the skipped pack's size still moves the progress";

  // Under the first strategy the missing pack is built like any other.
  EXPECT_EQ(set_patch_update_game_resources_strategy(PATCH_ALL_PACKS), PATCH_PRESENT_PACKS);
  // The first run has already put the new packs and header image in place, so the old version is
  // installed afresh.
  fs::remove_all(root());
  install(v);
  logs.clear();
  run(header_image_of("res", v.newPacks));
  // No old pack has z, so its whole range of 333 bytes is zero.
  EXPECT_TRUE(read_file(in("res", "packs/notyet.grp")) == zero_range(v.newPacks[3].bytes, grp_entry(v.newPacks[3].bytes, 0).ofs, 333));
  EXPECT_EQ(last_stats(logs).grpTotal, v.grpTotal + (long long)v.newPacks[3].bytes.size());
}

TEST_F(PatchRun, ARebuiltPackIsNoSourceForLaterPacks)
{
  const std::string x = bytes_of(30, 900);
  install_version(root(), "res", {{"a.grp", make_grp({{"x", x}, {"y", "yy"}})}});
  // Packs are built in list order, and a.grp drops x before b.grp asks for it. In two_versions()
  // the order is the other way round: base.grp takes mover while the old extra.grp is still there.
  const std::string a = make_grp({{"y", "yy"}}), b = make_grp({{"x", x}});
  LogCapture logs;
  run(header_image_of("res", {{"a.grp", a}, {"b.grp", b}}));
  EXPECT_TRUE(read_file(in("res", "a.grp")) == a);
  EXPECT_TRUE(read_file(in("res", "b.grp")) == zero_range(b, grp_entry(b, 0).ofs, 900))
    << "a.grp was replaced before b.grp was built";
  EXPECT_EQ(logs.count("new res: x  sz=900"), 1);
}

TEST_F(PatchRun, UnsafePackNamesAreLeftOut)
{
  const Versions v = two_versions();
  install(v);
  fs::create_directories(tmp.path("elsewhere"));
  // The text of link/p.grp looks like any other relative path; it is refused because link leads
  // out of the game folder.
  fs::create_directory_symlink(tmp.path("elsewhere"), in("res", "link"));
  // This list is used in place of one made from newPacks. It names the three real packs and six
  // that must be refused, among them an empty name and one of 520 characters.
  const std::string list = "ddsxTexPacks { pack:t=\"tex.dxp.bin\" }\n"
                           "gameResPacks { pack:t=\"packs/base.grp\"\n pack:t=\"../x.grp\"\n pack:t=\"/etc/x.grp\"\n"
                           " pack:t=\"a\\b.grp\"\n pack:t=\"\"\n pack:t=\"link/p.grp\"\n"
                           " pack:t=\"" + std::string(520, 'L') + "\"\n pack:t=\"packs/extra.grp\" }\n";
  ProgressRecorder bar;
  LogCapture logs;
  EXPECT_EQ(run(header_image_of("res", v.newPacks, {}, "resPacks.blk", &list), "res", &bar), v.percent());
  for (const char *name : {"../x.grp", "/etc/x.grp", "a\\b.grp", "link/p.grp"})
    EXPECT_EQ(logs.count(std::string("unsafe pack name ") + name), 1) << name;
  EXPECT_EQ(logs.count("unsafe pack name " + std::string(520, 'L')), 1);
  // The sixth refusal is the empty name, which has no text to look for and shows only in the
  // total.
  EXPECT_EQ(logs.count("unsafe pack name"), 6);
  // Three packs of the old list and the three accepted ones of the new list.
  EXPECT_EQ(bar.asked.size(), 6u) << "refused names are never offered";
  EXPECT_FALSE(file_exists(tmp.path("x.grp")));
  EXPECT_FALSE(file_exists(tmp.path("elsewhere/p.grp")));
}

TEST_F(PatchRun, IgnoredPacksAndPackListsThatAreNotDataBlocks)
{
  const Versions v = two_versions();
  install(v);
  ProgressRecorder bar;
  bar.ignore = {"packs/extra.grp", "tex.dxp.bin"};
  LogCapture logs;
  run(header_image_of("res", v.newPacks), "res", &bar);
  // mover is entry 4 of the new base.grp and its only source is the ignored extra.grp, so its
  // range is cleared on top of those already zero in rebuilt[0].
  const Range mover = grp_entry(v.newPacks[0].bytes, 4);
  EXPECT_TRUE(read_file(in("res", "packs/base.grp")) == zero_range(v.rebuilt[0], mover.ofs, mover.size))
    << "the ignored old pack is no source";
  EXPECT_TRUE(read_file(in("res", "tex.dxp.bin")) == v.oldPacks[2].bytes);
  EXPECT_EQ(logs.count("NEW: loaded 1 grp(s) and 0 dxp(s)"), 1);
  // Logged once for the old list and once for the new one, as the ignored names stand in both.
  EXPECT_EQ(logs.count("skipped 1 grp and 1 dxp"), 2);

  // "pack" values that are not strings are passed over.
  const std::string ints = "ddsxTexPacks { pack:i=1 }\ngameResPacks { pack:i=2\n pack:i=3 }\n";
  logs.clear();
  // A list without usable names leaves no bytes to reuse or to download, which counts as 100 and
  // not as a failure.
  EXPECT_EQ(run(header_image_of("res", v.newPacks, {}, "resPacks.blk", &ints)), 100);
  EXPECT_EQ(logs.count("NEW: loaded 0 grp(s) and 0 dxp(s)"), 1);

  const std::string garbage = "gameResPacks { pack:t=\"unterminated";
  // The runs above have changed the folder, so the comparison starts from here.
  const auto before = snapshot();
  logs.clear();
  EXPECT_EQ(run(header_image_of("res", v.newPacks, {}, "resPacks.blk", &garbage)), -1);
  EXPECT_EQ(logs.count("can't load new pack headers"), 1);
  EXPECT_TRUE(snapshot() == before);
}

TEST_F(PatchRun, ATextureWhoseSuffixDoesNotDecodeCountsAsNew)
{
  const std::string t = bytes_of(40, 64);
  // Base name, bytes and DDSx fields are the same in both versions, so the suffix alone keeps the
  // 64 bytes from being reused.
  install_version(root(), "res", {{"t.dxp", make_dxp({{"bad", t}}), true}});
  const std::string fresh = make_dxp({{"bad?Qx", t}});
  LogCapture logs;
  run(header_image_of("res", {{"t.dxp", fresh, true}}));
  EXPECT_TRUE(read_file(in("res", "t.dxp")) == zero_range(fresh, dxp_tex(fresh, 0).ofs, 64));
  EXPECT_EQ(logs.count("error while decoding string bad?Qx"), 1);
}

// A full disk: the write error leaves the run with -1, the temporary file goes and the installed files stay.
TEST_F(PatchRun, WriteErrorsLeaveTheInstalledVersion)
{
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  const Versions v = two_versions();
  const std::string image = header_image_of("res", v.newPacks);
  for (const std::string &temp : {std::string("packs/base.grp.1"), std::string(IMAGE) + ".tmp"})
  {
    fs::remove_all(root());
    install(v);
    // Opening the temporary file follows this link, and each write to /dev/full fails as on a full
    // disk.
    fs::create_symlink("/dev/full", in("res", temp));
    const std::string oldImage = read_file(in("res", IMAGE));
    LogCapture logs;
    EXPECT_EQ(run(image), -1) << temp;
    // is_symlink looks at the link itself; the device it points to exists whatever the run does.
    EXPECT_FALSE(fs::is_symlink(in("res", temp))) << temp;
    EXPECT_TRUE(read_file(in("res", IMAGE)) == oldImage) << temp;
    EXPECT_EQ(logs.count("cannot write " + in("res", temp)), 1) << temp;
    // When the image's temporary file is the one that fails, base.grp has already been rebuilt, so
    // its old bytes can be expected only in the first round.
    if (temp == "packs/base.grp.1")
    {
      EXPECT_TRUE(read_file(in("res", "packs/base.grp")) == v.oldPacks[0].bytes);
    }
  }
}

TEST_F(PatchRun, AFailedReplaceKeepsTheInstalledPackAndCountsItAsToDownload)
{
  const Versions v = two_versions();
  install(v);
  // A file cannot be renamed over a folder, and the sub folder inside keeps a plain remove from
  // clearing the way.
  const std::string cache = tmp.path("cache");
  // A folder in the way of the target.
  fs::create_directories(cache + "/res/packs/extra.grp/sub");
  LogCapture logs;
  run(header_image_of("res", v.newPacks), "res", nullptr, false, cache);
  EXPECT_EQ(logs.count("failed to replace " + cache + "/res/packs/extra.grp"), 1);
  EXPECT_TRUE(read_file(in("res", "packs/extra.grp")) == v.oldPacks[1].bytes);
  EXPECT_FALSE(file_exists(in("res", "packs/extra.grp.1")));
  const std::string extra = v.newPacks[1].bytes;
  // All that extra.grp would have reused is taken off: its header image and the 100 bytes of
  // other.
  EXPECT_EQ(last_stats(logs).grpReused, v.grpReused - (long long)(grp_image_size(extra) + 100));
}

TEST_F(PatchRun, HeaderImageFilesUpTo128MiBAreRead)
{
  const Versions v = two_versions();
  const std::string image = header_image_of("res", v.newPacks);
  // 128 * 1024 * 1024 is 134217728, the largest size accepted; the second value is one byte more.
  for (off_t size : {off_t(134217728), off_t(134217729)})
  {
    // The image padded with zeros behind its digest: the loader reads only what its header declares.
    const std::string path = tmp.path("new.vromfs.bin");
    write_file(path, image);
    // Growing a file with truncate fills it with zeros without writing them out.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    LogCapture logs;
    const int r = patch_update_game_resources(root().c_str(), path.c_str(), "res", nullptr, false, IMAGE, "resPacks.blk");
    // No game is installed here, so the accepted file gets as far as the missing old image and
    // gives 0, while the refused one ends with -1 before the old image is looked for.
    EXPECT_EQ(r, size == 134217728 ? 0 : -1) << size;
    EXPECT_EQ(logs.count("failed to load old VROMFS"), size == 134217728 ? 1 : 0) << size;
    EXPECT_EQ(logs.count("handle=1  sz=" + std::to_string(size)), 1);
  }
  EXPECT_EQ(patch_update_game_resources(root().c_str(), tmp.path("missing").c_str(), "res", nullptr, false, IMAGE,
              "resPacks.blk"),
    -1);
}

// Two named folders and ".", the game folder itself, for which paths are joined without a mount
// name.
INSTANTIATE_TEST_SUITE_P(Mounts, PatchRunMount, ::testing::Values("res", "content", "."));
