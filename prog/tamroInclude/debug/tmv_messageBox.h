// Modal message box (FLTK).
#pragma once

enum
{
  GUI_MB_OK = 0,
  GUI_MB_OK_CANCEL = 1,
  GUI_MB_YES_NO = 2,
  GUI_MB_RETRY_CANCEL = 3,
  GUI_MB_ABORT_RETRY_IGNORE = 4,
  GUI_MB_YES_NO_CANCEL = 5,
  GUI_MB_CANCEL_TRY_CONTINUE = 6,
};
enum
{
  GUI_MB_FAIL = -1,
  GUI_MB_BUTTON_1 = 1,
  GUI_MB_BUTTON_2 = 2,
  GUI_MB_BUTTON_3 = 3,
};

// Returns the number of the pressed button in the set's order, -1 for a null text or caption.
int os_message_box(const char *text, const char *caption, int flags = 0);

// The FLTK call behind os_message_box: title, the three button labels (null when absent) and the text;
// returns fl_choice's answer. Tests replace it to check the choice of buttons.
extern int (*os_message_box_choice)(const char *caption, const char *b0, const char *b1, const char *b2,
  const char *text);
