// Plug-ins beside the executable: each case runs in a temporary copy of this program, so that its
// "launcher_plug" and ".obsolete" folders are the copy's. The manifest-master service is a loopback server;
// archives are signed with the tests' key and checked by a file manager that checks signatures.
#include <webServiceFake/web_service_fake.h>
#include <headlessScript.h>
#include <launcherGlobals.h>
#include <launcherSystem.h>
#include <downloaderProjectMgr.h>
#include <pluginMount.h>
#include <signFixture.h>
#include <zipSignWriter.h>
#include <zvpmasterSettings.h>
#include <fileManager.h>
#include <loopbackServer/loopback_server.h>
#include <osApiWrappers/tmv_threads.h>
#include <script/scriptHost.h>
#include <util/tmv_delayedAction.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

using loopback::Request;
using loopback::Response;

namespace
{
const char *const IN_COPY = "PLUGIN_TEST_IN_COPY";

// Runs the current test in a copy of this program in a temporary folder; false in the copy itself.
bool ran_in_copy()
{
  if (getenv(IN_COPY))
    return false;
  const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(t->test_suite_name()) + "." + t->name();
  char tmpl[] = "/tmp/plugincopyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string exe = dir + "/plugin_tests";
  EXPECT_TRUE(ZvFs::copyFile(ZvFs::getCurrentExePath(), ZvPath(exe), false));
  chmod(exe.c_str(), 0755);
  const std::string cmd = std::string(IN_COPY) + "=1 " + SignFixture::quote(exe) + " --gtest_filter=" + name +
                          " > " + SignFixture::quote(dir + "/out.txt") + " 2>&1";
  const int rc = system(cmd.c_str());
  zv::bytes out;
  ZvFs::loadFile(ZvPath(dir + "/out.txt"), out);
  const std::string text(out.begin(), out.end());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  ZvFs::removeTree(ZvPath(dir), false);
  return true;
}


// The file manager of the run checks signatures; it serves the scripts' folder too.
FileManager signing(true, true);
std::string script_folder;
void use_signing_manager(SqModules *)
{
  signing.clear();
  signing.addFolder("", ZvPath(script_folder.c_str()));
  file_manager = &signing;
}

const char *const SCRIPT = R"(
let tk = require("launcher.testkit")
let sys = require("launcher.system")
let eb = require("eventbus")
eb.subscribe("plugin_evt", function(p) {
  let files = p.files == null ? "null" : ",".join(p.files)
  tk.note($"event {p.mode} {files}")
})
let kind = tk.param("callback")
let cb = kind == "event" ? "plugin_evt" : kind == "int" ? 5 : kind == "native" ? sys.haveSSE41
  : function(m) { tk.note($"mode {m}") }
sys.mountPlugin("plug", tk.param("name"), tk.param("local") == "1", cb)
tk.note("returned")
)";

class PluginMount : public SignFixture
{
protected:
  void SetUp() override
  {
    SignFixture::SetUp();
    if (!getenv(IN_COPY))
      return;
    init_main_thread_id();
    exeDir = ZvFs::getCurrentExePath().base().str();
    plugDir = exeDir + "/launcher_plug";
    ASSERT_TRUE(server.start()) << server.lastError();
    server.route("/launcher/version.php", [this](const Request &) { return Response::text(200, serviceVersion); });
    server.route("/launcher/update.php", [this](const Request &) {
      return Response::text(200, noItem ? "NOITEM" : (badMd5 ? std::string(32, '0') : wsfake::PackageMaster::md5(update)) + "\n" +
                                                     server.url("/pkg"));
    });
    server.route("/pkg", [this](const Request &) {
      Response r = Response::text(200, update);
      r.headers.clear();
      if (!updateType.empty())
        r.header("Content-Type", updateType);
      return r;
    });
    zvpmaster_url = server.url("/").substr(0, server.url("/").size() - 1);
    zvpmaster_hosts.clear();
    zvpmaster_fallback_ip.clear();
  }
  void TearDown() override
  {
    if (getenv(IN_COPY))
      host.reset();
    SignFixture::TearDown();
  }
  // A plug-in archive: its entries, signed with the tests' key unless asked otherwise.
  std::string archive(const std::vector<std::pair<std::string, std::string>> &entries, bool sign = true)
  {
    const std::string file = pyzip("plugin.zip", entries);
    if (sign)
    {
      EXPECT_TRUE(zipsign_sign(ZvPath(file), ZvPath(ZIPSIGN_TEST_PRIVATE_KEY)));
    }
    return read(file);
  }
  void installed(const std::string &bytes)
  {
    ZvFs::createTree(ZvPath(plugDir));
    write(plugDir + "/ui.zip", bytes);
  }
  // Runs the script with the parameters; the notes it made until the job reported or the seconds passed.
  std::vector<std::string> run(const std::string &callback, bool local, const std::string &name = "ui",
    size_t notes = 0, int seconds = 20)
  {
    host->setParam("callback", callback);
    host->setParam("local", local ? "1" : "0");
    host->setParam("name", name);
    host->write("test.nut", SCRIPT);
    script_folder = host->folder();
    EXPECT_TRUE(host->run("test.nut", {&use_signing_manager})) << host->error;
    passUntil([&] { return notes && host->notes().size() >= notes; }, notes ? seconds : 1);
    EXPECT_TRUE(host->failures().empty()) << host->report();
    return host->notes();
  }
  std::string mounted(const char *name)
  {
    MemGeneralLoadCB *s = file_manager ? file_manager->getFileHandle(name) : nullptr;
    return s ? std::string(s->data(), size_t(s->size())) : "<none>";
  }
  size_t served(const std::string &path)
  {
    size_t n = 0;
    for (const Request &r : server.requests())
      n += r.path == path;
    return n;
  }

  // The main loop's delayed actions run between the passes, as in the launcher.
  bool passUntil(const std::function<bool()> &condition, int seconds)
  {
    return host->passUntil(
      [&] {
        perform_delayed_actions();
        return condition();
      },
      seconds);
  }
  // A host of its own for each run: notes and lines start empty.
  void fresh()
  {
    host.reset();
    host = std::make_unique<launchertest::HeadlessScript>();
  }
  std::unique_ptr<launchertest::HeadlessScript> host = std::make_unique<launchertest::HeadlessScript>();
  loopback::Server server;
  std::string exeDir, plugDir;
  std::string serviceVersion = "1.0", update, updateType = "application/zip";
  bool noItem = false, badMd5 = false;
};
} // namespace

// A signed local plug-in is reported at once; an equal version reports nothing more and the job ends.
TEST_F(PluginMount, LocalFirstSameVersion)
{
  if (ran_in_copy())
    return;
  installed(archive({{"version.txt", "1.0"}, {"a.txt", "A"}}));
  EXPECT_EQ(run("function", true, "ui", 2), (std::vector<std::string>{"mode 1", "returned"}));
  EXPECT_EQ(mounted("plug/a.txt"), "A");
  ASSERT_TRUE(passUntil([&] { return host->log.count("Plugin ui already mounted and have no updates") == 1; }, 20));
  passUntil([] { return false; }, 1);
  EXPECT_EQ(host->notes().size(), 2u);
  EXPECT_EQ(served("/launcher/update.php"), 0u);
  EXPECT_EQ(server.requests()[0].query, "app_id=ui");
}

// Another version on the service: the download replaces the archive, the old one goes to ".obsolete".
TEST_F(PluginMount, LocalFirstThenUpdate)
{
  if (ran_in_copy())
    return;
  installed(archive({{"version.txt", "1.0"}, {"a.txt", "A"}}));
  serviceVersion = "2.0";
  update = archive({{"Version.TXT", "\n  2.0 \n"}, {"a.txt", "A2"}, {"b.txt", "B"}});
  EXPECT_EQ(run("function", true, "ui", 3), (std::vector<std::string>{"mode 1", "returned", "mode 2"}));
  EXPECT_EQ(mounted("plug/a.txt"), "A2");
  EXPECT_EQ(mounted("plug/b.txt"), "B");
  EXPECT_EQ(read(plugDir + "/ui.zip"), update);
  const ZvPathSet old = ZvFs::findFiles(ZvPath(exeDir + "/.obsolete"), "ui.zip*", false);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(host->log.count("Plugin ui updated from 1.0 to 2.0"), 1);
  EXPECT_NE(server.requests()[1].query.find("ver=1"), std::string::npos);
}

// Reports by event: the names mounted, or null when nothing was.
TEST_F(PluginMount, EventReports)
{
  if (ran_in_copy())
    return;
  installed(archive({{"VERSION.txt", "\n1.0\n\n"}, {"a.txt", "A"}, {"d/c.txt", "C"}}));
  EXPECT_EQ(run("event", false, "ui", 2),
    (std::vector<std::string>{"returned", "event 2 plug/VERSION.txt,plug/a.txt,plug/d/c.txt"}));
  EXPECT_EQ(served("/launcher/update.php"), 0u); // the version read matched the service's
}

TEST_F(PluginMount, UnsignedArchiveFailsByEvent)
{
  if (ran_in_copy())
    return;
  installed(archive({{"version.txt", "1.0"}, {"a.txt", "A"}}, false));
  noItem = true;
  EXPECT_EQ(run("event", true, "ui", 3), (std::vector<std::string>{"event 0 null", "returned", "event 0 null"}));
  EXPECT_EQ(mounted("plug/a.txt"), "<none>");
  EXPECT_EQ(host->log.count("Plugin ui version "), 1); // no version is read from an unsigned archive
  EXPECT_NE(server.requests()[1].query.find("ver=%2d"), std::string::npos);
}

// Updates that are not taken: the archive on disk stays and is mounted and reported.
TEST_F(PluginMount, UpdatesRefused)
{
  if (ran_in_copy())
    return;
  const std::string old = archive({{"version.txt", "1.0"}, {"a.txt", "A"}});
  const std::string unsignedUpdate = archive({{"version.txt", "2.0"}, {"a.txt", "evil"}}, false);
  const std::string signedUpdate = archive({{"version.txt", "2.0"}, {"a.txt", "A2"}});
  struct
  {
    const char *what;
    std::string bytes, type;
    bool badMd5, noItem;
    const char *line;
  } cases[] = {
    {"no Content-Type", signedUpdate, "", false, false, "Received plugin update of unexpected type "},
    {"application/octet-stream", signedUpdate, "application/octet-stream", false, false,
      "Received plugin update of unexpected type application/octet-stream"},
    {"wrong MD5", signedUpdate, "application/zip", true, false, "Couldn't get plugin ui update, error 102"},
    {"NOITEM", signedUpdate, "application/zip", false, true, "Couldn't get plugin ui update, error 78"},
    {"unsigned", unsignedUpdate, "application/zip", false, false, "Plugin ui update has a bad signature"},
  };
  serviceVersion = "2.0";
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    fresh();
    installed(old);
    update = c.bytes, updateType = c.type, badMd5 = c.badMd5, noItem = c.noItem;
    const std::vector<std::string> notes = run("function", false, "ui", 2, 40);
    EXPECT_EQ(notes, (std::vector<std::string>{"returned", "mode 2"}));
    EXPECT_EQ(host->log.count(c.line), 1);
    EXPECT_EQ(mounted("plug/a.txt"), "A");
    EXPECT_EQ(read(plugDir + "/ui.zip"), old);
  }
}

// Callbacks and names that start nothing: no report, no request, no job.
TEST_F(PluginMount, RefusedCalls)
{
  if (ran_in_copy())
    return;
  installed(archive({{"version.txt", "1.0"}, {"a.txt", "A"}}));
  struct
  {
    const char *callback, *name;
  } cases[] = {{"int", "ui"}, {"native", "ui"}, {"function", ""}, {"function", "../p"}, {"function", "a/b"}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.callback) + " " + c.name);
    fresh();
    EXPECT_EQ(run(c.callback, true, c.name), (std::vector<std::string>{"returned"}));
    EXPECT_EQ(host->log.count("Immediately mounted plugin"), 0);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PluginMount, MountDirAndZipSections)
{
  if (ran_in_copy())
    return;
  run("int", false);
  struct
  {
    bool devmount;
    const char *mount, *folder;
    bool result;
    const char *line;
  } cases[] = {
    {false, "dev", "/tmp", false, "Mounting folder /tmp prohibited"},
    {true, "", "/tmp", false, "mountDir lost"},
    {true, "dev", "", false, "Mounting folder  to dev"},
  };
  for (const auto &c : cases)
  {
    enable_mount_dir = c.devmount;
    host->log.clear();
    EXPECT_EQ(mount_dir(c.mount, c.folder), c.result);
    EXPECT_EQ(host->log.count(c.line), 1) << c.line;
  }
  write(path("dev.txt"), "D");
  EXPECT_TRUE(mount_dir("dev", dir.c_str()));
  EXPECT_EQ(mounted("dev/dev.txt"), "D");
  enable_mount_dir = false;
  // Zip sections: empty names create no project.
  EXPECT_FALSE(zvp_handle_zip_section("", "game"));
  EXPECT_FALSE(zvp_handle_zip_section(dir.c_str(), ""));
  zvp_section_zip_handler(dir.c_str(), "", "sec", "m", Sqbind::Object(), true);
  EXPECT_EQ(proj_mgr.count(), 0u);
}
