// "tamro.fs" and "tamro.fs.vrom" over a temporary folder set as the only base path, a named mount, and a
// mounted vromfs image.
#include <bindNivloEx/tamroFS.h>
#include <debug/tmv_logCapture.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_vromfsWrite.h>
#include <memory/tmv_memBase.h>
#include <modules_fixture.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <sqtable.h>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

// Runs script snippets against the file modules and compares the rendered results. A test calls
// start() first, which prepares the files, registers both modules, makes them visible to scripts
// as "fs" and "vrom" and then begins capturing the log. After that runCases passes each snippet
// through eval, and the test looks at the disk or at log for effects that the result does not
// show.
class TamroFs : public ModulesFixture
{
protected:
  // Ends the log capture before the base class takes down what start() built on, the reverse of
  // the order there.
  void TearDown() override
  {
    log.reset();
    ModulesFixture::TearDown();
  }

  // A manager over the files with both modules, their tables bound as "fs" and "vrom".
  void start(sqmtest::Source source, const sqmtest::FileList &files)
  {
    use(source, files);
    ASSERT_TRUE(bindnivlo::register_tamro_fs_module(&manager()));
    ASSERT_TRUE(bindnivlo::register_tamro_fs_vrom_module(&manager()));
    Sqbind::Table names(v);
    names.BindValue("fs", -1, *manager().findNativeModule("tamro.fs"));
    names.BindValue("vrom", -1, *manager().findNativeModule("tamro.fs.vrom"));
    SQObjectPtr pos, key, val;
    SQTable *from = _table(names.GetObject());
    // Copies both modules from the temporary table into the table that scripts see. Next returns
    // the following position, or a negative number at the end, and pos carries it into the next
    // step.
    for (SQInteger p; (p = from->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
      _table(bindings())->NewSlot(key, val);
    // Created last, so the message counts in the tests do not include anything logged during
    // registration.
    log = std::make_unique<LogCapture>();
  }

  std::string eval(const std::string &src)
  {
    // A source without "return " is taken as one expression: fs.stat("missing") becomes return
    // fs.stat("missing"). Anything else is used as a whole function body and has to return its own
    // value.
    const std::string body = src.find("return ") != std::string::npos ? src : "return " + src;
    const std::string r = runSource("return (function() {\n" + body + "\n})()", "case.nut");
    // Clears the errors collected by the run, since cases that expect a failure check it through
    // the returned "error: ..." text.
    takeErrors();
    return r;
  }

  // Cases run in the given order on the same files, so a later one may rely on what an earlier one
  // created. A mismatch is reported with the unexpanded source and does not stop the rest.
  void runCases(const std::vector<std::pair<std::string, std::string>> &cases)
  {
    for (const auto &c : cases)
      EXPECT_EQ(eval(expand(c.first)), expand(c.second)) << c.first;
  }

  // Reads through the standard library and not through the module under test. A file that cannot
  // be opened gives an empty string.
  std::string readFile(const std::string &path)
  {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::unique_ptr<LogCapture> log;
};

// The explicit length 3 keeps the zero byte and the "y" after it; built from the bare literal, the
// string would end at "x". The .git folder is there to see which listings pass over it.
const sqmtest::FileList tree{{"data/a.nut", "A"}, {"data/b.txt", "BB"}, {"data/sub/c.nut", "C"},
  {"data/.git/d.nut", "D"}, {"nul.bin", std::string("x\0y", 3)}, {"empty.txt", ""}};

TEST_F(TamroFs, TestsAndListings)
{
  start(sqmtest::Source::Folder, tree);
  // The recursive scan for "*.nut" leaves out data/.git/d.nut, yet directories_only lists
  // data/.git and find_files counts it among its 4 entries. A maxCount of 0, -1 or "1" sets no
  // limit, while 2.5 is cut to 2. A root that is not a string falls back to the current folder,
  // hence "./empty.txt".
  runCases({
    {"[fs.file_exists(\"data/a.nut\"), fs.file_exists(\"data\"), fs.dir_exists(\"data\"), fs.dir_exists(\"data/a.nut\"), "
     "fs.file_exists(\"{root}data/b.txt\"), fs.file_exists(\"data/a.nut\\x00.txt\"), fs.file_exists(\"\")]",
      "[true, false, true, false, true, false, false]"},
    {"fs.file_exists(1)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"let l = fs.scan_folder({root = \"data\", vromfs = false, recursive = false}); l.sort(); return l",
      "[\"data/a.nut\", \"data/b.txt\"]"},
    {"fs.scan_folder({root = \"data\", files_suffix = \"*.nut\"})", "[\"data/a.nut\", \"data/sub/c.nut\"]"},
    {"fs.scan_folder({root = \"data\", files_suffix = \".txt\", realfs = 1, vromfs = 0})", "[\"data/b.txt\"]"},
    {"fs.scan_folder({root = \"data\", files_suffix = \"*a*\"})", "[]"},
    {"let l = fs.scan_folder({root = \"data\", directories_only = true}); l.sort(); return l",
      "[\"data/.git\", \"data/sub\"]"},
    {"fs.scan_folder({root = \"data\", directories_only = true, realfs = false})", "[]"},
    {"fs.scan_folder({root = 5, files_suffix = \"*.txt\", recursive = false})", "[\"./empty.txt\"]"},
    {"fs.find_files(\"data/*\").len()", "4"},
    {"[fs.find_files(\"data/*\", {maxCount = 2}).len(), fs.find_files(\"data/*\", {maxCount = 0}).len(), "
     "fs.find_files(\"data/*\", {maxCount = -1}).len(), fs.find_files(\"data/*\", {maxCount = 2.5}).len(), "
     "fs.find_files(\"data/*\", {maxCount = \"1\"}).len(), fs.find_files(\"data/*\", {}).len()]",
      "[2, 4, 4, 2, 4, 4]"},
    {"let r = fs.find_files(\"data/s*\")[0]; return [r.name, r.isDirectory, r.isReadOnly, r.isHidden, r.isSystem, "
     "\"size\" in r, \"modifyTime\" in r]",
      "[\"sub\", true, true, false, false, false, true]"},
    {"let r = fs.find_files(\"data/b*\")[0]; return [r.name, r.isDirectory, r.size]", "[\"b.txt\", false, 2]"},
    {"fs.find_files(\"nowhere/*\")", "[]"},
  });
  // The suffix with a second star gives an empty list, not a script error, so the log line is the
  // only sign of it.
  EXPECT_EQ(log->count("bad file_suffix_to_match=\"*a*\""), 1);
}

TEST_F(TamroFs, TextReadsAndWrites)
{
  start(sqmtest::Source::Folder, tree);
  const std::string root = this->root();
  // A plain file where blocker/x.txt would need a folder, which makes that write fail.
  std::ofstream(root + "blocker") << "a file";
  // Written text ends at its first zero byte: "ab\x00cd" has 5 bytes, but 2 are written and
  // returned. On Linux /dev/full can be opened but refuses the data, so that case covers a failure
  // after a successful open.
  runCases({
    {"[fs.read_text_from_file(\"data/b.txt\"), fs.read_text_from_file(\"empty.txt\"), "
     "fs.read_text_from_file(\"nul.bin\").len(), fs.read_text_from_file_on_disk(\"data/a.nut\")]",
      "[\"BB\", \"\", 3, \"A\"]"},
    {"fs.read_text_from_file(\"missing.txt\")", "error: Failed to open file 'missing.txt'"},
    {"fs.read_text_from_file(\"data/b.txt\\x00\")", "error: Failed to open file 'data/b.txt'"},
    {"fs.read_text_from_file(\"data\")", "error: Failed to open file 'data'"},
    {"fs.write_text_to_file(\"out/deep/t.txt\", \"ab\\x00cd\")", "2"},
    {"fs.write_text_to_file(\"out/deep/t.txt\", \"longer text\")", "11"},
    {"fs.write_text_to_file(\"blocker/x.txt\", \"t\")", "error: Cannot write text to file \"blocker/x.txt\""},
    {"fs.write_text_to_file(\"/dev/full\", \"text\")", "error: Cannot write text to file \"/dev/full\""},
    {"fs.write_text_to_file(1, \"t\")", "error: parameter 1 of 'write_text_to_file' has an invalid type 'integer' ; "
                                        "expected: 'string'"},
    {"let s = fs.stat(\"data/b.txt\"); return [s.size, s.mtime > 0, s.atime > 0, s.ctime > 0]",
      "[2, true, true, true]"},
    {"fs.stat(\"missing\")", "null"},
  });
  // The second write replaced the "ab" of the first and did not append to it.
  EXPECT_EQ(readFile(root + "out/deep/t.txt"), "longer text");
}

TEST_F(TamroFs, NamesAndMounts)
{
  start(sqmtest::Source::Folder, tree);
  dd_set_named_mount_path("m", "data");
  // is_path_absolute judges the spelling alone, so "%m/a" is not absolute, whatever the mount
  // points to. A name with an unknown mount comes back from resolve_mountpoint unchanged.
  runCases({
    {"[fs.is_path_absolute(\"%m/a\"), fs.is_path_absolute(\"\"), fs.is_path_absolute(\"/x\"), "
     "fs.is_path_absolute(\"\\\\\\\\server\"), fs.is_path_absolute(\"asset://a\"), fs.is_path_absolute(\"a/b\")]",
      "[false, false, true, true, true, false]"},
    {"[fs.resolve_mountpoint(\"a/b\"), fs.resolve_mountpoint(\"%m/a.nut\"), fs.resolve_mountpoint(\"%m\")]",
      "[\"a/b\", \"data/a.nut\", \"data\"]"},
    {"fs.resolve_mountpoint(\"%unknown/x\")", "\"%unknown/x\""},
    {"[fs.file_exists(\"%m/a.nut\"), fs.read_text_from_file(fs.resolve_mountpoint(\"%m/sub/c.nut\")), "
     "fs.file_exists(\"%unknown/a.nut\")]",
      "[true, \"C\", false]"},
  });
  EXPECT_GE(log->count("named mount <unknown> not set"), 1);
}

TEST_F(TamroFs, FoldersAndTheGuardOfRemovalsAndMoves)
{
  start(sqmtest::Source::Folder, tree);
  const std::string root = this->root();
  // Makes "data" a guarded folder: it is refused below both as "%m" and under its plain name,
  // while data/sub inside it can still be removed.
  dd_set_named_mount_path("m", "data");
  // The order matters: copy2 is made by one case and moved away by the next. mkpath creates only
  // the folders leading to the last name, so path/x exists afterwards but file.txt does not.
  runCases({
    {"[fs.mkdir(\"made/a/b\"), fs.dir_exists(\"made/a/b\"), fs.mkpath(\"path/x/file.txt\"), fs.dir_exists(\"path/x\"), "
     "fs.file_exists(\"path/x/file.txt\"), fs.mkpath(\"\")]",
      "[true, true, true, true, false, false]"},
    {"[fs.copy_file(\"data/a.nut\", \"copies/a.nut\"), fs.read_text_from_file(\"copies/a.nut\"), "
     "fs.copy_file(\"missing\", \"copies/m\")]",
      "[true, \"A\", false]"},
    {"[fs.copy_folder(\"data\", \"copy2\"), fs.file_exists(\"copy2/sub/c.nut\")]", "[true, true]"},
    {"[fs.move_folder(\"copy2\", \"moved\"), fs.dir_exists(\"copy2\"), fs.file_exists(\"moved/a.nut\")]",
      "[true, false, true]"},
    {"[fs.remove_file(\"copies/a.nut\"), fs.remove_file(\"copies/a.nut\")]", "[true, false]"},
    // The base path, the mount's folder and what an empty name stands for are refused.
    {"[fs.remove_dirtree(\"\"), fs.remove_dirtree(\".\"), fs.remove_dirtree(\"./\"), fs.remove_dirtree(\"/\"), "
     "fs.remove_dirtree(\"{root}\"), fs.remove_dirtree(\"{root}.\"), fs.remove_dirtree(\"%m\"), "
     "fs.remove_dirtree(\"%m/\"), fs.remove_dirtree(\"data\"), fs.remove_dirtree(\"data/..\"), "
     "fs.remove_dirtree(\"..\"), fs.remove_dirtree(\"../..\"), fs.move_folder(\".\", \"elsewhere\"), "
     "fs.move_folder(\"%m\", \"elsewhere\"), fs.remove_dirtree(\"data\\x00/sub\")]",
      "[false, false, false, false, false, false, false, false, false, false, false, false, false, false, false]"},
    {"[fs.dir_exists(\"data/sub\"), fs.remove_dirtree(\"data/sub\"), fs.dir_exists(\"data/sub\"), "
     "fs.remove_dirtree(\"data/sub\"), fs.remove_dirtree(\"data/.git\"), fs.dir_exists(\"data/.git\")]",
      "[true, true, false, false, true, false]"},
  });
  EXPECT_TRUE(fs::exists(root + "data/a.nut"));
  // Of the 15 refused calls, 12 removals and 2 moves log this text, and the name with a zero byte
  // logs the other one. Removing data/sub a second time also returns false, but as a missing
  // folder it is not counted here.
  EXPECT_EQ(log->count("refused for"), 14);
  EXPECT_EQ(log->count("a name with a zero byte is refused"), 1);
}

TEST_F(TamroFs, MountedImages)
{
  start(sqmtest::Source::Vromfs, {{"pack/a.nut", "A"}, {"pack/sub/b.nut", "B"}, {"pack/c.txt", "C"}});
  // A real folder next to the image, and a dump file for its version.
  char templ[] = "/tmp/tmv_fs_XXXXXX";
  // mkdtemp writes the final name into templ, which is why that is an array and not a literal. The
  // slash is added because file names are appended directly.
  const std::string real = std::string(mkdtemp(templ)) + "/";
  fs::create_directories(real + "pack");
  std::ofstream(real + "pack/r.nut") << "R";
  // Puts the real "pack" folder beside the image's folder of the same name, so that one listing
  // can draw on both.
  ASSERT_TRUE(dd_add_base_path(real.c_str()));
  {
    VromfsDumpWriteOptions opt;
    opt.extHeader = true;
    // Read back below as a decimal number: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060.
    opt.version = 0x01020304;
    const VromfsDumpEntry e{"x.txt", {"x", 1}};
    DynamicMemGeneralSaveCB dump(tmpmem);
    ASSERT_TRUE(write_vromfs_dump(dump, {&e, 1}, opt));
    std::ofstream(real + "v.vromfs.bin", std::ios::binary).write(dump.data(), dump.size());
  }
  // scan_folder merges both sources, while scan_vrom_folder leaves out the real r.nut even when
  // asked for realfs. A folder that exists only in the image does not count for dir_exists. The
  // version is 0 both for a file that is not a dump and for a missing one.
  runCases({
    {"[fs.file_exists(\"pack/a.nut\"), fs.dir_exists(\"pack/sub\"), fs.read_text_from_file(\"pack/sub/b.nut\")]",
      "[true, false, \"B\"]"},
    {"fs.read_text_from_file_on_disk(\"pack/a.nut\")", "error: Failed to open file 'pack/a.nut'"},
    {"fs.scan_folder({root = \"pack\"})", "[\"pack/a.nut\", \"pack/c.txt\", \"pack/r.nut\", \"pack/sub/b.nut\"]"},
    {"fs.scan_folder({root = \"pack\", files_suffix = \"*.nut\", recursive = false})",
      "[\"pack/a.nut\", \"pack/r.nut\"]"},
    {"let l = vrom.scan_vrom_folder({root = \"pack\", realfs = true}); l.sort(); return l",
      "[\"pack/a.nut\", \"pack/c.txt\", \"pack/sub/b.nut\"]"},
    {"vrom.scan_vrom_folder({root = \"pack\", directories_only = true})", "[]"},
    {"[vrom.get_vromfs_dump_version(\"" + real + "v.vromfs.bin\"), vrom.get_vromfs_dump_version(\"" + real +
       "pack/r.nut\"), vrom.get_vromfs_dump_version(\"missing\")]",
      "[16909060, 0, 0]"},
  });
  // The base path goes first, so the engine is not left searching a folder that has been deleted.
  dd_remove_base_path(real.c_str());
  fs::remove_all(real);
}
