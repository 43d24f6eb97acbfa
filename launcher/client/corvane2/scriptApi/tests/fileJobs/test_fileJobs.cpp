// The background file jobs on real trees in a temporary folder, links included: removals, empty sub-folders,
// archives read back by libzip and python3's zipfile, and the log clean-up over file times the test sets.
#include <fileJobs.h>
#include <script/scriptHost.h>
#include <scriptCb.h>
#include <debug/tmv_logCapture.h>
#include <gtest/gtest.h>
#include <modules_fixture.h>
#include <osApiWrappers/tmv_threads.h>
#include <zovix2/zv_fs.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace
{
// Runs the file jobs from small scripts and compares what is left on disk with what was expected.
// A script reaches the jobs through the module "jobs" and reports through record(), which appends
// to the one shared list here. The reports arrive by way of cb_queue, so a test has to pump that
// queue, mostly through waitFor(), before it looks at the list. The clean-up of logs is also
// called directly, with a fixed time, to check its limits one by one.
std::vector<std::string> recorded;
void record(const char *text) { recorded.push_back(text); }

// The stop check for a direct call of clean_logs(): it answers no, so the clean-up isn't cut
// short.
bool never_stop(void *) { return false; }

class FileJobs : public ModulesFixture
{
protected:
  void SetUp() override
  {
    ModulesFixture::SetUp();
    init_main_thread_id();
    // The queue, the stop event and the recorded texts outlive a test, so each test starts by
    // resetting them.
    cb_queue.reopen();
    script_stopped_evt.reset();
    recorded.clear();
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/file_jobs_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override
  {
    // The order matters: the thread list is emptied first, the callbacks queued by then run while
    // the base fixture is still up, and the folder goes last.
    running_threads.clear();
    while (cb_queue.act())
      ;
    cb_queue.clear();
    ModulesFixture::TearDown();
    fs::remove_all(dir);
  }
  void write(const std::string &name, const std::string &text = "x")
  {
    // An ofstream doesn't create folders, so a name such as "t/sub/deeper/b.txt" needs its parents
    // made first.
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << text;
  }
  // The body runs with `j` holding the four jobs, bound as launcher.system binds them, and record(text).
  std::string run(const std::string &body)
  {
    SqModules &m = useMemory({{"main", "let j = require(\"jobs\")\n" + body}});
    Sqbind::Table t(m.getVM());
    t.Func("removeTree", &launcher_system::removeTree)
      .Func("removeEmptySubfolders", &launcher_system::removeEmptySubfolders)
      .Func("zipFolder", &launcher_system::zipFolder)
      .Func("cleanupLogs", &launcher_system::cleanupLogs);
    // The module and record() have to be in place before require(), since that is what runs the
    // script.
    m.addNativeModule("jobs", t);
    Sqbind::RootTable(m.getVM()).Func("record", &record);
    return require("main");
  }
  // Pumps the queue and asks done() up to 2000 times, 5 ms apart, so it gives up after about 10
  // seconds. done() is asked once more for the result, so it must bear repeated calls.
  bool waitFor(const std::function<bool()> &done)
  {
    for (int i = 0; i < 2000 && !done(); i++)
    {
      while (cb_queue.act())
        ;
      usleep(5000);
    }
    return done();
  }
  bool waitRecorded(size_t n)
  {
    return waitFor([&] { return recorded.size() >= n; });
  }
  // Nothing is escaped: the path must hold no quotes or backslashes.
  std::string q(const std::string &path) { return "\"" + dir + "/" + path + "\""; }
  // Lists folders as well as files, sorted because the order of a directory walk isn't defined.
  // The iterator doesn't follow links to folders by default, so such a link is one entry and its
  // target's content isn't listed.
  std::vector<std::string> tree(const std::string &sub)
  {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir + "/" + sub); it != fs::recursive_directory_iterator(); ++it)
      out.push_back(it->path().lexically_relative(dir + "/" + sub).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir;
};

// Gives the names in archive order. A failed open becomes a single "open error N" entry, so it
// shows up in the comparison of the test.
std::vector<std::string> libzip_entries(const std::string &path, std::string *firstText = nullptr)
{
  std::vector<std::string> out;
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z)
    return {"open error " + std::to_string(err)};
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++)
    out.push_back(zip_get_name(z, zip_uint64_t(i), 0));
  if (firstText && !out.empty())
    if (zip_file_t *f = zip_fopen_index(z, 0, 0))
    {
      char buf[64];
      const zip_int64_t n = zip_fread(f, buf, sizeof(buf));
      // zip_fread() gives -1 on failure; without the lower bound of 0 that would turn into a huge
      // length.
      firstText->assign(buf, size_t(std::max<zip_int64_t>(n, 0)));
      zip_fclose(f);
    }
  zip_close(z);
  return out;
}
} // namespace

TEST_F(FileJobs, RemoveTreeEmptiesTheFolderAndLeavesLinkTargets)
{
  write("t/a.txt");
  write("t/sub/deeper/b.txt");
  write("outside/keep.txt");
  fs::create_directory_symlink(dir + "/outside", dir + "/t/sub/to_outside");
  fs::create_symlink(dir + "/outside/keep.txt", dir + "/t/file_link");
  fs::create_directory_symlink(dir + "/outside", dir + "/root_link");
  EXPECT_EQ(run("j.removeTree(" + q("t") + ", @() ::record(\"done\"))\nj.removeTree(" + q("root_link") +
                ", @() ::record(\"link\"))\nj.removeTree(\"\", @() ::record(\"empty\"))\nreturn null"),
    "null");
  ASSERT_TRUE(waitRecorded(2));
  // Two reports are expected from three calls. The pause and the second pumping give a wrong
  // report for the empty path time to show up.
  usleep(200000);
  while (cb_queue.act())
    ;
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"done", "link"}));
  // The folder itself stays and only its content goes.
  EXPECT_TRUE(fs::is_directory(dir + "/t"));
  EXPECT_TRUE(tree("t").empty());
  // This content could be reached in two ways, through t/sub/to_outside inside a tree and through
  // root_link as the tree itself; neither may be followed.
  EXPECT_EQ(tree("outside"), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileJobs, RemoveEmptySubfoldersKeepsFilledOnesAndLinks)
{
  // Only c is empty at first. b and then a become empty once their sub-folder is gone, so the
  // whole chain has to go.
  fs::create_directories(dir + "/t/a/b/c");
  write("t/d/file");
  fs::create_directories(dir + "/outside/empty");
  fs::create_directory_symlink(dir + "/outside/empty", dir + "/t/e");
  EXPECT_EQ(run("j.removeEmptySubfolders(" + q("t") + ", @() ::record(\"done\"))\nreturn null"), "null");
  ASSERT_TRUE(waitRecorded(1));
  // d stays for its file, and e stays because it is a link, even though the folder it points to is
  // empty.
  EXPECT_EQ(tree("t"), (std::vector<std::string>{"d", "d/file", "e"}));
  EXPECT_TRUE(fs::is_directory(dir + "/outside/empty"));
}

TEST_F(FileJobs, ZipFolderArchivesReadBack)
{
  write("src/x.txt", "hello");
  write("src/sub/y.txt", "why");
  write("secret.txt", "outside");
  fs::create_symlink(dir + "/secret.txt", dir + "/src/link.txt");
  fs::create_directories(dir + "/empty");
  // A file where the third call needs a folder, so that plain_file/below.zip can't be created.
  write("plain_file");
  LogCapture log;
  EXPECT_EQ(run("j.zipFolder(" + q("src") + ", " + q("out.zip") + ", @(ok) ::record($\"src {ok}\"))\n"
                "j.zipFolder(" + q("empty") + ", " + q("empty.zip") + ", @(ok) ::record($\"empty {ok}\"))\n"
                "j.zipFolder(" + q("src") + ", " + q("plain_file/below.zip") + ", @(ok) ::record($\"below {ok}\"))\n"
                "j.zipFolder(" + q("missing") + ", " + q("m.zip") + ", @(ok) ::record($\"missing {ok}\"))\n"
                "return null"),
    "null");
  // Four calls but three reports: for the missing folder a log line is expected and no call of the
  // function.
  ASSERT_TRUE(waitRecorded(3));
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"below false", "empty false", "src true"}));
  EXPECT_EQ(log.count("doesn't exist, nothing to zip"), 1);
  // This line is expected for link.txt, the only link in src.
  EXPECT_EQ(log.count("left out of out.zip"), 1);
  std::string first;
  // The names are relative to src. sub/y.txt comes first in the archive, which is why the first
  // text is "why" and not "hello".
  EXPECT_EQ(libzip_entries(dir + "/out.zip", &first), (std::vector<std::string>{"sub/y.txt", "x.txt"}));
  EXPECT_EQ(first, "why");
  // testzip() gives None when every entry matches its checksum. The printed line is the sorted
  // names, a space and the text of x.txt.
  const std::string py = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None;"
                         " print(','.join(sorted(z.namelist())), z.read('x.txt').decode())\" " + dir + "/out.zip";
  FILE *p = popen(py.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "sub/y.txt,x.txt hello\n");
  EXPECT_FALSE(fs::exists(dir + "/empty.zip"));
}

TEST_F(FileJobs, LogCleanupByAgeCountAndSize)
{
  const int64_t now = int64_t(time(nullptr));
  struct Case
  {
    const char *what;
    // A limit of zero or less is expected to be off, as in the last case with -1 and -5.
    int32_t age, count, sizeMb;
    std::vector<std::string> kept; // of f00 (newest) .. f14 (oldest, 14 days), big.log and link.log
  } cases[] = {
    {"30 days, 10 files, 100 MiB over small files", 30, 10, 100,
      {"big.log", "f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08"}},
    {"age only: older than 7 days go", 7, 0, 0, {"big.log", "f00", "f01", "f02", "f03", "f04", "f05", "f06"}},
    {"size only", 0, 0, 1,
      {"f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11", "f12", "f13", "f14", "link.log"}},
    {"count only", 0, 3, 0, {"big.log", "f00", "f01"}},
    {"negative numbers are no limits", -1, -5, 2,
      {"big.log", "f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11", "f12", "f13", "f14",
        "link.log"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The clean-up deletes files, so each case builds the folder anew.
    fs::remove_all(dir + "/logs");
    for (int i = 0; i < 15; i++)
    {
      char name[16];
      snprintf(name, sizeof(name), "logs/f%02d", i);
      write(name);
      // f00 is 60 seconds old and each next file a day older. With a limit of 7 days f06, at 6
      // days and 60 seconds, stays, while f07, at 7 days and 60 seconds, goes.
      ZvFs::setFileTime(ZvPath((dir + "/" + name).c_str()), now - i * 86400 - 60);
    }
    // At 1.5 MiB this is over the limit of 1 in "size only" and under the 2 of the last case.
    // Being the newest file it also takes the first place in a count: a limit of 3 keeps big.log,
    // f00 and f01.
    write("logs/big.log", std::string(1536 * 1024, 'b'));
    ZvFs::setFileTime(ZvPath((dir + "/logs/big.log").c_str()), now - 30);
    write("target.txt");
    ZvFs::setFileTime(ZvPath((dir + "/target.txt").c_str()), now - 100 * 86400);
    fs::create_symlink(dir + "/target.txt", dir + "/logs/link.log");
    // The link is as old as its target (100 days): removing it removes the link, never the target.
    LogCleanupRule rule;
    rule.folder = ZvPath((dir + "/logs").c_str());
    rule.maxAgeDays = c.age;
    rule.maxCount = c.count;
    rule.maxSizeMb = c.sizeMb;
    // Gets the same now that the file times were made from, so the 60-second margins don't depend
    // on how long the test runs.
    clean_logs(rule, now, &never_stop, nullptr);
    std::vector<std::string> kept = tree("logs");
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(fs::exists(dir + "/target.txt"));
  }
}

TEST_F(FileJobs, LogCleanupRulesFromScripts)
{
  // Of these nine entries three are expected to become rules. The others have no folder, no limit
  // above zero, or are no array at all.
  SqModules &m = useMemory({{"main", "return [[\"/a\", 1, 2, 3], [\"/b\"], [\"\", 1, 1, 1], [\"/c\", 0, 0, 0], 5,"
                                     " [\"/d\", \"x\", 2.9, null], [null, 1], [7, 1], []]"}});
  (void)m;
  Sqbind::Object rules;
  std::string err;
  ASSERT_TRUE(require("main", rules, err)) << err;
  const std::vector<LogCleanupRule> read = read_log_cleanup_rules(rules);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].folder.str(), "/a");
  EXPECT_EQ(std::vector<int32_t>({read[0].maxAgeDays, read[0].maxCount, read[0].maxSizeMb}), std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(read[1].folder.str(), "/d");
  // From the entry with "x", 2.9 and null: the text and the null read as 0 and 2.9 is cut to 2.
  // One limit is left, so the rule stays.
  EXPECT_EQ(std::vector<int32_t>({read[1].maxAgeDays, read[1].maxCount, read[1].maxSizeMb}), std::vector<int32_t>({0, 2, 0}));
  // A number in the folder's place is taken as its text.
  EXPECT_EQ(read[2].folder.str(), "7");

  // Through the job: the rule's folder is cleaned in the background; a folder that is a link is left alone.
  for (int i = 0; i < 4; i++)
    write("logs/f" + std::to_string(i));
  write("other/f");
  fs::create_directory_symlink(dir + "/other", dir + "/linked");
  LogCapture log;
  // 5 and {} are no lists of rules; the script has to get past both calls and still return null.
  EXPECT_EQ(run("j.cleanupLogs([[" + q("logs") + ", 0, 1, 0], [" + q("linked") + ", 0, 1, 0]])\nj.cleanupLogs(5)\n"
                "j.cleanupLogs({})\nreturn null"),
    "null");
  // cleanupLogs() takes no function to report to, so the test watches the disk and the log
  // instead. A count of 1 leaves one of the four files.
  EXPECT_TRUE(waitFor([&] { return tree("logs").size() == 1 && log.count("is a symbolic link, left alone") == 1; }));
  EXPECT_EQ(tree("other"), std::vector<std::string>{"f"});
}
