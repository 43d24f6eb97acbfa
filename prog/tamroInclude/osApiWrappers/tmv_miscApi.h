// Small process and platform services: sleeping, ending the process, local time, the debugger check,
// and the window, instance and clipboard services this platform does not offer.
#pragma once
#include <stdint.h>

void sleep_usec(uint64_t usec);  // 0 yields the processor
void sleep_msec(int ms);         // 0 or less yields the processor
[[noreturn]] void terminate_process(int code); // at once: no exit handlers, no flushing

struct TamroDateTime
{
  uint16_t year;
  uint16_t month; // 1-12
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t microsecond;
};
// 0 on success, the system error code on failure (-1 when none is set or `out` is null).
int get_local_time(TamroDateTime *out);
int get_timezone_minutes(long &minutes);
int get_process_uid();

// True when a tracer is attached to this process.
bool is_debugger_present();

void *get_console_window_handle();
void flash_window(void *window, bool on);
bool detect_os_compatibility_mode(char *buf, int len);

void win32_set_instance(void *h);
void *win32_get_instance();
void win32_set_main_wnd(void *h);
void *win32_get_main_wnd();
void *win32_init_empty_mouse_cursor();
void win32_set_window_title(const char *text);
void win32_set_window_title_utf8(const char *text);
void win32_set_window_title_tooltip_utf8(const char *title, const char *tooltip);
// Set when the application should not use the processor while it runs in the background.
extern bool tsg_dont_use_cpu_in_background;
// True while the application's window is active; false until a host sets it.
extern bool tsg_app_active;

namespace clipboard
{
bool get_clipboard_ansi_text(char *buf, int size);
bool get_clipboard_utf8_text(char *buf, int size);
bool set_clipboard_ansi_text(const char *text);
bool set_clipboard_utf8_text(const char *text);
bool set_clipboard_bmp_image(const void *pixels, int width, int height, int stride);
bool set_clipboard_file(const char *path);
} // namespace clipboard
