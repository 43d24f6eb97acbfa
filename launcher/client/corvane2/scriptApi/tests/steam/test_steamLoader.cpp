// The Steam loader in a host program started from a temporary folder with one variant of the fake library beside
// it (or none, or one only in the working folder) and the environment of the case; and launcher.vendors.
#include <steamLoader.h>
#include <vendorsModule.h>
#include <gtest/gtest.h>
#include <modules_fixture.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads until fread returns 0 and keeps what came. The exit status is dropped, so a host that
// crashes shows only through lines missing from the output, and a failed popen gives an empty
// string.
std::string run_output(const std::string &command)
{
  std::string out;
  if (FILE *p = popen(command.c_str(), "r"))
  {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Case
{
  const char *what;
  const char *variant; // beside the host: "utils", "internal", "nosymbols", "initfalse", "text", or ""
  const char *env;     // added to the host's environment
  const char *mode;
  // Each entry is searched for as a substring anywhere in the output, so neither order nor full
  // lines matter.
  std::vector<std::string> expectOut; // lines the output must hold
  // Compared exactly, unlike expectOut: an extra, missing or reordered call fails the row.
  const char *record;                 // what the fake recorded, in order
  bool libraryInWorkingFolderOnly = false;
};

class SteamLoader : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/steam_loader_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
};
} // namespace

// "init 1" means only that the initialisation was started: the rows without symbols and with a
// failing SteamAPI_Init expect it too. In the "early" row the fake waits 300 ms while the host
// asks for the position twice, yet one "position 1" is expected, after "init". The host also calls
// shutdown twice, and a single "shutdown" is expected.
TEST_F(SteamLoader, Variants)
{
  const Case cases[] = {
    {"not under Steam", "utils", "", "early", {"init 0", "log Not using Steam API because isn't running under Steam"},
      ""},
    {"no library", "", "SteamAppId=480", "", {"init 0", "/host/libsteam_api.so not found, Steam API inaccessible"}, ""},
    {"library only in the working folder", "utils", "SteamAppId=480", "",
      {"init 0", "/host/libsteam_api.so not found, Steam API inaccessible"}, "", true},
    {"not a library", "text", "SteamAppId=480", "", {"init 0", "Couldn't load", "Steam API inaccessible"}, ""},
    {"SteamUtils, position asked early", "utils", "SteamAppId=480 FAKE_STEAM_INIT_DELAY_MS=300", "early",
      {"init 1", "ended 1", "redraw 1", "log Steam API initialized"}, "init\nposition 1\nneeds present\nshutdown\n"},
    {"client interface and pipe", "internal", "SteamAppId=480", "late", {"init 1", "redraw 1", "log Steam API initialized"},
      "init\ncreate SteamClient020\nutils for pipe 7 SteamUtils010\nposition 1\nneeds present\nshutdown\n"},
    {"an id that is no number", "utils", "SteamAppId=text", "late", {"init 1", "redraw 1"},
      "init\nposition 1\nneeds present\nshutdown\n"},
    {"no symbols", "nosymbols", "SteamAppId=480", "late",
      {"init 1", "ended 1", "redraw 0", "log SteamAPI_Init not found in steam_api library"}, ""},
    {"init false", "initfalse", "SteamAppId=480", "early", {"init 1", "redraw 0", "log SteamAPI_Init() returned false"},
      "init\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty folder; otherwise the library or the record of the previous
    // row would still be there.
    fs::remove_all(dir);
    fs::create_directories(dir + "/host");
    fs::create_directories(dir + "/work");
    fs::copy_file(STEAM_HOST_EXE, dir + "/host/steam_loader_host");
    // The host runs with /work as its working folder, so a library placed there tests that the
    // loader looks beside the program instead.
    const std::string libDir = dir + (c.libraryInWorkingFolderOnly ? "/work" : "/host");
    if (std::string(c.variant) == "text")
      std::ofstream(libDir + "/libsteam_api.so") << "not a library";
    else if (*c.variant)
      fs::copy_file(std::string(FAKE_STEAM_DIR) + "/" + c.variant + "/libsteam_api.so", libDir + "/libsteam_api.so");
    const std::string recordFile = dir + "/record.txt";
    // env -u removes any SteamAppId inherited from the test's own environment before the row's
    // assignments apply, so an empty env really means not under Steam. 2>&1 brings the error
    // stream into the compared output.
    const std::string out = run_output("cd " + dir + "/work && env -u SteamAppId FAKE_STEAM_RECORD=" + recordFile + " " +
                                       c.env + " " + dir + "/host/steam_loader_host " + c.mode + " 2>&1");
    for (const std::string &line : c.expectOut)
      EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    EXPECT_EQ(read_file(recordFile), c.record) << out;
  }
}

TEST(SteamLoaderInProcess, WithoutInitialisationNothingHappens)
{
  unsetenv("SteamAppId");
  EXPECT_FALSE(SteamPopupAsync::init());
  EXPECT_FALSE(SteamPopupAsync::overlayNeedRedraw());
  SteamPopupAsync::shutdown();
  // With no initialisation started there is nothing to wait for, so even a timeout of 0 must
  // report the end.
  EXPECT_TRUE(SteamPopupAsync::waitInitEnded(0));
}

class Vendors : public ModulesFixture
{
protected:
  // The environment belongs to the whole process, so variables left set would reach later tests.
  void TearDown() override
  {
    unsetenv("SteamAppId");
    unsetenv("SteamAppIdOther");
    ModulesFixture::TearDown();
  }
  // The body sees the module as v, and what it returns becomes the result of main, which the tests
  // compare as text.
  std::string run(const std::string &body)
  {
    SqModules &m = useMemory({{"main", "let v = require(\"launcher.vendors\")\n" + body}});
    register_launcher_vendors_module(&m);
    return require("main");
  }
};

// Being launched from Steam depends on a variable being present, not on its value: an empty one
// still gives true with id 0. The id is the leading number, so "12abc" gives 12 and " -7" gives
// -7. The longer name SteamAppIdOther counts as a launch but supplies no id.
TEST_F(Vendors, SteamEnvironment)
{
  struct Case
  {
    const char *name, *value;
    const char *expected; // [is_launched_from_steam, get_steam_appid]
  } cases[] = {
    {nullptr, nullptr, "[false, 0]"},
    {"SteamAppId", "480", "[true, 480]"},
    {"SteamAppId", "", "[true, 0]"},
    {"SteamAppId", "text", "[true, 0]"},
    {"SteamAppId", "12abc", "[true, 12]"},
    {"SteamAppId", " -7", "[true, -7]"},
    {"SteamAppIdOther", "5", "[true, 0]"},
  };
  for (const Case &c : cases)
  {
    // Both names are cleared for each row, since a value from the row before would change the
    // result.
    unsetenv("SteamAppId");
    unsetenv("SteamAppIdOther");
    if (c.name)
      setenv(c.name, c.value, 1);
    EXPECT_EQ(run("return [v.is_launched_from_steam(), v.get_steam_appid()]"), c.expected) << (c.name ? c.value : "none");
  }
}

// The Epic functions must stay false and empty even after setEpicApi was given values. The last
// element checks that a function of this module does not appear in the root table.
TEST_F(Vendors, EpicFunctionsAreInertAndNothingIsGlobal)
{
  EXPECT_EQ(run("v.setEpicApi(\"app\", \"product\", \"sandbox\", \"deployment\", \"client\", \"secret\")\n"
                "return [v.isLaunchedFromEpic(), v.isEpicLoggedIn(), v.getEpicToken(), \"get_steam_appid\" in getroottable()]"),
    "[false, false, \"\", false]");
}
