// The two confirmation dialogs of the file manager: modal GTK message boxes with no parent window. The first
// mounts come before the launcher's window exists, so the toolkit is brought up here when it is not yet.
#include "fileManager.h"
#include <debug/tmv_log.h>
#include <startup/tmv_argv.h>
#include <zovix2/zv_watchdog.h>
#include <gtk/gtk.h>
#include <vector>

namespace
{
// A folder mount is the only one asked with this text. test_fileManager.cpp compares it word for
// word, so a change here needs the same change there.
const char *const FOLDER_TEXT =
  "You are going to include some external files from folder\n%s.\nThis is developer only feature and must be used "
  "with great care!\nInclude these files only if you know their source and purpose.\n\nAre you really want to "
  "include external files?";
const char *const ZIP_TEXT =
  "You are going to use unsigned plugin \n%s.\nUnsigned plugins must be used with great care!\nUse this plugin "
  "only if you know its source and purpose.\nAre you really want to use %s?";
const char *const ZIP_DELETE_TEXT =
  "You are going to use unsigned plugin \n%s.\nUnsigned plugins must be used with great care!\nUse this plugin "
  "only if you know its source and purpose.\nIf you don't know what is this file, choose Delete to remove it from "
  "disk.\n\nAre you really want to use %s?";

// Formats in two passes: the first measures the text, the second writes it into a string of that
// length. FOLDER_TEXT has a single %s, so its surplus second argument is ignored.
zv::string format(const char *fmt, const char *a, const char *b = "")
{
  const int n = snprintf(nullptr, 0, fmt, a, b);
  // A negative result from the measuring pass gives an empty string instead of a huge length.
  zv::string out(size_t(n > 0 ? n : 0), '\0');
  snprintf(out.data(), out.size() + 1, fmt, a, b);
  return out;
}

// GTK takes the command line's own options; it gets copies of the argument pointers, never the saved vector.
bool toolkit_ready()
{
  std::vector<char *> args(tsg_argv ? tsg_argv : nullptr, tsg_argv ? tsg_argv + tsg_argc : nullptr);
  // The closing null keeps the argv convention and is left out of argc. With no saved arguments,
  // argc is 0 and the array holds just the null.
  args.push_back(nullptr);
  int argc = int(args.size()) - 1;
  char **argv = args.data();
  // Unlike gtk_init, this call returns false when no display can be opened instead of ending the
  // program, which lets ask() answer No.
  return gtk_init_check(&argc, &argv);
}
} // namespace

void FileManager::suspendWatchdog() const
{
  if (watchdog)
    watchdog->suspend();
}

void FileManager::resumeWatchdog() const
{
  if (watchdog)
    watchdog->resume();
}

// Takes the answer from the hook if one is set, and otherwise from a GTK dialog. The hook is tried
// before the toolkit is touched, so hooked runs need no display.
int FileManager::ask(Dialog kind, const zv::string &text) const
{
  if (dialogHook)
  {
    suspendWatchdog();
    const int answer = dialogHook(kind, text.c_str());
    resumeWatchdog();
    return answer;
  }
  if (!toolkit_ready())
  {
    logmessage(LOGLEVEL_DEBUG, "No display to ask on, answered No");
    return RESPONSE_NO;
  }
  // The text goes in through "%s", because a path inside it may hold percent signs that GTK would
  // otherwise read as format directives.
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
    kind == Dialog::MOUNT_FOLDER ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  if (kind == Dialog::MOUNT_ZIP_DELETE)
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Delete", RESPONSE_DELETE);
  // gtk_dialog_run blocks for as long as the user takes, so the watchdog must be held for the
  // whole wait.
  suspendWatchdog();
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  resumeWatchdog();
  gtk_widget_destroy(dialog);
  // No GTK main loop need be running here, so the pending events are handled by hand to let the
  // closed window leave the screen.
  while (gtk_events_pending())
    gtk_main_iteration();
  return answer;
}

// Any answer but Yes, including Escape or closing the window, refuses the folder.
bool FileManager::confirmMountFolder(const ZvPath &folder) const
{
  return ask(Dialog::MOUNT_FOLDER, format(FOLDER_TEXT, folder.c_str())) == RESPONSE_YES;
}

bool FileManager::confirmMountZip(const ZvPath &archive, SignatureCheck check) const
{
  if (check == SIGN_CHECK_NONE)
    return true;
  const bool offer_delete = check == SIGN_CHECK_ASK_DELETE;
  const int answer = ask(offer_delete ? Dialog::MOUNT_ZIP_DELETE : Dialog::MOUNT_ZIP,
    format(offer_delete ? ZIP_DELETE_TEXT : ZIP_TEXT, archive.c_str(), archive.file().c_str()));
  if (answer == RESPONSE_YES)
  {
    logmessage(LOGLEVEL_DEBUG, "User chose to mount %s", archive.c_str());
    return true;
  }
  // Delete counts only where the button was offered; under SIGN_CHECK_ASK the same code falls
  // through to the refusal below.
  if (offer_delete && answer == RESPONSE_DELETE)
  {
    logmessage(LOGLEVEL_DEBUG, "User chose to delete %s", archive.c_str());
    ZvFs::removeFile(archive);
    return false;
  }
  logmessage(LOGLEVEL_DEBUG, "User chose to do not mount %s", archive.c_str());
  return false;
}
