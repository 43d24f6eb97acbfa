/*
 * Provides sleeping, process exit, local time and debugger detection through POSIX calls and
 * /proc. Both sleep functions split their argument into seconds and nanoseconds and share one wait
 * loop. The window handles are merely stored and handed back, while the clipboard and window title
 * calls do nothing and need no set-up.
 */
#include <osApiWrappers/tmv_miscApi.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void sleep_for(const timespec &duration)
{
  timespec left = duration;
  // A signal ends nanosleep early with the unslept time written to left, so the loop waits only
  // for the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR)
  {
  }
}

void sleep_usec(uint64_t usec)
{
  // A zero wait still gives other threads a chance to run.
  if (usec == 0)
  {
    sched_yield();
    return;
  }
  // The nanosecond field must stay below one billion, hence the split: 1500000 us becomes 1 s and
  // 500000000 ns.
  sleep_for(timespec{time_t(usec / 1000000), long(usec % 1000000) * 1000L});
}

void sleep_msec(int ms)
{
  if (ms <= 0)
  {
    sched_yield();
    return;
  }
  sleep_for(timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L});
}

// _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
void terminate_process(int code) { _exit(code); }

int get_local_time(TamroDateTime *out)
{
  if (!out)
    return -1;
  // Cleared so that a failure below reports its own error code and not an older one; -1 stands in
  // when none was set.
  errno = 0;
  time_t now = time(nullptr);
  if (now == (time_t)-1)
    return errno ? errno : -1;
  tm lt;
  if (!localtime_r(&now, &lt))
    return errno ? errno : -1;
  // tm counts years from 1900 and months from 0.
  out->year = uint16_t(lt.tm_year + 1900);
  out->month = uint16_t(lt.tm_mon + 1);
  out->day = uint16_t(lt.tm_mday);
  out->hour = uint16_t(lt.tm_hour);
  out->minute = uint16_t(lt.tm_min);
  out->second = uint16_t(lt.tm_sec);
  out->microsecond = 0;
  return 0;
}

int get_timezone_minutes(long &) { return 0; }
int get_process_uid() { return int(getpid()); }

bool is_debugger_present()
{
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[1024];
  // One byte of buf is left for the terminator that strstr needs.
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0)
    return false;
  buf[n] = '\0';
  const char *p = strstr(buf, "TracerPid:");
  if (!p)
    return false;
  // strtol skips the blank after the label; a tracer id of 0 means that no process is tracing this
  // one.
  return strtol(p + strlen("TracerPid:"), nullptr, 10) != 0;
}

void *get_console_window_handle() { return nullptr; }
void flash_window(void *, bool) {}
bool detect_os_compatibility_mode(char *, int) { return false; }

static void *g_instance = nullptr;
static void *g_main_wnd = nullptr;
static void *g_empty_cursor = nullptr;
void win32_set_instance(void *h) { g_instance = h; }
void *win32_get_instance() { return g_instance; }
void win32_set_main_wnd(void *h) { g_main_wnd = h; }
void *win32_get_main_wnd() { return g_main_wnd; }
void *win32_init_empty_mouse_cursor() { return g_empty_cursor; }
void win32_set_window_title(const char *) {}
void win32_set_window_title_utf8(const char *) {}
void win32_set_window_title_tooltip_utf8(const char *, const char *) {}
bool tsg_dont_use_cpu_in_background = false;
bool tsg_app_active = false;

namespace clipboard
{
bool get_clipboard_ansi_text(char *, int) { return false; }
bool get_clipboard_utf8_text(char *, int) { return false; }
bool set_clipboard_ansi_text(const char *) { return false; }
bool set_clipboard_utf8_text(const char *) { return false; }
bool set_clipboard_bmp_image(const void *, int, int, int) { return false; }
bool set_clipboard_file(const char *) { return false; }
} // namespace clipboard
