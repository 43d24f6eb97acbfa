// "tamro.shell" and "tamro.clipboard": the desktop opener is pointed at a marker program that writes its
// working folder and arguments to a file, and "start" runs the same program; refused calls start nothing.
// The clipboard of this platform reads nothing.
#include "mods_fixture.h"
#include <bindNivloEx/tamroShell.h>
#include <debug/tmv_logCapture.h>
#include <osApiWrappers/tmv_shellExecute.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

class TamroShell : public ModsFixture
{
protected:
  void SetUp() override
  {
    ModsFixture::SetUp();
    ASSERT_TRUE(bindnivlo::register_tamro_shell(&manager()));
    ASSERT_TRUE(bindnivlo::register_tamro_clipboard(&manager()));
    bindModuleAs("tamro.shell", "shell");
    bindModuleAs("tamro.clipboard", "clip");
    savedOpener = os_shell_opener_path;
    os_shell_opener_path = SHELL_MARKER_PATH;
    std::string templ = (fs::temp_directory_path() / ("tamroShell." + std::string(6, 'X'))).string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = fs::canonical(templ).string();
    char cwdBuf[4096];
    ASSERT_NE(getcwd(cwdBuf, sizeof(cwdBuf)), nullptr);
    cwd = cwdBuf;
  }
  void TearDown() override
  {
    os_shell_opener_path = savedOpener;
    unsetenv("TMV_SHELL_MARKER_OUT");
    fs::remove_all(dir);
    ModsFixture::TearDown();
  }

  // The next program started writes to the marker file `name` in the test folder.
  std::string markTo(const char *name)
  {
    const std::string path = dir + "/" + name;
    setenv("TMV_SHELL_MARKER_OUT", path.c_str(), 1);
    return path;
  }
  // The marker file's lines (working folder first, then argv), once the program has written it; a bounded
  // wait, with nothing measured.
  static std::vector<std::string> waitForMarker(const std::string &path)
  {
    for (int i = 0; i < 3000 && !fs::exists(path); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::string dir, cwd;
  const char *savedOpener = nullptr;
};

TEST_F(TamroShell, OpenExploreAndStartPassTheirArguments)
{
  const std::string marker = SHELL_MARKER_PATH;
  const struct
  {
    std::string call;
    std::vector<std::string> lines; // working folder, then argv
  } cases[] = {
    {"{file = \"doc.txt\"}", {cwd, marker, "doc.txt"}},
    {"{cmd = 5, file = \"https://example.invalid/a b\", hidden = true}", {cwd, marker, "https://example.invalid/a b"}},
    {"{file = \"doc.txt\", params = \"p q\", dir = \"" + dir + "\", force_sync = false}",
      {dir, marker, "doc.txt", "p q"}},
    {"{file = \"doc.txt\", params = \"\", cmd = \"open\"}", {cwd, marker, "doc.txt"}},
    {"{cmd = \"explore\", dir = \"" + dir + "\"}", {cwd, marker, dir}},
    {"{cmd = \"start\", file = \"" + marker + "\", params = \"one two  three\", dir = \"" + dir + "\"}",
      {dir, marker, "one two  three"}},
    {"{cmd = \"start\", file = \"" + marker + "\"}", {cwd, marker}},
  };
  int n = 0;
  for (const auto &c : cases)
  {
    const std::string path = markTo(("case" + std::to_string(n++)).c_str());
    EXPECT_EQ(eval("shell.shell_execute(" + c.call + ")"), "null") << c.call;
    EXPECT_EQ(waitForMarker(path), c.lines) << c.call;
  }
}

TEST_F(TamroShell, RefusedCallsStartNothing)
{
  LogCapture log;
  const std::string refused = markTo("refused");
  const struct
  {
    const char *call;
    const char *expect;
  } cases[] = {
    {"{}", "error: file or/and dir should be set!"},
    {"{file = \"\", dir = \"\"}", "error: file or/and dir should be set!"},
    {"{file = 5, dir = null}", "error: file or/and dir should be set!"},
    {"{cmd = \"\", file = \"doc.txt\"}", "error: cmd should be set!"},
    {"{cmd = \"print\", file = \"doc.txt\"}", "null"},
    {"{file = \"doc.txt\", convert_to_wide_string = true}", "null"},
    {"\"doc.txt\"", "error: parameter 1 of 'shell_execute' has an invalid type 'string' ; expected: 'table'"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(std::string("shell.shell_execute(") + c.call + ")"), c.expect) << c.call;
  EXPECT_EQ(log.count("unsupported: shell_execute(print, doc.txt, "), 1);
  // A call that does start, made after the refused ones, is seen; none of those wrote the marker.
  const std::string started = markTo("started");
  EXPECT_EQ(eval("shell.shell_execute({file = \"x\"})"), "null");
  EXPECT_EQ(waitForMarker(started).size(), 3u);
  EXPECT_FALSE(fs::exists(refused));
}

TEST_F(TamroShell, ClipboardReadsNothingHere)
{
  runCases({
    {"clip.set_clipboard_text(\"text\")", "null"},
    {"clip.get_clipboard_text()", "\"\""},
    {"clip.set_clipboard_text(1)", "error: parameter 1 of 'set_clipboard_text' has an invalid type 'integer' ; "
                                   "expected: 'string'"},
  });
}

TEST(TamroShellText, Utf8ToWideString)
{
  EXPECT_EQ(bindnivlo::utf8_to_wstring(""), L"");
  EXPECT_EQ(bindnivlo::utf8_to_wstring("a\xC3\xA9\xE2\x82\xAC"), L"a\u00e9\u20ac");
}
