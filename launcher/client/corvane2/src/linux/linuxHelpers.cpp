/*
 * Wraps the GTK, GLib and Xlib calls the launcher makes on the desktop. The window functions fetch
 * the top-level window anew through the launcher seams on each call and do nothing while there is
 * none. Both program starters log the command and then share one spawn routine. The resolution
 * list comes from an X connection of its own, opened and closed within the call.
 */
#include "linuxHelpers.h"
#include "launcherSeams.h"
#include <debug/tmv_log.h>
#include <zovix2/zv_path.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <ctype.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <string.h>
#include <vector>

namespace
{
GtkWindow *app_gtk_window()
{
  GtkWidget *w = static_cast<GtkWidget *>(launcher_seams.window.getAppWnd());
  if (!w)
    return nullptr;
  // GTK returns the widget itself when it has no parent, so the result may not be a window and is
  // checked before the cast.
  GtkWidget *top = gtk_widget_get_toplevel(w);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

zv::string joined(const zv::string_vector &args)
{
  zv::string text;
  for (const zv::string &a : args)
    text.append(text.empty() ? "" : " ").append(a);
  return text;
}

bool spawn(const char *file, const zv::string_vector &args, const char *shown)
{
  if (!file)
    return false;
  const zv::string folder = ZvPath(file).base().str();
  std::vector<char *> argv;
  // The array only borrows the characters of file and args, which both outlive the call; the null
  // entry marks its end.
  argv.push_back(const_cast<char *>(file));
  for (const zv::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  GError *error = nullptr;
  // The program's folder becomes its working directory; when the folder is empty, null lets the
  // child inherit the launcher's own.
  if (g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), nullptr, GSpawnFlags(0), nullptr,
        nullptr, nullptr, &error))
    return true;
  if (error)
  {
    logmessage(LOGLEVEL_DEBUG, "Couldn't run %s %s, error %s", file, shown, error->message);
    g_error_free(error);
  }
  else
    logmessage(LOGLEVEL_DEBUG, "Couldn't run %s %s", file, shown);
  return false;
}
} // namespace

void set_window_title(const char *title)
{
  if (GtkWindow *w = app_gtk_window())
    gtk_window_set_title(w, title ? title : "");
}

void get_window_size(int &width, int &height)
{
  // Without a window both outputs keep the values the caller gave them.
  if (GtkWindow *w = app_gtk_window())
    gtk_window_get_size(w, &width, &height);
}

void set_window_size(int width, int height)
{
  if (GtkWindow *w = app_gtk_window())
  {
    // A window the user may not resize never gets smaller than its default size: that moves with it.
    gtk_window_set_default_size(w, width, height);
    gtk_window_resize(w, width, height);
  }
}

void move_window_on_center()
{
  if (GtkWindow *w = app_gtk_window())
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
}

bool linux_shell_execute(const char *file, const char *params)
{
  logmessage(LOGLEVEL_DEBUG, "Running %s %s", file ? file : "", params ? params : "");
  zv::string_vector args;
  if (params && *params)
    args.push_back(params);
  return spawn(file, args, params ? params : "");
}

bool linux_shell_execute_argv(const char *file, const zv::string_vector &args)
{
  const zv::string text = joined(args);
  logmessage(LOGLEVEL_DEBUG, "Running %s %s", file ? file : "", text.c_str());
  return spawn(file, args, text.c_str());
}

void linux_open_url(const char *url)
{
  // Page links reach this: only web addresses go to the desktop's handler, never file: or other schemes.
  if (!url || (g_ascii_strncasecmp(url, "http://", 7) != 0 && g_ascii_strncasecmp(url, "https://", 8) != 0))
  {
    logmessage(LOGLEVEL_DEBUG, "Not opening %s: only http and https links are opened", url ? url : "");
    return;
  }
  g_app_info_launch_default_for_uri_async(url, nullptr, nullptr, nullptr, nullptr);
}

zv::string linux_get_location()
{
  // A null locale only queries the current setting. "de_AT.UTF-8" gives "at" and "de" gives "de",
  // while "C" gives "en" because its second character is the terminator. Each test stops at the
  // first mismatch, so nothing past the end of a short name is read.
  const char *loc = setlocale(LC_MESSAGES, nullptr);
  if (!loc || !isalpha((unsigned char)loc[0]) || !isalpha((unsigned char)loc[1]))
    return "en";
  char out[3] = {loc[0], loc[1], 0};
  if (loc[2] == '_' && isalpha((unsigned char)loc[3]) && isalpha((unsigned char)loc[4]))
    out[0] = loc[3], out[1] = loc[4];
  out[0] = char(tolower((unsigned char)out[0]));
  out[1] = char(tolower((unsigned char)out[1]));
  return out;
}

void linux_get_def_resolution(int &width, int &height)
{
  GdkScreen *screen = gdk_screen_get_default();
  // With no screen the outputs stay untouched, so callers should set them beforehand.
  if (!screen || !gdk_screen_get_display(screen))
    return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  width = gdk_screen_get_width(screen);
  height = gdk_screen_get_height(screen);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void linux_get_resolutions(std::set<std::pair<int, int>> &out)
{
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy)
    return;
  // Sizes are added to what the set already holds; it is not cleared first.
  if (XRRScreenResources *res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy)))
  {
    for (int o = 0; o < res->noutput; o++)
    {
      XRROutputInfo *info = XRRGetOutputInfo(dpy, res, res->outputs[o]);
      if (!info)
        continue;
      // An output lists only mode ids, so each id is looked up in the screen's mode table for its
      // size. The set merges equal sizes: 1920x1080 at 60 Hz and at 144 Hz becomes one entry.
      for (int m = 0; m < info->nmode; m++)
        for (int k = 0; k < res->nmode; k++)
          if (res->modes[k].id == info->modes[m])
          {
            out.insert({int(res->modes[k].width), int(res->modes[k].height)});
            break;
          }
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
  }
  XCloseDisplay(dpy);
}
