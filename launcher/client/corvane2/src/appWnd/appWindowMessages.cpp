// Modal message boxes over the launcher window. The watchdog is held while a box waits for the user, and an open
// list releases the mouse first.
#include "appWindow.h"
#include "launcherGlobals.h"
#include <zovix2/zv_watchdog.h>
#include <gtk/gtk.h>

namespace
{
// gtk_widget_get_toplevel returns the topmost widget even when that is no window, hence the type
// test. A null result gives a dialog without a parent.
GtkWindow *parent_window()
{
  auto *w = static_cast<GtkWidget *>(AppWindow::getAppWnd());
  GtkWidget *top = w ? gtk_widget_get_toplevel(w) : nullptr;
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

GtkMessageType message_type(AppWindow::MessageKind kind)
{
  switch (kind)
  {
    case AppWindow::MessageKind::INFO: return GTK_MESSAGE_INFO;
    case AppWindow::MessageKind::ERROR: return GTK_MESSAGE_ERROR;
    default: return GTK_MESSAGE_QUESTION;
  }
}
} // namespace

// Sends a made-up main-button release to a focused single-choice list; other focused controls are
// left alone.
void AppWindow::freeFocusFromSelect()
{
  HELEMENT focused = nullptr;
  HWINDOW w = getAppWnd();
  if (!w || !sciter::api() || sciter::api()->getFocusElement(w, &focused) != HE_OK || !focused)
    return;
  uint32_t type = HE_CTL_NONE;
  if (sciter::api()->controlGetType(focused, &type) != HE_OK || type != HE_CTL_SELECT_SINGLE)
    return;
  HeMouseParams up{};
  up.cmd = HE_MOUSE_UP;
  up.target = focused;
  up.buttonState = HE_MAIN_MOUSE_BUTTON;
  sciter::api()->traverseUiEvent(HE_HANDLE_MOUSE, &up, nullptr);
}

int AppWindow::runMessage(MessageKind kind, const char *text)
{
  // Reset before anything that can block, as gtk_dialog_run does not return until the user
  // answers.
  if (watchdog)
    watchdog->activeEvent.reset();
  freeFocusFromSelect();
  int answer = GTK_RESPONSE_NONE;
  // A hook replaces the dialog, and its result is used as a GTK response: questMessage needs
  // GTK_RESPONSE_YES from it.
  if (messageHook)
    answer = messageHook(kind, text ? text : "");
  else
  {
    const GtkButtonsType buttons = kind == MessageKind::QUESTION ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    // The text is shown as it is, never read as a format.
    GtkWidget *dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, message_type(kind), buttons, "%s",
      text ? text : "");
    answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  if (watchdog)
  {
    // The ping is set first, so a fresh one is in place when activeEvent is set again.
    watchdog->pingEvent.set();
    watchdog->activeEvent.set();
  }
  return answer;
}

void AppWindow::infoMessage(const char *text, const char *) { runMessage(MessageKind::INFO, text); }

void AppWindow::errorMessage(const char *text, const char *) { runMessage(MessageKind::ERROR, text); }

// Closing the box without choosing a button gives another response and so counts as no.
bool AppWindow::questMessage(const char *text, const char *)
{
  return runMessage(MessageKind::QUESTION, text) == GTK_RESPONSE_YES;
}
