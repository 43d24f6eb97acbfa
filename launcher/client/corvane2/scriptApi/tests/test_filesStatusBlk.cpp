/*
 * Checks the files-status record that is kept as content/<project>.blk in a game's folder, and the
 * BufWriter used to write its values. Most tests hand save_files_status_blk a fake view with a
 * chosen file list and compare the file on disk with text built by block(); others read it back
 * with the DataBlock parser. The saver takes over the view and frees it on success and on failure,
 * which the fake counts. It writes to a temporary file first, so the failure tests check that the
 * earlier record is unchanged and that no temporary is left behind.
 */
#include "bufWriter.h"
#include "fakeZvp.h"
#include "filesStatusBlk.h"
#include "testKit/sampleGame.h"
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_dataBlock.h>
#include <gtest/gtest.h>
#include <zovix2/zv_fs.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
// Owns a fresh folder under /tmp and deletes it with all its contents at the end of the scope,
// also when an assertion leaves the test early.
struct TempFolder
{
  std::string path;
  TempFolder()
  {
    // mkdtemp replaces the trailing six 'X' characters.
    std::string tmpl = "/tmp/filesStatus" + std::string(6, 'X');
    // mkdtemp edits the buffer in place and returns a pointer into it, so the name is copied
    // before tmpl goes away.
    path = mkdtemp(tmpl.data());
  }
  ~TempFolder() { ZvFs::removeTree(ZvPath(path), false); }
};

// A file that cannot be opened gives an empty string, just like an empty file. Where the
// difference matters, the test has to ask exists() as well.
std::string read_all(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::string &path, const std::string &text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// stat follows links, so a link whose target is gone counts as not existing.
bool exists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder)
{
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The file's bytes written out by hand, one block per listed file.
std::string block(const std::string &escPath, const std::string &size, const std::string &status,
  const std::vector<std::string> &escTags = {})
{
  // Size and status are passed as text, so that a case can state the exact digits expected, such
  // as 4294967295 for a status of -1. Paths and tags have to be escaped by the caller. Without
  // tags the whole tags block is left out.
  std::string s = "file{\n  path:t=\"" + escPath + "\"\n  size:i64=" + size + "\n  status:i=" + status + "\n";
  if (!escTags.empty())
  {
    s += "  tags{\n";
    for (const auto &t : escTags)
      s += "    tag:t=\"" + t + "\"\n";
    s += "  }\n";
  }
  return s + "}\n";
}
} // namespace

TEST(FilesStatusBlk, PathIsContentFolderProjectNameAndBlkExtension)
{
  // Only the last extension is replaced: "demo.zvp" becomes demo.blk, but "demo.tar.gz" becomes
  // demo.tar.blk. A slash at the end of the folder is not doubled.
  struct Case
  {
    const char *folder, *project, *expected;
  } cases[] = {
    {"/games/demo", "demo", "/games/demo/content/demo.blk"},
    {"/games/demo/", "demo", "/games/demo/content/demo.blk"},
    {"/games/demo", "demo.zvp", "/games/demo/content/demo.blk"},
    {"/games/demo", "demo.tar.gz", "/games/demo/content/demo.tar.blk"},
    {"/games/игра", "проект", "/games/игра/content/проект.blk"},
  };
  for (const auto &c : cases)
  {
    ZvPath out;
    ASSERT_TRUE(files_status_blk_path(ZvPath(c.folder), c.project, out)) << c.project;
    EXPECT_EQ(out.str(), c.expected) << c.project;
  }
}

TEST(FilesStatusBlk, NamesThatAreNoSinglePathComponentAreRefused)
{
  // Besides separators and dot names, a leading tilde, an empty name and null are refused. The
  // output path must keep its old value then.
  const char *bad[] = {"", ".", "..", "a/b", "a\\b", "../demo", "/etc/passwd", "~x", nullptr};
  for (const char *name : bad)
  {
    ZvPath out("untouched");
    EXPECT_FALSE(files_status_blk_path(ZvPath("/games/demo"), name, out)) << (name ? name : "(null)");
    EXPECT_EQ(out.str(), "untouched");
  }
}

TEST(FilesStatusBlk, BytesOfEveryFieldWithEscapesAndZipEntriesLeftOut)
{
  TempFolder tmp;
  FakeZvp zvp;
  // The number after the tags marks a file that lies inside a zip. The entries with 0 and 3 are
  // left out, so 0 already counts as such a mark.
  zvp.files = {
    {"plain/file.bin", 0, IZovix2ZvpFile::STATUS_COMPLETE},
    {"q\"uote~tilde\ttab\rcr\nlf", -5, IZovix2ZvpFile::STATUS_BROKEN, {"a\"b", "~", "x\ty"}},
    {"inside/zip.txt", 10, IZovix2ZvpFile::STATUS_COMPLETE, {"t"}, 0},
    {"юникод/文件.dat", INT64_MAX, IZovix2ZvpFile::STATUS_SKIPPED, {"пак"}},
    {"min", INT64_MIN, -1},
    {"second/zip", 1, 0, {}, 3},
    {"", 1234567890123, IZovix2ZvpFile::STATUS_UNKNOWN, {""}},
  };
  ASSERT_TRUE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
  EXPECT_EQ(zvp.freed, 1);
  // The tilde is the escape character and is itself doubled, while UTF-8 bytes pass unchanged.
  // Sizes keep the full signed 64-bit range, but the status is written as unsigned 32-bit, so -1
  // becomes 4294967295. An empty path and an empty tag are still written.
  const std::string expected = block("plain/file.bin", "0", "1") +
                               block("q~\"uote~~tilde~ttab~rcr~nlf", "-5", "3", {"a~\"b", "~~", "x~ty"}) +
                               block("юникод/文件.dat", "9223372036854775807", "2", {"пак"}) +
                               block("min", "-9223372036854775808", "4294967295") +
                               block("", "1234567890123", "0", {""});
  EXPECT_EQ(read_all(tmp.path + "/content/demo.blk"), expected);
  EXPECT_FALSE(exists(tmp.path + "/content/demo.blk.tmp"));
}

TEST(FilesStatusBlk, DataBlockParserGivesBackEveryPathAndTag)
{
  TempFolder tmp;
  FakeZvp zvp;
  zvp.files = {
    {"a \"quoted\" name", 7, 1, {"base", "~tilde~"}},
    {"tab\tand\r\nline", -1, 3},
    {"utf/ÄÖü/€.txt", 123456789012345, 2, {"тег", "a\tb\"c"}},
    {"zipped", 1, 1, {}, 1},
  };
  ASSERT_TRUE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
  const std::string text = read_all(tmp.path + "/content/demo.blk");
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(text.c_str(), int(text.size()), "demo.blk"));
  // The zipped entry is last in the list, so leaving it out does not shift the others and block i
  // still belongs to file i.
  ASSERT_EQ(blk.blockCount(), 3);
  for (int i = 0; i < 3; i++)
  {
    const FakeZvpFile &f = zvp.files[i];
    const DataBlock *b = blk.getBlock(i);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->getBlockName(), "file");
    EXPECT_STREQ(b->getStr("path"), f.path.c_str());
    EXPECT_EQ(b->getInt64("size"), f.size);
    EXPECT_EQ(b->getInt("status"), f.status);
    const DataBlock *tags = b->getBlockByName(b->getNameId("tags"));
    if (f.tags.empty())
    {
      // A file without tags must have no tags block at all, not an empty one.
      EXPECT_EQ(tags, nullptr);
      continue;
    }
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->paramCount(), int(f.tags.size()));
    for (size_t t = 0; t < f.tags.size(); t++)
      EXPECT_STREQ(tags->getStr(int(t)), f.tags[t].c_str());
  }
}

TEST(FilesStatusBlk, RewriteOfShorterListLeavesNoOldBytesAndEmptyListGivesEmptyFile)
{
  TempFolder tmp;
  const std::string file = tmp.path + "/content/demo.blk";
  FakeZvp big;
  // Enough entries to fill the write buffer more than three times, so that buffer ends fall in the
  // middle of entries.
  for (int i = 0; i < 5000; i++)
    big.files.push_back({"folder/file_" + std::to_string(i), i, 1, {"tag" + std::to_string(i % 7)}});
  ASSERT_TRUE(save_files_status_blk(&big, ZvPath(tmp.path), "demo"));
  std::string expected;
  for (const auto &f : big.files)
    expected += block(f.path, std::to_string(f.size), "1", f.tags);
  ASSERT_GT(expected.size(), 3 * BufWriter::BUF_SIZE);
  EXPECT_EQ(read_all(file), expected);

  FakeZvp small;
  small.files = {{"only", 1, 3}};
  ASSERT_TRUE(save_files_status_blk(&small, ZvPath(tmp.path), "demo"));
  EXPECT_EQ(read_all(file), block("only", "1", "3"));

  FakeZvp empty;
  // The only entry is inside a zip, so nothing is left to write. The record must still be replaced
  // by an empty file, or the old entry would remain.
  empty.files = {{"zipped", 1, 1, {}, 0}};
  ASSERT_TRUE(save_files_status_blk(&empty, ZvPath(tmp.path), "demo"));
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(read_all(file), "");
}

TEST(FilesStatusBlk, LogsTimeAndCountsPerStatusInAscendingOrder)
{
  TempFolder tmp;
  FakeZvp zvp;
  // Entry "e" is inside a zip and is not counted, so status 1 has one file and not two. Status 2
  // has no files and gets no line.
  zvp.files = {{"a", 1, 3}, {"b", 1, 1}, {"c", 1, 3}, {"d", 1, 0}, {"e", 1, 1, {}, 2}, {"f", 1, 3}};
  LogCapture cap;
  ASSERT_TRUE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
  std::vector<std::string> lines;
  for (const auto &l : cap.lines())
  {
    EXPECT_EQ(l.level, LOGLEVEL_DEBUG);
    lines.push_back(l.text);
  }
  ASSERT_EQ(lines.size(), 4u);
  const std::string head = tmp.path + "/content/demo.blk saved in ";
  EXPECT_EQ(lines[0].compare(0, head.size(), head), 0) << lines[0];
  const std::string timing = lines[0].substr(head.size());
  // The time has three decimals and a unit: in "0.123ms" the last five characters are "123ms", so
  // the point is the sixth from the end, and 7 characters is the shortest form.
  ASSERT_GE(timing.size(), 7u);
  EXPECT_EQ(timing.substr(timing.size() - 2), "ms");
  EXPECT_EQ(timing[timing.size() - 6], '.');
  EXPECT_EQ(lines[1], "1 files with status 0");
  EXPECT_EQ(lines[2], "1 files with status 1");
  EXPECT_EQ(lines[3], "3 files with status 3");
}

TEST(FilesStatusBlk, NoViewTouchesNothing)
{
  TempFolder tmp;
  LogCapture cap;
  EXPECT_FALSE(save_files_status_blk(nullptr, ZvPath(tmp.path), "demo"));
  EXPECT_EQ(cap.count("Couldn't get .zvp status for project demo"), 1);
  // Without a view the function stops before it creates the content folder.
  EXPECT_FALSE(exists(tmp.path + "/content"));
}

TEST(FilesStatusBlk, ContentThatIsARegularFileGivesNoStatusFileAndKeepsIt)
{
  TempFolder tmp;
  write_all(tmp.path + "/content", "not a folder");
  FakeZvp zvp;
  zvp.files = {{"a", 1, 1}};
  // The content folder cannot be created here because a file has its name. The view is freed all
  // the same, and that file stays as it was.
  EXPECT_FALSE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
  EXPECT_EQ(zvp.freed, 1);
  EXPECT_EQ(read_all(tmp.path + "/content"), "not a folder");
}

TEST(FilesStatusBlk, UnsafeProjectNameWritesNothingOutsideTheFolder)
{
  TempFolder tmp;
  mkdir((tmp.path + "/game").c_str(), 0755);
  // Joined to game/content, "../../escape" would end up as escape.blk next to the game folder,
  // which is what the last check looks for.
  for (const char *name : {"../../escape", "..", "a/b", ""})
  {
    FakeZvp zvp;
    zvp.files = {{"a", 1, 1}};
    EXPECT_FALSE(save_files_status_blk(&zvp, ZvPath(tmp.path + "/game"), name)) << name;
    EXPECT_EQ(zvp.freed, 1);
  }
  EXPECT_FALSE(exists(tmp.path + "/game/content"));
  EXPECT_FALSE(exists(tmp.path + "/escape.blk"));
}

TEST(FilesStatusBlk, FailedWriteKeepsThePreviousFileAndRemovesTheTemporary)
{
  TempFolder tmp;
  const std::string file = tmp.path + "/content/demo.blk";
  FakeZvp first;
  first.files = {{"kept", 42, 1, {"base"}}};
  ASSERT_TRUE(save_files_status_blk(&first, ZvPath(tmp.path), "demo"));
  const std::string good = read_all(file);

  FakeZvp big;
  // Each entry takes at least 56 bytes, so the list comes to more than 1.1 million bytes and is
  // sure to hit the limit below.
  for (int i = 0; i < 20000; i++)
    big.files.push_back({"big/file_" + std::to_string(i), i, 1});

  // Writes past 100 000 bytes fail with EFBIG while the limit stands.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process; ignored, it lets the write return an error instead.
  auto prevSig = signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  lim.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  LogCapture cap;
  const bool saved = save_files_status_blk(&big, ZvPath(tmp.path), "demo");
  // Limit and signal handler are put back before the first check, because a failing check must not
  // leave them in force for other tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prevSig);

  EXPECT_FALSE(saved);
  EXPECT_EQ(big.freed, 1);
  // The message names the record itself and not the temporary file.
  EXPECT_EQ(cap.count(("Couldn't write " + file).c_str()), 1);
  EXPECT_EQ(read_all(file), good);
  EXPECT_EQ(names_in(tmp.path + "/content"), std::vector<std::string>{"demo.blk"});
}

TEST(FilesStatusBlk, FileNameTakenByAFolderKeepsTheFolderAndRemovesTheTemporary)
{
  TempFolder tmp;
  mkdir((tmp.path + "/content").c_str(), 0755);
  // A folder with something in it cannot be replaced by a file, so the save fails at the last
  // step, after the temporary has been written.
  mkdir((tmp.path + "/content/demo.blk").c_str(), 0755);
  write_all(tmp.path + "/content/demo.blk/inner", "x");
  FakeZvp zvp;
  zvp.files = {{"a", 1, 1}};
  LogCapture cap;
  EXPECT_FALSE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
  EXPECT_EQ(cap.count("Couldn't write "), 1);
  EXPECT_EQ(read_all(tmp.path + "/content/demo.blk/inner"), "x");
  EXPECT_EQ(names_in(tmp.path + "/content"), std::vector<std::string>{"demo.blk"});
}

// The temporary file has a name of its own each time: whatever holds the name "<file>.tmp" (another writer's
// file, a folder, a link to a file elsewhere) is neither written through nor taken for the record.
TEST(FilesStatusBlk, TheTemporaryFileHasAUniqueName)
{
  struct Case
  {
    const char *what;
    void (*place)(const std::string &tmpName, const std::string &outside);
  } cases[] = {
    {"another writer's file", [](const std::string &t, const std::string &) { write_all(t, "another writer"); }},
    {"a folder", [](const std::string &t, const std::string &) { mkdir(t.c_str(), 0755); }},
    {"a link to a file elsewhere", [](const std::string &t, const std::string &o) { symlink(o.c_str(), t.c_str()); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const std::string outside = tmp.path + "/outside.txt", content = tmp.path + "/content";
    write_all(outside, "not the launcher's");
    mkdir(content.c_str(), 0755);
    c.place(content + "/demo.blk.tmp", outside);
    struct stat before;
    // lstat looks at the link itself; stat would describe the file it points to and miss a
    // replaced link.
    ASSERT_EQ(lstat((content + "/demo.blk.tmp").c_str(), &before), 0);

    FakeZvp zvp;
    zvp.files = {{"a", 1, 1}};
    ASSERT_TRUE(save_files_status_blk(&zvp, ZvPath(tmp.path), "demo"));
    EXPECT_EQ(read_all(content + "/demo.blk"), block("a", "1", "1"));
    struct stat record;
    ASSERT_EQ(lstat((content + "/demo.blk").c_str(), &record), 0);
    EXPECT_TRUE(S_ISREG(record.st_mode));
    // Holds for the usual umask of 022: 0666 less 022 is 0644.
    EXPECT_EQ(record.st_mode & 0777, 0644u);
    EXPECT_EQ(read_all(outside), "not the launcher's");
    struct stat after;
    ASSERT_EQ(lstat((content + "/demo.blk.tmp").c_str(), &after), 0);
    // The same inode number shows that the object was left in place and not deleted and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names_in(content), (std::vector<std::string>{"demo.blk", "demo.blk.tmp"}));
  }
}

// A new record is made as any file the process makes (0666 less the umask); a rewrite keeps the record's mode.
TEST(FilesStatusBlk, ANewRecordTakesTheUmaskAndARewriteKeepsItsMode)
{
  TempFolder tmp;
  FakeZvp zvp;
  zvp.files = {{"a", 1, 1}};
  const std::string record = tmp.path + "/content/demo.blk";
  const mode_t was = umask(077);
  const bool saved = save_files_status_blk(&zvp, ZvPath(tmp.path), "demo");
  // Put back before the first assertion, since the umask applies to the whole process and a failed
  // check would leave the test at once. With 077 the mode is 0666 less 077, which is 0600.
  umask(was);
  ASSERT_TRUE(saved);
  struct stat st;
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // 0640 is neither the 0600 from before nor what a umask of 022 would give, so finding it again
  // proves that the mode was carried over.
  ASSERT_EQ(chmod(record.c_str(), 0640), 0);
  FakeZvp again;
  again.files = {{"b", 2, 1}};
  ASSERT_TRUE(save_files_status_blk(&again, ZvPath(tmp.path), "demo"));
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BufWriter, EscapesTable)
{
  struct Case
  {
    // A literal "~t" in the input must become "~~t", or a reader would take it for a tab. Control
    // characters other than tab and the two line breaks pass through as they are.
    std::string in, out;
  } cases[] = {
    {"", ""},
    {"plain", "plain"},
    {"\t", "~t"},
    {"\n", "~n"},
    {"\r", "~r"},
    {"\"", "~\""},
    {"~", "~~"},
    {"~t", "~~t"},
    {"a\r\nb", "a~r~nb"},
    {"ü€文\x7f\x01", "ü€文\x7f\x01"},
  };
  for (const auto &c : cases)
  {
    TempFolder tmp;
    const std::string path = tmp.path + "/out";
    {
      // The inner scope closes the file before it is read back.
      ZvFileHandle h(fopen(path.c_str(), "wb"));
      ASSERT_TRUE(h.valid());
      BufWriter w(h);
      EXPECT_TRUE(writeDatablockValue(w, c.in.c_str()));
      EXPECT_TRUE(w.flush());
    }
    EXPECT_EQ(read_all(path), c.out) << c.in;
  }
}

TEST(BufWriter, WritesWholeBuffersAtTheBoundaryAndReportsAFailedWrite)
{
  TempFolder tmp;
  const std::string path = tmp.path + "/out";
  // One byte short of a full buffer, so the escape of the tilde is split: its first character
  // fills the buffer and the second starts the next one.
  std::string text(BufWriter::BUF_SIZE - 1, 'a');
  text += "~b";
  {
    ZvFileHandle h(fopen(path.c_str(), "wb"));
    ASSERT_TRUE(h.valid());
    BufWriter w(h);
    EXPECT_TRUE(writeDatablockValue(w, text.c_str()));
    // Pushes out what the C library holds, so the size on disk shows just what BufWriter has
    // handed on so far.
    fflush(h.get());
    // The tilde's escape filled the buffer: exactly one whole buffer is on the disk before the flush.
    EXPECT_EQ(read_all(path).size(), BufWriter::BUF_SIZE);
    EXPECT_TRUE(w.flush());
  }
  EXPECT_EQ(read_all(path), std::string(BufWriter::BUF_SIZE - 1, 'a') + "~~b");

  ZvFileHandle full(fopen("/dev/full", "wb"));
  ASSERT_TRUE(full.valid());
  // Writes to /dev/full fail for lack of space. Without stdio buffering the failure shows in the
  // write itself and not at some later flush.
  setvbuf(full.get(), nullptr, _IONBF, 0);
  BufWriter w(full);
  // Five characters stay in the buffer, so nothing is written yet and the call succeeds. The long
  // text forces a write, which fails.
  EXPECT_TRUE(writeDatablockValue(w, "short"));
  EXPECT_FALSE(writeDatablockValue(w, text.c_str()));
  // The failure sticks: even a single character that would need no write is refused from now on.
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.put('x'));
  EXPECT_FALSE(w.flush());
}

// The record of a manifest just saved lists every file of it as not complete; what is no manifest gives none.
TEST(FilesStatusBlk, TheRecordOfANewManifestListsItsFilesNotComplete)
{
  TempFolder tmp;
  launchertest::SampleGame game;
  std::string why;
  ASSERT_TRUE(game.build(tmp.path + "/site", "demo", 2, why)) << why;
  const std::string manifest = read_all(game.zvpPath);
  // The game folder does not exist yet; the record's folders are created on the way.
  ASSERT_TRUE(save_new_files_status_blk(zv::bytes(manifest.begin(), manifest.end()), ZvPath(tmp.path + "/game"), "demo"));
  DataBlock record;
  ASSERT_TRUE(record.load((tmp.path + "/game/content/demo.blk").c_str()));
  std::vector<std::string> paths;
  for (int i = 0; i < record.blockCount(); i++)
  {
    paths.push_back(record.getBlock(i)->getStr("path", ""));
    // The default of -1 makes a missing status fail the check instead of passing for 0.
    EXPECT_EQ(record.getBlock(i)->getInt("status", -1), 0) << paths.back();
  }
  std::vector<std::string> expected;
  for (const auto &[path, bytes] : game.files)
    expected.push_back(path);
  // Both lists are sorted because the order in the record is not part of this check.
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);

  const std::string junk = "not a manifest";
  LogCapture cap;
  EXPECT_FALSE(save_new_files_status_blk(zv::bytes(junk.begin(), junk.end()), ZvPath(tmp.path + "/other"), "demo"));
  EXPECT_EQ(cap.count("Couldn't parse the manifest of demo for the files-status record"), 1);
  // The manifest is parsed before anything is created, so unusable bytes do not even leave a
  // folder behind.
  EXPECT_FALSE(exists(tmp.path + "/other"));
}
