// The file manager's real dialogs on a virtual display, answered with xdotool; and with no display at all.
#include "zipFixture.h"
#include <fileManager.h>
#include <debug/tmv_logCapture.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <zovix2/zv_watchdog.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <string>
#include <atomic>
#include <functional>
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

// Waits for the child up to the deadline; a child that is still waiting on its dialog then is killed.
bool wait_child(pid_t child, int &status, int seconds)
{
  for (int i = 0; i < seconds * 10; i++)
  {
    if (waitpid(child, &status, WNOHANG) == child)
      return true;
    usleep(100000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}
} // namespace

TEST(FileManagerDialogs, RealDialogsAnsweredOnAVirtualDisplay)
{
  if (!XvfbDisplay::available() || !xdotool_available())
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  // Each dialog runs in a child of its own, so that GTK meets the display in a fresh process, on a display of its
  // own, so that a key whose release was lost with the previous dialog's window is not still held down.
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
    const pid_t child = fork();
    if (child == 0)
    {
      std::atomic<bool> answered{false};
      std::thread typist(answer_with, std::string(c.keys), std::cref(answered));
      ZvWatchdog dog(30);
      FileManager fm(true, false);
      fm.watchdog = &dog;
      fm.askOnBadSignature = true;
      int code = 9;
      if (std::string(c.what).rfind("folder", 0) == 0)
        code = fm.addFolder("", ZvPath(dir + "/data")) ? 0 : 1;
      else if (c.expected == 5)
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
      _exit(code);
    }
    int status = 0;
    ASSERT_TRUE(wait_child(child, status, 120)) << "the dialog was never answered";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expected);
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
