// The engine's file access for script modules: search targets, name resolution relative to the requiring
// script, named mounts and mounted images, reading, and destruction.
#include <modules_fixture.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <osApiWrappers/tmv_direct.h>
#include <unistd.h>
#include <filesystem>

using sqmtest::Source;

namespace
{
std::string targets(SqModulesTamroFileAccess &fa, const char *name)
{
  // Both flags start true, so a flag that getSearchTargets failed to clear would show up in the
  // text.
  bool native = true, script = true;
  fa.getSearchTargets(name, native, script);
  return std::string(native ? "native" : "") + (native && script ? "+" : "") + (script ? "script" : "");
}

struct CountedAccess : SqModulesTamroFileAccess
{
  // Static, because the count is read after the instance has deleted itself.
  static inline int destroyed = 0;
  CountedAccess() : SqModulesTamroFileAccess(true) {}
  ~CountedAccess() override { destroyed++; }
};
} // namespace

class SqModulesFileAccess : public ModulesFixture
{
protected:
  std::string resolve(const char *name, const char *running = nullptr)
  {
    std::string r;
    // Without a running script there is no relative attempt, and the name is resolved only as
    // requested.
    tamroAccess.resolveFileName(name, running, r);
    return r;
  }
};

TEST_F(SqModulesFileAccess, SearchTargetsByName)
{
  EXPECT_EQ(targets(tamroAccess, "os"), "native");
  EXPECT_EQ(targets(tamroAccess, "a.nut"), "script");
  EXPECT_EQ(targets(tamroAccess, "mod.txt"), "native");
  // The shortest script name there is: exactly as long as the extension, so it passes the length
  // test.
  EXPECT_EQ(targets(tamroAccess, ".nut"), "script");
  // The bit is checked before the name is looked at, so the extension no longer matters.
  tamroAccess.configBits = SqModulesConfigBits::AnyFileNameIsScript;
  for (const char *name : {"os", "a.nut", "mod.txt"})
    EXPECT_EQ(targets(tamroAccess, name), "native+script") << name;
}

TEST_F(SqModulesFileAccess, RelativeNamesAreJoinedAndNormalised)
{
  // Only text is worked on here, so none of these files has to exist. The rows cover parent steps,
  // a script without a folder, doubled slashes, a backslash, an absolute path and a mount prefix
  // that must survive the join.
  struct Row
  {
    const char *cur, *req, *want;
  } rows[] = {
    {"x/y/a.nut", "../b.nut", "x/b.nut"},
    {"a.nut", "b.nut", "b.nut"},
    {"x/a.nut", "./c.nut", "x/c.nut"},
    {"x//a.nut", "sub\\c.nut", "x/sub/c.nut"},
    {"/abs/dir/a.nut", "w//b.nut", "/abs/dir/w/b.nut"},
    {"%mnt/ui/a.nut", "b.nut", "%mnt/ui/b.nut"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(tamroAccess.makeRelativeFilename(r.cur, r.req), r.want) << r.cur << " + " << r.req;
}

TEST_F(SqModulesFileAccess, ResolutionInAFolder)
{
  // b.nut, lib and widgets/button.nut each exist in two folders, so that picking the wrong
  // candidate gives a different path and not a chance match.
  useFolder({{"a.nut", ""}, {"x/b.nut", ""}, {"b.nut", ""}, {"ui/main.nut", ""}, {"widgets/button.nut", ""},
    {"ui/widgets/button.nut", ""}, {"lib", ""}, {"ui/lib", ""}, {"ui/dir/keep", ""}});
  const std::string r = root();
  // At the top level: normalised, made absolute when found, no relative attempt.
  EXPECT_EQ(resolve("a.nut"), r + "a.nut");
  EXPECT_EQ(resolve("./x//b.nut"), r + "x/b.nut");
  // Normalised, but not made absolute, since there is no such file at the top level.
  EXPECT_EQ(resolve("x/../gone.nut"), "gone.nut");
  // Relative to the requiring script first, then as requested.
  EXPECT_EQ(resolve("../b.nut", (r + "x/y/a.nut").c_str()), r + "x/b.nut");
  // The relative candidate x/y/b.nut does not exist, so the name is taken as requested and finds
  // the top-level b.nut. The folders in between are not searched, or x/b.nut would win.
  EXPECT_EQ(resolve("b.nut", (r + "x/y/a.nut").c_str()), r + "b.nut");
  // The same request from two scripts: ui has its own widgets/button.nut, x has none and falls
  // back to the top-level one.
  EXPECT_EQ(resolve("widgets/button.nut", (r + "ui/main.nut").c_str()), r + "ui/widgets/button.nut");
  EXPECT_EQ(resolve("widgets/button.nut", (r + "x/main.nut").c_str()), r + "widgets/button.nut");
  // A name without the extension is resolved only as requested, unless any name may be a script; then a
  // folder is no candidate.
  EXPECT_EQ(resolve("lib", (r + "ui/main.nut").c_str()), r + "lib");
  tamroAccess.configBits = SqModulesConfigBits::AnyFileNameIsScript;
  EXPECT_EQ(resolve("lib", (r + "ui/main.nut").c_str()), r + "ui/lib");
  // ui/dir exists but is a folder, so the candidate is rejected. The top level has no "dir", so
  // the requested text comes back unchanged.
  EXPECT_EQ(resolve("dir", (r + "ui/main.nut").c_str()), "dir");
  // A named mount that is not registered resolves to nothing; a registered one is never relative.
  EXPECT_EQ(resolve("%nope/a.nut"), "");
  dd_set_named_mount_path("here", "x");
  // Joined to the script's folder this would be x/y/%here/b.nut. The mount path "x" is used
  // instead, and the name is then made absolute.
  EXPECT_EQ(resolve("%here/b.nut", (r + "x/y/a.nut").c_str()), r + "x/b.nut");
  dd_set_named_mount_path("here", nullptr);
}

TEST_F(SqModulesFileAccess, RealPathCanonicalisesResolvedNames)
{
  useFolder({{"real/m.nut", "return 1"}});
  std::error_code ec;
  std::filesystem::create_directory_symlink(root() + "real", root() + "link", ec);
  ASSERT_FALSE(ec) << ec.message();
  tamroAccess.useRealPath = true;
  // Computed and not spelled out from root(), because the root folder may itself be reached
  // through a symbolic link.
  const std::string canonical = std::filesystem::canonical(root() + "real/m.nut").string();
  EXPECT_EQ(resolve("link/m.nut"), canonical);
  EXPECT_EQ(resolve("link/gone.nut"), "link/gone.nut") << "kept when realpath finds nothing";
}

TEST_F(SqModulesFileAccess, ReadingFilesAndItsFailures)
{
  // dir.nut is a folder that carries the script extension, so only opening it can tell it from a
  // script.
  useFolder({{"empty.nut", ""}, {"dir.nut/inner", ""}, {"text.nut", "abc"}});
  LogCapture log;
  std::vector<char> buf;
  std::string err;
  ASSERT_TRUE(tamroAccess.readFile(root() + "empty.nut", "empty.nut", buf, err)) << err;
  // An empty file still gives the terminating zero, not an empty buffer.
  EXPECT_EQ(buf, std::vector<char>{'\0'});
  ASSERT_TRUE(tamroAccess.readFile(root() + "text.nut", "text.nut", buf, err)) << err;
  // The explicit length 4 keeps the terminator in the comparison; without it the expected string
  // would end at "abc".
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string("abc\0", 4));

  // The two names differ on purpose, to show that the message gives the requested one first and
  // the resolved one in parentheses.
  EXPECT_FALSE(tamroAccess.readFile("gone.nut", "g.nut", buf, err));
  EXPECT_EQ(err, "Script file g.nut (gone.nut) not found");
  EXPECT_TRUE(log.lines().empty());

  EXPECT_FALSE(tamroAccess.readFile(root() + "dir.nut", "dir.nut", buf, err));
  EXPECT_EQ(err, "Script file dir.nut (" + root() + "dir.nut) not found") << "a folder does not open";
  EXPECT_TRUE(log.lines().empty());

  // A file that gives fewer bytes than its length: the kernel's files state a length of a page.
  const char *shortFile = "/sys/devices/system/cpu/online";
  // This comes last because skipping leaves the test: the checks above have already run on systems
  // without the file.
  if (access(shortFile, R_OK) != 0)
    GTEST_SKIP() << shortFile << " is not readable here";
  EXPECT_FALSE(tamroAccess.readFile(shortFile, "online", buf, err));
  EXPECT_EQ(err, std::string("Failed to read script file online (") + shortFile + ")");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, err);
  EXPECT_EQ(log.lines()[0].level, LOGLEVEL_ERR);
  // The buffer had been sized to the stated length before the short read, so it must be emptied
  // again.
  EXPECT_TRUE(buf.empty());
  // The same failure through the manager. It follows the log checks because it calls for another
  // read, which would add to the one line counted above. The name is absolute, so requested and
  // resolved text are equal.
  EXPECT_EQ(require(shortFile), std::string("error: Failed to read script file ") + shortFile + " (" + shortFile + ")");
}

TEST_F(SqModulesFileAccess, MountedImagesAndNamedMounts)
{
  // main.nut reaches util.nut in two ways, relative to itself and through the mount. util.nut asks
  // for peer.nut with no folder, which is found only relative to lib/.
  useVromfs({{"main.nut", "return [require(\"lib/util.nut\").name, require(\"%scripts/lib/util.nut\").name, __filename__]"},
              {"lib/util.nut", "return {name = require(\"peer.nut\")}"}, {"lib/peer.nut", "return \"peer\""}},
    "pack/", "scripts");
  EXPECT_EQ(require("%scripts/main.nut"), "[\"peer\", \"peer\", \"pack/main.nut\"]");
  std::vector<std::string> loaded;
  manager().getLoadedModules(loaded);
  // Three modules and not four: both spellings of util.nut resolve to pack/lib/util.nut, so it is
  // loaded once.
  EXPECT_EQ(loaded, (std::vector<std::string>{"pack/lib/peer.nut", "pack/lib/util.nut", "pack/main.nut"}));
  // An unregistered mount resolves to an empty name, hence the empty parentheses.
  EXPECT_EQ(require("%other/main.nut"), "error: Script file %other/main.nut () not found");
  EXPECT_EQ(require("pack/main.nut"), "[\"peer\", \"peer\", \"pack/main.nut\"]") << "the same module";
}

TEST_F(SqModulesFileAccess, OnlyImagesWhenTheRealFileSystemIsOff)
{
  useFolder({{"loose.nut", "return 1"}, {"main.nut", "return require(\"loose.nut\")"}});
  EXPECT_EQ(require("loose.nut"), "1");
  useFolder({{"loose.nut", "return 1"}});
  SqModulesTamroFileAccess::tryOpenFilesFromRealFS = false;
  // The name still resolves to its absolute path; it is opening the file that fails, because
  // readFile is now limited to images.
  EXPECT_EQ(require("loose.nut"), expand("error: Script file loose.nut ({root}loose.nut) not found"));
  // Relative lookups see the images only as well.
  std::string r;
  // main.nut is not in the second folder, which does not matter: only the folder part of the
  // running script's name is used.
  tamroAccess.resolveFileName("loose.nut", (root() + "main.nut").c_str(), r);
  EXPECT_EQ(r, root() + "loose.nut") << "found as requested, not as the relative candidate";
  useVromfs({{"img.nut", "return require(\"sub/x.nut\")"}, {"sub/x.nut", "return 2"}});
  SqModulesTamroFileAccess::tryOpenFilesFromRealFS = false;
  // The nested require shows that relative lookup works with the switch off, because fileExists
  // then asks the mounted images.
  EXPECT_EQ(require("img.nut"), "2");
}

TEST_F(SqModulesFileAccess, DestroyFreesOnlyWhenAsked)
{
  // The counter is static, so it is reset in case an earlier run in the same process left a count.
  CountedAccess::destroyed = 0;
  {
    // The inner scope ends the manager's life before the count is read. Its destructor leads to
    // destroy(), which deletes the access object.
    SqModules owner(v, new CountedAccess);
  }
  EXPECT_EQ(CountedAccess::destroyed, 1);
  useMemory({});
  dropManager();
  EXPECT_EQ(memoryAccess.destroyCalls, 1) << "the manager calls destroy() once";
  // The object has static storage, so deleting it would be undefined behaviour. Reading its flag
  // afterwards relies on it still being alive.
  sq_modules_tamro_file_access.destroy(); // the global instance is not freed
  EXPECT_FALSE(sq_modules_tamro_file_access.deleteOnDestroy);
}
