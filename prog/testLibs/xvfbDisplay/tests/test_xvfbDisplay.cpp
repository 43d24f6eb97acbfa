#include <gtest/gtest.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(XvfbDisplay, StartsOnAFreeDisplayAndStops)
{
  if (!XvfbDisplay::available())
    GTEST_SKIP() << "Xvfb is not installed";
  XvfbDisplay a, b;
  ASSERT_TRUE(a.start(320, 200));
  ASSERT_TRUE(b.start(640, 480));
  EXPECT_NE(a.name(), b.name());
  EXPECT_EQ(b.name(), getenv("DISPLAY"));
  Display *d = XOpenDisplay(a.name().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 320);
  XCloseDisplay(d);
  const std::string name = a.name();
  a.stop();
  EXPECT_FALSE(a.running());
  EXPECT_EQ(XOpenDisplay(name.c_str()), nullptr);
}

// A process that dies without stopping its display (a crash, an abort, a kill) leaves no server behind.
TEST(XvfbDisplay, EndsWithAKilledHolder)
{
  if (!XvfbDisplay::available())
    GTEST_SKIP() << "Xvfb is not installed";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0)
  {
    close(fds[0]);
    XvfbDisplay d;
    const std::string line = d.start(320, 200) ? d.name() + "\n" : "\n";
    if (write(fds[1], line.data(), line.size()) < 0)
      _exit(1);
    for (;;)
      pause();
  }
  close(fds[1]);
  std::string name;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    name += c;
  close(fds[0]);
  ASSERT_FALSE(name.empty());
  Display *d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  XCloseDisplay(d);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // The server goes when its parent is gone; it is given a generous while to do so.
  bool gone = false;
  for (int i = 0; i < 400 && !gone; i++)
  {
    Display *again = XOpenDisplay(name.c_str());
    gone = again == nullptr;
    if (again)
    {
      XCloseDisplay(again);
      usleep(50 * 1000);
    }
  }
  EXPECT_TRUE(gone) << "Xvfb on " << name << " outlived its holder";
}
