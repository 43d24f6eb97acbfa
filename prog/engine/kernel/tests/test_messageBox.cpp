/*
 * Replaces the hook os_message_box_choice with a fake that records the caption, buttons and text
 * and returns a preset button index, so the fixture tests run without a window. They check how
 * flags select buttons, how an index becomes a result, and how a fatal report is cut or silenced.
 * The last two tests use the hook as it stands outside the fixture: one opens a box on a virtual
 * display in a child process, the other runs with DISPLAY removed.
 */
#include <debug/tmv_fatal.h>
#include <debug/tmv_messageBox.h>
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <xvfbDisplay/xvfbDisplay.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
std::string shown;
int answer = 0, calls = 0;
int fake_choice(const char *caption, const char *b0, const char *b1, const char *b2, const char *text)
{
  calls++;
  shown = std::string(caption) + "|" + (b0 ? b0 : "-") + "," + (b1 ? b1 : "-") + "," + (b2 ? b2 : "-") + "|" + text;
  return answer;
}

struct MessageBox : testing::Test
{
  void SetUp() override
  {
    prev = os_message_box_choice;
    os_message_box_choice = &fake_choice;
    calls = 0;
  }
  // The hook is global, so it must be put back or the later tests would reach the fake instead of
  // a real box.
  void TearDown() override { os_message_box_choice = prev; }
  decltype(os_message_box_choice) prev;
};
} // namespace

TEST_F(MessageBox, ButtonSetsAndAnswers)
{
  struct
  {
    int flags;
    const char *buttons;
    int results[3];
  } cases[] = {
    {0, "OK,-,-", {1, 1, 1}},
    {1, "Cancel,OK,-", {2, 1, -1}},
    {2, "No,Yes,-", {2, 1, -1}},
    {0x12, "No,Yes,-", {2, 1, -1}},
    {3, "Cancel,Retry,-", {2, 1, -1}},
    {4, "Retry,Abort,Ignore", {2, 1, 3}},
    {5, "No,Yes,Cancel", {2, 1, 3}},
    {6, "Try,Cancel,Continue", {2, 1, 3}},
    {9, "OK,-,-", {1, 1, 1}},
  };
  // The loop variable is also what fake_choice returns. For flags 1, index 0 is Cancel and gives
  // 2, index 1 is OK and gives 1, and index 2 has no button and gives -1.
  for (auto &c : cases)
    for (answer = 0; answer < 3; answer++)
    {
      EXPECT_EQ(os_message_box("text", "cap", c.flags), c.results[answer]) << c.flags << " " << answer;
      EXPECT_EQ(shown, std::string("cap|") + c.buttons + "|text");
    }
}

TEST_F(MessageBox, NullArgumentsShowNothing)
{
  EXPECT_EQ(os_message_box(nullptr, "x", 0), -1);
  EXPECT_EQ(os_message_box("x", nullptr, 0), -1);
  EXPECT_EQ(calls, 0);
}

TEST_F(MessageBox, FatalReportCutsTheCallStackAndHonoursQuietMode)
{
  std::string stack;
  for (int i = 0; i < 50; i++)
    stack += "frame " + std::to_string(i) + "\n";
  messagebox_report_fatal_error("FATAL ERROR", "msg", stack.c_str());
  // Frames 0 to 20 remain; the -1 drops the newline before "frame 21", as the expected text adds
  // its own.
  std::string first21 = stack.substr(0, stack.find("frame 21") - 1);
  EXPECT_EQ(shown, "FATAL ERROR|OK,-,-|msg\n" + first21 + "\n...");

  messagebox_report_fatal_error("T", "only message", nullptr);
  EXPECT_EQ(shown, "T|OK,-,-|only message");
  messagebox_report_fatal_error("T", "short", "a\nb\n");
  EXPECT_EQ(shown, "T|OK,-,-|short\na\nb\n");

  std::string wide(5000, 'w');
  wide += "\nrest\n";
  messagebox_report_fatal_error("T", "m", wide.c_str());
  EXPECT_EQ(shown, "T|OK,-,-|m\n" + std::string(5000, 'w') + "\n...");

  // The flag is global and is cleared before the check, so later tests do not inherit quiet mode.
  tsg_execute_quiet = true;
  calls = 0;
  messagebox_report_fatal_error("T", "quiet", nullptr);
  tsg_execute_quiet = false;
  EXPECT_EQ(calls, 0);
}

// One real box on a virtual X server, dismissed from an FLTK timer.
TEST(MessageBoxX, RealFltkBoxUnderXvfb)
{
  if (!XvfbDisplay::available())
    GTEST_SKIP() << "Xvfb is not installed";
  XvfbDisplay x;
  ASSERT_TRUE(x.start(640, 480));
  EXPECT_EXIT(
    {
      // Closes the box once it is shown; until then the timer comes back.
      static void (*close_box)(void *) = [](void *) {
        if (!Fl::first_window())
          return Fl::repeat_timeout(0.1, close_box);
        while (Fl_Window *w = Fl::first_window())
          w->hide();
      };
      Fl::add_timeout(0.3, close_box);
      int r = os_message_box("Press nothing", "Test box", GUI_MB_OK);
      _exit(r == GUI_MB_BUTTON_1 ? 0 : 3);
    },
    testing::ExitedWithCode(0), "");
}

TEST(MessageBoxX, NoDisplayIsRefusedInsteadOfEndingTheProcess)
{
  const char *prev = getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv.
  std::string saved = prev ? prev : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(os_message_box("text", "cap", 0), -1);
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
}
