// The manifest update job through the real session (the fake's package master as manifest service) on a
// project of the launcher test kit, with the real resource patcher, and the manifest's zip sections mounted
// into the real file manager.
#include "downloaderProjectMgr.h"
#include "manifestUpdateJob.h"
#include "testKit/headlessScript.h"
#include "testKit/testLoader.h"
#include "versionTestKit.h"
#include "zvdownloadModule.h"
#include <fileManager.h>
#include <zipSignWriter.h>
#include <launcherGlobals.h>
#include <resUpdTestImages.h>
#include <script/scriptHost.h>
#include <sqmodules/sqmodules.h>
#include <util/tmv_delayedAction.h>
#include <zvd_fileUtils.h>
#include <zvd_testZip.h>
#include <zvd_zvpMaker.h>
#include <sys/stat.h>
#include <thread>
#include <zovix2/zv_debug.h>

using launchertest::HeadlessScript;
using namespace zvpmtest;
using Notes = std::vector<std::string>;

namespace
{
const char *const ZVP_PATH = "/zvitem/get_zvp.php";

std::string bytes_of(unsigned seed, size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = char((seed * 131 + i * 7) >> 1);
  return s;
}

// Two versions of a mount folder's packs: the installed one and the one the header image describes.
struct Packs
{
  std::vector<resupdtest::PackFile> oldPacks, newPacks;
  Packs()
  {
    const std::string keep = bytes_of(1, 3000);
    oldPacks = {{"packs/base.grp", resupdtest::make_grp({{"keep", keep}, {"old", bytes_of(2, 500)}})}};
    newPacks = {{"packs/base.grp", resupdtest::make_grp({{"keep", keep}, {"fresh", bytes_of(3, 700)}})}};
  }
};

class ManifestJob : public ::testing::Test
{
public:
  void SetUp() override
  {
    launchertest::use_local_loader();
    ASSERT_TRUE(svc.start(false)) << svc.fake.lastError();
    ASSERT_TRUE(session.start(svc));
    prevSdkLog = ZvDebug::redirectDebug(&zvDebug);
    ASSERT_TRUE(run.copy(LAUNCHER_NUT_DIR "/manifest_job.nut"));
    ASSERT_TRUE(run.run("manifest_job.nut")) << run.report();
    static int n = 0;
    name = "game" + std::to_string(n++);
    game = run.folder() + "/" + name;
    src = run.folder() + "/src_" + name;
    resupdtest::write_file(src + "/a/data.bin", std::string(5000, 'a'));
    resupdtest::write_file(src + "/b/more.bin", std::string(3000, 'b'));
    mkdir(game.c_str(), 0755);
    project = proj_mgr.getProject(name.c_str(), game.c_str());
    ASSERT_NE(project, nullptr);
  }
  void TearDown() override
  {
    project->stopAsyncAction();
    ZvDebug::redirectDebug(prevSdkLog);
    // The process-wide patch step, as the other tests of this process expect it before any patch.
    respatch_step = 0;
    respatch_step_cnt = 0;
  }

  Sqbind::Object cb(const char *n)
  {
    Sqbind::RootTable root(module_mgr->getVM());
    return root.GetSlot("rec").GetSlot(n);
  }
  // The manifest of src as the maker builds it, changed by edit, served by the package master.
  std::string serve(const std::function<void(ZvParserVal &)> &edit = nullptr,
    const std::vector<std::pair<std::string, std::string>> &extras = {})
  {
    ZvdZvpMakeOptions opt;
    opt.project = name;
    for (const auto &[key, file] : extras)
      opt.extras.push_back({key, ZvPath(file)});
    ZvParserVal root;
    zv::string error;
    EXPECT_TRUE(zvd_make_zvp_tree(ZvPath(src), opt, root, error)) << error;
    if (edit)
      edit(root);
    zv::bytes bytes;
    EXPECT_TRUE(zvd_encode_zvp(root, bytes));
    const std::string text(bytes.begin(), bytes.end());
    serveBytes(text);
    return text;
  }
  void serveBytes(const std::string &bytes)
  {
    master.file(bytes);
    master.mirror("/mirror/" + name + ".zvp");
  }
  void update(const char *tag = "")
  {
    started = run.notes().size();
    project->updateZvp(getZvpPath(game.c_str(), name.c_str()), name, tag, cb("progress"), cb("done"), cb("error"),
      cb("state"));
  }
  // Runs the main loop's side (delayed actions included) until the job started last reported done or an
  // error; the notes it made.
  Notes finish()
  {
    const size_t from = started;
    auto ended = [&] {
      const Notes &all = run.notes();
      for (size_t i = from; i < all.size(); i++)
        if (all[i] == "done" || all[i].rfind("error", 0) == 0)
          return true;
      return false;
    };
    run.passUntil(
      [&] {
        perform_delayed_actions();
        return ended();
      },
      60);
    perform_delayed_actions();
    run.pass();
    const Notes &all = run.notes();
    return Notes(all.begin() + long(std::min(from, all.size())), all.end());
  }
  // The launcher states of the notes (the downloader's own, below 7, left out).
  static Notes states(const Notes &notes)
  {
    Notes out;
    for (const std::string &n : notes)
      if (n.rfind("state ", 0) == 0 && atoi(n.c_str() + 6) >= 7)
        out.push_back(n);
    return out;
  }
  std::string zvpFile() const { return game + "/" + name + ".zvp"; }

  Service svc;
  SessionAtFake session;
  HeadlessScript run;
  wsfake::PackageMaster master{svc.fake, ZVP_PATH};
  std::string name, game, src;
  DownloaderProject *project = nullptr;
  size_t started = 0;
  ZvDebug::Sink prevSdkLog = nullptr;
};

ZvParserVal string_value(const std::string &s)
{
  ZvParserVal v;
  v.assign(s.data(), s.size());
  return v;
}

void set_respatch_list(ZvParserVal &root, const std::string &image, const std::vector<std::string> &folders)
{
  ZvParserVal entry, list, names;
  entry.at("patch") = string_value(image);
  ZvParserVal::Array n;
  for (const std::string &f : folders)
    n.push_back(string_value(f));
  names.assign(n);
  entry.at("folders") = names;
  list.assign(ZvParserVal::Array{entry});
  root.at("zvp").at("respatch") = list;
}
} // namespace

TEST_F(ManifestJob, PatchesEachFolderSavesTheManifestAndIsDone)
{
  const Packs v;
  for (const char *mount : {"a", "b"})
    resupdtest::install_version(game, mount, v.oldPacks);
  const std::string imageA = resupdtest::header_image_of("a", v.newPacks), imageB = resupdtest::header_image_of("b", v.newPacks);
  // The first run of the project finds no manifest: a clean install that still reads the patch data.
  const std::string bytes = serve([&](ZvParserVal &root) { set_respatch_list(root, imageA, {"a", "", "missing"}); });
  update();
  Notes notes = finish();
  EXPECT_EQ(notes.back(), "done") << run.report();
  EXPECT_EQ(states(notes), (Notes{"state 7", "state 8", "state 9", "state 10", "state 11"})) << run.report();
  for (const std::string &n : notes)
    if (n.rfind("progress ", 0) == 0)
    {
      const int p = atoi(n.c_str() + 9);
      EXPECT_TRUE(p >= 0 && p <= 100) << n;
    }
  EXPECT_EQ(resupdtest::read_file(zvpFile()), bytes);
  EXPECT_EQ(resupdtest::read_file(game + "/a/grp_hdr.vromfs.bin"), imageA);
  EXPECT_EQ(respatch_step_cnt.load(), 1);
  EXPECT_EQ(respatch_step.load(), 2);
  EXPECT_EQ(run.log.count("No previous .zvp file found, so it is clean install"), 1);
  EXPECT_EQ(run.log.count("Resource patch target " + game + "/missing doesn't exist"), 1);
  // The cache tree holds the manifest's folders.
  struct stat st;
  EXPECT_EQ(stat((game + "/" + name + "_zvpcache/a").c_str(), &st), 0);

  // The second run of the same project after a clean install skips the patch data.
  run.log.clear();
  const std::string second = serve([&](ZvParserVal &root) { set_respatch_list(root, imageB, {"b"}); });
  update("beta");
  notes = finish();
  EXPECT_EQ(states(notes), (Notes{"state 7"})) << run.report();
  EXPECT_EQ(notes.back(), "done");
  EXPECT_EQ(resupdtest::read_file(game + "/b/grp_hdr.vromfs.bin"), resupdtest::header_image_of("b", v.oldPacks));
  EXPECT_EQ(svc.fake.requestsTo(ZVP_PATH).back().field("tag"), "beta");

  // A third run finds the manifest saved by the second: the byte-string form patches "res" once.
  resupdtest::install_version(game, "res", v.oldPacks);
  const std::string imageRes = resupdtest::header_image_of("res", v.newPacks);
  serve([&](ZvParserVal &root) { root.at("zvp").at("respatch") = string_value(imageRes); });
  update();
  notes = finish();
  EXPECT_EQ(notes.back(), "done") << run.report();
  EXPECT_EQ(run.log.count("Patching res"), 1);
  EXPECT_EQ(resupdtest::read_file(game + "/res/grp_hdr.vromfs.bin"), imageRes);
}

// The same manifest saved again over a complete install (a restart that finds no new version) leaves the
// files-status record as the download last wrote it; a new one starts its record of nothing complete.
TEST_F(ManifestJob, AnUnchangedManifestKeepsTheFilesStatusRecord)
{
  const std::string record = game + "/content/" + name + ".blk";
  const std::string bytes = serve();
  update();
  ASSERT_EQ(finish().back(), "done") << run.report();
  // What the download leaves once every file is complete, written while the next job fetches (the job's start
  // writes the record of the downloader's own view).
  ASSERT_TRUE(zvd_remove_unfinished(ZvPath(zvpFile().c_str())));
  const std::shared_ptr<wsfake::Gate> gate = svc.fake.hold("/mirror/" + name + ".zvp", wsfake::Answer::text(bytes));
  update();
  for (int i = 0; i < 1000 && gate->arrived() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(gate->arrived(), 0) << run.report();
  const std::string complete = "file{\n  path:t=\"a/data.bin\"\n  size:i64=5000\n  status:i=1\n}\n";
  resupdtest::write_file(record, complete);
  gate->release();
  ASSERT_EQ(finish().back(), "done") << run.report();
  EXPECT_EQ(resupdtest::read_file(record), complete);

  resupdtest::write_file(src + "/a/data.bin", std::string(5001, 'a'));
  serve();
  update();
  ASSERT_EQ(finish().back(), "done") << run.report();
  EXPECT_EQ(resupdtest::read_file(record).find("status:i=1"), std::string::npos);
  EXPECT_NE(resupdtest::read_file(record).find("size:i64=5001"), std::string::npos);
}

TEST_F(ManifestJob, ErrorsAndRefusedManifestsSaveNothing)
{
  struct Case
  {
    const char *name;
    std::function<void(ManifestJob &)> prepare;
    const char *note, *line;
  };
  const Case cases[] = {
    {"service fails", [](ManifestJob &t) { t.svc.fake.text(ZVP_PATH, "", 500); }, "error 10", "zvp download failed"},
    {"bencode garbage", [](ManifestJob &t) { t.serveBytes("d3:zvpd7:project"); }, "error 4", ".zvp file format error"},
    {"a list at the top", [](ManifestJob &t) { t.serveBytes("l3:zvpe"); }, "error 4", ".zvp file format error"},
    {"no version", [](ManifestJob &t) { t.serve([](ZvParserVal &r) { r.at("zvp").unset("version"); }); }, "error 4",
      ".zvp file format error"},
    {"integer project", [](ManifestJob &t) { t.serve([](ZvParserVal &r) { r.at("zvp").at("project").assign(int64_t(5)); }); },
      "error 4", ".zvp file format error"},
    {"path leaving the folder",
      [](ManifestJob &t) {
        t.serve([](ZvParserVal &r) {
          ZvParserVal &files = const_cast<ZvParserVal &>(r.at("info").at("files"));
          ZvParserVal::Array path{string_value(".."), string_value("x.bin")};
          const_cast<ZvParserVal &>(files.l()[0]).at("path").assign(path);
        });
      },
      "error 4", "Unsafe path ../x.bin refused"},
    {"backslash component", [](ManifestJob &t) {
       t.serve([](ZvParserVal &r) {
         ZvParserVal &files = const_cast<ZvParserVal &>(r.at("info").at("files"));
         ZvParserVal::Array path{string_value("a\\..\\b")};
         const_cast<ZvParserVal &>(files.l()[0]).at("path").assign(path);
       });
     },
      "error 4", ".zvp file format error"},
    {"patch folder through a link",
      [](ManifestJob &t) {
        mkdir(t.game.c_str(), 0755);
        symlink("/tmp", (t.game + "/out").c_str());
        t.serve([](ZvParserVal &r) { set_respatch_list(r, "image", {"out"}); });
      },
      "error 4", "Unsafe path out refused"},
    {"manifest cannot be saved (the game folder is a file)",
      [](ManifestJob &t) {
        t.serve();
        rmdir(t.game.c_str());
        resupdtest::write_file(t.game, "file");
      },
      "error 1", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    run.log.clear();
    c.prepare(*this);
    update();
    const Notes notes = finish();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), c.note) << run.report();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), c.note), 1);
    if (*c.line)
    {
      EXPECT_GE(run.log.count(c.line), 1) << c.line;
    }
    struct stat st;
    EXPECT_NE(stat(zvpFile().c_str(), &st), 0);
    unlink((game + "/out").c_str());
  }
}

TEST_F(ManifestJob, StopWhileFetchingEndsWithoutCallbacks)
{
  // The manifest service under another path, whose answer waits.
  zvpmaster_override_url(svc.fake.url("/held").c_str());
  auto gate = svc.fake.hold(std::string("/held") + ZVP_PATH, wsfake::Answer::text("", 500));
  update();
  run.passUntil([&] { return gate->arrived() > 0; }, 20);
  ASSERT_GT(gate->arrived(), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate->release();
  });
  project->stopAsyncAction();
  release.join();
  run.passUntil([] { return false; }, 1);
  EXPECT_EQ(run.notes(), (Notes{"state 7"})) << run.report();
}

TEST_F(ManifestJob, ZipSectionsMountedAndReported)
{
  const std::string zip = run.folder() + "/ui_" + name + ".zip";
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(zip), {{"page.html", "<p>hi</p>"}, {"img/logo.png", "png"}}));
  resupdtest::write_file(run.folder() + "/bad_" + name + ".zip", "not a zip");
  serve(nullptr, {{"ui", zip}, {"broken", run.folder() + "/bad_" + name + ".zip"}});
  // Registrations come in any order, the reports in name order; an event name as callback sends an event.
  run.pass();
  HSRAVODIZVM vm = module_mgr->getVM();
  sq_pushstring(vm, "zip_broken", -1);
  HSQOBJECT o;
  sq_getstackobj(vm, -1, &o);
  const Sqbind::Object eventName(o, vm);
  sq_pop(vm, 1);
  project->addZvpSectionHolder("zz_missing", "m", cb("other"), false);
  project->addZvpSectionHolder("ui", "first", cb("done"), false);
  project->addZvpSectionHolder("ui", ("ui_" + name).c_str(), cb("result"), false);
  project->addZvpSectionHolder("broken", "b", eventName, false);
  EXPECT_FALSE(project->tryHandleZipSections());
  update();
  // The job's event goes through the main loop's delayed actions, which finish() runs; it may come after done.
  const Notes notes = finish();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "done"), 1) << run.report();
  auto only = [](const Notes &all, const char *prefix) {
    Notes out;
    for (const std::string &n : all)
      if (n.rfind(prefix, 0) == 0)
        out.push_back(n);
    return out;
  };
  EXPECT_EQ(only(notes, "result"), (Notes{"result true"}));
  EXPECT_EQ(only(notes, "other"), (Notes{"other false"}));
  EXPECT_EQ(only(notes, "event"), (Notes{"event zip_broken false 0 -"}));
  EXPECT_NE(file_manager->getFileHandle(("ui_" + name + "/page.html").c_str()), nullptr);
  EXPECT_NE(file_manager->getFileHandle(("ui_" + name + "/img/logo.png").c_str()), nullptr);
  EXPECT_EQ(file_manager->getFileHandle("first/page.html"), nullptr);

  // From the main thread, on request: the project has its manifest now.
  // The event of a registration now named for "ui" lists the mounted files in name order.
  sq_pushstring(vm, "zip_ui", -1);
  sq_getstackobj(vm, -1, &o);
  const Sqbind::Object uiEvent(o, vm);
  sq_pop(vm, 1);
  project->addZvpSectionHolder("ui", ("ui2_" + name).c_str(), uiEvent, false);
  const size_t before = run.notes().size();
  EXPECT_TRUE(project->tryHandleZipSections());
  run.passUntil([] { return false; }, 1);
  const Notes again(run.notes().begin() + long(before), run.notes().end());
  EXPECT_EQ(only(again, "event"), (Notes{"event zip_broken false 0 -", "event zip_ui true 2 ui2_" + name + "/img/logo.png"}));
  EXPECT_EQ(only(again, "other"), (Notes{"other false"}));
  EXPECT_TRUE(only(again, "result").empty());
}

TEST_F(ManifestJob, SectionsWithTheirSignatureChecked)
{
  // One archive signed with the tests' key, one not; a file manager that checks signatures.
  const std::string plain = run.folder() + "/plain_" + name + ".zip", signedZip = run.folder() + "/signed_" + name + ".zip";
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(plain), {{"page.html", "<p>hi</p>"}}));
  ASSERT_TRUE(zvd_test_write_zip(ZvPath(signedZip), {{"page.html", "<p>signed</p>"}}));
  ASSERT_TRUE(zipsign_sign(ZvPath(signedZip), ZvPath(ZIPSIGN_TEST_PRIVATE_KEY)));
  resupdtest::write_file(zvpFile(), serve(nullptr, {{"plain", plain}, {"signed", signedZip}}));
  FileManager checking(true, true);
  FileManager *const before = file_manager;
  file_manager = &checking;
  struct Case
  {
    const char *section;
    bool check;
    const char *note;
  };
  int n = 0;
  for (const Case c : {Case{"plain", true, "result false"}, Case{"signed", true, "result true"},
         Case{"plain", false, "result true"}})
  {
    SCOPED_TRACE(std::string(c.section) + (c.check ? " checked" : " unchecked"));
    project->addZvpSectionHolder(c.section, ("m" + std::to_string(n++)).c_str(), cb("result"), c.check);
    const size_t from = run.notes().size();
    EXPECT_TRUE(project->tryHandleZipSections());
    run.pass();
    const Notes notes(run.notes().begin() + long(from), run.notes().end());
    EXPECT_EQ(notes, (Notes{c.note}));
    // Kept registered without a callback: it reports nothing in the next rounds.
    project->addZvpSectionHolder(c.section, ("quiet" + std::to_string(n)).c_str(), Sqbind::Object(module_mgr->getVM()),
      false);
  }
  file_manager = before;
}

TEST_F(ManifestJob, PatchDataThatNamesNothingPatchesNothing)
{
  // A manifest file from before: every run reads the patch data.
  resupdtest::write_file(zvpFile(), "old");
  ZvParserVal entryNoFolders, emptyFolders;
  emptyFolders.assign(ZvParserVal::Array{string_value(""), string_value("")});
  entryNoFolders.at("patch") = string_value("image");
  entryNoFolders.at("folders") = emptyFolders;
  ZvParserVal integer, notDicts, onlyEmpty, emptyText;
  integer.assign(int64_t(5));
  notDicts.assign(ZvParserVal::Array{integer, string_value("x")});
  onlyEmpty.assign(ZvParserVal::Array{entryNoFolders});
  emptyText = string_value("");
  for (const ZvParserVal *r : {&integer, &notDicts, &onlyEmpty, &emptyText})
  {
    serve([&](ZvParserVal &root) { root.at("zvp").at("respatch") = *r; });
    update();
    const Notes notes = finish();
    EXPECT_EQ(states(notes), (Notes{"state 7"})) << run.report();
    EXPECT_EQ(notes.back(), "done");
    EXPECT_EQ(respatch_step_cnt.load(), 0);
  }
  EXPECT_EQ(run.log.count("Patching res"), 0);
}
