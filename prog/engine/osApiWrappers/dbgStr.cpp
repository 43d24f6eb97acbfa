/*
 * Sends debug text to one process-wide C stream and flushes after each message; while the handle
 * is off or null, text is dropped and 0 returned. The formatted call goes through a per-thread
 * 1024-byte buffer, so longer results are cut to 1023 characters.
 */
#include <osApiWrappers/tmv_dbgStr.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static void *debug_console = DEBUG_CONSOLE_OFF;

void set_debug_console_handle(void *file) { debug_console = file; }
void *get_debug_console_handle() { return debug_console; }

int out_debug_str(const char *text)
{
  if (debug_console == DEBUG_CONSOLE_OFF || !debug_console || !text)
    return 0;
  FILE *fp = static_cast<FILE *>(debug_console);
  size_t len = strlen(text), done = 0;
  while (done < len)
  {
    size_t w = fwrite(text + done, 1, len - done, fp);
    if (w == 0)
      break;
    done += w;
  }
  return fflush(fp);
}

int out_debug_str_fmt(const char *fmt, ...)
{
  thread_local char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return out_debug_str(buf);
}
