// Console-only log used until the full engine log (files, asynchronous writer, tags) is in place.
#include <debug/tmv_log.h>
#include <stdio.h>

// A level outside 0 to 4 gets no tag.
static const char *level_tag(int level)
{
  static const char *tags[] = {"[F] ", "[E] ", "[W] ", "[D] ", "[R] "};
  return (level >= 0 && level <= 4) ? tags[level] : "";
}

// The arguments are not filled in: fmt is printed as it stands, placeholders included, and a null
// fmt gives just the tag.
void logmessage_fmt(int level, const char *fmt, const TamroSafeArg *, int)
{
  fprintf(stderr, "%s%s\n", level_tag(level), fmt ? fmt : "");
}

void cvlogmessage(int level, const char *fmt, va_list ap)
{
  fputs(level_tag(level), stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
}

void cdebug(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}

// No level tag and no line break, so a caller can build one line from several calls.
void cdebug_(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void __log_set_ctx(const char *, int, int, bool) {}
void __log_set_ctx_ln(bool) {}
