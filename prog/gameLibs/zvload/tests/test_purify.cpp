// Purify (full and filtered) and uninstall through the test host: the tree each leaves behind.
#include "zvd_checkTestUtil.h"
#include "zvd_fileUtils.h"
#include <zvd_uninstall.h>
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

using zvdtest::host_run;
using zvdtest::HostRun;
using zvdtest::TempDir;

namespace
{
// Every entry below the folder, links not followed: "path" for files, "path/" for folders, "path@" for links.
void list_tree(const std::string &root, const std::string &rel, std::set<std::string> &out)
{
  DIR *d = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) != 0)
      continue;
    if (S_ISLNK(st.st_mode))
      out.insert(r + "@");
    else if (S_ISDIR(st.st_mode))
    {
      out.insert(r + "/");
      list_tree(root, r, out);
    }
    else
      out.insert(r);
  }
  closedir(d);
}

std::set<std::string> tree(const std::string &root)
{
  std::set<std::string> out;
  list_tree(root, "", out);
  return out;
}

// An installed game: plain files, an archive with its entries unpacked, a file of the disabled pack "hd", the
// packs folder with request and version files; then what the player and others left: junk files, an empty
// folder, a file the host keeps, links out of the game folder. Outside it, files that must stay.
struct PurifyGame
{
  PurifyGame()
  {
    dir.write("game/a.txt", "aaa");
    dir.write("game/d/e.txt", "eeeee");
    dir.write("game/d/f/g.txt", "ggg");
    dir.write("game/hd/h.txt", "hhh");
    ZvFs::createTree(ZvPath(dir / "game/bin"));
    EXPECT_TRUE(zvd_test_write_zip(ZvPath(game("bin/app.zip")), {{"lib/x.so", "xso"}, {"run.sh", "#!/bin/sh\n"}}));
    ZvdZvpMakeOptions o;
    o.project = "demo";
    o.tags = {{"exe", "", "bin/*.zip"}, {"pack_hd", "", "hd/*"}};
    EXPECT_TRUE(zvdtest::make_manifest(dir / "game", o));
    dir.write("game/bin/lib/x.so", "xso");
    dir.write("game/bin/run.sh", "#!/bin/sh\n");
    dir.write("game/demo_old.zvp", "old");
    dir.write("game/packs/xx.rq2", "1");
    dir.write("game/packs/vo.rqp", "1");
    dir.write("game/packs/hd.ver", "1");
    dir.write("game/packs/notes.txt", "n");
    dir.write("game/junk.tmp", "j");
    dir.write("game/d/junk.log", "l");
    dir.write("game/mine/m.txt", "m");
    dir.write("game/keepme/k.txt", "k");
    ZvFs::createTree(ZvPath(game("empty/inner")));
    dir.write("outside/victim.txt", "v");
    dir.write("outside/dir/victim.txt", "v");
    EXPECT_EQ(symlink((dir / "outside/victim.txt").c_str(), game("lnk.txt").c_str()), 0);
    EXPECT_EQ(symlink((dir / "outside/dir").c_str(), game("out").c_str()), 0);
  }
  std::string game(const std::string &name = "") const { return name.empty() ? dir / "game" : dir / ("game/" + name); }
  HostRun run(const std::string &command, std::vector<std::string> args = {}) const
  {
    std::vector<std::string> all = {"--set-packs-folder", game("packs"), command, "demo", game()};
    all.insert(all.end(), args.begin(), args.end());
    return host_run(all);
  }
  std::set<std::string> outside() const { return tree(dir / "outside"); }
  TempDir dir;
};

const std::set<std::string> OUTSIDE = {"dir/", "dir/victim.txt", "victim.txt"};

// Gives every entry below the folder (and the folder) to the user, links themselves.
void chown_tree(const std::string &path, uid_t uid, gid_t gid)
{
  std::set<std::string> entries;
  list_tree(path, "", entries);
  lchown(path.c_str(), uid, gid);
  for (std::string e : entries)
  {
    if (e.back() == '/' || e.back() == '@')
      e.pop_back();
    lchown((path + "/" + e).c_str(), uid, gid);
  }
}

// Runs the host as a user who may not remove what lies in the locked folders: this process itself when it is
// not the superuser (the folders are made read-only), else the host program as "nobody" over a tree given
// to that user, the locked folders kept by the superuser.
HostRun run_as_user(const TempDir &dir, const std::vector<std::string> &lockedFolders, std::vector<std::string> args)
{
  if (geteuid() != 0)
  {
    for (const std::string &f : lockedFolders)
      chmod(f.c_str(), 0555);
    HostRun r = host_run(args);
    for (const std::string &f : lockedFolders)
      chmod(f.c_str(), 0755);
    return r;
  }
  const uid_t nobody = 65534;
  ZvFs::createTree(ZvPath(dir / "cfg"));
  chown_tree(dir.path, nobody, nobody);
  for (const std::string &f : lockedFolders)
    chown(f.c_str(), 0, 0);
  const std::string errPath = dir / "host.err";
  // Everything the child needs is made before the fork: between fork and exec it makes only system calls.
  args.insert(args.begin(), ZVD_HOST_PATH);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir / "cfg")};
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
      env.push_back(*e);
  std::vector<char *> envp;
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0)
    return HostRun{-1, "", "no pipe"};
  const pid_t pid = fork();
  if (pid == 0)
  {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0)
      dup2(err, 2);
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      _exit(125);
    execve(ZVD_HOST_PATH, argv.data(), envp.data());
    _exit(126);
  }
  close(fds[1]);
  HostRun r{-1, "", ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    r.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = dir.read("host.err");
  chown_tree(dir.path, 0, 0);
  return r;
}

std::vector<std::string> results(const HostRun &r)
{
  return r.lines({"onPurifyDone", "onUninstallDone", "onBrokenFiles", "onActionTerminated", "onError"});
}
} // namespace

TEST(ZvdPurify, FullModeKeepsWhatTheManifestAndTheHostAccountFor)
{
  PurifyGame g;
  const HostRun r = g.run("purify", {"keepme/k.txt", g.dir / "outside/victim.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(results(r), std::vector<std::string>{"onPurifyDone"});
  const std::set<std::string> expected = {"a.txt", "bin/", "bin/app.zip", "bin/lib/", "bin/lib/x.so", "bin/run.sh",
    "d/", "d/e.txt", "d/f/", "d/f/g.txt", "demo.zvp", "demo_old.zvp", "keepme/", "keepme/k.txt", "packs/",
    "packs/xx.rq2", "packs/hd.ver", "packs/vo.rqp"};
  EXPECT_EQ(tree(g.game()), expected);
  // The links went themselves; what they led to is untouched, as is the host's absolute path outside.
  EXPECT_EQ(g.outside(), OUTSIDE);
  EXPECT_NE(r.err.find("File to clean: " + g.game("hd/h.txt")), std::string::npos);
  EXPECT_NE(r.err.find("Folder to clean: " + g.game("empty/inner")), std::string::npos);
  // The packs folder is not kept but still holds files.
  EXPECT_NE(r.err.find("Couldn't remove folder " + g.game("packs")), std::string::npos);
  const std::vector<std::string> progress = r.lines({"onProgress"});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "onProgress 0.00");
  EXPECT_EQ(progress.back(), "onProgress 100.00");
}

TEST(ZvdPurify, ManifestsKeptByTheirFileNames)
{
  // A project name with a dot: its manifests are game.zvp and game_old.zvp.
  TempDir dir;
  dir.write("g/a.txt", "aaa");
  ZvdZvpMakeOptions o;
  o.project = "game";
  ASSERT_TRUE(zvdtest::make_manifest(dir / "g", o));
  dir.write("g/game_old.zvp", "old");
  dir.write("g/game.eu_old.zvp", "x");
  dir.write("g/junk", "x");
  const HostRun r = host_run({"purify", "game.eu", dir / "g"});
  EXPECT_EQ(results(r), std::vector<std::string>{"onPurifyDone"}) << r.err;
  EXPECT_EQ(tree(dir / "g"), (std::set<std::string>{"a.txt", "game.zvp", "game_old.zvp"}));
}

// The record of an update under way outlives a purify of either mode, as the manifests do.
TEST(ZvdPurify, TheRecordOfAnUnfinishedUpdateIsKept)
{
  for (const std::vector<std::string> &command : {std::vector<std::string>{"purify"}, {"purifyex", "*"}})
  {
    PurifyGame g;
    const std::string zvp = g.game("demo.zvp");
    ASSERT_TRUE(zvd_save_unfinished(ZvPath(zvp), ZV2_UNFINISHED_UPDATE));
    const HostRun r = g.run(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_EQ(results(r), std::vector<std::string>{"onPurifyDone"}) << r.err;
    EXPECT_FALSE(ZvFs::fileExists(ZvPath(g.game("junk.tmp")))) << command[0];
    EXPECT_EQ(zovix2_unfinished_action(zvp.c_str()), ZV2_UNFINISHED_UPDATE) << command[0];
  }
}

TEST(ZvdPurify, FilteredModeRemovesOnlyWhatTheMasksSelect)
{
  PurifyGame g;
  const HostRun r = g.run("purifyex",
    {"*.tmp", "*.log", "*.zvp", "bin/*", "mine", "mine/*", "empty", "empty/*", "lnk*", "out", "hd/*", "--", "d/*"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(results(r), std::vector<std::string>{"onPurifyDone"});
  const std::set<std::string> expected = {"a.txt", "bin/", "bin/app.zip", "bin/lib/", "bin/lib/x.so", "bin/run.sh",
    "d/", "d/e.txt", "d/f/", "d/f/g.txt", "d/junk.log", "demo.zvp", "demo_old.zvp", "hd/", "keepme/",
    "keepme/k.txt", "packs/", "packs/xx.rq2", "packs/hd.ver", "packs/notes.txt", "packs/vo.rqp"};
  EXPECT_EQ(tree(g.game()), expected);
  EXPECT_EQ(g.outside(), OUTSIDE);
  EXPECT_NE(r.err.find("Removed file " + g.game("junk.tmp")), std::string::npos);
  EXPECT_NE(r.err.find("Removed empty folder empty/inner"), std::string::npos);
  EXPECT_NE(r.err.find("Will delete 5 files"), std::string::npos) << r.err;
}

TEST(ZvdPurify, FilteredModeWithNothingToDelete)
{
  PurifyGame g;
  const HostRun r = g.run("purifyex", {"*.nothing"});
  EXPECT_EQ(results(r), std::vector<std::string>{"onPurifyDone"});
  EXPECT_NE(r.err.find("Found 0 purify candidates"), std::string::npos);
  EXPECT_NE(r.err.find("Nothing to delete"), std::string::npos);
}

TEST(ZvdPurify, RefusedRuns)
{
  PurifyGame g;
  const std::set<std::string> before = tree(g.game());
  // Without masks the filtered mode does not become a full purify.
  const HostRun noMasks = g.run("purifyex");
  EXPECT_EQ(results(noMasks), std::vector<std::string>{"onActionTerminated"});
  EXPECT_NE(noMasks.err.find("PurifyEx without cleanup masks refused"), std::string::npos);
  const HostRun onlyIgnore = g.run("purifyex", {"--", "*.txt"});
  EXPECT_EQ(results(onlyIgnore), std::vector<std::string>{"onActionTerminated"});
  EXPECT_EQ(tree(g.game()), before);
  // A full purify of the home folder is refused before anything is listed.
  const char *home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  const HostRun atHome = host_run({"purify", "zvd_purify_home_test", home});
  EXPECT_EQ(results(atHome), std::vector<std::string>{"onActionTerminated"});
  EXPECT_NE(atHome.err.find("refused"), std::string::npos);
  EXPECT_EQ(atHome.err.find("File to clean"), std::string::npos);
  const HostRun atRoot = host_run({"purify", "zvd_purify_root_test", "/"});
  EXPECT_EQ(results(atRoot), std::vector<std::string>{"onActionTerminated"});
  EXPECT_EQ(atRoot.err.find("File to clean"), std::string::npos);
}

TEST(ZvdPurify, TheRunningProgramIsNeverRemoved)
{
  PurifyGame g;
  const std::string exe = g.game("tools/zvd_host");
  ASSERT_TRUE(ZvFs::copyFile(ZvPath(ZVD_HOST_PATH), ZvPath(exe), true));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  g.dir.write("game/tools/other", "o");
  const std::string cmd = "'" + exe + "' purifyex demo '" + g.game() + "' 'tools/*' 2>/dev/null";
  int status;
  const std::string out = zvdtest::command_output(cmd, status);
  EXPECT_NE(out.find("onPurifyDone"), std::string::npos) << out;
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(exe)));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(g.game("tools/other"))));
}

TEST(ZvdPurify, FilesThatCannotBeRemovedAreListed)
{
  PurifyGame g;
  const HostRun full =
    run_as_user(g.dir, {g.game("mine")}, {"--set-packs-folder", g.game("packs"), "purify", "demo", g.game()});
  EXPECT_EQ(results(full), std::vector<std::string>{"onBrokenFiles 1 \"" + g.game("mine/m.txt") + "\""}) << full.err;
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(g.game("mine/m.txt"))));
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(g.game("junk.tmp"))));
  EXPECT_NE(full.out.find("onProjectState 0"), std::string::npos);

  PurifyGame f;
  const HostRun filtered = run_as_user(f.dir, {f.game("mine"), f.game("empty")},
    {"purifyex", "demo", f.game(), "mine/*", "empty", "empty/*", "*.tmp"});
  // A folder that is empty but cannot be removed is listed like a file.
  EXPECT_EQ(results(filtered), std::vector<std::string>{"onBrokenFiles 2 \"" + f.game("mine/m.txt") + "\" \"" +
                                                        f.game("empty/inner") + "\""}) << filtered.err;
  EXPECT_FALSE(ZvFs::fileExists(ZvPath(f.game("junk.tmp"))));
}

TEST(ZvdUninstall, RemovesTheInstalledFilesAndTheFoldersTheyEmptied)
{
  PurifyGame g;
  // An update left unfinished: its record goes with the game.
  ASSERT_TRUE(zvd_save_unfinished(ZvPath(g.game("demo.zvp")), ZV2_UNFINISHED_UPDATE));
  const HostRun r = g.run("uninstall");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(results(r), std::vector<std::string>{"onUninstallDone"});
  // What the manifest does not list stays, and so do folders holding it; d/f went deepest first.
  // Folders only archive entries held are not climbed: bin/lib stays, and bin with it.
  const std::set<std::string> expected = {"bin/", "bin/lib/", "d/", "d/junk.log", "demo.zvp", "demo_old.zvp", "empty/",
    "empty/inner/",
    "junk.tmp", "keepme/", "keepme/k.txt", "lnk.txt@", "mine/", "mine/m.txt", "out@", "packs/", "packs/xx.rq2",
    "packs/hd.ver", "packs/notes.txt", "packs/vo.rqp"};
  EXPECT_EQ(tree(g.game()), expected);
  EXPECT_EQ(g.outside(), OUTSIDE);
  EXPECT_NE(r.err.find("Removed file " + g.game("bin/lib/x.so")), std::string::npos);
  EXPECT_NE(r.err.find("Couldn't remove folder " + g.game("d")), std::string::npos);
  const std::vector<std::string> progress = r.lines({"onProgress"});
  // 0, one per manifest file (5), 100.
  EXPECT_EQ(progress.size(), 7u);
}

TEST(ZvdUninstall, ArchiveEntriesAlreadyGoneAndLinksInPlaceOfFiles)
{
  PurifyGame g;
  ZvFs::removeFile(ZvPath(g.game("bin/run.sh")));
  // d/ is a link to a folder outside holding a file of the manifest's name: nothing is removed through it.
  ZvFs::removeTree(ZvPath(g.game("d")), false);
  g.dir.write("outside/d/e.txt", "eeeee");
  g.dir.write("outside/d/f/g.txt", "ggg");
  ASSERT_EQ(symlink((g.dir / "outside/d").c_str(), g.game("d").c_str()), 0);
  // a.txt is a link to a file outside: the link goes, the file stays.
  ZvFs::removeFile(ZvPath(g.game("a.txt")));
  ASSERT_EQ(symlink((g.dir / "outside/victim.txt").c_str(), g.game("a.txt").c_str()), 0);
  const HostRun r = g.run("uninstall");
  EXPECT_EQ(results(r), std::vector<std::string>{"onUninstallDone"}) << r.err;
  EXPECT_NE(r.err.find("File " + g.game("bin/run.sh") + " already gone"), std::string::npos);
  EXPECT_NE(r.err.find("Unsafe path d refused"), std::string::npos) << r.err;
  const std::set<std::string> outside = {"d/", "d/e.txt", "d/f/", "d/f/g.txt", "dir/", "dir/victim.txt", "victim.txt"};
  EXPECT_EQ(g.outside(), outside);
  EXPECT_FALSE(tree(g.game()).count("a.txt@"));
  EXPECT_TRUE(tree(g.game()).count("d@"));
  EXPECT_FALSE(tree(g.game()).count("bin/app.zip"));
}

TEST(ZvdUninstall, FilesThatCannotBeRemovedAreListedByRelativePath)
{
  PurifyGame g;
  const HostRun r = run_as_user(g.dir, {g.game("d/f"), g.game("bin/lib")}, {"uninstall", "demo", g.game()});
  EXPECT_EQ(results(r), std::vector<std::string>{"onBrokenFiles 2 \"bin/lib/x.so\" \"d/f/g.txt\""}) << r.err;
  EXPECT_NE(r.out.find("onProjectState 0"), std::string::npos);
}

TEST(ZvdSafeEntryPath, FoldersJoinedSafelyLastComponentAsIs)
{
  TempDir dir;
  dir.write("root/sub/x", "x");
  dir.write("outside/y", "y");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "root/link").c_str()), 0);
  const ZvPath root(dir / "root");
  struct Case
  {
    const char *name;
    bool ok;
    const char *rel;
  } cases[] = {{"sub/x", true, "sub/x"}, {"x", true, "x"}, {"link", true, "link"}, {"link/y", false, ""},
    {"../x", false, ""}, {"sub/..", false, ""}, {"/etc/passwd", false, ""}, {"", false, ""}};
  for (const Case &c : cases)
  {
    ZvPath out;
    ASSERT_EQ(zvd_safe_entry_path(root, ZvPath(c.name), out), c.ok) << c.name;
    if (c.ok)
    {
      EXPECT_EQ(out.str(), root.str() + "/" + c.rel) << c.name;
    }
  }
}

namespace
{
// Runs one project action of the game in this process and stops it at its first progress above 0; the lines
// the host got.
std::vector<std::string> stopped_at_first_progress(const PurifyGame &g, const std::function<void(ZvdProject &)> &start)
{
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> ended{false};
  zvdtest::InProcess *self = nullptr;
  zvdtest::InProcess run(g.game(), [&](const std::string &line) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    }
    if (line.rfind("onProgress ", 0) == 0 && atof(line.c_str() + 11) > 0 && self)
      self->project->stop();
    if (line == "onActionTerminated" || line == "onPurifyDone" || line == "onUninstallDone")
      ended = true;
  });
  self = &run;
  start(*run.project);
  EXPECT_TRUE(zvdtest::wait_until([&] { return ended.load(); }, 10));
  std::lock_guard<std::mutex> lock(mutex);
  return lines;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST(ZvdUninstall, AStopBetweenTwoFilesLeavesTheRestAndEveryFolder)
{
  PurifyGame g;
  const std::vector<std::string> lines = stopped_at_first_progress(g, [](ZvdProject &p) { p.uninstall(); });
  EXPECT_TRUE(has_line(lines, "onActionTerminated"));
  EXPECT_FALSE(has_line(lines, "onUninstallDone"));
  // Manifest order: a.txt, bin/app.zip (progress 20 after it), d/e.txt, ...
  EXPECT_FALSE(g.dir.exists("game/a.txt"));
  EXPECT_FALSE(g.dir.exists("game/bin/app.zip"));
  EXPECT_FALSE(g.dir.exists("game/bin/run.sh"));
  EXPECT_TRUE(g.dir.exists("game/d/e.txt"));
  EXPECT_TRUE(g.dir.exists("game/d/f/g.txt"));
  // No folder pass: the emptied folder stays.
  EXPECT_TRUE(g.dir.exists("game/bin/lib"));
}

TEST(ZvdPurify, AStopDuringTheFilePassLeavesTheRemainingFiles)
{
  PurifyGame g;
  const std::set<std::string> before = tree(g.game());
  const std::vector<std::string> lines = stopped_at_first_progress(g, [](ZvdProject &p) { p.purify(nullptr, 0); });
  EXPECT_TRUE(has_line(lines, "onActionTerminated"));
  EXPECT_FALSE(has_line(lines, "onPurifyDone"));
  // The stop comes with the second listed file; the first two (a.txt, bin/app.zip) are kept ones, so every
  // file to clean and every folder is still there.
  EXPECT_EQ(tree(g.game()), before);
}
