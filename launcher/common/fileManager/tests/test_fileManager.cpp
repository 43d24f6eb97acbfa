/*
 * Tests the file manager through its public calls, on small archives and folders built in a
 * temporary directory for each test. A static hook stands in for the dialogs, recording what was
 * asked and returning a preset answer, so no display is needed. Most outcomes are judged by three
 * things together: the call's result, the bytes found under a mounted name, and the captured log
 * lines. Log texts are therefore part of what is pinned here, and rewording one in the file
 * manager means changing it here too.
 */
#include "zipFixture.h"
#include <fileManager.h>
#include <zipSign.h>
#include <zipSignWriter.h>
#include <debug/tmv_logCapture.h>
#include <zovix2/zv_str.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
// "<null>" stands for a name that is not mounted, which keeps it apart from a mounted empty file,
// whose result is "".
std::string read_all(MemGeneralLoadCB *s) { return s ? std::string(s->data(), size_t(s->size())) : "<null>"; }

// The hook is a plain function pointer and can carry no state, so the preset answer and the record
// of questions are static. They outlive a test, which is why the fixture resets them.
struct Dialogs
{
  static inline int answer = FileManager::RESPONSE_NO;
  static inline std::vector<FileManager::Dialog> asked;
  static inline std::string lastText;
  static int hook(FileManager::Dialog kind, const char *text)
  {
    asked.push_back(kind);
    lastText = text;
    return answer;
  }
};

// Signs the archive file with the key pair these tests' checks are built with.
bool sign_zip(const std::string &file) { return zipsign_sign(ZvPath(file), ZvPath(ZIPSIGN_TEST_PRIVATE_KEY)); }

// Gives each test an empty directory of its own and puts the dialog hook in place with No as the
// answer, so a test that expects a mount after a question must set Yes itself.
struct FileManagerTest : testing::Test
{
  void SetUp() override
  {
    // mkdtemp writes the generated name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/fmtestXXXXXX";
    dir = mkdtemp(tmpl);
    FileManager::dialogHook = Dialogs::hook;
    Dialogs::asked.clear();
    Dialogs::answer = FileManager::RESPONSE_NO;
  }
  void TearDown() override
  {
    // The hook is static too: left set, it would go on answering for tests that run later in the
    // same process.
    FileManager::dialogHook = nullptr;
    ZvFs::removeTree(dir, false);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  // A failed write is recorded but does not stop the test; the path is returned either way.
  std::string zip(const std::string &name, const std::vector<ZipEntry> &entries)
  {
    EXPECT_TRUE(write_zip(path(name), entries));
    return path(name);
  }
  std::string raw(const std::string &name, const std::string &bytes)
  {
    EXPECT_TRUE(ZvFs::saveFile(path(name), zv::string(bytes)));
    return path(name);
  }
  std::string dir;
};
} // namespace

// The archive mount cases, each on a fresh file manager: what is mounted, under which names, and what is logged.
TEST_F(FileManagerTest, ArchiveMountTable)
{
  const std::vector<ZipEntry> app = {
    {"settings.blk", "size:ip2=800,600", true}, {"main.html", "<html/>"}, {"img/", "", false, true}, {"empty.txt", ""}};
  const std::string good = zip("good.zip", app);
  const std::string other = zip("other.zip", {{"main.html", "later"}, {"script.nut", "return 1", true}});
  const std::string none = raw("none.zip", empty_zip());
  const std::string garbage = raw("garbage.zip", "this is not an archive at all, just text");
  zv::bytes whole;
  ZvFs::loadFile(good, whole);
  // A zip's central directory stands at its end, so the first half of the file has lost it and
  // cannot be opened as an archive.
  const std::string truncated = raw("cut.zip", std::string(whole.data(), whole.size() / 2));

  // One row is a sequence of mounts on one file manager, followed by the lookups expected
  // afterwards. ok means that every mount in the row succeeded, and a null logged means that no
  // log line is checked.
  struct Case
  {
    const char *what;
    std::vector<std::pair<const char *, std::string>> mounts; // mount name, archive
    FileManager::SignatureCheck check;
    bool checkSigns;
    bool ok;
    std::vector<std::pair<const char *, const char *>> files; // name, content ("<null>": not mounted)
    const char *logged;
  };
  // The archives here are unsigned, so the rows differ in whether that matters: SIGN_CHECK_NONE or
  // a manager with checks off mounts them, while SIGN_CHECK_ASK with checks on refuses them. The
  // directory entry "img/" is found as "img" with no bytes. Only the exact mount name ".links" is
  // refused; ".linksX" merely starts the same way and is mounted.
  const Case cases[] = {
    {"root mount", {{"", good}}, FileManager::SIGN_CHECK_NONE, true, true,
      {{"settings.blk", "size:ip2=800,600"}, {"main.html", "<html/>"}, {"img", ""}, {"empty.txt", ""}},
      "Mounted settings.blk"},
    {"mount name", {{"ui", good}}, FileManager::SIGN_CHECK_NONE, true, true,
      {{"ui/main.html", "<html/>"}, {"main.html", "<null>"}}, "Mounted ui/main.html"},
    {"later mount wins", {{"", good}, {"", other}}, FileManager::SIGN_CHECK_NONE, true, true,
      {{"main.html", "later"}, {"script.nut", "return 1"}}, nullptr},
    {"no entries", {{"", none}}, FileManager::SIGN_CHECK_NONE, true, true, {}, "Mounting"},
    {"checks off", {{"", good}}, FileManager::SIGN_CHECK_ASK, false, true, {{"main.html", "<html/>"}}, nullptr},
    {"bad signature", {{"", good}}, FileManager::SIGN_CHECK_ASK, true, false, {{"main.html", "<null>"}},
      "Not mounting"},
    {"missing file", {{"", path("nothere.zip")}}, FileManager::SIGN_CHECK_NONE, true, false, {}, "doesn't exist"},
    {"not an archive", {{"", garbage}}, FileManager::SIGN_CHECK_NONE, true, false, {}, "Couldn't open"},
    {"truncated", {{"", truncated}}, FileManager::SIGN_CHECK_NONE, true, false, {}, "Couldn't open"},
    {"reserved name", {{".links", good}}, FileManager::SIGN_CHECK_NONE, true, false, {}, nullptr},
    {"longer name", {{".linksX", good}}, FileManager::SIGN_CHECK_NONE, true, true, {{".linksX/main.html", "<html/>"}},
      nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LogCapture log;
    FileManager fm(c.checkSigns, true);
    bool ok = true;
    // The call stands before && ok so that later mounts still run after one has failed.
    for (const auto &m : c.mounts)
      ok = fm.addZip(m.first, ZvPath(m.second), c.check) && ok;
    EXPECT_EQ(ok, c.ok);
    for (const auto &f : c.files)
      EXPECT_EQ(read_all(fm.getFileHandle(f.first)), f.second) << f.first;
    if (c.logged)
    {
      EXPECT_GT(log.count(c.logged), 0) << c.logged;
    }
    // askOnBadSignature is left at false in this table, so even the bad signature is refused
    // without a question.
    EXPECT_TRUE(Dialogs::asked.empty());
    // A refused mount must leave nothing behind. The check is limited to rows with one mount,
    // since in a longer row an earlier mount could rightly have left files.
    if (!c.ok && c.mounts.size() == 1)
    {
      EXPECT_EQ(fm.fileCount(), 0u);
    }
  }
}

TEST_F(FileManagerTest, ArchiveBesideTheExecutableWithAValidSignature)
{
  // A relative archive is taken from the executable's folder; a valid signature mounts without a dialog.
  const std::string name = "fm_beside_" + std::to_string(getpid()) + ".zip";
  // The process id in the name keeps test runs that share the executable's folder from overwriting
  // each other's archive.
  const ZvPath beside = ZvPath::combine(ZvFs::getCurrentExePath().base(), name);
  ASSERT_TRUE(write_zip(beside.str(), {{"settings.blk", "a:i=1"}}));
  ASSERT_TRUE(sign_zip(beside.str()));
  FileManager fm(true, false);
  // With checks on and askOnBadSignature off, a bad signature would be refused, so success here
  // shows that the signature was accepted.
  EXPECT_TRUE(fm.addZip("", ZvPath(name), FileManager::SIGN_CHECK_ASK));
  EXPECT_EQ(read_all(fm.getFileHandle("settings.blk")), "a:i=1");
  EXPECT_TRUE(Dialogs::asked.empty());
  // This file lies outside the fixture's directory, so TearDown would not remove it.
  ZvFs::removeFile(beside);
}

// Under the developer option a bad signature is offered in the dialog; each answer and its line.
TEST_F(FileManagerTest, BadSignatureDialogUnderDeveloperMode)
{
  // Delete removes the file only under SIGN_CHECK_ASK_DELETE; the same answer under SIGN_CHECK_ASK
  // is a plain refusal and the file stays. The -4 row stands for an answer that is neither Yes, No
  // nor Delete, which must also refuse and keep the file.
  struct Case
  {
    FileManager::SignatureCheck check;
    int answer;
    bool mounted;
    bool fileStays;
    FileManager::Dialog kind;
    const char *line;
  } cases[] = {
    {FileManager::SIGN_CHECK_ASK, FileManager::RESPONSE_YES, true, true, FileManager::Dialog::MOUNT_ZIP,
      "User chose to mount"},
    {FileManager::SIGN_CHECK_ASK, FileManager::RESPONSE_NO, false, true, FileManager::Dialog::MOUNT_ZIP,
      "User chose to do not mount"},
    {FileManager::SIGN_CHECK_ASK, FileManager::RESPONSE_DELETE, false, true, FileManager::Dialog::MOUNT_ZIP,
      "User chose to do not mount"},
    {FileManager::SIGN_CHECK_ASK_DELETE, FileManager::RESPONSE_DELETE, false, false,
      FileManager::Dialog::MOUNT_ZIP_DELETE, "User chose to delete"},
    {FileManager::SIGN_CHECK_ASK_DELETE, -4, false, true, FileManager::Dialog::MOUNT_ZIP_DELETE,
      "User chose to do not mount"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.line);
    // Written anew for each row, because the Delete row removes it from disk.
    const std::string file = zip("plugin.zip", {{"a.txt", "A"}});
    Dialogs::asked.clear();
    Dialogs::answer = c.answer;
    LogCapture log;
    FileManager fm(true, false);
    fm.askOnBadSignature = true;
    EXPECT_EQ(fm.addZip("p", ZvPath(file), c.check), c.mounted);
    EXPECT_EQ(read_all(fm.getFileHandle("p/a.txt")), c.mounted ? "A" : "<null>");
    // An assertion that stops the test, since the next line reads the first element.
    ASSERT_EQ(Dialogs::asked.size(), 1u);
    EXPECT_EQ(Dialogs::asked[0], c.kind);
    // The text names the archive twice: first by its full path, then in the closing question by
    // its file name alone.
    EXPECT_NE(Dialogs::lastText.find("You are going to use unsigned plugin \n" + file + ".\n"), std::string::npos);
    EXPECT_NE(Dialogs::lastText.find("Are you really want to use plugin.zip?"), std::string::npos);
    EXPECT_EQ(Dialogs::lastText.find("choose Delete") != std::string::npos,
      c.check == FileManager::SIGN_CHECK_ASK_DELETE);
    EXPECT_EQ(log.count(c.line), 1);
    EXPECT_EQ(ZvFs::fileExists(file), c.fileStays);
  }
}

TEST_F(FileManagerTest, InMemoryArchives)
{
  // The archive is also on disk as mem.zip, which is signed further down.
  const zv::bytes bytes = zip_bytes(path("mem.zip"), {{"script.nut", "return 2", true}, {"b/c.txt", "C"}});
  ASSERT_FALSE(bytes.empty());
  {
    FileManager fm(true, true);
    ZvPathSet names;
    EXPECT_TRUE(fm.addZipBuf("plug", bytes, names, false));
    // The names handed back carry the mount name, so they can be passed to getFileHandle as they
    // are.
    EXPECT_EQ(names, (ZvPathSet{ZvPath("plug/b/c.txt"), ZvPath("plug/script.nut")}));
    EXPECT_EQ(read_all(fm.getFileHandle("plug/script.nut")), "return 2");
  }
  {
    // A failed signature refuses the bytes with no dialog and no line of the file manager's own.
    FileManager fm(true, true);
    // Switched on to show that the developer option opens no dialog for archives in memory.
    fm.askOnBadSignature = true;
    LogCapture log;
    EXPECT_FALSE(fm.addZipBuf("", bytes, true));
    EXPECT_EQ(fm.fileCount(), 0u);
    EXPECT_TRUE(Dialogs::asked.empty());
    for (const auto &l : log.lines())
      EXPECT_EQ(l.text, "Couldn't verify .zip: sign too short");
    // The loop above would also pass on an empty log; the count makes it exactly one line, the one
    // from the signature check.
    EXPECT_EQ(log.lines().size(), 1u);
    ASSERT_TRUE(sign_zip(path("mem.zip")));
    // Signing changed the file and not the bytes already in memory, so the signed archive is read
    // back. The manager that refused the unsigned bytes then accepts these.
    zv::bytes signedBytes;
    ASSERT_TRUE(ZvFs::loadFile(path("mem.zip"), signedBytes));
    EXPECT_TRUE(fm.addZipBuf("", signedBytes, true));
  }
  {
    FileManager fm(true, true);
    LogCapture log;
    // Empty data, the reserved name and a null mount name are each refused without a log line,
    // unlike data that cannot be opened as an archive, below.
    EXPECT_FALSE(fm.addZipBuf("", zv::bytes(), false));
    EXPECT_FALSE(fm.addZipBuf(".links", bytes, false));
    EXPECT_FALSE(fm.addZipBuf(nullptr, bytes, false));
    EXPECT_EQ(log.lines().size(), 0u);
    // Starts with the zip local header signature but has no central directory, so libzip reports
    // it as not an archive.
    const std::string junk = "PK\x03\x04 and then nothing that holds together";
    EXPECT_FALSE(fm.addZipBuf("", zv::bytes(junk.begin(), junk.end()), false));
    EXPECT_EQ(log.count("Couldn't open in-memory " + std::to_string(junk.size()) + " bytes size .zip file, error "
                        + std::to_string(ZIP_ER_NOZIP) + " (Not a zip archive)"), 1);
  }
}

TEST_F(FileManagerTest, SizeLimitsSkipEntriesBeforeReadingThem)
{
  // The order of the entries matters. With limits of 80 and 100, a (100) fails the entry limit, b
  // (50) is mounted, c (60) would make 110, and d (2) makes 52. That d still fits shows that
  // skipped entries take no room and that the mount goes on after them.
  const std::string file = zip("big.zip", {{"a", std::string(100, 'a')}, {"b", std::string(50, 'b'), true},
                                            {"c", std::string(60, 'c')}, {"d", "dd"}});
  FileManager fm(false, true);
  fm.maxEntrySize = 80;
  fm.maxTotalSize = 100;
  LogCapture log;
  // Skipped entries do not make the mount fail.
  EXPECT_TRUE(fm.addZip("", ZvPath(file), FileManager::SIGN_CHECK_NONE));
  EXPECT_EQ(log.count("Couldn't read a from .zip"), 1); // above the entry limit
  EXPECT_EQ(read_all(fm.getFileHandle("b")), std::string(50, 'b'));
  EXPECT_EQ(log.count("Couldn't read c from .zip"), 1); // 50 + 60 would pass the total
  EXPECT_EQ(read_all(fm.getFileHandle("d")), "dd");
}

TEST_F(FileManagerTest, FoldersAskFirstUnlessTrusted)
{
  ZvFs::createTree(ZvPath(path("data/sub")));
  ZvFs::saveFile(ZvPath(path("data/settings.blk")), zv::string("x:i=1"));
  ZvFs::saveFile(ZvPath(path("data/sub/page.html")), zv::string("<p/>"));
  // An empty file must be mounted as a stream with no bytes, not left out.
  ZvFs::saveFile(ZvPath(path("data/zero")), zv::string());
  {
    FileManager fm(true, false);
    LogCapture log;
    EXPECT_FALSE(fm.addFolder("", ZvPath(path("data")))); // declined
    EXPECT_EQ(fm.fileCount(), 0u);
    ASSERT_EQ(Dialogs::asked.size(), 1u);
    EXPECT_EQ(Dialogs::asked[0], FileManager::Dialog::MOUNT_FOLDER);
    EXPECT_EQ(Dialogs::lastText, "You are going to include some external files from folder\n" + path("data") +
                                   ".\nThis is developer only feature and must be used with great care!\nInclude "
                                   "these files only if you know their source and purpose.\n\nAre you really want "
                                   "to include external files?");
    // The earlier refusal is not remembered: the same manager asks about the same folder again and
    // now gets Yes.
    Dialogs::answer = FileManager::RESPONSE_YES;
    EXPECT_TRUE(fm.addFolder("dev", ZvPath(path("data"))));
    EXPECT_EQ(read_all(fm.getFileHandle("dev/sub/page.html")), "<p/>");
    EXPECT_EQ(read_all(fm.getFileHandle("dev/zero")), "");
    EXPECT_EQ(log.count("Mounted dev/settings.blk"), 1);
    // The preset answer is Yes by now, so this refusal and the one for ".links" below cannot come
    // from the dialog.
    EXPECT_FALSE(fm.addFolder("", ZvPath(path("missing"))));
    EXPECT_EQ(log.count("Couldn't mount folder " + path("missing") + ", it doesn't exist"), 1);
    EXPECT_FALSE(fm.addFolder(".links", ZvPath(path("data"))));
  }
  {
    // A relative folder is taken from the working folder; trusted folders are not asked about.
    Dialogs::asked.clear();
    char cwd[512];
    // The working folder belongs to the whole process, so it is saved here and restored right
    // after the mount; otherwise later tests would start in a directory that TearDown has removed.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    FileManager fm(true, true);
    EXPECT_TRUE(fm.addFolder("", ZvPath("data")));
    EXPECT_EQ(chdir(cwd), 0);
    // Read after the working folder was changed back, which works because the bytes were copied
    // into memory at the mount.
    EXPECT_EQ(read_all(fm.getFileHandle("settings.blk")), "x:i=1");
    EXPECT_TRUE(Dialogs::asked.empty());
  }
}

TEST_F(FileManagerTest, LookupsHashLinksAndTheUnusedReport)
{
  const std::string file =
    zip("app.zip", {{"script.nut", "print(1)"}, {"unused.txt", "u"}, {"read.txt", "r"}, {"linked.nut", "l"}});
  // Declared outside the scope of the file manager, so that it still captures what the destructor
  // logs.
  LogCapture log;
  {
    FileManager fm(false, true);
    ASSERT_TRUE(fm.addZip("", ZvPath(file), FileManager::SIGN_CHECK_ASK));
    MemGeneralLoadCB *a = fm.getFileHandle("read.txt");
    char c;
    // Moves the read position to 1, so that the next lookup can be seen to return the same stream
    // with its position back at 0.
    a->read(&c, 1);
    EXPECT_EQ(a->tell(), 1);
    EXPECT_EQ(fm.getFileHandle(ZvPath("read.txt")), a);
    EXPECT_EQ(a->tell(), 0);
    EXPECT_EQ(fm.getFileHandle(""), nullptr);
    EXPECT_EQ(fm.getFileHandle((const char *)nullptr), nullptr);

    const ZvPath link = fm.createHashLink(ZvPath("script.nut"));
    // The digest covers the 8 bytes of "print(1)", and the link keeps the file's name in front of
    // it.
    EXPECT_EQ(link.str(), ".links/script.nut." + ZvStr::sha1String("print(1)", 8));
    EXPECT_EQ(fm.getFileHandle(link), fm.getFileHandle("script.nut"));
    EXPECT_EQ(fm.createHashLink(ZvPath("script.nut")), link); // kept: the same name, logged once
    EXPECT_EQ(log.count(link.str() + " link to script.nut"), 1);
    // Linked but never read: this file must stay out of the unused report on the strength of its
    // link alone.
    fm.createHashLink(ZvPath("linked.nut"));
    EXPECT_TRUE(fm.createHashLink(ZvPath("nothere.nut")).empty());
    // Four files and two links make 6; neither the repeated link nor the one to a missing file
    // adds a name.
    EXPECT_EQ(fm.fileCount(), 6u);
    // Drops the lines logged so far, so what is looked at below comes from the destructor, which
    // runs at the end of this scope.
    log.clear();
  }
  // Files neither read nor linked are reported in name order; links never are.
  std::vector<std::string> unused;
  for (const auto &l : log.lines())
    if (l.text.find("Unused file") != std::string::npos)
      unused.push_back(l.text);
  // Of the four files, read.txt was read, script.nut was linked and looked up, and linked.nut was
  // linked, which leaves unused.txt.
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_NE(unused[0].find("Unused file unused.txt"), std::string::npos);

  log.clear();
  {
    FileManager fm(false, true);
    ASSERT_TRUE(fm.addZip("", ZvPath(file), FileManager::SIGN_CHECK_NONE));
    fm.clear();
    EXPECT_EQ(fm.getFileHandle("script.nut"), nullptr);
    EXPECT_EQ(fm.fileCount(), 0u);
    // Whatever clear() itself logged is dropped, so the check below covers just the destructor of
    // a manager that has nothing left to report.
    log.clear();
  }
  EXPECT_EQ(log.count("Unused file"), 0);
}

// Plug-in mounts come from worker threads while the main thread reads the space.
TEST_F(FileManagerTest, MountsOnWorkersBesideLookups)
{
  const zv::bytes bytes = zip_bytes(path("p.zip"), {{"a.nut", "A", true}, {"b.nut", "B"}});
  FileManager fm(false, true);
  // Mounted before the workers start, so the lookups of a.nut below find it from the first pass.
  ASSERT_TRUE(fm.addZipBuf("", bytes, false));
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; t++)
    workers.emplace_back([&, t] {
      // Each worker mounts the same two names 40 times over, so the rounds after the first replace
      // files and add no new names.
      for (int i = 0; i < 40; i++)
        fm.addZipBuf(("plug" + std::to_string(t)).c_str(), bytes, false);
    });
  int seen = 0;
  while (!done)
  {
    // The workers mount only under plug0, plug1 and plug2, so a.nut is not replaced while its
    // stream is used here.
    if (MemGeneralLoadCB *s = fm.getFileHandle("a.nut"))
      seen += s->size();
    fm.createHashLink(ZvPath("b.nut"));
    // Waits for 9 names: 2 from the first mount, 3 workers with 2 files each, and 1 link, since
    // repeated links to b.nut share a name. As a.nut is one byte long, seen > 100 also demands at
    // least 101 successful lookups.
    done = fm.fileCount() >= 2 + 3 * 2 + 1 && seen > 100;
  }
  // The workers use bytes and fm by reference, so they must be joined before either goes out of
  // scope.
  for (std::thread &w : workers)
    w.join();
  EXPECT_EQ(read_all(fm.getFileHandle("plug2/b.nut")), "B");
}
