/*
 * Checks that the call stack text takes an optional callback's output after the frames and stays
 * terminated inside its buffer. The tests share one fixed frame list, so the frame part is a known
 * 31 characters. Two callbacks supply the cases: one writes real text, the other claims more than
 * its room.
 */
#include <debug/tmv_callStackText.h>
#include <util/tmv_string.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

static const void *frames[2] = {(void *)0x10, STACKHLP_END_MARKER};

TEST(CallStackText, WithoutExtensionIsTheFrameText)
{
  char a[256], b[256];
  stackhlp_get_call_stack(a, sizeof(a), frames, 2);
  stackhelp::ext::get_call_stack(b, sizeof(b), {frames, 2}, {});
  EXPECT_STREQ(a, b);
  EXPECT_STREQ(b, "Call stack (1 frames):\n 0x10 ?\n");
}

static int append_script_stack(char *out, unsigned room, void *ctx, unsigned extra)
{
  // snprintf returns the uncut length, so n can exceed room when the text is cut.
  int n = snprintf(out, room, "%s#%u", (const char *)ctx, extra);
  return n;
}
static int overclaiming(char *, unsigned room, void *, unsigned) { return int(room) + 100; }

TEST(CallStackText, ExtensionAppendsAndStaysTerminated)
{
  char buf[64];
  stackhelp::ext::get_call_stack(buf, sizeof(buf), {frames, 2}, {&append_script_stack, (void *)"script", 7});
  EXPECT_STREQ(buf, "Call stack (1 frames):\n 0x10 ?\nscript#7");

  // Room left is only a few bytes: the callback is cut, the text still ends inside the buffer.
  char tight[36];
  stackhelp::ext::get_call_stack(tight, sizeof(tight), {frames, 2}, {&append_script_stack, (void *)"script", 7});
  // The frame text leaves 5 of 36 bytes, so 4 of the 8 characters of "script#7" fit before the
  // terminator: 31 + 4 = 35.
  EXPECT_EQ(strlen(tight), sizeof(tight) - 1);

  // Filling with 'x' proves that the final zero is written by the call under test.
  memset(buf, 'x', sizeof(buf));
  stackhelp::ext::get_call_stack(buf, sizeof(buf), {frames, 2}, {&overclaiming, nullptr, 0});
  EXPECT_EQ(buf[sizeof(buf) - 1], '\0');
}

TEST(CallStackText, StringFormsHoldTheSameTextWithinTheirBuffers)
{
  String s = stackhelp::ext::get_call_stack_str({frames, 2}, {&append_script_stack, (void *)"script", 7});
  EXPECT_STREQ(s.str(), "Call stack (1 frames):\n 0x10 ?\nscript#7");
  EXPECT_EQ(s.size(), strlen(s.str()) + 1);

  String plain = stackhlp_get_call_stack_str(frames, 2);
  EXPECT_STREQ(plain.str(), "Call stack (1 frames):\n 0x10 ?\n");

  // A long extension is cut at the buffer: at most 8191 characters.
  static char big[10000];
  // The last byte keeps its static zero, so big is a text of 9999 characters.
  memset(big, 'a', sizeof(big) - 1);
  String cut = stackhelp::ext::get_call_stack_str({frames, 2}, {&append_script_stack, big, 0});
  EXPECT_EQ(strlen(cut.str()), 8191u);
}
