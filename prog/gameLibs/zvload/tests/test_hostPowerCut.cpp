// A power cut right after zvd_host said a download complete: the game folder and its manifest on a small ext4
// image whose journal commits only when something syncs; once the process is gone the image is copied (what
// reached the device) and the copy mounted again, as the next start would find the disk.
#include "zvd_hostTestUtil.h"
#include <freshChild/freshChild.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <map>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

using zvdtest::FileList;
using zvdtest::HostGame;
using zvdtest::HostProcess;

namespace
{
const FileList GAME = {{"readme.txt", 300}, {"bin/app.bin", 200000}, {"data/levels/level1.dat", 300000},
  {"data/levels/level2.dat", 70001}, {"data/textures/grass.tex", 12345}, {"data/textures/deep/stone.tex", 77777},
  {"hd/sounds.pak", 150000}, {"hd/textures.pak", 16384}};
// The manifest's time of every file, long before the download.
const int64_t GAME_TIME = 1600000000;
const char *const SIDE_FILES[] = {"game.zvp.unfinished", "game.zvp.update", "game.zvp.resume"};

// Runs a system tool with its output in the folder; false with the tool's words in why.
bool run_tool(const std::string &folder, const std::vector<std::string> &argv, std::string &why)
{
  HostProcess p(argv[0].c_str(), folder, std::vector<std::string>(argv.begin() + 1, argv.end()), "tool");
  const int code = p.wait(60);
  if (code == 0)
    return true;
  why = argv[0] + " exited with " + std::to_string(code) + ": " + p.out() + p.err();
  return false;
}

// An image mounted from a loop device of its own in this process's mount namespace; "-o loop" makes the device
// clear itself when the file system lets it go, so the unmount at the end detaches it too (and so does the end of
// the namespace, should the process be killed first).
class LoopMount
{
public:
  LoopMount(const std::string &folder, const std::string &image, const std::string &point, const std::string &options) :
    point(point)
  {
    mkdir(point.c_str(), 0755);
    mounted = run_tool(folder, {"mount", "-o", "loop," + options, image, point}, why);
  }
  ~LoopMount()
  {
    if (mounted && umount2(point.c_str(), 0) != 0)
      umount2(point.c_str(), MNT_DETACH);
  }
  LoopMount(const LoopMount &) = delete;
  LoopMount &operator=(const LoopMount &) = delete;
  bool mounted = false;
  std::string why;

private:
  std::string point;
};

// What the copy of the disk holds: each side file present or absent, each game file's time and whether its bytes
// are the source's, and how the fast check of the next start ends.
std::string disk_facts(const std::string &dir, const std::string &game, const std::vector<std::string> &names)
{
  std::string facts;
  for (const char *side : SIDE_FILES)
    facts += std::string(side) + (access((game + "/" + side).c_str(), F_OK) == 0 ? " present\n" : " absent\n");
  for (const std::string &name : names)
  {
    struct stat st;
    const std::string path = game + "/" + name;
    if (stat(path.c_str(), &st) != 0)
    {
      facts += name + " missing\n";
      continue;
    }
    const bool right = HostProcess::read(path) == HostProcess::read(dir + "/src/game/" + name);
    facts += name + " time " + std::to_string(int64_t(st.st_mtim.tv_sec)) + (right ? " bytes right\n" : " bytes wrong\n");
  }
  HostProcess check(ZVD_HOST_PATH, dir, {"check", "game", game}, "check");
  const int code = check.wait(60);
  const std::string out = check.out();
  for (const char *end : {"\nonFilesCheckDone", "\nonBrokenFiles"})
  {
    const size_t at = out.find(end);
    if (at != std::string::npos)
      return facts + "check " + out.substr(at + 1, out.find('\n', at + 1) - at - 1) + "\n";
  }
  return facts + "check exit " + std::to_string(code) + ": " + out + check.err();
}

// In a mount namespace of its own: the image made and mounted, zvd_host's download into it run to its end (args:
// the test's folder, the HTTP seed, then the game's file names), the copy mounted and its facts replied. A reply
// "skip: ..." tells that no namespace or loop device could be made here.
FRESH_CHILD_BODY(power_cut_after_download)
{
  const std::string dir = args.at(0), seed = args.at(1);
  const std::vector<std::string> names(args.begin() + 2, args.end());
  if (unshare(CLONE_NEWNS) != 0)
    return reply = std::string("skip: no mount namespace of its own here: ") + strerror(errno), true;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return reply = std::string("mounts not made private: ") + strerror(errno), false;
  const std::string image = dir + "/disk.img", copy = dir + "/copy.img";
  FILE *f = fopen(image.c_str(), "wb");
  const bool sized = f && ftruncate(fileno(f), 32 << 20) == 0;
  if (f)
    fclose(f);
  if (!sized)
    return reply = "image not made", false;
  if (!run_tool(dir, {"mkfs.ext4", "-q", "-F", image}, reply))
    return false;
  {
    LoopMount disk(dir, image, dir + "/disk", "commit=600");
    if (!disk.mounted)
    {
      // Only a machine without a free loop device skips; any other failure to mount fails.
      std::string none;
      if (run_tool(dir, {"losetup", "--find"}, none))
        return reply = disk.why, false;
      return reply = "skip: no loop device here: " + disk.why + none, true;
    }
    // The empty game folder is on the device before the download starts.
    const std::string game = dir + "/disk/dst";
    const int root = mkdir(game.c_str(), 0755) == 0 ? open(game.c_str(), O_RDONLY) : -1;
    const bool synced = root >= 0 && syncfs(root) == 0;
    if (root >= 0)
      close(root);
    if (!synced)
      return reply = "game folder not made", false;
    HostProcess host(ZVD_HOST_PATH, dir,
      {"--add-http-seed", seed, "1", "--save-zvp", dir + "/game.zvp", "--timeout", "120", "download", "game", game});
    const int code = host.wait(150);
    if (code != 0)
      return reply = "zvd_host exited with " + std::to_string(code) + ":\n" + host.out() + host.err(), false;
    // The process is gone and nothing synced since: the image file holds what reached the device.
    if (!ZvFs::copyFile(ZvPath(image), ZvPath(copy), false))
      return reply = "image not copied", false;
  }
  LoopMount again(dir, copy, dir + "/again", "");
  if (!again.mounted)
    return reply = "copy not mounted: " + again.why, false;
  reply = disk_facts(dir, dir + "/again/dst", names);
  return true;
}
} // namespace

// What the host said complete is complete on the disk a power cut leaves: no record of an action under way, no
// update list or resume record, every file with the manifest's time and its bytes, nothing broken for the next
// start's fast check.
TEST(ZvdHostPowerCut, ADownloadSaidCompleteIsCompleteOnTheDiskAfterAPowerCut)
{
  HostGame g(GAME, 16384, GAME_TIME);
  ASSERT_TRUE(g.ok);
  std::map<std::string, int64_t> times;
  for (const ZvdZvp::File &f : g.m.zvp.files)
    times[f.path.c_str()] = f.mtime;
  fresh_child::Args args = {g.d.path, g.server.url("/cdn")};
  std::string expected;
  for (const char *side : SIDE_FILES)
    expected += std::string(side) + " absent\n";
  for (const auto &f : GAME)
  {
    args.push_back(f.first);
    ASSERT_EQ(times[f.first], GAME_TIME) << f.first;
    expected += f.first + " time " + std::to_string(GAME_TIME) + " bytes right\n";
  }
  expected += "check onFilesCheckDone\n";
  const fresh_child::Result r = fresh_child::run("power_cut_after_download", args, 240);
  if (r.reply.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << r.reply.substr(6);
  ASSERT_TRUE(r.ok) << r.why << "\n" << r.reply;
  EXPECT_EQ(r.reply, expected);
}
