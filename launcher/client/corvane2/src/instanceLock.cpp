// The launcher folder's lock: a flock on the lock file, the holder's process id in it, and the hand-over request.
#include "instanceLock.h"
#include "launcherSeams.h"
#include <debug/tmv_log.h>
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>

namespace
{
int lock_fd = -1;
guint handover_source = 0;

// Another launcher of this folder asked for the window: it comes up where the user is.
gboolean on_handover(gpointer)
{
  logmessage(LOGLEVEL_DEBUG, "Another launcher was started in this folder: the window is brought up");
  GtkWidget *w = static_cast<GtkWidget *>(launcher_seams.window.getAppWnd());
  GtkWidget *top = w ? gtk_widget_get_toplevel(w) : nullptr;
  if (top && GTK_IS_WINDOW(top))
    gtk_window_present(GTK_WINDOW(top));
  return G_SOURCE_CONTINUE;
}

// The holder's process id as the file holds it; 0 when it holds none (it may not have written it yet).
pid_t holder_pid(int fd)
{
  char text[24] = {};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0)
    return 0;
  char *end = nullptr;
  const long pid = strtol(text, &end, 10);
  return end != text && *end == '\n' && pid > 0 && pid == pid_t(pid) ? pid_t(pid) : 0;
}
} // namespace

InstanceLock launcher_take_instance_lock(const ZvPath &folder, std::string &note)
{
  char line[1024];
  const ZvPath path = ZvPath::combine(folder, LAUNCHER_LOCK_FILE);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
  {
    snprintf(line, sizeof(line), "Couldn't open %s, error %d: the folder is not locked", path.c_str(), errno);
    note = line;
    return InstanceLock::NONE;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    const int err = errno;
    if (err != EWOULDBLOCK)
    {
      close(fd);
      snprintf(line, sizeof(line), "Couldn't lock %s, error %d: the folder is not locked", path.c_str(), err);
      note = line;
      return InstanceLock::NONE;
    }
    const pid_t pid = holder_pid(fd);
    close(fd);
    if (pid > 0 && kill(pid, SIGUSR1) == 0)
      snprintf(line, sizeof(line), "Launcher is already running in %s (process %d): its window is brought up",
        folder.c_str(), int(pid));
    else
      snprintf(line, sizeof(line), "Launcher is already running in %s", folder.c_str());
    note = line;
    return InstanceLock::RUNNING;
  }
  // The request's handler is in place before anyone can read the id: SIGUSR1 would otherwise end the process.
  if (!handover_source)
    handover_source = g_unix_signal_add(SIGUSR1, on_handover, nullptr);
  const std::string text = std::to_string(int(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
  {
    snprintf(line, sizeof(line), "Couldn't write the process id into %s", path.c_str());
    note = line;
  }
  lock_fd = fd;
  return InstanceLock::TAKEN;
}

void launcher_release_instance_lock()
{
  if (lock_fd < 0)
    return;
  // The file stays: removing it would let a third launcher lock a new file while a second still waits on the old.
  flock(lock_fd, LOCK_UN);
  close(lock_fd);
  lock_fd = -1;
}
