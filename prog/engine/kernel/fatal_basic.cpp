// Fatal errors and the default assertion handler, console form used until the full fatal path is in place.
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

tsg_assertion_handler_t tsg_assertion_handler = &default_assertion_handler;

// Null until a context is set; the printing code then shows an empty name.
static thread_local const char *fatal_file = nullptr;
static thread_local int fatal_line = 0;

static const char *skip_leading_separators(const char *f)
{
  while (f && (*f == '.' || *f == '/' || *f == '\\'))
    f++;
  return f;
}

// A null file or negative line leaves the previous context in place.
void _core_set_fatal_ctx(const char *file, int line)
{
  if (file && line >= 0)
  {
    fatal_file = skip_leading_separators(file);
    fatal_line = line;
  }
}

// fmt is printed as plain text, so format specifiers in it appear unexpanded.
void _core_fatal_fmt(const char *file, int line, const char *fmt, const TamroSafeArg *, int)
{
  _core_set_fatal_ctx(file, line);
  fprintf(stderr, "FATAL ERROR: %s,%d: %s\n", fatal_file ? fatal_file : "", fatal_line, fmt ? fmt : "");
  // _exit doesn't flush stdio or run exit handlers, so stderr is flushed first.
  fflush(stderr);
  _exit(1);
}

void _core_cfatal(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "FATAL ERROR: %s,%d: ", fatal_file ? fatal_file : "", fatal_line);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  fflush(stderr);
  _exit(1);
}

bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n)
{
  fprintf(stderr, "%s failed in %s:%d,%s() :\n\"%s\"\n", verify ? "verify" : "assert", skip_leading_separators(file),
    line, func, cond);
  // Without a message the condition text stands in for it. The call ends the process, so the
  // return is never reached.
  _core_fatal_fmt(file, line, fmt ? fmt : cond, args, n);
  return false;
}
