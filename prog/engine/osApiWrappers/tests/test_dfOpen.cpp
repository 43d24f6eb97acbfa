#include "fileTestUtil.h"
#include <sys/stat.h>
#include <atomic>
#include <thread>

using filetest::FileLayerTest;
using filetest::MemImage;

using DfOpen = FileLayerTest;

namespace
{
// Names given to the missing-file hook, in call order. The list lives outside the tests because
// the hook has no other place to put its result, so a test that uses it clears it first.
std::vector<std::string> notFound;
void record_not_found(const char *name) { notFound.push_back(name); }
} // namespace

TEST_F(DfOpen, DiskNamesWalkTheBasePaths)
{
  notFound.clear();
  tmv_on_file_not_found = record_not_found;
  tmp.write("b/x.txt", "from b");
  tmp.mkdir("a/x.txt"); // a folder of the same name under the first base path is passed over
  tmp.write("a/only.txt", "from a");
  addBase(tmp, "a/");
  addBase(tmp, "b/");

  EXPECT_EQ(df_open("", DF_READ), nullptr);
  EXPECT_EQ(df_open(nullptr, DF_READ), nullptr);
  EXPECT_TRUE(notFound.empty()) << "no name, no hook";

  df_handle h = df_open("x.txt", DF_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(readAll(h), "from b");
  df_close(h);
  // The name collapses to only.txt before it is joined to a base path. No folder sub exists, so
  // the raw name would fail on disk.
  h = df_open("./sub/../only.txt", DF_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(readAll(h), "from a");
  df_close(h);

  h = df_open(tmp.path("b//x.txt").c_str(), DF_READ);
  ASSERT_NE(h, nullptr) << "absolute names are normalised and opened directly";
  df_close(h);

  // Both opens fail, but DF_NO_MISSING_HOOK keeps the second name from the hook. The hook gets the
  // name as the caller gave it, not a joined path.
  EXPECT_EQ(df_open("missing.txt", DF_READ), nullptr);
  EXPECT_EQ(df_open("missing2.txt", DF_READ | DF_NO_MISSING_HOOK), nullptr);
  EXPECT_EQ(notFound, std::vector<std::string>{"missing.txt"});
}

TEST_F(DfOpen, WritingModes)
{
  addBase(tmp, "nosuch/"); // fopen for writing fails here, so the next base path takes the file
  addBase(tmp);
  df_handle h = df_open("w.txt", DF_WRITE | DF_CREATE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(df_write(h, "hello", 5), 5);
  // The content is compared only after the close, because buffered bytes need not be on disk
  // before it.
  EXPECT_EQ(df_close(h), 0);
  EXPECT_EQ(tmp.read("w.txt"), "hello");

  h = df_open("w.txt", DF_RDWR); // "r+b": the contents stay
  ASSERT_NE(h, nullptr);
  // Writing starts at offset 0 and replaces a single byte, so "hello" becomes "Jello".
  EXPECT_EQ(df_write(h, "J", 1), 1);
  df_close(h);
  EXPECT_EQ(tmp.read("w.txt"), "Jello");

  // Appending starts after the existing five characters: "Jello" plus "-42".
  h = df_open("w.txt", DF_WRITE | DF_APPEND);
  df_cprintf(h, "-%d", 42);
  df_close(h);
  EXPECT_EQ(tmp.read("w.txt"), "Jello-42");

  h = df_open("w.txt", DF_RDWR | DF_CREATE); // "w+b": truncated
  EXPECT_EQ(df_length(h), 0);
  df_close(h);
  EXPECT_EQ(df_open("new.txt", DF_RDWR), nullptr) << "updating needs an existing file";

  // The catcher must exist before the call whose message it collects. Flags of 0 name no access
  // mode, so the open fails although w.txt exists.
  filetest::LogCatcher log;
  EXPECT_EQ(df_open("w.txt", 0), nullptr);
  EXPECT_TRUE(log.has("cannot open 'w.txt', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags"));
}

TEST_F(DfOpen, InlineBase64Data)
{
  // Each row pairs a name with the bytes it must decode to. Four characters give three bytes, and
  // each '=' that fills up a group takes one byte away: "QUI=" gives two, "QQ==" one. An extension
  // after the data adds nothing, and a name without data opens as an empty file.
  struct Case
  {
    const char *name;
    std::string data;
  } cases[] = {
    {"b64://QUJD", "ABC"},
    {"b64://QUI=", "AB"},
    {"b64://QQ==", "A"},
    {"b64://QUJD.txt", "ABC"},
    {"b64://QUJDRA", "ABC"}, // an incomplete last group is ignored
    {"b64://", ""},
    {"b64://==", ""},
  };
  for (const Case &c : cases)
  {
    df_handle h = df_open(c.name, DF_READ);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(df_length(h), int(c.data.size())) << c.name;
    EXPECT_EQ(readAll(h), c.data) << c.name;
    DfStat st;
    // The size found by name must agree with the length of the open handle. There is no file
    // behind the data, so the time is -1 and no image owns the handle.
    ASSERT_EQ(df_stat(c.name, &st), 0);
    EXPECT_EQ(st.size, int64_t(c.data.size())) << c.name;
    EXPECT_EQ(st.mtime, -1);
    EXPECT_EQ(df_get_vromfs_for_file_ptr(h), nullptr);
    df_close(h);
  }
  EXPECT_EQ(df_open("b64://QUJD", DF_WRITE), nullptr) << "inline data only reads";
  EXPECT_EQ(df_open("asset://x", DF_READ), nullptr);
  DfStat st;
  EXPECT_EQ(df_stat("asset://x", &st), 2);
}

TEST_F(DfOpen, ReaderSlotsRunOutAndComeBack)
{
  MemImage img({{"a.txt", "a"}});
  add_vromfs(img.fs());
  std::vector<df_handle> open;
  for (int i = 0; i < DF_MAX_OPEN_VROM_FILES; i++)
  {
    // Even turns open inline data and odd turns the image entry, so both kinds draw on the same
    // limited set of slots, and open[1] belongs to the image.
    open.push_back(df_open(i % 2 ? "a.txt" : "b64://QUJD", DF_READ));
    ASSERT_NE(open.back(), nullptr) << i;
  }
  EXPECT_EQ(df_open("a.txt", DF_READ), nullptr);
  EXPECT_EQ(df_open("b64://QUJD", DF_READ), nullptr);
  // Inline handles do not count for the image, and neither does the open that just failed. Only
  // the odd turns remain, which is half the limit.
  EXPECT_EQ(vromfs_open_file_count(img.fs()), DF_MAX_OPEN_VROM_FILES / 2);
  EXPECT_EQ(df_close(open[1]), 0);
  df_handle again = df_open("a.txt", DF_READ);
  EXPECT_NE(again, nullptr);
  // The new handle takes the place of the closed one in the list; otherwise the loop below would
  // close a dead handle and leave this one open.
  open[1] = again;
  for (df_handle h : open)
    df_close(h);
  // A count that stays above zero would block the removal of the image, as
  // UnmountWithOpenHandlesIsRefused shows.
  EXPECT_EQ(vromfs_open_file_count(img.fs()), 0);
}

TEST_F(DfOpen, SlotReadsSeeksAndLines)
{
  // t.txt has 13 bytes: two lines of 4 and one of 5, line feeds included. The offsets below rest
  // on this.
  MemImage img({{"t.txt", "one\ntwo\nlast\n"}, {"e", ""}});
  add_vromfs(img.fs());
  // Names in an image are found without regard to case.
  df_handle h = df_open("T.TXT", DF_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(df_get_vromfs_for_file_ptr(h), img.fs());
  int sz = 0;
  // For an entry in memory the pointer leads into the image's own data, not to a copy.
  EXPECT_EQ(df_get_vromfs_file_data_for_file_ptr(h, &sz), img.dataOf("t.txt"));
  EXPECT_EQ(sz, 13);

  char line[64];
  std::vector<std::string> lines;
  // df_gets returns null at the end, and the last line feed does not give an extra empty line.
  while (df_gets(line, sizeof(line), h))
    lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"})) << "every line loses its line feed";

  // Position 13, just behind the last byte, is valid and reads 0 bytes, while 14 is refused.
  EXPECT_EQ(df_seek_to(h, 13), 0);
  char buf[8];
  EXPECT_EQ(df_read(h, buf, 8), 0);
  EXPECT_EQ(df_seek_to(h, 14), -1);
  EXPECT_EQ(df_seek_to(h, 0), 0);
  // A step before the start is refused, not clamped to 0.
  EXPECT_EQ(df_seek_rel(h, -1), -1);
  // 13 - 5 = 8 is where "last\n" begins. The read asks for 8 bytes and gets the 5 that are left,
  // which also puts the handle at the end for the df_gets check.
  EXPECT_EQ(df_seek_end(h, -5), 0);
  EXPECT_EQ(df_tell(h), 8);
  EXPECT_EQ(df_read(h, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "last\n");
  EXPECT_EQ(df_gets(line, 3, h), nullptr);
  EXPECT_EQ(df_seek_to(h, 0), 0);
  // A size of 3 leaves room for two characters and the NUL, so "one" is cut to "on".
  ASSERT_NE(df_gets(line, 3, h), nullptr) << "a short buffer takes what fits";
  EXPECT_STREQ(line, "on");
  // A handle on an image entry cannot be written: write and print report 0 bytes, and a flush has
  // nothing to do and succeeds.
  EXPECT_EQ(df_write(h, "x", 1), 0);
  EXPECT_EQ(df_cprintf(h, "x"), 0);
  EXPECT_EQ(df_flush(h), 0);
  DfStat st;
  ASSERT_EQ(df_fstat(h, &st), 0);
  EXPECT_EQ(st.size, 13);
  EXPECT_EQ(st.mtime, -1);
  df_close(h);

  h = df_open("e", DF_READ);
  ASSERT_NE(h, nullptr) << "an empty entry opens";
  EXPECT_EQ(df_length(h), 0);
  EXPECT_EQ(df_read(h, buf, 8), 0);
  df_close(h);
  // A null handle gives -1, which differs from the 0 of a read at the end.
  EXPECT_EQ(df_read(nullptr, buf, 1), -1);
  EXPECT_EQ(df_close(nullptr), -1);
}

TEST_F(DfOpen, ImagesAndDiskInPriorityOrder)
{
  tmp.write("both.txt", "disk");
  tmp.write("disk.txt", "disk only");
  addBase(tmp);
  // The value 1234 comes back as the mtime of the entries, which tells an answer from the image
  // from one from the disk.
  MemImage img({{"both.txt", "image"}, {"image.txt", "image only"}}, 1234);
  add_vromfs(img.fs());
  auto read = [this](const char *name, int flags = DF_READ) {
    df_handle h = df_open(name, flags);
    std::string s = h ? readAll(h) : "<none>";
    df_close(h);
    return s;
  };
  // By default the image hides the disk file of the same name, and the two flags limit the search
  // to one side.
  EXPECT_EQ(read("both.txt"), "image");
  EXPECT_EQ(read("both.txt", DF_READ | DF_REAL_ONLY), "disk");
  EXPECT_EQ(read("disk.txt", DF_READ | DF_VROM_ONLY), "<none>");
  DfStat st;
  ASSERT_EQ(df_stat("both.txt", &st), 0);
  // df_stat follows the same order as df_open: 5 is the length of "image", while the disk copy has
  // 4 bytes.
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.mtime, 1234);

  img.fs()->firstPriority = 0; // this image serves only what the disk lacks
  EXPECT_EQ(read("both.txt"), "disk");
  EXPECT_EQ(read("image.txt"), "image only");
  // The image only moved behind the disk; DF_VROM_ONLY still reaches it.
  EXPECT_EQ(read("both.txt", DF_READ | DF_VROM_ONLY), "image");
  // Put back so that the next checks depend on the global switch alone.
  img.fs()->firstPriority = 1;

  // The global switch has the same effect as the image's own flag: the disk answers first and the
  // image fills the gaps. Size 4 is "disk" and size 10 is "image only".
  vromfs_first_priority = false;
  EXPECT_EQ(read("both.txt"), "disk");
  EXPECT_EQ(read("image.txt"), "image only");
  ASSERT_EQ(df_stat("both.txt", &st), 0);
  EXPECT_EQ(st.size, 4);
  ASSERT_EQ(df_stat("image.txt", &st), 0);
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(df_stat("none.txt", &st), -1);

  static int vetoed = 0;
  // Returning false rejects the name before the search starts.
  tmv_on_file_pre_open = [](const char *) {
    vetoed++;
    return false;
  };
  EXPECT_EQ(read("disk.txt"), "<none>");
  EXPECT_EQ(read("image.txt"), "<none>") << "a vetoed name is not looked up in the images either";
  // One call for each open, so two opens give two vetoes.
  EXPECT_EQ(vetoed, 2);
}

TEST_F(DfOpen, NamedMountsAndImageMountPaths)
{
  tmp.write("data/res/a.txt", "res a");
  addBase(tmp);
  dd_set_named_mount_path("res", "data/res/");
  MemImage img({{"b.txt", "image b"}});
  char mp[] = "pak/";
  // With this mount path, b.txt in the image answers to the name pak/b.txt.
  add_vromfs(img.fs(), false, mp);
  df_handle h = df_open("%res/a.txt", DF_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(readAll(h), "res a");
  df_close(h);
  // This path has no '/' at its end, unlike "data/res/" above. Both forms must join correctly,
  // here to pak/b.txt.
  dd_set_named_mount_path("pk", "pak");
  h = df_open("%pk/b.txt", DF_READ);
  ASSERT_NE(h, nullptr) << "a named mount leads into an image's mount path";
  EXPECT_EQ(readAll(h), "image b");
  df_close(h);
  // A null path removes a mount. One left behind would add a line to the list that
  // TypedPrintAndDumps compares.
  dd_set_named_mount_path("res", nullptr);
  dd_set_named_mount_path("pk", nullptr);
}

TEST_F(DfOpen, PackEntriesReadFromThePackFile)
{
  // a.txt has 10 bytes, the first 6 being "first\n". The sizes and offsets below follow from this.
  filetest::PackImage pack(tmp.path("p.pack"), {{"a.txt", "first\nline"}, {"b.txt", "second entry"}});
  add_vromfs(pack.fs());
  static std::vector<std::pair<std::string, int>> opened;
  opened.clear();
  tmv_on_file_open = [](const char *name, void *, int flags) { opened.emplace_back(name, flags); };
  df_handle h = df_open("a.txt", DF_READ);
  ASSERT_NE(h, nullptr);
  // The hook is told the path of the pack file, since that is the file opened on disk, not the
  // name of the entry.
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{tmp.path("p.pack"), 1}}));
  // The start value of -5 proves that the size is written even though the returned pointer is
  // null: a pack entry has no data in memory, but its length is known.
  int sz = -5;
  EXPECT_EQ(df_get_vromfs_file_data_for_file_ptr(h, &sz), nullptr);
  EXPECT_EQ(sz, 10);
  char line[64];
  ASSERT_NE(df_gets(line, sizeof(line), h), nullptr);
  // Here the line feed stays in the buffer, unlike with the entry of a memory image in
  // SlotReadsSeeksAndLines.
  EXPECT_STREQ(line, "first\n");
  ASSERT_NE(df_gets(line, sizeof(line), h), nullptr);
  EXPECT_STREQ(line, "line") << "a line stops at the end of the entry";
  EXPECT_EQ(df_gets(line, sizeof(line), h), nullptr);
  // Positions count from the start of the entry, so 6 is the 'l' of "line". Of the 32 bytes asked
  // for, only the 4 up to the end of the entry are delivered.
  EXPECT_EQ(df_seek_to(h, 6), 0);
  char buf[32];
  EXPECT_EQ(df_read(h, buf, sizeof(buf)), 4);
  EXPECT_EQ(std::string(buf, 4), "line");

  int len = 0;
  // Length 0 maps from offset 6 to the end of the entry. len receives the size of the whole entry,
  // 10, so the 4 bytes mapped must be worked out as 10 - 6 for the unmap.
  const char *m = (const char *)df_mmap(h, &len, 0, 6);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(std::string(m, 4), "line");
  EXPECT_EQ(df_unmap(m, 4), 0);
  df_close(h);

  filetest::PackImage backed(tmp.path("q.pack"), {{"c.txt", "c"}}, VirtualRomFsPack::BACKED_TAG);
  add_vromfs(backed.fs());
  EXPECT_EQ(df_open("c.txt", DF_READ), nullptr) << "a backed pack has no file of its own";
}

TEST_F(DfOpen, UnmountWithOpenHandlesIsRefused)
{
  MemImage img({{"a.txt", "still here"}});
  add_vromfs(img.fs());
  df_handle h = df_open("a.txt", DF_READ);
  ASSERT_NE(h, nullptr);
  filetest::LogCatcher log;
  // An open handle reads the image's memory in place, so removal is refused with null and the
  // image stays in the list.
  EXPECT_EQ(remove_vromfs(img.fs()), nullptr);
  EXPECT_EQ(vromfs_get_entries_unsafe().size(), 1u);
  MemImage other({{"a.txt", "other"}});
  // Replacing entry 0 would drop the same image and is refused too. Each refusal logs one line,
  // which makes two.
  EXPECT_EQ(replace_vromfs(0, other.fs()), nullptr);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(readAll(h), "still here");
  df_close(h);
  // With the handle closed, the same call now takes the image out.
  remove_vromfs(img.fs());
  EXPECT_TRUE(vromfs_get_entries_unsafe().empty());
}

TEST_F(DfOpen, OverlongNamesFail)
{
  addBase(tmp);
  // This many characters leave no room for the NUL, so the name is too long even before a base
  // path is added.
  std::string longName(DD_MAX_PATH, 'n');
  filetest::LogCatcher log;
  EXPECT_EQ(df_open(longName.c_str(), DF_WRITE | DF_CREATE), nullptr);
  EXPECT_EQ(df_open(("/" + longName).c_str(), DF_WRITE | DF_CREATE), nullptr);
  std::string fits;
  // The length is built from folders of 100 characters, because file systems limit a single name,
  // commonly to 255 bytes. The loop stops while at least one character is still free, and the last
  // name then brings the joined path to exactly DD_MAX_PATH - 1.
  while (tmp.path().size() + fits.size() + 101 < DD_MAX_PATH - 1)
    fits += std::string(100, 'd') + "/";
  fits += std::string(DD_MAX_PATH - 1 - tmp.path().size() - fits.size(), 'f');
  tmp.write(fits, "long");
  df_handle h = df_open(fits.c_str(), DF_READ);
  ASSERT_NE(h, nullptr) << "a joined name of 515 characters is fine";
  EXPECT_EQ(readAll(h), "long");
  df_close(h);
  // One more character makes the joined path DD_MAX_PATH long, with no room left for the NUL.
  EXPECT_EQ(df_open((fits + "x").c_str(), DF_READ), nullptr);
  EXPECT_FALSE(log.lines().empty());
}

TEST_F(DfOpen, ShortReadHooks)
{
  tmp.write("s.txt", "abc");
  addBase(tmp);
  static int calls = 0, lastPos = -1, lastLen = -1, lastGot = -1;
  calls = 0;
  // Called when a read delivers less than was asked for. The first call returns true (1 < 2) and
  // causes a retry, the second returns false and ends it, so two calls are expected.
  tmv_on_read_beyond_eof_cb = [](void *, int pos, int len, int got) {
    lastPos = pos, lastLen = len, lastGot = got;
    return ++calls < 2; // ask for one retry
  };
  df_handle h = df_open("s.txt", DF_READ);
  char buf[8];
  // The retry must not count the three bytes twice: the second call still reports position 0 and 3
  // bytes.
  EXPECT_EQ(df_read(h, buf, 8), 3);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lastPos, 0);
  EXPECT_EQ(lastLen, 8);
  EXPECT_EQ(lastGot, 3);
  df_close(h);
}

TEST_F(DfOpen, TempFilesAndErrors)
{
  std::string templ = tmp.path("tmpXXXXXX");
  // The X characters are replaced in place, so the buffer must be writable, and afterwards it
  // holds the real name.
  df_handle h = df_mkstemp(templ.data());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(templ.find("XXXXXX"), std::string::npos);
  EXPECT_EQ(df_write(h, "z", 1), 1);
  EXPECT_EQ(df_close(h), 0);
  // tmp.read takes a name relative to the temporary folder, so that prefix is cut off first.
  EXPECT_EQ(tmp.read(templ.substr(tmp.path().size())), "z");

  char msg[128];
  // errno is set by hand to give a known error; the value 0 must produce an empty message.
  errno = ENOENT;
  EXPECT_EQ(df_get_last_error(msg, sizeof(msg)), ENOENT);
  EXPECT_STREQ(msg, strerror(ENOENT));
  errno = 0;
  EXPECT_EQ(df_get_last_error(msg, sizeof(msg)), 0);
  EXPECT_STREQ(msg, "");
}

TEST_F(DfOpen, TypedPrintAndDumps)
{
  addBase(tmp);
  df_handle h = df_open("p.txt", DF_WRITE | DF_CREATE);
  // The arguments travel as an array with its count, not as C varargs.
  const TamroSafeArg args[] = {TamroSafeArg("x"), TamroSafeArg(7)};
  EXPECT_GT(df_printf(h, "%s=%d", args, 2), 0);
  df_close(h);
  EXPECT_EQ(tmp.read("p.txt"), "x=7");
  h = df_open("b64://QUJD", DF_READ);
  EXPECT_EQ(df_printf(h, "%s=%d", args, 2), 0);
  df_close(h);

  filetest::LogCatcher log;
  dd_dump_base_paths();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Base path list:", "0: '" + tmp.path() + "'", "End of base path list"}));
  // Emptied so that the second dump is compared without the lines of the first.
  log.lines().clear();
  // Added as zeta, then alpha, but the dump lists them by name. The path "." is kept as an empty
  // one.
  dd_set_named_mount_path("zeta", "/z");
  dd_set_named_mount_path("alpha", ".");
  dd_dump_named_mounts();
  dd_set_named_mount_path("zeta", nullptr);
  dd_set_named_mount_path("alpha", nullptr);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"registered 2 named mount(s):", "  %alpha = ", "  %zeta = /z"}));
}

TEST_F(DfOpen, SlotsAreSharedSafelyBetweenThreads)
{
  filetest::FileList files;
  // Each file has its own length and letter, so bytes that come from another thread's slot show up
  // as a wrong size or content.
  for (int i = 0; i < 16; i++)
    files.emplace_back("f" + std::to_string(i), std::string(100 + i, char('a' + i)));
  MemImage img(files);
  add_vromfs(img.fs());
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; round++)
      {
        // The factor 7 gives the threads different first files (0, 7, 14, 5 and so on), and each
        // thread then cycles through all 16.
        int i = (t * 7 + round) % 16;
        df_handle h = df_open(("f" + std::to_string(i)).c_str(), DF_READ);
        if (!h)
          continue; // all slots may be taken at this moment
        // The longest entry has 115 bytes, so one read takes a whole entry. The length is compared
        // first, which keeps a failed read's -1 out of the string constructor.
        char buf[128];
        int n = df_read(h, buf, sizeof(buf));
        if (n != 100 + i || std::string(buf, n) != std::string(100 + i, char('a' + i)))
          bad++;
        df_close(h);
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(vromfs_open_file_count(img.fs()), 0);
}
