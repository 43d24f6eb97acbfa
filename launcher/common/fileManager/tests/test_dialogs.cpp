// The file manager's real dialogs on a virtual display, answered with xdotool; and with no display at all.
#include "zipFixture.h"
#include <fileManager.h>
#include <debug/tmv_logCapture.h>
#include <freshChild/freshChild.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <zovix2/zv_watchdog.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace
{
// Presses the keys in this process's visible window until the dialog is answered: a key that comes before the
// dialog takes the focus is lost, so it is pressed again.
void answer_with(const std::string &keys, const std::atomic<bool> &answered)
{
  const std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) +
                          " --class . windowfocus --sync key --clearmodifiers --delay 50 " + keys + " >/dev/null 2>&1";
  for (int i = 0; i < 100 && !answered; i++)
  {
    // The key's release may find the window gone already; the answer is judged by the dialog's result.
    (void)!system(cmd.c_str());
    usleep(300000);
  }
}

bool xdotool_available() { return system("command -v xdotool >/dev/null 2>&1") == 0; }
} // namespace

// One dialog in a fresh run of the test program: its answer's outcome as a code in the reply.
FRESH_CHILD_BODY(answer_dialog)
{
  const std::string what = args.at(0), dir = args.at(2);
  std::atomic<bool> answered{false};
  std::thread typist(answer_with, args.at(1), std::cref(answered));
  ZvWatchdog dog(30);
  FileManager fm(true, false);
  fm.watchdog = &dog;
  fm.askOnBadSignature = true;
  int code = 9;
  if (what.rfind("folder", 0) == 0)
    code = fm.addFolder("", ZvPath(dir + "/data")) ? 0 : 1;
  else if (what == "archive, Yes")
  {
    LogCapture log;
    const bool mounted = fm.addZip("", ZvPath(dir + "/plugin.zip"), FileManager::SIGN_CHECK_ASK);
    code = mounted && log.count("User chose to mount") == 1 && fm.getFileHandle("a.txt") ? 5 : 6;
  }
  else
  {
    LogCapture log;
    const bool mounted = fm.addZip("", ZvPath(dir + "/plugin.zip"), FileManager::SIGN_CHECK_ASK_DELETE);
    code = !mounted && log.count("User chose to do not mount") == 1 ? 2 : 3;
  }
  // The watchdog was held while the dialog waited and runs again afterwards.
  if (!dog.activeEvent.check())
    code = 4;
  answered = true;
  typist.join();
  reply = std::to_string(code);
  return true;
}

TEST(FileManagerDialogs, RealDialogsAnsweredOnAVirtualDisplay)
{
  if (!XvfbDisplay::available() || !xdotool_available())
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  // Each dialog runs in a fresh run of the test program, so that GTK meets the display in a fresh process, on a
  // display of its own, so that a key whose release was lost with the previous dialog's window is not still held down.
  char tmpl[] = "/tmp/fmdlgXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(write_zip(dir + "/plugin.zip", {{"a.txt", "A"}}));
  ZvFs::createTree(ZvPath(dir + "/data"));
  ZvFs::saveFile(ZvPath(dir + "/data/f.txt"), zv::string("F"));

  struct Case
  {
    const char *what;
    const char *keys;
    int expected;
  } cases[] = {
    {"folder, Yes", "alt+y", 0},
    {"folder, Escape", "Escape", 1},
    {"archive, Yes", "alt+y", 5},
    {"archive with Delete, Escape", "Escape", 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    XvfbDisplay x;
    ASSERT_TRUE(x.start(800, 600));
    const fresh_child::Result r = fresh_child::run("answer_dialog", {c.what, c.keys, dir}, 120);
    ASSERT_TRUE(r.ok) << r.why << ": the dialog was never answered";
    EXPECT_EQ(r.reply, std::to_string(c.expected));
  }
  EXPECT_TRUE(ZvFs::fileExists(ZvPath(dir + "/plugin.zip")));
  ZvFs::removeTree(ZvPath(dir), false);
}

TEST(FileManagerDialogs, NoDisplayAnswersNo)
{
  EXPECT_EXIT(
    {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      FileManager fm(true, false);
      char tmpl[] = "/tmp/fmnodXXXXXX";
      const std::string dir = mkdtemp(tmpl);
      LogCapture log;
      const bool mounted = fm.addFolder("", ZvPath(dir));
      ZvFs::removeTree(ZvPath(dir), false);
      _exit(!mounted && log.count("No display to ask on, answered No") == 1 ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}
