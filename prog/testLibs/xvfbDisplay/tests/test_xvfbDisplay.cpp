#include <gtest/gtest.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <X11/Xlib.h>
#include <stdlib.h>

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
