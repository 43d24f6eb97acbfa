/*
 * Runs ZvFs on real files in a temporary folder and checks the outcome on the disk, the return
 * value and often the logged message. P() turns a name relative to that folder into a full path,
 * and rel() turns search results back into relative names for comparison. Where ZvFs itself is in
 * question, the tests ask the system directly through stat, lstat or readdir. Much of the later
 * part is about symbolic links: which calls follow them, and that removing a tree deletes the link
 * and not what it points to.
 */
#include "zv_testUtil.h"
#include <zovix2/zv_fs.h>
#include <algorithm>
#include <dirent.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

namespace
{
class ZvFsTest : public TempDirTest
{
protected:
  ZvPath P(const zv::string &rel) const { return ZvPath(path(rel)); }
  // A failed load is reported but does not end the test; the caller then compares an empty string.
  zv::string read(const zv::string &rel) const
  {
    zv::bytes b;
    EXPECT_TRUE(ZvFs::loadFile(P(rel), b)) << rel;
    return zv::string(b.begin(), b.end());
  }
  // Reads the folder without ZvFs, so that a mistake in its searches cannot hide here. A folder
  // that cannot be opened gives an empty list as well, so an empty result alone does not prove
  // that the folder exists.
  zv::string_vector listDir(const zv::string &rel) const
  {
    zv::string_vector names;
    if (DIR *d = opendir(path(rel).c_str()))
    {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
          names.emplace_back(e->d_name);
      closedir(d);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The 1 is for the slash after the folder's name. The order of the set is kept, so expected
  // lists must be written in that order.
  zv::string_vector rel(const ZvPathSet &set) const
  {
    zv::string_vector out;
    for (const ZvPath &p : set)
      out.push_back(p.str().substr(dir.size() + 1));
    return out;
  }
};

// lstat looks at the link itself, so a link whose target is gone still counts as present; stat
// would report it missing.
bool lexists(const zv::string &p)
{
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}
} // namespace

TEST_F(ZvFsTest, LoadAndSave)
{
  write("empty", "");
  // Filled beforehand to show that loading an empty file empties the buffer, while the failed load
  // below leaves its buffer alone.
  zv::bytes b{'x'};
  EXPECT_TRUE(ZvFs::loadFile(P("empty"), b));
  EXPECT_TRUE(b.empty());

  zv::bytes keep{'k'};
  EXPECT_FALSE(ZvFs::loadFile(P("missing"), keep));
  EXPECT_EQ(keep, zv::bytes{'k'});
  EXPECT_TRUE(LogCapture::contains("Couldn't get file " + path("missing") + " stats, error 2"));

  EXPECT_FALSE(ZvFs::saveFile(P("nofolder/f"), zv::string("x")));
  EXPECT_TRUE(LogCapture::contains("Couldn't save file " + path("nofolder/f") + ", errno "));

  // Fixes the mask for the whole process, so that the mode of a new file is predictable: 0666
  // without 022 is 0644.
  umask(022);
  ASSERT_TRUE(ZvFs::saveFile(P("f"), zv::string("first version")));
  struct stat st;
  ASSERT_EQ(stat(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A mode other than the 0644 of a new file, otherwise the check below could not tell kept
  // permissions from fresh ones.
  chmod(path("f").c_str(), 0640);
  const zv::bytes data{'n', '\0', 'w'};
  ASSERT_TRUE(ZvFs::saveFile(P("f"), data));
  EXPECT_EQ(read("f"), zv::string("n\0w", 3));
  ASSERT_EQ(stat(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u); // the replaced file keeps its permissions
  EXPECT_EQ(listDir(""), (zv::string_vector{"empty", "f"})); // no temporary file left behind

  // Saving through a link writes the file it points to and keeps the link.
  write("target", "old");
  // The target is relative and is resolved from the link's own folder.
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  ASSERT_TRUE(ZvFs::saveFile(P("link"), zv::string("new")));
  // lstat is needed here; stat would describe the target and could not show that the link
  // survived.
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read("target"), "new");
}

TEST_F(ZvFsTest, TestsAndAttributes)
{
  write("file", "12345");
  mkdirs("folder");
  // True for a folder too: the test is for existence, not for a regular file.
  EXPECT_TRUE(ZvFs::fileExists(P("folder")));
  EXPECT_TRUE(ZvFs::fileExists(P("file")));
  EXPECT_FALSE(ZvFs::fileExists(P("none")));
  EXPECT_TRUE(ZvFs::dirExists(P("folder")));
  EXPECT_TRUE(ZvFs::isDir(P("folder")));
  EXPECT_FALSE(ZvFs::dirExists(P("file")));
  EXPECT_TRUE(ZvFs::isWritable(P("file")));
  EXPECT_EQ(ZvFs::getFileSize(P("file")), 5);
  // A missing file has size -1, which keeps it apart from an empty one, but its time is 0.
  EXPECT_EQ(ZvFs::getFileSize(P("none")), -1);
  EXPECT_EQ(ZvFs::getFileTime(P("none")), 0);

  ASSERT_TRUE(ZvFs::setFileTime(P("file"), 1500000000));
  EXPECT_EQ(ZvFs::getFileTime(P("file")), 1500000000);
  struct stat st;
  ASSERT_EQ(stat(path("file").c_str(), &st), 0);
  // Setting the time puts the modification time where asked and the access time at the epoch.
  EXPECT_EQ(st.st_atime, 0);
  EXPECT_FALSE(ZvFs::setFileTime(P("none"), 1));

  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
  // f_bavail counts the blocks open to ordinary users, f_bfree also those reserved for the
  // superuser; both are in units of f_frsize.
  const uint64_t userFree = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t got = ZvFs::getFreeDiskSpace(P(""));
  EXPECT_GT(got, 0u);
  EXPECT_LE(got, uint64_t(vfs.f_bfree) * vfs.f_frsize); // never counts the superuser's reserve
  // Other programs may write to the disk between the two calls, hence a tolerance of 64 MiB.
  EXPECT_NEAR(double(got), double(userFree), 64.0 * 1024 * 1024);
  EXPECT_EQ(ZvFs::getFreeDiskSpace(P("none/x")), 0u);

  write(".hidden", "");
  mkdirs("h");
  ASSERT_EQ(rename(path(".hidden").c_str(), path("h/.hidden").c_str()), 0);
  // A hidden entry counts. A missing folder, on the other hand, passes as empty, so a true result
  // does not mean that the folder is there.
  EXPECT_FALSE(ZvFs::isEmptyDir(P("h")));
  EXPECT_TRUE(ZvFs::isEmptyDir(P("folder")));
  EXPECT_TRUE(ZvFs::isEmptyDir(P("missing")));
}

TEST_F(ZvFsTest, CreateAndRemoveFolders)
{
  mkdirs("exists");
  // createDir fails on a folder that already exists, with error 17 (EEXIST), while createTree
  // takes it as done.
  EXPECT_FALSE(ZvFs::createDir(P("exists")));
  EXPECT_TRUE(LogCapture::contains("Couldn't create folder " + path("exists") + ", error 17"));
  EXPECT_TRUE(ZvFs::createDir(P("new")));
  EXPECT_TRUE(ZvFs::createTree(P("exists")));
  EXPECT_TRUE(ZvFs::createTree(P("a/b/c")));
  EXPECT_TRUE(ZvFs::dirExists(P("a/b/c")));
  write("file", "");
  // Cleared so that the message below must come from this call.
  LogCapture::clear();
  EXPECT_FALSE(ZvFs::createTree(P("file/x/y")));
  // The message names the level that stopped the walk, the plain file, and not the full path asked
  // for.
  EXPECT_TRUE(LogCapture::contains("Couldn't create folder " + path("file") + ", error 17"));
  EXPECT_FALSE(ZvFs::createTree(ZvPath()));

  // The folder still holds b, and removeDir takes only empty folders.
  EXPECT_FALSE(ZvFs::removeDir(P("a")));
  EXPECT_TRUE(ZvFs::removeDir(P("a/b/c")));
  EXPECT_TRUE(ZvFs::removeFile(P("file")));
  EXPECT_FALSE(ZvFs::removeFile(P("file")));
  EXPECT_TRUE(LogCapture::contains("Couldn't delete file " + path("file") + ", error 2"));
}

TEST_F(ZvFsTest, CopyFile)
{
  zv::string big(200000, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values, NUL included, before it repeats.
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char(i * 7);
  write("src", big);
  EXPECT_FALSE(ZvFs::copyFile(P("none"), P("dst"), true));
  // Without the last argument missing folders are not created, and the failed copy leaves no trace
  // of them.
  EXPECT_FALSE(ZvFs::copyFile(P("src"), P("x/y/dst"), false));
  EXPECT_FALSE(ZvFs::fileExists(P("x")));
  ASSERT_TRUE(ZvFs::copyFile(P("src"), P("x/y/dst"), true));
  EXPECT_EQ(read("x/y/dst"), big);
  write("small", "s");
  // A shorter file over a longer one: any of the old bytes left at the end would show in the
  // comparison.
  ASSERT_TRUE(ZvFs::copyFile(P("small"), P("x/y/dst"), false)); // replaces
  EXPECT_EQ(read("x/y/dst"), "s");

  // A source that cannot be read is a failed copy, not an empty one.
  mkdirs("folder");
  EXPECT_FALSE(ZvFs::copyFile(P("folder"), P("copy"), false));

  // A bare destination name copies into the working folder.
  const ZvPath cwd = ZvFs::getCurrentDir();
  ASSERT_TRUE(ZvFs::setCurrentDir(P("folder")));
  EXPECT_EQ(ZvFs::getCurrentDir().str(), path("folder"));
  // Not an ASSERT: that would leave the test at once and keep the changed working folder, which
  // belongs to the whole process.
  EXPECT_TRUE(ZvFs::copyFile(P("small"), ZvPath("here"), false));
  ASSERT_TRUE(ZvFs::setCurrentDir(cwd));
  EXPECT_EQ(read("folder/here"), "s");
  EXPECT_FALSE(ZvFs::setCurrentDir(P("none")));
}

TEST_F(ZvFsTest, MoveFile)
{
  write("a", "A");
  write("b", "B");
  // The destination exists and is replaced without a warning.
  ASSERT_TRUE(ZvFs::moveFile(P("a"), P("b"), false));
  EXPECT_EQ(read("b"), "A");
  EXPECT_FALSE(ZvFs::fileExists(P("a")));
  // The failed move must leave b where it is, since the next one moves it.
  EXPECT_FALSE(ZvFs::moveFile(P("b"), P("sub/c"), false));
  ASSERT_TRUE(ZvFs::moveFile(P("b"), P("sub/deeper/c"), true));
  EXPECT_EQ(read("sub/deeper/c"), "A");

  // A rename that fails leaves the destination as it was.
  EXPECT_FALSE(ZvFs::moveFile(P("none"), P("sub/deeper/c"), false));
  EXPECT_TRUE(LogCapture::contains("Couldn't rename " + path("none") + " to " + path("sub/deeper/c")));
  EXPECT_EQ(read("sub/deeper/c"), "A");
}

TEST_F(ZvFsTest, WellKnownPlaces)
{
  // Relies on TMPDIR already naming the test's folder.
  EXPECT_EQ(ZvFs::getTempDir().str(), dir);
  EXPECT_EQ(ZvFs::getTempFilePath("n").str(), path("n"));
  setenv("TMPDIR", (dir + "/").c_str(), 1);
  EXPECT_EQ(ZvFs::getTempDir().str(), dir);
  // A variable that is set but empty gives an empty path; only an unset one falls back to /tmp.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(ZvFs::getTempDir().str(), "");
  unsetenv("TMPDIR");
  EXPECT_EQ(ZvFs::getTempDir().str(), "/tmp");
  // Put back because the random names below are expected in the test's folder.
  setenv("TMPDIR", dir.c_str(), 1);

  zv::string_set names;
  for (int i = 0; i < 20; i++)
  {
    const ZvPath p = ZvFs::getRandomTempFilePath();
    EXPECT_EQ(p.base().str(), dir);
    const zv::string name = p.file().str();
    EXPECT_EQ(name.size(), 8u);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), zv::string::npos);
    EXPECT_FALSE(ZvFs::fileExists(p));
    names.insert(name);
  }
  // Nothing creates these files, so a repeated name is possible in principle; the check only
  // demands that most of the 20 differ.
  EXPECT_GT(names.size(), 15u); // not one fixed sequence

  // The suffix is added although b.txt itself does not exist: the result is the name, a dot and
  // digits. The search for other characters starts one past the name's length to step over the
  // dot.
  const ZvPath free = ZvFs::getInexistentFilename(P("b.txt"));
  EXPECT_EQ(free.str().rfind(path("b.txt") + ".", 0), 0u);
  EXPECT_EQ(free.str().find_first_not_of("0123456789", path("b.txt").size() + 1), zv::string::npos);
  EXPECT_FALSE(ZvFs::fileExists(free));

  // Tied to the name of the test program; renaming the binary breaks this line.
  EXPECT_EQ(ZvFs::getCurrentExePath().file().str(), "zovix2_tests");
  EXPECT_EQ(ZvFs::getCurrentExeDir(), ZvFs::getCurrentExePath().base());
  EXPECT_TRUE(ZvFs::getHomeDir().full());
}

TEST_F(ZvFsTest, Searches)
{
  write("a.txt", "");
  write(".x.txt", "");
  write("c.log", "");
  mkdirs("sub");
  write("sub/b.txt", "");
  write("sub/d.log", "");
  // A folder whose name fits the file pattern; findFiles must not list it.
  mkdirs("sub/logs.txt");
  // '*' also matches a leading dot, unlike in a shell.
  EXPECT_EQ(rel(ZvFs::findFiles(P(""), "*.txt", false)), (zv::string_vector{".x.txt", "a.txt"}));
  EXPECT_EQ(rel(ZvFs::findFiles(P(""), "*.txt", true)), (zv::string_vector{".x.txt", "a.txt", "sub/b.txt"}));
  EXPECT_EQ(rel(ZvFs::findFiles(P(""), "*", zv::string_set{"*.log"}, true)),
    (zv::string_vector{".x.txt", "a.txt", "sub/b.txt"}));
  // An excluded folder is still searched.
  write("sub/logs.txt/in.txt", "");
  EXPECT_EQ(rel(ZvFs::findFiles(P(""), "*.txt", zv::string_set{"*/logs.txt"}, true)),
    (zv::string_vector{".x.txt", "a.txt", "sub/b.txt", "sub/logs.txt/in.txt"}));
  EXPECT_EQ(rel(ZvFs::findDirs(P(""), "*", true)), (zv::string_vector{"sub", "sub/logs.txt"}));
  // sub/logs.txt is the only folder that fits *.txt, and the exclusion is matched against its
  // path, so nothing is left.
  EXPECT_EQ(rel(ZvFs::findDirs(P(""), "*.txt", zv::string_set{"*/sub/*"}, true)), zv::string_vector{});
  // A pattern with a slash reaches into the subfolder even without recursion.
  EXPECT_EQ(rel(ZvFs::findFiles(P(""), "sub/?.txt", false)), (zv::string_vector{"sub/b.txt"}));
  EXPECT_TRUE(ZvFs::findFiles(P("missing"), "*", true).empty());
}

TEST_F(ZvFsTest, FolderNamesAreNotPatterns)
{
  mkdirs("we[ir]d*?");
  mkdirs("wed");
  mkdirs("wei");
  write("we[ir]d*?/in", "");
  write("wed/out", "");
  write("wei/out", "");
  // Only the second argument is a pattern; the brackets and stars in the folder's name are taken
  // literally.
  EXPECT_EQ(rel(ZvFs::findFiles(P("we[ir]d*?"), "*", true)), (zv::string_vector{"we[ir]d*?/in"}));
  EXPECT_TRUE(ZvFs::removeTree(P("we[ir]d*?"), false));
  EXPECT_FALSE(ZvFs::fileExists(P("we[ir]d*?")));
  EXPECT_TRUE(ZvFs::fileExists(P("wed/out")));
  EXPECT_TRUE(ZvFs::fileExists(P("wei/out")));
}

TEST_F(ZvFsTest, SearchThroughSymlinkLoopEnds)
{
  mkdirs("t");
  mkdirs("t/a");
  write("t/a/f", "");
  // From t/a the target ".." is t, so this link and the absolute one below both lead back to the
  // start. Followed blindly they would give t/a/up/a/f, t/a/up/a/up/a/f and so on.
  ASSERT_EQ(symlink("..", path("t/a/up").c_str()), 0);
  ASSERT_EQ(symlink(path("t").c_str(), path("t/a/abs").c_str()), 0);
  const ZvPathSet found = ZvFs::findFiles(P("t"), "*", true);
  EXPECT_EQ(rel(found), (zv::string_vector{"t/a/f"}));
  EXPECT_TRUE(LogCapture::contains("Symlink " + path("t/a/up") + " pointed to .. was already visited during search"));
  EXPECT_TRUE(LogCapture::contains("Symlink " + path("t/a/abs") + " pointed to " + path("t")));

  // A link to a sibling folder is searched like a folder, once per path.
  mkdirs("s");
  mkdirs("s/real");
  write("s/real/x", "");
  ASSERT_EQ(symlink("real", path("s/alias").c_str()), 0);
  // Skipping visited folders must not hide this case: x is listed under both paths, the alias and
  // the real folder.
  EXPECT_EQ(rel(ZvFs::findFiles(P("s"), "*", true)), (zv::string_vector{"s/alias/x", "s/real/x"}));
}

TEST_F(ZvFsTest, RemoveTreeNeverLeavesTheTree)
{
  mkdirs("outside");
  write("outside/keep", "precious");
  mkdirs("tree");
  mkdirs("tree/d");
  mkdirs("tree/d/e");
  write("tree/f", "");
  write("tree/.hidden", "");
  write("tree/d/e/g", "");
  // The walk must delete this link without entering it, or the file outside the tree would be
  // lost.
  ASSERT_EQ(symlink(path("outside").c_str(), path("tree/d/to_outside").c_str()), 0);
  ASSERT_EQ(symlink("../../outside/keep", path("tree/d/e/file_link").c_str()), 0);
  ASSERT_EQ(symlink("..", path("tree/d/loop").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("tree/dangling").c_str()), 0);

  // With true the folder itself stays and only its content goes.
  EXPECT_TRUE(ZvFs::removeTree(P("tree"), true));
  EXPECT_TRUE(ZvFs::dirExists(P("tree")));
  EXPECT_TRUE(listDir("tree").empty());
  EXPECT_EQ(read("outside/keep"), "precious");
  // The link to a folder is logged as a file because it is removed as a single entry.
  EXPECT_TRUE(LogCapture::contains("File " + path("tree/d/to_outside") + " removed"));
  EXPECT_TRUE(LogCapture::contains("Folder " + path("tree/d/e") + " removed"));

  write("tree/x", "");
  EXPECT_TRUE(ZvFs::removeTree(P("tree"), false));
  EXPECT_FALSE(lexists(path("tree")));
  EXPECT_TRUE(ZvFs::removeTree(P("tree"), true)); // nothing there: nothing to remove
  // Here the folder itself was to be removed, so its absence is a failure.
  EXPECT_FALSE(ZvFs::removeTree(P("tree"), false));

  // A tree that is itself a link: the link goes, the folder it points to stays whole.
  ASSERT_EQ(symlink(path("outside").c_str(), path("rootlink").c_str()), 0);
  // Asked to keep the root, the call refuses a link and leaves it in place for the next line.
  EXPECT_FALSE(ZvFs::removeTree(P("rootlink"), true));
  EXPECT_TRUE(ZvFs::removeTree(P("rootlink"), false));
  EXPECT_FALSE(lexists(path("rootlink")));
  EXPECT_EQ(read("outside/keep"), "precious");
}

// A file that cannot be deleted: the walk goes on, the result is false, the file's folders stay.
TEST_F(ZvFsTest, RemoveTreeGoesOnAfterAFailure)
{
  mkdirs("tree");
  mkdirs("tree/a");
  mkdirs("tree/locked");
  write("tree/a/x", "");
  write("tree/locked/stuck", "");
  write("tree/z", "");
  // Permissions do not stop root, so under root the removal has to run as another user.
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  if (root)
  {
    // The other user gets what it must be able to delete, and the folders around it. tree/locked
    // and the file in it are left out and stay with root.
    for (const char *p : {"", "tree", "tree/a", "tree/a/x", "tree/z"})
      ASSERT_EQ(chown(path(p).c_str(), nobody, nobody), 0);
  }
  // Deleting a file needs write permission on its folder, not on the file, so this protects
  // "stuck".
  ASSERT_EQ(chmod(path("tree/locked").c_str(), 0555), 0);

  // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    // The group goes first: after setuid the process may no longer change it. Exit code 3 keeps a
    // failed switch apart from the two results of the removal.
    if (root && (setgid(nobody) != 0 || setuid(nobody) != 0))
      _exit(3);
    // _exit ends the child without running the exit handlers and buffered output inherited from
    // the parent. The code is turned round: 0 means that removeTree returned false, as it should.
    _exit(ZvFs::removeTree(ZvPath(path("tree")), false) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Done before any further check can end the test, so that the folder can still be cleaned up.
  chmod(path("tree/locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0); // false reported
  // a and z are gone although locked failed, which shows that the walk went on.
  EXPECT_EQ(listDir("tree"), (zv::string_vector{"locked"}));
  EXPECT_EQ(listDir("tree/locked"), (zv::string_vector{"stuck"}));
}

TEST_F(ZvFsTest, NoFollowListingsTakeLinksAsEntries)
{
  ASSERT_TRUE(ZvFs::createTree(P("outside")));
  ASSERT_TRUE(ZvFs::createTree(P("tree/sub")));
  write("outside/o.txt", "o");
  write("tree/a.txt", "a");
  write("tree/sub/.b", "b");
  ASSERT_EQ(symlink(path("outside").c_str(), path("tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/o.txt").c_str(), path("tree/sub/filelink").c_str()), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("tree/dangling").c_str()), 0);
  // A link is listed as a file whatever it points to, even when the target is a folder or is
  // missing. dirlink is not entered, so outside/o.txt does not appear under it.
  EXPECT_EQ(rel(ZvFs::findFilesNoFollow(P("tree"), "*", true)),
    (zv::string_vector{"tree/a.txt", "tree/dangling", "tree/dirlink", "tree/sub/.b", "tree/sub/filelink"}));
  EXPECT_EQ(rel(ZvFs::findFilesNoFollow(P("tree"), "*", false)), (zv::string_vector{"tree/a.txt", "tree/dangling", "tree/dirlink"}));
  EXPECT_EQ(rel(ZvFs::findFilesNoFollow(P("tree"), "*.txt", true)), (zv::string_vector{"tree/a.txt"}));
  // dirlink is missing here because it already counts as a file.
  EXPECT_EQ(rel(ZvFs::findDirsNoFollow(P("tree"), "*", true)), (zv::string_vector{"tree/sub"}));
  EXPECT_TRUE(ZvFs::findFilesNoFollow(P("missing"), "*", true).empty());
  EXPECT_TRUE(ZvFs::isSymlink(P("tree/dirlink")));
  EXPECT_FALSE(ZvFs::isSymlink(P("tree/sub")));
  EXPECT_FALSE(ZvFs::isSymlink(P("missing")));
}

TEST_F(ZvFsTest, SyncsOfFilesAndFolders)
{
  write("f", "data");
  ASSERT_TRUE(ZvFs::createDir(P("sub")));
  // The member pointer lets one table drive three functions of the same signature. An empty line
  // means that the log is not checked for that row.
  struct Case
  {
    const char *what;
    bool (*sync)(const ZvPath &);
    zv::string rel;
    bool ok;
    zv::string line;
  };
  const Case cases[] = {
    {"a file's data", &ZvFs::syncFileData, "f", true, ""},
    {"a missing file", &ZvFs::syncFileData, "missing", false, "Couldn't open file " + path("missing") + " to sync, errno 2"},
    {"a folder", &ZvFs::syncDir, "sub", true, ""},
    {"a file as a folder", &ZvFs::syncDir, "f", false, ""},
    {"a missing folder", &ZvFs::syncDir, "none", false, ""},
    {"a file with its times", &ZvFs::syncFile, "f", true, ""},
    {"a missing file with its times", &ZvFs::syncFile, "none", false, "Couldn't open file " + path("none") + " to sync, errno 2"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(c.sync(P(c.rel)), c.ok) << c.what;
    if (!c.line.empty())
    {
      EXPECT_TRUE(LogCapture::contains(c.line)) << c.what;
    }
  }
  // The data stays as it was.
  EXPECT_EQ(read("f"), "data");
}
