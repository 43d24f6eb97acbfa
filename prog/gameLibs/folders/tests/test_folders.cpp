/*
 * Checks how folder locations are derived, created, registered and refused. Tests that depend on
 * the environment, the working folder or a first initialization run a FRESH_CHILD_BODY in a
 * separate process through in_child, which hands back one reply string with its fields joined by
 * "|". The others call the library in this process and remove the locations they add, because the
 * registry is shared by all tests of the program. Log lines and failed assertions are captured and
 * compared as text, so rewording a message or an asserted condition in the library breaks tests
 * here.
 */
#include <folders/folders.h>
#include <debug/tmv_assertCapture.h>
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <freshChild/freshChild.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A fresh folder (below /tmp unless another base is given), removed with everything in it.
struct TempDir
{
  std::string path;
  explicit TempDir(const std::string &base = "/tmp")
  {
    std::string tmpl = base + "/folders_test_" + std::string(6, 'X'); // mkdtemp's template
    path = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() { system(("rm -rf '" + path + "'").c_str()); }
};

// Permission bits only, or 0 when the path does not exist, which the tests use as "was not
// created".
unsigned mode_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

std::string cwd()
{
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}

std::string exe_folder()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  std::string p(buf, size_t(n));
  // Keeps the final slash, as get_exe_dir does.
  return p.substr(0, p.rfind('/') + 1);
}

// Runs a body of this file in a fresh run of the test program (so that its environment, working folder and folders
// stay its own) and returns what it replied.
std::string in_child(const char *body, const fresh_child::Args &args)
{
  const fresh_child::Result r = fresh_child::run(body, args);
  // A child that fails returns its reason as text, so the caller's comparison fails and prints it.
  return r.ok ? r.reply : "<child failed: " + r.why + ">";
}

// Null removes the variable, which is a different case from setting it to an empty value.
void set_env(const char *name, const char *value)
{
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}
} // namespace

TEST(Folders, ExecutableFolderEndsWithASlash)
{
  EXPECT_EQ(folders::get_exe_dir().str(), exe_folder());
  EXPECT_EQ(folders::get_game_dir().str(), cwd());

  AssertCapture asserts;
  struct Row
  {
    const char *path, *dir, *assertion;
  };
  // An empty path returns early without an assertion. A bare "launcher" has no slash to cut at: it
  // becomes "./", and the captured text "p" is the condition that failed.
  for (Row r : {Row{"/opt/game/bin/launcher", "/opt/game/bin/", ""}, Row{"/opt//game/./bin/../bin/x", "/opt/game/bin/", ""},
         Row{"", "", ""}, Row{"launcher", "./", "p"}})
  {
    SCOPED_TRACE(r.path);
    asserts.clear();
    String p(r.path);
    folders::internal::truncate_exe_dir(p);
    EXPECT_STREQ(p.str(), r.dir);
    EXPECT_EQ(asserts.last(), r.assertion);
  }
}

TEST(Folders, ExecutablePathsUpTo1031BytesAreReadWhole)
{
  TempDir dir;
  // Lengths on both sides of the two buffers: 515 fits the first of 516 bytes, 516 fills it and
  // needs the second read, 1031 is the most the second of 1032 can confirm, and from 1032 on the
  // result is empty rather than a cut path.
  for (size_t len : {515, 516, 700, 1031, 1032, 1100})
  {
    SCOPED_TRACE(len);
    const std::string target = "/" + std::string(len - 1, 'd'); // a link's target need not exist
    const std::string link = dir.path + "/exe" + std::to_string(len);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(folders::internal::read_exe_link(link.c_str()).str(), len <= 1031 ? target : std::string());
  }
  EXPECT_STREQ(folders::internal::read_exe_link((dir.path + "/missing").c_str()).str(), "");
}

// Arguments: a "1" or "0" for whether XDG_CONFIG_HOME is set, its value, the same pair for HOME,
// then the working folder. The flags are needed because an argument cannot be null, and unset has
// to differ from empty.
FRESH_CHILD_BODY(data_folders_in)
{
  set_env("XDG_CONFIG_HOME", args.at(0) == "1" ? args.at(1).c_str() : nullptr);
  set_env("HOME", args.at(2) == "1" ? args.at(3).c_str() : nullptr);
  if (chdir(args.at(4).c_str()) != 0)
    return false;
  folders::internal::platform_initialize("mygame");
  // The getters create the folders they return, so both are called before the reply reads the
  // modes.
  const std::string data = folders::get_gamedata_dir().str();
  const std::string downloads = folders::get_downloads_dir().str();
  reply = data + "|" + std::to_string(mode_of(data)) + "|" + downloads + "|" + std::to_string(mode_of(downloads)) + "|" +
          folders::get_local_appdata_dir().str() + "|" + folders::get_common_appdata_dir().str();
  return true;
}

FRESH_CHILD_BODY(data_folder_without_a_name)
{
  setenv("XDG_CONFIG_HOME", args.at(0).c_str(), 1);
  AssertCapture asserts;
  folders::internal::platform_initialize("");
  // The path has to be computed first: the assertion fires inside the getter, and the order in
  // which the operands of one expression are evaluated would not guarantee that.
  const std::string path = folders::internal::get_gamedata_dir().str(); // before the capture is read
  reply = path + "|" + asserts.last();
  return true;
}

// XDG_CONFIG_HOME comes before HOME, and HOME before the working folder, while empty or relative
// values are skipped. Each row runs in its own child.
TEST(Folders, UserDataFolderFollowsTheEnvironment)
{
  TempDir dir;
  struct Row
  {
    const char *what, *xdg, *home, *expected; // in `expected` "D" stands for the test folder
  };
  // Null leaves the variable unset, while "" sets it to an empty value.
  for (Row r : {Row{"XDG_CONFIG_HOME wins", "D/xdg", "D/home", "D/xdg/mygame"},
         Row{"empty XDG_CONFIG_HOME is passed over", "", "D/home", "D/home/.config/mygame"},
         Row{"relative XDG_CONFIG_HOME is passed over", "xdg", "D/home", "D/home/.config/mygame"},
         Row{"HOME", nullptr, "D/home", "D/home/.config/mygame"},
         Row{"relative HOME: the working folder", nullptr, "home", "D/cwd/.config/mygame"},
         Row{"neither: the working folder", nullptr, nullptr, "D/cwd/.config/mygame"}})
  {
    SCOPED_TRACE(r.what);
    auto expand = [&dir](const char *s) {
      std::string out = s ? s : "";
      return out.compare(0, 1, "D") == 0 ? dir.path + out.substr(1) : out;
    };
    const std::string xdg = expand(r.xdg), home = expand(r.home), expected = expand(r.expected);
    // Empties the test folder between rows, so a folder made for an earlier row cannot pass for
    // one made now, and recreates the working folder the child changes into.
    system(("rm -rf '" + dir.path + "'/* && mkdir '" + dir.path + "/cwd'").c_str());
    const std::string got = in_child("data_folders_in", {r.xdg ? "1" : "0", xdg, r.home ? "1" : "0", home, dir.path + "/cwd"});
    // 448 is 0700 in decimal, as std::to_string prints it: the data folder and its downloads
    // folder are both private.
    EXPECT_EQ(got, expected + "|448|" + expected + "/downloads|448|" + expected + "|" + expected);
  }

  // Without a game name the path ends in the configuration folder, with the failed check reported.
  const std::string noName = in_child("data_folder_without_a_name", {dir.path});
  // The path is joined as folder, slash, name, so an empty name leaves the slash at the end.
  EXPECT_EQ(noName, dir.path + "/|!game_name.empty()");
}

TEST(Folders, PatternsResolveTheirFirstBaseLocation)
{
  LogCapture log;
  const std::string exe = exe_folder(), work = cwd();
  // The process id keeps the name apart from those of other runs, as it lies directly in the
  // shared /tmp.
  const std::string unique = "folders_pattern_" + std::to_string(getpid());
  struct Row
  {
    const char *name;
    std::string pattern, expected, error;
  };
  // Base folders such as the executable's end in a slash, so "{ExeDir}/bin" first gives "//bin"
  // and is then reduced to "/bin". With "{exedir}//x" there are three slashes, and one pass over
  // them leaves two, hence exe + "/x". Only the first pair of braces is replaced, so a second one
  // stays as text.
  const Row rows[] = {
    {"ExeBin", "{ExeDir}/bin", exe + "bin", ""},
    {"temp", "{tempdir}/" + unique, "/tmp/" + unique, ""},
    {"second kept", "{exedir}/{tempdir}", exe + "{tempdir}", ""},
    {"three slashes", "{exedir}//x", exe + "/x", ""},
    {"backslash slash", "{gamedir}\\/x", work + "/x", ""},
    {"no braces", "/opt/plain", "", "Folders: ill-formed location pattern '/opt/plain' (failed check: startIdx < endIdx"},
    {"reversed", "}x{", "", "Folders: ill-formed location pattern '}x{'"},
    {"unknown", "{nowhere}/x", "", "Failed to find substitution function nowhere (failed check: fnIdx != -1)"},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.name);
    log.clear();
    folders::add_location(r.name, r.pattern.c_str(), false);
    // A pattern that cannot be resolved is still registered, with an empty path, so get_path gives
    // "" here and not its default.
    EXPECT_STREQ(folders::get_path(r.name), r.expected.c_str());
    EXPECT_EQ(log.count("Added location: " + std::string(r.name) + " -> " + r.expected + ", create flag: 0"), 1);
    if (!r.error.empty())
    {
      EXPECT_EQ(log.count(r.error), 1);
    }
    folders::remove_location(r.name);
    EXPECT_EQ(folders::get_path(r.name, nullptr), nullptr);
  }
  EXPECT_STREQ(folders::get_path("never added", "def"), "def");
  EXPECT_EQ(folders::get_path("ExeBin"), nullptr); // names are looked up exactly
}

TEST(Folders, LocationsAddedTwiceKeepTheFirstPathAndCreateBoth)
{
  TempDir dir;
  LogCapture log;
  // "/tmp/" is five characters long, and the pattern supplies that part again through {tempdir}.
  const std::string rel = dir.path.substr(5); // below "/tmp/"
  folders::add_location("twice", ("{tempdir}/" + rel + "/first").c_str(), true);
  folders::add_location("twice", ("{tempdir}/" + rel + "/second").c_str(), true);
  // Adding does not overwrite: the first path stays until remove_location. The second call still
  // creates its own folder, as the modes below show.
  EXPECT_EQ(folders::get_path("twice"), dir.path + "/first");
  EXPECT_EQ(log.count("Added location: twice -> "), 2);
  EXPECT_EQ(mode_of(dir.path + "/first"), 0700u);
  EXPECT_EQ(mode_of(dir.path + "/second"), 0700u);
  folders::remove_location("twice");
}

FRESH_CHILD_BODY(blocked_location)
{
  setenv("XDG_CONFIG_HOME", args.at(0).c_str(), 1);
  folders::internal::platform_initialize("game");
  // This call also creates the data folder, which has to exist before the file is put into it.
  const std::string data = folders::get_gamedata_dir().str();
  if (system(("touch '" + data + "/file'").c_str()) != 0)
    return false;
  LogCapture childLog;
  // "file" is a plain file, so no folder "sub" can be made below it.
  folders::add_location("blocked", "{gamedatadir}/file/sub", true);
  // Three fields: the registered path, how often the failed creation was logged, and how often a
  // refusal was.
  reply = std::string(folders::get_path("blocked", "-")) + "|" +
          std::to_string(childLog.count("Failed to create directory <" + data +
                                        "/file/sub>. Maybe location is not writable (failed check: result)")) +
          "|" + std::to_string(childLog.count("refused"));
  return true;
}

// A plain file where a folder is wanted: the location stays registered, with the error line, whether the data
// folder lies below the temporary folder or wherever the tests run from.
TEST(Folders, LocationsWhoseFolderCannotBeMadeStayRegistered)
{
  // The two bases exercise different code: below /tmp the ownership check runs and make_dirs
  // creates the folder, elsewhere dd_mkdir does.
  for (const std::string base : {std::string("/tmp"), cwd()})
  {
    SCOPED_TRACE(base);
    TempDir dir(base);
    ASSERT_FALSE(dir.path.empty());
    const std::string got = in_child("blocked_location", {dir.path});
    EXPECT_EQ(got, dir.path + "/game/file/sub|1|0");
  }
}

TEST(Folders, FoldersInTheTemporaryFolderMustBeTheUsersOwn)
{
  // Both folders belong to the user, so the link between them is the only possible reason for the
  // refusal.
  TempDir dir, elsewhere;
  LogCapture log;
  const std::string rel = dir.path.substr(5);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (dir.path + "/link").c_str()), 0);
  folders::add_location("linked", ("{tempdir}/" + rel + "/link/cache").c_str(), true);
  // A refused location is registered with an empty path, so the default is not used.
  EXPECT_STREQ(folders::get_path("linked"), "");
  EXPECT_EQ(log.count("Folders: location linked refused: " + dir.path + "/link is a symbolic link"), 1);
  // The refusal comes before any creation, so nothing was made through the link in the other
  // folder.
  EXPECT_EQ(mode_of(elsewhere.path + "/cache"), 0u);
  folders::remove_location("linked");

  // The user's own plain file is no reason to refuse: the folder cannot be made there, and that is reported.
  ASSERT_EQ(system(("touch '" + dir.path + "/file'").c_str()), 0);
  log.clear();
  folders::add_location("file", ("{tempdir}/" + rel + "/file/sub").c_str(), true);
  EXPECT_EQ(folders::get_path("file", "-"), dir.path + "/file/sub");
  EXPECT_EQ(log.count("refused"), 0);
  EXPECT_EQ(log.count("Failed to create directory <" + dir.path + "/file/sub>. Maybe location is not writable"), 1);
  folders::remove_location("file");

  // Only root can give a folder to another user, so other users skip this part. The location is
  // added without the create flag, which shows that ownership is checked even when nothing is to
  // be created.
  if (geteuid() == 0)
  {
    ASSERT_EQ(mkdir((dir.path + "/foreign").c_str(), 0777), 0);
    ASSERT_EQ(chown((dir.path + "/foreign").c_str(), 65534, 65534), 0);
    folders::add_location("foreign", ("{tempdir}/" + rel + "/foreign").c_str(), false);
    EXPECT_STREQ(folders::get_path("foreign"), "");
    folders::remove_location("foreign");
  }
}

FRESH_CHILD_BODY(custom_folders)
{
  DataBlock blk;
  if (!blk.loadText(args.at(0).c_str(), int(args.at(0).size())))
    return false;
  AssertCapture asserts;
  // The failed assertion is captured rather than fatal, and the call then returns without adding
  // anything, which the "none" in the reply shows.
  folders::load_custom_folders(blk); // before initialize: refused
  reply = asserts.last() + "|" + (folders::get_path("saves") ? "added" : "none");
  setenv("XDG_CONFIG_HOME", args.at(1).c_str(), 1);
  folders::initialize("game");
  folders::load_custom_folders(blk);
  // Names that were not added give "-". The last three are base locations that initialize
  // registers itself.
  for (const char *n : {"saves", "count", "flag", "inner", "shots", "gamedatadir", "downloads", "tempdir"})
    reply += std::string("|") + n + "=" + folders::get_path(n, "-");
  return true;
}

TEST(Folders, CustomFoldersFromADataBlock)
{
  TempDir dir;
  const std::string rel = dir.path.substr(5);
  // Only strings at the top level become locations: the integer, the boolean and the string in the
  // nested block are passed over. "{TempDir}" works because the name in braces is lowercased
  // before the lookup.
  const std::string text = "saves:t=\"{tempdir}/" + rel + "/saves\"\ncount:i=3\nflag:b=yes\nsub{inner:t=\"{tempdir}/" +
                           rel + "/inner\"}\nshots:t=\"{TempDir}/" + rel + "/shots\"\n";
  const std::string got = in_child("custom_folders", {text, dir.path});
  // "initialized" is the condition that failed in the call made too early. The temporary folder
  // keeps its final slash, as the stored base locations are not simplified.
  EXPECT_EQ(got, "initialized|none|saves=" + dir.path + "/saves|count=-|flag=-|inner=-|shots=" + dir.path +
                   "/shots|gamedatadir=" + dir.path + "/game|downloads=" + dir.path + "/game/downloads|tempdir=/tmp/");
  EXPECT_EQ(mode_of(dir.path + "/saves"), 0700u);
  EXPECT_EQ(mode_of(dir.path + "/inner"), 0u);
}
