/*
 * Checks file searches over mounted in-memory images, over real folders and over both together.
 * Each test mounts its images or adds a temporary folder as a base, runs a search that fills a
 * list of names, and compares that list with the expected one. Results are sorted first where the
 * order of a scan should not matter; the merged listing is compared as it comes, because its order
 * is part of the result.
 */
#include "../../osApiWrappers/tests/fileTestUtil.h"
#include <ioSys/tmv_findFiles.h>
#include <util/tmv_string.h>

using filetest::FileLayerTest;
using filetest::MemImage;

using FindFiles = FileLayerTest;
using Names = std::vector<std::string>;

static Names names(const tmv::Vector<SimpleString> &v)
{
  Names out;
  for (const SimpleString &s : v)
    out.push_back(s.str());
  return out;
}

static Names sorted(Names n)
{
  std::sort(n.begin(), n.end());
  return n;
}

TEST_F(FindFiles, ImageScans)
{
  MemImage root({{"cfg/x.blk", ""}, {"cfg/x.blk.bak", ""}, {"cfg/sub/y.blk", ""}, {"cfg2/z.blk", ""}, {"top.blk", ""}});
  MemImage res({{"cfg/r.blk", ""}, {"other.txt", ""}});
  char mp[] = "res/";
  add_vromfs(root.fs());
  add_vromfs(res.fs(), false, mp);
  // Folder and suffix match without regard to case, and the names come back as stored. The suffix
  // must end the name, so ".blk" leaves out "x.blk.bak", and "cfg" does not reach into "cfg2". An
  // empty folder means the root, "./cfg/sub/.." is reduced to "cfg", and names from the second
  // image carry its mount prefix "res/".
  struct Case
  {
    const char *folder, *suffix;
    bool subdirs;
    Names expected;
  } cases[] = {
    {"cfg", ".blk", false, {"cfg/x.blk"}},
    {"CFG", ".BLK", true, {"cfg/sub/y.blk", "cfg/x.blk"}},
    {"cfg", "", false, {"cfg/x.blk", "cfg/x.blk.bak"}},
    {"", ".blk", false, {"top.blk"}},
    {"res/cfg", ".blk", false, {"res/cfg/r.blk"}},
    {"res", "", true, {"res/cfg/r.blk", "res/other.txt"}},
    {"./cfg/sub/..", ".blk", false, {"cfg/x.blk"}},
    {"nosuch", "", true, {}},
  };
  for (const Case &c : cases)
  {
    tmv::Vector<SimpleString> out;
    find_vromfs_files_in_folder(out, c.folder, c.suffix, c.subdirs);
    EXPECT_EQ(sorted(names(out)), c.expected) << c.folder << " " << c.suffix;
  }

  tmv::Vector<SimpleString> out;
  out.push_back(SimpleString("kept"));
  // The return value counts the names this call added, not the length of the list: the second call
  // also gives 1, with three names in the list by then.
  EXPECT_EQ(find_file_in_vromfs(out, "x.blk"), 1);
  EXPECT_EQ(find_file_in_vromfs(out, "R.BLK"), 1);
  EXPECT_EQ(names(out), (Names{"kept", "cfg/x.blk", "res/cfg/r.blk"})) << "the list is appended to";
  out.clear();
  MemImage my({{"myconfig.blk", ""}});
  add_vromfs(my.fs());
  // The name is compared with the end of the stored path, and no folder separator has to come
  // before it, so "config.blk" finds "myconfig.blk".
  EXPECT_EQ(find_file_in_vromfs(out, "config.blk"), 1);
  EXPECT_EQ(names(out), Names{"myconfig.blk"});
}

TEST_F(FindFiles, RealScansSkipVersionControlFolders)
{
  tmp.write("cfg/x.blk", "");
  tmp.write("cfg/x.blk.bak", "");
  tmp.write("cfg/sub/y.blk", "");
  // Each of these three folders holds a .blk file that the recursive search would list if it went
  // inside.
  tmp.write("cfg/.git/g.blk", "");
  tmp.write("cfg/CVS/c.blk", "");
  tmp.write("cfg/.svn/s.blk", "");
  tmp.write("top.blk", "");
  addBase(tmp);
  tmv::Vector<SimpleString> out;
  find_real_files_in_folder(out, "cfg", ".blk", false);
  EXPECT_EQ(names(out), Names{"cfg/x.blk"});
  out.clear();
  find_real_files_in_folder(out, "cfg", ".blk", true);
  EXPECT_EQ(sorted(names(out)), (Names{"cfg/sub/y.blk", "cfg/x.blk"}));
  out.clear();
  find_real_files_in_folder(out, "", ".blk", false);
  // With an empty folder the names from disk start with "./", unlike those from an image.
  EXPECT_EQ(names(out), Names{"./top.blk"});
}

TEST_F(FindFiles, MergedListing)
{
  tmp.write("cfg/disk.blk", "");
  tmp.write("cfg/both.blk", "");
  addBase(tmp);
  MemImage img({{"cfg/both.blk", ""}, {"cfg/image.blk", ""}});
  add_vromfs(img.fs());
  dd_set_named_mount_path("c", "cfg");

  for (bool imagesFirst : {true, false})
  {
    vromfs_first_priority = imagesFirst;
    tmv::Vector<SimpleString> out;
    out.push_back(SimpleString("zz"));
    // both.blk is on disk and in the image but counts once, so three names are found whichever
    // source has priority. The list is then sorted as a whole, which moves the earlier "zz" to the
    // end.
    EXPECT_EQ(find_files_in_folder(out, "cfg", "*.blk", true, true, false), 3);
    EXPECT_EQ(names(out), (Names{"cfg/both.blk", "cfg/disk.blk", "cfg/image.blk", "zz"}));
  }
  tmv::Vector<SimpleString> a, b, c;
  // One source alone has two files, both.blk and one of its own. "*.blk" and ".blk" mean the same
  // suffix.
  EXPECT_EQ(find_files_in_folder(a, "cfg", "*.blk", false, true, false), 2);
  EXPECT_EQ(find_files_in_folder(b, "cfg", ".blk", false, true, false), 2);
  EXPECT_EQ(sorted(names(a)), sorted(names(b)));
  EXPECT_EQ(find_files_in_folder(c, "%c/", "*", true, false, false), 2) << "named mounts are resolved";
  // With both sources switched off nothing is searched and the result is 0.
  EXPECT_EQ(find_files_in_folder(c, "cfg", "*.*", false, false, false), 0);

  filetest::LogCatcher log;
  // A star is accepted only at the start of the pattern; anywhere else the call logs an error and
  // finds nothing.
  EXPECT_EQ(find_files_in_folder(c, "cfg", "a*.blk", true, true, false), 0);
  EXPECT_TRUE(log.has("find_files_in_folder: bad file_suffix_to_match=\"a*.blk\", no wildcard matching allowed!"));
  // The mount is set outside this test's own objects, so it is removed again to keep it from later
  // tests.
  dd_set_named_mount_path("c", nullptr);

  String resolved("untouched");
  // A path that names no mount gives false and leaves the output string as it was.
  EXPECT_FALSE(dd_resolve_named_mount(resolved, "cfg/x"));
  EXPECT_STREQ(resolved.str(), "untouched");
}
