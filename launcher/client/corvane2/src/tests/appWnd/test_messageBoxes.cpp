// The real message boxes, answered with xdotool: one kind a test (each test runs in a process and on a display
// of its own), the watchdog held while the box waits.
#include <gtest/gtest.h>
#include "windowFixture.h"
#include "launcherGlobals.h"
#include <zovix2/zv_watchdog.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace
{
// Presses the keys in this process's visible window until the box is answered: a key that comes before the box
// takes the focus is lost, so it is pressed again.
void answer_with(const std::string &keys, const std::atomic<bool> &answered)
{
  const std::string args = "search --all --onlyvisible --pid " + std::to_string(getpid()) +
                           " --class . windowfocus --sync key --clearmodifiers --delay 50 " + keys;
  for (int i = 0; i < 100 && !answered; i++)
  {
    xdotool(args);
    usleep(300000);
  }
}

class MessageBoxes : public WindowTest
{
protected:
  void SetUp() override
  {
    WindowTest::SetUp();
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(load("<body>page</body>"));
    // Only the box is to be found among this process's windows.
    gtk_widget_hide(toplevel());
    pump(50);
    dog.activeEvent.set();
    watchdog = &dog;
  }
  void TearDown() override
  {
    watchdog = nullptr;
    WindowTest::TearDown();
  }
  // Runs the box with a typist pressing `keys`; the watchdog was held while it waited.
  template <typename Show>
  void answered(const char *keys, Show show)
  {
    std::atomic<bool> done{false};
    std::atomic<bool> heldWhileWaiting{false};
    std::thread typist([&] {
      // The box is up once the watchdog is held.
      for (int i = 0; i < 500 && dog.activeEvent.check(); i++)
        usleep(10000);
      heldWhileWaiting = !dog.activeEvent.check();
      answer_with(keys, done);
    });
    show();
    done = true;
    typist.join();
    EXPECT_TRUE(heldWhileWaiting);
    EXPECT_TRUE(dog.activeEvent.check());
  }
  ZvWatchdog dog{30};
};
} // namespace

TEST_F(MessageBoxes, InfoClosedWithReturn)
{
  answered("Return", [] { AppWindow::infoMessage("Information %s", "caption"); });
}

TEST_F(MessageBoxes, ErrorClosedWithReturn)
{
  answered("Return", [] { AppWindow::errorMessage("Error", "caption"); });
}

TEST_F(MessageBoxes, QuestionAnsweredYes)
{
  bool yes = false;
  answered("alt+y", [&] { yes = AppWindow::questMessage("Continue?", "caption"); });
  EXPECT_TRUE(yes);
}

TEST_F(MessageBoxes, QuestionAnsweredWithEscapeIsNo)
{
  bool yes = true;
  answered("Escape", [&] { yes = AppWindow::questMessage("Continue?", "caption"); });
  EXPECT_FALSE(yes);
}
