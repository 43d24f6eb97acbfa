// The modal message box and the fatal-error report through it.
#include <debug/tmv_messageBox.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fltk_choice(const char *caption, const char *b0, const char *b1, const char *b2, const char *text)
{
  fl_message_title(caption);
  // The text goes through "%s" so that a percent sign in it is not taken for a format. The result
  // is the index of the chosen button: 0 for b0, 1 for b1, 2 for b2.
  int r = fl_choice("%s", b0, b1, b2, text);
  Fl::flush();
  return r;
}

int (*os_message_box_choice)(const char *, const char *, const char *, const char *, const char *) = &fltk_choice;

int os_message_box(const char *text, const char *caption, int flags)
{
  logdbg("%s(%s, %s, %d)", "os_message_box", text, caption, flags);
  if (!text || !caption)
  {
    logdbg("%s no text or caption", "os_message_box");
    return GUI_MB_FAIL;
  }
  // FLTK ends the process when it cannot reach a display; without one there is nobody to ask.
  const char *display = getenv("DISPLAY");
  // A replaced os_message_box_choice is called without this check, which applies to the FLTK
  // version alone.
  if (os_message_box_choice == &fltk_choice && (!display || !*display))
  {
    logwarn("%s: no display for \"%s\"", "os_message_box", caption);
    return GUI_MB_FAIL;
  }

  static const struct
  {
    const char *b0, *b1, *b2;
  } sets[7] = {{"OK", nullptr, nullptr}, {"Cancel", "OK", nullptr}, {"No", "Yes", nullptr},
    {"Cancel", "Retry", nullptr}, {"Retry", "Abort", "Ignore"}, {"No", "Yes", "Cancel"},
    {"Try", "Cancel", "Continue"}};
  // The low four bits choose the button set, and values from 7 to 15 fall back to the single OK.
  int set = flags & 15;
  if (set > 6)
    set = 0;
  int answer = os_message_box_choice(caption, sets[set].b0, sets[set].b1, sets[set].b2, text);
  // With one button, whatever answer comes back counts as OK.
  if (set == 0)
    return GUI_MB_BUTTON_1;
  // b1 is reported as button 1 and b0 as button 2: in the set "No", "Yes", Yes is answer 1 and
  // gives GUI_MB_BUTTON_1.
  switch (answer)
  {
    case 0: return GUI_MB_BUTTON_2;
    case 1: return GUI_MB_BUTTON_1;
    case 2: return sets[set].b2 ? GUI_MB_BUTTON_3 : GUI_MB_FAIL;
    default: return GUI_MB_FAIL;
  }
}

const char *fatal_message_box_text(char *buf, int size, const char *message, const char *stack_text)
{
  if (!message)
    message = "";
  if (!stack_text || !*stack_text)
  {
    snprintf(buf, size_t(size), "%s", message);
    return buf;
  }
  // Cut at the 21st line break, or at the first line break at or beyond the 4096th character.
  int len = int(strlen(stack_text)), cut = len, breaks = 0;
  for (int i = 0; i < len; i++)
    if (stack_text[i] == '\n' && (++breaks == 21 || i >= 4095))
    {
      cut = i;
      break;
    }
  // A line break that ends the text does not count as a cut: with length 500 and cut at 499, 500 <
  // 500 is false and no dots are added.
  bool cut_off = cut + 1 < len;
  snprintf(buf, size_t(size), "%s\n%.*s%s", message, cut, stack_text, cut_off ? "\n..." : "");
  return buf;
}

void messagebox_report_fatal_error(const char *title, const char *message, const char *stack_text)
{
  if (tsg_execute_quiet)
    return;
  static char text[8192];
  os_message_box(fatal_message_box_text(text, sizeof(text), message, stack_text), title, GUI_MB_OK);
}
